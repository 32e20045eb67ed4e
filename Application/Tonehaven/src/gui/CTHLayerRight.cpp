/*
 * Shows two level meters with their hold button, and starts and animates exporting and disc
 * burning. Left clicks on the meters, the button or the gaps between them end in resetPeakHold,
 * and popup clicks end in the hold time menu, whose entries run commands. The panel listens to the
 * export manager, picks the button that fits the session's class and plays or stops its animation
 * on the message thread. Host and manager may both be absent, and the panel then works without
 * them.
 */
#include "gui/CTHLayerRight.h"

#include "application/MiscUtil.h"
#include "commands/CommandManager.h"
#include "export/ExportManager.h"

namespace {
void invokeCommand(int command) {
    // Without a command manager the click does nothing. Otherwise the command runs before this
    // returns.
    if (auto* commands = Tonehaven::CommandManager::GetInstance())
        commands->invokeDirectly(command, false);
}
}  // namespace

CTHLayerRight::CTHLayerRight() : m_host(CTHHost::GetInstance()) {
    m_button.m_id = 0;
    m_button.m_type = 0;
    m_button.m_listener = this;
    m_button.m_actionMode = 1;
    m_button.setOpaque(true);
    m_button.SetMouseArea(16, 5, 43, 26);
    m_button.setTopLeftPosition(5, 30);
    addAndMakeVisible(m_button);

    // Channel 0 is the left meter at x 10, channel 1 the right one at x 47; m_type keeps the
    // number.
    int channel = 0;
    for (auto* meter : {&m_leftMeter, &m_rightMeter}) {
        meter->m_id = 1;
        meter->m_type = channel;
        meter->m_listener = this;
        meter->SetSegments(Tonehaven::s_aiMeterPos, Tonehaven::s_afMeterGain, kNumMeterSegments);
        meter->setTopLeftPosition(channel == 0 ? 10 : 47, 67);
        addAndMakeVisible(meter);
        ++channel;
    }

    m_exportButton.setTopLeftPosition(12, 440);
    m_exportButton.onClick = [] { invokeCommand(kCommandExport); };
    addAndMakeVisible(m_exportButton);
    m_burnButton.setTopLeftPosition(12, 472);
    m_burnButton.onClick = [] { invokeCommand(kCommandBurnDisc); };
    addAndMakeVisible(m_burnButton);

    if (m_host != nullptr)
        m_host->AddListener(this);
    if (auto* exports = Tonehaven::ExportManager::GetInstance()) {
        exports->AddListener(this);
        // Remembered so that the destructor leaves the manager only if the panel joined it.
        m_listeningToExports = true;
    }
    // The button's state is the hold index plus one: index 0 shows state 1, the pair resetPeakHold
    // sets.
    m_button.SetState(m_holdIndex + 1);
}

CTHLayerRight::~CTHLayerRight() {
    // The manager is fetched again instead of being stored, since it may be gone by now.
    if (m_listeningToExports)
        if (auto* exports = Tonehaven::ExportManager::GetInstance())
            exports->RemoveListener(this);
    if (m_host != nullptr)
        m_host->RemoveListener(this);
    // Animations are stopped before the buttons are detached.
    m_exportButton.stop();
    m_burnButton.stop();
    removeAllChildren();
}

void CTHLayerRight::setBackgroundImage(const juce::Image& image) {
    m_background = image;
    // The panel takes the image's size, so an empty image shrinks it to nothing.
    setSize(image.getWidth(), image.getHeight());
    repaint();
}

void CTHLayerRight::paint(juce::Graphics& g) {
    if (m_background.isValid())
        g.drawImage(m_background, getLocalBounds().toFloat());
}

juce::Rectangle<int> CTHLayerRight::getMeterArea() const {
    // Edges included: one pixel more than the span between them.
    return juce::Rectangle<int>::leftTopRightBottom(m_leftMeter.getX(), m_button.getY(), m_rightMeter.getRight() + 1,
                                                    m_leftMeter.getBottom() + 1);
}

// Gets the clicks that land on the panel itself, such as in the gap between the meters. Clicks on
// the meters and the button arrive through OnTfcComponentMouseUp.
void CTHLayerRight::mouseUp(const juce::MouseEvent& e) {
    if (!getMeterArea().contains(e.getPosition()))
        return;
    if (Tonehaven::isPopupClick(e))
        showHoldTimeMenu();
    else
        resetPeakHold();
}

