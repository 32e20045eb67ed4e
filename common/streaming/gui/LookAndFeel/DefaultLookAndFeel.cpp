#include "streaming/gui/LookAndFeel/DefaultLookAndFeel.h"

#include <atomic>
#include <cmath>

#include "streaming/gui/LookAndFeel/FontRules.h"

namespace Velna {

namespace {

std::atomic<bool> g_newerSystem{true};

// The framework's colour identifiers and the values of this style.
struct ColourEntry {
    int id;
    juce::uint32 argb;
};
constexpr ColourEntry kColours[] = {
    {0x1000100, 0x00000000}, {0x1000101, 0x00000000}, {0x1000102, 0xffffffff}, {0x1000103, 0xffffffff},
    {0x1000280, 0x00000000}, {0x1000281, 0xffffffff}, {0x1000282, 0x00000000}, {0x1000200, 0xff303537},
    {0x1000201, 0xffffffff}, {0x1000202, 0xffa0a0a0}, {0x1000203, 0xff000000}, {0x1000206, 0xff808080},
    {0x1000207, 0x00000000}, {0x1001700, 0x00000000}, {0x1003200, 0xff000000}, {0x1003220, 0xff000000},
    {0x1003230, 0xff000000}, {0x1003240, 0xffa0a0a0}, {0x1000300, 0xff000000}, {0x1002800, 0xff1a1a1a},
    {0x1002820, 0xffffffff}, {0x1005410, 0xffffffff}, {0x1005400, 0x66ffffff}, {0x1001800, 0xff535353},
    {0x1001810, 0xffffffff}, {0x1000a00, 0xffffffff}, {0x1000b00, 0x00000000}, {0x1000d00, 0xff1a1a1a},
    {0x1000c00, 0xff1a1a1a}, {0x1000700, 0xff1a1a1a}, {0x1000600, 0xffa0a0a0}, {0x1000601, 0xffa0a0a0},
    {0x1000900, 0xff606060}, {0x1000800, 0xffffffff}, {0x1000541, 0xffffffff}, {0x1000540, 0xff303030},
    {0x1001b00, 0xffd3d3d3}, {0x1001c00, 0xff000000}, {0x2000100, 0xff3c3c3c}, {0x2000101, 0xff464646},
    {0x2000102, 0xff232323}, {0x2000103, 0x5599aadd}, {0x2000104, 0x8899aadd}, {0x2000105, 0xffe6e6e6},
};

float japanese(float size) { return DefaultLookAndFeel::useJapaneseSizes() ? size * 0.9f : size; }

void strokeFrame(juce::Graphics& g, const juce::Path& path, float lineWidth) {
    g.strokePath(path, juce::PathStrokeType(lineWidth, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

}  // namespace

DefaultLookAndFeel::DefaultLookAndFeel() {
    for (const ColourEntry& c : kColours)
        setColour(c.id, juce::Colour(c.argb));
    m_colourSets.push_back(
        std::make_unique<ControlColourSet>(0xfff0f0f0, 0xffffffff, 0xffbf9f9f, 0xff5ac4f1, 0xffbce4f9, 0xff00a1e9));
    m_colourSets.push_back(
        std::make_unique<ControlColourSet>(0xfff0f0f0, 0xffffffff, 0xffffffff, 0xff5ac4f1, 0xffbce4f9, 0xff00a1e9));
}

DefaultLookAndFeel::~DefaultLookAndFeel() {
    while (!m_colourSets.empty())
        m_colourSets.pop_back();
}

void DefaultLookAndFeel::setNewerSystem(bool newer) { g_newerSystem = newer; }
bool DefaultLookAndFeel::isNewerSystem() { return g_newerSystem; }
bool DefaultLookAndFeel::useJapaneseSizes() { return g_newerSystem && FontRules::isJapaneseResource(); }

// ---- frames -------------------------------------------------------------------------------

void DefaultLookAndFeel::createButtonFramePath(juce::Path& path, float, float, float w, float h, float lw) {
    path.addCentredArc(h / 2.0f, h / 2.0f, (h - lw) / 2.0f, (h - lw) / 2.0f, 0.0f,
                       juce::MathConstants<float>::pi * 1.5f, juce::MathConstants<float>::pi * 2.5f, true);
    path.lineTo(w - h / 2.0f - lw / 2.0f, lw / 2.0f);
    path.addCentredArc(w - h / 2.0f, h / 2.0f, (h - lw) / 2.0f, (h - lw) / 2.0f, 0.0f,
                       juce::MathConstants<float>::pi * 0.5f, juce::MathConstants<float>::pi * 1.5f, false);
    path.closeSubPath();
}

void DefaultLookAndFeel::createComboBoxFramePath(juce::Path& path, float x, float y, float w, float h, float lw) {
    DefaultLookAndFeel::createButtonFramePath(path, x, y, w, h, lw);
}

juce::Point<float> DefaultLookAndFeel::comboBoxArrowSize(int h) {
    if (h <= 16)
        return {static_cast<float>(juce::jmin(8, h)), static_cast<float>(juce::jmin(8, h))};
    if (h <= 24)
        return {h / 2.0f, 8.0f};
    return {h / 2.0f, h / 3.0f};
}

void DefaultLookAndFeel::_drawComboBoxButton(juce::Graphics& g, int, int, bool buttonDown, int buttonX, int buttonY,
                                             int, int buttonH, const juce::Colour&, bool mouseOver, bool enabled) {
    colourSet(0).apply(false, buttonDown, mouseOver, enabled, g);
    const auto size = comboBoxArrowSize(buttonH);
    const float cx = buttonX - 4.0f + buttonH / 2.0f;
    const float cy = buttonY + buttonH / 2.0f;
    juce::Path arrow;
    arrow.addTriangle(cx - size.x / 2.0f, cy - size.y / 2.0f, cx + size.x / 2.0f, cy - size.y / 2.0f, cx,
                      cy + size.y / 2.0f);
    g.strokePath(arrow, juce::PathStrokeType(comboBoxTriButtonLineWidth()));
}

void DefaultLookAndFeel::_drawComboBox(juce::Graphics& g, int width, int height, bool buttonDown, int buttonX,
                                       int buttonY, int buttonW, int buttonH, const juce::Colour& background,
                                       bool mouseOver, bool enabled) {
    g.fillAll(background);
    juce::Path frame;
    createComboBoxFramePath(frame, 0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                            buttonLineWidth());
    colourSet(0).apply(false, buttonDown, mouseOver, enabled, g);
    if (!frame.isEmpty())
        strokeFrame(g, frame, buttonLineWidth());
    _drawComboBoxButton(g, width, height, buttonDown, buttonX, buttonY, buttonW, buttonH, background, mouseOver,
                        enabled);
}

// ---- fonts --------------------------------------------------------------------------------

juce::Typeface::Ptr DefaultLookAndFeel::getTypefaceForFont(const juce::Font& font) {
    return FontRules::typefaceFor(*this, font);
}

juce::Font DefaultLookAndFeel::getTextButtonFont(juce::TextButton&, int h) {
    return juce::Font(juce::jmin(useJapaneseSizes() ? 13.5f : 15.0f, h * 0.6f));
}

juce::Font DefaultLookAndFeel::getComboBoxFont(juce::ComboBox& box) {
    return juce::Font(juce::jmin(useJapaneseSizes() ? 13.5f : 15.0f, box.getHeight() * 0.85f));
}

juce::Font DefaultLookAndFeel::getLabelFont(juce::Label& label) {
    juce::Font font = label.getFont();
    if (useJapaneseSizes())
        font.setHeight(font.getHeight() * 0.9f);
    return font;
}

juce::Font DefaultLookAndFeel::getPopupMenuFont() { return juce::Font(japanese(14.0f)); }
juce::Font DefaultLookAndFeel::getAlertWindowMessageFont() { return juce::Font(japanese(15.0f)); }
juce::Font DefaultLookAndFeel::getAlertWindowFont() { return juce::Font(japanese(12.0f)); }
juce::Font DefaultLookAndFeel::getSliderPopupFont(juce::Slider&) {
    return juce::Font(japanese(15.0f), juce::Font::bold);
}

// ---- buttons ------------------------------------------------------------------------------

void DefaultLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                              bool, bool) {
    g.fillAll(background);
    juce::Path frame;
    createButtonFramePath(frame, 0.0f, 0.0f, static_cast<float>(button.getWidth()),
                          static_cast<float>(button.getHeight()), buttonLineWidth());
    colourSet(1).apply(false, button, g);
    strokeFrame(g, frame, buttonLineWidth());
}

void DefaultLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool) {
    g.setFont(getTextButtonFont(button, button.getHeight()));
    colourSet(0).apply(button.getToggleState(), button, g);
    g.drawFittedText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1);
}

void DefaultLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) {
    if (button.hasKeyboardFocus(true)) {
        g.setColour(button.findColour(juce::TextEditor::focusedOutlineColourId));
        g.drawRect(0, 0, button.getWidth(), button.getHeight());
    }
    const float tick = juce::jmin(15.0f, button.getHeight() * 0.75f);
    const float box = tick * 1.1f;
    drawTickBox(g, button, 4.0f, (button.getHeight() - box) / 2.0f, box, box, button.getToggleState(),
                button.isEnabled(), highlighted, down);
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(juce::Font(japanese(tick)));
    if (!button.isEnabled())
        g.setOpacity(0.5f);
    const int textX = static_cast<int>(box) + 5;
    g.drawFittedText(button.getButtonText(), textX, 0, button.getWidth() - static_cast<int>(box) - 7,
                     button.getHeight(), juce::Justification::centredLeft, 10);
}

void DefaultLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& c, float x, float y, float w, float, bool ticked,
                                     bool enabled, bool, bool) {
    const float side = 0.7f * w;
    const juce::Rectangle<float> square(x + 0.15f * w, y + 0.15f * w, side, side);
    g.setColour(enabled ? juce::Colours::white : juce::Colours::lightgrey);
    g.drawRect(square, 2.0f);
    if (ticked && side > 6.0f) {
        colourSet(0).apply(true, c, g);
        g.fillRect(square.reduced(3.0f));
    }
}

// ---- combo boxes and scroll bars ----------------------------------------------------------

void DefaultLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool buttonDown, int buttonX,
                                      int buttonY, int buttonW, int buttonH, juce::ComboBox& box) {
    _drawComboBox(g, width, height, buttonDown, buttonX, buttonY, buttonW, buttonH,
                  box.findColour(juce::ComboBox::backgroundColourId), box.isMouseOver(true), box.isEnabled());
}

void DefaultLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label) {
    label.setBounds(9, 1, box.getWidth() - box.getHeight() - 13, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

void DefaultLookAndFeel::drawScrollbarButton(juce::Graphics& g, juce::ScrollBar& bar, int w, int h, int direction,
                                             bool, bool mouseOver, bool down) {
    colourSet(0).apply(false, down, mouseOver, bar.isEnabled(), g);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    juce::Path chevron;
    auto add = [&](float x0, float y0, float x1, float y1, float x2, float y2) {
        chevron.startNewSubPath(x0, y0);
        chevron.lineTo(x1, y1);
        chevron.lineTo(x2, y2);
    };
    switch (direction) {
        case 0: add(0.2f * fw, 0.7f * fh, 0.5f * fw, 0.3f * fh, 0.8f * fw, 0.7f * fh); break;  // up
        case 1: add(0.3f * fw, 0.2f * fh, 0.7f * fw, 0.5f * fh, 0.3f * fw, 0.8f * fh); break;  // right
        case 2: add(0.2f * fw, 0.3f * fh, 0.5f * fw, 0.7f * fh, 0.8f * fw, 0.3f * fh); break;  // down
        default: add(0.7f * fw, 0.2f * fh, 0.3f * fw, 0.5f * fh, 0.7f * fw, 0.8f * fh); break;  // left
    }
    g.strokePath(chevron, juce::PathStrokeType(1.5f));
}

void DefaultLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                       bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool) {
    g.fillAll(bar.findColour(juce::ScrollBar::backgroundColourId));
    if (thumbSize <= 0)
        return;
    colourSet(0).apply(false, false, mouseOver, bar.isEnabled(), g);
    const float inset = juce::jmin(width, height) > 15 ? 3.0f : 2.0f;
    juce::Rectangle<float> thumb = vertical ? juce::Rectangle<float>(static_cast<float>(x), static_cast<float>(thumbStart),
                                                                     static_cast<float>(width), static_cast<float>(thumbSize))
                                            : juce::Rectangle<float>(static_cast<float>(thumbStart), static_cast<float>(y),
                                                                     static_cast<float>(thumbSize), static_cast<float>(height));
    g.drawRect(thumb.reduced(inset), 1.5f);
}

int DefaultLookAndFeel::getScrollbarButtonSize(juce::ScrollBar& bar) { return (bar.isVertical() ? bar.getWidth() : bar.getHeight()) - 2; }

void DefaultLookAndFeel::drawStretchableLayoutResizerBar(juce::Graphics& g, int, int, bool, bool, bool) {
    g.fillAll(juce::Colours::black);
}

void DefaultLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                         double progress, const juce::String& text) {
    const juce::Colour background = bar.findColour(juce::ProgressBar::backgroundColourId);
    const juce::Colour foreground = bar.findColour(juce::ProgressBar::foregroundColourId);
    g.fillAll(background);
    if (progress >= 0.0 && progress < 1.0) {
        g.setColour(foreground);
        g.fillRect(1.0f, 1.0f, juce::jlimit(0.0f, width - 2.0f, static_cast<float>((width - 2) * progress)),
                   static_cast<float>(height - 2));
    } else if (height > 0) {
        // Moving stripes for an unknown progress.
        const int period = height * 2;
        const int offset = static_cast<int>(juce::Time::getMillisecondCounter() / 15) % period;
        juce::Path stripes;
        for (int x = -offset; x < width + period; x += period) {
            stripes.startNewSubPath(static_cast<float>(x), 0.0f);
            stripes.lineTo(static_cast<float>(x + height), 0.0f);
            stripes.lineTo(static_cast<float>(x), static_cast<float>(height));
            stripes.lineTo(static_cast<float>(x - height), static_cast<float>(height));
            stripes.closeSubPath();
        }
        juce::Image tile(juce::Image::ARGB, juce::jmax(1, width), juce::jmax(1, height), true);
        {
            juce::Graphics tg(tile);
            tg.setColour(foreground);
            tg.fillRect(tile.getBounds().reduced(1));
        }
        g.setTiledImageFill(tile, 0, 0, 0.85f);
        g.fillPath(stripes);
    }
    if (text.isNotEmpty()) {
        g.setColour(juce::Colour::contrasting(background, foreground));
        g.setFont(juce::Font(height * 0.9f));
        g.drawText(text, 0, 0, width, height, juce::Justification::centred, false);
    }
}

