#pragma once
// Shared by the tests of the undoable edits: a library in a temporary per-user folder with a
// non-ASCII name, the host and the command manager, the message loop run by the test, and
// sqlite3 reading the files back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application/Tonehaven/src/models/ManagerTestSupport.h"
#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/UndoableActionBase.h"
#include "models/PlaylistManager.h"
#include "module/SongListControlParameter.h"
#include "support/JuceTestSupport.h"

namespace actiontest {

using Records = std::vector<TonehavenPlaylistRecord>;
using Tonehaven::PlaylistManager;

class ActionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::useAsMessageThread();
        SongListControlParameter::setup();
        SongListControlParameter::lastSort = 0;
        PlaylistManager::setDatabaseFolder(folder);
        host = CTHHost::CreateInstance();
        commands = Tonehaven::CommandManager::CreateInstance();
        manager = PlaylistManager::getInstance();
        manager->loadDatabase();
        library = manager->getLibraryPlaylist();
    }

    void TearDown() override
    {
        testsupport::pumpMessages(5);
        commands->getUndoManager().clearUndoHistory();
        PlaylistManager::deleteInstance();
        CTHHost::ReleaseInstance();
        Tonehaven::CommandManager::ReleaseInstance();
        THParameterManager::deleteInstance();
        PlaylistManager::setDatabaseFolder(juce::File());
    }

    std::string LibraryFile() const { return folder.getChildFile("Tonehaven.db").getFullPathName().toStdString(); }
    std::string DiscFile() const { return folder.getChildFile("TonehavenDisc.db").getFullPathName().toStdString(); }

    // One column of a table in play order (then row ID), as sqlite3 reads it.
    std::vector<std::string> Column(const std::string& table, const std::string& column, bool disc = false)
    {
        const auto r = managertest::Sqlite3(disc ? DiscFile() : LibraryFile(),
                                            "SELECT " + column + " FROM " + managertest::Quoted(table) +
                                                " ORDER BY PlayOrder, Id");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return managertest::Lines(r.output);
    }

    std::string Dump(bool disc = false)
    {
        const auto r = managertest::Sqlite3(disc ? DiscFile() : LibraryFile(), ".dump");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }

    void ExpectInvariants() { EXPECT_EQ(managertest::InvariantFaults(LibraryFile(), DiscFile()), ""); }

    // A playlist of the group (0 user, 1 disc) holding the named songs, added through the manager.
    TonehavenPlaylist* Playlist(int group, const std::string& name, const std::vector<std::string>& songs)
    {
        TonehavenPlaylist* playlist = manager->getGroup(group)->create(name);
        Records records;
        for (const auto& song : songs)
            records.push_back(managertest::Song(song));
        manager->addSongs(playlist, records, nullptr);
        return playlist;
    }

    // Row IDs of a playlist in play order.
    std::vector<Poco::UInt64> RowIDs(TonehavenPlaylist* playlist)
    {
        Records records;
        playlist->GetRecordsWithPlayOrderFrom(0, &records);
        std::vector<Poco::UInt64> ids;
        for (const auto& r : records)
            ids.push_back(Poco::UInt64(r.Id));
        return ids;
    }

    TonehavenPlaylistRecord Library(Poco::UInt64 songID)
    {
        TonehavenPlaylistRecord r;
        EXPECT_TRUE(library->GetRecordWithSongID(songID, &r)) << songID;
        return r;
    }

    bool Stack(Tonehaven::UndoableActionBase* action)
    {
        return commands->stackActionInUndoList(action, true, "Action_Change", false);
    }
    bool Undo() { return commands->getUndoManager().undo(); }
    bool Redo() { return commands->getUndoManager().redo(); }
    int NumUndoSteps() { return commands->getUndoManager().getUndoDescriptions().size(); }

    testsupport::TempDir dir;
    juce::File folder{juce::String::fromUTF8((dir.path() + "/Tönehaven ライブラリ").c_str())};
    CTHHost* host = nullptr;
    Tonehaven::CommandManager* commands = nullptr;
    PlaylistManager* manager = nullptr;
    TonehavenPlaylist* library = nullptr;
};

}  // namespace actiontest
