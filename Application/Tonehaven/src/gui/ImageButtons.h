#pragma once
// Framework buttons that only paint differently: a grid of frames (states by columns, looks by
// rows), a column of looks, and the export and disc-burn button with its running animation.
#include <juce_gui_basics/juce_gui_basics.h>

class MatrixImageButton : public juce::Button {
public:
    MatrixImageButton(const juce::String& name, const juce::Image& image, int columns, int rows, int pressedRow,
                      int disabledRow);

    int getStateIndex() const { return m_stateIndex; }
    // Any thread: clamps to 0 … columns − 1 and repaints.
    void setStateIndex(int index);
    // Any thread: the next column, after the last the first.
    void toggleState();

protected:
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::Image m_image;
    int m_frameWidth;
    int m_frameHeight;
    int m_pressedRowOffset;
    int m_disabledRowOffset;
    int m_columns;
    int m_stateIndex = 0;
};

class SimpleImageButton : public juce::Button {
public:
    SimpleImageButton(const juce::String& name, const juce::Image& image, int rows, int overRow, int pressedRow,
                      int disabledRow, int onRow, float disabledOpacity);

    // The image row offset that paint draws for these flags.
    int rowOffsetFor(bool over, bool down) const;

protected:
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::Image m_image;
    int m_frameHeight;
    int m_overRowOffset;
    int m_pressedRowOffset;
    int m_disabledRowOffset;
    int m_onRowOffset;
    float m_disabledOpacity;
};

namespace Tonehaven {

// The export and disc-burn button: while a session runs, a strip scrolls behind the overlay
// image, fading in on play and out on stop.
class ExportButton : public juce::Button, public juce::Timer {
public:
    enum AnimationState { kFadingIn = 0, kFadingOut = 2, kIdle = 3 };
    static constexpr int kTickMs = 100;

    explicit ExportButton(const juce::Image& overlay);
    ~ExportButton() override;

    void play();
    void stop();

    int animationState() const { return m_state; }
    int stripOffset() const { return m_stripOffset; }
    float alpha() const { return m_alpha; }

    // One tick of the animation.
    void timerCallback() override;

    juce::Image m_baseImage;
    juce::Image m_stripImage;

protected:
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    int m_state = kIdle;
    juce::Image m_overlay;
    int m_stripOffset = 0;
    float m_alpha = 0.0f;
};

}  // namespace Tonehaven
