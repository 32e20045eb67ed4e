#pragma once
// The control panel's linear slider: a framework slider with a look-and-feel of its own that
// draws the track from the picture "SLIDER329X17" with a gradient fill, the thumb as a glass
// sphere of fixed size, and lays the slider out with a 50 × 20 text box on the right.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class SliderLookAndFeel : public juce::LookAndFeel_V3 {
public:
    static constexpr int kThumbRadius = 13;
    static constexpr int kThumbDiameter = 24;
    static constexpr int kTrackHeight = 7;
    static constexpr int kTextBoxWidth = 50;
    static constexpr int kTextBoxHeight = 20;
    static constexpr int kTextBoxX = 384;
    static constexpr const char* kTrackImage = "SLIDER329X17";

    // The text box: it ignores the mouse wheel.
    class MySliderLabelComp : public juce::Label {
    public:
        void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    };

    SliderLookAndFeel() = default;
    ~SliderLookAndFeel() override;

    void drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                    juce::Slider& slider) override;
    void drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                               juce::Slider& slider) override;
    int getSliderThumbRadius(juce::Slider& slider) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider& slider) override;

    // The thumb: nothing when the diameter is not above the outline thickness.
    virtual void MydrawGlassSphere(juce::Graphics& g, float x, float y, float diameter, juce::Colour colour,
                                   float outlineThickness);

    // The last layout computed.
    juce::Rectangle<int> sliderBounds() const noexcept { return m_sliderBounds; }
    juce::Rectangle<int> textBoxBounds() const noexcept { return m_textBoxBounds; }

private:
    juce::Label* m_label = nullptr;  // the text box made last (the slider owns it)
    juce::Rectangle<int> m_sliderBounds, m_textBoxBounds;
    bool m_dropShadow = false;  // never set: no shadow effect is made
    std::unique_ptr<juce::DropShadowEffect> m_dropShadowEffect;
};

class LCSlider : public juce::Slider {
public:
    explicit LCSlider(const juce::String& componentName);
    ~LCSlider() override;

    // With the text box on the right, a press beyond the end of the slider area is ignored.
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    SliderLookAndFeel& sliderLookAndFeel() noexcept { return *m_lookAndFeel; }

private:
    std::unique_ptr<SliderLookAndFeel> m_lookAndFeel;
};
