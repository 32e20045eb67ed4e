/*
 * Builds the song list panel and keeps it in step with the host. Clicks run commands or set the
 * host's repeat and play mode, while host notifications select rows and lock or unlock the
 * controls. Field text passes through parseFieldText, at mouse down into m_startValues and at
 * Return into m_lastRead. The drag flags are shared with the host, which reads them through
 * currentSongCanBeChanged. Work on components that a notification causes is moved to the message
 * thread, so the host may call from elsewhere.
 */
#include "gui/CTHLayerList.h"

#include <cmath>

#include "commands/CommandManager.h"
#include "gui/CTHLookAndFeel.h"
#include "parameter/module/SongInformationParameter.h"
#include "parameter/module/SongListControlParameter.h"

namespace {
// These sets filter single characters while typing, not their order: "1-2" can be typed into the
// gain field, and parseFieldText is what refuses it.
constexpr const char* kNumberCharacters = "+-0123456789.";
// Used twice, for typing and again in parseFieldText. It has no point, so "L12.5" is refused in
// both places.
constexpr const char* kBalanceCharacters = "lLcCrR+-0123456789";
constexpr const char* kTimeCharacters = "0123456789.";
// The song information's ranges of the values.
constexpr float kMinGain = -60.0f, kMaxGain = 60.0f;
// Both ends belong to the range: a fade of 20 is accepted, 20.1 is not.
constexpr float kMinFade = 0.0f, kMaxFade = 20.0f;
}  // namespace

// The first four rows must stay in the order of Field, because valueFieldOf returns the row index
// as the field number and applyMode treats the rows from kNumValueFields on as units. The maximum
// lengths fit the longest usual entries: 5 for "-60.0", 4 for "L100" or "20.0". Rows that are not
// editable never use their last two values.
const CTHLayerList::LabelParam CTHLayerList::sm_amLabelParam[kNumLabels] = {
    {467, 51, 44, 15, juce::Justification::right, "", true, kNumberCharacters, 5},
    {467, 76, 62, 15, juce::Justification::centred, "", true, kBalanceCharacters, 4},
    {487, 102, 36, 15, juce::Justification::right, "", true, kTimeCharacters, 4},
    {487, 127, 36, 15, juce::Justification::right, "", true, kTimeCharacters, 4},
    {505, 51, 28, 15, juce::Justification::left, "dB", false, nullptr, 0},
    {515, 102, 16, 15, juce::Justification::left, "s", false, nullptr, 0},
    {515, 127, 16, 15, juce::Justification::left, "s", false, nullptr, 0},
};

