// The recorder project file: records built byte by byte are read into songs or refused,
// songs are written into records whose layout Python's struct module reads back, and the
// mark list keeps its order and capacity.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QRProjectFile.h"
#include "QRProjectSong.h"
#include "file/AudioFileWriteBase.h"
#include "file/HighcrestFileUtil.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;
using testsupport::widen;
using Bytes = std::vector<uint8_t>;

void setLE(Bytes& record, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) record[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void setName(Bytes& record, int track, int entry, const std::string& name) {
    const size_t at = 20 + 2772 * static_cast<size_t>(track) + 28 * static_cast<size_t>(entry);
    std::memset(record.data() + at, 0, 20);
    std::memcpy(record.data() + at, name.data(), std::min<size_t>(name.size(), 20));
}

// A PCM project of one series: format 0, 44100 Hz, 16 bits, entries t_e.wav in use.
Bytes makeRecord(int lastTrack = 0, int lastFile = 0) {
    Bytes record(22698, 0);
    setLE(record, 4, 44100, 4);
    setLE(record, 8, 16, 2);
    record[17] = static_cast<uint8_t>(lastTrack);
    setLE(record, 22196, static_cast<uint32_t>(lastFile), 4);
    for (int t = 0; t < 8; ++t)
        for (int e = 0; e < 99; ++e) setName(record, t, e, "t" + std::to_string(t) + "_" + std::to_string(e) + ".wav");
    return record;
}

struct Opened {
    int result;
    std::unique_ptr<CQRProjectFileRead> reader;
    const CPlaylistSong* song() const { return reader->GetPlaylistPtr()->GetSongPtr(0); }
};

Opened openRecord(const TempDir& dir, const Bytes& record, const std::string& name = "Take 1.prj") {
    EXPECT_TRUE(testsupport::writeFile(dir.file(name), record));
    Opened o{0, std::make_unique<CQRProjectFileRead>()};
    o.result = o.reader->OpenFile(dir.wfile(name));
    return o;
}

std::string pieceName(const CPlaylistSong* song, unsigned s, unsigned t, unsigned f) {
    const std::string path = testsupport::narrow(song->GetSectionPtr(s)->GetTrackPtr(t)->GetFilePtr(f)->GetFilePath());
    return path.substr(path.rfind('/') + 1);
}

// A DSD or PCM audio file of the given frames written through the writer factory.
void writeAudio(const std::string& path, const char* format, uint32_t rate, uint16_t bits, uint32_t frames) {
    std::unique_ptr<CAudioFileWriteBase> w(
        HighcrestFileUtil::CreateAudioFileWriteObject(widen(path), format, rate, bits, 2, 0));
    ASSERT_NE(w, nullptr) << path;
    if (bits == 1) {
        std::vector<uint8_t> bytes(frames / 8, 0x96);
        const uint8_t* ch[] = {bytes.data(), bytes.data()};
        ASSERT_EQ(w->WriteAudioData(ch, frames), frames);
    } else {
        std::vector<int32_t> samples(frames, 1 << 20);
        const int32_t* ch[] = {samples.data(), samples.data()};
        ASSERT_EQ(w->WriteAudioData(ch, frames), frames);
    }
    w->CloseFile();
    ASSERT_FALSE(w->HasWriteError());
}

// A project of the given pieces (one section each) written through the project-file writer.
bool writeProject(const std::string& path, const std::vector<std::string>& pieces,
                  const std::vector<uint64_t>& markers = {}) {
    CQRProjectFileWrite writer;
    if (writer.OpenFile(widen(path)) != 0) return false;
    CPlaylistSong* song = writer.GetPlaylistPtr()->CreateNewSong();
    for (const auto& piece : pieces) song->CreateNewSection()->CreateNewTrack()->CreateNewFile()->SetFile(widen(piece), 0, -1, 0);
    song->m_markers = markers;
    writer.CloseFile();
    return writer.WasWritten();
}

TEST(QRProjectFileRead, RecordsAreReadIntoSeriesOrTracks) {
    TempDir dir;
    {
        // One series: consecutive sections of one piece each, in entry order.
        Opened o = openRecord(dir, makeRecord(0, 2));
        ASSERT_EQ(o.result, 0);
        ASSERT_EQ(o.reader->GetPlaylistPtr()->GetNumSongs(), 1u);
        const CPlaylistSong* song = o.song();
        ASSERT_EQ(song->GetNumSections(), 3u);
        for (unsigned s = 0; s < 3; ++s) {
            ASSERT_EQ(song->GetSectionPtr(s)->GetNumTracks(), 1u);
            ASSERT_EQ(song->GetSectionPtr(s)->GetTrackPtr(0)->GetNumFiles(), 1u);
            EXPECT_EQ(pieceName(song, s, 0, 0), "t0_" + std::to_string(s) + ".wav");
        }
        const CPlaylistFile* f = song->GetSectionPtr(0)->GetTrackPtr(0)->GetFilePtr(0);
        EXPECT_EQ(f->GetFilePath(), dir.wfile("t0_0.wav"));
        EXPECT_EQ(f->GetAbsStartSample(), 0);
        EXPECT_EQ(f->GetAbsStopSample(), -1);
        EXPECT_EQ(song->GetSongName(), L"Take 1");
        EXPECT_EQ(o.reader->GetFormatUniqueID(), std::string("QR_PROJ"));
        o.reader->CloseFile();
        EXPECT_EQ(o.reader->GetPlaylistPtr()->GetNumSongs(), 0u);
    }
    {
        // Two tracks sounding together, each a series of three pieces.
        Opened o = openRecord(dir, makeRecord(1, 2));
        ASSERT_EQ(o.result, 0);
        ASSERT_EQ(o.song()->GetNumSections(), 1u);
        ASSERT_EQ(o.song()->GetSectionPtr(0)->GetNumTracks(), 2u);
        for (unsigned t = 0; t < 2; ++t) {
            ASSERT_EQ(o.song()->GetSectionPtr(0)->GetTrackPtr(t)->GetNumFiles(), 3u);
            for (unsigned f = 0; f < 3; ++f)
                EXPECT_EQ(pieceName(o.song(), 0, t, f), "t" + std::to_string(t) + "_" + std::to_string(f) + ".wav");
        }
    }
    // Marks: DSD projects count them in units of 64 samples.
    for (const int format : {0, 2}) {
        Bytes record = makeRecord();
        setLE(record, 0, static_cast<uint32_t>(format), 4);
        if (format == 2) setLE(record, 4, 2822400, 4), setLE(record, 12, 0, 4);
        setLE(record, 22276, 10, 4);
        setLE(record, 22280, 20, 4);
        record[22676] = 2;
        Opened o = openRecord(dir, record);
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.song()->m_markers, (format == 2 ? std::vector<uint64_t>{640, 1280} : std::vector<uint64_t>{10, 20}));
    }
    {
        // A longer file is read from its first 22698 bytes.
        Bytes record = makeRecord();
        record.resize(30000, 0xEE);
        EXPECT_EQ(openRecord(dir, record).result, 0);
    }
}

