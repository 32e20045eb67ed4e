/*
 * Runs CTJEResource against files written into a temporary folder that the fixture sets as the
 * resource folder, covering string lookup, raw loads, XML and images. The string table is written
 * before the resource object is constructed, while files for Load may appear later. Failures are
 * expected as empty strings, null pointers, null images or a size of -1, not as exceptions. The
 * last test reads the string table in the source tree instead.
 */
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <filesystem>

#include "platform/system/Resources.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace {

class TJEResourceTest : public ::testing::Test {
protected:
    // The fixture's members are built before SetUp and destroyed after TearDown, so the temporary
    // folder exists for as long as the setting points at it.
    void SetUp() override { platform::setResourcesFolder(m_dir.path()); }
    void TearDown() override { platform::setResourcesFolder(""); }
    // Writes any file under the temporary folder, not just string tables. The assertion returns
    // from this helper only: a failed write marks the test as failed, but the test body goes on.
    void writeStrings(const std::string& xml, const std::string& name = "LocalizableStrings") {
        ASSERT_TRUE(testsupport::writeFile(m_dir.file(name), xml));
    }

    ScopedEnv m_language{"LANGUAGE", nullptr};  // no language folder unless a test asks
    testsupport::TempDir m_dir;
};

// Holds the awkward cases together: two keys that differ only in case, ## as the mark for a line
// break, an entry without Text, and loose text between elements.
const char* const kStrings = R"(<?xml version="1.0" encoding="UTF-8"?>
<Strings>
  <Export_Completed Text="Export completed."/>
  <EXPORT_COMPLETED Text="second entry of the key"/>
  <Message_TwoLines Text="First line##Second line"/>
  <No_Text Other="x"/>
  stray text
  <Japanese Text="&#x66F8;&#x304D;&#x51FA;&#x3057;"/>
</Strings>
)";

}  // namespace

TEST_F(TJEResourceTest, LooksUpKeysRegardlessOfCaseFirstEntryWinning) {
    writeStrings(kStrings);
    CTJEResource resource;
    struct Case {
        const char* key;
        juce::String text;
    };
    // An entry without Text and a key that does not exist both give an empty string, so a caller
    // cannot tell them apart by the result.
    const Case kCases[] = {
        {"Export_Completed", "Export completed."},
        {"export_completed", "Export completed."},
        {"Message_TwoLines", "First line\nSecond line"},
        {"No_Text", ""},
        {"Missing_Key", ""},
        {"", ""},
        {"Japanese", juce::String(juce::CharPointer_UTF8("\xE6\x9B\xB8\xE3\x81\x8D\xE5\x87\xBA\xE3\x81\x97"))},
    };
    for (const auto& c : kCases) EXPECT_EQ(resource.GetLocalizedString(c.key), c.text) << c.key;
}

TEST_F(TJEResourceTest, ListsAllEntriesInDocumentOrder) {
    writeStrings(kStrings);
    CTJEResource resource;
    // Both arrays start out filled, which shows that the call replaces their contents and does not
    // append.
    juce::StringArray keys{"old"}, texts{"old"};
    resource.GetAllLocalizedStrings(keys, texts);
    // The listing keeps both spellings of the repeated key, although a lookup finds just the
    // first; the stray text is no entry.
    EXPECT_EQ(keys, juce::StringArray({"Export_Completed", "EXPORT_COMPLETED", "Message_TwoLines", "No_Text",
                                       "Japanese"}));
    // Asserted before indexing, because StringArray gives an empty string for an index out of
    // range and the texts[3] check would then pass on a short list.
    ASSERT_EQ(texts.size(), 5);
    EXPECT_EQ(texts[2], "First line\nSecond line");
    EXPECT_EQ(texts[3], "");
}

TEST_F(TJEResourceTest, MissingOrBrokenResourceGivesEmptyTexts) {
    const std::string kBroken[] = {
        "",                                                                    // missing (nothing written)
        "<Strings><A Text=\"x\"/>",                                            // truncated
        "<Strings><A Text=\"\xC3\"/></Strings>",                               // not UTF-8
        "<!DOCTYPE S [<!ENTITY e \"boom\">]><Strings><A Text=\"&e;\"/></Strings>",  // entity expansion refused
    };
    for (const auto& xml : kBroken) {
        // Removes the previous round's file, so the first case really has none; removing a file
        // that does not exist is no error here.
        std::filesystem::remove(m_dir.file("LocalizableStrings"));
        if (!xml.empty()) writeStrings(xml);
        CTJEResource resource;
        EXPECT_EQ(resource.GetLocalizedString("A"), "") << xml;
        juce::StringArray keys, texts;
        resource.GetAllLocalizedStrings(keys, texts);
        EXPECT_TRUE(keys.isEmpty()) << xml;
    }
}

