#pragma once
// One entry of the song list bar as the project document reads it: the bar's songs implement
// this, and the document writes their titles, artists and positions (the bar's header names it
// SongListBar::ISong). The last entry of a list is the untitled end marker.
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace Velna {

class SongListBarISong {
public:
    virtual ~SongListBarISong() = default;
    virtual juce::String getTitle() const = 0;
    virtual juce::String getArtist() const = 0;
    virtual int64_t getPosition() const = 0;
    virtual int64_t getDuration() const = 0;
    virtual bool isSelected() const = 0;
    virtual bool isSentinel() const = 0;
    virtual juce::Rectangle<int> getSongBounds() const = 0;
};

using SongListBarSongList = std::vector<SongListBarISong*>;

}  // namespace Velna
