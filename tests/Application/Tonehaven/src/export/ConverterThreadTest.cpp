// The export converter thread against real files: names that stay in their folder, joined
// songs that concatenate to the undivided export, output that does not depend on the number
// of workers, failures and cancels that leave no partial file; files checked with ffprobe and
// flac.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "export/THConverterThread.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace th_test_tonehaven_export_converter_thread {

namespace {

namespace fs = std::filesystem;
using testsupport::shellQuote;

// Exports songs that sox generates in a temporary folder and compares the names, bytes and decoded
// samples that come out with what the song list asked for. The fixture opens a new library table;
// Add turns a source file, or a piece of one, into a row, Params bundles row IDs with a format,
// and Export starts the thread and drives its progress to the end. Exports within one test share
// one output folder, so a test either empties it in between or counts on the suffixes that taken
// names receive. The results are judged by outside programs, which have to be installed.
std::string FilePaths(const std::string& path, int64_t start = 0, int64_t stop = -1)
{
    // The stop is exclusive and -1 means the end of the file, so the ranges 0 to 37000 and 37000
    // to -1 cover a file once, without overlap. A path goes into XML text, hence the escaped
    // ampersand.
    return "<FileInfo><Section><Track><File><FilePath type=\"string\" option=\"absolute\">" +
           juce::String(path).replace("&", "&amp;").toStdString() + "</FilePath><StartSample type=\"integer\">" +
           std::to_string(start) + "</StartSample><StopSample type=\"integer\">" + std::to_string(stop) +
           "</StopSample></File></Track></Section></FileInfo>";
}

// Every entry under a folder, recursively, as relative paths.
std::vector<std::string> Tree(const std::string& folder)
{
    std::vector<std::string> out;
    // Folders are listed as well as files, so even an empty folder left behind makes two listings
    // differ.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        out.push_back(fs::relative(e.path(), folder).string());
    // The iterator's order is unspecified; two listings can be compared only once sorted.
    std::sort(out.begin(), out.end());
    return out;
}

// Waits (30 s at most) until an export is past 2 % or has finished; returns that bound for
// further waits.
std::chrono::steady_clock::time_point WaitUntilUnderWay(CTHConverterThread& t)
{
    // The deadline is fixed once and handed back: a caller that goes on waiting with it spends 30
    // s in total, not 30 s per wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!t.hasFinished() && std::chrono::steady_clock::now() < until) {
        t.updateProgress();
        // In the lists used with this, the first row counts 1 s of 61 or 62, about 1.6 %. A
        // percent weighted by length therefore passes 2 only when the 60 s song is being
        // converted.
        if (t.m_progressPercent.load() > 2.0)
            break;
        // Yielding instead of sleeping keeps the reaction quick, so that the caller can interrupt
        // the song long before its end.
        std::this_thread::yield();
    }
    return until;
}

