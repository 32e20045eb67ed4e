// The overwrite warning and the progress dialog driven for real on the virtual X server: the
// warning's text in English and Japanese, its file list and answers; the progress bar's
// painting at and beyond its ends; cancel by button, Escape and close request while a job runs
// (the dialog waits for the job's finished report); a job that ends before its dialog is shown;
// finished reported twice and from two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ProgressModule.h"
#include "gui/ProgressComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"
#include "gui/WarningOverwriteComponent.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace {

using namespace testsupport::gui;
using Velna::ProgressComponent;
using Velna::VelnaConfirmingDialogWindow;
using Velna::WarningOverwriteComponent;

// A job of the tests: reports on request, from any thread; counts cancels.
struct TestJob : ProgressModule::Owner {
    void cancelProgress() override {
        ++cancels;
        cancelled.store(true);
    }
    using ProgressModule::Owner::notifyDonePercent;
    using ProgressModule::Owner::notifyFinished;
    using ProgressModule::Owner::notifyMessage;
    std::atomic<bool> cancelled{false};
    int cancels = 0;
};

class VelnaProgressTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        useResources(std::string(thSourceDir) + "/resources");
    }
    void TearDown() override {
        useResources("");
        GuiFixture::TearDown();
    }
    static void useResources(const std::string& folder) {
        while (CTJEResource::GetInstance() != nullptr)
            CTJEResource::ReleaseInstance();
        platform::setResourcesFolder(folder);
    }
    // Resources of one language with the two halves of the warning.
    void useLanguage(const char* language) {
        const std::string folder = resources.file(language);
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(testsupport::writeFile(
            folder + "/LocalizableStrings",
            std::string("<S><Common_Language Text=\"") + language +
                "\"/><Warning_ExportOverwrite Text=\"[before]\"/><Warning_ExportOverwrite2 Text=\"[after]\"/></S>"));
        useResources(folder);
    }
    static void show(juce::Component* body) {
        VelnaConfirmingDialogWindow::showModalDialog({}, body, nullptr, nullptr, juce::Colour(0xffeeeeee), true, false,
                                                     false, true);
    }
    // Hides the dialog's window after a generous time should the test's own end never come,
    // so that a fault fails the test instead of hanging it.
    static void guard(juce::Component& body, std::shared_ptr<bool> timedOut) {
        juce::Component::SafePointer<juce::Component> safe(&body);
        juce::Timer::callAfterDelay(20000, [safe, timedOut] {
            if (safe == nullptr) return;
            if (auto* window = safe->findParentComponentOfClass<juce::DocumentWindow>()) {
                *timedOut = true;
                window->setVisible(false);
            }
        });
    }
    testsupport::TempDir resources;
};

// ---- overwrite warning --------------------------------------------------------------------

TEST_F(VelnaProgressTest, WarningNamesTheFolderExceptInJapaneseAndListsTheNames) {
    const juce::String folder = juce::String::fromUTF8("/m\xc3\xbasica/out");
    useLanguage("en");
    WarningOverwriteComponent en(folder, {"01 A.dsf", "02 B.dsf"});
    EXPECT_EQ(en.getWidth(), 600);
    EXPECT_EQ(en.getHeight(), 380);
    EXPECT_EQ(en.getMessageText(), "[before]" + folder + "[after]");
    EXPECT_EQ(en.getFileListText(), "01 A.dsf\n02 B.dsf");
    WarningOverwriteComponent one(folder, {"01 A.dsf"});
    EXPECT_EQ(one.getFileListText(), "01 A.dsf");

    useLanguage("ja");
    WarningOverwriteComponent ja(folder, {"01 A.dsf"});
    EXPECT_EQ(ja.getMessageText(), "[before]");

    // A missing key: the folder stands alone.
    useResources(resources.path() + "/none");
    WarningOverwriteComponent none(folder, {});
    EXPECT_EQ(none.getMessageText(), folder);
    EXPECT_EQ(none.getFileListText(), "");
}

