#pragma once
// Shared by the playlist-group tests: a fresh parameter registry with the song-list module's
// parameters, groups wired to them as the playlist manager wires them, and sqlite3 as the peer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PlaylistGroup.h"
#include "THParameterManager.h"
#include "module/SongListControlParameter.h"
#include "support/TestSupport.h"

namespace modelstest {

inline THParameter* Parameter(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

inline int Value(const std::string& address) { return Parameter(address)->GetValue().intValue; }

// The registry lives from SetUp to TearDown; groups made with Group() are wired to it.
class GroupFixture : public ::testing::Test {
protected:
    void SetUp() override { SongListControlParameter::setup(); }
    void TearDown() override
    {
        groups.clear();
        THParameterManager::deleteInstance();
    }

    Tonehaven::PlaylistGroup& Group(const std::string& file, const std::string& fixedName, int index)
    {
        groups.push_back(std::make_unique<Tonehaven::PlaylistGroup>(dir.file(file), fixedName));
        auto& group = *groups.back();
        group.setGroupIndex(index);
        group.setGroupParameter(Parameter(SongListControlParameter::kID_IsDiskPlayList));
        group.setSelectionParameter(Parameter(index == 0 ? SongListControlParameter::kID_SelectedSongList
                                                         : SongListControlParameter::kID_SelectedDiskPlayList));
        return group;
    }

    std::string sqlite3(const std::string& file, const std::string& sql)
    {
        const auto result = testsupport::run("sqlite3 -batch " + testsupport::shellQuote(dir.file(file)) + " " +
                                             testsupport::shellQuote(sql) + " </dev/null");
        EXPECT_EQ(result.exitCode, 0) << sql << "\n" << result.output;
        return result.output;
    }

    testsupport::TempDir dir;
    std::vector<std::unique_ptr<Tonehaven::PlaylistGroup>> groups;
};

}  // namespace modelstest