// Asks ffprobe for four properties of the first audio stream and returns them by name. A failed
// run is recorded but does not stop the test; the caller's at() then throws for the missing key.
std::map<std::string, std::string> Probe(const std::string& path)
{
    // Without section wrappers (nw=1) and with the keys kept (nk is not set), the output is plain
    // key=value lines, which is what parseKeyValues takes.
    const auto r = testsupport::run("ffprobe -v error -select_streams a:0 -show_entries "
                                    "stream=codec_name,sample_rate,channels,duration -of default=nw=1 " +
                                    shellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << path;
    return testsupport::parseKeyValues(r.output);
}

// Records the index of each song the converter announces. The vector has no lock: the tests read
// it after Export has waited for the thread to exit.
struct Listener : CTHConverterThread::Listener {
    // Runs inside the callback, so the converter does not get past the announcement until it
    // returns. A test can change the files at exactly that point.
    std::function<void(int, const juce::String&)> onSong;
    std::vector<int> indexes;
    void currentSongChanged(int index, const juce::String& name) override
    {
        indexes.push_back(index);
        if (onSong)
            onSong(index, name);
    }
};

// Gives a test its own folder, library and row counter, so that no names or rows carry over from
// another test.
class ConverterThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        list = std::make_unique<TonehavenPlaylist>("Library");
        list->OpenTable(dir.file("library.db"), true);
        // Makes the missing parents "a" and "b" too.
        fs::create_directories(out());
        fs::create_directories(dir.file("src"));
    }

    // Two levels below the test's folder, so that a name climbing out of it ("../../x") would
    // still land inside the folder, where a listing sees it.
    std::string out() const { return dir.path() + "/a/b/out"; }
    // Everything below the test's folder but the output folder, as find lists it.
    std::string FindOutside() const
    {
        // The cd makes find print paths that start with "./", which the -path pattern needs to
        // match. The C locale fixes the sorting order, so two results can be compared as plain
        // text.
        const auto r = testsupport::run("cd " + shellQuote(dir.path()) + " && find . -path ./a/b/out -prune -o -print | LC_ALL=C sort");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }

    // A repeatable stereo source made by sox.
    std::string Source(const std::string& name, double seconds, int rate = 44100, int bits = 16,
                       const std::string& synth = "sine 300-900 sine 550")
    {
        // The default synth gives the left channel a sweep and the right one a steady tone, so
        // swapped or doubled channels would change the samples. The -R option makes sox's random
        // numbers, and with them noise and dither, the same on every run.
        const std::string path = dir.file("src/" + name + ".wav");
        testsupport::runOrFail("sox -R -n -r " + std::to_string(rate) + " -b " + std::to_string(bits) + " -c 2 " +
                               shellQuote(path) + " synth " + std::to_string(seconds) + " " + synth + " vol 0.5");
        return path;
    }

    // Adds a song row for the file (or a piece of it) and answers its row ID.
    uint64_t Add(const std::string& title, const std::string& path, int rate, int64_t start = 0, int64_t stop = -1,
                 int seconds = -1)
    {
        TonehavenPlaylistRecord r;
        r.FilePaths = FilePaths(path, start, stop);
        r.Title = title;
        r.FileFormat = "WAV";
        r.SampleRate = rate;
        r.NumChannels = 2;
        r.BitsPerSample = Poco::UInt16(16);
        // Rows that share a file or a title still get different song IDs.
        r.SongID = ++songIDs;
        // Only a negative length is replaced by 1 s. An explicit 0 is kept, which the test with
        // songs of 0 s needs.
        r.SetTotalTime(seconds >= 0 ? seconds : 1);
        list->WriteRecords(std::vector<TonehavenPlaylistRecord>{r});
        // The ID exists only after the write and belongs to the latest insert, so nothing else may
        // be inserted in between.
        return uint64_t(list->GetLastInsertID());
    }

    // Fills a parameter set for the fixture's list and output folder. The set holds a plain
    // pointer to the list, which must outlive a thread made from it. Callers change single fields
    // afterwards.
    CTHConverterThread::ParameterSet Params(const std::vector<uint64_t>& ids, const std::string& format, uint32_t rate,
                                            int bits, int workers = 0)
    {
        CTHConverterThread::ParameterSet p;
        p.songIDs = ids;
        p.songList = list.get();
        p.outputSampleRate = rate;
        p.outputFolder = juce::File(out());
        p.formatUniqueID = format;
        // Type 1 puts a song into one file. Tests below set 0 for a mono file per channel and 2
        // for a folder per song.
        p.fileType = 1;
        p.bitDepth = bits;
        p.maxWorkers = workers;
        return p;
    }

    // Runs the thread to its end (bounded at 30 s per song list) and answers it.
    std::unique_ptr<CTHConverterThread> Export(const CTHConverterThread::ParameterSet& p, Listener* listener = nullptr)
    {
        auto thread = std::make_unique<CTHConverterThread>(p);
        // The listener is set before the start, so that the first song's announcement reaches it.
        thread->setListener(listener);
        thread->startThread();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The loop polls instead of blocking because the progress is updated from this side. Each
        // 20 ms wait returns early when the thread exits.
        while (!thread->hasFinished() && std::chrono::steady_clock::now() < until) {
            thread->updateProgress();
            thread->waitForThreadToExit(20);
        }
        EXPECT_TRUE(thread->hasFinished());
        // The finished flag may be up while the thread is still on its way out. Waiting for the
        // real exit lets callers read the listener and the failed songs without a race.
        thread->waitForThreadToExit(-1);
        return thread;
    }

    // Members are destroyed in reverse order, so the list goes before the folder that holds its
    // database.
    testsupport::TempDir dir;
    std::unique_ptr<TonehavenPlaylist> list;
    uint64_t songIDs = 0;
};

