/*
 * Builds the dialog for choosing one of three output rates and carries the choice to the plug-in
 * control. On opening, the box is filled and set from the driver, the stored JSON is applied over
 * it, and the outcome becomes the undo point, so these three steps must keep their order. OK
 * stores the settings, hands the rate to the driver and closes the window; Cancel compares the box
 * with the undo point and closes. The control is held weakly and locked for each use, so the
 * dialog still opens and closes when the control is gone or has found no driver.
 */
#include "LCSettingComponent.h"

#include "LCPreference.h"
#include "LookAndFeels.h"
#include "TJEResource.h"

// The position in this list is the rate's number: driver value 1 selects "5.6448MHz/6.1440MHz",
// and index 1 is cast back to the enum on OK. Reordering the texts would send a different rate
// from the one shown.
const char* const LCSettingComponent::kOutputSampleRateItems[3] = {"2.8224MHz/3.0720MHz", "5.6448MHz/6.1440MHz",
                                                                   "11.2896MHz/12.2880MHz"};

namespace {
// Falls back both when there is no resource object and when the key yields an empty text, so the
// label is not left blank.
juce::String Localized(const char* key, const juce::String& fallback) {
    if (CTJEResource* resource = CTJEResource::GetInstance()) {
        const juce::String text = resource->GetLocalizedString(key);
        if (text.isNotEmpty())
            return text;
    }
    return fallback;
}
}  // namespace

LCSettingComponent::LCSettingComponent(std::weak_ptr<VividControl> control) : m_control(std::move(control)) {
    juce::LookAndFeel* look = &LookAndFeels::getInstance()->getDefaultLookAndFeel();
    m_label = std::make_unique<juce::Label>("vividOutputSampleRateLabel", TRANS("V.I.V.I.D. Output Sample Rate"));
    m_label->setText(Localized("VividOutputSampleRate", m_label->getText()), juce::dontSendNotification);
    m_label->setFont(juce::Font(15.0f, juce::Font::plain));
    m_label->setJustificationType(juce::Justification::centredLeft);
    m_label->setEditable(false, false, false);
    m_label->setColour(juce::Label::textColourId, juce::Colours::white);
    m_label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    m_label->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(*m_label);

    m_rateBox = std::make_unique<juce::ComboBox>("vividOutputSampleRateComboBox");
    m_rateBox->setEditableText(false);
    m_rateBox->setJustificationType(juce::Justification::centredLeft);
    m_rateBox->setTextWhenNothingSelected("");
    m_rateBox->setTextWhenNoChoicesAvailable(TRANS("(no choices)"));
    m_rateBox->addListener(this);
    addAndMakeVisible(*m_rateBox);

    m_okButton = std::make_unique<juce::TextButton>("okButton");
    m_okButton->setButtonText(TRANS("OK"));
    m_okButton->addListener(this);
    addAndMakeVisible(*m_okButton);
    m_cancelButton = std::make_unique<juce::TextButton>("cancelButton");
    m_cancelButton->setButtonText(TRANS("Cancel"));
    m_cancelButton->addListener(this);
    addAndMakeVisible(*m_cancelButton);
    for (juce::Component* c : {static_cast<juce::Component*>(m_label.get()), static_cast<juce::Component*>(m_rateBox.get()),
                               static_cast<juce::Component*>(m_okButton.get()),
                               static_cast<juce::Component*>(m_cancelButton.get())})
        c->setLookAndFeel(look);

    // The children must exist by now: setSize runs resized(), which dereferences all four.
    setSize(400, 250);
    initialiseComboBoxes(juce::dontSendNotification);
    readPreferences();
    makeUndoPoint();
}

// Detaches the look-and-feel while the children still exist; the unique_ptr members are destroyed
// after this body.
LCSettingComponent::~LCSettingComponent() {
    for (juce::Component* c : {static_cast<juce::Component*>(m_label.get()), static_cast<juce::Component*>(m_rateBox.get()),
                               static_cast<juce::Component*>(m_okButton.get()),
                               static_cast<juce::Component*>(m_cancelButton.get())})
        c->setLookAndFeel(nullptr);
}

void LCSettingComponent::initialiseComboBoxes(juce::NotificationType notification) {
    // Item ids start at 1 because JUCE keeps id 0 for "nothing selected"; the rest of the class
    // works with the zero-based index.
    m_rateBox->clear(juce::dontSendNotification);
    for (int i = 0; i < 3; ++i)
        m_rateBox->addItem(kOutputSampleRateItems[i], i + 1);
    // The first rate is shown when there is no control or driver. A driver value outside 0 to 2 is
    // clamped, so some item is selected in every case.
    int index = 0;
    if (auto control = m_control.lock(); control && control->foundDriver())
        index = juce::jlimit(0, 2, int(control->getOutputSampleRate()));
    m_rateBox->setSelectedItemIndex(index, notification);
}

