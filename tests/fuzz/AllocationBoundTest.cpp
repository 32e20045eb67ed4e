// Opening and reading a tag whose headers claim huge sizes (the ID3v2 tag size, frame
// sizes, MP4 atom sizes) never allocates more than the file's size plus fixed buffers.
//
// Measured with the address sanitizer's allocation hooks (AllocationMeter.h): the figure is
// the total allocated, an upper bound of the peak. A reader that trusted a claimed size
// would allocate hundreds of megabytes here.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file/ID3v2ReadFactory.h"
#include "file/ID3v2_3Read.h"
#include "file/ItunesMP4MetadataRead.h"
#include "file/MetadataTag.h"
#include "AllocationMeter.h"
#include "support/TestSupport.h"

namespace {

using allocmeter::Allocation;
using allocmeter::measure;
using Bytes = std::vector<uint8_t>;
using testsupport::putBE;

// What a caller of the ID3v2 readers does: every text, then the picture and the lyrics
// into buffers of the sizes the reader reports.
void readID3v2(const std::wstring& path) {
    std::unique_ptr<CID3v2Read> reader(HighcrestFileUtil::CreateID3v2ReadObject(path.c_str(), 0));
    if (!reader) return;
    MetadataTag tag;
    tag.ImportID3v2TextFrames(reader.get());
    tag.ImportID3v2URLLinkFrames(reader.get());
    if (const uint32_t size = reader->ReadImageFrontCover(nullptr, 0)) {
        std::vector<uint8_t> picture(size);
        reader->ReadImageFrontCover(picture.data(), size);
    }
    if (const uint32_t size = reader->ReadLyrics(nullptr, 0)) {
        std::vector<wchar_t> lyrics(size);
        reader->ReadLyrics(lyrics.data(), size);
    }
}

void readMP4(const std::wstring& path) {
    ItunesMP4MetadataRead reader;
    reader.OpenFile(path);
    std::string text;
    reader.GetTitle(&text);
    reader.GetLyrics(&text);
    ItunesMP4MetadataRead::Picture picture;
    reader.GetPicture(&picture);
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes synchsafe(uint32_t n) {
    return {uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F), uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)};
}

// A tag header with a claimed body size (synchsafe), then the body as it stands.
Bytes id3Tag(int major, uint32_t claimedSize, const Bytes& body, uint8_t flags = 0) {
    return cat({bytesOf("ID3"), {uint8_t(major), 0, flags}, synchsafe(claimedSize), body});
}
// A frame header with a claimed size (raw bytes of the version's form), then the content.
Bytes frame(int major, const std::string& id, uint32_t claimedSize, const Bytes& content) {
    Bytes out = bytesOf(id);
    if (major == 2) {
        putBE(out, claimedSize, 3);
    } else {
        putBE(out, claimedSize, 4);
        out.push_back(0);
        out.push_back(0);
    }
    return cat({out, content});
}
Bytes pictureContent(int major) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.resize(3000, 0x42);
    if (major == 2) return cat({{0}, bytesOf("PNG"), {3}, {0}, png});
    return cat({{0}, bytesOf("image/png"), {0}, {3}, {0}, png});
}
Bytes lyricsContent() { return cat({{0}, bytesOf("eng"), {0}, Bytes(3000, 'l')}); }
Bytes textContent() { return cat({{0}, Bytes(3000, 't')}); }
// A frame whose size is its content's.
Bytes frame(int major, const std::string& id, const Bytes& content) {
    return frame(major, id, static_cast<uint32_t>(content.size()), content);
}

Bytes atom(const std::string& type, const Bytes& payload, int64_t claimedSize = -1) {
    Bytes out;
    putBE(out, claimedSize < 0 ? payload.size() + 8 : uint64_t(claimedSize), 4);
    return cat({out, bytesOf(type), payload});
}
Bytes dataAtom(uint32_t type, const Bytes& value, int64_t claimedSize = -1) {
    Bytes payload;
    putBE(payload, type, 4);
    putBE(payload, 0, 4);
    return atom("data", cat({payload, value}), claimedSize);
}
// ftyp, then moov/udta/meta/ilst holding one item.
Bytes mp4(const Bytes& item, int64_t moovSize = -1, int64_t udtaSize = -1, int64_t ilstSize = -1) {
    const Bytes ilst = atom("ilst", item, ilstSize);
    const Bytes meta = atom("meta", cat({Bytes(4, 0), atom("hdlr", Bytes(25, 0)), ilst}));
    const Bytes moov = atom("moov", cat({atom("mvhd", Bytes(100, 0)), atom("udta", meta, udtaSize)}), moovSize);
    return cat({atom("ftyp", bytesOf("M4A \0\0\0\0")), moov, Bytes(1000, 0)});
}

constexpr uint32_t kHuge = 0x0FFFFFFF;      // largest synchsafe number: 256 MB
constexpr uint32_t kHugeRaw = 0xFFFFFFF0;   // a 32-bit size near 4 GB
constexpr uint32_t kHuge22 = 0xFFFFFF;      // largest 2.2 frame size: 16 MB

struct Case {
    const char* name;
    const char* extension;
    Bytes file;
};

