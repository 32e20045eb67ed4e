// CD-TEXT in the user's language: blocks chosen by language code, texts given as bytes
// decoded in the block's encoding (Shift JIS made by iconv), and the disc's own names.
#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>

#include "disc/CddbReadImpMac.h"
#include "file/CdTextInfoRead.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;
using testsupport::widen;

// The bytes of a UTF-8 text in the encoding, as hex pairs, made by iconv.
std::string encodedHex(const std::string& utf8, const char* encoding) {
    // The od options leave out offsets (-An) and keep repeated rows (-v). od breaks the line after
    // 16 bytes, so a text must encode to at most 16 to fit one TITLE-BYTES line; the five Japanese
    // characters used below take 10.
    const auto r = testsupport::run("printf '%s' " + testsupport::shellQuote(utf8) + " | iconv -f UTF-8 -t " + encoding +
                                    " | od -An -v -tx1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Drops od's trailing newline. For blank output find_last_not_of gives npos, npos + 1 wraps to
    // 0, and the result is empty, which the test asserts against.
    return r.output.substr(0, r.output.find_last_not_of(" \n") + 1);
}

class CdTextInfo : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the temporary folder the place of the volumes, so the drive name "Disc" in title()
        // means the subfolder created next.
        m_env = std::make_unique<ScopedEnv>("TONEHAVEN_VOLUMES", m_volumes.path().c_str());
        std::filesystem::create_directory(m_volumes.file("Disc"));
    }
    void language(const char* lang) {
        // The old guards go first: assigning over one would build the new guard before destroying
        // the old, whose cleanup would then come last.
        m_language.reset();
        m_lcAll.reset();
        m_language = std::make_unique<ScopedEnv>("LANGUAGE", lang);
        m_lcAll = std::make_unique<ScopedEnv>("LC_ALL", (std::string(lang) + ".UTF-8").c_str());
    }
    void cdText(const std::string& text) { ASSERT_TRUE(testsupport::writeFile(m_volumes.file("Disc/.cdtext"), text)); }
    std::wstring title(int track) {
        // A new reader for each call, so no language or text carries over from the previous case.
        // The marker "<closed>" keeps a failed open apart from a title that is merely empty.
        CCdTextInfoRead reader;
        if (reader.OpenDrive(L"Disc") != 0) return L"<closed>";
        wchar_t buffer[64];
        std::wmemset(buffer, 0, 64);
        const int n = reader.GetTitle(buffer, 64, track);
        // The return value counts characters without the terminator.
        EXPECT_EQ(n, static_cast<int>(std::wcslen(buffer)));
        return buffer;
    }

    // Members are destroyed in reverse order, so the environment guards end before the folder they
    // refer to is deleted.
    TempDir m_volumes;
    std::unique_ptr<ScopedEnv> m_env, m_language, m_lcAll;
};

TEST_F(CdTextInfo, TheUsersLanguageChoosesTheBlock) {
    const std::string sjis = encodedHex("日本語の題", "SHIFT_JIS");
    ASSERT_FALSE(sjis.empty());
    struct Case {
        const char* name;
        const char* language;
        std::string text;
        int track;
        std::wstring expected;
    };
    // The first row shows that a block in another language is still used when it is the only one.
    // In the invalid row, ff cannot follow the lead byte 82, and 81 is a lead byte with nothing
    // after it.
    const Case cases[] = {
        {"Japanese only, English user", "en_US", "BLOCK ja\nTITLE-BYTES 1 " + sjis + "\n", 1, L"日本語の題"},
        {"English 0, Japanese 1, Japanese user", "ja_JP", "BLOCK en\nTITLE 1 One\nTITLE 2 Two\nBLOCK ja\nTITLE-BYTES 1 " + sjis + "\nTITLE 2 \n", 1,
         L"日本語の題"},
        {"empty Japanese title falls back", "ja_JP", "BLOCK en\nTITLE 1 One\nTITLE 2 Two\nBLOCK ja\nTITLE-BYTES 1 " + sjis + "\nTITLE 2 \n", 2,
         L"Two"},
        {"English user of the same disc", "en_US", "BLOCK en\nTITLE 1 One\nBLOCK ja\nTITLE-BYTES 1 " + sjis + "\n", 1, L"One"},
        {"lowest matching block wins", "en_US", "BLOCK ko\nBLOCK en\nTITLE 1 First\nBLOCK en\nTITLE 1 Second\n", 1, L"First"},
        {"Latin-1 bytes", "en_US", "BLOCK en\nTITLE-BYTES 1 " + encodedHex("Café", "ISO-8859-1") + "\n", 1, L"Café"},
        {"Korean bytes", "en_US", "BLOCK ko\nTITLE-BYTES 1 " + encodedHex("가", "EUC-KR") + "\n", 1, L""},
        {"Chinese bytes", "en_US", "BLOCK zh\nTITLE-BYTES 1 " + encodedHex("中", "GB2312") + "\n", 1, L""},
        {"invalid Shift JIS", "ja_JP", "BLOCK ja\nTITLE-BYTES 1 82 ff 81\n", 1, L""},
        {"bytes end at a zero", "en_US", "BLOCK en\nTITLE-BYTES 1 41 42 00 43\n", 1, L"AB"},
    };
    for (const Case& c : cases) {
        language(c.language);
        cdText(c.text);
        EXPECT_EQ(title(c.track), c.expected) << c.name;
    }
}

