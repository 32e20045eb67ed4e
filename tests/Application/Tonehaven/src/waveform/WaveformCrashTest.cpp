// A child generating one file's peak files over and over is killed at varied moments: after
// every kill each peak file is either absent or a complete one (never a part), the list stays
// undamaged, and a row marked complete always has both complete files.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "support/TestSupport.h"
#include "waveform/WaveformGeneratorPcm.h"

extern char** environ;

namespace th_test_tonehaven_waveform_waveform_crash {

namespace {

std::string sqlite3(const std::string& db, const std::string& sql)
{
    return testsupport::run("sqlite3 " + testsupport::shellQuote(db) + " " + testsupport::shellQuote(sql)).output;
}

}  // namespace

TEST(WaveformCrash, KilledMidGenerationLeavesTheOldFileOrNoneAndTheRowBelowComplete)
{
    if (!testsupport::haveProgram("sox") || !testsupport::haveProgram("sqlite3"))
        GTEST_SKIP() << "sox or sqlite3 missing";
    testsupport::TempDir dir;
    const std::string folder = dir.file("Bibliothèque");
    std::filesystem::create_directories(folder);
    const std::string wav = dir.file("long tone é.wav");
    testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + testsupport::shellQuote(wav) +
                           " synth 240 sine 440 sine 1000 vol 0.7");
    // The complete files, made in this process.
    std::vector<uint8_t> complete[2];
    {
        std::unique_ptr<CAudioFileReadBase> reader(
            HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(wav), true));
        ASSERT_NE(reader, nullptr);
        Tonehaven::WaveformGeneratorPcm generator(reader.get(), juce::String::fromUTF8(dir.file("expected").c_str()));
        ASSERT_TRUE(generator.Process());
        for (int c = 0; c < 2; ++c)
            complete[c] = testsupport::readFile(dir.file("expected.ch" + std::to_string(c + 1) + ".waveform"));
    }
    const std::string db = folder + "/TonehavenWaveform.db";
    std::mt19937 random(20261214);
    int startedOverOldFiles = 0, completeRows = 0;
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        char* argv[] = {const_cast<char*>(TH_WAVEFORM_CHILD), const_cast<char*>(folder.c_str()),
                        const_cast<char*>(wav.c_str()), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, TH_WAVEFORM_CHILD, nullptr, nullptr, argv, environ), 0);
        // Once the files of a complete generation stand (the first run makes them), the kill
        // falls at a varied moment of a later generation.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(folder + "/waveform/1.ch2.waveform") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Then for a round that has set the row back, so that the kill meets a generation in
        // progress however long the machine takes to commit the complete row and start over.
        while (sqlite3(db, "SELECT WaveformFileStatus FROM AllWaveforms WHERE Id = 1") == "2\n" &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);

        EXPECT_EQ(sqlite3(db, "PRAGMA integrity_check"), "ok\n");
        const std::string row = sqlite3(db, "SELECT WaveformFileStatus FROM AllWaveforms WHERE Id = 1");
        if (row.empty() || !std::isdigit(static_cast<unsigned char>(row[0])))
            continue;  // killed before the list or its row was written
        bool present[2];
        for (int c = 0; c < 2; ++c) {
            const std::string file = folder + "/waveform/1.ch" + std::to_string(c + 1) + ".waveform";
            present[c] = std::filesystem::exists(file);
            if (present[c]) {
                EXPECT_TRUE(testsupport::readFile(file) == complete[c]) << "a part of " << file << " was left";
            }
        }
        if (row == "2\n") {
            ++completeRows;
            EXPECT_TRUE(present[0] && present[1]) << "a complete row without its files";
        } else {
            EXPECT_TRUE(row == "1\n" || row == "0\n") << row;
            startedOverOldFiles += present[0] && present[1];
        }
    }
    // The kills met generations in progress over the files of an earlier one.
    EXPECT_GT(startedOverOldFiles, 0) << completeRows << " kills found the row complete";
}

}  // namespace th_test_tonehaven_waveform_waveform_crash
