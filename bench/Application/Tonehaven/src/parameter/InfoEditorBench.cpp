// Opening the information editor over 10,000 selected songs of a 20,000-song library: the rows
// read, the 22 fields gathered and published. Beside it, one SELECT of the same rows' 22
// columns through the sqlite3 C API in the same process, each value taken out of the row:
// ours / reference (below 1 = faster), median of 5 paired runs with min and max.
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PeerBench.h"
#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "common/database/LibrarySongs.h"
#include "common/database/SqliteReference.h"
#include "module/InfoEditorParameter.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"

namespace {

using namespace benchsupport;
using SLCP = SongListControlParameter;
using IEP = InfoEditorParameter;
constexpr int kSongs = 20000;
constexpr int kSelected = 10000;

class OneList : public SLCP::Hooks {
public:
    explicit OneList(std::shared_ptr<TonehavenPlaylist> list) : m_list(std::move(list)) {}
    std::shared_ptr<TonehavenPlaylist> playlist(int group, int index) const override
    {
        return group == 0 && index == 0 ? m_list : nullptr;
    }
    std::vector<std::string> playlistNames(int group) const override
    {
        return group == 0 ? std::vector<std::string>{"Library"} : std::vector<std::string>{};
    }

private:
    std::shared_ptr<TonehavenPlaylist> m_list;
};

struct NoEdits : IEP::Hooks {
    bool stackEdits(TonehavenPlaylist&, const std::vector<Poco::UInt64>&, const std::vector<IEP::Edit>&,
                    const std::string&) override
    {
        return false;
    }
    std::string primaryAudioFile(const std::string&) const override { return {}; }
};

THParameter* Find(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i], option = "--benchmark_filter=";
        if (arg.rfind(option, 0) == 0 && !std::regex_search("InfoEditor", std::regex(arg.substr(option.size()))))
            return 0;
    }
    try {
        TempFolder folder;
        const std::string path = folder.file("Tonehaven.db");
        auto library = std::make_shared<TonehavenPlaylist>("Library");
        library->OpenTable(path, false);
        std::vector<TonehavenPlaylistRecord> songs(LibrarySongs().begin(), LibrarySongs().begin() + kSongs);
        for (size_t i = 0; i < songs.size(); ++i) {
            // Shared values in some fields, differing in others, as a real selection has.
            songs[i].Album = "Album";
            songs[i].Gain = float(i % 3);
            songs[i].RecDate = i % 4 < 2 ? "2001-03-05" : "2001-03-  ";
        }
        library->WriteRecords(songs);

        OneList hooks(library);
        NoEdits edits;
        SLCP::setup();
        SLCP::setHooks(&hooks);
        SLCP::numOfSongListChanged();
        Find(SLCP::kID_SelectedSongList)->SetValue(ParameterValue(0));
        ViewMenuParameter::setup();
        IEP::setup();
        IEP::setHooks(&edits);
        // Every other song: 10,000 rows spread over the table.
        std::set<Poco::UInt64> selected;
        std::string idList;
        for (int i = 0; i < kSelected; ++i) {
            selected.insert(Poco::UInt64(2 * i + 1));
            idList += (idList.empty() ? "" : ",") + std::to_string(2 * i + 1);
        }
        SLCP::setSelectedRecordIDs(selected);
        THParameter* window = Find(IEP::kID_ShowInfoEditorWindow);

        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        const std::string select =
            "SELECT \"AttachedPicturePath\", \"Title\", \"Artist\", \"AlbumArtist\", \"Album\", \"TrackNumber\", "
            "\"TotalTracks\", \"DiscNumber\", \"TotalDiscs\", \"Genre\", \"Location\", \"RecDate\", \"RecTime\", "
            "\"FadeInType\", \"FadeOutType\", \"FadeInTime\", \"FadeOutTime\", \"Gain\", \"Balance\", \"DCCut\", "
            "\"PhonoEQType\", \"InvertPhase\" FROM \"Library\" WHERE \"Id\" IN (" +
            idList + ")";
        long referenceRows = 0;
        std::vector<std::string> texts(9);
        double numbers[9] = {};
        Measure opening = Compare(
            [&] {
                window->SetValue(ParameterValue(1));
                Expect(IEP::getTargetRecordIDs().size() == size_t(kSelected), "the songs captured");
                Expect(Find(IEP::kID_Album)->GetValue().ToString() == "Album", "the shared album");
                Expect(Find(IEP::kID_Title)->GetValue().ToString().empty(), "the mixed titles");
                Expect(Find(IEP::kID_RecDateYear)->GetValue().ToString().empty(), "the mixed dates");
                window->SetValue(ParameterValue(0));
            },
            [&] {
                referenceRows = 0;
                Run(db, select, {}, [&](sqlite3_stmt* st) {
                    // The nine texts, the four counts (absent or a number) and the nine others.
                    int t = 0;
                    for (int c : {0, 1, 2, 3, 4, 9, 10, 11, 12})
                        texts[size_t(t++)] = Text(st, c);
                    for (int c = 5; c < 9; ++c)
                        numbers[c - 5] = sqlite3_column_type(st, c) == SQLITE_NULL ? -1.0 : double(sqlite3_column_int64(st, c));
                    for (int c = 13; c < 22; ++c)
                        numbers[c - 13] += sqlite3_column_double(st, c);
                    ++referenceRows;
                });
                Expect(referenceRows == kSelected, "reference rows");
            },
            5);
        Print("opening over 10,000 songs", opening);
        sqlite3_close(db);
        IEP::setHooks(nullptr);
        SLCP::setHooks(nullptr);
        THParameterManager::deleteInstance();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "InfoEditorBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
