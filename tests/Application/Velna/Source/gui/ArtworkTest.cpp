// The artwork view and the picture drop test: pictures made here by the framework's encoders,
// loaded by the view's own thread, painted fitted and probed; the artwork rule (regular files
// of at most 32 MiB, sane dimensions) against pipes, folders, huge and damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "file/ArtworkFile.h"
#include "streaming/gui/component/ArtworkComponent.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace testsupport::gui;

// A picture of one colour written by the framework's encoder of that format.
std::string writePicture(const std::string& path, int w, int h, juce::Colour colour, bool jpeg = false) {
    // The image has no alpha channel and is created uncleared, since fillAll then covers every
    // pixel.
    juce::Image image(juce::Image::RGB, w, h, false);
    juce::Graphics(image).fillAll(colour);
    juce::File file(juce::String::fromUTF8(path.c_str()));
    // FileOutputStream appends to a file that exists, so an old file must go first or the new
    // picture would follow its bytes.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpg;
    jpg.setQuality(0.9f);
    // EXPECT is used because ASSERT needs a function that returns void. The stream flushes when it
    // is destroyed on return, so the caller finds the complete file on disk.
    EXPECT_TRUE(out.openedOk() && (jpeg ? jpg.writeImageToStream(image, out) : png.writeImageToStream(image, out)));
    return path;
}

// The result of the load is not checked: a file that can't be read gives an empty vector, and the
// caller's own checks have to notice it.
std::vector<uint8_t> bytesOf(const std::string& path) {
    std::vector<uint8_t> bytes;
    juce::MemoryBlock block;
    juce::File(juce::String::fromUTF8(path.c_str())).loadFileAsData(block);
    bytes.assign(static_cast<const uint8_t*>(block.getData()), static_cast<const uint8_t*>(block.getData()) + block.getSize());
    return bytes;
}

// A pixel of the picture: its colour, at most softened by the resampling at its edge.
bool isPictureGreen(juce::Colour c) {
    // The tests paint 0xff00c000, so green may drop from 0xc0 to 0xb0 and alpha from 0xff to 0xe0
    // before a pixel stops counting as picture.
    return c.getAlpha() >= 0xe0 && c.getGreen() >= 0xb0 && c.getRed() <= 0x10 && c.getBlue() <= 0x10;
}

class VelnaArtworkTest : public GuiFixture {
protected:
    testsupport::TempDir dir;
};

TEST_F(VelnaArtworkTest, ThreeQuickPathsEndWithTheThirdPictureAndTheLoaderStopped) {
    // The three widths differ (1200, 60 and 30), so the width alone tells which picture the view
    // ended with.
    const std::string a = writePicture(dir.file("a.png"), 1200, 900, juce::Colours::red);
    const std::string b = writePicture(dir.file("b.jpg"), 60, 40, juce::Colours::green, true);
    const std::string c = writePicture(dir.file("c.png"), 30, 20, juce::Colour(0xff0000ff));
    ArtworkComponent view(14.0f);
    view.setSize(200, 200);
    // No turns are run between the three calls, so each new path arrives before the message loop
    // has had a chance to deliver the previous result.
    view.setFilePath(juce::String::fromUTF8(a.c_str()));
    view.setFilePath(juce::String::fromUTF8(b.c_str()));
    view.setFilePath(juce::String::fromUTF8(c.c_str()));
    // Both conditions are needed: a stopped thread alone doesn't show that the last path won, and
    // the right width alone doesn't show that the loader has ended.
    ASSERT_TRUE(runTurnsUntil([&] { return !view.isThreadRunning() && view.getImage().getWidth() == 30; }, 20000));
    EXPECT_EQ(view.getImage().getHeight(), 20);
    // PNG is lossless, so the colour can be compared exactly.
    EXPECT_EQ(view.getImage().getPixelAt(5, 5), juce::Colour(0xff0000ff));
    // A later path starts the loader again; an empty one shows nothing.
    view.setFilePath({});
    // The third picture is still held when the path is cleared, so this wait can end only once the
    // view has dropped it.
    ASSERT_TRUE(runTurnsUntil([&] { return !view.isThreadRunning() && !view.getImage().isValid(); }, 20000));
}

