#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "Id3TestTags.h"
#include "file/ImageUtil.h"
#include "file/StandardImageFileRead.h"
#include "support/TestSupport.h"

using id3test::Bytes;
using testsupport::TempDir;

namespace {

struct SignatureCase {
    const char* name;
    Bytes head;
    bool jpeg;
    bool png;
};

TEST(ImageUtil, SignaturesTable) {
    const Bytes jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'};
    const Bytes exif = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0x10, 'E', 'x', 'i', 'f'};
    const Bytes quantTable = {0xFF, 0xD8, 0xFF, 0xDB, 0, 0x43, 0, 0, 0, 0};
    const Bytes nineBytes = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I'};
    const SignatureCase cases[] = {
        {"JFIF", jfif, true, false},
        {"Exif", exif, true, false},
        {"JPEG without JFIF or Exif marker", quantTable, false, false},
        {"JPEG of 9 bytes", nineBytes, false, false},
        {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A}, false, true},
        {"PNG letters with any first byte", {'x', 'P', 'N', 'G'}, false, true},
        {"PNG of 3 bytes", {0x89, 'P', 'N'}, false, false},
        {"PNG letters at offset 0", {'P', 'N', 'G', ' '}, false, false},
        {"empty", {}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CImageUtil::IsJPEG(c.head.data(), static_cast<uint32_t>(c.head.size())), c.jpeg) << c.name;
        EXPECT_EQ(CImageUtil::IsPNG(c.head.data(), static_cast<uint32_t>(c.head.size())), c.png) << c.name;
    }
    EXPECT_FALSE(CImageUtil::IsJPEG(nullptr, 100));
    EXPECT_FALSE(CImageUtil::IsPNG(nullptr, 100));
}

struct ReaderCase {
    const char* name;
    Bytes content;
    int jpegResult;
    int pngResult;
};

TEST(StandardImageFileRead, OpensOnlyItsOwnTypeTable) {
    TempDir dir;
    Bytes dbMarker = id3test::fakeJpeg(64);
    dbMarker[3] = 0xDB;
    const Bytes shortJpeg(id3test::fakeJpeg(9));
    const ReaderCase cases[] = {
        {"jpeg", id3test::fakeJpeg(300), 0, 2},
        {"png", id3test::fakePng(300), 2, 0},
        {"jpeg with DB marker", dbMarker, 2, 2},
        {"jpeg of 9 bytes", shortJpeg, 2, 2},
        {"png with odd first byte", {'Q', 'P', 'N', 'G'}, 2, 0},
        {"empty", {}, 2, 2},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("picture.bin");
        ASSERT_TRUE(testsupport::writeFile(path, c.content));
        CJpegFileRead jpeg;
        CPngFileRead png;
        EXPECT_EQ(jpeg.OpenFile(testsupport::widen(path).c_str()), c.jpegResult) << c.name;
        EXPECT_EQ(png.OpenFile(testsupport::widen(path).c_str()), c.pngResult) << c.name;
        // A refused file leaves nothing open and nothing to load.
        if (c.jpegResult != 0) {
            EXPECT_EQ(jpeg.GetImageSize(), 0u) << c.name;
            EXPECT_EQ(jpeg.LoadImage(), 0u) << c.name;
            EXPECT_EQ(jpeg.GetImagePtr(), nullptr) << c.name;
        }
    }
    CJpegFileRead missing;
    EXPECT_EQ(missing.OpenFile(dir.wfile("no-such-file.jpg").c_str()), 2);
    EXPECT_EQ(missing.OpenFile(nullptr), 2);
}

TEST(StandardImageFileRead, ReadsTheWholeFileUnchanged) {
    TempDir dir;
    struct {
        const char* name;
        Bytes content;
        std::unique_ptr<CStandardImageFileReadBase> reader;
    } cases[] = {
        {"a.jpg", id3test::fakeJpeg(5000), std::make_unique<CJpegFileRead>()},
        {"a.png", id3test::fakePng(777), std::make_unique<CPngFileRead>()},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(testsupport::writeFile(dir.file(c.name), c.content));
        auto& r = *c.reader;
        ASSERT_EQ(r.OpenFile(dir.wfile(c.name).c_str()), 0) << c.name;
        EXPECT_EQ(r.GetImagePtr(), nullptr) << "nothing loaded before LoadImage";
        ASSERT_EQ(r.GetImageSize(), c.content.size()) << c.name;
        // The signature check read the first bytes; loading starts from the file's start.
        ASSERT_EQ(r.LoadImage(), c.content.size()) << c.name;
        const Bytes first(r.GetImagePtr(), r.GetImagePtr() + c.content.size());
        EXPECT_EQ(first, c.content) << c.name;
        // Loading again replaces the first copy with an equal one.
        ASSERT_EQ(r.LoadImage(), c.content.size());
        EXPECT_EQ(Bytes(r.GetImagePtr(), r.GetImagePtr() + c.content.size()), c.content);
        r.CloseFile();
        EXPECT_EQ(r.GetImagePtr(), nullptr) << c.name;
        EXPECT_EQ(r.GetImageSize(), 0u) << c.name;
    }
}

TEST(StandardImageFileRead, RefusesAFileTooLargeToBeAPicture) {
    // A sparse file: a JPEG start, then a size no picture has. Nothing is allocated.
    TempDir dir;
    const std::string path = dir.file("huge.jpg");
    ASSERT_TRUE(testsupport::writeFile(path, id3test::fakeJpeg(16)));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(CImageUtil::kMaxImageBytes) + 1), 0);
    CJpegFileRead r;
    ASSERT_EQ(r.OpenFile(testsupport::widen(path).c_str()), 0);
    EXPECT_EQ(r.GetImageSize(), 0u);
    EXPECT_EQ(r.LoadImage(), 0u);
    EXPECT_EQ(r.GetImagePtr(), nullptr);
}

}  // namespace