TEST(ConverterThreadNames, HostileTitlesStayInTheirFolderAndFitTheNameLimit)
{
    const juce::String cjk = juce::String::repeatedString(juce::CharPointer_UTF8("\xe6\x9b\xb2"), 300);
    // A title keeps what remains after illegal characters and leading dots are dropped. If nothing
    // remains, its place in the list is used, counted from one: index 2 gives "Track 03".
    const struct {
        juce::String title;
        juce::String expected;
    } cases[] = {
        {"Title", "Title"},     {"../../x", "x"},        {"..", "Track 03"}, {".", "Track 03"},
        {"", "Track 03"},       {".hidden", "hidden"},   {"a/b", "ab"},      {"\"#@,;:<>*^|?\\/", "Track 03"},
    };
    for (const auto& c : cases) {
        const juce::String name = CTHConverterThread::baseNameOf(c.title, 2);
        EXPECT_EQ(name, c.expected) << c.title;
        EXPECT_FALSE(name.containsChar('/'));
    }
    // Cut on a character boundary: whole characters of three bytes, never a broken one.
    const juce::String cut = CTHConverterThread::cutToBytes(CTHConverterThread::baseNameOf(cjk, 0), 250);
    // 83 characters of three bytes make 249; one more would need 252 and pass the limit of 250.
    EXPECT_EQ(cut.getNumBytesAsUTF8(), 249u);
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(cut.toRawUTF8(), 1000));
}

TEST_F(ConverterThreadTest, WritesEachSongUnderItsLegalNameWithCountersAndNothingOutside)
{
    const std::string src = Source("tone", 1.0);
    const juce::String cjk = juce::String::repeatedString(juce::CharPointer_UTF8("\xe6\x9b\xb2"), 300);
    const std::vector<uint64_t> ids{Add("Title", src, 44100),       Add("Title", src, 44100),
                                    Add("../../x", src, 44100),     Add("..", src, 44100),
                                    Add("a/b", src, 44100),         Add(cjk.toStdString(), src, 44100),
                                    Add("|||", src, 44100)};
    // Both listings are taken after the source was made and before the export, so that any
    // difference comes from the export.
    const auto parentBefore = Tree(dir.path() + "/src");
    const std::string outsideBefore = FindOutside();
    Listener listener;
    auto t = Export(Params(ids, "WAV", 48000, 24, 4), &listener);
    EXPECT_TRUE(t->getFailedSongs().empty());
    EXPECT_EQ(listener.indexes.size(), ids.size());
    EXPECT_EQ(Tree(dir.path() + "/src"), parentBefore);
    EXPECT_EQ(FindOutside(), outsideBefore);

    // The fallback names count list places, not fallbacks: ".." is the fourth title and "|||" the
    // seventh. The second "Title" finds its name taken and gets ".1".
    std::vector<std::string> expected{"Title.wav", "Title.1.wav", "x.wav", "Track 04.wav", "ab.wav", "Track 07.wav"};
    // 255 - 4 - 4 leaves 247 bytes, which holds 82 characters of three bytes (246). With ".wav"
    // the name is 250 bytes long.
    const std::string cjkName = CTHConverterThread::cutToBytes(cjk, 255 - 4 - 4).toStdString() + ".wav";
    expected.push_back(cjkName);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testsupport::namesIn(out()), expected);
    for (const auto& name : expected) {
        const auto p = Probe(out() + "/" + name);
        EXPECT_EQ(p.at("codec_name"), "pcm_s24le") << name;
        EXPECT_EQ(p.at("sample_rate"), "48000");
        EXPECT_EQ(p.at("channels"), "2");
        // The tolerance of 0.002 s is 96 frames at 48000 Hz.
        EXPECT_NEAR(std::stod(p.at("duration")), 1.0, 0.002) << name;
    }

    // A second and third export of the same song beside the first: suffixes 2 and 3 follow
    // the ones taken, and mono files of a stereo song take the counter before ".trkN".
    auto again = Params({ids[0]}, "WAV", 44100, 16, 1);
    Export(again);
    EXPECT_TRUE(fs::exists(out() + "/Title.2.wav"));
    // The existing "Title.wav" does not take the mono names: the first mono export is expected
    // without a counter, and the second one gets ".1".
    again.fileType = 0;
    Export(again);
    Export(again);
    for (const char* name : {"Title.trk1.wav", "Title.trk2.wav", "Title.1.trk1.wav", "Title.1.trk2.wav"}) {
        ASSERT_TRUE(fs::exists(out() + "/" + name)) << name;
        EXPECT_EQ(Probe(out() + "/" + name).at("channels"), "1");
    }
}