// The host may be null, so every use of it is guarded and the panel can be built without one.
CTHLayerList::CTHLayerList() : m_host(CTHHost::GetInstance()) {
    const int commandX[kNumCommandButtons] = {18, 70, 126, 178};
    for (size_t i = 0; i < m_commandButtons.size(); ++i) {
        auto button = std::make_unique<SimpleImageButton>("ListLayerButton", juce::Image(), 1, 0, 0, 0, 0, 0.5f);
        button->setTopLeftPosition(commandX[i], 11);
        // Only the first button can work without a selected song; RefreshButtons at the end of the
        // constructor decides about the others.
        button->setEnabled(i == 0);
        button->addListener(this);
        addAndMakeVisible(*button);
        m_commandButtons[i] = std::move(button);
    }
    const juce::Point<int> pushAt[3] = {{468, 100}, {468, 125}, {475, 148}};
    for (size_t i = 0; i < m_pushButtons.size(); ++i) {
        auto button = std::make_unique<CTfcCtrlButton>("Button");
        button->m_id = 0;
        button->m_type = int(i);
        button->m_actionMode = 1;
        button->setTopLeftPosition(pushAt[i]);
        button->setEnabled(false);
        addAndMakeVisible(*button);
        m_pushButtons[i] = std::move(button);
    }
    m_repeatButton.setTopLeftPosition(427, 11);
    m_playModeButton.setTopLeftPosition(479, 11);
    if (m_host != nullptr) {
        // Index 1 means repeat is on, and buttonClicked reads it back the same way. The play mode
        // is cast to and from the index, so the button's states must follow the order of
        // CTHHost::ePlayerMode.
        m_repeatButton.setStateIndex(m_host->getRepeat() ? 1 : 0);
        m_playModeButton.setStateIndex(int(m_host->getPlayerMode()));
    }
    for (auto* button : {&m_repeatButton, &m_playModeButton}) {
        button->addListener(this);
        addAndMakeVisible(*button);
    }

    // Placed at 0, 0 so that the table's coordinates hold in the container as well as in the
    // panel.
    m_valueContainer.setBounds(0, 0, 531, 142);
    // The container lies over the buttons added before it. It lets clicks through and leaves only
    // its children clickable; otherwise it would swallow the clicks meant for those buttons.
    m_valueContainer.setInterceptsMouseClicks(false, true);
    // Keeps the Tab key moving among the value fields instead of leaving for other controls.
    m_valueContainer.setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
    addAndMakeVisible(m_valueContainer);

    const auto* lookAndFeel = CTHLookAndFeel::GetInstance();
    for (size_t i = 0; i < m_labels.size(); ++i) {
        const auto& p = sm_amLabelParam[i];
        auto label = std::make_unique<LabelWithInlineEditor>("Label", juce::String(p.text));
        label->m_id = 2;
        label->m_type = int(i);
        label->m_listener = this;
        label->setBounds(p.x, p.y, p.w, p.h);
        label->setJustificationType(p.justification);
        label->setFont(lookAndFeel != nullptr ? lookAndFeel->getAsciiFont(float(p.h), juce::Font::plain)
                                              : juce::Font(float(p.h)));
        // The font is as high as the 15 pixel box, so juce's default label border would take room
        // from the text.
        label->setBorderSize(juce::BorderSize<int>(0));
        label->setColour(juce::Label::textColourId, juce::Colours::black);
        // The ids come from two different enums; the casts give the braced list a single type.
        for (int id : {int(juce::Label::backgroundColourId), int(juce::Label::outlineColourId),
                       int(juce::TextEditor::focusedOutlineColourId), int(juce::TextEditor::shadowColourId)})
            label->setColour(id, juce::Colours::transparentBlack);
        label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
        label->setColour(juce::TextEditor::highlightedTextColourId, juce::Colours::black);
        // The alpha of 0x40 is about a quarter, so the black text stays readable under the
        // selection.
        label->setColour(juce::TextEditor::highlightColourId, juce::Colour(0x400112eeu));
        if (p.editing) {
            // A double click opens the editor and a single click does not, which leaves pressing
            // and dragging to the mouse handlers. Losing the focus discards the typed text.
            label->setEditable(false, true, true);
            label->setInputRestrictions(p.maximumLength, p.allowed, LabelWithInlineEditorBase::kInputTypeDefault);
            m_valueContainer.addAndMakeVisible(*label);
        } else {
            label->setInterceptsMouseClicks(false, false);
            addAndMakeVisible(*label);
        }
        m_labels[i] = std::move(label);
    }

    m_listBox.m_id = 3;
    m_listBox.m_type = 0;
    m_listBox.m_listener = this;
    // The height is provisional: resized() replaces it.
    m_listBox.setBounds(11, 57, 386, 155);
    addAndMakeVisible(m_listBox);

    // No image is set yet, so the width is 0 until setImages. At height 1 the list box gets height
    // 0.
    setSize(m_middle.getWidth(), 1);
    // Registered after all children exist, because a notification may reach for the labels,
    // buttons or list at once.
    if (m_host != nullptr)
        m_host->AddListener(this);
    RefreshButtons();
}

// Leaves the host first, so that it stops calling a panel being taken apart. Removing children
// only detaches them; the members still own and delete them.
CTHLayerList::~CTHLayerList() {
    if (m_host != nullptr)
        m_host->RemoveListener(this);
    m_valueContainer.removeAllChildren();
    removeAllChildren();
}

void CTHLayerList::setImages(const juce::Image& top, const juce::Image& middle, const juce::Image& bottom,
                             const juce::Image& other) {
    m_top = top;
    m_middle = middle;
    m_bottom = bottom;
    m_other = other;
    setSize(m_middle.getWidth(), getHeight());
    // setSize calls resized() only when the size changes, but a bottom image of another height
    // moves the list's end even at the same size.
    resized();
    repaint();
}

// The conditions are read when the code runs on the message thread, not when the call is made, so
// a delayed call still sees the latest mode and selection.
void CTHLayerList::RefreshButtons() {
    Tonehaven::runOnMessageThread(*this, [this] {
        if (!m_normalMode || (m_host != nullptr && m_host->getExportingMode() != 0)) {
            for (auto& button : m_commandButtons)
                button->setEnabled(false);
            return;
        }
        m_commandButtons[0]->setEnabled(true);
        m_commandButtons[1]->setEnabled(m_listBox.getNumSelectedRows() > 0);
        m_commandButtons[2]->setEnabled(SongListControlParameter::canCombineSelectedSongs());
        m_commandButtons[3]->setEnabled(SongListControlParameter::canChannelLinkSelectedSongs());
    });
}