TEST_F(VelnaProgressTest, WarningAnswersByButtonAndEscapeKeepsTheFiles) {
    struct Case {
        const char* press;  // a button's name, or "" for Escape
        bool expected;
    };
    for (const Case& c : {Case{"overwriteButton", true}, Case{"cancelButton", false}, Case{"", false}}) {
        SCOPED_TRACE(c.press);
        WarningOverwriteComponent body("/out", {"01 A.dff", "01 A.ch1.dff"});
        if (*c.press != '\0') body.overwrite = !c.expected;  // a button's answer replaces what was there
        ModalDriver driver;
        driver.then([&](juce::Component& modal) {
            if (*c.press == '\0')
                pressEscape(&modal);
            else
                click(*find(modal, c.press));
        });
        driver.start();
        show(&body);
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(body.overwrite, c.expected);
    }
    WarningOverwriteComponent fresh("/out", {"x"});
    EXPECT_FALSE(fresh.overwrite);
    const juce::Image image = snapshot(fresh, "warning");
    EXPECT_EQ(probe(image, 5, 5), juce::Colour(0xff303030));
    EXPECT_EQ(find(fresh, "fileList")->getBounds(), juce::Rectangle<int>(40, 104, 520, 200));
    EXPECT_EQ(find(fresh, "overwriteButton")->getBounds(), juce::Rectangle<int>(373, 335, 190, 24));
    EXPECT_EQ(find(fresh, "cancelButton")->getBounds(), juce::Rectangle<int>(149, 335, 190, 24));
}

// ---- progress dialog ----------------------------------------------------------------------

TEST_F(VelnaProgressTest, BarFillsItsShareAndClampsBeyondItsEnds) {
    TestJob job;
    ProgressComponent dialog(&job);
    EXPECT_EQ(dialog.getWidth(), 400);
    EXPECT_EQ(dialog.getHeight(), 200);
    EXPECT_EQ(job.numProgressListeners(), 1);
    EXPECT_EQ(dialog.getStatusText(), "---");
    EXPECT_EQ(find(dialog, "progressBar")->getBounds(), juce::Rectangle<int>(24, 123, 352, 16));
    dialog.setupMessage("Export", "Converting");

    // The inner area runs from x 25 to 374 (350 pixels) at y 124 … 137.
    const juce::Colour body(0xff303030), bar(0xff487d99);
    struct Case {
        double percent;
        const char* snapshotName;  // nullptr: none
        int filled;                // pixels of the bar
    };
    for (const Case& c : {Case{-5, nullptr, 0}, Case{0, "progress-0", 0}, Case{50, "progress-50", 175},
                          Case{100, "progress-100", 350}, Case{250, nullptr, 350}, Case{33.3, nullptr, 116}}) {
        SCOPED_TRACE(c.percent);
        job.notifyDonePercent(c.percent);
        const juce::Image image = snapshot(dialog, c.snapshotName != nullptr ? c.snapshotName : "progress-other");
        EXPECT_EQ(probe(image, 24, 130), juce::Colours::white);  // frame
        EXPECT_EQ(probe(image, 375, 130), juce::Colours::white);
        if (c.filled > 0) {
            EXPECT_EQ(probe(image, 25, 130), bar);
            EXPECT_EQ(probe(image, 25 + c.filled - 1, 130), bar);
        }
        if (c.filled < 350) {
            EXPECT_EQ(probe(image, 25 + c.filled, 130), body);
        }
    }
}

// A job on its own thread that reports until it is cancelled and reports finished only when the
// test lets it.
struct RunningJob : TestJob {
    RunningJob()
        : thread([this] {
              int step = 0;
              while (!cancelled.load()) {
                  notifyDonePercent(step % 100);
                  if (step % 10 == 0) notifyMessage("Song [" + juce::String(step / 10 + 1) + "/9]");
                  ++step;
                  reported.store(step);
                  pace.wait(1);
              }
              release.wait(-1);
              notifyFinished();
          }) {}
    ~RunningJob() override {
        cancelled.store(true);
        release.signal();
        thread.join();
    }
    std::atomic<int> reported{0};
    juce::WaitableEvent pace, release;
    std::thread thread;
};