// ---- table headers, editors, menus --------------------------------------------------------

void DefaultLookAndFeel::drawTableHeaderBackground(juce::Graphics& g, juce::TableHeaderComponent& header) {
    const auto area = header.getLocalBounds();
    g.setColour(header.findColour(tableHeaderBottomLineColourId));
    g.fillRect(area.withTop(area.getBottom() - 1));
    g.setColour(header.findColour(tableHeaderBackgroundColourId));
    g.fillRect(area.withTrimmedBottom(1));
    g.setColour(header.findColour(tableHeaderSeparatorColourId));
    int x = 0;
    for (int i = 0; i < header.getNumColumns(true); ++i) {
        x += header.getColumnWidth(header.getColumnIdOfIndex(i, true));
        g.fillRect(x - 2, 0, 2, area.getHeight() - 1);
    }
}

void DefaultLookAndFeel::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& name,
                                               int, int width, int height, bool mouseOver, bool mouseDown,
                                               int columnFlags) {
    if (mouseDown)
        g.fillAll(findColour(tableHeaderMouseDownColourId));
    else if (mouseOver)
        g.fillAll(findColour(tableHeaderMouseOverColourId));
    juce::Rectangle<int> area(width, height);
    area.reduce(4, 0);
    if ((columnFlags & (juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards)) != 0) {
        juce::Path triangle;
        const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
        triangle.addTriangle(0.0f, forwards ? 1.0f : 0.0f, 1.0f, forwards ? 1.0f : 0.0f, 0.5f, forwards ? 0.0f : 1.0f);
        g.setColour(juce::Colours::white);
        g.fillPath(triangle, triangle.getTransformToScaleToFit(
                                 area.removeFromRight(height / 2).reduced(2).toFloat(), true));
    }
    g.setColour(findColour(tableHeaderTextColourId));
    g.setFont(juce::Font(height * 0.5f, juce::Font::bold));
    g.drawFittedText(name, area, juce::Justification::centredLeft, 1);
}

void DefaultLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int, int, juce::TextEditor& editor) {
    g.fillAll(editor.findColour(juce::TextEditor::backgroundColourId));
}

void DefaultLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) {
    juce::LookAndFeel_V2::drawTextEditorOutline(g, width, height, editor);
}

void DefaultLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height) {
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
    g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
    g.drawRect(0, 0, width, height);
}

void DefaultLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int, int, bool, juce::MenuBarComponent&) {
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
}

juce::Font DefaultLookAndFeel::popupMenuFontForItem(int itemHeight) {
    juce::Font font = getPopupMenuFont();
    const float limit = itemHeight / 1.3f;
    if (font.getHeight() > limit)
        font.setHeight(juce::jmax(limit, 13.0f));
    return font;
}

void DefaultLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                           bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                           const juce::String& text, const juce::String& shortcutKeyText,
                                           const juce::Drawable* icon, const juce::Colour* textColourToUse) {
    const int width = area.getWidth(), height = area.getHeight();
    if (isSeparator) {
        const float y = height / 2.0f;
        g.setColour(juce::Colour(0x33000000));
        g.drawLine(5.5f, y, width - 5.5f, y);
        g.setColour(juce::Colour(0x66ffffff));
        g.drawLine(5.5f, y + 1.0f, width - 5.5f, y + 1.0f);
        return;
    }
    juce::Colour textColour = textColourToUse != nullptr ? *textColourToUse : findColour(juce::PopupMenu::textColourId);
    if (isHighlighted && isActive) {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(1, 1, width - 2, height - 2);
        textColour = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    g.setColour(isActive ? textColour : textColour.withMultipliedAlpha(0.3f));
    const juce::Font font = popupMenuFontForItem(height);
    g.setFont(font);
    const int leftBorder = height * 5 / 4;
    if (icon != nullptr) {
        icon->drawWithin(g, juce::Rectangle<float>(2.0f, 1.0f, leftBorder - 4.0f, height - 2.0f),
                         juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    } else if (isTicked) {
        const juce::Path tick = getTickShape(1.0f);
        g.fillPath(tick, tick.getTransformToScaleToFit(
                             juce::Rectangle<float>(2.0f, height / 2.0f - font.getAscent() / 2.0f, leftBorder - 4.0f,
                                                    font.getAscent()),
                             true));
    }
    if (hasSubMenu) {
        const float a = getPopupMenuFont().getAscent();
        const float x = width - height * 0.6f;
        juce::Path arrow;
        arrow.addTriangle(x, height / 2.0f - a * 0.3f, x, height / 2.0f + a * 0.3f, x + a * 0.36f, height / 2.0f);
        g.fillPath(arrow);
    }
    g.drawFittedText(text, leftBorder, 0, width - leftBorder - 4, height, juce::Justification::centredLeft, 1);
    if (shortcutKeyText.isNotEmpty())
        g.drawText(shortcutKeyText, leftBorder, 0, width - leftBorder - 8, height, juce::Justification::centredRight,
                   true);
}

// ---- tabs ---------------------------------------------------------------------------------

namespace {
bool tabsAtTop(juce::TabBarButton& button) {
    return button.getTabbedButtonBar().getOrientation() == juce::TabbedButtonBar::TabsAtTop;
}
}  // namespace

int DefaultLookAndFeel::getTabButtonOverlap(int tabDepth) { return tabDepth - 6; }

int DefaultLookAndFeel::getTabButtonSpaceAroundImage() { return 2; }

int DefaultLookAndFeel::getTabButtonBestWidth(juce::TabBarButton& button, int tabDepth) {
    int width = juce::Font(tabDepth * 0.6f).getStringWidth(button.getButtonText().trim()) +
                getTabButtonOverlap(tabDepth) * 2;
    if (auto* extra = button.getExtraComponent())
        width += button.getTabbedButtonBar().isVertical() ? extra->getHeight() : extra->getWidth();
    return juce::jlimit(tabDepth * 2, tabDepth * 8, width);
}

void DefaultLookAndFeel::createTabButtonShape(juce::TabBarButton& button, juce::Path& path, bool mouseOver,
                                              bool mouseDown) {
    if (!tabsAtTop(button)) {
        juce::LookAndFeel_V2::createTabButtonShape(button, path, mouseOver, mouseDown);
        return;
    }
    const auto area = button.getActiveArea().toFloat();
    const float w = area.getWidth(), h = area.getHeight();
    path.startNewSubPath(0.0f, h);
    path.lineTo(h / 2.0f, 0.0f);
    path.lineTo(w - h / 2.0f, 0.0f);
    path.lineTo(w, h);
    path.closeSubPath();
}

void DefaultLookAndFeel::fillTabButtonShape(juce::TabBarButton& button, juce::Graphics& g, const juce::Path& path,
                                            bool mouseOver, bool mouseDown) {
    if (!tabsAtTop(button)) {
        juce::LookAndFeel_V2::fillTabButtonShape(button, g, path, mouseOver, mouseDown);
        return;
    }
    const bool front = button.isFrontTab();
    const juce::Colour colour = button.getTabBackgroundColour();
    g.setColour(front ? colour : colour.withMultipliedAlpha(0.8f));
    g.fillPath(path);
    g.setColour(juce::Colours::black);
    g.strokePath(path, juce::PathStrokeType(front ? 1.0f : 0.5f));
}

void DefaultLookAndFeel::drawTabButtonText(juce::TabBarButton& button, juce::Graphics& g, bool mouseOver,
                                           bool mouseDown) {
    if (!tabsAtTop(button)) {
        juce::LookAndFeel_V2::drawTabButtonText(button, g, mouseOver, mouseDown);
        return;
    }
    const auto area = button.getTextArea();
    const bool front = button.isFrontTab();
    juce::TabbedButtonBar& bar = button.getTabbedButtonBar();
    juce::Colour colour;
    if (front && (bar.isColourSpecified(juce::TabbedButtonBar::frontTextColourId) ||
                  isColourSpecified(juce::TabbedButtonBar::frontTextColourId)))
        colour = bar.findColour(juce::TabbedButtonBar::frontTextColourId);
    else if (bar.isColourSpecified(juce::TabbedButtonBar::tabTextColourId) ||
             isColourSpecified(juce::TabbedButtonBar::tabTextColourId))
        colour = bar.findColour(juce::TabbedButtonBar::tabTextColourId);
    else
        colour = button.getTabBackgroundColour().contrasting().withAlpha(front ? 1.0f : 0.5f);
    const float alpha = !button.isEnabled() ? 0.3f : (mouseOver || mouseDown) ? 1.0f : 0.8f;
    g.setColour(colour.withMultipliedAlpha(alpha));
    g.setFont(juce::Font(area.getHeight() * 0.6f));
    g.drawFittedText(button.getButtonText().trim(), area, juce::Justification::centred,
                     juce::jmax(1, area.getHeight() / 12));
}

void DefaultLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool mouseOver, bool mouseDown) {
    if (!tabsAtTop(button)) {
        juce::LookAndFeel_V3::drawTabButton(button, g, mouseOver, mouseDown);
        return;
    }
    juce::Path shape;
    createTabButtonShape(button, shape, mouseOver, mouseDown);
    shape.applyTransform(juce::AffineTransform::translation(button.getActiveArea().toFloat().getPosition()));
    juce::DropShadow(juce::Colours::black.withAlpha(0.5f), 2, {0, 1}).drawForPath(g, shape);
    fillTabButtonShape(button, g, shape, mouseOver, mouseDown);
    drawTabButtonText(button, g, mouseOver, mouseDown);
}

// ---- window title bars --------------------------------------------------------------------

void DefaultLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                    int titleSpaceX, int titleSpaceW, const juce::Image*, bool) {
    const bool active = window.isActiveWindow();
    g.fillAll(juce::Colour(active ? 0xff595959u : 0xff404040u));
    g.setFont(juce::Font(static_cast<float>(h - 2), juce::Font::bold));
    g.setColour(active ? juce::Colours::white : juce::Colours::grey);
    const int x = juce::jmax(titleSpaceX, w - titleSpaceX - titleSpaceW);
    g.drawFittedText(window.getName(), x, 0, w - 2 * x, h, juce::Justification::centred, 1);
}

