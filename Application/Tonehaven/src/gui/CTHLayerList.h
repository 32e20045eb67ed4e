#pragma once
// The lower panel of the main component: the add, remove, combine and channel-link buttons,
// the repeat and play-mode buttons, the current song's gain, balance, fade-in and fade-out
// fields with their units, and the song list box. The fields' values are read and checked
// but applied to nothing; a field being dragged holds the host on an ended song.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <optional>

#include "application/THHost.h"
#include "gui/CTHListBox.h"
#include "gui/ImageButtons.h"
#include "gui/TfcComponent.h"
#include "gui/TfcCtrlButton.h"
#include "gui/TfcCtrlLabel.h"
#include "models/TrackInfo.h"

class CTHLayerList : public juce::Component,
                     public juce::Button::Listener,
                     public CTfcComponentListener,
                     public CTHHostListener,
                     public Tonehaven::TrackInfoListener,
                     public juce::MessageListener {
public:
    enum Field { kGain = 0, kBalance = 1, kFadeIn = 2, kFadeOut = 3, kNumValueFields = 4 };
    static constexpr int kNumLabels = 7;
    static constexpr int kNumCommandButtons = 4;
    static constexpr int kCommands[kNumCommandButtons] = {1, 4, 21, 22};
    // Longest text a field accepts for reading; anything longer is not a value.
    static constexpr int kMaxValueTextLength = 16;

    struct LabelParam {
        int x, y, w, h;
        juce::Justification justification;
        const char* text;
        bool editing;
        const char* allowed;
        int maximumLength;
    };
    static const LabelParam sm_amLabelParam[kNumLabels];

    CTHLayerList();
    ~CTHLayerList() override;

    // Top, middle, bottom and the fourth image; the width becomes the middle image's.
    void setImages(const juce::Image& top, const juce::Image& middle, const juce::Image& bottom,
                   const juce::Image& other = {});

    void RefreshButtons();
    // The value of a field's text, read as the song information does (balance "L50" -0.5,
    // "R30" 0.3, "C" 0; gain -60 … 60 dB; fades 0 … 20 s); nothing for a text that is no
    // such value (not a number, not finite, out of range, too long).
    static std::optional<float> parseFieldText(int field, const juce::String& text);
    // What the last Return in the field read (nothing when it was no value).
    std::optional<float> getLastReadValue(int field) const { return m_lastRead[size_t(field)]; }
    float getStartValue(int field) const { return m_startValues[size_t(field)]; }
    bool isDragging(int field) const { return m_dragging[size_t(field)]; }

    juce::Button& getCommandButton(int index) { return *m_commandButtons[size_t(index)]; }
    MatrixImageButton& getRepeatButton() { return m_repeatButton; }
    MatrixImageButton& getPlayModeButton() { return m_playModeButton; }
    LabelWithInlineEditor& getLabel(int index) { return *m_labels[size_t(index)]; }
    CTfcCtrlButton& getPushButton(int index) { return *m_pushButtons[size_t(index)]; }
    CTHListBox& getListBox() { return m_listBox; }
    juce::Component& getValueContainer() { return m_valueContainer; }

    void buttonClicked(juce::Button* button) override;
    bool OnTfcComponentMouseDown(CTfcComponent* control, const juce::MouseEvent& e) override;
    bool OnTfcComponentMouseDrag(CTfcComponent* control, const juce::MouseEvent& e) override;
    bool OnTfcComponentMouseUp(CTfcComponent* control, const juce::MouseEvent& e) override;
    void OnTfcComponentEditorReturnKeyPressed(CTfcComponent* control) override;
    void OnTfcComponentListBoxSelectedRowsChanged(CTfcComponent* control, int lastRow) override;

    bool currentSongCanBeChanged(CTHHost*) override;
    // Any thread: carried to the message thread.
    void OnTHHostCurPlayTrackChanged(CTHHost*, int trackIndex) override;
    void OnTHHostModeChanged(CTHHost*, int mode) override;
    void OnTHHostPlayerStatusChanged(CTHHost*, int) override;
    void handleMessage(const juce::Message& message) override;

    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;

private:
    int valueFieldOf(CTfcComponent* control) const;
    void selectTrack(int index);
    void applyMode(int mode);

    CTHHost* m_host;
    // The fields take the mouse only in the host's normal mode.
    bool m_normalMode = true;
    juce::Image m_top, m_middle, m_bottom, m_other;
    std::array<std::atomic<bool>, kNumValueFields> m_dragging{};
    std::array<float, kNumValueFields> m_startValues{};
    std::array<std::optional<float>, kNumValueFields> m_lastRead;
    std::array<std::unique_ptr<SimpleImageButton>, kNumCommandButtons> m_commandButtons;
    std::array<std::unique_ptr<CTfcCtrlButton>, 3> m_pushButtons;
    MatrixImageButton m_repeatButton{"RepeatButton", juce::Image(), 2, 1, 0, 0};
    MatrixImageButton m_playModeButton{"PlayModeButton", juce::Image(), 3, 1, 0, 0};
    juce::Component m_valueContainer;
    std::array<std::unique_ptr<LabelWithInlineEditor>, kNumLabels> m_labels;
    CTHListBox m_listBox;

    JUCE_DECLARE_NON_COPYABLE(CTHLayerList)
};
