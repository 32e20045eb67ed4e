// The recording application's history of projects in a history file of its own under a
// temporary $XDG_DATA_HOME: what is read and ignored at start-up, the trim by file age, the text
// order of the written file, and writes that fail.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "RecentFiles.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class RecentFilesTest : public ::testing::Test {
protected:
    std::string historyPath() const { return data.path() + "/TonehavenRecordingStudio/.DocHistory"; }
    // A project file with its modification time the given seconds in the past.
    std::string project(const std::string& name, int ageSeconds) {
        const std::string path = projects.file(name);
        EXPECT_TRUE(testsupport::writeFile(path, std::string("<Project/>")));
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
        return path;
    }
    std::vector<std::string> historyLines() const {
        std::ifstream in(historyPath());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    testsupport::TempDir data, projects;
    ScopedEnv xdg{"XDG_DATA_HOME", data.path().c_str()};
};

TEST_F(RecentFilesTest, StartUpKeepsOnlyExistingProjectLines) {
    const std::string a = project("b \xc3\xa9t\xc3\xa9.thprj", 10), b = project("a.thprj", 20);
    const std::string other = project("notes.txt", 5);
    fs::create_directories(data.path() + "/TonehavenRecordingStudio");
    ASSERT_TRUE(testsupport::writeFile(historyPath(), a + "\n\n" + other + "\n" + projects.file("gone.thprj") + "\n" + b +
                                                          "\n" + b + "\n"));
    {
        RecentFiles recent(100, ".DocHistory");
        EXPECT_EQ(recent.paths.size(), 2u);
        EXPECT_EQ(recent.paths.count(juce::String::fromUTF8(a.c_str())), 1u);
        EXPECT_EQ(recent.paths.count(juce::String::fromUTF8(b.c_str())), 1u);
    }
    // Written back in text order, one per line.
    EXPECT_EQ(historyLines(), (std::vector<std::string>{b, a}));
    EXPECT_FALSE(fs::exists(historyPath() + "__tmp__"));
}

TEST_F(RecentFilesTest, MissingHistoryGivesAnEmptyListAndTheFolderIsMade) {
    {
        RecentFiles recent(100, ".DocHistory");
        EXPECT_TRUE(recent.paths.empty());
        EXPECT_TRUE(fs::is_directory(data.path() + "/TonehavenRecordingStudio"));
    }
    EXPECT_TRUE(fs::exists(historyPath()));
    EXPECT_TRUE(historyLines().empty());
}

TEST_F(RecentFilesTest, AboveTheLimitTheOldestAreDropped) {
    std::string oldest;
    {
        RecentFiles recent(100, ".DocHistory");
        for (int i = 0; i < 101; ++i) {
            const std::string path = project("p" + std::to_string(i) + ".thprj", 1000 - i * 3 + (i == 57 ? 5000 : 0));
            if (i == 57) oldest = path;
            recent.paths.insert(juce::String::fromUTF8(path.c_str()));
        }
    }
    const std::vector<std::string> lines = historyLines();
    EXPECT_EQ(lines.size(), 100u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), oldest), 0);
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));

    // At the limit nothing is removed at shutdown, vanished projects included.
    fs::remove(projects.file("p3.thprj"));
    {
        RecentFiles recent(100, ".DocHistory");  // p3 is gone on reading
        EXPECT_EQ(recent.paths.size(), 99u);
        recent.paths.insert(juce::String::fromUTF8(projects.file("vanished.thprj").c_str()));
    }
    EXPECT_EQ(historyLines().size(), 100u);
}

TEST_F(RecentFilesTest, FailedWriteKeepsThePreviousHistory) {
    const std::string a = project("a.thprj", 10);
    {
        RecentFiles recent(100, ".DocHistory");
        recent.paths.insert(juce::String::fromUTF8(a.c_str()));
    }
    ASSERT_EQ(historyLines(), std::vector<std::string>{a});
    {
        RecentFiles recent(100, ".DocHistory");
        recent.paths.insert(juce::String::fromUTF8(project("b.thprj", 5).c_str()));
        // The temporary file cannot be made: the history stays as it was.
        fs::create_directory(historyPath() + "__tmp__");
        EXPECT_FALSE(recent.writeFile());
        EXPECT_EQ(historyLines(), std::vector<std::string>{a});
        fs::remove(historyPath() + "__tmp__");
        // A disk that fills during the write: the same.
        for (int i = 0; i < 50; ++i)
            recent.paths.insert(juce::String::fromUTF8(project("long-name-" + std::to_string(i) + ".thprj", 1).c_str()));
        {
            testsupport::FileSizeLimit limit(64);
            EXPECT_FALSE(recent.writeFile());
        }
        EXPECT_EQ(historyLines(), std::vector<std::string>{a});
        EXPECT_FALSE(fs::exists(historyPath() + "__tmp__"));
        EXPECT_TRUE(recent.writeFile());
    }
    EXPECT_EQ(historyLines().size(), 52u);
}

}  // namespace