TEST_F(TJEResourceTest, TypedFileNameAndLanguageFolderAreFound) {
    writeStrings("<S><Common_Language Text=\"en\"/></S>");
    writeStrings("<S><Common_Language Text=\"typed\"/></S>", "LocalizableStrings.xml");
    std::filesystem::create_directory(m_dir.file("ja.lproj"));
    writeStrings("<S><Common_Language Text=\"ja\"/></S>", "ja.lproj/LocalizableStrings");
    {
        // With both names present, the one with the .xml ending wins. ja.lproj already exists too
        // but is not used, since the fixture has unset LANGUAGE.
        CTJEResource resource;
        EXPECT_EQ(resource.GetLocalizedString("Common_Language"), "typed");
    }
    // The other locale variables are pinned so that the environment the tests run in cannot change
    // the result; LANGUAGE then lists ja ahead of en.
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", "en_US.UTF-8");
    ScopedEnv language("LANGUAGE", "ja:en");
    CTJEResource resource;
    EXPECT_EQ(resource.GetLocalizedString("Common_Language"), "ja");
}

TEST_F(TJEResourceTest, LoadReportsSizeAndReadsAtMostTheCapacity) {
    writeStrings("0123456789", "Data.bin");
    CTJEResource resource;
    int size = 0;
    char buffer[16] = {};
    // A null buffer with capacity 0 asks for the size alone: nothing is read, yet size becomes 10.
    EXPECT_EQ(resource.Load("Data", "bin", nullptr, 0, &size), 0);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(resource.Load("Data", "bin", buffer, 4, &size), 4);
    // The buffer began as zeros, so a zero in the fifth byte shows that nothing was written past
    // the capacity of 4.
    EXPECT_EQ(std::string(buffer, 5), std::string("0123\0", 5));
    EXPECT_EQ(resource.Load("Data", "bin", buffer, sizeof buffer), 10);
    EXPECT_EQ(resource.Load("Missing", "bin", buffer, sizeof buffer, &size), 0);
    // Load returns 0 for a missing file and for an empty one; size tells them apart, -1 against 0.
    // A name that climbs out of the folder counts as missing.
    EXPECT_EQ(size, -1);
    EXPECT_EQ(resource.Load("../escape", "bin", buffer, sizeof buffer, &size), 0);
    EXPECT_EQ(size, -1);
    writeStrings("", "Empty.bin");
    EXPECT_EQ(resource.Load("Empty", "bin", buffer, sizeof buffer, &size), 0);
    EXPECT_EQ(size, 0);
}

TEST_F(TJEResourceTest, LoadXmlGrowsTheBufferToTheLargestResource) {
    writeStrings("<S><A Text=\"a\"/></S>", "Small.xml");
    // Loading small, big and small again makes the last parse run in a buffer that held over 5000
    // bytes, so leftovers behind the short text must not be parsed.
    const std::string big = "<S><B Text=\"" + std::string(5000, 'b') + "\"/></S>";
    writeStrings(big, "Big.xml");
    CTJEResource resource;
    auto small = resource.LoadXml("Small", "xml");
    ASSERT_NE(small, nullptr);
    auto large = resource.LoadXml("Big", "xml");
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->getChildByName("B")->getStringAttribute("Text").length(), 5000);
    auto again = resource.LoadXml("Small", "xml");  // the larger buffer is reused
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getChildByName("A")->getStringAttribute("Text"), "a");
    resource.DisposeBuffer();
    EXPECT_EQ(resource.LoadXml("Missing", "xml"), nullptr);
}