TEST_F(CdTextInfo, VolumeNamesGiveAlbumAndTrackTitles) {
    const auto track = [&](const std::string& name) {
        ASSERT_TRUE(testsupport::writeFile(m_volumes.file("Disc/" + name), std::string("x")));
    };
    CCddbReadImpMac names;
    wchar_t buffer[64] = {};
    track("1 Morning Song.aiff");
    // A folder with tracks but no .TOC.plist is refused with 1, the same code as a missing folder
    // or a null path below.
    EXPECT_EQ(names.OpenDrive(widen(m_volumes.file("Disc")).c_str()), 1);  // no table of contents
    ASSERT_TRUE(testsupport::writeFile(m_volumes.file("Disc/.TOC.plist"), std::string("<plist/>")));
    ASSERT_EQ(names.OpenDrive(widen(m_volumes.file("Disc")).c_str()), 0);
    // Track indexes start at 0. The leading number and the extension are stripped, which leaves 12
    // characters.
    EXPECT_EQ(names.GetTrackTitle(buffer, 64, 0), 12);
    EXPECT_EQ(std::wstring(buffer), L"Morning Song");  // one track keeps its title
    track("2 Evening Song Two.aiff");
    // Opened again after each change to the folder, before the names are checked.
    ASSERT_EQ(names.OpenDrive(widen(m_volumes.file("Disc")).c_str()), 0);
    EXPECT_EQ(names.GetAlbumTitle(buffer, 64), 4);
    EXPECT_EQ(std::wstring(buffer), L"Disc");
    names.GetTrackTitle(buffer, 64, 1);
    EXPECT_EQ(std::wstring(buffer), L"Evening Song Two");
    EXPECT_EQ(names.GetTrackTitle(buffer, 5, 1), 4);  // cut to size - 1
    EXPECT_EQ(std::wstring(buffer), L"Even");
    EXPECT_EQ(names.GetTrackArtist(buffer, 64, 0), 0);
    EXPECT_EQ(names.GetTrackGenre(buffer, 64, 0), 0);
    EXPECT_EQ(names.GetAlbumArtist(buffer, 64), 0);
    // The buffer still held "Even" before the three calls above, so a getter with nothing to give
    // also clears it.
    EXPECT_EQ(std::wstring(buffer), L"");
    names.GetTrackAlbum(buffer, 64, 1);
    EXPECT_EQ(std::wstring(buffer), L"Disc");
    // The system's generic names carry nothing.
    std::filesystem::remove(m_volumes.file("Disc/1 Morning Song.aiff"));
    std::filesystem::remove(m_volumes.file("Disc/2 Evening Song Two.aiff"));
    track("1 Audio Track.aiff");
    track("2 Audio Track.aiff");
    ASSERT_EQ(names.OpenDrive(widen(m_volumes.file("Disc")).c_str()), 0);
    EXPECT_EQ(names.GetTrackTitle(buffer, 64, 0), 0);
    EXPECT_EQ(std::wstring(buffer), L"");
    EXPECT_EQ(names.OpenDrive(widen(m_volumes.file("Missing")).c_str()), 1);
    EXPECT_EQ(names.OpenDrive(nullptr), 1);
}

}  // namespace