TEST(QRProjectFileRead, RecordsThatNoRecorderWritesAreRefused) {
    TempDir dir;
    const struct Case {
        const char* what;
        void (*change)(Bytes&);
    } cases[] = {
        {"22697 bytes", [](Bytes& r) { r.resize(22697); }},
        {"format 0 at 22050 Hz", [](Bytes& r) { setLE(r, 4, 22050, 4); }},
        {"format 1 at 321 kbit/s", [](Bytes& r) { setLE(r, 0, 1, 4), setLE(r, 4, 48000, 4), setLE(r, 10, 321, 2); }},
        {"format 1 at 31 kbit/s", [](Bytes& r) { setLE(r, 0, 1, 4), setLE(r, 4, 48000, 4), setLE(r, 10, 31, 2); }},
        {"DSD rate index 3", [](Bytes& r) { setLE(r, 0, 3, 4), setLE(r, 12, 3, 4); }},
        {"format 5", [](Bytes& r) { setLE(r, 0, 5, 4); }},
        {"format -1", [](Bytes& r) { setLE(r, 0, 0xFFFFFFFF, 4); }},
        {"first name starts with 0", [](Bytes& r) { r[20] = 0; }},
        {"negative last file index", [](Bytes& r) { setLE(r, 22196, 0xFFFFFFFF, 4); }},
        {"track index 8", [](Bytes& r) { r[17] = 8; }},
        {"file index 99", [](Bytes& r) { setLE(r, 22196, 99, 4); }},
        {"101 marks", [](Bytes& r) { r[22676] = 101; }},
        {"empty name in use", [](Bytes& r) { setLE(r, 22196, 1, 4), setName(r, 0, 1, ""); }},
        {"name .", [](Bytes& r) { setName(r, 0, 0, "."); }},
        {"name ..", [](Bytes& r) { r[17] = 1, setName(r, 1, 0, ".."); }},
        {"name with /", [](Bytes& r) { setName(r, 0, 0, "../../etc/passwd"); }},
        {"name with \\", [](Bytes& r) { setName(r, 0, 0, "..\\x.wav"); }},
    };
    for (const Case& c : cases) {
        Bytes record = makeRecord();
        c.change(record);
        Opened o = openRecord(dir, record);
        EXPECT_EQ(o.result, 4) << c.what;
        EXPECT_EQ(o.reader->GetPlaylistPtr()->GetNumSongs(), 0u) << c.what;
    }
    // The limits themselves are accepted: track 7, file index 98, 100 marks, MP3 at 320.
    Bytes limits = makeRecord(7, 98);
    limits[22676] = 100;
    EXPECT_EQ(openRecord(dir, limits).result, 0);
    Bytes mp3 = makeRecord();
    setLE(mp3, 0, 1, 4), setLE(mp3, 4, 48000, 4), setLE(mp3, 10, 320, 2);
    EXPECT_EQ(openRecord(dir, mp3).result, 0);
    // A name not in use may hold anything.
    Bytes unused = makeRecord();
    setName(unused, 0, 5, "../x");
    EXPECT_EQ(openRecord(dir, unused).result, 0);

    CQRProjectFileRead reader;
    EXPECT_EQ(reader.OpenFile(dir.wfile("missing.prj")), 2);
}

