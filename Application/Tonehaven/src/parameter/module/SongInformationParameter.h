#pragma once
// The song-information module as far as the song library reaches it: after an edit of the
// playing song the library asks it to republish the information panel. Until the panel's
// parameters exist the request goes to a handler that whoever shows the panel installs.
#include <functional>
#include <string>

class SongInformationParameter {
public:
    static inline const std::string kID_SelectArtwork = "SongInformation/SelectArtwork";
    // Registers the panel's parameters with THParameterManager.
    static void setup();
    // Republishes the current song's information. Message thread.
    static void refresh();

    using RefreshHandler = std::function<void()>;
    // Installs who hears the requests (none: they are dropped); returns the previous one.
    static RefreshHandler setRefreshHandler(RefreshHandler handler);

private:
    SongInformationParameter() = delete;
};