juce::PopupMenu CTHLayerRight::createHoldTimeMenu() const {
    auto* commands = Tonehaven::CommandManager::GetInstance();
    juce::PopupMenu peak, clip, menu;
    // Without a command manager (no application around the panel) the submenus stay empty.
    for (int i = 0; commands != nullptr && i < kNumHoldTimes; ++i) {
        // The hold commands must be numbered without gaps, because entry i is the first command
        // plus i.
        peak.addCommandItem(commands, kCommandPeakHoldFirst + i);
        clip.addCommandItem(commands, kCommandClipHoldFirst + i);
    }
    menu.addSubMenu(MiscUtil::getLocalizedString("Menu_Item_PeakHold"), peak);
    menu.addSubMenu(MiscUtil::getLocalizedString("Menu_Item_ClipHold"), clip);
    menu.addSeparator();
    // Needs an id other than 0, which juce keeps for a menu closed without a choice.
    menu.addItem(1, MiscUtil::getLocalizedString("Button_Cancel"));
    return menu;
}

void CTHLayerRight::showHoldTimeMenu() {
    ++m_menusShown;
    // The chosen entry performs its command itself; the menu's own result means nothing.
    createHoldTimeMenu().showMenuAsync(juce::PopupMenu::Options().withMousePosition());
}

void CTHLayerRight::resetPeakHold() {
    m_holdIndex = 0;
    m_button.SetState(1);
    m_leftMeter.ResetPeak();
    m_rightMeter.ResetPeak();
}

void CTHLayerRight::OnTfcComponentButtonAction(CTfcComponent* control) {
    // Moved to the message thread because the reset touches the button and both meters.
    if (control == &m_button && control->m_type == 0)
        Tonehaven::runOnMessageThread(*this, [this] { resetPeakHold(); });
}

// Returns true when the click opened the menu. A left click on the button is not handled here: its
// reset comes through OnTfcComponentButtonAction, so it does not happen twice.
bool CTHLayerRight::OnTfcComponentMouseUp(CTfcComponent* control, const juce::MouseEvent& e) {
    const bool meter = control == &m_leftMeter || control == &m_rightMeter;
    if (Tonehaven::isPopupClick(e) && (meter || (control == &m_button && control->m_type == 0))) {
        showHoldTimeMenu();
        return true;
    }
    if (meter)
        resetPeakHold();
    return false;
}

// Returns null when the session is neither a file export nor a disc burn. The cast lets this const
// method hand out a button the caller can play or stop.
Tonehaven::ExportButton* CTHLayerRight::animatedButton() const {
    auto* exports = Tonehaven::ExportManager::GetInstance();
    const int sessionClass = exports != nullptr ? exports->getCurrentSessionClass() : 0;
    auto* self = const_cast<CTHLayerRight*>(this);
    return sessionClass == Tonehaven::ExportManager::kFileExport ? &self->m_exportButton
           : sessionClass == Tonehaven::ExportManager::kDiscBurn ? &self->m_burnButton
                                                                  : nullptr;
}

void CTHLayerRight::exportAboutToStart(Tonehaven::ExportSession*) {
    // The button is chosen on the calling thread, while the session is current; by the time the
    // posted code runs the manager may report another class. m_animating is touched only inside
    // the posted code of the two handlers, so it needs no lock.
    if (auto* button = animatedButton())
        Tonehaven::runOnMessageThread(*this, [this, button] {
            m_animating = button;
            button->play();
        });
}

void CTHLayerRight::exportEnded(Tonehaven::ExportSession*, bool) {
    // The button started for the session stops even when the manager no longer calls the
    // ended session a burn or an export.
    auto* button = animatedButton();
    Tonehaven::runOnMessageThread(*this, [this, button] {
        if (button != nullptr)
            button->stop();
        // Covers a button other than the one found now. If the start chose the export button and
        // the class is now neither, button is null and the export button is stopped here; if both
        // are the same, it is not stopped twice.
        if (m_animating != nullptr && m_animating != button)
            m_animating->stop();
        m_animating = nullptr;
    });
}
