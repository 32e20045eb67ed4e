#pragma once
// The left-hand panel of the main component: the jog wheel, the segmented transport button
// (rewind, stop, play/pause, fast forward), the play-from/play-to button and the divide push
// button, acting on the host and the command manager. Holding rewind or fast forward for
// kLongPressMs scans at speed until the release; a shorter press jumps to the previous or
// next marker or song.
#include <juce_gui_basics/juce_gui_basics.h>

#include "application/THHost.h"
#include "gui/TfcComponent.h"
#include "gui/TfcCtrlButton.h"
#include "gui/THCtrlJogWheel.h"
#include "gui/THCtrlTransportButton.h"

class CTHLayerTransport : public juce::Component,
                          public CTfcComponentListener,
                          public CTHHostListener,
                          public juce::Timer {
public:
    static constexpr int kLongPressMs = 300;
    // The control ids of the children.
    enum { kButtonId = 0, kJogWheelId = 1, kTransportId = 2, kFromToPlayId = 3 };
    // The command of the push button: divide the song at the position.
    static constexpr int kCommandDivide = 18;
    static constexpr int kCommandPlayPause = 35;

    CTHLayerTransport();
    ~CTHLayerTransport() override;

    // The panel takes the image's size; an empty image leaves it 0 × 0.
    void setBackgroundImage(const juce::Image& image);

    CTfcCtrlButton& getButton() { return m_button; }
    CTHCtrlJogWheel& getJogWheel() { return m_jogWheel; }
    CTHCtrlTransportButton& getTransportButton() { return m_transportButton; }
    CTHCtrlFromToPlayButton& getFromToPlayButton() { return m_fromToPlayButton; }
    double getJogTotal() const { return m_jogTotal; }
    bool isLongPress() const { return m_longPress; }

    void paint(juce::Graphics& g) override;

    void OnTfcComponentButtonAction(CTfcComponent* control) override;
    void OnTfcComponentValueChanged(CTfcComponent* control, double value) override;
    void OnTfcComponentValueChangedRelatively(CTfcComponent* control, double delta) override;
    void OnTfcComponentBeginEdit(CTfcComponent* control) override;
    void OnTfcComponentEndEdit(CTfcComponent* control) override;
    bool OnTfcComponentMouseDown(CTfcComponent* control, const juce::MouseEvent& e) override;
    bool OnTfcComponentMouseDrag(CTfcComponent* control, const juce::MouseEvent& e) override;
    bool OnTfcComponentMouseWheelMove(CTfcComponent* control, const juce::MouseEvent& e, float amount) override;

    // Any thread: carried to the message thread.
    void OnTHHostModeChanged(CTHHost* host, int mode) override;
    void OnTHHostPlayerStatusChanged(CTHHost*, int) override {}

    void timerCallback() override;

private:
    void rewind();
    void fastForward();
    void endLongPress();
    void applyMode(int mode);

    CTHHost* m_host;
    juce::Image m_background;
    double m_jogTotal = 0.0;
    bool m_longPress = false;
    // The jog wheel reports a wheel turn twice: first the raw event (which the panel passes
    // on), then the turn in jog units, which is what the host skips by.
    bool m_wheelUnitsNext = false;
    CTfcCtrlButton m_button{"Button"};
    CTHCtrlJogWheel m_jogWheel{"JogWheel"};
    CTHCtrlTransportButton m_transportButton{"TransportButton"};
    CTHCtrlFromToPlayButton m_fromToPlayButton{"FromToPlayButton"};

    JUCE_DECLARE_NON_COPYABLE(CTHLayerTransport)
};