juce::Button* DefaultLookAndFeel::createDocumentWindowButton(int) { return new juce::TextButton(); }

// ---- V2 -----------------------------------------------------------------------------------

DefaultLookAndFeel_V2::DefaultLookAndFeel_V2() {
    setColour(0x1000100, juce::Colour(0xff232323));
    setColour(0x1000101, juce::Colour(0xff232323));
    setColour(0x1000200, juce::Colour(0xff232323));
    setColour(0x1000204, juce::Colour(0xff909090));
    setColour(0x1000b00, juce::Colour(0xff232323));
}

void DefaultLookAndFeel_V2::createButtonFramePath(juce::Path& path, float, float, float w, float h, float lw) {
    path.addRoundedRectangle(lw / 2.0f, lw / 2.0f, w - lw, h - lw, 2.0f);
    path.closeSubPath();
}

void DefaultLookAndFeel_V2::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                       int titleSpaceX, int titleSpaceW, const juce::Image*,
                                                       bool drawTitleTextOnLeft) {
    g.fillAll(juce::Colour(0xff20181f));
    const juce::Font font(13.0f);
    g.setFont(font);
    g.setColour(juce::Colours::white);
    const int textWidth = font.getStringWidth(window.getName());
    int x = drawTitleTextOnLeft ? titleSpaceX + kWindowButtonWidth : juce::jmax(titleSpaceX, (w - textWidth) / 2);
    x = juce::jmin(x, titleSpaceX + titleSpaceW - textWidth);
    g.drawText(window.getName(), x, 0, juce::jmax(0, textWidth), h, juce::Justification::centredLeft, true);
}

