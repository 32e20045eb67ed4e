/*
 * Declares one component that listens to the host, the song, the audio device and its own
 * controls, so each source of change arrives through its own override. The layout is fixed by two
 * static tables whose row counts also size the arrays of labels and fields, and the accessors
 * index those arrays directly. The current page, the time-shown flag and the slider value are kept
 * between calls, while the song itself has no member here. Controls are plain members or held by
 * unique_ptr, so they are owned by the panel.
 */
#pragma once
// The middle panel of the main component: the host's current song on three pages (Play,
// Info, Picture) with its name, texts, format, play time and time slider, the device's
// playing rate and the song's picture. Text typed into its fields is not applied to the
// song. Refreshes run on the message thread; called from another thread they are posted
// there.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

#include "application/THHost.h"
#include "devices/THAudioDeviceManagerListener.h"
#include "gui/FileImageComponent.h"
#include "gui/ImageButtons.h"
#include "gui/TfcComponent.h"
#include "gui/TfcCtrlButton.h"
#include "gui/TfcCtrlLabel.h"
#include "gui/THCtrlIcon.h"
#include "gui/THCtrlTimeSlider.h"
#include "models/TrackInfo.h"

class CTHLayerInfo : public juce::Component,
                     public Tonehaven::FileImageComponentListener,
                     public juce::Button::Listener,
                     public CTfcComponentListener,
                     public CTHHostListener,
                     public Tonehaven::TrackInfoListener,
                     public CTHAudioDeviceManagerListener,
                     public juce::Timer {
public:
    // Sizes both sm_amLabelParam and m_labels, so adding a label means changing this number and
    // the table together. kNumFields ties sm_amEditTextParam to m_fields in the same way.
    static constexpr int kNumLabels = 20;
    static constexpr int kNumFields = 17;
    static constexpr int kTimeField = 3;
    // A timer with this period asks for up to 200 callbacks a second on the message thread, so the
    // work in timerCallback has to stay small.
    static constexpr int kDeviceTimerMs = 5;
    static constexpr int kCommandPreferences = 24;
    static constexpr const char* kNoTimeText = "--:--:--.---";
    static constexpr const char* kNoDeviceText = "No Device";

    struct LabelParam {
        int page;  // -1: the panel itself
        int x, y, w, h;
        float fontHeight;
        juce::Justification justification;
        juce::uint32 colour;
        // Not owned by the row: it must point to text that lives as long as the table, such as a
        // string literal.
        const char* text;
        bool shadow;
    };
    struct EditTextParam {
        int page;
        int x, y, w, h;
        float fontHeight;
        juce::Justification justification;
        int slot;               // the song's text slot shown; -1 the play time
        const char* allowed;    // null: any character
    };
    static const LabelParam sm_amLabelParam[kNumLabels];
    static const EditTextParam sm_amEditTextParam[kNumFields];

    CTHLayerInfo();
    ~CTHLayerInfo() override;

    void setBackgroundImage(const juce::Image& image);

    void refresh();
    void refreshCurTime();
    void refreshPlayingSampleRate();
    void refreshSongInfo();
    void refreshSongPicture();
    void switchCurTimeEditText(bool show, bool force);
    // 0 Play, 1 Info, 2 Picture.
    void selectPage(int page);
    int getCurrentPage() const { return m_currentPage; }
    bool isTimeShown() const { return m_timeShown; }

    // No accessor checks its index, and each dereferences the pointer as it is. Valid are 0 to 19
    // here, 0 to 16 for fields, 0 to 2 for pages and their buttons, and 0 to 3 for format buttons.
    CTfcCtrlLabel& getLabel(int index) { return *m_labels[size_t(index)]; }
    LabelWithInlineEditor& getField(int index) { return *m_fields[size_t(index)]; }
    juce::Button& getPageButton(int page) { return *m_pageButtons[size_t(page)]; }
    CTfcCtrlButton& getPlayerIcon() { return m_playerIcon; }
    CTHCtrlIcon& getConverterIcon() { return m_converterIcon; }
    CTHCtrlTimeSlider& getTimeSlider() { return m_timeSlider; }
    Tonehaven::FileImageComponent& getPictureView() { return m_pictureView; }
    CTfcCtrlButton& getFormatButton(int index) { return *m_formatButtons[size_t(index)]; }
    juce::Component& getPage(int page) { return *m_outer[size_t(page)]; }

    void paint(juce::Graphics& g) override;

    void fileImageComponentChanged(Tonehaven::FileImageComponent*) override {}
    void buttonClicked(juce::Button* button) override;

    void OnTfcComponentBeginEdit(CTfcComponent* control) override;
    void OnTfcComponentValueChanged(CTfcComponent* control, double value) override;
    void OnTfcComponentEndEdit(CTfcComponent* control) override;
    bool OnTfcComponentMouseDoubleClick(CTfcComponent* control, const juce::MouseEvent& e) override;

    // Host, song and device notifications, from any thread.
    void OnTHHostCurPlayTrackChanged(CTHHost*, int) override;
    void OnTHHostCurTimeChanged(CTHHost*) override;
    void OnTHHostModeChanged(CTHHost*, int mode) override;
    void songTextChanged(Tonehaven::TrackInfo* song, int slot) override;
    void songPictureChanged(Tonehaven::TrackInfo* song) override;
    void songReloaded(Tonehaven::TrackInfo* song) override;
    void audioDeviceAboutToStart(juce::AudioIODevice*) override;
    // Stopping and a failed reopening do nothing here, so neither call by itself changes the rate
    // on show.
    void audioDeviceStopped() override {}
    void audioDeviceReopenFailed() override {}

    // juce runs timer callbacks on the message thread, so components may be touched here directly,
    // unlike in the notifications above.
    void timerCallback() override;

private:
    bool exporting() const;
    // The running device's rate, or 0 without an open, running device.
    double runningDeviceRate() const;
    void showDeviceRate(double rate);
    juce::Font asciiFont(float height, bool bold) const;
    juce::Font localTextFont(float height) const;
    juce::Font timeFont(float height, bool active) const;

    CTHHost* m_host;
    juce::Image m_background;
    int m_currentPage = 0;
    bool m_timeShown = false;
    double m_timeSliderValue = 0.0;
    // A juce component keeps a bare pointer to its effect and does not own it. Standing before the
    // pages and labels, this member is destroyed after them and outlives any that use it.
    juce::DropShadowEffect m_shadow;
    // Members are destroyed in reverse order, so the pages outlive the controls declared below
    // them. getPage hands out the outer component of a pair.
    std::array<std::unique_ptr<juce::Component>, 3> m_outer, m_inner;
    std::array<std::unique_ptr<SimpleImageButton>, 3> m_pageButtons;
    CTfcCtrlButton m_playerIcon{"PlayerIcon"};
    CTHCtrlIcon m_converterIcon{"ConverterIcon"};
    Tonehaven::FileImageComponent m_pictureView;
    std::array<std::unique_ptr<CTfcCtrlButton>, 4> m_formatButtons;
    std::array<std::unique_ptr<CTfcCtrlLabel>, kNumLabels> m_labels;
    std::array<std::unique_ptr<LabelWithInlineEditor>, kNumFields> m_fields;
    CTHCtrlTimeSlider m_timeSlider{"TimeSlider"};

    JUCE_DECLARE_NON_COPYABLE(CTHLayerInfo)
};
