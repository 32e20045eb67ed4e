// Pictures handed to the web edit server's in-memory table from files.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "application/MiscUtil.h"
#include "webserver/WebExFileProc.h"

TEST(MiscUtilWebExImageTest, StoresThePictureFileBytesOrNoPicture) {
    testsupport::TempDir temp;
    // Pictures made by ffmpeg, under a name with blanks and UTF-8.
    const std::string png = temp.file("Cover ü.png"), jpg = temp.file("front.jpg");
    testsupport::runOrFail("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 " + testsupport::shellQuote(png));
    testsupport::runOrFail("ffmpeg -v error -y -f lavfi -i testsrc=size=32x32 -frames:v 1 " + testsupport::shellQuote(jpg));
    WebExFileProc* table = WebExFileProc::getInstance();

    for (const std::string& picture : {png, jpg}) {
        MiscUtil::setWebExImage("/SongInformationArtwork.img", picture);
        std::vector<uint8_t> out;
        ASSERT_EQ(table->getImage("/SongInformationArtwork.img", out), WebExFileProc::kPicture) << picture;
        EXPECT_EQ(out, testsupport::readFile(picture)) << picture;
        EXPECT_GT(out.size(), 100u);
    }

    // The file's later removal does not touch the stored copy.
    std::filesystem::remove(jpg);
    std::vector<uint8_t> out;
    ASSERT_EQ(table->getImage("/SongInformationArtwork.img", out), WebExFileProc::kPicture);
    EXPECT_FALSE(out.empty());

    // No picture: an empty path, a missing file, a folder.
    for (const std::string& none : {std::string(), jpg, temp.path()}) {
        MiscUtil::setWebExImage("/InfoEditorArtwork.img", png);
        MiscUtil::setWebExImage("/InfoEditorArtwork.img", none);
        out.clear();
        EXPECT_EQ(table->getImage("/InfoEditorArtwork.img", out), WebExFileProc::kNoPicture) << none;
        EXPECT_TRUE(out.empty());
    }
}