std::vector<Case> hostileFiles() {
    const Bytes text3 = frame(3, "TIT2", textContent());
    return {
        // ID3v2: the tag claims far more than the file holds.
        {"tag size", ".id3", id3Tag(3, kHuge, cat({text3, frame(3, "APIC", pictureContent(3))}))},
        {"tag size 2.4", ".id3", id3Tag(4, kHuge, cat({frame(4, "USLT", lyricsContent())}))},
        // Frames that claim more than the tag (whose own size is huge too).
        {"picture frame 2.3", ".id3", id3Tag(3, kHuge, frame(3, "APIC", kHugeRaw, pictureContent(3)))},
        {"lyrics frame 2.3", ".id3", id3Tag(3, kHuge, frame(3, "USLT", kHugeRaw, lyricsContent()))},
        {"text frame 2.3", ".id3", id3Tag(3, kHuge, frame(3, "TIT2", kHugeRaw, textContent()))},
        {"picture frame 2.4", ".id3", id3Tag(4, kHuge, frame(4, "APIC", 0x7F7F7F7F, pictureContent(4)))},
        {"plain size in 2.4", ".id3", id3Tag(4, kHuge, frame(4, "APIC", kHugeRaw, pictureContent(4)))},
        {"picture frame 2.2", ".id3", id3Tag(2, kHuge, frame(2, "PIC", kHuge22, pictureContent(2)))},
        {"lyrics frame 2.2", ".id3", id3Tag(2, kHuge, frame(2, "ULT", kHuge22, lyricsContent()))},
        {"extended header", ".id3", id3Tag(3, kHuge, cat({{0x7F, 0xFF, 0xFF, 0xFF}, text3}), 0x40)},
        {"extended header 2.4", ".id3", id3Tag(4, kHuge, cat({synchsafe(kHuge), Bytes(2, 0), text3}), 0x40)},
        // MP4: every level of the atom tree claims more than its parent or the file.
        {"moov size", ".m4a", mp4(atom("\xA9nam", dataAtom(1, Bytes(3000, 'n'))), kHugeRaw)},
        {"udta size", ".m4a", mp4(atom("\xA9nam", dataAtom(1, Bytes(3000, 'n'))), -1, kHugeRaw)},
        {"ilst size", ".m4a", mp4(atom("\xA9nam", dataAtom(1, Bytes(3000, 'n'))), -1, -1, kHugeRaw)},
        {"item size", ".m4a", mp4(atom("covr", dataAtom(14, Bytes(3000, 'p')), kHugeRaw))},
        {"data size", ".m4a", mp4(atom("covr", dataAtom(14, Bytes(3000, 'p'), kHugeRaw)))},
        {"text data size", ".m4a", mp4(atom("\xA9lyr", dataAtom(1, Bytes(3000, 'l'), 0x7FFFFFFF)))},
    };
}

// Wide texts take 4 bytes a character and a decoded text may be held twice (the reader's
// own copy and the caller's), so the file's size counts 8 times; 64 KiB covers the fixed
// buffers of the readers, the file objects and the test's own strings.
size_t allowance(size_t fileSize) { return 8 * fileSize + 64 * 1024; }

TEST(AllocationBound, HugeClaimedSizesAllocateOnlyWhatTheFileHolds) {
    testsupport::TempDir dir;
    for (const auto& c : hostileFiles()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string("hostile") + c.extension);
        ASSERT_TRUE(testsupport::writeFile(path, c.file));
        const std::wstring wpath = testsupport::widen(path);
        const bool isMP4 = std::string(c.extension) == ".m4a";
        const Allocation a = measure([&] { isMP4 ? readMP4(wpath) : readID3v2(wpath); });
        RecordProperty(std::string(c.name), std::to_string(c.file.size()) + " bytes of file, " +
                                                std::to_string(a.total) + " allocated, largest " +
                                                std::to_string(a.largest));
        EXPECT_LE(a.total, allowance(c.file.size())) << "largest single allocation " << a.largest;
        EXPECT_LE(a.largest, 4 * c.file.size() + 16 * 1024);
    }
}

// The same readers on well-formed files of the same contents do read what is there, so
// the bound above is not met by reading nothing - and the counting itself works.
TEST(AllocationBound, WellFormedFilesAreReadAndCounted) {
    testsupport::TempDir dir;
    const Bytes body = cat({frame(3, "APIC", pictureContent(3)), frame(3, "USLT", lyricsContent())});
    const Bytes tag = id3Tag(3, static_cast<uint32_t>(body.size()), body);
    ASSERT_TRUE(testsupport::writeFile(dir.file("good.id3"), tag));
    {
        std::unique_ptr<CID3v2Read> reader(HighcrestFileUtil::CreateID3v2ReadObject(dir.wfile("good.id3").c_str(), 0));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->ReadImageFrontCover(nullptr, 0), 3000u);
        EXPECT_EQ(reader->ReadLyrics(nullptr, 0), 3001u);
    }
    const Allocation a = measure([&] { readID3v2(dir.wfile("good.id3")); });
    EXPECT_GE(a.largest, 3001u * sizeof(wchar_t));  // the lyrics buffer was counted
    EXPECT_LE(a.total, allowance(tag.size()));

    const Bytes movie = mp4(atom("covr", dataAtom(14, Bytes(3000, 'p'))));
    ASSERT_TRUE(testsupport::writeFile(dir.file("good.m4a"), movie));
    ItunesMP4MetadataRead reader;
    ASSERT_TRUE(reader.OpenFile(dir.wfile("good.m4a")));
    EXPECT_TRUE(reader.FoundMetadata());
    ItunesMP4MetadataRead::Picture picture;
    reader.GetPicture(&picture);
    EXPECT_EQ(picture.bytes.size(), 3000u);
    const Allocation b = measure([&] { readMP4(dir.wfile("good.m4a")); });
    EXPECT_GE(b.largest, 3000u);
}

}  // namespace