// A disc recorder's stand-in: the tracks it was asked to open and the frames it took.
class TrackRecorder : public CTHTrackRecorderOutput {
public:
    struct Track {
        std::string title;
        bool continues;
        bool isLast;
        float gap;
        uint64_t frames = 0;
    };
    std::vector<Track> tracks;
    // Starts a new entry, so that the frames written from here on are counted for this track.
    // Returning 0 accepts the track.
    int OpenTrack(const juce::String& title, bool continues, bool isLast, float gap, float) override
    {
        tracks.push_back({title.toStdString(), continues, isLast, gap});
        return 0;
    }
    void RemoveFile() override {}
    uint32_t GetSampleRate() const override { return 44100; }
    uint16_t GetNumChannels() const override { return 2; }
    uint16_t GetBitsPerSample() const override { return 16; }
    uint32_t WriteAudioData(const float* const*, uint32_t count) override { return Take(count); }
    uint32_t WriteAudioData(const int32_t* const*, uint32_t count) override { return Take(count); }

private:
    // Float and integer data are counted alike. The full count is returned to report that all
    // frames were taken; frames before the first track would not be counted.
    uint32_t Take(uint32_t count)
    {
        if (!tracks.empty())
            tracks.back().frames += count;
        return count;
    }
};

TEST_F(ConverterThreadTest, ADiscRecorderGetsOneTrackPerSongJoinedOnlyWithoutGap)
{
    const std::string src = Source("disc", 1.0);
    // The source has 44100 frames: "One" takes the first 20000, "Two" the other 24100, and "Three"
    // starts over at the beginning.
    const std::vector<uint64_t> ids{Add("One", src, 44100, 0, 20000), Add("Two", src, 44100, 20000, -1),
                                    Add("Three", src, 44100)};
    for (const float gap : {0.0f, 2.0f}) {
        TrackRecorder recorder;
        auto p = Params(ids, "", 44100, 16);
        p.recorderOutput = &recorder;
        p.gapSeconds = gap;
        auto t = Export(p);
        // No worker count was requested. One worker is expected because the recorder must get its
        // tracks in list order.
        EXPECT_EQ(t->getWorkerCount(), 1);
        EXPECT_TRUE(t->getFailedSongs().empty());
        ASSERT_EQ(recorder.tracks.size(), 3u);
        // Pieces of one file join without a gap; the next song is a fresh stream.
        EXPECT_FALSE(recorder.tracks[0].continues);
        EXPECT_EQ(recorder.tracks[1].continues, gap == 0.0f);
        EXPECT_FALSE(recorder.tracks[2].continues);
        EXPECT_TRUE(recorder.tracks[2].isLast);
        // This holds in the pass with a gap as well: the 2 s are handed over as a number in
        // OpenTrack, not written as frames.
        EXPECT_EQ(recorder.tracks[0].frames + recorder.tracks[1].frames, 44100u);
        EXPECT_EQ(recorder.tracks[2].frames, 44100u);
        EXPECT_TRUE(testsupport::namesIn(out()).empty());
    }
}

