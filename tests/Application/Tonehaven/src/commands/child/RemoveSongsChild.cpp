// The child of the removal crash test: fills the library and the playlist "Mix" with 1,000
// songs, then removes them all from the library through the undo history, undoes and redoes
// without end until it is killed.
#include <juce_events/juce_events.h>

#include <cstdio>
#include <set>

#include "Application/Tonehaven/src/models/ManagerTestSupport.h"
#include "Application/Tonehaven/src/commands/CrashChildSupport.h"
#include "commands/UndoableAction/RemoveSongAction.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    try {
        auto* commands = crashtest::OpenLibrary(argv[1]);
        auto* manager = Tonehaven::PlaylistManager::getInstance();
        TonehavenPlaylist* library = manager->getLibraryPlaylist();
        if (library->GetMaxSongID() == 0) {
            TonehavenPlaylist* mix = manager->getGroup(0)->getPlaylist("Mix");
            if (!mix)
                mix = manager->getGroup(0)->create("Mix");
            auto songs = managertest::Songs("song", 1000);
            manager->addSongs(mix, songs, nullptr);
        }
        std::vector<TonehavenPlaylistRecord> rows;
        library->GetRecordsWithPlayOrderFrom(0, &rows);
        std::set<Poco::UInt64> ids;
        for (const auto& r : rows)
            ids.insert(Poco::UInt64(r.Id));
        if (!commands->stackActionInUndoList(new Tonehaven::RemoveSongAction(library, ids), true, "remove", false))
            return 1;
        for (;;) {
            if (!commands->getUndoManager().undo() || !commands->getUndoManager().redo())
                return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        return 1;
    }
}