TEST_F(VelnaArtworkTest, PictureIsFittedAndCentredOrReplacedByNoImage) {
    ArtworkComponent view(14.0f);
    view.setSize(200, 200);
    const juce::Image empty = snapshot(view, "no-image");
    EXPECT_EQ(probe(empty, 1, 1), juce::Colour(0xff232323));
    int bright = 0;
    // Scans a band of 200 x 20 pixels around the middle row. The background 0x23 has a brightness
    // of about 0.14, far below 0.7, so it adds nothing to the count.
    for (int x = 0; x < 200; ++x)
        for (int y = 90; y < 110; ++y)
            bright += probe(empty, x, y).getBrightness() > 0.7f;
    EXPECT_GT(bright, 20);  // the placeholder text

    const juce::Colour green(0xff00c000);
    // 400 x 200 in a 200 x 200 view is scaled by 0.5 to 200 x 100. Centring leaves (200 - 100) / 2
    // = 50 rows above, so the picture fills rows 50 to 149 and all columns.
    const std::string wide = writePicture(dir.file("wide.png"), 400, 200, green);
    view.setFilePath(juce::String::fromUTF8(wide.c_str()));
    ASSERT_TRUE(runTurnsUntil([&] { return !view.isThreadRunning() && view.getImage().isValid(); }, 20000));
    const juce::Image shown = snapshot(view, "wide");
    struct Probe {
        int x, y;
        bool inside;
    };
    // The probes sit on both sides of each horizontal edge, so a shift by one row fails. Outside
    // the picture the alpha must be 0: the placeholder's background may not be painted there.
    for (const Probe& p : {Probe{100, 49, false}, Probe{100, 50, true}, Probe{100, 149, true}, Probe{100, 150, false},
                           Probe{0, 100, true}, Probe{199, 100, true}}) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        if (p.inside)
            EXPECT_TRUE(isPictureGreen(probe(shown, p.x, p.y))) << probe(shown, p.x, p.y).toDisplayString(true);
        else
            EXPECT_EQ(probe(shown, p.x, p.y).getAlpha(), 0);
    }

    // 100 x 400 is scaled by 0.5 to 50 x 200, with (200 - 50) / 2 = 75 columns free on the left,
    // so the picture fills columns 75 to 124.
    const std::string tall = writePicture(dir.file("tall.png"), 100, 400, green);
    view.setFilePath(juce::String::fromUTF8(tall.c_str()));
    // Waits for the new height, not just a valid image, because the wide picture already is one.
    ASSERT_TRUE(runTurnsUntil([&] { return !view.isThreadRunning() && view.getImage().getHeight() == 400; }, 20000));
    const juce::Image narrow = snapshot(view, "tall");
    EXPECT_EQ(probe(narrow, 74, 100).getAlpha(), 0);
    EXPECT_TRUE(isPictureGreen(probe(narrow, 75, 100)));
    EXPECT_TRUE(isPictureGreen(probe(narrow, 124, 100)));
    EXPECT_EQ(probe(narrow, 125, 100).getAlpha(), 0);
}

