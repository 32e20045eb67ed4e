/*
 * Builds small RIFF, AIFF and DSDIFF-style chunk lists, writes them to a temporary folder and
 * searches them through a minimal peer class. A successful search returns the chunk's length with
 * its header but without the pad byte, and leaves the position on the chunk's ID. A failed one
 * returns 0 and puts the position back where it started. The tests therefore seek to a known
 * offset, search, and then check both the result and the position. Damaged lists must end in that
 * same failed state, and files written by sox and ffmpeg check the walk against data not built
 * here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "file/AbstractFilePeer.h"
#include "file/BinaryFile64.h"
#include "support/TestSupport.h"

namespace {

using testsupport::putBE;
using testsupport::putLE;
using testsupport::putText;
using testsupport::TempDir;

// A peer like the format readers: RIFF files read little-endian fields, IFF big-endian.
class Peer : public IAbstractFilePeer {
public:
    explicit Peer(bool bigEndian) : m_big(bigEndian) {}
    int setFactory(CAbstractFile::Factory& factory) override { return setFile(factory.create()); }
    int setFile(CAbstractFile* e) override {
        // The previous entity is released before the new one is taken, so a peer can be opened
        // again. A null entity is reported as 2, which open() turns into false.
        deleteEntity();
        setEntity(e);
        return e ? 0 : 2;
    }
    int64_t ReadData(int n) override {
        // The search reads its size fields through this override, so the flag given to the
        // constructor decides whether a file's sizes make sense.
        return m_big ? m_entity->ReadDataBigEndian(n) : m_entity->ReadDataLittleEndian(n);
    }
    void WriteData(int64_t v, int n) override {
        if (m_big) m_entity->WriteDataBigEndian(v, n);
        else m_entity->WriteDataLittleEndian(v, n);
    }
    bool open(const std::string& path) {
        CBinaryFile64::Factory f(testsupport::widen(path), false);
        return setFactory(f) == 0;
    }
    std::string idHere() {
        char id[4] = {};
        // Peeks at the ID and seeks back, so checks can be added between searches without moving
        // the peer. The explicit length of 4 keeps the result four characters long even when bytes
        // are zero.
        const int64_t at = Tell();
        Read(id, 4);
        Seek(at, 0);
        return std::string(id, 4);
    }

private:
    bool m_big;
};

void chunk8(std::vector<uint8_t>& out, const std::string& id, const std::vector<uint8_t>& body, bool big = false) {
    putText(out, id);
    if (big) putBE(out, body.size(), 4);
    else putLE(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    // The pad byte is not counted in the size field: a 3-byte body stores size 3 but takes 8 + 3 +
    // 1 = 12 bytes in the file.
    if (body.size() & 1) out.push_back(0);
}

std::vector<uint8_t> typedBody(const std::string& type, size_t extra) {
    std::vector<uint8_t> b(type.begin(), type.end());
    // The type must be four characters, since the body is sized as 4 + extra: "adtl" with 5 gives
    // an odd body of 9 bytes.
    b.resize(4 + extra, 0x5A);
    return b;
}

TEST(ChunkSearch, WalksHandBuiltRiffList) {
    TempDir dir;
    std::vector<uint8_t> f;
    putText(f, "RIFF");
    // The RIFF size stays 0 because each search starts at offset 12, past this header. The chunks
    // then lie at 12 ("odd "), 24 (LIST adtl), 42 (LIST INFO) and 62 (data), and the file ends at
    // 76.
    putLE(f, 0, 4);
    putText(f, "WAVE");
    chunk8(f, "odd ", {1, 2, 3});                  // odd size: skipped with its pad byte
    chunk8(f, "LIST", typedBody("adtl", 5));       // a LIST of another form, odd too
    chunk8(f, "LIST", typedBody("INFO", 8));
    chunk8(f, "data", std::vector<uint8_t>(6, 0));
    ASSERT_TRUE(testsupport::writeFile(dir.file("a.wav"), f));

    Peer p(false);
    ASSERT_TRUE(p.open(dir.file("a.wav")));
    p.Seek(12, 0);
    EXPECT_EQ(p.FindChunk8("data", -1), 6 + 8);
    EXPECT_EQ(p.idHere(), "data");

    p.Seek(12, 0);
    EXPECT_EQ(p.FindChunk8WithType("LIST", "INFO", -1), 12 + 8);
    EXPECT_EQ(p.idHere(), "LIST");
    // Steps over the ID and size to the form type, which is the start of the body.
    p.Jump(8);
    EXPECT_EQ(p.idHere(), "INFO");

    p.Seek(12, 0);
    // The result is 17, although the padded chunk takes 18 bytes in the file.
    EXPECT_EQ(p.FindChunk8WithType("LIST", "adtl", -1), 9 + 8);
    p.Seek(12, 0);
    EXPECT_EQ(p.FindChunk8("fact", -1), 0);  // absent: position restored
    EXPECT_EQ(p.Tell(), 12);
    // The region ends before "data".
    EXPECT_EQ(p.FindChunk8("data", 12 + 18 + 22), 0);
    // The data header ends at 70, so a limit of 52 excludes it whether counted from the start of
    // the file or from offset 12. Running into the limit restores the position just as a missing
    // chunk does.
    EXPECT_EQ(p.Tell(), 12);
}

struct CorruptCase {
    const char* name;
    std::vector<uint8_t> chunks;  // after the 12-byte RIFF header
    const char* id;
    // Null selects the plain search, anything else the search by form type.
    const char* type;
};

TEST(ChunkSearch, CorruptListsEndTheWalkAtItsStart) {
    std::vector<CorruptCase> cases;
    {
        std::vector<uint8_t> c;
        chunk8(c, "junk", {1, 2});
        putText(c, "zero");
        putLE(c, 0, 4);  // zero size in the middle
        // A good target follows the damage here and in the next two cases, so a walk that stepped
        // over the bad chunk would find it and fail the test.
        chunk8(c, "data", {0, 0});
        cases.push_back({"zero size", c, "data", nullptr});
    }
    {
        std::vector<uint8_t> c;
        putText(c, "wrap");
        // With the wrapped size the walk would skip only the 8 header bytes and land exactly on
        // "data".
        putLE(c, 0xFFFFFFFF, 4);  // size + 1 wraps to 0 in 32 bits
        chunk8(c, "data", {0, 0});
        cases.push_back({"wrapping size", c, "data", nullptr});
    }
    {
        std::vector<uint8_t> c;
        putText(c, "LIST");
        putLE(c, 2, 4);  // smaller than its form type
        // The bytes after the short chunk do spell the wanted type, so the size has to be checked
        // before the type is compared.
        putText(c, "INFO");
        chunk8(c, "LIST", typedBody("INFO", 0));
        cases.push_back({"typed chunk smaller than its type", c, "LIST", "INFO"});
    }
    {
        std::vector<uint8_t> c;
        putText(c, "da");  // header cut by the end of the file
        cases.push_back({"truncated header", c, "data", nullptr});
    }
    TempDir dir;
    for (const auto& k : cases) {
        std::vector<uint8_t> f;
        putText(f, "RIFF");
        putLE(f, 0, 4);
        putText(f, "WAVE");
        f.insert(f.end(), k.chunks.begin(), k.chunks.end());
        ASSERT_TRUE(testsupport::writeFile(dir.file("c.wav"), f));
        Peer p(false);
        ASSERT_TRUE(p.open(dir.file("c.wav")));
        p.Seek(12, 0);
        const int64_t r = k.type ? p.FindChunk8WithType(k.id, k.type, -1) : p.FindChunk8(k.id, -1);
        EXPECT_EQ(r, 0) << k.name;
        EXPECT_EQ(p.Tell(), 12) << k.name;
    }
}

TEST(ChunkSearch, TwelveByteHeaders) {
    // DSDIFF-style: 4-byte ID, 8-byte big-endian size.
    auto chunk12 = [](std::vector<uint8_t>& out, const std::string& id, const std::vector<uint8_t>& body) {
        putText(out, id);
        putBE(out, body.size(), 8);
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() & 1) out.push_back(0);
    };
    TempDir dir;
    std::vector<uint8_t> f;
    chunk12(f, "FVER", {1, 5, 0, 0});
    chunk12(f, "COMT", {1, 2, 3});
    chunk12(f, "PROP", typedBody("SND ", 10));
    chunk12(f, "DSD ", std::vector<uint8_t>(16, 0x69));
    ASSERT_TRUE(testsupport::writeFile(dir.file("a.dff"), f));
    Peer p(true);
    ASSERT_TRUE(p.open(dir.file("a.dff")));
    // Searched straight after opening, from offset 0, as this list has no outer header. The chunks
    // lie at 0, 16, 32 and 58; COMT has a 3-byte body and one pad byte.
    EXPECT_EQ(p.FindChunk12("DSD ", -1), 16 + 12);
    EXPECT_EQ(p.idHere(), "DSD ");
    p.Seek(0, 0);
    EXPECT_EQ(p.FindChunk12WithType("PROP", "SND ", -1), 14 + 12);
    EXPECT_EQ(p.idHere(), "PROP");
    p.Seek(0, 0);
    EXPECT_EQ(p.FindChunk12WithType("PROP", "XXXX", -1), 0);
    EXPECT_EQ(p.Tell(), 0);

    // A negative size (top bit set) and a size that would overflow both end the search.
    for (uint64_t bad : {0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull}) {
        std::vector<uint8_t> g;
        putText(g, "BAD ");
        // The first value is negative as int64_t. The second is the largest int64_t, so adding the
        // 12 header bytes would overflow. A valid "DSD " follows at offset 12 as bait.
        putBE(g, bad, 8);
        chunk12(g, "DSD ", {0x69, 0x69});
        ASSERT_TRUE(testsupport::writeFile(dir.file("b.dff"), g));
        Peer q(true);
        ASSERT_TRUE(q.open(dir.file("b.dff")));
        EXPECT_EQ(q.FindChunk12("DSD ", -1), 0);
        EXPECT_EQ(q.Tell(), 0);
    }
}

// Files written by real peers: the walk finds what they wrote.
TEST(ChunkSearch, FindsChunksOfFilesMadeBySoxAndFfmpeg) {
    if (!testsupport::haveProgram("sox") || !testsupport::haveProgram("ffmpeg")) GTEST_SKIP() << "sox/ffmpeg missing";
    TempDir dir;
    const std::string wav = dir.file("ff.wav"), aiff = dir.file("sox.aiff");
    ASSERT_EQ(testsupport::run("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.05 -ac 1 -metadata title=Tone "
                               "-metadata artist=Someone -y " + testsupport::shellQuote(wav)).exitCode, 0);
    ASSERT_EQ(testsupport::run("sox -n -r 8000 -c 2 -b 24 " + testsupport::shellQuote(aiff) +
                               " synth 0.05 sine 440").exitCode, 0);
    {
        Peer p(false);
        ASSERT_TRUE(p.open(wav));
        p.Seek(12, 0);
        const int64_t listLen = p.FindChunk8WithType("LIST", "INFO", -1);
        // More than 12 means there are entries after the 8-byte header and the 4-byte form type.
        // The two metadata options above supply them.
        ASSERT_GT(listLen, 12);
        EXPECT_EQ(p.idHere(), "LIST");
        const int64_t listAt = p.Tell();
        p.Seek(12, 0);
        const int64_t dataLen = p.FindChunk8("data", -1);
        ASSERT_GT(dataLen, 8);
        EXPECT_EQ(p.idHere(), "data");
        // 0.05 s of 16-bit mono at 44.1 kHz, as ffprobe counts it.
        EXPECT_EQ(dataLen - 8, 2205 * 2);
        EXPECT_NE(p.Tell(), listAt);
        // The data chunk is the last one and its 4410 bytes need no pad byte, so it must end
        // exactly at the end of the file.
        EXPECT_EQ(p.Tell() + dataLen, p.GetFileSize());
    }
    {
        Peer p(true);
        ASSERT_TRUE(p.open(aiff));
        p.Seek(12, 0);
        // An AIFF COMM body is 18 bytes: channels 2, frames 4, sample size 2 and a 10-byte
        // extended float for the rate.
        EXPECT_EQ(p.FindChunk8("COMM", -1), 18 + 8);
        p.Seek(12, 0);
        const int64_t ssnd = p.FindChunk8("SSND", -1);
        ASSERT_GT(ssnd, 0);
        // 0.05 s at 8000 Hz is 400 frames of 2 channels with 3 bytes each, 2400 bytes in all.
        EXPECT_EQ(ssnd - 8 - 8, 400 * 2 * 3);  // offset and block size precede the frames
    }
}

TEST(ChunkSearch, PeerWithoutEntityDoesNothing) {
    Peer p(false);
    EXPECT_FALSE(p.IsFileOpen());
    EXPECT_EQ(p.Tell(), 0);
    // The null buffer is deliberate: without an entity nothing may be written to it.
    EXPECT_EQ(p.Read(nullptr, 4), 0u);
    EXPECT_EQ(p.FindChunk8("data", -1), 0);
    EXPECT_EQ(p.entity(), nullptr);
}

}  // namespace
