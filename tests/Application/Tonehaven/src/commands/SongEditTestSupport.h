#pragma once
// Shared by the tests of the edits that make new songs out of old ones: audio fixtures made by
// sox, song rows of them, a transport standing in for the player (the host's seam for the
// play position) and reading a song row's audio through the song reader.
#include <string>
#include <vector>

#include "ActionTestSupport.h"
#include "Playlist.h"
#include "SongRead.h"
#include "models/TrackInfo.h"
#include "support/AudioPeers.h"

namespace actiontest {

constexpr int kRate = 8000;

// The player as the host sees it: a play position that edits read and move.
class FakeTransport : public CTHHost::Transport {
public:
    double GetCurTimeSecond() const override { return time; }
    void SetCurTimeSecond(double seconds) override { time = seconds; }
    double time = 0.0;
};

class SongEditFixture : public ActionFixture {
protected:
    void SetUp() override
    {
        ActionFixture::SetUp();
        host->SetTransport(&transport);
    }
    void TearDown() override
    {
        host->SetTransport(nullptr);
        ActionFixture::TearDown();
    }

    // A 16-bit WAV file of the seconds at 8 kHz, a sine of its own frequency per file.
    std::string Tone(const std::string& name, double seconds, int channels = 1)
    {
        const std::string path = dir.path() + "/" + name + ".wav";
        testsupport::runOrFail("sox -n -r " + std::to_string(kRate) + " -b 16 -c " + std::to_string(channels) + " " +
                               testsupport::shellQuote(path) + " synth " + std::to_string(seconds) + " sine " +
                               std::to_string(100 + 37 * ++m_tones) + " vol 0.5");
        return path;
    }

    TonehavenPlaylistRecord AudioSong(const std::string& title, double seconds, int channels = 1)
    {
        TonehavenPlaylistRecord r;
        r.FilePaths = managertest::FilePaths(Tone(title, seconds, channels));
        r.Title = title;
        r.FileFormat = "WAV";
        r.SampleRate = kRate;
        r.NumChannels = Poco::UInt16(channels);
        r.BitsPerSample = Poco::UInt16(16);
        r.SetTotalTime(int(seconds));
        return r;
    }

    // Adds the songs to the playlist (null: the library) and answers their rows there.
    Records Add(TonehavenPlaylist* playlist, Records songs)
    {
        manager->addSongs(playlist ? playlist : library, songs, nullptr);
        return songs;
    }

    // Plays the row of the playlist at the time.
    void Play(TonehavenPlaylist* playlist, Poco::UInt64 rowID, double seconds)
    {
        host->SetPlayerCurrentSong(playlist, rowID, false);
        host->SetPlayerStatus(CTHHost::kPlaying);
        transport.time = seconds;
    }

    void Select(TonehavenPlaylist* playlist, const Records& rows)
    {
        manager->setCurrentPlaylist(playlist);
        SongListControlParameter::selectedRecordIDs.clear();
        for (const auto& r : rows)
            SongListControlParameter::selectedRecordIDs.insert(Poco::UInt64(r.Id));
    }

    // Every channel of the song row as the song reader reads it (left-justified 32-bit).
    std::vector<std::vector<int32_t>> ReadSong(const TonehavenPlaylistRecord& record)
    {
        CPlaylistSong song;
        CSongRead reader;
        EXPECT_TRUE(Tonehaven::TrackInfo::deserializeSong(juce::String::fromUTF8(record.FilePaths.c_str()), song));
        EXPECT_TRUE(reader.OpenSong(&song, false));
        const int channels = std::max<int>(reader.GetNumChannels(), 1);
        reader.SetOutputBufferChannels(uint16_t(channels));
        std::vector<std::vector<int32_t>> out(std::size_t(channels), std::vector<int32_t>(std::size_t(reader.GetNumSamples())));
        std::vector<int32_t*> pointers;
        for (auto& c : out)
            pointers.push_back(c.data());
        uint32_t done = 0;
        while (done < out[0].size()) {
            const uint32_t n = reader.ReadAudioData(pointers.data(), uint32_t(out[0].size() - done), done);
            if (n == 0)
                break;
            done += n;
        }
        EXPECT_EQ(done, out[0].size());
        return out;
    }

    // ffprobe's duration of a file in seconds.
    double ProbeSeconds(const std::string& path)
    {
        const auto r = testsupport::run("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                        testsupport::shellQuote(path));
        return std::stod(r.output.empty() ? "0" : r.output);
    }

    std::string File(const std::string& name) const { return dir.path() + "/" + name; }

    // The dump without the row-ID counters of sqlite_sequence, which never go back: undo leaves
    // the rows, row IDs and play orders as they were, while a row ID once handed out stays used.
    std::string DumpRows(bool disc = false)
    {
        std::string rows;
        for (const auto& line : managertest::Lines(Dump(disc)))
            if (line.rfind("INSERT INTO sqlite_sequence", 0) != 0)
                rows += line + "\n";
        return rows;
    }

    FakeTransport transport;

private:
    int m_tones = 0;
};

}  // namespace actiontest
