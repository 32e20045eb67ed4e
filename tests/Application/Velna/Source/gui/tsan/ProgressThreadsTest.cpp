// The progress dialog's reports crossing from a job's threads to the message thread, under
// ThreadSanitizer: ten thousand status texts and percentages from a worker while the message
// thread handles the dialog's updates and paints it; the last text is the one shown; finished
// reported from two threads at once; the dialog destroyed while a job still reports.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <thread>

#include "ProgressModule.h"
#include "gui/ProgressComponent.h"

namespace {

struct Job : ProgressModule::Owner {
    void cancelProgress() override { cancelled.store(true); }
    using ProgressModule::Owner::notifyDonePercent;
    using ProgressModule::Owner::notifyFinished;
    using ProgressModule::Owner::notifyMessage;
    std::atomic<bool> cancelled{false};
};

void turn() { juce::MessageManager::getInstance()->runDispatchLoopUntil(1); }

class ProgressThreads : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(ProgressThreads, TenThousandMessagesReachTheLabelOnTheMessageThread) {
    constexpr int kMessages = 10000;
    Job job;
    Velna::ProgressComponent dialog(&job);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < kMessages; ++i) {
            job.notifyMessage("Song " + juce::String(i + 1) + " [" + juce::String(i + 1) + "/10000]");
            job.notifyDonePercent(i % 101);
        }
        done.store(true);
    });
    juce::Image image(juce::Image::ARGB, 400, 200, true);
    int paints = 0;
    while (!done.load()) {
        turn();
        juce::Graphics g(image);
        dialog.paintEntireComponent(g, true);
        ++paints;
    }
    worker.join();
    const juce::String last = "Song 10000 [10000/10000]";
    for (int i = 0; i < 1000 && dialog.getStatusText() != last; ++i)
        turn();
    EXPECT_EQ(dialog.getStatusText(), last);
    EXPECT_EQ(dialog.getProgressBar().getPercent(), (kMessages - 1) % 101);
    EXPECT_GT(paints, 0);
}

TEST_F(ProgressThreads, FinishedFromTwoThreadsAndADialogLeavingARunningJob) {
    Job job;
    auto dialog = std::make_unique<Velna::ProgressComponent>(&job);
    std::thread a([&] { job.notifyFinished(); }), b([&] {
        job.notifyMessage("end");
        job.notifyFinished();
    });
    a.join();
    b.join();
    for (int i = 0; i < 1000 && dialog->getStatusText() != "end"; ++i)
        turn();
    EXPECT_TRUE(dialog->hasFinished());
    EXPECT_EQ(dialog->getStatusText(), "end");

    // A job that goes on reporting while its dialog is deleted: once the dialog has left the
    // list, nothing reaches it.
    std::atomic<bool> stop{false};
    std::thread reporter([&] {
        int i = 0;
        while (!stop.load()) {
            job.notifyDonePercent(++i % 100);
            job.notifyMessage(juce::String(i));
        }
    });
    for (int i = 0; i < 20; ++i)
        turn();
    dialog.reset();
    EXPECT_EQ(job.numProgressListeners(), 0);
    for (int i = 0; i < 20; ++i)
        turn();
    stop.store(true);
    reporter.join();
}

}  // namespace
