// The bases of readers and writers of song-list files, through a small line-per-song
// format: the reader fills its playlist and empties it again, the writer's file replaces
// an existing one only when it was written whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/PlaylistFileReadBase.h"
#include "file/PlaylistFileWriteBase.h"
#include "support/TestSupport.h"
#include "util/TextUtil.h"

namespace {

using testsupport::TempDir;

// One song name per line.
class LinesRead : public CPlaylistFileReadBase {
public:
    int OpenFile(const std::wstring& path) override {
        CloseFile();
        if (File().Open(path.c_str()) == -1) return 2;
        std::string text(static_cast<size_t>(File().GetFileSize()), '\0');
        File().Read(text.data(), static_cast<uint32_t>(text.size()));
        File().Close();
        size_t from = 0;
        for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
            m_playlist.CreateNewSong()->SetSongName(CTextUtil::ConvertToWString(text.substr(from, at - from)));
        return 0;
    }
    void CloseFile() override { m_playlist.DeleteAll(); }
    const char* GetFormatUniqueID() const override { return "LINES"; }
};

class LinesWrite : public CPlaylistFileWriteBase {
public:
    int OpenFile(const std::wstring& path) override { return OpenOutputFile(path) ? 0 : 2; }
    void CloseFile() override {
        for (unsigned i = 0; i < m_playlist.GetNumSongs(); ++i) {
            const std::string line = CTextUtil::ConvertToString(m_playlist.GetSongPtr(i)->GetSongName()) + "\n";
            File().Write(line.data(), static_cast<uint32_t>(line.size()));
        }
        m_written = FinishOutputFile(true);
    }
    const char* GetFormatUniqueID() const override { return "LINES"; }
    bool m_written = false;
};

TEST(PlaylistFileBase, AWrittenListReadsBackAndAFailedWriteKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.file("Liste ä.txt");
    ASSERT_TRUE(testsupport::writeFile(path, std::string("old\n")));
    {
        LinesWrite writer;
        ASSERT_EQ(writer.OpenFile(testsupport::widen(path)), 0);
        for (const wchar_t* name : {L"Eins", L"Zwei ü"}) writer.GetPlaylistPtr()->CreateNewSong()->SetSongName(name);
        writer.CloseFile();
        EXPECT_TRUE(writer.m_written);
    }
    LinesRead reader;
    ASSERT_EQ(reader.OpenFile(testsupport::widen(path)), 0);
    ASSERT_EQ(reader.GetPlaylistPtr()->GetNumSongs(), 2u);
    EXPECT_EQ(reader.GetPlaylistPtr()->GetSongPtr(1)->GetSongName(), L"Zwei ü");
    reader.CloseFile();
    EXPECT_EQ(reader.GetPlaylistPtr()->GetNumSongs(), 0u);
    EXPECT_EQ(reader.OpenFile(dir.wfile("missing.txt")), 2);

    // A full disk: the write comes up short, the old file stays and nothing is left over.
    {
        LinesWrite writer;
        ASSERT_EQ(writer.OpenFile(testsupport::widen(path)), 0);
        writer.GetPlaylistPtr()->CreateNewSong()->SetSongName(std::wstring(5000, L'x'));
        testsupport::FileSizeLimit limit(1000);
        writer.CloseFile();
        EXPECT_FALSE(writer.m_written);
    }
    EXPECT_EQ(testsupport::readFile(path), (std::vector<uint8_t>{'E', 'i', 'n', 's', '\n', 'Z', 'w', 'e', 'i', ' ',
                                                                 0xC3, 0xBC, '\n'}));
    EXPECT_EQ(testsupport::namesIn(dir.path()), std::vector<std::string>{"Liste ä.txt"});
}

}  // namespace
