// Under ThreadSanitizer: the export settings' holder while a job thread changes settings and
// edits the folder history, the disc poll reads a simulated drive whose disc comes and goes,
// and the message thread runs the timers and reads the published disc state.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "THParameterManager.h"
#include "burn/AudioDiscBurnProxy.h"
#include "export/ExportManager.h"
#include "export/ExportParameterHolder.h"
#include "module/ParameterModules.h"
#include "platform/disc/DiscRecording.h"
#include "platform/disc/SimDiscDrive.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace Tonehaven;

TEST(ExportHolderRace, SettingsChangeWhileTimersAndPollsRun)
{
    testsupport::useAsMessageThread();
    testsupport::TempDir dir;
    platform::Preferences::setFolder(dir.file("preferences"));
    platform::setImageDrivesListed(false);
    platform::SimDiscDrive::removeAll();
    ProgressWindowParameter::setup();
    DiscBurnWindowParameter::setup();
    ExportWindowParameter::setup();
    auto drive = platform::SimDiscDrive::addWriter("Race");
    ExportManager* exports = ExportManager::CreateInstance();
    ExportParameterHolder* holder = ExportParameterHolder::CreateInstance();
    exports->getDiscBurner()->RefreshCDDriveList();
    ASSERT_NE(holder->createDiscBurnParameter(), nullptr);
    ASSERT_EQ(exports->getDiscBurner()->OpenDrive(0), 0);
    // The poll's publications (timer 3 on the message thread).
    struct Published : ParameterBase::Listener {
        std::atomic<int> count{0};
        void ParameterValueChanged(ParameterBase*) override { ++count; }
    } published;
    THParameter* state = THParameterManager::getInstance()->GetParameter(
        THParameterManager::addressToID(DiscBurnWindowParameter::kID_IsBlancDisc));
    ASSERT_NE(state, nullptr);
    state->AddListener(&published);
    holder->startReload();

    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    std::thread jobs([&] {
        std::mt19937 random(20261215);
        const juce::String folder(dir.file("out"));
        juce::File(folder).createDirectory();
        // Until the poll has published several disc changes while settings kept changing.
        for (int i = 0; !stop && (i < 400 || published.count < 4); ++i) {
            const int position = int(random() % 4);
            holder->setValueUseListIndex(ExportParameterHolder::kCommonSet, CommonExportParameter::kNormalizeMode, position);
            holder->setValueUseListIndex(ExportParameterHolder::kFileExportSet, FileExportParameter::kBitDepth, position);
            holder->setValueUseListIndex(ExportParameterHolder::kDiscBurnSet, DiscBurnParameter::kEraseMode, position % 2);
            holder->setText(ExportParameterHolder::kFileExportSet, FileExportParameter::kOutputPath, folder);
            {
                const juce::ScopedLock lock(holder->getLock());
                holder->m_outputFolderList.insert(0, folder + "/" + juce::String(i));
                holder->m_outputFolderList.removeRange(12, 100);
            }
            (void)holder->getDiscStateText();
            std::this_thread::yield();
        }
        done = true;
    });
    uint32_t lastFlip = juce::Time::getMillisecondCounter();
    bool inserted = false;
    const bool finished = testsupport::pumpUntil(
        [&] {
            // The disc changes between polls, so every poll has something to publish.
            if (juce::Time::getMillisecondCounter() - lastFlip > 700) {
                lastFlip = juce::Time::getMillisecondCounter();
                inserted = !inserted;
                if (inserted)
                    drive->insertMedia([] {
                        platform::DRMediaInfo m;
                        m.blank = true;
                        m.mediaType = platform::kDRDeviceMediaTypeCDR;
                        m.freeSectors = 1000;
                        return m;
                    }());
                else
                    drive->removeMedia();
            }
            (void)holder->getDiscStateText();
            return done.load();
        },
        120000);
    stop = true;
    jobs.join();
    EXPECT_TRUE(finished);
    EXPECT_GE(published.count.load(), 4);
    state->RemoveListener(&published);
    holder->stopReload(2000, true);
    EXPECT_FALSE(holder->isThreadRunning());
    ExportParameterHolder::ReleaseInstance();
    ExportManager::ReleaseInstance();
    THParameterManager::deleteInstance();
    platform::SimDiscDrive::removeAll();
    platform::setImageDrivesListed(true);
    platform::Preferences::setFolder("");
}

// The export window's folder rows written by the job thread (as the interface's messages are),
// good folders, missing ones and history positions in a repeatable random order, while the
// message thread republishes the folder and reads the history: the history stays whole, holds
// each folder once, and only folders that exist (besides the one the settings started with).
TEST(ExportHolderRace, FolderChoicesFromTheJobThreadWhileTheMessageThreadRefreshes)
{
    testsupport::useAsMessageThread();
    testsupport::TempDir dir;
    platform::Preferences::setFolder(dir.file("preferences"));
    platform::setImageDrivesListed(false);
    ProgressWindowParameter::setup();
    DiscBurnWindowParameter::setup();
    ExportWindowParameter::setup();
    ExportManager::CreateInstance();
    ExportParameterHolder* holder = ExportParameterHolder::CreateInstance();
    auto* registry = THParameterManager::getInstance();
    THParameter* selected = registry->GetParameter(THParameterManager::addressToID(ExportWindowParameter::kID_SelectedOutputFolder));
    THParameter* history = registry->GetParameter(THParameterManager::addressToID(ExportWindowParameter::kID_OutputFolderList));
    ASSERT_NE(selected, nullptr);
    ASSERT_NE(history, nullptr);
    // The folder the settings start with (the user's music folder, which need not exist).
    juce::String initial;
    {
        const juce::ScopedLock lock(holder->getLock());
        initial = holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath);
    }
    std::vector<std::string> good;
    for (int i = 0; i < 5; ++i) {
        good.push_back(dir.file("Ziel " + std::to_string(i)));
        ASSERT_TRUE(juce::File(juce::String::fromUTF8(good.back().c_str())).createDirectory());
    }

    std::atomic<bool> done{false};
    std::thread jobs([&] {
        std::mt19937 random(20261215);
        for (int i = 0; i < 300; ++i) {
            switch (random() % 4) {
            case 0:
            case 1:
                selected->SetValue(ParameterValue(good[random() % good.size()].c_str()));
                break;
            case 2:
                selected->SetValue(ParameterValue(dir.file("fehlt " + std::to_string(i)).c_str()));
                break;
            default:
                history->SetValue(ParameterValue(int(random() % 8)));
                break;
            }
        }
        done = true;
    });
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] {
            ExportWindowParameter::refreshOutputFolder();
            const juce::ScopedLock lock(holder->getLock());
            (void)holder->m_outputFolderList.joinIntoString("\n");
            return done.load();
        },
        120000));
    jobs.join();
    juce::StringArray folders;
    {
        const juce::ScopedLock lock(holder->getLock());
        folders = holder->m_outputFolderList;
    }
    for (int i = 0; i < folders.size(); ++i) {
        EXPECT_TRUE(folders[i] == initial || juce::File(folders[i]).isDirectory()) << folders[i];
        EXPECT_EQ(folders.indexOf(folders[i]), i) << "twice: " << folders[i];
    }
    ExportParameterHolder::ReleaseInstance();
    ExportManager::ReleaseInstance();
    THParameterManager::deleteInstance();
    platform::setImageDrivesListed(true);
    platform::Preferences::setFolder("");
}

}  // namespace
