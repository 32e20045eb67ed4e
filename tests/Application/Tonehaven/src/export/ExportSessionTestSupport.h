/*
 * Runs a real export end to end for tests: a session works on its own thread, first computing
 * normalization gains and then handing a 24-bit WAV conversion to a converter thread it waits for.
 * Tests can inject the song list, candidates or ready gains instead of relying on the normal
 * selection. The library fixture surrounds such a session with the singletons it needs, set up in
 * dependency order before each test and released afterwards. Defining
 * EXPORTTEST_NO_LIBRARY_FIXTURE leaves the fixture and its headers out, so the session can be
 * built without GoogleTest.
 */
#pragma once
// A small converting session shared by the session tests and their ThreadSanitizer run.
#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "export/sessions/OutputExportSessionBase.h"

#ifndef EXPORTTEST_NO_LIBRARY_FIXTURE
#include <gtest/gtest.h>

#include "THParameterManager.h"
#include "application/THHost.h"
#include "application/THPreferences.h"
#include "commands/CommandManager.h"
#include "export/ExportManager.h"
#include "models/PlaylistManager.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"
#endif

namespace exporttest {

using namespace Tonehaven;

// A small converting session: measures, then exports the targets as 24-bit WAV files into a
// folder, on its own thread.
class TestExportSession : public OutputExportSessionBase, public juce::Thread {
public:
    TestExportSession(const CommonExportParameter& common, juce::File folder)
        : OutputExportSessionBase(common), juce::Thread("File Export Session"), m_folder(std::move(folder))
    {
    }
    ~TestExportSession() override
    {
        // Both calls belong in this destructor: run() uses m_folder and virtual overrides of this
        // class, so the thread must be finished before members and bases are destroyed. Cancelling
        // first keeps the wait from lasting a whole export.
        cancel();
        waitForRunToEnd(*this, m_runEnded);
    }
    const char* getSessionNameKey() override { return ExportSessionNameKeys::kFileExport; }
    bool start() override
    {
        // Notifying before the thread starts guarantees that the start notice precedes anything
        // run() reports.
        notifyStart();
        startThread();
        return true;
    }
    // Must match the outputSampleRate that run() passes to the converter.
    uint32_t getOutputSampleRate() override { return 44100; }
    void run() override
    {
        bool ok = calcNormalizeGains();
        if (ok) {
            notifySongProcessStart();
            CTHConverterThread::ParameterSet p;
            p.outputSampleRate = 44100;
            p.outputFolder = m_folder;
            p.formatUniqueID = "WAV";
            p.bitDepth = 24;
            // The short-circuit means a converter that could not be created is never waited for,
            // and either failure leaves ok false.
            ok = startConverterThread(p) != nullptr && waitForConverterThread();
        }
        // Reached on every path, including failed gain calculation; the argument is true for
        // failure.
        notifyEnd(!ok);
        // Stays the last statement, because the destructor waits on this flag; the release store
        // publishes the writes made before it.
        m_runEnded.store(true, std::memory_order_release);
    }
    // The candidates' check on given IDs of a given list.
    // Later preparations check the same candidates.
    bool check(TonehavenPlaylist* list, const std::vector<uint64_t>& ids)
    {
        m_songList = list;
        m_candidates = ids;
        return checkCandidates(ids, "Export_Warning_Missing", "Export_Error_NoSong");
    }
    void setGains(TonehavenPlaylist* list, const std::vector<uint64_t>& ids, const std::vector<float>& gains)
    {
        m_songList = list;
        m_targetSongs = ids;
        m_normalizedGains = gains;
        m_isNormalized = true;
    }

private:
    bool doPrepare() override
    {
        if (m_candidates.has_value())
            return checkCandidates(*m_candidates, "Export_Warning_Missing", "Export_Error_NoSong");
        return checkTargetSongs("Export_Warning_Missing", "Export_Error_NoSong");
    }
    juce::File m_folder;
    std::atomic<bool> m_runEnded{false};
    // Empty until check() is called. An empty ID list still counts as a value, so doPrepare() then
    // checks zero candidates rather than falling back to the target songs.
    std::optional<std::vector<uint64_t>> m_candidates;
};

// The path is inserted verbatim without XML escaping, so it must not contain characters such as &
// or <.
inline std::string FilePaths(const std::string& path)
{
    return "<FileInfo><Section><Track><File><FilePath type=\"string\" option=\"absolute\">" + path +
           "</FilePath><StartSample type=\"integer\">0</StartSample><StopSample type=\"integer\">-1"
           "</StopSample></File></Track></Section></FileInfo>";
}

#ifndef EXPORTTEST_NO_LIBRARY_FIXTURE
// A real library in a temporary folder (its database under a non-ASCII name), the host and
// the command manager, an output folder "Ausgabe ü"; everything released after the test.
class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::useAsMessageThread();
        // Folders are set before any singleton is created, and the database folder before
        // loadDatabase().
        platform::Preferences::setFolder(temp.file("preferences"));
        platform::setResourcesFolder(std::string(thSourceDir) + "/resources");
        SongListControlParameter::setup();
        ProgressWindowParameter::setup();
        PlaylistManager::setDatabaseFolder(folder);
        host = CTHHost::CreateInstance();
        commands = CommandManager::CreateInstance();
        manager = PlaylistManager::getInstance();
        manager->loadDatabase();
        // A failed assertion here skips the test body, but GoogleTest still calls TearDown().
        ASSERT_TRUE(out.createDirectory());
    }
    void TearDown() override
    {
        // Pending messages are delivered while the singletons they may refer to still exist.
        testsupport::pumpMessages(20);
        if (ExportManager::GetInstance() != nullptr)
            ExportManager::ReleaseInstance();
        PlaylistManager::deleteInstance();
        CTHHost::ReleaseInstance();
        CommandManager::ReleaseInstance();
        THParameterManager::deleteInstance();
        PlaylistManager::setDatabaseFolder(juce::File());
        // Preferences are reference counted, so one release may not be enough; the loop drops
        // every remaining reference.
        while (CTHPreferences::GetReferenceCount() > 0)
            CTHPreferences::ReleaseInstance();
        platform::setResourcesFolder("");
        platform::Preferences::setFolder("");
    }

    TonehavenPlaylist* Library() { return manager->getLibraryPlaylist(); }

    // Declared before folder and out, whose initializers call it; members initialize in
    // declaration order, and temp is destroyed after them.
    testsupport::TempDir temp;
    juce::File folder{juce::String::fromUTF8(temp.file("Tönehaven").c_str())};
    juce::File out{juce::String::fromUTF8(temp.file("Ausgabe ü").c_str())};
    CTHHost* host = nullptr;
    CommandManager* commands = nullptr;
    PlaylistManager* manager = nullptr;
};
#endif

}  // namespace exporttest
