// The reader factories: which reader opens a file for each extension (and for none), which
// readers take the skip-metadata flag, the audio-CD reader before and after the others, and
// null (never an exception) for everything that no reader opens. The files are made by the
// outside tools where one writes the format (ffmpeg, flac, mutagen), else by hand or by our
// own writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DsdFixtures.h"
#include "file/AifcSowtFileRead.h"
#include "file/AudioCDRead.h"
#include "file/AudioFileReadBase.h"
#include "file/BwfFileRead.h"
#include "file/CompressedFileReadFactory.h"
#include "file/HighcrestFileUtil.h"
#include "file/WsdFileWrite.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace th_test_file_reader_factory {

namespace {

using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::widen;
using Bytes = std::vector<uint8_t>;
using Reader = std::unique_ptr<CAudioFileReadBase>;

const char* const kTitle = "Factory Title";

using testsupport::runOrFail;

// One file of every format the factory knows, each carrying the title kTitle.
struct Fixture {
    std::string name;      // file name with its usual extension
    std::string formatID;  // of the reader that must open it
    bool aifc;             // opened by the AIFC "sowt" reader
    bool skipReachesIt;    // the skip flag reaches its reader (its tags are then not read)
};

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> list = {
        {"plain.wav", "WAV", false, false},   {"broadcast.wav", "BWF", false, false},
        {"aiff.aiff", "AIFF", false, false}, {"sowt.aiff", "AIFF", true, true},
        {"dsd.dsf", "DSF", false, false},    {"wsd.wsd", "WSD", false, false},
        {"dff.dff", "DSDIFF", false, false}, {"flac.flac", "FLAC", false, true},
    };
    return list;
}

class ReaderFactory : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_ready = false;
        s_dir = new TempDir;
        const std::string lavfi = "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:duration=0.1 -ac 2 ";
        const std::string title = " -metadata title=" + shellQuote(kTitle) + " ";
        runOrFail(lavfi + "-c:a pcm_s16le" + title + shellQuote(file("plain.wav")));
        runOrFail(lavfi + "-c:a pcm_s24le -write_bext 1 -metadata originator=Tonehaven" + title +
                  shellQuote(file("broadcast.wav")));
        runOrFail(lavfi + "-c:a pcm_s16be -write_id3v2 1" + title + "-f aiff " + shellQuote(file("aiff.aiff")));
        runOrFail(lavfi + "-c:a pcm_s16le -write_id3v2 1" + title + "-f aiff " + shellQuote(file("sowt.aiff")));
        runOrFail(lavfi + "-c:a pcm_s16le -f wav " + shellQuote(file("flac-source.wav")));
        runOrFail("flac -s -f --tag=TITLE=" + shellQuote(kTitle) + " -o " + shellQuote(file("flac.flac")) + " " +
                  shellQuote(file("flac-source.wav")));

        dsdfixture::DsfFixture dsf;
        dsf.channels = dsdfixture::noiseChannels(2, 8192);
        ASSERT_TRUE(testsupport::writeFile(file("dsd.dsf"), dsdfixture::buildDsf(dsf)));
        const auto r = testsupport::runPython(
            "import sys\nfrom mutagen.dsf import DSF\nfrom mutagen.id3 import TIT2\n"
            "f = DSF(sys.argv[1])\nf.add_tags()\nf.tags.add(TIT2(encoding=3, text=sys.argv[2]))\nf.save()\n",
            {file("dsd.dsf"), kTitle});
        ASSERT_EQ(r.exitCode, 0) << r.output;

        dsdfixture::DsdiffFixture dff;
        dff.channels = dsdfixture::noiseChannels(2, 8192);
        dff.title = kTitle;
        ASSERT_TRUE(testsupport::writeFile(file("dff.dff"), dsdfixture::buildDsdiff(dff)));

        // No outside tool writes WSD.
        CWsdFileWrite wsd;
        ASSERT_EQ(wsd.OpenFile(widen(file("wsd.wsd")), 2822400, 1, 2, 0), 0);
        wsd.GetMetadataTagPtr()->SetMetadataText(MetadataTag::kMetadataTitle, kTitle, false);
        const Bytes left(4096, 0x69), right(4096, 0x96);
        const uint8_t* channels[2] = {left.data(), right.data()};
        ASSERT_EQ(wsd.WriteAudioData(channels, 8 * 4096), 8u * 4096);
        wsd.CloseFile();

        // Every fixture also without extension and with its extension in capitals.
        for (const Fixture& f : fixtures()) {
            const std::string stem = f.name.substr(0, f.name.find('.'));
            const std::string ext = f.name.substr(f.name.find('.'));
            std::string upper = ext;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            std::filesystem::copy_file(file(f.name), file(stem));
            std::filesystem::copy_file(file(f.name), file(stem + "-upper" + upper));
        }
        s_ready = true;
    }
    // A fixture that could not be made fails every test rather than skipping it.
    void SetUp() override { ASSERT_TRUE(s_ready) << "the fixture files could not be made"; }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    static std::string file(const std::string& name) { return s_dir->file(name); }
    static std::string stem(const Fixture& f) { return f.name.substr(0, f.name.find('.')); }
    static std::string upper(const Fixture& f) {
        std::string ext = f.name.substr(f.name.find('.'));
        for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return stem(f) + "-upper" + ext;
    }

    static Reader create(const std::string& path, bool skip = false) {
        return Reader(HighcrestFileUtil::CreateAudioFileReadObject(widen(path), skip));
    }

    static TempDir* s_dir;
    static bool s_ready;
};