TEST_F(ConverterThreadTest, ARecorderProjectFolderTakesTheCounter)
{
    const std::string src = Source("project", 0.5);
    auto p = Params({Add("Take", src, 44100)}, "WAV", 44100, 16, 1);
    p.fileType = 2;
    Export(p);
    Export(p);
    // The folder stands in for the file here, so the second export gives the folder the counter
    // and leaves the names inside alone.
    EXPECT_EQ(testsupport::namesIn(out()), (std::vector<std::string>{"Take", "Take.1"}));
    EXPECT_FALSE(testsupport::namesIn(out() + "/Take.1").empty());
}

TEST_F(ConverterThreadTest, DividedSongsConcatenateToTheUndividedExportSampleForSample)
{
    const std::string src = Source("whole", 2.0);
    const uint64_t whole = Add("Whole", src, 44100, 0, -1, 2);
    // At 96000 Hz the cut at frame 37000 lies at about 80544.2 output samples, between two of
    // them. The pieces can join exactly only if the converter carries its position and filter
    // state across the cut.
    const uint64_t head = Add("Head", src, 44100, 0, 37000);
    const uint64_t tail = Add("Tail", src, 44100, 37000, -1);
    for (const char* format : {"WAV", "FLAC"}) {
        // Leftovers from the previous format would otherwise remain beside the new files.
        fs::remove_all(out());
        fs::create_directories(out());
        auto p = Params({whole, head, tail}, format, 96000, 24, 4);
        p.ditherType = 1;
        auto t = Export(p);
        ASSERT_TRUE(t->getFailedSongs().empty());
        const std::string ext = std::string(format) == "WAV" ? ".wav" : ".flac";
        const auto w = testsupport::ffmpegDecodeS32(out() + "/Whole" + ext);
        auto joined = testsupport::ffmpegDecodeS32(out() + "/Head" + ext);
        const auto second = testsupport::ffmpegDecodeS32(out() + "/Tail" + ext);
        EXPECT_GT(joined.size(), 0u);
        EXPECT_GT(second.size(), 0u);
        joined.insert(joined.end(), second.begin(), second.end());
        EXPECT_EQ(joined.size(), w.size()) << format;
        // Comparing inside EXPECT_TRUE keeps a failure from printing whole songs of samples.
        EXPECT_TRUE(joined == w) << format;
        if (ext == ".flac") {
            // The flac test decodes the file and checks it against the checksum stored in it.
            for (const char* name : {"Whole.flac", "Head.flac", "Tail.flac"})
                EXPECT_EQ(testsupport::run("flac -t -s " + shellQuote(out() + "/" + name)).exitCode, 0) << name;
        }
    }
}

