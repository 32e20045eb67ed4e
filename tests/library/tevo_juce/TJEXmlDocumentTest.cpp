// The guarded XML parse: what the framework's parser would expand, fetch or recurse on
// without bound never reaches it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/TestSupport.h"
#include "tevo_juce/TJEXmlDocument.h"

namespace {

// Puts all opening tags before all closing ones, so nested(2) gives <a><a></a></a>; the caller
// must pass a matching pair of tags.
std::string nested(int depth, const std::string& open = "<a>", const std::string& close = "</a>") {
    std::string text;
    text.reserve(static_cast<size_t>(depth) * (open.size() + close.size()));
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

}  // namespace

TEST(TJEXmlDocumentTest, ParsesWhatTheFrameworkWrites) {
    juce::XmlElement root("FileInfo");
    auto* leaf = root.createNewChildElement("FilePath");
    leaf->setAttribute("type", "string");
    leaf->setAttribute("option", "absolute");
    // Mixes markup characters, quotes, a tab and control characters, so the parser has to accept
    // every escape that toString() writes for them.
    leaf->addTextElement(juce::String::fromUTF8("/M\xC3\xBAsica/a & b <c> \"d\"\t'e'\x01\x1f.wav"));
    const juce::String text = root.toString();
    const auto parsed = CTJEXmlDocument::Parse(text);
    ASSERT_NE(parsed, nullptr) << text;
    // With false, the order of the attributes has to match as well.
    EXPECT_TRUE(parsed->isEquivalentTo(&root, false));
}

// A file name that is not UTF-8 keeps each odd byte as a character U+DC80..U+DCFF, which the
// framework writes as a character reference; the library's file lists must read back with it.
TEST(TJEXmlDocumentTest, ReadsBackTheOddBytesOfFileNamesAndNoOtherSurrogate) {
    juce::XmlElement root("FileInfo");
    // An odd byte is kept as 0xDC00 plus its value, so 0xDCE9 stands for byte E9. It is half of a
    // surrogate pair, hence the array of numbers in place of a string literal.
    const wchar_t name[] = {L'/', L'c', L'a', L'f', wchar_t(0xDCE9), L'.', L'w', L'a', L'v', 0};
    root.createNewChildElement("FilePath")->addTextElement(juce::String(name));
    const juce::String text = root.toString();
    const auto parsed = CTJEXmlDocument::Parse(text);
    ASSERT_NE(parsed, nullptr) << text;
    EXPECT_EQ(std::wstring(parsed->getChildByName("FilePath")->getAllSubText().toWideCharPointer()),
              std::wstring(name));
    // Covers both ends of the range and a decimal reference, 56553 being 0xDCE9.
    for (const char* text : {"<r>&#xDC80;&#56553;&#xDCFF;</r>"})
        EXPECT_NE(CTJEXmlDocument::ParseUtf8(std::string(text)), nullptr) << text;
    // The first two lie one step outside the range at either end. The last is U+DCE9 as raw bytes:
    // the character is accepted as a reference but not written directly.
    for (const char* text : {"<r>&#xDC7F;</r>", "<r>&#xDD00;</r>", "<r>&#xDFFF;</r>", "<r>\xED\xB3\xA9</r>"})
        EXPECT_EQ(CTJEXmlDocument::ParseUtf8(std::string(text)), nullptr) << text;
}

TEST(TJEXmlDocumentTest, AcceptsTheMarkupOfWellFormedXml) {
    const char* texts[] = {
        "<r/>",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><r a='1' b = \"&lt;&#65;&#x42;\">t</r>\n",
        "<r><![CDATA[<not> &an; element]]><?pi x?><!-- <a> --><x:y.z-w_1/></r>",
        "<r>&amp;&quot;&apos;&gt;&#x10FFFF;&#9;</r>",
        "<r a='&#1;'>&#x1F;&#13;&#27;</r>",
    };
    for (const char* text : texts) EXPECT_NE(CTJEXmlDocument::ParseUtf8(std::string(text)), nullptr) << text;
    // The limit itself is still accepted; the next test refuses one level more, which pins the
    // boundary from both sides.
    EXPECT_NE(CTJEXmlDocument::ParseUtf8(nested(CTJEXmlDocument::kMaxDepth)), nullptr);
}

TEST(TJEXmlDocumentTest, RefusesWhatIsNotWellFormedOrSafe) {
    // These are std::string and not char pointers because one text has a zero byte inside, and its
    // length of 8 must be given. In the last entry 50 opening tags take 150 characters, so the
    // first 120 are 40 tags that are never closed.
    const std::string texts[] = {
        "",
        "   ",
        "<r>",
        "<r></s>",
        "<r a=1/>",
        "<r a=\"<\"/>",
        "<r>&#0;</r>",
        "<r>&#xD800;</r>",
        "<r>&#x110000;</r>",
        "<r>&#99999999999;</r>",
        "<r>&nbsp;</r>",
        "<r>&amp</r>",
        "<r/><s/>",
        "<r>\xC3</r>",
        "<r>\xED\xA0\x80</r>",
        std::string("<r>\0</r>", 8),
        "<!DOCTYPE r><r/>",
        "<r><!DOCTYPE r></r>",
        "<r><!-- open</r>",
        "<r><![CDATA[open</r>",
        nested(CTJEXmlDocument::kMaxDepth + 1),
        nested(50).substr(0, 120),
    };
    for (const std::string& text : texts) EXPECT_EQ(CTJEXmlDocument::ParseUtf8(text), nullptr) << text;
}

TEST(TJEXmlDocumentTest, HostileDocumentsEndQuicklyWithNothing) {
    testsupport::TempDir dir;
    // The file really exists, so a parser that followed the external entity would bring its text
    // into the tree.
    const std::string secret = dir.file("secret.txt");
    ASSERT_TRUE(testsupport::writeFile(secret, std::string("the secret")));
    // Ten levels of ten references each: 10^10 letters once expanded.
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    // Each pass defines one letter as ten references to the letter before it, so b is &a; ten
    // times over.
    for (char c = 'b'; c <= 'k'; ++c) {
        bomb += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i) bomb += std::string("&") + static_cast<char>(c - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><r>&k;</r>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY s SYSTEM \"" + secret + "\">]><r>&s;</r>";
    const std::string deep = nested(100000);
    // The double quote sits inside a single-quoted value. A depth check that took it for the start
    // of a string would skip the tags after it and miss the nesting.
    const std::string deepBehindQuotes = "<r><a x='\"'>" + nested(100000, "<b>", "</b>") + "</a></r>";
    const std::string* hostile[] = {&bomb, &external, &deep, &deepBehindQuotes};
    // One time limit covers all four documents together.
    const auto start = std::chrono::steady_clock::now();
    for (const std::string* text : hostile) {
        const auto root = CTJEXmlDocument::ParseUtf8(*text);
        EXPECT_EQ(root, nullptr) << text->substr(0, 80);
        // Reached only when the expectation above has failed; it then shows whether the external
        // file was read as well.
        if (root != nullptr) {
            EXPECT_FALSE(root->getAllSubText().contains("secret"));
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
