// The store behind the dropped artwork: pictures kept whole under a content name, everything
// else refused with nothing left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "ArtworkUpload.h"

namespace fs = std::filesystem;

namespace {

// Feeds byte strings to ArtworkUpload::store and checks both its result and what is left on disk.
// Each test gets its own new directory under /tmp, removed with all its contents afterwards. The
// artwork folder inside it is not created by the tests, so they also show when the store makes it
// and when it doesn't.
class ArtworkUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/artwork-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    // Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty
    // string.
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string root;
};

// The explicit lengths keep the NUL bytes, at which a plain literal would end. Neither sample is a
// complete picture: the store accepts them by how they begin.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string("\0\0\0\rIHDR rest of a picture é", 28);
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF and so on";

TEST_F(ArtworkUploadTest, PicturesAreKeptWholeUnderTheirContentName)
{
    const std::string folder = root + "/Artwork";
    std::string first, again, other;
    ASSERT_EQ(ArtworkUpload::store(kPng, folder, first), ArtworkUpload::kStored);
    EXPECT_EQ(read(first), kPng);
    EXPECT_EQ(fs::path(first).extension(), ".png");
    EXPECT_EQ(fs::path(first).parent_path(), folder);
    // The same picture again is the same file; another picture another one.
    ASSERT_EQ(ArtworkUpload::store(kPng, folder, again), ArtworkUpload::kStored);
    EXPECT_EQ(again, first);
    ASSERT_EQ(ArtworkUpload::store(kJpeg, folder, other), ArtworkUpload::kStored);
    EXPECT_EQ(fs::path(other).extension(), ".jpg");
    EXPECT_NE(other, first);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary file was left: " << entry.path();
        ++files;
    }
    // Three stores, two different contents: two files.
    EXPECT_EQ(files, 2u);
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(ArtworkUploadTest, AnythingElseIsRefusedAndLeavesNothing)
{
    const std::string folder = root + "/Artwork";
    struct Case {
        std::string bytes;
        ArtworkUpload::Result wanted;
    };
    // The last case begins like a JPEG and is three bytes over the limit, so it is its size that
    // gets it refused, not its content.
    const Case cases[] = {
        {"", ArtworkUpload::kNotPicture},
        {"GIF89a", ArtworkUpload::kNotPicture},
        {std::string("\x89PNG\r\n", 6), ArtworkUpload::kNotPicture},  // cut before its signature ends
        {std::string("\xFF\xD8", 2), ArtworkUpload::kNotPicture},
        {std::string("\xFF\xD8\xFF", 3) + std::string(ArtworkUpload::kMaxBytes, '\0'), ArtworkUpload::kTooLarge},
    };
    for (const Case& c : cases) {
        std::string path;
        EXPECT_EQ(ArtworkUpload::store(c.bytes, folder, path), c.wanted) << c.bytes.size() << " bytes";
    }
    // A refusal doesn't even leave the folder behind.
    EXPECT_FALSE(fs::exists(folder));
    // A folder that cannot be made (a file stands in its place): refused, nothing written.
    std::ofstream(root + "/file") << "x";
    std::string path;
    EXPECT_EQ(ArtworkUpload::store(kPng, root + "/file/Artwork", path), ArtworkUpload::kWriteFailed);
    // The file standing in the way must keep its single byte.
    EXPECT_EQ(read(root + "/file"), "x");
}

}  // namespace