TEST(QRProjectFileWrite, ADsdSongGivesTheRecordOfItsPieces) {
    TempDir dir;
    writeAudio(dir.file("Take.001.dff"), "DSDIFF", 5644800, 1, 64 * 1000);
    writeAudio(dir.file("Take.002.dff"), "DSDIFF", 5644800, 1, 64 * 500 + 8);
    const std::string prj = dir.file("Take.prj");
    ASSERT_TRUE(writeProject(prj, {dir.file("Take.001.dff"), dir.file("Take.002.dff")}, {6400, 64000, 64000, 64 * 1499 + 5}));
    const Bytes bytes = testsupport::readFile(prj);
    ASSERT_EQ(bytes.size(), 22698u);

    // The layout as Python's struct module reads it from the record's table.
    const auto peer = testsupport::runPython(R"PY(
import struct, sys
d = open(sys.argv[1], 'rb').read()
fmt, rate, bits, mp3, dsd, b16, last_track, b18 = struct.unpack_from('<iIHHIBBB', d, 0)
print('format=%d\nrate=%d\nbits=%d\ndsd=%d\nbyte18=%d\nlast_track=%d' % (fmt, rate, bits, dsd, b18, last_track))
for e in range(3):
    name, size, length = struct.unpack_from('<20sII', d, 20 + 28 * e)
    print('entry%d=%s,%d,%d' % (e, name.rstrip(b'\0').decode(), size, length))
print('track1=%s' % struct.unpack_from('<20s', d, 20 + 2772)[0].rstrip(b'\0').decode())
print('last_file=%d' % struct.unpack_from('<i', d, 22196)[0])
print('four=%s' % d[22200:22204].hex())
print('settings=%s' % ','.join(d[22204 + 8 * t:22210 + 8 * t].hex() for t in range(8)))
count = d[22676]
print('marks=%s' % ','.join(str(v) for v in struct.unpack_from('<%dI' % count, d, 22276)))
)PY", {prj});
    ASSERT_EQ(peer.exitCode, 0) << peer.output;
    const auto got = testsupport::parseKeyValues(peer.output);
    EXPECT_EQ(got.at("format"), "2");
    EXPECT_EQ(got.at("rate"), "5644800");
    EXPECT_EQ(got.at("bits"), "1");
    EXPECT_EQ(got.at("dsd"), "1");
    EXPECT_EQ(got.at("byte18"), "0");
    EXPECT_EQ(got.at("last_track"), "0");
    EXPECT_EQ(got.at("last_file"), "1");
    const size_t size1 = testsupport::readFile(dir.file("Take.001.dff")).size();
    const size_t size2 = testsupport::readFile(dir.file("Take.002.dff")).size();
    EXPECT_EQ(got.at("entry0"), "Take.001.dff," + std::to_string(size1) + ",1000");
    EXPECT_EQ(got.at("entry1"), "Take.002.dff," + std::to_string(size2) + ",500");
    EXPECT_EQ(got.at("entry2"), "WAV_0001,0,0");
    EXPECT_EQ(got.at("track1"), "WAV_0001");
    EXPECT_EQ(got.at("four"), "01010101");
    EXPECT_EQ(got.at("settings"), "404040004065,404040004065,404040004065,404040004065,404040004065,404040004065,"
                                  "404040004065,404040004065");
    EXPECT_EQ(got.at("marks"), "100,1000,1000,1499");

    // Read back: the same pieces, the marks in samples again (to a unit of 64).
    CQRProjectFileRead reader;
    ASSERT_EQ(reader.OpenFile(widen(prj)), 0);
    const CPlaylistSong* song = reader.GetPlaylistPtr()->GetSongPtr(0);
    ASSERT_EQ(song->GetNumSections(), 2u);
    EXPECT_EQ(song->GetSectionPtr(1)->GetTrackPtr(0)->GetFilePtr(0)->GetFilePath(), dir.wfile("Take.002.dff"));
    EXPECT_EQ(song->m_markers, (std::vector<uint64_t>{6400, 64000, 64000, 64 * 1499}));
}

