/*
 * Writes takes as sets of mono DSDIFF files, reads them back as one multichannel source, and
 * checks the sink that spreads channels over several files. Most tests build their tracks from
 * seeded bytes, so what comes back can be compared byte for byte with what went in. Counts and
 * positions are in one-bit samples per channel, eight to a byte, which is why sizes appear
 * multiplied by 8. A set is closed, or its sink destroyed, before its files are read. The failure
 * tests cut files, limit file sizes or lock folders, then check both the reported result and what
 * is left on disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileReadBase.h"
#include "DsdiffFileRead.h"
#include "HighcrestFileUtil.h"
#include "MultipleAudioRecorderOutput.h"
#include "MultipleMonoDsdiffFileRead.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "TrackFilesFixtures.h"

namespace {

namespace fs = std::filesystem;
using trackfiles::Bytes;
using testsupport::narrow;
using testsupport::widen;

// In samples per second per channel.
constexpr uint32_t kDsd64 = 2822400;

// A take of `tracks` mono track files of `bytes` bytes each, written through the set writer in
// blocks of 4096 bytes as the recorder's writer thread does; track t holds seed 100 + t.
struct Take {
    // Both vectors share the track index: paths[t] names the file that holds data[t].
    std::vector<std::string> paths;
    std::vector<Bytes> data;
};

// Failures are recorded with EXPECT because the function returns a value, so the take comes back
// even when a write failed. The paths keep the form of `base`: a relative base gives relative
// paths, valid only in the folder that was current during the call.
Take writeTake(const std::string& base, int tracks, size_t bytes, uint32_t rate = kDsd64)
{
    Take take;
    MultipleMonoDsdiffFileWrite writer(rate);
    for (int t = 0; t < tracks; ++t) {
        take.paths.push_back(base + "_" + std::to_string(t) + ".dff");
        take.data.push_back(trackfiles::dsdBytes(bytes, 100 + t));
        EXPECT_TRUE(writer.OpenNewChannel(widen(take.paths.back())));
    }
    EXPECT_EQ(writer.GetNumChannels(), tracks);
    // The last block may be shorter: 10000 bytes go out as 4096, 4096 and 1808.
    for (size_t done = 0; done < bytes; done += 4096) {
        const size_t n = std::min<size_t>(4096, bytes - done);
        std::vector<const uint8_t*> blocks;
        for (auto& d : take.data)
            blocks.push_back(d.data() + done);
        EXPECT_EQ(writer.WriteAudioData(blocks.data(), static_cast<uint32_t>(8 * n)), 8 * n);
    }
    // Closing here lets callers open, cut or compare the files at once.
    EXPECT_TRUE(writer.CloseAllFiles());
    return take;
}

std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no specified order, so they are sorted to make
    // comparisons with a fixed list possible.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TrackFiles, TakeWrittenAsMonoFilesIsReadBackAsOneSource)
{
    testsupport::TempDir dir;
    // Relative, non-ASCII paths as a project folder may have.
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    const Take take = writeTake("Sitzung Ä", 3, 10000);
    // The current folder belongs to the whole process, so it is put back before any ASSERT below
    // can leave the test. From here on the files are reached through the full path.
    fs::current_path(saved);

    MultipleMonoDsdiffFileRead reader;
    for (int t = 0; t < 3; ++t) {
        const std::string path = dir.path() + "/" + take.paths[t];
        // Each file is one channel of one bit at the take's rate.
        CDsdiffFileRead one(0);
        ASSERT_EQ(one.OpenFile(widen(path)), 0);
        EXPECT_EQ(one.GetNumChannels(), 1);
        EXPECT_EQ(one.GetBitsPerSample(), 1);
        EXPECT_EQ(one.GetSampleRate(), kDsd64);
        ASSERT_TRUE(reader.OpenNewChannel(widen(path), 0.01f * t)) << narrow(reader.GetLastError());
        // The sound chunk holds the written bytes exactly.
        EXPECT_EQ(trackfiles::soundData(testsupport::readFile(path)), take.data[t]);
    }
    EXPECT_EQ(reader.GetNumChannels(), 3);
    EXPECT_EQ(reader.GetSampleRate(), kDsd64);
    EXPECT_EQ(reader.GetBitsPerSample(), 1);
    EXPECT_EQ(reader.GetNumSamples(), 80000);
    // Each track was opened with an offset of 0.01 times its index, so the third has 0.02. An
    // index past the last track throws.
    EXPECT_FLOAT_EQ(reader.GetDcOffsetLevel(2), 0.02f);
    EXPECT_THROW(reader.GetDcOffsetLevel(3), std::out_of_range);

    std::vector<Bytes> got(3, Bytes(10000));
    uint8_t* channels[3] = {got[0].data(), got[1].data(), got[2].data()};
    // The first call reads 4000 bytes per channel. The second goes on from that position, and its
    // last argument, also in samples, makes it store from byte 4000 of each buffer, so the two
    // parts join into the whole track.
    EXPECT_EQ(reader.CopyAudioDataTo(channels, 8 * 4000), 8 * 4000u);
    EXPECT_EQ(reader.ReadAudioData(channels, 8 * 6000, 8 * 4000), 8 * 6000u);
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ(got[t], take.data[t]) << t;
    EXPECT_EQ(reader.GetCurSamplePosition(), 80000);

    reader.CloseAllFiles();
    EXPECT_EQ(reader.GetNumChannels(), 0);
}

// A set without tracks still answers queries: it gives a default rate, zero lengths, and position
// 0 for a seek to 800.
TEST(TrackFiles, EmptySet)
{
    MultipleMonoDsdiffFileRead reader;
    EXPECT_EQ(reader.GetSampleRate(), 2822400u);
    EXPECT_EQ(reader.GetNumChannels(), 0);
    EXPECT_EQ(reader.GetNumSamples(), 0);
    EXPECT_EQ(reader.GetCurSamplePosition(), 0);
    EXPECT_EQ(reader.SetCurSamplePosition(800), 0);
    uint8_t byte = 0x11;
    uint8_t* channels[1] = {&byte};
    EXPECT_EQ(reader.ReadAudioData(channels, 8, 0), 0u);
    EXPECT_EQ(reader.CopyAudioDataTo(channels, 8), 0u);
    // With no tracks the caller's buffer is left untouched, unlike a read at the end of an opened
    // set, which fills it with the silence pattern.
    EXPECT_EQ(byte, 0x11);
}

TEST(TrackFiles, TracksThatDoNotBelongAreRefusedNamingTheFile)
{
    testsupport::TempDir dir;
    const Take take = writeTake(dir.file("take"), 1, 1000);
    ASSERT_TRUE(trackfiles::writeDsdiff(dir.file("stereo.dff"), kDsd64, 2, 1000));
    ASSERT_TRUE(trackfiles::writeDsdiff(dir.file("dsd128.dff"), 2 * kDsd64, 1, 1000));
    // One byte more or less than the first track.
    ASSERT_TRUE(trackfiles::writeDsdiff(dir.file("longer.dff"), kDsd64, 1, 1002));
    // The helper can only lower a chunk's size, so the file starts at 1002 bytes and is set to
    // 1001, which is 8008 samples. The shorter one goes from 1000 to 999 bytes, or 7992 samples.
    ASSERT_TRUE(trackfiles::setSoundChunkSize(dir.file("longer.dff"), 1001));
    ASSERT_TRUE(trackfiles::writeDsdiff(dir.file("shorter.dff"), kDsd64, 1, 1000));
    ASSERT_TRUE(trackfiles::setSoundChunkSize(dir.file("shorter.dff"), 999));
    ASSERT_TRUE(testsupport::writeFile(dir.file("text.dff"), std::string("not a DSDIFF file at all")));
    // Same shape as the first track but other bytes, as its seed differs: content plays no part in
    // whether a track belongs.
    ASSERT_TRUE(trackfiles::writeDsdiff(dir.file("same.dff"), kDsd64, 1, 1000));

    MultipleMonoDsdiffFileRead reader;
    ASSERT_TRUE(reader.OpenNewChannel(widen(take.paths[0]), 0.0f));
    // Each case pairs a file with the words its error must contain besides the full path.
    // missing.dff is never created.
    for (const auto& [name, why] : std::vector<std::pair<std::string, std::string>>{
             {"stereo.dff", "2 channels"},
             {"dsd128.dff", "5644800 Hz"},
             {"longer.dff", "8008 samples"},
             {"shorter.dff", "7992 samples"},
             {"text.dff", "not a DSDIFF file"},
             {"missing.dff", "cannot be opened"}}) {
        EXPECT_FALSE(reader.OpenNewChannel(dir.wfile(name), 0.0f)) << name;
        const std::string error = narrow(reader.GetLastError());
        EXPECT_NE(error.find(dir.file(name)), std::string::npos) << error;
        EXPECT_NE(error.find(why), std::string::npos) << error;
        // The set keeps the channel opened before.
        EXPECT_EQ(reader.GetNumChannels(), 1);
    }
    EXPECT_TRUE(reader.OpenNewChannel(dir.wfile("same.dff"), 0.0f));
    // A successful open clears the error left by the refusals before it.
    EXPECT_TRUE(reader.GetLastError().empty());
    EXPECT_EQ(reader.GetNumChannels(), 2);
}

// A track file cut short before the set is opened (the first track or a later one): it is
// taken, named as cut, and the set is as long as what every track holds; reading to that end
// is no read error. A track that is merely of another length stays refused (above).
TEST(TrackFiles, TracksCutShortBeforeOpeningAreReadAsFarAsTheyReach)
{
    // Both places matter: the first track is the one later tracks are measured against, so a cut
    // there must not get the whole tracks after it refused.
    for (const int cut : {0, 1}) {
        SCOPED_TRACE(cut);
        testsupport::TempDir dir;
        const Take take = writeTake(dir.file("take"), 3, 1000);
        const auto [start, size] = trackfiles::topChunk(testsupport::readFile(take.paths[cut]), "DSD ");
        ASSERT_EQ(size, 1000u);
        // Keeps 600 of the 1000 sound bytes while the chunk header still says 1000. That mismatch
        // marks the track as cut; a track whose header itself gives another length is refused.
        fs::resize_file(take.paths[cut], start + 600);
        MultipleMonoDsdiffFileRead reader;
        for (const auto& path : take.paths)
            ASSERT_TRUE(reader.OpenNewChannel(widen(path), 0.0f)) << narrow(reader.GetLastError());
        EXPECT_EQ(reader.GetNumChannels(), 3);
        EXPECT_EQ(reader.GetNumSamples(), 8 * 600);
        EXPECT_EQ(reader.GetCutOffTracks(), std::vector<std::wstring>{widen(take.paths[cut])});
        std::vector<Bytes> got(3, Bytes(1000, 0));
        uint8_t* channels[3] = {got[0].data(), got[1].data(), got[2].data()};
        // Asks for 8000 samples and gets 4800, the length the set took from its shortest track at
        // opening.
        EXPECT_EQ(reader.ReadAudioData(channels, 8 * 1000, 0), 8 * 600u);
        for (int t = 0; t < 3; ++t)
            EXPECT_TRUE(std::equal(got[t].begin(), got[t].begin() + 600, take.data[t].begin())) << t;
        EXPECT_FALSE(reader.AudioDataReadErrorOccured());
        EXPECT_EQ(reader.SetCurSamplePosition(9000), 8 * 600) << "a seek stays within what all hold";
    }
}

TEST(TrackFiles, SeeksFollowTheFirstTrack)
{
    testsupport::TempDir dir;
    const Take take = writeTake(dir.file("take"), 2, 1000);
    MultipleMonoDsdiffFileRead reader;
    for (const auto& path : take.paths)
        ASSERT_TRUE(reader.OpenNewChannel(widen(path), 0.0f));
    // Seeks round down to a whole byte, since eight samples share one: 805 lands on 800, which is
    // byte 100. Targets outside the take are held to its ends, so 9000 gives 8000 and -5 gives 0.
    for (const auto& [asked, landed] : std::vector<std::pair<int64_t, int64_t>>{
             {0, 0}, {13, 8}, {805, 800}, {7999, 7992}, {8000, 8000}, {9000, 8000}, {-5, 0}}) {
        EXPECT_EQ(reader.SetCurSamplePosition(asked), landed) << asked;
        EXPECT_EQ(reader.GetCurSamplePosition(), landed);
        // The buffers start at zero so that a 0x96 found later must have been written by the
        // reader.
        Bytes a(1, 0), b(1, 0);
        uint8_t* channels[2] = {a.data(), b.data()};
        const uint32_t got = reader.ReadAudioData(channels, 8, 0);
        if (landed < 8000) {
            EXPECT_EQ(got, 8u);
            EXPECT_EQ(a[0], take.data[0][landed / 8]);
            EXPECT_EQ(b[0], take.data[1][landed / 8]);
        } else {
            // At the end the count is 0, yet the requested byte of each channel is filled with the
            // silence pattern.
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(a[0], 0x96);
            EXPECT_EQ(b[0], 0x96);
        }
    }
    // A span: positions count from its start.
    reader.ExtractData(800, 1600);
    // The span runs from sample 800 up to 1600, so 800 samples remain.
    EXPECT_EQ(reader.GetNumSamples(), 800);
    EXPECT_EQ(reader.GetCurSamplePosition(), 0);
}

// A track that loses its end after the set was opened (a drive pulled, a file cut by another
// program): reads give the smallest count of the tracks and the silence pattern after it.
TEST(TrackFiles, ReadGivesTheSmallestCountPaddedWithSilence)
{
    testsupport::TempDir dir;
    const Take take = writeTake(dir.file("take"), 3, 1000);
    MultipleMonoDsdiffFileRead reader;
    for (const auto& path : take.paths)
        ASSERT_TRUE(reader.OpenNewChannel(widen(path), 0.0f));
    const auto fileSize = fs::file_size(take.paths[1]);
    const auto [start, size] = trackfiles::topChunk(testsupport::readFile(take.paths[1]), "DSD ");
    ASSERT_EQ(size, 1000u);
    // The cut comes after the set was opened, so the reader still expects 1000 bytes of this
    // track.
    fs::resize_file(take.paths[1], start + 600);
    ASSERT_LT(fs::file_size(take.paths[1]), fileSize);

    std::vector<Bytes> got(3, Bytes(1000, 0));
    uint8_t* channels[3] = {got[0].data(), got[1].data(), got[2].data()};
    // The count is that of the shortest track, 4800 samples, although the other two buffers are
    // filled to the end. Data past the returned count is therefore not valid for every channel.
    EXPECT_EQ(reader.ReadAudioData(channels, 8 * 1000, 0), 8 * 600u);
    EXPECT_EQ(got[0], take.data[0]);
    EXPECT_EQ(got[2], take.data[2]);
    EXPECT_TRUE(std::equal(got[1].begin(), got[1].begin() + 600, take.data[1].begin()));
    EXPECT_TRUE(std::all_of(got[1].begin() + 600, got[1].end(), [](uint8_t b) { return b == 0x96; }));
    // Here the loss is a read error, because the tracks were whole when the set was opened.
    EXPECT_TRUE(reader.AudioDataReadErrorOccured());
}

TEST(TrackFiles, RemoveFileLeavesNothing)
{
    testsupport::TempDir dir;
    MultipleMonoDsdiffFileWrite writer(kDsd64);
    for (int t = 0; t < 4; ++t)
        ASSERT_TRUE(writer.OpenNewChannel(dir.wfile("take_" + std::to_string(t) + ".dff")));
    EXPECT_EQ(writer.GetNumChannels(), 4);
    EXPECT_EQ(writer.GetBitsPerSample(), 1);
    EXPECT_EQ(writer.GetSampleRate(), kDsd64);
    const Bytes block = trackfiles::dsdBytes(4096, 7);
    const uint8_t* channels[4] = {block.data(), block.data(), block.data(), block.data()};
    EXPECT_EQ(writer.WriteAudioData(channels, 8 * 4096), 8 * 4096u);
    // Removes the files of the whole set while they are still open and already hold sound, and
    // empties the set.
    writer.RemoveFile();
    EXPECT_EQ(writer.GetNumChannels(), 0);
    EXPECT_TRUE(folderNames(dir.path()).empty());
}

// A track file that cannot be created: false naming its path, the tracks before it kept, no
// file of its own left.
TEST(TrackFiles, TrackThatCannotBeCreatedIsReported)
{
    testsupport::TempDir dir;
    fs::create_directory(dir.file("locked"));
    MultipleMonoDsdiffFileWrite writer(kDsd64);
    ASSERT_TRUE(writer.OpenNewChannel(dir.wfile("take_0.dff")));
    const std::string missing = dir.file("no such folder/take_1.dff");
    EXPECT_FALSE(writer.OpenNewChannel(widen(missing)));
    EXPECT_NE(narrow(writer.GetLastError()).find(missing), std::string::npos);
    EXPECT_EQ(writer.GetNumChannels(), 1);
    // Root may write in any folder whatever its permissions, so the locked case would not fail for
    // it and is skipped.
    if (geteuid() != 0) {
        // Without write permission no file can be created in the folder, while read and execute
        // still let folderNames list it.
        fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(writer.OpenNewChannel(dir.wfile("locked/take_1.dff")));
        EXPECT_TRUE(folderNames(dir.file("locked")).empty());
        // The checks above use EXPECT, so a failure there still reaches this line and the folder
        // does not stay locked.
        fs::permissions(dir.file("locked"), fs::perms::owner_all);
    }
    EXPECT_EQ(writer.GetNumChannels(), 1);
    EXPECT_TRUE(writer.CloseAllFiles());
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"locked", "take_0.dff"}));
}

// A full disk while recording: the writer reports the samples that reached every track, not
// the count asked, and the damaged tracks are not kept as if whole.
TEST(TrackFiles, FullDiskIsReportedAndEachTrackKeepsWhatReachedIt)
{
    testsupport::TempDir dir;
    MultipleMonoDsdiffFileWrite writer(kDsd64);
    ASSERT_TRUE(writer.OpenNewChannel(dir.wfile("take_0.dff")));
    ASSERT_TRUE(writer.OpenNewChannel(dir.wfile("take_1.dff")));
    // Each track is fed its own bytes, so sound that reached the wrong file would show.
    const Bytes first = trackfiles::dsdBytes(64 * 1024, 9), second = trackfiles::dsdBytes(64 * 1024, 10);
    uint32_t total = 0;
    bool shortWrite = false;
    size_t headerBytes = 0;
    {
        // Sixteen blocks of 4096 bytes make 65536, one more than the limit even before any header,
        // so a write must come up short within the loop.
        testsupport::FileSizeLimit limit(64 * 1024 - 1);
        for (size_t at = 0; at + 4096 <= first.size() && !shortWrite; at += 4096) {
            const uint8_t* channels[2] = {first.data() + at, second.data() + at};
            const uint32_t took = writer.WriteAudioData(channels, 8 * 4096);
            // The short count is added too, so `total` is what the writer claims reached every
            // track; the files are checked against it below.
            total += took;
            shortWrite = took < 8 * 4096;
        }
        EXPECT_TRUE(shortWrite);
        const uint8_t* channels[2] = {first.data(), second.data()};
        // After a short write the set takes nothing more, which keeps a later block from following
        // a gap.
        EXPECT_EQ(writer.WriteAudioData(channels, 8 * 4096), 0u);
        // Completing a track needs no space beyond what it holds: the limit stays.
        EXPECT_FALSE(writer.CloseAllFiles());
    }
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"take_0.dff", "take_1.dff"}));
    const Bytes* fed[2] = {&first, &second};
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const Bytes file = testsupport::readFile(dir.file("take_" + std::to_string(t) + ".dff"));
        const Bytes sound = trackfiles::soundData(file);
        // An odd take without room for its pad byte keeps its odd size.
        EXPECT_EQ(sound.size(), total / 8);
        EXPECT_TRUE(std::equal(sound.begin(), sound.end(), fed[t]->begin()));
        // The size field after the file's first ID counts what follows the ID and the field
        // itself, 4 + 8 bytes. It must match the shortened file, not the length once planned.
        EXPECT_EQ(testsupport::getBE(file, 4, 8), file.size() - 12);
        // Kept for the last part of the test: the offset at which sound data starts is the space a
        // track needs before its first sound byte.
        headerBytes = trackfiles::topChunk(file, "DSD ").first;
    }
    // Both read back as one take of that length.
    MultipleMonoDsdiffFileRead reader;
    ASSERT_TRUE(reader.OpenNewChannel(dir.wfile("take_0.dff"), 0.0f)) << narrow(reader.GetLastError());
    ASSERT_TRUE(reader.OpenNewChannel(dir.wfile("take_1.dff"), 0.0f)) << narrow(reader.GetLastError());
    EXPECT_EQ(reader.GetNumSamples(), int64_t(total));

    // A track the disk took no sound byte of is not left.
    ASSERT_GT(headerBytes, 0u);
    MultipleMonoDsdiffFileWrite empty(kDsd64);
    {
        // The limit leaves room for the header but not for one byte of sound, so opening succeeds
        // and the first write takes nothing.
        testsupport::FileSizeLimit limit(headerBytes);
        ASSERT_TRUE(empty.OpenNewChannel(dir.wfile("empty_0.dff")));
        const uint8_t* channels[1] = {first.data()};
        EXPECT_EQ(empty.WriteAudioData(channels, 8 * 4096), 0u);
        EXPECT_FALSE(empty.CloseAllFiles());
    }
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"take_0.dff", "take_1.dff"}));
}

TEST(TrackFiles, FanOutGivesEachFileItsChannels)
{
    testsupport::TempDir dir;
    for (const char* format : {"dff", "dsf", "wsd"}) {
        SCOPED_TRACE(format);
        // Held by pointer so that the sink can be destroyed in the middle of the test; `output`
        // must not be used after the reset.
        auto sink = std::make_unique<MultipleAudioRecorderOutput>(format, kDsd64, 1, 2, 0);
        MultipleAudioRecorderOutput& output = *sink;
        EXPECT_EQ(output.GetNumChannels(), 0);
        const uint8_t none = 0;
        const uint8_t* nothing[1] = {&none};
        // With no file open the sink reports the samples as taken, where a reader without tracks
        // returns 0.
        EXPECT_EQ(output.WriteAudioData(nothing, 8), 8u);
        std::vector<std::string> paths;
        for (int k = 0; k < 3; ++k) {
            paths.push_back(dir.file(std::string("group") + std::to_string(k) + "." + format));
            ASSERT_TRUE(output.OpenNewFile(widen(paths.back())));
        }
        // A file that cannot be opened adds no channels: the count stays at three files of two.
        EXPECT_FALSE(output.OpenNewFile(dir.wfile("no such folder/x.dsf")));
        EXPECT_EQ(output.GetNumChannels(), 6);
        std::vector<Bytes> data;
        std::vector<const uint8_t*> channels;
        for (int c = 0; c < 6; ++c)
            data.push_back(trackfiles::dsdBytes(4096, 40 + c));
        for (auto& d : data)
            channels.push_back(d.data());
        EXPECT_EQ(output.WriteAudioData(channels.data(), 8 * 4096), 8 * 4096u);
        // The title is set while the sink still exists, after the sound was written and before its
        // files are completed.
        output.SetMetadataText(MetadataTag::kMetadataTitle, "Take", false);
        // The writers complete their files when the sink goes.
        sink.reset();
        for (int k = 0; k < 3; ++k) {
            // The caller owns the reader returned here, so it goes straight into a unique_ptr.
            std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(widen(paths[k]), true));
            ASSERT_NE(reader, nullptr) << paths[k];
            ASSERT_EQ(reader->GetNumChannels(), 2);
            Bytes a(4096), b(4096);
            uint8_t* read[2] = {a.data(), b.data()};
            EXPECT_EQ(reader->ReadAudioData(read, 8 * 4096, 0), 8 * 4096u);
            // File k holds channels 2k and 2k + 1 of the written block, so the third file gets
            // channels 4 and 5.
            EXPECT_EQ(a, data[2 * k]);
            EXPECT_EQ(b, data[2 * k + 1]);
        }
    }
}

}  // namespace