// Checks the form of the text before converting it, since the conversion alone would accept a
// number followed by junk. For gain, "-12.5" has a sign at index 0, three digits and one point and
// gives -12.5; "." has no digit and gives nothing. For a fade, "+3" fails because signs are for
// gain only.
std::optional<float> CTHLayerList::parseFieldText(int field, const juce::String& text) {
    const juce::String trimmed = text.trim();
    if (trimmed.isEmpty() || trimmed.length() > kMaxValueTextLength)
        return std::nullopt;
    if (field == kBalance) {
        if (!trimmed.containsOnly(kBalanceCharacters))
            return std::nullopt;
        const float balance = SongInformationParameter::convertBalanceTextToFloat(trimmed.toStdString());
        return std::isfinite(balance) ? std::optional<float>(balance) : std::nullopt;
    }
    if (field != kGain && field != kFadeIn && field != kFadeOut)
        return std::nullopt;
    // A number: an optional sign (gain only), digits and at most one point, at least one digit.
    const bool signAllowed = field == kGain;
    int points = 0, digits = 0;
    for (int i = 0; i < trimmed.length(); ++i) {
        const juce::juce_wchar c = trimmed[i];
        if (c == '.')
            ++points;
        else if (c >= '0' && c <= '9')
            ++digits;
        else if (!(signAllowed && i == 0 && (c == '+' || c == '-')))
            return std::nullopt;
    }
    if (digits == 0 || points > 1)
        return std::nullopt;
    const double value = trimmed.getDoubleValue();
    const float low = field == kGain ? kMinGain : kMinFade;
    const float high = field == kGain ? kMaxGain : kMaxFade;
    // Compared as a double before narrowing: 20.0000001 is refused here, while as a float it would
    // round to 20 and pass.
    if (!std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return float(value);
}

// Returns -1 for the unit labels, the list box and any other control, which the callers take as
// not theirs.
int CTHLayerList::valueFieldOf(CTfcComponent* control) const {
    for (int i = 0; i < kNumValueFields; ++i)
        if (control == m_labels[size_t(i)].get())
            return i;
    return -1;
}

bool CTHLayerList::OnTfcComponentMouseDown(CTfcComponent* control, const juce::MouseEvent& e) {
    const int field = valueFieldOf(control);
    if (field < 0 || e.mods.isRightButtonDown())
        return false;
    const auto value = parseFieldText(field, m_labels[size_t(field)]->getText());
    // Text that is no value starts from 0. A press alone does not hold the host, as the flag is
    // set by the first drag.
    m_startValues[size_t(field)] = value.value_or(0.0f);
    m_dragging[size_t(field)] = false;
    return false;
}

bool CTHLayerList::OnTfcComponentMouseDrag(CTfcComponent* control, const juce::MouseEvent& e) {
    const int field = valueFieldOf(control);
    if (field < 0 || e.mods.isRightButtonDown())
        return false;
    // Checked on each movement, so a drag still under way after applyMode cleared the flags cannot
    // set them again outside normal mode.
    if (m_listBox.isEnabled() && m_labels[size_t(field)]->isEnabled() && m_normalMode)
        m_dragging[size_t(field)] = true;
    return false;
}

// Clears the flag without looking at the mode; a flag left set would keep currentSongCanBeChanged
// at false.
bool CTHLayerList::OnTfcComponentMouseUp(CTfcComponent* control, const juce::MouseEvent& e) {
    const int field = valueFieldOf(control);
    if (field >= 0 && !e.mods.isRightButtonDown())
        m_dragging[size_t(field)] = false;
    return false;
}

void CTHLayerList::OnTfcComponentEditorReturnKeyPressed(CTfcComponent* control) {
    const int field = valueFieldOf(control);
    // Reads the open editor, not the label's own text. Unreadable input replaces the previous
    // result with nothing.
    if (field >= 0)
        m_lastRead[size_t(field)] = parseFieldText(field, m_labels[size_t(field)]->getEditorText());
}

void CTHLayerList::OnTfcComponentListBoxSelectedRowsChanged(CTfcComponent* control, int) {
    if (control == &m_listBox)
        RefreshButtons();
}

// The flags are atomic, so the host can ask from its own thread without a lock. One dragged field
// is enough for a no.
bool CTHLayerList::currentSongCanBeChanged(CTHHost*) {
    for (const auto& dragging : m_dragging)
        if (dragging.load())
            return false;
    return true;
}

void CTHLayerList::buttonClicked(juce::Button* button) {
    if (button == &m_repeatButton) {
        // Toggled first, so the host receives the new state.
        m_repeatButton.toggleState();
        if (m_host != nullptr)
            m_host->setRepeat(m_repeatButton.getStateIndex() == 1);
        return;
    }
    if (button == &m_playModeButton) {
        m_playModeButton.toggleState();
        if (m_host != nullptr)
            m_host->setPlayerMode(CTHHost::ePlayerMode(m_playModeButton.getStateIndex()));
        return;
    }
    for (size_t i = 0; i < m_commandButtons.size(); ++i)
        if (button == m_commandButtons[i].get() && button->isEnabled())
            if (auto* commands = Tonehaven::CommandManager::GetInstance())
                commands->invokeDirectly(kCommands[i], false);
}

void CTHLayerList::selectTrack(int index) {
    // Scrolls to the row and deselects all others.
    m_listBox.selectRow(index, false, true);
    m_listBox.updateContent();
}

void CTHLayerList::OnTHHostCurPlayTrackChanged(CTHHost*, int trackIndex) {
    // While exporting (and from any thread but the message thread) the selection is carried
    // to the message thread by a message to the panel.
    if ((m_host != nullptr && m_host->getExportingMode() != 0) || !juce::MessageManager::existsAndIsCurrentThread()) {
        auto* payload = new CTHHostTransportMessage::Payload;
        // Kind 3 marks a track change for handleMessage, which ignores other kinds; second carries
        // the row.
        payload->kind = 3;
        payload->second = trackIndex;
        postMessage(new CTHHostTransportMessage(payload));
        return;
    }
    selectTrack(trackIndex);
}

void CTHLayerList::handleMessage(const juce::Message& message) {
    const auto* transport = dynamic_cast<const CTHHostTransportMessage*>(&message);
    if (transport == nullptr || transport->getPayload() == nullptr || transport->getPayload()->kind != 3)
        return;
    selectTrack(transport->getPayload()->second);
}

// Mode 0 is normal. m_normalMode is set before RefreshButtons, which reads it.
void CTHLayerList::applyMode(int mode) {
    const bool normal = mode == 0;
    m_normalMode = normal;
    for (auto& button : m_pushButtons)
        button->setInterceptsMouseClicks(normal, normal);
    for (auto& label : m_labels)
        label->setInterceptsMouseClicks(normal, normal);
    // The unit labels never take the mouse.
    for (int i = kNumValueFields; i < kNumLabels; ++i)
        m_labels[size_t(i)]->setInterceptsMouseClicks(false, false);
    // Blocks the rows but not the viewport itself, so the scroll bars are not locked by this.
    if (auto* content = m_listBox.getViewport()->getViewedComponent())
        content->setInterceptsMouseClicks(normal, normal);
    // The labels no longer take the mouse, so the flags are dropped here rather than left to a
    // mouse up that might not come.
    if (!normal)
        for (auto& dragging : m_dragging)
            dragging = false;
    RefreshButtons();
    m_repeatButton.setEnabled(normal);
    m_playModeButton.setEnabled(normal);
}

void CTHLayerList::OnTHHostModeChanged(CTHHost*, int mode) {
    Tonehaven::runOnMessageThread(*this, [this, mode] { applyMode(mode); });
}

void CTHLayerList::OnTHHostPlayerStatusChanged(CTHHost*, int) {
    Tonehaven::runOnMessageThread(*this, [this] { repaint(); });
}

void CTHLayerList::resized() {
    // The list fills the space down to the bottom image: with height 400 and a 20 pixel image, 400
    // - 57 - 20 = 323. Heights too small give 0.
    m_listBox.setSize(m_listBox.getWidth(), juce::jmax(0, getHeight() - m_listBox.getY() - m_bottom.getHeight()));
    m_listBox.updateContent();
}

bool CTHLayerList::keyPressed(const juce::KeyPress& key) { return m_listBox.keyPressed(key); }

void CTHLayerList::paint(juce::Graphics& g) {
    if (m_top.isValid())
        g.drawImageAt(m_top, 0, 0);
    if (m_middle.isValid()) {
        const int step = juce::jmax(1, m_middle.getHeight());
        // The last tile may run into the bottom area; the bottom image is drawn afterwards and
        // covers the excess. The step of at least 1 keeps the loop advancing.
        for (int y = m_top.getHeight(); y < getHeight() - m_bottom.getHeight(); y += step)
            g.drawImageAt(m_middle, 0, y);
    }
    if (m_bottom.isValid())
        g.drawImageAt(m_bottom, 0, getHeight() - m_bottom.getHeight());
}

void CTHLayerList::paintOverChildren(juce::Graphics& g) {
    const int x = m_listBox.getX();
    g.setColour(juce::Colour(0xffb3b3b3u));
    // Column lines, drawn after the children because the list box would hide them. With the list
    // at x 11 they stand at 51, 228, 287 and 376, and start at y 36, above the list.
    for (int offset : {40, 217, 276, 365})
        g.drawVerticalLine(x + offset, 36.0f, float(m_listBox.getBottom()));
    g.setColour(juce::Colours::black);
    g.drawHorizontalLine(m_listBox.getY() - 1, float(x - 1), float(m_listBox.getRight() + 1));
}
