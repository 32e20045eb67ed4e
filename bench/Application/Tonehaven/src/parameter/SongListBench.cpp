// Paging the song list of a 100,000-song library through "SongListControl/": a window of 40
// lines scrolled to 250 offsets spread over the list, each until the push of the window's last
// line. Beside it, the same 250 paged SELECTs (40 rows each, every column, in the list's sort order) through the sqlite3
// C API in the same process, filling the same records: ours / reference (below 1 = faster),
// median of 5 paired runs with min and max.
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PeerBench.h"
#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "common/database/LibrarySongs.h"
#include "common/database/SqliteReference.h"
#include "module/SongListControlParameter.h"

namespace {

using namespace benchsupport;
using SLCP = SongListControlParameter;
constexpr int kWindow = 40;
constexpr int kOffsets = 250;

// The library as the song list reaches it: one group with "Library".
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

// Counts the pushes of one line, as a connection of the interface would send them.
class Pushes : public ParameterBase::Listener {
public:
    void ParameterValueChanged(ParameterBase*) override { ++count; }
    long count = 0;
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
        if (arg.rfind(option, 0) == 0 && !std::regex_search("SongList", std::regex(arg.substr(option.size()))))
            return 0;
    }
    try {
        TempFolder folder;
        const std::string path = folder.file("Tonehaven.db");
        std::printf("building the library of %d songs ...\n", kLibrarySongs);
        auto library = std::make_shared<TonehavenPlaylist>("Library");
        library->OpenTable(path, false);
        library->WriteRecords(LibrarySongs());

        OneList hooks(library);
        SLCP::setup();
        SLCP::setHooks(&hooks);
        SLCP::numOfSongListChanged();
        Find(SLCP::kID_SelectedSongList)->SetValue(ParameterValue(0));
        Find(SLCP::kID_WindowSize)->SetValue(ParameterValue(kWindow));
        Expect(Find(SLCP::kID_NumOfSong)->GetValue().intValue == kLibrarySongs, "song count");
        THParameter* offset = Find(SLCP::kID_LineOffset);
        Pushes last;
        Find(SLCP::kID_SongLine(kWindow - 1))->AddListener(&last);

        std::vector<int> offsets;
        for (int k = 0; k < kOffsets; ++k)
            offsets.push_back(int((long long)k * (kLibrarySongs - kWindow) / (kOffsets - 1)));
        // Each run scrolls in the other direction, so that every offset changes the window.
        int run = 0;
        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        // The statement the list pages with: its columns in the list's sort order.
        std::string orderBy;
        const bool descending = library->GetSortOrder() == Brightwell::SQLiteDatabase::SortOrderDescending;
        for (const std::string& field : library->GetSortFields())
            orderBy += (orderBy.empty() ? " ORDER BY " : ", ") + Quote(field) + (descending ? " DESC" : " ASC");
        const std::string select =
            "SELECT " + Columns() + " FROM \"Library\"" + orderBy + " LIMIT " + std::to_string(kWindow) + " OFFSET ";
        std::vector<TonehavenPlaylistRecord> rows;
        long referenceRows = 0;
        Measure paging = Compare(
            [&] {
                const long before = last.count;
                const bool down = run++ % 2 == 0;
                for (int k = 0; k < kOffsets; ++k)
                    offset->SetValue(ParameterValue(offsets[std::size_t(down ? k : kOffsets - 1 - k)]));
                Expect(last.count - before >= kOffsets - 1, "a push of the last line per page");
            },
            [&] {
                referenceRows = 0;
                for (int k = 0; k < kOffsets; ++k) {
                    rows.clear();
                    Run(db, select + std::to_string(offsets[std::size_t(k)]), {},
                        [&](sqlite3_stmt* st) { rows.push_back(Fill(st)); });
                    referenceRows += long(rows.size());
                }
                Expect(referenceRows == long(kOffsets) * kWindow, "reference rows");
            },
            5);
        Print("250 pages of 40 song lines", paging);
        Find(SLCP::kID_SongLine(kWindow - 1))->RemoveListener(&last);
        sqlite3_close(db);
        SLCP::setHooks(nullptr);
        THParameterManager::deleteInstance();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "SongListBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
