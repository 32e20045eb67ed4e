// The picture look-up: the picture in an audio file's tag first, then a JPEG file, then a
// PNG file, each only under its own extensions (or none); and the writers that embed the
// picture which the metadata's picture path names, through that look-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DsdFixtures.h"
#include "file/AiffFileWrite.h"
#include "file/AudioFileAttachedPictureRead.h"
#include "file/AudioFileReadBase.h"
#include "file/DsdFileWriteTag.h"
#include "file/HighcrestFileUtil.h"
#include "file/JuceFlacFileWrite.h"
#include "file/StandardImageFileRead.h"
#include "file/TagPictureSource.h"
#include "file/WavFileWrite.h"
#include "support/TestSupport.h"

namespace th_test_file_picture_lookup {

namespace {

using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::widen;
using Bytes = std::vector<uint8_t>;
using Picture = std::unique_ptr<CImageFileReadBase>;

using testsupport::runOrFail;

Picture lookUp(const std::string& path) { return Picture(HighcrestFileUtil::CreateImageFileReadObject(widen(path))); }

// The bytes the reader loads; empty when it loads nothing.
Bytes load(CImageFileReadBase& picture) {
    const uint32_t size = picture.GetImageSize();
    if (size == 0 || picture.LoadImage() != size || picture.GetImagePtr() == nullptr) return {};
    return Bytes(picture.GetImagePtr(), picture.GetImagePtr() + size);
}

enum class Kind { None, Attached, Jpeg, Png };

Kind kindOf(const Picture& p) {
    if (!p) return Kind::None;
    if (dynamic_cast<CAudioFileAttachedPictureRead*>(p.get())) return Kind::Attached;
    if (dynamic_cast<CJpegFileRead*>(p.get())) return Kind::Jpeg;
    if (dynamic_cast<CPngFileRead*>(p.get())) return Kind::Png;
    return Kind::None;
}

const char* nameOf(Kind k) {
    switch (k) {
    case Kind::Attached: return "attached";
    case Kind::Jpeg: return "JPEG";
    case Kind::Png: return "PNG";
    default: return "null";
    }
}

// Real pictures made by ffmpeg, and a FLAC file with and without one as front cover.
class PictureLookup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_ready = false;
        s_dir = new TempDir;
        runOrFail("ffmpeg -v error -nostdin -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 " + shellQuote(file("cover.jpg")));
        runOrFail("ffmpeg -v error -nostdin -y -f lavfi -i color=c=blue:s=8x8 -frames:v 1 " + shellQuote(file("cover.png")));
        runOrFail("ffmpeg -v error -nostdin -y -f lavfi -i sine=duration=0.1 -c:a pcm_s16le -f wav " +
                  shellQuote(file("source.wav")));
        runOrFail("flac -s -f -o " + shellQuote(file("bare.flac")) + " " + shellQuote(file("source.wav")));
        runOrFail("flac -s -f --picture=" + shellQuote("3|image/jpeg|||" + file("cover.jpg")) + " -o " +
                  shellQuote(file("covered.flac")) + " " + shellQuote(file("source.wav")));
        s_ready = true;
    }
    // A fixture that could not be made fails every test rather than skipping it.
    void SetUp() override { ASSERT_TRUE(s_ready) << "the fixture files could not be made"; }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string file(const std::string& name) { return s_dir->file(name); }
    static Bytes bytesOf(const std::string& name) { return testsupport::readFile(file(name)); }
    static std::string copy(const std::string& from, const std::string& to) {
        std::filesystem::copy_file(file(from), file(to), std::filesystem::copy_options::overwrite_existing);
        return file(to);
    }

    static TempDir* s_dir;
    static bool s_ready;
};

TempDir* PictureLookup::s_dir = nullptr;
bool PictureLookup::s_ready = false;

TEST_F(PictureLookup, ChoosesTheReaderByContentAndExtension) {
    ASSERT_EQ(bytesOf("cover.jpg").at(3), 0xE0);  // a JFIF start
    struct Case {
        std::string source;
        std::string name;
        Kind kind;
    };
    const Case cases[] = {
        {"cover.jpg", "a.jpg", Kind::Jpeg},        {"cover.jpg", "a.JPEG", Kind::Jpeg},
        {"cover.jpg", "a-jpeg", Kind::Jpeg},       {"cover.jpg", "a-as.png", Kind::None},
        {"cover.png", "b.png", Kind::Png},         {"cover.png", "b.PNG", Kind::Png},
        {"cover.png", "b-png", Kind::Png},         {"cover.png", "b-as.jpg", Kind::None},
        {"cover.jpg", "a.gif", Kind::None},        {"cover.jpg", "a-as.flac", Kind::None},
        {"covered.flac", "c.flac", Kind::Attached}, {"covered.flac", "c-flac", Kind::Attached},
        {"bare.flac", "d.flac", Kind::Attached},   {"covered.flac", "c-as.jpg", Kind::None},
        {"source.wav", "e.wav", Kind::Attached},   {"source.wav", "e-as.txt", Kind::None},
    };
    for (const Case& c : cases) {
        const Picture p = lookUp(copy(c.source, c.name));
        EXPECT_STREQ(nameOf(kindOf(p)), nameOf(c.kind)) << c.name;
        if (c.kind == Kind::Jpeg || c.kind == Kind::Png) {
            EXPECT_EQ(load(*p), bytesOf(c.source)) << c.name;
        }
    }
    EXPECT_EQ(lookUp(file("missing.jpg")), nullptr);
    EXPECT_EQ(lookUp(""), nullptr);
    EXPECT_EQ(HighcrestFileUtil::CreateImageFileReadObject(static_cast<const wchar_t*>(nullptr)), nullptr);
}