TEST_F(ConverterThreadTest, OutputDoesNotDependOnTheWorkerCount)
{
    // Twelve songs: pieces of two files (two chains) and independent songs, titles alike.
    const std::string a = Source("a", 1.0, 96000, 24);
    const std::string b = Source("b", 0.6, 44100, 16, "pinknoise");
    // Three adjoining pieces of one file with one title: they form a chain and also need counters
    // for their names.
    std::vector<uint64_t> ids{Add("A", a, 96000, 0, 30000), Add("A", a, 96000, 30000, 70000),
                              Add("A", a, 96000, 70000, -1)};
    // Odd turns are called "Same", even ones "Other 0", "Other 2" and "Other 4". Together with the
    // last song, four songs compete for the name "Same".
    for (int i = 0; i < 6; ++i)
        ids.push_back(Add(i % 2 ? "Same" : "Other " + std::to_string(i), b, 44100));
    ids.push_back(Add("B", b, 44100, 0, 10000));
    ids.push_back(Add("B", b, 44100, 10000, -1));
    ids.push_back(Add("Same", a, 96000));
    for (const auto& [format, rate, bits] : {std::tuple{"WAV", 48000u, 16}, std::tuple{"FLAC", 44100u, 16},
                                            std::tuple{"DSF", 2822400u, 1}}) {
        std::map<std::string, std::vector<uint8_t>> runs[2];
        for (int r = 0; r < 2; ++r) {
            fs::remove_all(out());
            fs::create_directories(out());
            // The first run uses one worker as the reference, the second up to eight.
            auto p = Params(ids, format, rate, bits, r == 0 ? 1 : 8);
            p.ditherType = 1;
            Listener listener;
            auto t = Export(p, &listener);
            ASSERT_TRUE(t->getFailedSongs().empty()) << format;
            EXPECT_EQ(listener.indexes.size(), ids.size());
            for (const auto& name : testsupport::namesIn(out()))
                runs[r][name] = testsupport::readFile(out() + "/" + name);
        }
        // Twelve files for twelve songs: none of the equal titles overwrote another.
        EXPECT_EQ(runs[0].size(), 12u) << format;
        ASSERT_EQ(runs[0].size(), runs[1].size()) << format;
        for (const auto& [name, bytes] : runs[0]) {
            ASSERT_TRUE(runs[1].count(name)) << name;
            // Names are compared along with bytes, so a counter handed out by finishing order
            // instead of list order would show here.
            EXPECT_TRUE(runs[1][name] == bytes) << format << " " << name;
        }
        const auto probe = Probe(out() + "/" + runs[1].begin()->first);
        // ffprobe gives DSD as bytes per second and channel: 2822400 / 8.
        EXPECT_EQ(probe.at("sample_rate"), std::to_string(std::string(format) == "DSF" ? rate / 8 : rate));
        EXPECT_EQ(probe.at("codec_name"), std::string(format) == "DSF"    ? "dsd_lsbf_planar"
                                          : std::string(format) == "WAV" ? "pcm_s16le"
                                                                          : "flac");
    }
}