TEST(QRProjectFileWrite, NamesFormatsAndSongsThatCannotBeWritten) {
    TempDir dir;
    // A 21-byte name keeps its first 20 bytes.
    const std::string longName = "abcdefghijklmnopq.wav";
    ASSERT_EQ(longName.size(), 21u);
    writeAudio(dir.file(longName), "WAV", 44100, 16, 1000);
    ASSERT_TRUE(writeProject(dir.file("long.prj"), {dir.file(longName)}, {10, 20}));
    {
        CQRProjectFileRead reader;
        ASSERT_EQ(reader.OpenFile(dir.wfile("long.prj")), 0);
        const CPlaylistSong* song = reader.GetPlaylistPtr()->GetSongPtr(0);
        EXPECT_EQ(pieceName(song, 0, 0, 0), longName.substr(0, 20));
        EXPECT_EQ(song->m_markers, (std::vector<uint64_t>{10, 20}));
        const Bytes bytes = testsupport::readFile(dir.file("long.prj"));
        EXPECT_EQ(testsupport::getLE(bytes, 0, 4), 0u);
        EXPECT_EQ(testsupport::getLE(bytes, 20 + 24, 4), 1000u);
    }

    // Pieces of a format the recorders do not know are stored as -1 and refused on reading.
    writeAudio(dir.file("a.aif"), "AIFF", 44100, 16, 1000);
    ASSERT_TRUE(writeProject(dir.file("aiff.prj"), {dir.file("a.aif")}));
    EXPECT_EQ(testsupport::getLE(testsupport::readFile(dir.file("aiff.prj")), 0, 4), 0xFFFFFFFFu);
    CQRProjectFileRead reader;
    EXPECT_EQ(reader.OpenFile(dir.wfile("aiff.prj")), 4);

    EXPECT_EQ(CQRProjectFileWrite::GetAudioFormatIndex("bwf"), 0);
    EXPECT_EQ(CQRProjectFileWrite::GetAudioFormatIndex("MP3"), 1);
    EXPECT_EQ(CQRProjectFileWrite::GetAudioFormatIndex("WSD"), 3);
    EXPECT_EQ(CQRProjectFileWrite::GetAudioFormatIndex("DSF"), 4);
    EXPECT_EQ(CQRProjectFileWrite::GetAudioFormatIndex("FLAC"), -1);

    // A song that cannot be read, an empty song and more pieces than the table holds leave
    // no project file, and an older one where it was stays as it was.
    ASSERT_TRUE(testsupport::writeFile(dir.file("old.prj"), std::string("old")));
    EXPECT_FALSE(writeProject(dir.file("old.prj"), {dir.file("missing.wav")}));
    EXPECT_FALSE(writeProject(dir.file("old.prj"), {}));
    EXPECT_FALSE(writeProject(dir.file("old.prj"), std::vector<std::string>(100, dir.file(longName))));
    EXPECT_EQ(testsupport::readFile(dir.file("old.prj")).size(), 3u);
    EXPECT_TRUE(writeProject(dir.file("old.prj"), std::vector<std::string>(99, dir.file(longName))));
    EXPECT_EQ(testsupport::readFile(dir.file("old.prj")).size(), 22698u);
    EXPECT_EQ(testsupport::namesIn(dir.path()).size(), 5u);  // no temporary file left
}