TEST_F(PictureLookup, TheCoverOfAnAudioFileIsReadFromItsTag) {
    const Bytes cover = bytesOf("cover.jpg");
    const Picture covered = lookUp(file("covered.flac"));
    ASSERT_EQ(kindOf(covered), Kind::Attached);
    EXPECT_EQ(covered->GetImageSize(), cover.size());
    EXPECT_EQ(load(*covered), cover);
    // Loading again replaces the bytes; closing drops them and the reader.
    EXPECT_EQ(load(*covered), cover);
    covered->CloseFile();
    EXPECT_EQ(covered->GetImagePtr(), nullptr);
    EXPECT_EQ(covered->GetImageSize(), 0u);
    EXPECT_EQ(covered->LoadImage(), 0u);

    // A file without picture opens all the same, with nothing to load.
    const Picture bare = lookUp(file("bare.flac"));
    ASSERT_EQ(kindOf(bare), Kind::Attached);
    EXPECT_EQ(bare->GetImageSize(), 0u);
    EXPECT_EQ(bare->LoadImage(), 0u);
    EXPECT_EQ(bare->GetImagePtr(), nullptr);

    // The same through the reader itself; reopening on a file no reader takes fails.
    CAudioFileAttachedPictureRead reader;
    ASSERT_EQ(reader.OpenFile(widen(file("covered.flac")).c_str()), 0);
    EXPECT_EQ(reader.GetImageSize(), cover.size());
    EXPECT_EQ(reader.OpenFile(widen(file("cover.jpg")).c_str()), 2);
    EXPECT_EQ(reader.GetImageSize(), 0u);

    // A DSF file tagged by mutagen.
    dsdfixture::DsfFixture dsf;
    dsf.channels = dsdfixture::noiseChannels(2, 4096);
    ASSERT_TRUE(testsupport::writeFile(file("tagged.dsf"), dsdfixture::buildDsf(dsf)));
    ASSERT_EQ(dsdfixture::tagWithMutagen("mutagen.dsf", "DSF", file("tagged.dsf"), file("cover.jpg"), 3), "");
    const Picture dsfPicture = lookUp(file("tagged.dsf"));
    ASSERT_EQ(kindOf(dsfPicture), Kind::Attached);
    EXPECT_EQ(load(*dsfPicture), cover);
}

// Each writer that embeds the picture finds it through the look-up, so a picture path that
// names an audio file embeds that file's cover.
TEST_F(PictureLookup, WritersEmbedTheCoverOfAnAudioFile) {
    const Bytes cover = bytesOf("cover.jpg");
    const std::wstring picturePath = widen(file("covered.flac"));

    CTagPictureSource source;
    ASSERT_TRUE(source.Load(picturePath));
    EXPECT_EQ(Bytes(source.GetData(), source.GetData() + source.GetSize()), cover);
    EXPECT_FALSE(source.Load(widen(file("bare.flac"))));  // nothing to embed

    MetadataTag tag;
    tag.SetMetadataTextW(MetadataTag::kMetadataTitle, L"Covered", false);
    tag.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, picturePath, false);
    CID3v2_3Create creator;
    ASSERT_GT(CDsdFileWriteTag::BuildID3v2Tag(tag, creator), cover.size());
    const uint8_t* id3 = creator.GetBufferPtr();
    const Bytes built(id3, id3 + creator.GetBufFilledSize());
    EXPECT_NE(std::search(built.begin(), built.end(), cover.begin(), cover.end()), built.end());

    // Whole files: the picture that our readers (and so the look-up) find in them again.
    struct Writer {
        std::string name;
        std::unique_ptr<CAudioFileWriteBase> writer;
    };
    std::vector<Writer> writers;
    writers.push_back({"out.wav", std::make_unique<CWavFileWrite>()});
    writers.push_back({"out.aiff", std::make_unique<CAiffFileWrite>()});
    writers.push_back({"out.flac", std::make_unique<CJuceFlacFileWrite>()});
    for (Writer& w : writers) {
        ASSERT_EQ(w.writer->OpenFile(widen(file(w.name)), 44100, 16, 1, 0), 0) << w.name;
        *w.writer->GetMetadataTagPtr() = tag;
        std::vector<float> samples(441, 0.25f);
        const float* channels[1] = {samples.data()};
        ASSERT_EQ(w.writer->WriteAudioData(channels, 441), 441u) << w.name;
        w.writer->CloseFile();
        const Picture embedded = lookUp(file(w.name));
        ASSERT_EQ(kindOf(embedded), Kind::Attached) << w.name;
        EXPECT_EQ(load(*embedded), cover) << w.name;
    }
}

}  // namespace

}  // namespace th_test_file_picture_lookup
