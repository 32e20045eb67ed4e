/*
 * Turns five stored preferences into combo box selections and back again. Values travel from the
 * store into committed, from there into edited at setup(), and from the controls into edited while
 * the user works; OK copies edited to committed, and the destructor writes committed out. Only
 * setup() fills edited as a whole, so it has to run before a showing, or OK could commit member
 * defaults or cancelled changes. Combo box IDs are translated in select() one way and in
 * comboBoxChanged() the other, so the two must change together.
 */
#include "PreferenceComponent.h"

#include "JuceUtils.h"
#include "LookAndFeel/LookAndFeels.h"
#include "Preference.h"
#include "gui/VelnaDialog.h"

namespace Velna {

namespace {

juce::String preferenceText(const char* key) { return JuceUtils::localizedString(key); }

// A missing language text reads as empty and so counts as not Japanese. The answer picks both the
// default keyboard layout and the caption columns in resized().
bool japanese() { return preferenceText("Common_Language") == "ja"; }

// The two tables run in parallel, and a choice's ID is its index plus 1: ID 4 is 3000 ms, shown as
// "3.0". A new entry also needs the ID limit in holdMilliseconds() and the thresholds in
// holdChoiceId() changed.
constexpr int kHoldMs[] = {0, 1000, 2000, 3000, 4000, 10000, -1};
const char* const kHoldTexts[] = {"0.0", "1.0", "2.0", "3.0", "4.0", "10.0", "oo"};

const juce::Colour kSettingText(juce::Colours::white);
const juce::Colour kDescriptionText(0xff999999);

}  // namespace

// An ID outside the table, such as the 0 of a combo box with nothing selected, gives 2000 ms
// instead of reading past the array.
int PreferenceComponent::holdMilliseconds(int id) { return id >= 1 && id <= 7 ? kHoldMs[id - 1] : 2000; }

// Rounds down to an offered duration, so that a stored number between two entries still finds one:
// 2500 gives ID 3 (2000 ms), 999 gives ID 1 (0 ms), and 10000 or more gives ID 6. The negative
// test comes first, because -1 would otherwise pass as less than 1000.
int PreferenceComponent::holdChoiceId(int ms) {
    if (ms < 0) return 7;
    if (ms < 1000) return 1;
    if (ms < 2000) return 2;
    if (ms < 3000) return 3;
    if (ms < 4000) return 4;
    if (ms < 10000) return 5;
    return 6;
}

int PreferenceComponent::defaultKeyboardType() { return japanese() ? 1 : 0; }

PreferenceComponent::Settings PreferenceComponent::stored(TPreferenceIF* store) {
    Settings s;
    // Set before the null check, so that the layout follows the language even without a store; it
    // is also the fallback for a missing key below.
    s.keyboardType = defaultKeyboardType();
    if (store == nullptr) return s;
    // Any number other than 1 counts as the normal display, so select() always gets ID 1 or 2 from
    // a loaded value.
    s.peakIndicatorDispType = store->readInteger("PeakIndicatorDispType", 0) == 1 ? 1 : 0;
    s.meterHoldDurationMS = store->readInteger("MeterHoldDurationMS", 2000);
    // The stored sense is reversed: 0 means that dontDisplayDC is true. writePreferences() has to
    // keep the same reversal.
    s.dontDisplayDC = store->readInteger("LevelMeterDispType", 0) == 0;
    s.showPopupHelp = store->readInteger("ShowPopupHelp", 1) != 0;
    s.keyboardType = store->readInteger("KeyboardType", s.keyboardType);
    return s;
}

PreferenceComponent::PreferenceComponent() {
    auto& lf = LookAndFeels::getInstance()->getApplicationLookAndFeel();
    // Created with an English text, then given the localised text of its key (empty when the
    // resources lack it).
    const auto setupLabel = [&](juce::Label& label, const char* english, const char* key, bool setting) {
        label.setText(english, juce::dontSendNotification);
        label.setText(preferenceText(key), juce::dontSendNotification);
        label.setLookAndFeel(&lf);
        label.setFont(juce::Font(setting ? 15.0f : 13.0f));
        label.setColour(juce::Label::textColourId, setting ? kSettingText : kDescriptionText);
        label.setJustificationType(juce::Justification::centredLeft);
        addAndMakeVisible(label);
    };
    const auto makeChoice = [&](Choice which, const juce::StringArray& items) {
        auto box = std::make_unique<juce::ComboBox>();
        box->setLookAndFeel(&lf);
        box->setEditableText(false);
        box->setTextWhenNothingSelected({});
        box->setTextWhenNoChoicesAvailable(juce::translate("(no choices)"));
        // IDs start at 1 because JUCE reserves 0 for no selection. The order of the items
        // therefore fixes the values that select() and comboBoxChanged() work with.
        int id = 1;
        for (const juce::String& item : items) box->addItem(item, id++);
        box->addListener(this);
        addAndMakeVisible(*box);
        choices[size_t(which)] = std::move(box);
    };
    const auto makeButton = [&](juce::TextButton& button, const char* english, const char* key) {
        button.setButtonText(english);
        button.setButtonText(preferenceText(key));
        button.setComponentID(english);
        button.setLookAndFeel(&lf);
        button.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
        button.addListener(this);
        addAndMakeVisible(button);
    };

    setupLabel(peakLabel, "Peak indicator", "PeakIndicatorDisplay", true);
    makeChoice(kPeakIndicator, juce::StringArray{preferenceText("Normal"), preferenceText("Expert")});
    setupLabel(recLabel, "Recording", "RecTime", false);
    setupLabel(recDesc, "Recording description", "RecTimeDesc", false);
    setupLabel(playLabel, "Playback", "PlayTime", false);
    const char* const playKeys[] = {"PlayTimeDesc0", "PlayTimeDesc1", "PlayTimeDesc2"};
    for (size_t i = 0; i < playDesc.size(); ++i) {
        playDesc[i] = std::make_unique<juce::Label>();
        setupLabel(*playDesc[i], "Playback description", playKeys[i], false);
    }
    setupLabel(holdLabel, "Peak hold", "PeakHoldDurationOfLevelMeter", true);
    juce::StringArray holds;
    for (const char* hold : kHoldTexts) holds.add(juce::translate(hold));
    makeChoice(kHold, holds);
    setupLabel(levelMeterLabel, "Level meter", "LevelMeterDisplay", true);
    // Here the first item, ID 1, stands for true (dontDisplayDC), whereas in the pop-up help box
    // below true is ID 2.
    makeChoice(kLevelMeter, juce::StringArray{preferenceText("DontDispDC"), preferenceText("Normal")});
    setupLabel(popupHelpLabel, "Pop-up help", "PopupHelp", true);
    makeChoice(kPopupHelp, juce::StringArray{preferenceText("Hide"), preferenceText("Show")});
    setupLabel(keyboardLabel, "Keyboard shortcut", "KeyboardShortcut", true);
    makeChoice(kKeyboard, juce::StringArray{preferenceText("USLayout"), preferenceText("JISLayout")});
    setupLabel(resetLabel, "Reset warnings", "ResetWarning", true);
    makeButton(reset, "Reset", "Reset");
    // Nothing is settled for it to reset: shown, but it cannot be pressed.
    reset.setEnabled(false);
    makeButton(cancel, "Cancel", "Cancel");
    makeButton(ok, "OK", "OK");

    // Comes after all controls are made, because setting the size calls resized(), which
    // dereferences the playDesc and choices pointers.
    setSize(kWidth, kHeight);
    preferences = Preference::GetInstance();
    readPreferences();
}

PreferenceComponent::~PreferenceComponent() {
    // Only committed is written, so changes that were not confirmed with OK are dropped here.
    writePreferences();
    // The controls point to a shared look and feel that they do not own; the pointers are cleared
    // while the controls still exist.
    for (juce::Component* c : getChildren()) c->setLookAndFeel(nullptr);
}

void PreferenceComponent::readPreferences() {
    committed = stored(preferences);
    showPlaybackDescriptions(committed.peakIndicatorDispType);
    select(committed);
}

void PreferenceComponent::setup() {
    edited = committed;
    // Cleared so that a showing which ends without a click on OK does not report the 1 of an
    // earlier one.
    result = 0;
    select(edited);
}

void PreferenceComponent::writePreferences() {
    if (preferences == nullptr) return;
    preferences->writeInteger("PeakIndicatorDispType", committed.peakIndicatorDispType == 1 ? 1 : 0);
    preferences->writeInteger("MeterHoldDurationMS", committed.meterHoldDurationMS);
    preferences->writeInteger("LevelMeterDispType", committed.dontDisplayDC ? 0 : 1);
    preferences->writeInteger("ShowPopupHelp", committed.showPopupHelp ? 1 : 0);
    preferences->writeInteger("KeyboardType", committed.keyboardType);
    preferences->sync();
}

// No selection sends a notification, so showing a value never writes it back through
// comboBoxChanged(). A stored hold of 2500 ms appears as "2.0" but stays 2500 in edited until the
// user picks another entry.
void PreferenceComponent::select(const Settings& s) {
    choice(kPeakIndicator).setSelectedId(s.peakIndicatorDispType + 1, juce::dontSendNotification);
    choice(kHold).setSelectedId(holdChoiceId(s.meterHoldDurationMS), juce::dontSendNotification);
    choice(kLevelMeter).setSelectedId(s.dontDisplayDC ? 1 : 2, juce::dontSendNotification);
    choice(kPopupHelp).setSelectedId(s.showPopupHelp ? 2 : 1, juce::dontSendNotification);
    choice(kKeyboard).setSelectedId(s.keyboardType + 1, juce::dontSendNotification);
}

// The first description is left alone, as it applies to both types.
void PreferenceComponent::showPlaybackDescriptions(int type) {
    playDesc[1]->setVisible(type == 1);
    playDesc[2]->setVisible(type == 1);
}

void PreferenceComponent::comboBoxChanged(juce::ComboBox* box) {
    const int id = box->getSelectedId();
    if (box == &choice(kPeakIndicator)) {
        // Undoes the + 1 of select(): ID 1 becomes 0 and ID 2 becomes 1.
        edited.peakIndicatorDispType = id - 1;
        showPlaybackDescriptions(edited.peakIndicatorDispType);
    } else if (box == &choice(kHold)) {
        edited.meterHoldDurationMS = holdMilliseconds(id);
    } else if (box == &choice(kLevelMeter)) {
        edited.dontDisplayDC = id == 1;
    } else if (box == &choice(kPopupHelp)) {
        edited.showPopupHelp = id == 2;
    } else if (box == &choice(kKeyboard)) {
        edited.keyboardType = id - 1;
    }
}

void PreferenceComponent::showRestartMessage() { VelnaDialog::Message({}, preferenceText("Message_NeedToRestart")); }

void PreferenceComponent::buttonClicked(juce::Button* button) {
    if (button == &cancel) {
        result = 0;
        hideDialog();
    } else if (button == &ok) {
        // The store still holds the layout of this start: the new one needs the next.
        const int storedLayout =
            preferences != nullptr ? preferences->readInteger("KeyboardType", defaultKeyboardType()) : -1;
        // Compares with the store and not with committed, which an earlier OK may already have
        // changed: with 0 stored, OK on 1 shows the message each time, and OK after going back to
        // 0 shows none. Without a store it appears whatever the layout.
        if (preferences == nullptr || storedLayout != edited.keyboardType) showRestartMessage();
        // Both values are in place before the window is hidden, so code that waits for it to go
        // reads the new result.
        committed = edited;
        result = 1;
        hideDialog();
    }
}

void PreferenceComponent::hideDialog() {
    if (dialogWindow != nullptr) dialogWindow->setVisible(false);
}

void PreferenceComponent::parentHierarchyChanged() {
    if (auto* window = dynamic_cast<juce::DocumentWindow*>(getParentComponent()))
        dialogWindow = window;
    else if (auto* found = findParentComponentOfClass<juce::DocumentWindow>())
        dialogWindow = found;
}

void PreferenceComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

void PreferenceComponent::resized() {
    constexpr int labelX = 16, labelW = 212, choiceX = 235, choiceW = 155, rowH = 24, lineH = 22;
    peakLabel.setBounds(labelX, 20, labelW, rowH);
    choice(kPeakIndicator).setBounds(choiceX, 20, choiceW, rowH);
    const bool ja = japanese();
    // In either language the caption ends where the description begins (64 + 56 = 120, 30 + 84 =
    // 114), and the descriptions end at 370.
    const int captionX = ja ? 64 : 30, captionW = ja ? 56 : 84;
    const int descX = ja ? 120 : 114, descW = ja ? 250 : 256;
    recLabel.setBounds(captionX, 52, captionW, lineH);
    recDesc.setBounds(descX, 52, descW, lineH);
    playLabel.setBounds(captionX, 74, captionW, lineH);
    for (size_t i = 0; i < playDesc.size(); ++i) playDesc[i]->setBounds(descX, 74 + 22 * int(i), descW, lineH);
    juce::Label* rowLabels[] = {&holdLabel, &levelMeterLabel, &popupHelpLabel, &keyboardLabel, &resetLabel};
    juce::Component* rowControls[] = {&choice(kHold), &choice(kLevelMeter), &choice(kPopupHelp), &choice(kKeyboard),
                                      &reset};
    // The two arrays are matched by index; the rows lie 40 apart, from y = 160 for the peak hold
    // to y = 320 for the reset button.
    for (int row = 0; row < 5; ++row) {
        rowLabels[row]->setBounds(labelX, 160 + 40 * row, labelW, rowH);
        rowControls[row]->setBounds(choiceX, 160 + 40 * row, choiceW, rowH);
    }
    cancel.setBounds(30, 380, 140, 24);
    ok.setBounds(240, 380, 140, 24);
}

}  // namespace Velna