TEST_F(VelnaProgressTest, CancelStopsTheBarAndTheDialogWaitsForFinished) {
    enum class How { button, escape, closeRequest };
    for (How how : {How::button, How::escape, How::closeRequest}) {
        SCOPED_TRACE(static_cast<int>(how));
        RunningJob job;
        ProgressComponent dialog(&job);
        auto timedOut = std::make_shared<bool>(false);
        bool openAfterCancel = false, barStill = false;
        int cancelsSeen = 0;
        ModalDriver driver;
        driver.then([&](juce::Component& modal) {
            // The job's status reaches the label.
            EXPECT_TRUE(runTurnsUntil([&] { return dialog.getStatusText().startsWith("Song ["); }));
            if (how == How::button)
                click(*find(modal, "cancelButton"));
            else if (how == How::escape)
                pressEscape(&modal);
            else
                dynamic_cast<juce::DocumentWindow&>(modal).closeButtonPressed();
            cancelsSeen = job.cancels;
            const double percent = dialog.getProgressBar().getPercent();
            // The job has stopped but not finished: the dialog stays, the bar stands.
            runTurnsUntil([] { return false; }, 30);
            openAfterCancel = modal.isVisible();
            barStill = dialog.getProgressBar().getPercent() == percent;
            job.release.signal();
        });
        driver.start();
        guard(dialog, timedOut);
        dialog.runModal(nullptr);
        EXPECT_TRUE(driver.finished());
        EXPECT_FALSE(*timedOut);
        EXPECT_EQ(cancelsSeen, 1);
        EXPECT_TRUE(openAfterCancel);
        EXPECT_TRUE(barStill);
        EXPECT_TRUE(dialog.isCancelled());
        EXPECT_EQ(VelnaConfirmingDialogWindow::sNumofModalDialog, 0);
    }
}

TEST_F(VelnaProgressTest, JobThatEndsBeforeTheDialogIsShownStillClosesIt) {
    struct Case {
        const char* name;
        int finishers;   // threads that report finished
        bool settle;     // the message loop runs (and handles the report) before the dialog shows
    };
    for (const Case& c : {Case{"one report", 1, false}, Case{"handled early", 1, true}, Case{"twice, two threads", 2, true}}) {
        SCOPED_TRACE(c.name);
        TestJob job;
        auto dialog = std::make_unique<ProgressComponent>(&job);
        std::vector<std::thread> threads;
        for (int i = 0; i < c.finishers; ++i)
            threads.emplace_back([&job] {
                job.notifyMessage("last");
                job.notifyFinished();
                job.notifyFinished();
            });
        for (auto& t : threads)
            t.join();
        if (c.settle) runTurnsUntil([&] { return dialog->getStatusText() == "last"; });
        auto timedOut = std::make_shared<bool>(false);
        guard(*dialog, timedOut);
        dialog->runModal(nullptr);
        EXPECT_FALSE(*timedOut);
        EXPECT_EQ(dialog->getStatusText(), "last");
        dialog.reset();
        EXPECT_EQ(job.numProgressListeners(), 0);  // the dialog left the job's list
        job.notifyFinished();                      // and hears nothing afterwards
    }
}

TEST_F(VelnaProgressTest, FinishedWhileShownClosesAndCancelAfterwardsIsNotPassedOn) {
    TestJob job;
    ProgressComponent dialog(&job);
    ModalDriver driver;
    driver.then([&](juce::Component&) {
        std::thread([&job] { job.notifyFinished(); }).join();
    });
    driver.start();
    auto timedOut = std::make_shared<bool>(false);
    guard(dialog, timedOut);
    dialog.runModal(nullptr);
    EXPECT_TRUE(driver.finished());
    EXPECT_FALSE(*timedOut);
    // A job that has finished is not asked to cancel.
    dialog.buttonClicked(dynamic_cast<juce::Button*>(find(dialog, "cancelButton")));
    EXPECT_EQ(job.cancels, 0);
    // No owner: the dialog still shows and closes on finished.
    ProgressComponent alone(nullptr);
    alone.finished();
    alone.runModal(nullptr);
    EXPECT_TRUE(alone.hasFinished());
}

}  // namespace
