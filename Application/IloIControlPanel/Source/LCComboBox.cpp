/*
 * Draws a combo box from two cached pictures and runs its popup asynchronously. JUCE's own paint
 * calls back into drawComboBox through the look-and-feel that each box owns. showPopup returns at
 * once; the choice arrives later in the finished callback, which selects the item and notifies
 * listeners.
 */
#include "LCComboBox.h"

#include <algorithm>

#include "ImageResourceManager.h"

// ---- the look-and-feel ----------------------------------------------------------------
void ComboBoxLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY,
                                       int buttonW, int buttonH, juce::ComboBox& combo) {
    if (width <= 0 || height <= 0)
        return;
    ImageResourceManager* images = ImageResourceManager::getInstance();
    const juce::Image background = images->getImage(kBackgroundImage);
    if (background.isValid())
        g.drawImage(background, juce::Rectangle<float>(0.0f, 0.0f, float(width), float(height)),
                    juce::RectanglePlacement::stretchToFit);
    // Images are drawn with the current colour's opacity, so only the alpha matters here: the
    // arrow fades to 40% when the box is disabled, while the background is already drawn.
    g.setColour(juce::Colour(0xff44b0d3).withAlpha(combo.isEnabled() ? 1.0f : 0.4f));
    const juce::Image arrow = images->getImage(kArrowImage);
    // A 20 by 20 button leaves a 14 by 14 arrow area; a button 6 pixels wide or less leaves none,
    // and the arrow is skipped.
    const juce::Rectangle<int> box(buttonX + 3, buttonY + 3, buttonW - 6, buttonH - 6);
    if (arrow.isValid() && !box.isEmpty())
        g.drawImage(arrow, box.toFloat(),
                    juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}

juce::Font ComboBoxLookAndFeel::getComboBoxFont(juce::ComboBox& combo) {
    // The text takes 85% of the height up to 19: a 20-pixel box gets 17, a 30-pixel box 19 instead
    // of 25.5.
    return juce::Font(std::min(float(combo.getHeight()) * 0.85f, 19.0f), juce::Font::plain);
}

juce::Label* ComboBoxLookAndFeel::createComboBoxTextBox(juce::ComboBox&) {
    m_label = new juce::Label({}, {});
    return m_label;
}

// ---- the combo box --------------------------------------------------------------------
namespace {

// Ends the popup: a chosen non-zero item is selected, a dismissed menu changes nothing, and a
// combo box gone meanwhile is left alone.
void LCComboBoxPopupMenuFinishedCallback(int result, juce::Component::SafePointer<LCComboBox> combo) {
    if (combo == nullptr)
        return;
    // Needed for a dismissed menu too: it clears JUCE's record of an active popup, without which
    // the next click would not open the menu.
    combo->hidePopup();
    if (result != 0)
        combo->setSelectedId(result, juce::sendNotificationAsync);
}

}  // namespace

LCComboBox::LCComboBox(const juce::String& componentName) : juce::ComboBox(componentName) { LFInitialize(); }

LCComboBox::~LCComboBox() {
    // The component does not own its look-and-feel, so it must let go of it before the object is
    // destroyed.
    setLookAndFeel(nullptr);
    m_lookAndFeel.reset();
}

void LCComboBox::LFInitialize() {
    m_lookAndFeel = std::make_unique<ComboBoxLookAndFeel>();
    setLookAndFeel(m_lookAndFeel.get());
}

void LCComboBox::paint(juce::Graphics& g) {
    setColour(juce::ComboBox::textColourId,
              m_highlight ? juce::Colour(kHighlightTextColour) : juce::Colours::white);
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    juce::ComboBox::paint(g);
}

juce::PopupMenu::Options LCComboBox::popupOptions() {
    return juce::PopupMenu::Options()
        .withTargetComponent(this)
        .withItemThatMustBeVisible(getSelectedId())
        .withMinimumWidth(getWidth())
        .withMaximumNumColumns(kMaxColumns)
        .withStandardItemHeight(kItemHeight);
}

void LCComboBox::showPopup() {
    // Works on a copy, so the look-and-feel set for this popup does not alter the box's own menu.
    juce::PopupMenu menu = *getRootMenu();
    menu.setLookAndFeel(&getLookAndFeel());
    menu.showMenuAsync(popupOptions(),
                       [combo = juce::Component::SafePointer<LCComboBox>(this)](int result) {
                           LCComboBoxPopupMenuFinishedCallback(result, combo);
                       });
}