juce::Button* DefaultLookAndFeel_V2::createDocumentWindowButton(int buttonType) {
    return new VelnaWindowButton(buttonType);
}

void DefaultLookAndFeel_V2::positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX, int titleBarY,
                                                          int titleBarW, int titleBarH, juce::Button* minimise,
                                                          juce::Button* maximise, juce::Button* close, bool) {
    int x = titleBarX + titleBarW;
    for (juce::Button* b : {close, maximise, minimise}) {
        if (b == nullptr)
            continue;
        x -= kWindowButtonWidth;
        b->setBounds(x, titleBarY, kWindowButtonWidth, titleBarH - 1);
    }
}

DefaultLookAndFeel_V2::VelnaWindowButton::VelnaWindowButton(int kind) : juce::Button(juce::String()), m_kind(kind) {}

void DefaultLookAndFeel_V2::VelnaWindowButton::paintButton(juce::Graphics& g, bool highlighted, bool down) {
    if (down && highlighted)
        g.fillAll(juce::Colour(0x34ffffff));
    else if (highlighted)
        g.fillAll(juce::Colour(0x26ffffff));
    g.setColour(isEnabled() ? juce::Colours::white : juce::Colour(0xffa4a1a4));
    const float x = (getWidth() - 10) / 2.0f, y = (getHeight() - 10) / 2.0f;
    switch (m_kind) {
        case juce::DocumentWindow::minimiseButton:
            g.drawLine(x, y + 5.0f, x + 10.0f, y + 5.0f);
            break;
        case juce::DocumentWindow::closeButton:
            g.drawLine(x, y, x + 10.0f, y + 10.0f);
            g.drawLine(x + 10.0f, y, x, y + 10.0f);
            break;
        default:
            if (getToggleState()) {
                g.drawRect(x + 2.0f, y, 8.0f, 8.0f);
                g.setColour(juce::Colour(0xff20181f));
                g.fillRect(x + 1.0f, y + 3.0f, 6.0f, 6.0f);
                g.setColour(isEnabled() ? juce::Colours::white : juce::Colour(0xffa4a1a4));
                g.drawRect(x, y + 2.0f, 8.0f, 8.0f);
            } else {
                g.drawRect(x, y, 10.0f, 10.0f);
            }
            break;
    }
}

}  // namespace Velna
