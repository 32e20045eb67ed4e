#pragma once
// Edits that make one new song of the songs selected in the song list: combining joins them
// one after another in time, channel linking puts mono songs side by side as the channels of
// one song. The new song is only a new row whose FilePaths point into the same audio files.
// In the library the selected songs stay and the new one is added beside them; in a user or
// disc playlist the selected entries give way to one entry at the first one's play order.
// When one of the selected songs plays, the new song plays on at the same moment, and undo
// goes back to the old song that holds that moment.
#include <Poco/Types.h>

#include <vector>

#include "TonehavenPlaylistRecord.h"
#include "UndoableActionBase.h"

namespace Tonehaven {

class SongAggregationBase : public UndoableActionBase {
public:
    // Takes the song list's selection of the shown playlist, in its sort order. A selected row
    // that cannot be read refuses the whole edit (perform answers false).
    SongAggregationBase();

    bool perform() override;
    bool undo() override;

    const std::vector<TonehavenPlaylistRecord>& getOldRecords() const { return m_oldRecords; }
    Poco::UInt64 getNewSongID() const { return m_newSongID; }

protected:
    // Fills the new record from the old ones; the index of the playing old record (-1: none)
    // and its play time, which may be moved into the new song's timeline. False refuses.
    virtual bool createNewRecord(TonehavenPlaylistRecord& record, int playingIndex, double& playTime) = 0;
    // The old record holding a time of the new song, and the time within it.
    virtual void getPositionInOldRecords(double time, int& index, double& timeInOld) = 0;

    std::vector<TonehavenPlaylistRecord> m_oldRecords;

private:
    bool m_unreadableSelection = false;
    Poco::UInt64 m_newSongID = 0;
};

class CombineSongAction : public SongAggregationBase {
public:
    const std::vector<double>& getDurations() const { return m_durations; }

protected:
    bool createNewRecord(TonehavenPlaylistRecord& record, int playingIndex, double& playTime) override;
    void getPositionInOldRecords(double time, int& index, double& timeInOld) override;

private:
    std::vector<double> m_durations;
};

class ChannelLinkAction : public SongAggregationBase {
protected:
    bool createNewRecord(TonehavenPlaylistRecord& record, int playingIndex, double& playTime) override;
    void getPositionInOldRecords(double time, int& index, double& timeInOld) override;
};

}  // namespace Tonehaven
