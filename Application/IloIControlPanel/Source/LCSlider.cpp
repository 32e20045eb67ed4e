/*
 * Lays out and paints a horizontal slider with a picture track, a gradient fill and a glassy round
 * thumb. Each slider owns its look-and-feel, because that object remembers the bounds from the
 * last layout of its slider. The framework asks for the layout first, then passes the resulting
 * area to the background and thumb drawing, and the slider's press handler reads the same stored
 * bounds to reject clicks beyond the track. The thumb radius ties these together: it insets the
 * track in the layout and sizes the sphere.
 */
#include "LCSlider.h"

#include <algorithm>

#include "ImageResourceManager.h"

namespace {

const juce::Colour kTrackFrom(0xff07b2fc);
const juce::Colour kTrackTo(0xffb2fcff);

}  // namespace

// ---- the look-and-feel ----------------------------------------------------------------
SliderLookAndFeel::~SliderLookAndFeel() {
    if (m_dropShadowEffect && m_label != nullptr && m_label->getComponentEffect() == m_dropShadowEffect.get())
        m_label->setComponentEffect(nullptr);
    m_dropShadowEffect.reset();
}

void SliderLookAndFeel::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height,
                                                   float sliderPos, float, float, juce::Slider::SliderStyle,
                                                   juce::Slider& slider) {
    if (width <= 0 || height <= 0 || !slider.isHorizontal())
        return;
    int trackTop = y, trackHeight = height;
    // A track of 7 is centred in the height: with y = 10 and height 40 it starts at 10 + 33 / 2 =
    // 26. Below 8 pixels the track takes the full height instead.
    if (height >= 8) {
        trackHeight = kTrackHeight;
        trackTop = y + (height - kTrackHeight) / 2;
    }
    // The picture reaches 4 pixels left of the track and 3 above it, at a fixed height of 17. If
    // it can't be loaded, the gradient fill is still drawn.
    const juce::Image picture = ImageResourceManager::getInstance()->getImage(kTrackImage);
    if (picture.isValid())
        g.drawImage(picture, juce::Rectangle<float>(float(x - 4), float(trackTop - 3), float(width + 2), 17.0f),
                    juce::RectanglePlacement::stretchToFit);
    // As wide as the thumb's position: the part past the thumb's centre lies under the thumb.
    const float filled = std::max(0.0f, sliderPos);
    // The gradient is anchored to the full width, not to the filled part, so a colour keeps its
    // place as the thumb moves. With x = 13 and sliderPos = 100 the fill ends at 113, exactly the
    // right edge of a thumb centred on 101 with radius 12.
    g.setGradientFill(juce::ColourGradient(kTrackFrom, 0.0f, 0.0f, kTrackTo, float(width), float(trackHeight), true));
    g.fillRoundedRectangle(float(x), float(trackTop + 2), filled, float(trackHeight), 2.0f);
}

void SliderLookAndFeel::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height,
                                              float sliderPos, float, float, juce::Slider::SliderStyle,
                                              juce::Slider& slider) {
    if (width <= 0 || height <= 0)
        return;
    const bool enabled = slider.isEnabled();
    juce::Colour colour = slider.findColour(juce::Slider::thumbColourId)
                              .withMultipliedSaturation(slider.hasKeyboardFocus(false) && enabled ? 1.3f : 0.9f);
    // Pressed is tested before hovering because isMouseOverOrDragging() is also true during a
    // press; the other order would never reach the stronger contrast.
    if (enabled && slider.isMouseButtonDown())
        colour = colour.contrasting(0.2f);
    else if (enabled && slider.isMouseOverOrDragging())
        colour = colour.contrasting(0.1f);
    colour = colour.withAlpha(enabled ? 1.0f : 0.8f);
    const float outline = enabled ? 0.8f : 0.3f;

    // 13 - 1 = 12 is half of kThumbDiameter. The two constants must change together, or the sphere
    // is drawn off its centre.
    const float radius = float(getSliderThumbRadius(slider) - 1);
    const float centreX = sliderPos + 1.0f;
    const float centreY = float(y) + float(height) * 0.5f;
    MydrawGlassSphere(g, centreX - radius, centreY - radius, float(kThumbDiameter), colour, outline);
}

