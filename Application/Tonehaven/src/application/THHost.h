#pragma once
// The host of the players: which song of which playlist is current, the play-order lists of
// that playlist, the player status and the transport that plays the song. So far the least
// that the song library relies on; the players, recorders and the device callback come with
// the application core.
//
// The host is not thread-safe except for the transport pointer, which its critical section
// guards: use it on the message thread (the song library posts its requests there).
#include <juce_core/juce_core.h>

#include <Poco/Types.h>

#include <vector>

#include "TJESingleton.h"
#include "TonehavenPlaylistRecord.h"

class TonehavenPlaylist;

class CTHHost : public CTJESingleton<CTHHost> {
public:
    enum PlayerStatus { kPlaying = 0, kPaused = 1, kStopped = 2 };

    // What plays the current song: its play position, and for a file player its markers and
    // level controls.
    class Transport {
    public:
        virtual ~Transport() = default;
        virtual double GetCurTimeSecond() const = 0;
        virtual bool IsFilePlayer() const { return true; }
        virtual void SetCurTimeSecond(double seconds) = 0;
        virtual void SetMarkers(const std::vector<double>& seconds) {}
        virtual void SetControls(const TonehavenPlaylistRecord& record) {}
        // True while playback needs the machine (background work then waits).
        virtual bool IsBusy() const { return false; }
    };

    // 0 playing, 1 paused, 2 stopped.
    int GetPlayerStatus() const { return m_playerStatus; }
    // 0 plays the current song (none: stays stopped), 1 pauses, 2 stops.
    void SetPlayerStatus(int status);

    // Stops, then makes the row of the playlist the current song without playing it (paused);
    // a null playlist or a row ID of 0, or a row the playlist lacks, leaves no current song
    // (stopped). The play-order list becomes the playlist's rows in the order it shows them.
    void SetPlayerCurrentSong(TonehavenPlaylist* playlist, Poco::UInt64 rowID, bool shuffleAnew);
    // The current song's row: from the current playlist by row ID, else from the library by
    // song ID; false when there is no current song or it cannot be read.
    bool GetCurrentRecord(TonehavenPlaylistRecord& record) const;

    // Applies the record's gain, balance, fades, DC cut, phono curve and phase inversion to
    // the playing song.
    void refreshControls(const TonehavenPlaylistRecord& record);
    // For a file player: its markers become the record's, in seconds at the record's rate.
    void refreshMarkers(const TonehavenPlaylistRecord& record);

    TonehavenPlaylist* GetCurrentPlaylist() const { return m_currentPlaylist; }
    Poco::UInt64 GetCurrentRecordID() const { return m_currentRecordID; }
    Poco::UInt64 GetCurrentSongID() const { return m_currentSongID; }
    // Row IDs of the current playlist in play order, and in the shuffled order.
    const std::vector<Poco::UInt64>& GetPlayOrderList() const { return m_playOrder; }
    const std::vector<Poco::UInt64>& GetShufflePlayOrderList() const { return m_shuffleOrder; }
    // The controls last applied by refreshControls.
    const TonehavenPlaylistRecord& GetAppliedControls() const { return m_controls; }

    // The memory of the maker's USB devices, read from the preferences: whether each was
    // opened once, and the rate and buffer size it opens with.
    void ReadPreferences();
    bool GetConnectedPXCONV7() const { return m_connectedPXCONV7; }
    void SetConnectedPXCONV7(bool connected) { m_connectedPXCONV7 = connected; }
    int GetPXCONV7SampleRate() const { return m_pxConv7SampleRate; }
    int GetPXCONV7BufferSize() const { return m_pxConv7BufferSize; }
    bool GetConnectedIloI() const { return m_connectedIloI; }
    void SetConnectedIloI(bool connected) { m_connectedIloI = connected; }
    int GetIloISampleRate() const { return m_iloISampleRate; }
    int GetIloIBufferSize() const { return m_iloIBufferSize; }

    // The device rate the players should prefer; logged.
    void setIdealAudioDeviceSampleRate(double rate);
    double getIdealAudioDeviceSampleRate() const { return m_idealAudioDeviceSampleRate; }

    // 0 when no recording is under way (1 standby, 2 recording).
    int GetRecorderStatus() const { return m_recorderStatus; }
    void SetRecorderStatus(int status) { m_recorderStatus = status; }

    // The transport is not owned; null for none.
    void SetTransport(Transport* transport);
    // The transport's time; 0 without one.
    double GetCurTimeSecond() const;
    // Moves a file player; false without one.
    bool SetCurTimeSecond(double seconds);
    // Whether the transport is a file player that reports itself busy. Inline: background
    // work of other libraries asks it between blocks.
    bool IsFilePlayerBusy() const
    {
        const juce::ScopedLock lock(m_transportLock);
        return m_transport && m_transport->IsFilePlayer() && m_transport->IsBusy();
    }

private:
    friend class CTJESingleton<CTHHost>;
    CTHHost() = default;
    ~CTHHost() override = default;

    int m_playerStatus = kStopped;
    TonehavenPlaylist* m_currentPlaylist = nullptr;
    Poco::UInt64 m_currentRecordID = 0;
    Poco::UInt64 m_currentSongID = 0;
    std::vector<Poco::UInt64> m_playOrder;
    std::vector<Poco::UInt64> m_shuffleOrder;
    TonehavenPlaylistRecord m_controls;
    bool m_connectedPXCONV7 = false;
    int m_pxConv7SampleRate = 5644800;
    int m_pxConv7BufferSize = 65536;
    bool m_connectedIloI = false;
    int m_iloISampleRate = 11289600;
    int m_iloIBufferSize = 65536;
    double m_idealAudioDeviceSampleRate = 0.0;
    int m_recorderStatus = 0;
    mutable juce::CriticalSection m_transportLock;
    Transport* m_transport = nullptr;
};