TEST_F(VelnaArtworkTest, DropTargetAcceptsOneExistingPictureFile) {
    // The upper-case extension checks that case doesn't matter.
    writePicture(dir.file("COVER.JPG"), 8, 8, juce::Colours::red, true);
    writePicture(dir.file("b.png"), 8, 8, juce::Colours::red);
    writePicture(dir.file("c.jpeg"), 8, 8, juce::Colours::red, true);
    ASSERT_TRUE(testsupport::writeFile(dir.file("anim.gif"), std::string("GIF89a")));
    // The folder and the pipe carry accepted extensions, so a check of the name alone would let
    // them through.
    std::filesystem::create_directory(dir.file("folder.jpg"));
    ASSERT_EQ(::mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
    auto s = [](const std::string& p) { return juce::String::fromUTF8(p.c_str()); };
    struct Case {
        juce::StringArray files;
        bool accepted;
    };
    const Case cases[] = {
        {{s(dir.file("COVER.JPG"))}, true},
        {{s(dir.file("b.png"))}, true},
        {{s(dir.file("c.jpeg"))}, true},
        {{s(dir.file("COVER.JPG")), s(dir.file("b.png"))}, false},
        {{s(dir.path())}, false},
        {{s(dir.file("folder.jpg"))}, false},
        {{s(dir.file("missing.jpg"))}, false},
        {{s(dir.file("anim.gif"))}, false},
        {{s(dir.file("pipe.png"))}, false},
        {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureDropTarget::isInterestedInFile(c.files), c.accepted) << c.files.joinIntoString("|");
}

TEST_F(VelnaArtworkTest, ArtworkRuleRefusesWithoutReadingOrWaiting) {
    // Exactly the limit is read, one byte more is not.
    for (const uint32_t size : {HighcrestFileUtil::kMaxArtworkBytes, HighcrestFileUtil::kMaxArtworkBytes + 1}) {
        const std::string path = dir.file("big" + std::to_string(size) + ".jpg");
        std::vector<uint8_t> head = bytesOf(writePicture(path, 16, 16, juce::Colours::red, true));
        // Extends the small JPEG with zero bytes to exactly the wanted size, without the test
        // writing 32 MiB itself.
        ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(HighcrestFileUtil::ReadArtworkBytes(dir.wfile("big" + std::to_string(size) + ".jpg"), bytes),
                  size <= HighcrestFileUtil::kMaxArtworkBytes);
        // On success the padding is counted too, so the size equals that of the file; after a
        // refusal the vector must still be empty.
        EXPECT_EQ(bytes.size(), size <= HighcrestFileUtil::kMaxArtworkBytes ? size : 0u);
    }
    // A pipe named as a picture: refused at once, never opened (opening would wait for a writer).
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("x.jpg"));
    // Started after the setup, so only the three loads are timed.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(ArtworkComponent::loadPicture(juce::String::fromUTF8(dir.file("pipe.jpg").c_str())).isValid());
    EXPECT_FALSE(ArtworkComponent::loadPicture(juce::String::fromUTF8(dir.file("x.jpg").c_str())).isValid());
    // A device that never reports an end: reading until the end of the file would not return.
    EXPECT_FALSE(ArtworkComponent::loadPicture("/dev/zero").isValid());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST_F(VelnaArtworkTest, DamagedPicturesGiveAnEmptyPicture) {
    // Declared dimensions read from the headers.
    uint32_t w = 0, h = 0;
    // Width and height differ in both pictures, so swapped values would be noticed.
    const std::vector<uint8_t> png = bytesOf(writePicture(dir.file("p.png"), 40, 30, juce::Colours::red));
    ASSERT_TRUE(HighcrestFileUtil::GetPictureDimensions(png.data(), png.size(), w, h));
    EXPECT_EQ(w, 40u);
    EXPECT_EQ(h, 30u);
    const std::vector<uint8_t> jpeg = bytesOf(writePicture(dir.file("j.jpg"), 64, 48, juce::Colours::red, true));
    ASSERT_TRUE(HighcrestFileUtil::GetPictureDimensions(jpeg.data(), jpeg.size(), w, h));
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
    // Six bytes end before the JPEG's frame header, where the dimensions are stored.
    EXPECT_FALSE(HighcrestFileUtil::GetPictureDimensions(jpeg.data(), 6, w, h));

    // A PNG whose header claims 100000 x 100000 pixels is not decoded at all.
    std::vector<uint8_t> absurd = png;
    // In a PNG the 8-byte signature and the 8 bytes of chunk length and type come first, so the
    // big-endian width is at 16 and the height at 20. 0x000186A0 is 100000.
    for (int at : {16, 20}) {
        absurd[at] = 0x00;
        absurd[at + 1] = 0x01;
        absurd[at + 2] = 0x86;
        absurd[at + 3] = 0xA0;
    }
    ASSERT_TRUE(testsupport::writeFile(dir.file("absurd.png"), absurd));
    EXPECT_FALSE(ArtworkComponent::loadPicture(juce::String::fromUTF8(dir.file("absurd.png").c_str())).isValid());

    // Cut JPEGs and PNGs decode to nothing or to the declared size, never beyond it.
    for (const auto* whole : {&jpeg, &png}) {
        // The cuts range from 12 bytes, too short for any dimensions, to a file that lacks only
        // its last two.
        for (size_t cut : {size_t(12), whole->size() / 3, whole->size() / 2, whole->size() - 2}) {
            const std::string path = dir.file(whole == &jpeg ? "cut.jpg" : "cut.png");
            ASSERT_TRUE(testsupport::writeFile(path, std::vector<uint8_t>(whole->begin(), whole->begin() + cut)));
            const juce::Image image = ArtworkComponent::loadPicture(juce::String::fromUTF8(path.c_str()));
            if (image.isValid()) {
                // The limits are the JPEG's 64 x 48; the PNG's 40 x 30 lies within them.
                EXPECT_LE(image.getWidth(), 64);
                EXPECT_LE(image.getHeight(), 48);
            }
        }
    }
    // Text named as a picture.
    ASSERT_TRUE(testsupport::writeFile(dir.file("text.png"), std::string("not a picture at all")));
    EXPECT_FALSE(ArtworkComponent::loadPicture(juce::String::fromUTF8(dir.file("text.png").c_str())).isValid());

    // The view shows the placeholder for a damaged file.
    ArtworkComponent view(14.0f);
    view.setSize(50, 50);
    view.setFilePath(juce::String::fromUTF8(dir.file("absurd.png").c_str()));
    // No valid image will ever arrive here, so the end of the loader is all that can be awaited.
    ASSERT_TRUE(runTurnsUntil([&] { return !view.isThreadRunning(); }, 20000));
    EXPECT_EQ(probe(snapshot(view, "damaged"), 1, 1), juce::Colour(0xff232323));
}

}  // namespace