void SliderLookAndFeel::MydrawGlassSphere(juce::Graphics& g, float x, float y, float d, juce::Colour colour,
                                          float t) {
    if (d <= t)
        return;
    juce::Path circle;
    circle.addEllipse(x, y, d, d);
    const float cx = x + 0.5f * d;

    {
        // The body is a radial gradient centred a quarter of the way down, which makes the light
        // seem to come from above. For d = 24 its radius is 18, and the full colour is reached 0.4
        // × 18 = 7.2 pixels from the centre.
        juce::ColourGradient gradient(juce::Colours::white, cx, y + 0.25f * d,
                                      juce::Colours::white.overlaidWith(colour.withMultipliedAlpha(0.2f)), cx, y + d,
                                      true);
        gradient.addColour(0.4, juce::Colours::white.overlaidWith(colour));
        g.setGradientFill(gradient);
        g.fillPath(circle);
    }
    // A linear highlight on the upper part. It has faded out at 0.3 d, before the ellipse ends at
    // 0.45 d, so no lower edge shows.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white, cx, y + 0.06f * d, juce::Colours::transparentWhite,
                                           cx, y + 0.3f * d, false));
    g.fillEllipse(x + 0.2f * d, y + 0.05f * d, 0.6f * d, 0.4f * d);
    {
        // Darkens the rim only: transparent up to 0.7 of the radius, then rising to alpha × 0.5 ×
        // t at the edge. That is 0.4 for an enabled thumb (1.0, 0.8) and 0.12 for a disabled one
        // (0.8, 0.3).
        juce::ColourGradient gradient(juce::Colours::transparentBlack, cx, y + 0.5f * d,
                                      juce::Colours::black.withAlpha(colour.getFloatAlpha() * 0.5f * t), x,
                                      y + 0.5f * d, true);
        gradient.addColour(0.7, juce::Colours::transparentBlack);
        gradient.addColour(0.8, juce::Colours::black.withAlpha(0.1f * t));
        g.setGradientFill(gradient);
        g.fillPath(circle);
    }
    g.setColour(juce::Colours::black.withAlpha(colour.getFloatAlpha() * 0.5f));
    g.strokePath(circle, juce::PathStrokeType(t));
}

int SliderLookAndFeel::getSliderThumbRadius(juce::Slider&) { return kThumbRadius; }

juce::Label* SliderLookAndFeel::createSliderTextBox(juce::Slider& slider) {
    auto* label = new MySliderLabelComp;
    label->setFont(juce::Font(20.0f, juce::Font::plain));
    label->setJustificationType(juce::Justification::centred);
    label->setKeyboardType(juce::TextInputTarget::decimalKeyboard);
    label->setColour(juce::Label::textColourId, juce::Colours::white);
    label->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    // The slider's own text box colours reach only the editor shown while typing; the resting
    // label stays white with no outline.
    label->setColour(juce::TextEditor::textColourId, slider.findColour(juce::Slider::textBoxTextColourId));
    label->setColour(juce::TextEditor::outlineColourId, slider.findColour(juce::Slider::textBoxOutlineColourId));
    label->setColour(juce::TextEditor::highlightColourId, slider.findColour(juce::Slider::textBoxHighlightColourId));
    m_label = label;
    return label;
}

juce::Slider::SliderLayout SliderLookAndFeel::getSliderLayout(juce::Slider& slider) {
    juce::Slider::SliderLayout layout;
    juce::Rectangle<int> area = slider.getLocalBounds();
    // Without a text box on the right, the bounds of the previous layout are passed on unchanged.
    layout.textBoxBounds = m_textBoxBounds;
    if (slider.getTextBoxPosition() == juce::Slider::TextBoxRight) {
        // The box keeps its fixed size whatever the slider was given.
        layout.textBoxBounds = {kTextBoxX, (area.getHeight() - kTextBoxHeight) / 2, kTextBoxWidth, kTextBoxHeight};
        // For a 440 × 40 slider the text box is at (384, 10), and the area becomes 305 wide from y
        // = 10. The inset of 13 on each side then gives x = 13 and width 279. The min and max
        // calls keep narrow sliders at width 0 instead of going negative.
        area.setWidth(area.getWidth() - std::min(area.getWidth(), 135));
        area.removeFromTop(std::min(area.getHeight(), 10));
    }
    if (slider.isHorizontal()) {
        area.setX(area.getX() + kThumbRadius);
        area.setWidth(std::max(0, area.getWidth() - 2 * kThumbRadius));
    }
    layout.sliderBounds = area;
    // mouseDown() depends on this copy, so it must hold the final area, after the inset.
    m_sliderBounds = layout.sliderBounds;
    m_textBoxBounds = layout.textBoxBounds;
    return layout;
}

// ---- the slider -----------------------------------------------------------------------
LCSlider::LCSlider(const juce::String& componentName)
    : juce::Slider(componentName), m_lookAndFeel(std::make_unique<SliderLookAndFeel>()) {
    setLookAndFeel(m_lookAndFeel.get());
}

LCSlider::~LCSlider() {
    // Detached before the look-and-feel is deleted, since the base class destructor still runs
    // after this one and must not find it attached.
    setLookAndFeel(nullptr);
    m_lookAndFeel.reset();
}

void LCSlider::mouseDown(const juce::MouseEvent& e) {
    if (getWidth() <= 0 || getHeight() <= 0)
        return;  // nothing shown, nothing to press
    // In the 440-pixel layout the area ends at 292, so a press at 293 is dropped and the value
    // does not jump to the maximum.
    if (getTextBoxPosition() == juce::Slider::TextBoxRight && e.x > m_lookAndFeel->sliderBounds().getRight())
        return;
    juce::Slider::mouseDown(e);
}

void LCSlider::paint(juce::Graphics& g) {
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    juce::Slider::paint(g);
}
