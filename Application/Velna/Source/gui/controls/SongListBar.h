#pragma once
// The strip above the lanes of the track view that shows the take's songs as adjacent blocks
// on the ruler's time axis. The user splits the take into songs, joins selected neighbours,
// drags the boundaries, moves the start of the first song and the end of the last one (which
// limit playback and export) and types titles. The list always ends with an untitled end
// marker (the sentinel) whose position is the end of the last song. Every change goes to the
// listeners; the owner (the track view) gives the ruler and the take's length and takes undo
// points.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "SongListBarISong.h"

namespace VelnaDocumentData {
class Song;
}

namespace Velna {

class TimeScaleBar;

class SongListBar : public juce::Component {
public:
    using ISong = SongListBarISong;
    using SongList = SongListBarSongList;

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void songListChanged(const SongList* list) = 0;
        virtual void playBackRangeChanged(int64_t begin, int64_t end) = 0;
    };

    // What the bar needs of the track view that holds it.
    class Owner {
    public:
        virtual ~Owner() = default;
        virtual const TimeScaleBar& getTimeScaleBar() const = 0;
        virtual int64_t getSoundLength() const = 0;
        virtual void makeUndoPoint() = 0;
        virtual void repaintPanel() {}
    };

    class Song;

    static const char* const sSongBasename;
    static constexpr int kDefaultSampleRate = 5644800;
    static constexpr int kMinSongPixels = 22;

    explicit SongListBar(Owner* ownerPanel);
    ~SongListBar() override;

    void addListener(Listener* l) { listeners.push_back(l); }
    void insertListenerAtFront(Listener* l) { listeners.insert(listeners.begin(), l); }
    void removeListener(Listener* l);

    void setSampleRate(int rate) { sampleRate = rate > 0 ? rate : kDefaultSampleRate; }
    int getSampleRate() const { return sampleRate; }

    void clear();
    void setInitialSong();
    void setDocSongList(const std::vector<std::unique_ptr<VelnaDocumentData::Song>>& docSongs);
    void split(int64_t position);
    bool canSplit(int64_t position, bool recording) const;
    void join();
    bool canJoinSongs() const { return canJoin; }
    bool isIncludedFirstSong(int64_t position) const;
    bool isIncludedLastSong(int64_t position) const;
    void setStartOfFirstSong(int64_t position);
    void setEndOfLastSong(int64_t position);
    ISong* getFirstSong() const;
    ISong* getLastSong() const;
    int64_t getBeginSample() const;
    int64_t getEndSample() const;
    int64_t prevSongPos(int64_t position, bool backFromNearStart) const;
    int64_t nextSongPos(int64_t position) const;
    void soundLengthChanged(bool notify);
    void setRecMode(bool recording);
    bool isSongDragging() const;
    void relocateSongs();
    void sort();

    int getNumEntries() const { return int(songs.size()); }
    Song* getEntry(int index) const;
    // The list as published to the listeners.
    SongList getSongList() const;
    // Selects or deselects one entry (no other changes) and recomputes canJoin.
    void setSelected(int index, bool selected);

    // The rules, without a window.
    // The title of a song split off after one titled `previous`, avoiding `existing` titles.
    static juce::String createSplitName(const juce::String& previous, const juce::StringArray& existing);
    // True when more than one song is selected and the selected songs are contiguous.
    static bool computeCanJoin(const std::vector<bool>& selected);

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    friend class Song;
    int64_t soundLength() const;
    int64_t oneSecond() const { return sampleRate; }
    void recomputeDurations();
    void checkSentinel();
    void updateCanJoin();
    void notifySongListChanged();
    void notifyPlayBackRange(int64_t begin, int64_t end);
    void requestUndoPoint();
    void deselectOthers(Song* keep);
    void afterBoundaryChange(int64_t begin, int64_t end);
    int indexOf(const Song* s) const;
    Song* makeSong(const juce::String* title, const juce::String& artist, int64_t position);

    Owner* ownerPanel;
    int sampleRate = kDefaultSampleRate;
    std::vector<std::unique_ptr<Song>> songs;
    bool canJoin = false;
    std::vector<Listener*> listeners;
};

class SongListBar::Song : public SongListBar::ISong, public juce::Component, public juce::Label::Listener {
public:
    class Title : public juce::Label {
    public:
        explicit Title(Song& s);
        void mouseDown(const juce::MouseEvent& e) override;

    private:
        Song& song;
    };

    // A boundary drag: the entries on either side of it and their values at the drag's start.
    class DragInfo {
    public:
        virtual ~DragInfo() = default;
        DragInfo(Song* previous, Song* next, int64_t soundLength);
        // Moves the boundary by dx pixels from where the drag started.
        void drag(int dx);

        Song* previous;
        Song* next;
        int64_t soundLength;
        int64_t previousDuration = 0, previousWidth = 0;
        int64_t nextPosition = 0, nextDuration = 0, nextX = 0, nextWidth = 0;
        int nextComponentX = 0, nextComponentWidth = 0, previousComponentWidth = 0;
    };

    Song(SongListBar& bar, const juce::String* title, const juce::String& artist, int64_t position);
    ~Song() override;

    juce::String getTitle() const override;
    juce::String getArtist() const override { return artist; }
    int64_t getPosition() const override { return position; }
    int64_t getDuration() const override { return duration; }
    bool isSelected() const override { return selected; }
    bool isSentinel() const override { return title == nullptr; }
    juce::Rectangle<int> getSongBounds() const override;

    Title* getTitleLabel() const { return title.get(); }
    int getDragMode() const { return dragMode; }
    bool isDragging() const { return drag != nullptr; }

    // A boundary drag without the mouse: the left or right edge, moved dx pixels, released.
    bool beginDrag(bool leftEdge);
    void dragTo(int dx);
    void endDrag();

    void paint(juce::Graphics& g) override;
    void resized() override { resizeTitle(); }
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    void labelTextChanged(juce::Label* label) override;
    void editorShown(juce::Label* label, juce::TextEditor& editor) override;
    void editorHidden(juce::Label* label, juce::TextEditor& editor) override;

private:
    friend class SongListBar;
    void resizeTitle();
    void titleClicked();
    void select(bool keepOthers);
    void setSelectedState(bool on);
    void placeComponent(int64_t x, int64_t width);

    SongListBar& bar;
    std::unique_ptr<Title> title;
    juce::String artist;
    int64_t position = 0;
    int64_t duration = 0;
    int64_t cachedX = 0, cachedWidth = 0;
    bool selected = false;
    bool selectOnNextClick = false;
    std::unique_ptr<DragInfo> drag;
    int dragMode = 0;
    bool dragMoved = false;
};

}  // namespace Velna