TEST_F(ConverterThreadTest, FailuresAndCancelLeaveNoPartialFile)
{
    const std::string src = Source("tone", 0.5);
    const std::string longSource = Source("long", 60.0, 44100, 16, "pinknoise");
    // An output folder that does not exist: the first song fails and nothing after it runs.
    {
        auto p = Params({Add("One", src, 44100), Add("Two", src, 44100)}, "WAV", 44100, 16, 1);
        p.outputFolder = juce::File(dir.file("missing"));
        Listener listener;
        auto t = Export(p, &listener);
        // One worker makes the order certain: the first song fails on the missing folder and the
        // second is never announced.
        EXPECT_EQ(t->getFailedSongs(), (std::vector<uint64_t>{p.songIDs[0]}));
        EXPECT_EQ(listener.indexes, (std::vector<int>{0}));
        EXPECT_FALSE(fs::exists(dir.file("missing")));
    }
    // A song whose file does not open at load is passed over; the rest is written.
    {
        const std::string gone = dir.file("src/gone.wav");
        testsupport::writeFile(gone, std::string("not audio"));
        auto t = Export(Params({Add("Broken", gone, 44100), Add("Fine", src, 44100)}, "WAV", 44100, 16, 1));
        EXPECT_TRUE(t->getFailedSongs().empty());
        EXPECT_EQ(testsupport::namesIn(out()), (std::vector<std::string>{"Fine.wav"}));
    }
    // Cancel while the long song converts: the finished song stays, nothing else.
    {
        fs::remove_all(out());
        fs::create_directories(out());
        // Raising a 60 s song to 192000 Hz keeps the converter busy long enough for the cancel to
        // arrive in the middle of it.
        auto p = Params({Add("First", src, 44100), Add("Long", longSource, 44100, 0, -1, 60),
                         Add("Never", src, 44100)},
                        "WAV", 192000, 24, 1);
        p.converterQuality = 1;
        auto t = std::make_unique<CTHConverterThread>(p);
        t->startThread();
        WaitUntilUnderWay(*t);
        ASSERT_FALSE(t->hasFinished()) << "the long song ended before the cancel";
        t->cancel();
        t.reset();  // waits for the thread
        EXPECT_EQ(testsupport::namesIn(out()), (std::vector<std::string>{"First.wav"}));
    }
    // The reader cannot open the song (its file went away after the list was loaded): the
    // song fails, nothing after it is converted, the songs before it stay.
    {
        fs::remove_all(out());
        fs::create_directories(out());
        const std::string vanishing = Source("vanishing", 0.5);
        auto p = Params({Add("Kept", src, 44100), Add("Vanishing", vanishing, 44100), Add("After", src, 44100)},
                        "FLAC", 48000, 24, 1);
        Listener listener;
        // The file exists when the list is loaded and is removed as its song is announced, so it
        // is the later opening that fails.
        listener.onSong = [&](int index, const juce::String&) {
            if (index == 1)
                fs::remove(vanishing);
        };
        auto t = Export(p, &listener);
        EXPECT_EQ(t->getFailedSongs(), (std::vector<uint64_t>{p.songIDs[1]}));
        EXPECT_EQ(listener.indexes, (std::vector<int>{0, 1}));
        EXPECT_EQ(testsupport::namesIn(out()), (std::vector<std::string>{"Kept.flac"}));
        EXPECT_EQ(testsupport::run("flac -t -s " + shellQuote(out() + "/Kept.flac")).exitCode, 0);
    }
    // A source cut short while it is converted: that song fails and leaves no file.
    {
        fs::remove_all(out());
        fs::create_directories(out());
        const std::string cut = Source("cut", 60.0, 44100, 16, "pinknoise");
        auto p = Params({Add("Before", src, 44100), Add("Cut", cut, 44100, 0, -1, 60)}, "WAV", 192000, 24, 1);
        p.converterQuality = 1;
        auto t = std::make_unique<CTHConverterThread>(p);
        t->startThread();
        const auto until = WaitUntilUnderWay(*t);
        ASSERT_FALSE(t->hasFinished()) << "the long song ended before the cut";
        // The source has about 10.5 million bytes; 1 MiB of it is roughly the first 6 s. The
        // reader meets the end far earlier than the row promises.
        fs::resize_file(cut, 1 << 20);
        while (!t->hasFinished() && std::chrono::steady_clock::now() < until)
            t->waitForThreadToExit(20);
        ASSERT_TRUE(t->hasFinished());
        EXPECT_EQ(t->getFailedSongs(), (std::vector<uint64_t>{p.songIDs[1]}));
        EXPECT_EQ(testsupport::namesIn(out()), (std::vector<std::string>{"Before.wav"}));
    }
    // Songs all 0 s long: the percent stays 0, and levels start at -200 dB.
    {
        auto t = std::make_unique<CTHConverterThread>(Params({Add("Zero", src, 44100, 0, -1, 0)}, "WAV", 44100, 16));
        // The starting values differ from the expected ones, which shows that getLeveldB writes
        // the results even before the thread has started.
        float levels[2] = {0, 0};
        int clip = 7;
        t->getLeveldB(levels, clip);
        EXPECT_EQ(levels[0], -200.0f);
        EXPECT_EQ(clip, 0);
        t->startThread();
        while (!t->hasFinished())
            t->waitForThreadToExit(20);
        t->updateProgress();
        // A percent taken from the total length would divide by zero here; the result must stay a
        // plain 0.
        EXPECT_EQ(t->m_progressPercent.load(), 0.0);
    }
}

}  // namespace

}  // namespace th_test_tonehaven_export_converter_thread