TempDir* ReaderFactory::s_dir = nullptr;
bool ReaderFactory::s_ready = false;

std::string idOf(const Reader& reader) { return reader ? reader->GetFormatUniqueID() : "(null)"; }

TEST_F(ReaderFactory, EachFormatOpensThroughItsReaderByExtensionInAnyCase) {
    for (const Fixture& f : fixtures()) {
        for (const std::string& name : {f.name, upper(f)}) {
            const Reader reader = create(file(name));
            ASSERT_NE(reader, nullptr) << name;
            EXPECT_EQ(idOf(reader), f.formatID) << name;
            EXPECT_EQ(dynamic_cast<CAifcSowtFileRead*>(reader.get()) != nullptr, f.aifc) << name;
            EXPECT_EQ(reader->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataTitle), kTitle) << name;
            EXPECT_GT(reader->GetNumSamples(), 0) << name;
        }
    }
}

TEST_F(ReaderFactory, BroadcastWaveGoesToTheBwfReaderAndPlainWaveToTheWavReader) {
    // Both are WAV files to the WAV reader: only the order keeps the "bext" record.
    const Reader bwf = create(file("broadcast-upper.WAV"));
    ASSERT_NE(bwf, nullptr);
    EXPECT_NE(dynamic_cast<CBwfFileRead*>(bwf.get()), nullptr);
    const Reader wav = create(file("plain.wav"));
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(dynamic_cast<CBwfFileRead*>(wav.get()), nullptr);
    EXPECT_EQ(idOf(wav), "WAV");
    // ".bwf" is the BWF reader's alone.
    std::filesystem::copy_file(file("broadcast.wav"), file("renamed.bwf"), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(file("plain.wav"), file("plain-renamed.bwf"), std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(idOf(create(file("renamed.bwf"))), "BWF");
    EXPECT_EQ(create(file("plain-renamed.bwf")), nullptr);
}

TEST_F(ReaderFactory, APathWithoutExtensionTriesEveryReader) {
    for (const Fixture& f : fixtures()) {
        const Reader reader = create(file(stem(f)));
        ASSERT_NE(reader, nullptr) << stem(f);
        // The compressed-file reader comes before the FLAC reader and may claim a FLAC file
        // without extension; every other format has its own reader first.
        if (f.formatID != "FLAC") {
            EXPECT_EQ(idOf(reader), f.formatID) << stem(f);
        }
        EXPECT_EQ(dynamic_cast<CAifcSowtFileRead*>(reader.get()) != nullptr, f.aifc) << stem(f);
    }
}

TEST_F(ReaderFactory, TheSkipFlagReachesOnlyTheAifcAndCodecReaders) {
    for (const Fixture& f : fixtures()) {
        for (const std::string& name : {f.name, stem(f)}) {
            const Reader reader = create(file(name), true);
            ASSERT_NE(reader, nullptr) << name;
            const std::string title = reader->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataTitle);
            if (f.skipReachesIt) {
                EXPECT_TRUE(reader->m_skipMetaData) << name;
                EXPECT_EQ(title, "") << name;
            } else {
                EXPECT_FALSE(reader->m_skipMetaData) << name;
                EXPECT_EQ(title, kTitle) << name;
            }
        }
    }
}

TEST_F(ReaderFactory, WhatNoReaderOpensIsNull) {
    const std::string garbage = file("garbage.wav");
    ASSERT_TRUE(testsupport::writeFile(garbage, std::string(5000, 'x')));
    const std::vector<std::string> paths = {
        file("plain.xyz"),     // an extension no reader claims (the file is a good WAV file)
        file("no-such.wav"),   // missing
        file("no-such"),       // missing, without extension
        garbage,               // not a WAV file
        s_dir->path(),         // a folder
        file("dsd.dsf.bak"),  // a DSF file under an unknown extension
    };
    std::filesystem::copy_file(file("plain.wav"), file("plain.xyz"), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(file("dsd.dsf"), file("dsd.dsf.bak"), std::filesystem::copy_options::overwrite_existing);
    for (const std::string& path : paths) EXPECT_EQ(create(path), nullptr) << path;
    // A file of one format under another format's extension is refused by that reader.
    for (const auto& [source, name] : std::map<std::string, std::string>{
             {"plain.wav", "wav-as.dsf"}, {"dsd.dsf", "dsf-as.dff"}, {"flac.flac", "flac-as.aiff"},
             {"dff.dff", "dff-as.wsd"}, {"sowt.aiff", "aifc-as.wav"}}) {
        std::filesystem::copy_file(file(source), file(name), std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(create(file(name)), nullptr) << name;
    }
    EXPECT_EQ(HighcrestFileUtil::CreateAudioFileReadObject(L"", false), nullptr);
    EXPECT_EQ(HighcrestFileUtil::CreateAudioFileReadObject(static_cast<const wchar_t*>(nullptr), false), nullptr);
    EXPECT_EQ(HighcrestFileUtil::CreateAudioFileWithAttachedPictureReadObject(L""), nullptr);
}

TEST_F(ReaderFactory, DamagedFilesGiveNullOrAReaderNeverAnException) {
    // Every fixture cut at several lengths and with its header bytes overwritten, under its
    // own extension and without one.
    TempDir damaged;
    for (const Fixture& f : fixtures()) {
        const Bytes whole = testsupport::readFile(file(f.name));
        for (const size_t cut : {size_t{0}, size_t{4}, size_t{12}, size_t{40}, size_t{100}, whole.size() / 2}) {
            for (const bool scramble : {false, true}) {
                Bytes bytes(whole.begin(), whole.begin() + static_cast<long>(std::min(cut, whole.size())));
                if (scramble) {
                    bytes = whole;
                    for (size_t i = 8; i < std::min<size_t>(bytes.size(), 8 + cut); i += 3) bytes[i] ^= 0xA5;
                }
                const std::string base = stem(f) + "-" + std::to_string(cut) + (scramble ? "s" : "c");
                const std::string ext = f.name.substr(f.name.find('.'));
                for (const std::string& name : {base + ext, base}) {
                    ASSERT_TRUE(testsupport::writeFile(damaged.file(name), bytes));
                    Reader reader;
                    EXPECT_NO_THROW(reader = create(damaged.file(name))) << name;
                    if (!reader) continue;
                    // What opens must also read without harm.
                    std::vector<int32_t> left(4096), right(4096);
                    int32_t* channels[2] = {left.data(), right.data()};
                    EXPECT_NO_THROW(reader->ReadAudioData(channels, 4096, 0)) << name;
                    std::unique_ptr<CAudioFileReadBase> picture;
                    EXPECT_NO_THROW(picture.reset(HighcrestFileUtil::CreateAudioFileWithAttachedPictureReadObject(
                        widen(damaged.file(name)))))
                        << name;
                }
            }
        }
    }
}

TEST_F(ReaderFactory, PictureReaderSearchLeavesOutWsdAndReadsTagsWhatever) {
    for (const Fixture& f : fixtures()) {
        for (const std::string& name : {f.name, stem(f)}) {
            const Reader reader(HighcrestFileUtil::CreateAudioFileWithAttachedPictureReadObject(widen(file(name))));
            if (f.formatID == "WSD") {
                EXPECT_EQ(reader, nullptr) << name;
                continue;
            }
            ASSERT_NE(reader, nullptr) << name;
            if (f.formatID != "FLAC" || name == f.name) {
                EXPECT_EQ(idOf(reader), f.formatID) << name;
            }
            EXPECT_FALSE(reader->m_skipMetaData) << name;
            EXPECT_EQ(reader->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataTitle), kTitle) << name;
        }
    }
    EXPECT_EQ(HighcrestFileUtil::CreateAudioFileWithAttachedPictureReadObject(widen(file("plain.xyz"))), nullptr);
}

TEST_F(ReaderFactory, CompressedFilesGoToTheCompressedFileReader) {
    struct Case {
        const char* name;
        const char* codec;
        const char* formatID;
    };
    const Case cases[] = {{"song.mp3", "libmp3lame", "MP3"}, {"song.m4a", "aac", "AAC"}, {"song.mp4", "aac", "AAC"},
                          {"song-upper.M4A", "aac", "AAC"}};
    for (const Case& c : cases) {
        runOrFail("ffmpeg -v error -nostdin -y -i " + shellQuote(file("plain.wav")) + " -c:a " + c.codec +
                  " -metadata title=" + shellQuote(kTitle) + " " + shellQuote(file(c.name)));
        const Reader reader = create(file(c.name), true);
        ASSERT_NE(reader, nullptr) << c.name;
        EXPECT_EQ(idOf(reader), c.formatID) << c.name;
        // The flag is handed on, but this reader reads its tags whatever it says.
        EXPECT_TRUE(reader->m_skipMetaData) << c.name;
        EXPECT_EQ(reader->GetMetadataTagPtr()->GetMetadataText(MetadataTag::kMetadataTitle), kTitle) << c.name;
    }
}

// ---- the audio-CD reader, first for a path without extension, last for any other ----

class ReaderFactoryAudioCd : public ReaderFactory {
protected:
    void SetUp() override {
        ReaderFactory::SetUp();
        m_env = std::make_unique<ScopedEnv>("TONEHAVEN_VOLUMES", m_volumes.path().c_str());
        for (const std::string& volume : {std::string("Test Disc"), std::string("Vol.2 Live"), std::string("dsd.dsf")}) {
            std::filesystem::create_directory(m_volumes.file(volume));
            for (int track = 1; track <= 2; ++track)
                std::filesystem::copy_file(file("sowt.aiff"), m_volumes.file(volume) + "/" + std::to_string(track) +
                                                                  " Track " + std::to_string(track) + ".aiff");
        }
        std::filesystem::create_directory(m_volumes.file("USB Stick"));
        std::filesystem::copy_file(file("plain.wav"), m_volumes.file("USB Stick") + "/song.wav");
    }

    TempDir m_volumes;
    std::unique_ptr<ScopedEnv> m_env;
};

TEST_F(ReaderFactoryAudioCd, AMountedAudioCdOpensAsOneSource) {
    struct Case {
        std::string volume;
        bool opens;
    };
    const Case cases[] = {
        {"Test Disc", true},     // first try: no extension
        {"Vol.2 Live", true},    // second try: "2 Live" is no reader's extension
        {"dsd.dsf", true},      // the DSF reader refuses a folder; the disc opens last
        {"USB Stick", false},    // a volume without audio tracks
        {"Not Mounted", false},  // no such volume
    };
    for (const Case& c : cases) {
        const Reader reader = create(m_volumes.file(c.volume), true);
        if (!c.opens) {
            EXPECT_EQ(reader, nullptr) << c.volume;
            continue;
        }
        ASSERT_NE(reader, nullptr) << c.volume;
        EXPECT_EQ(idOf(reader), "CD") << c.volume;
        EXPECT_NE(dynamic_cast<CAudioCDRead*>(reader.get()), nullptr) << c.volume;
        // The CD reader is never given the skip flag.
        EXPECT_FALSE(reader->m_skipMetaData);
        const Reader track = create(file("sowt.aiff"));
        EXPECT_EQ(reader->GetNumSamples(), 2 * track->GetNumSamples()) << c.volume;
    }
    // The disc's name alone, anywhere else, is no disc: the file there is opened instead.
    std::filesystem::copy_file(file("dsd.dsf"), file("Test Disc"));
    EXPECT_EQ(idOf(create(file("Test Disc"))), "DSF");
    // A track file of the disc is an AIFC file like any other.
    const Reader track = create(m_volumes.file("Test Disc") + "/2 Track 2.aiff");
    EXPECT_NE(dynamic_cast<CAifcSowtFileRead*>(track.get()), nullptr);
    // The picture readers never take a disc.
    EXPECT_EQ(HighcrestFileUtil::CreateAudioFileWithAttachedPictureReadObject(widen(m_volumes.file("Test Disc"))),
              nullptr);
}

}  // namespace

}  // namespace th_test_file_reader_factory
