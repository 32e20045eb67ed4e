// The parameter framework as the playlist groups use it: the address hash, integer values with
// their clamp and listeners, the registry, and the song-list module's selection parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "THParameterManager.h"
#include "module/SongListControlParameter.h"

namespace {

struct Recorder : ParameterBase::Listener {
    explicit Recorder(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    void ParameterValueChanged(ParameterBase* p) override { log->push_back(name + "=" + p->GetValue().ToString()); }
    std::vector<std::string>* log;
    std::string name;
};

class ParameterTest : public ::testing::Test {
protected:
    void TearDown() override { THParameterManager::deleteInstance(); }
    THParameterManager* manager = THParameterManager::getInstance();
};

TEST_F(ParameterTest, AddressHashFollowsTheRecurrence)
{
    EXPECT_EQ(THParameterManager::addressToID(""), 0);
    EXPECT_EQ(THParameterManager::addressToID("abc"), int(0xfb515711u));
    // Bytes at or above 0x80 count as negative numbers.
    Poco::UInt64 h = 0;
    for (const unsigned char c : std::string("\xc3\xa9"))
        h ^= (h << 6) + (h >> 2) + 0x9e3779b9ULL + Poco::UInt64(c);
    EXPECT_NE(THParameterManager::addressToID("\xc3\xa9"), int(Poco::UInt32(h)));
}

TEST_F(ParameterTest, IntegerValuesClampStoreAndNotifyInOrder)
{
    std::vector<std::string> log;
    THParameter* p = manager->RegistParameter(new THParameter("T/Int", ParameterDescriptor::TYPE_INTEGER, 0, 5, 1));
    p->RetainListener(new Recorder(&log, "a"));
    auto* second = new Recorder(&log, "b");
    p->RetainListener(second);
    p->AddListener(second);  // once only

    p->SetValue(1);  // unchanged: nobody told
    p->SetValue(7);  // clamped to 5
    p->SetValue(-3);
    EXPECT_EQ(log, (std::vector<std::string>{"a=5", "b=5", "a=0", "b=0"}));
    log.clear();
    p->alwaysNotify = true;
    p->SetValue(0);
    EXPECT_EQ(log, (std::vector<std::string>{"a=0", "b=0"}));

    THParameter* f = manager->CreateFloatParameter("T/Float", 0.0f, 1.0f, 0.5f);
    for (const auto& [in, out] : std::vector<std::pair<float, float>>{{1.5f, 1.0f}, {-0.2f, 0.0f}, {NAN, 0.0f}}) {
        f->SetValue(in);
        EXPECT_EQ(f->GetValue().floatValue, out);
    }
    EXPECT_EQ(ParameterValue(0.5f).ToString(), "0.500000");
    EXPECT_EQ(ParameterValue().ToString(), "<null>");
    ParameterValue text("abc");
    text.Set(text);  // onto itself
    EXPECT_EQ(text.ToString(), "abc");
    text.Set(ParameterValue(-4));
    EXPECT_EQ(text.ToString(), "-4");
}

TEST_F(ParameterTest, RegistryFindsByAddressAndKeepsReplacedParameters)
{
    EXPECT_EQ(manager->GetParameter(THParameterManager::addressToID("Nobody/Here")), nullptr);
    THParameter* first = manager->CreateOnOffParameter("A/B", true);
    THParameter* second = manager->CreateExecuteParameter("A/B");
    EXPECT_EQ(manager->GetParameter(THParameterManager::addressToID("A/B")), second);
    EXPECT_EQ(first->GetValue().intValue, 1);  // still alive
    EXPECT_EQ(first->maxValue.intValue, 1);
}

TEST_F(ParameterTest, SelectingAPlaylistShowsItsGroupAndClearsKeywordAndSelection)
{
    SongListControlParameter::setup();
    auto find = [&](const std::string& address) {
        return manager->GetParameter(THParameterManager::addressToID(address));
    };
    THParameter* shown = find(SongListControlParameter::kID_IsDiskPlayList);
    THParameter* library = find(SongListControlParameter::kID_SelectedSongList);
    THParameter* disc = find(SongListControlParameter::kID_SelectedDiskPlayList);
    THParameter* keyword = find(SongListControlParameter::kID_SearchKeyword);
    ASSERT_TRUE(shown && library && disc && keyword);
    std::vector<std::string> log;
    Recorder shownLog(&log, "shown"), keywordLog(&log, "keyword");
    shown->AddListener(&shownLog);
    keyword->AddListener(&keywordLog);

    keyword->SetValue("love");
    SongListControlParameter::selectedRecordIDs = {3, 4};
    log.clear();
    disc->SetValue(2);
    EXPECT_EQ(log, (std::vector<std::string>{"shown=1", "keyword="}));
    EXPECT_TRUE(SongListControlParameter::selectedRecordIDs.empty());
    log.clear();
    disc->SetValue(2);  // the same list again: still a list change, the group is already shown
    EXPECT_EQ(log, std::vector<std::string>{"keyword="});
    library->SetValue(0);
    EXPECT_EQ(shown->GetValue().intValue, 0);
    library->SetValue(-1);  // clamped
    EXPECT_EQ(library->GetValue().intValue, 0);
    shown->RemoveListener(&shownLog);
    keyword->RemoveListener(&keywordLog);
}

}  // namespace
