#pragma once
// What the song list module asks of the song library and of the host, answered from the
// playlist manager's groups and the host's current song. Installed once, by the first playlist
// manager; it looks the manager and the host up at every call, so it never outlives them.
#include "module/SongListControlParameter.h"

namespace Tonehaven {

class SongListModelHooks : public SongListControlParameter::Hooks {
public:
    // Installs the one instance (idempotent).
    static void install();

    std::shared_ptr<TonehavenPlaylist> playlist(int group, int index) const override;
    std::vector<std::string> playlistNames(int group) const override;
    bool currentSong(const TonehavenPlaylist** playlist, Poco::UInt64* recordID) const override;
    void setPlayerCurrentSong(TonehavenPlaylist* playlist, Poco::UInt64 recordID) override;
    void adjustCurSongOnSongList() override;

    TonehavenPlaylist* currentPlaylist() const override;
    int currentGroupIndex() const override;
    bool isAllSongsList(const TonehavenPlaylist* list) const override;
    bool moveSongs(TonehavenPlaylist& list, const std::set<Poco::UInt64>& rowIDs, Poco::UInt64 position,
                   const std::string& nameKey) override;
    bool removeSongs(TonehavenPlaylist& list, const std::vector<Poco::UInt64>& rowIDs, const std::string& nameKey) override;
    bool addSongs(TonehavenPlaylist* source, const std::set<Poco::UInt64>& rowIDs, TonehavenPlaylist* target,
                  const std::string& nameKey) override;
    bool createPlaylist(const std::string& base, const std::string& nameKey, std::string* created) override;
    bool removePlaylist(const std::string& name, const std::string& nameKey) override;
    void renamePlaylistLater() override;
};

}  // namespace Tonehaven
