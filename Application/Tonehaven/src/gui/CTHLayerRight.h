#pragma once
// The right-hand panel of the main component: the two level meters with their peak-hold
// reset button and hold-time menu, and the export and disc-burn buttons, which start their
// commands and animate while a file export or a disc burn runs.
#include <juce_gui_basics/juce_gui_basics.h>

#include "application/THHost.h"
#include "export/ExportSession.h"
#include "gui/ImageButtons.h"
#include "gui/TfcComponent.h"
#include "gui/TfcCtrlButton.h"
#include "gui/THCtrlLevelMeter.h"

class CTHLayerRight : public juce::Component,
                      public CTHHostListener,
                      public CTfcComponentListener,
                      public Tonehaven::ExportSessionListener {
public:
    static constexpr int kCommandExport = 6;
    static constexpr int kCommandBurnDisc = 7;
    static constexpr int kCommandPeakHoldFirst = 512;
    static constexpr int kCommandClipHoldFirst = 768;
    static constexpr int kNumHoldTimes = 8;
    static constexpr int kNumMeterSegments = 21;

    CTHLayerRight();
    ~CTHLayerRight() override;

    void setBackgroundImage(const juce::Image& image);

    // The hold-time menu: "Menu_Item_PeakHold" (commands 512-519), "Menu_Item_ClipHold"
    // (768-775), a separator and "Button_Cancel". Its command entries are performed by the
    // command manager.
    juce::PopupMenu createHoldTimeMenu() const;
    // Puts the menu up at the mouse position.
    void showHoldTimeMenu();
    int getNumHoldTimeMenusShown() const { return m_menusShown; }
    // Hold index 0, the push button's state 1, both meters' peaks cleared.
    void resetPeakHold();
    // The area between the meters where a click on the panel itself counts.
    juce::Rectangle<int> getMeterArea() const;

    CTfcCtrlButton& getButton() { return m_button; }
    CTHCtrlLevelMeter& getMeter(int channel) { return channel == 0 ? m_leftMeter : m_rightMeter; }
    Tonehaven::ExportButton& getExportButton() { return m_exportButton; }
    Tonehaven::ExportButton& getBurnButton() { return m_burnButton; }
    int getHoldIndex() const { return m_holdIndex; }

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;

    void OnTfcComponentButtonAction(CTfcComponent* control) override;
    bool OnTfcComponentMouseUp(CTfcComponent* control, const juce::MouseEvent& e) override;

    void exportAboutToStart(Tonehaven::ExportSession* session) override;
    void exportEnded(Tonehaven::ExportSession* session, bool failedOrCancelled) override;

private:
    // The button that animates for the manager's current session: the export button for a
    // file export, the burn button for a disc burn, none for other sessions.
    Tonehaven::ExportButton* animatedButton() const;

    CTHHost* m_host;
    juce::Image m_background;
    int m_holdIndex = 0;
    int m_menusShown = 0;
    CTfcCtrlButton m_button{"Button"};
    CTHCtrlLevelMeter m_leftMeter{"Meter"};
    CTHCtrlLevelMeter m_rightMeter{"Meter"};
    Tonehaven::ExportButton m_exportButton{juce::Image()};
    Tonehaven::ExportButton m_burnButton{juce::Image()};
    bool m_listeningToExports = false;
    Tonehaven::ExportButton* m_animating = nullptr;

    JUCE_DECLARE_NON_COPYABLE(CTHLayerRight)
};

namespace Tonehaven {
// A click that asks for a pop-up menu: the right button, or the left one with Control held
// (on Linux the framework counts only the right button).
inline bool isPopupClick(const juce::MouseEvent& e) { return e.mods.isRightButtonDown() || e.mods.isCtrlDown(); }
}  // namespace Tonehaven