void LCSettingComponent::readPreferences() {
    // Each successful CreateInstance is paired with a release. The text is copied into a String
    // first, since the last release deletes the store.
    LCPreference* preferences = LCPreference::CreateInstance();
    const juce::String text = preferences ? preferences->readString(LCPreference::kSettingParameterJSON, "") : "";
    if (preferences)
        LCPreference::ReleaseInstance();
    // Empty or malformed text parses to a void var, which leaves the box as initialiseComboBoxes()
    // set it.
    const juce::var json = juce::JSON::parse(text);
    if (!json.isVoid())
        applyAllParameterFromJson(json, juce::dontSendNotification);
}

// Text and index serve for the comparison in undo(); the JSON is what undo() would apply.
void LCSettingComponent::makeUndoPoint() {
    m_undoText = m_rateBox->getText();
    m_undoIndex = m_rateBox->getSelectedItemIndex();
    m_undoJson = parseAllParametersToJson();
}

juce::var LCSettingComponent::parseAllParametersToJson() const {
    // The raw object is owned by nobody until it is wrapped in a var below, which then counts the
    // references.
    auto* boxes = new juce::DynamicObject;
    for (juce::ComboBox* box : m_savedComboBoxes) {
        juce::Array<juce::var> items;
        for (int i = 0; i < box->getNumItems(); ++i)
            items.add(box->getItemText(i));
        // The component name is part of the stored format: a box named "x" is saved as "x(Array)"
        // and "x(Index)", so renaming a box orphans its saved entries.
        boxes->setProperty(box->getName() + "(Array)", items);
        boxes->setProperty(box->getName() + "(Index)", box->getSelectedItemIndex());
    }
    auto* root = new juce::DynamicObject;
    root->setProperty("ComboBox", juce::var(boxes));
    return juce::var(root);
}

void LCSettingComponent::applyAllParameterFromJson(const juce::var& json, juce::NotificationType notification) {
    const juce::var boxes = json.getProperty("ComboBox", juce::var());
    if (!json.isObject() || !boxes.isObject())
        return;
    // Only the combo boxes this dialog keeps: names of others are ignored.
    for (juce::ComboBox* box : m_savedComboBoxes) {
        const juce::var items = boxes.getProperty(box->getName() + "(Array)", juce::var());
        if (items.isArray()) {
            // Clearing also drops the selection, so the items have to be restored before the index
            // is applied.
            box->clear(juce::dontSendNotification);
            for (int i = 0; i < items.size(); ++i)
                box->addItem(items[i].toString(), i + 1);
        }
        // A missing or non-integer index leaves the selection as it is at this point, which is
        // empty if the items were just replaced.
        const juce::var index = boxes.getProperty(box->getName() + "(Index)", juce::var());
        if (index.isInt() || index.isInt64())
            box->setSelectedItemIndex(int(index), notification);
    }
}

void LCSettingComponent::writePreferences() {
    LCPreference* preferences = LCPreference::CreateInstance();
    if (!preferences)
        return;
    // Replaces the whole stored text, and syncs before the release because the store may be gone
    // afterwards.
    preferences->writeString(LCPreference::kSettingParameterJSON, juce::JSON::toString(parseAllParametersToJson()));
    preferences->sync();
    LCPreference::ReleaseInstance();
}

void LCSettingComponent::undo() {
    if (m_rateBox->getText() != m_undoText || m_rateBox->getSelectedItemIndex() != m_undoIndex)
        applyAllParameterFromJson(m_undoJson, juce::sendNotification);
}

// Works only when the dialog is the direct child of a DocumentWindow; under another parent it does
// nothing.
void LCSettingComponent::close() {
    if (auto* window = dynamic_cast<juce::DocumentWindow*>(getParentComponent()))
        window->closeButtonPressed();
}

void LCSettingComponent::buttonClicked(juce::Button* button) {
    if (button == m_okButton.get()) {
        writePreferences();
        if (auto control = m_control.lock(); control && control->foundDriver()) {
            // With nothing selected the index is -1, which the clamp turns into the first rate.
            const auto rate = VividControl::VividOutputSampleRate(juce::jlimit(0, 2, m_rateBox->getSelectedItemIndex()));
            // A running remastering is switched off before the rate changes and on again after it;
            // in any other state only the rate is set, so OK does not start remastering by itself.
            if (control->getRemasteringState() == 1) {
                control->setRemasteringState(VividControl::RemasteringStateOff);
                control->setOutputSampleRate(rate);
                control->setRemasteringState(VividControl::RemasteringStateOn);
            } else {
                control->setOutputSampleRate(rate);
            }
        }
        // Closing comes last in both branches, because the window's handler may delete this
        // dialog.
        close();
    } else if (button == m_cancelButton.get()) {
        undo();
        close();
    }
}

void LCSettingComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff8c8c8c)); }

void LCSettingComponent::resized() {
    // Fixed coordinates for the 400 × 250 size set in the constructor. The box ends at 216 + 160 =
    // 376, leaving the same 24-pixel margin as on the left.
    m_label->setBounds(24, 40, 184, 24);
    m_rateBox->setBounds(216, 40, 160, 24);
    m_okButton->setBounds(80, 192, 94, 32);
    m_cancelButton->setBounds(224, 192, 94, 32);
}