TEST(QRProjectMark, MarksStayAscendingUpToTheirCapacity) {
    CSong song;
    for (uint32_t v : {50u, 10u, 30u, 10u, 0u}) EXPECT_TRUE(song.m_mark.Insert(v));
    EXPECT_EQ(song.m_markCount, 5);
    EXPECT_EQ(std::vector<uint32_t>(song.m_marks, song.m_marks + 5), (std::vector<uint32_t>{0, 10, 10, 30, 50}));
    for (int i = 5; i < 100; ++i) EXPECT_TRUE(song.m_mark.Insert(1000));
    EXPECT_FALSE(song.m_mark.Insert(1));
    EXPECT_EQ(song.m_markCount, 100);
    EXPECT_EQ(song.m_marks[1], 10u);
    song.m_mark.Init();
    EXPECT_EQ(song.m_markCount, 0);
    EXPECT_EQ(song.m_marks[99], 0u);

    // Defaults, and the rates that make a song DSD.
    EXPECT_EQ(song.m_formatIndex, -1);
    EXPECT_EQ(song.m_dsdRateIndex, 1u);
    EXPECT_STREQ(song.m_trackFiles[7][98].name, "WAV_0001");
    song.SetSampleRate(11289600);
    EXPECT_EQ(song.m_dsdRateIndex, 2u);
    EXPECT_EQ(song.m_bitsPerSample, 1);
    song.SetDataSamples(0, 0, 64 * 7 + 63);
    EXPECT_EQ(song.m_trackFiles[0][0].length, 7u);
    song.SetTrackFileName(8, 0, "outside");  // ignored
    song.SetTrackFileName(0, 99, "outside");
}

}  // namespace
