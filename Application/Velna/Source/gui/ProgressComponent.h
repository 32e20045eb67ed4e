#pragma once
// The body of the dialog that shows the progress of a job running on its own threads and lets
// the user cancel it. The job reports from its threads; everything the dialog shows changes on
// the message thread. The dialog closes only once the job has reported that it has finished,
// so the caller may delete the job as soon as the dialog has closed.
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

#include "ProgressModule.h"
#include "VelnaConfirmingDialogWindow.h"

namespace Velna {

class ProgressComponent : public juce::Component,
                          public juce::Button::Listener,
                          public juce::AsyncUpdater,
                          public ProgressModule::Listener,
                          public CCloseConfirmer {
public:
    class ProgressBar : public juce::Component, public juce::AsyncUpdater {
    public:
        ProgressBar();
        ~ProgressBar() override;
        void setPercent(double percent);
        double getPercent() const { return m_percent.load(); }
        void paint(juce::Graphics& g) override;
        void handleAsyncUpdate() override;

    private:
        std::atomic<double> m_percent{0.0};
    };

    // Registers with the owner, which may be null (a dialog that only waits for finished).
    explicit ProgressComponent(ProgressModule::Owner* owner);
    // Leaves the owner's listener list: a job still reporting waits for the report to end.
    ~ProgressComponent() override;

    void setupMessage(const juce::String& title, const juce::String& message);

    // Shows the dialog without a title bar and returns once the job has finished. Escape and
    // the window's close request cancel the job instead of closing.
    void runModal(juce::Component* centreAround);

    // ProgressModule::Listener: any thread.
    void donePercent(double percent) override;
    void message(const juce::String& text) override;
    void finished() override;

    bool isCancelled() const { return m_cancelled.load(); }
    bool hasFinished() const { return m_finished.load(); }
    juce::String getStatusText() const { return m_statusLabel.getText(); }
    const ProgressBar& getProgressBar() const { return m_progressBar; }

    void buttonClicked(juce::Button* button) override;
    void handleAsyncUpdate() override;
    bool keyPressed(const juce::KeyPress& key) override;
    // CCloseConfirmer: a close request before the job has finished is a cancel.
    bool shouldBeClosed() override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void cancel();
    void closeWhenFinished();

    ProgressModule::Owner* m_owner;
    juce::Label m_titleLabel, m_messageLabel, m_statusLabel;
    ProgressBar m_progressBar;
    juce::TextButton m_cancelButton;

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    // The latest status text from the job, until the message thread shows it.
    juce::CriticalSection m_statusLock;
    juce::String m_pendingStatus;
    bool m_hasPendingStatus = false;
};

}  // namespace Velna