TEST_F(TJEResourceTest, LoadsImages) {
    juce::Image picture(juce::Image::RGB, 3, 2, true);
    picture.setPixelAt(1, 1, juce::Colours::red);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(picture, png);
    // The length is passed explicitly because PNG data contains zero bytes, which would end a
    // plain C string.
    ASSERT_TRUE(testsupport::writeFile(
        m_dir.file("Knob.png"),
        std::string(static_cast<const char*>(png.getData()), png.getDataSize())));
    writeStrings("not an image", "Bad.png");
    CTJEResource resource;
    const juce::Image loaded = resource.LoadImageTJE("Knob", "png");
    ASSERT_TRUE(loaded.isValid());
    EXPECT_EQ(loaded.getWidth(), 3);
    EXPECT_EQ(loaded.getPixelAt(1, 1).getRed(), 255);
    EXPECT_FALSE(resource.LoadImageTJE("Bad", "png").isValid());
    EXPECT_FALSE(resource.LoadImageTJE("Missing", "png").isValid());

    // A damaged PNG is a null image, never a crash; translucent pixels keep their colour.
    const std::string bytes(static_cast<const char*>(png.getData()), png.getDataSize());
    // The PNG signature and header chunk take 8 + 25 = 33 bytes, so 40 bytes end inside the next
    // chunk, and the 6 bytes of Sign.png do not even complete the signature.
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("Cut.png"), bytes.substr(0, 40)));
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("Sign.png"), bytes.substr(0, 6)));
    std::string flipped = bytes;
    // The closing chunk is 12 bytes and the checksum before it 4, so size - 20 lies in the data of
    // the chunk before the end, whose checksum no longer matches.
    flipped[flipped.size() - 20] ^= 0x5A;
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("Flipped.png"), flipped));
    for (const char* damaged : {"Cut", "Sign", "Flipped"})
        EXPECT_FALSE(resource.LoadImageTJE(damaged, "png").isValid()) << damaged;
    juce::Image glass(juce::Image::ARGB, 2, 1, true);
    glass.setPixelAt(0, 0, juce::Colour(0x80ff0000));
    juce::MemoryOutputStream glassPng;
    juce::PNGImageFormat().writeImageToStream(glass, glassPng);
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("Glass.png"),
                                       std::string(static_cast<const char*>(glassPng.getData()), glassPng.getDataSize())));
    const juce::Image glassLoaded = resource.LoadImageTJE("Glass", "png");
    ASSERT_TRUE(glassLoaded.isValid());
    EXPECT_EQ(glassLoaded.getPixelAt(0, 0).getAlpha(), 0x80);
    // The image stores red multiplied by alpha, about 0x80, and reading divides it out again; the
    // tolerance of 6 covers that rounding. Multiplied twice, red would be stored as 0x40 and read
    // back as about 0x80.
    EXPECT_NEAR(glassLoaded.getPixelAt(0, 0).getRed(), 0xff, 6);  // not darkened by a second premultiplication
    EXPECT_EQ(glassLoaded.getPixelAt(1, 0).getAlpha(), 0);

    // JPEG goes to the framework's reader: damaged ones are null images or pictures, never a crash.
    juce::Image photo(juce::Image::RGB, 64, 48, true);
    photo.clear(photo.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat().writeImageToStream(photo, jpeg);
    const std::string jpegBytes(static_cast<const char*>(jpeg.getData()), jpeg.getDataSize());
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("Photo.jpg"), jpegBytes));
    // JPEG is lossy, so the width is compared and not the pixels.
    EXPECT_EQ(resource.LoadImageTJE("Photo", "jpg").getWidth(), 64);
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("PhotoCut.jpg"), jpegBytes.substr(0, 30)));
    EXPECT_FALSE(resource.LoadImageTJE("PhotoCut", "jpg").isValid());
    std::string garbled = jpegBytes;
    // Leaves the first 20 bytes and the two-byte end marker alone, so the damage falls between
    // them.
    for (size_t i = 20; i + 2 < garbled.size(); i += 7)
        garbled[i] = char(0xFF);
    ASSERT_TRUE(testsupport::writeFile(m_dir.file("PhotoGarbled.jpg"), garbled));
    resource.LoadImageTJE("PhotoGarbled", "jpg");  // whatever it decodes to, it returns
}

TEST(TJEResourceShipped, ShippedStringTableIsWellFormedAndComplete) {
    const std::string folder = std::string(TONEHAVEN_SOURCE_DIR) + "/resources";
    const std::string file = folder + "/LocalizableStrings";
    // The lint step is skipped where xmllint is not installed; the checks below run either way.
    if (testsupport::haveProgram("xmllint")) {
        const auto lint = testsupport::run("xmllint --noout " + testsupport::shellQuote(file));
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
    }
    ScopedEnv language("LANGUAGE", nullptr);
    platform::setResourcesFolder(folder);
    CTJEResource resource;
    // The folder is set back straight after construction, so the lookups below rely on what the
    // constructor has already taken in.
    platform::setResourcesFolder("");
    juce::StringArray keys, texts;
    resource.GetAllLocalizedStrings(keys, texts);
    // Without this an empty table would pass, as the loop would have nothing to check.
    ASSERT_FALSE(keys.isEmpty());
    for (int i = 0; i < keys.size(); ++i) {
        EXPECT_FALSE(texts[i].isEmpty()) << keys[i];
        // Compares each pair once and ignores case as the lookup does: of two such keys, the later
        // could not be reached by GetLocalizedString.
        for (int j = 0; j < i; ++j) EXPECT_FALSE(keys[i].equalsIgnoreCase(keys[j])) << "duplicate key " << keys[i];
    }
    EXPECT_EQ(resource.GetLocalizedString("Common_Language"), "en");
}
