/*
 * Checks the XML form of preferences in both directions: writePreferenceXml() turns a map into
 * text and parsePreferenceXml() turns text back into a map, or into no value when the document as
 * a whole is refused. The same sample map goes through our own parser and through outside XML
 * readers, so that an error made alike in writer and parser still shows. Hand-written documents
 * then separate faults that refuse the whole file from faults that cost one entry. The base64
 * functions, used for text XML cannot carry, are checked on their own.
 */
#include <gtest/gtest.h>

#include "platform/system/PreferenceFile.h"
#include "support/TestSupport.h"

using platform::PreferenceMap;
using platform::PreferenceValue;

namespace {

// Each value strains one part of the writer: the smallest int64_t, markup characters in text and
// in a key, an empty string, outer spaces, the three kinds of line end and a four-byte UTF-8
// character. The literals around \x1E are split because a hex escape takes every hex digit after
// it, so "\x1EB" would be read as one number.
PreferenceMap sampleValues() {
    return {
        {"PlayerMode", int64_t{2}},
        {"Big", int64_t{-9223372036854775807LL - 1}},
        {"AudioDevice", std::string("TH-DAC \"USB\" <2ch> & more")},
        {"Empty", std::string()},
        {"Spaces", std::string("  leading and trailing  ")},
        {"Lines", std::string("one\ntwo\r\nthree\rfour\tfive")},
        {"Fields", std::string("A\x1E" "B\x1E" "C")},  // list fields joined by 0x1E
        {"Japanese", std::string("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x8E\xB5")},
        {"Key with <odd> & \"chars\"", std::string("]]> end")},
    };
}

}  // namespace

// Comparing whole maps also catches a changed type or an extra entry, not just a changed text.
TEST(PreferenceFile, RoundTripKeepsEveryValueExactly) {
    const PreferenceMap values = sampleValues();
    const std::string xml = platform::writePreferenceXml(values);
    const auto back = platform::parsePreferenceXml(xml);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, values);
    // Only the text with a control character needs base64.
    EXPECT_NE(xml.find("key=\"Fields\" encoding=\"base64\""), std::string::npos);
    // Carriage returns are legal in XML, so this text must stay readable and not be encoded.
    EXPECT_EQ(xml.find("key=\"Lines\" encoding"), std::string::npos);
}

// xmllint is optional and its check is skipped where it is not installed; the Python check runs in
// any case.
TEST(PreferenceFile, WrittenFileIsWellFormedAndReadByOtherXmlReaders) {
    testsupport::TempDir dir;
    const std::string path = dir.file("prefs.xml");
    ASSERT_TRUE(testsupport::writeFile(path, platform::writePreferenceXml(sampleValues())));
    if (testsupport::haveProgram("xmllint")) {
        const auto lint = testsupport::run("xmllint --noout " + testsupport::shellQuote(path));
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
    }
    // Python's reader sees the same texts (base64 ones decoded by hand).
    const auto r = testsupport::runPython(R"(
import sys, base64, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
for e in root:
    text = e.text or ''
    if e.get('encoding') == 'base64':
        text = base64.b64decode(text).decode('utf-8')
    sys.stdout.write('%s|%s|%s\n' % (e.tag, e.get('key'), text.encode('unicode_escape').decode('ascii')))
)", {path});
    // Stops here if the script failed, since the searches below would only repeat that failure.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("integer|PlayerMode|2\n"), std::string::npos) << r.output;
    // unicode_escape prints line ends as backslash sequences, which keeps each entry on one output
    // line and makes \r visible. An XML reader turns a raw carriage return into a newline, so the
    // \r arrives here only if the writer put it down as a character reference.
    EXPECT_NE(r.output.find("string|Lines|one\\ntwo\\r\\nthree\\rfour\\tfive\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("string|Fields|A\\x1eB\\x1eC\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("string|Key with <odd> & \"chars\"|]]> end\n"), std::string::npos) << r.output;
}

// The opposite direction: a document with another writer's choice of quoting, escaping and
// declaration. The blanks around 42 must be ignored for an integer, whereas text is taken as it
// stands.
TEST(PreferenceFile, ReadsWhatPythonWrites) {
    testsupport::TempDir dir;
    const std::string path = dir.file("prefs.xml");
    const auto r = testsupport::runPython(R"(
import sys, xml.etree.ElementTree as ET
root = ET.Element('preferences')
for tag, key, text in [('integer', 'Count', '  42 '), ('string', 'Name', 'R&B <live> "x"'),
                       ('string', 'Multi', 'a\nb'), ('string', 'Unicode', '\u97f3\u697d')]:
    e = ET.SubElement(root, tag, key=key)
    e.text = text
ET.ElementTree(root).write(sys.argv[1], encoding='utf-8', xml_declaration=True)
)", {path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto bytes = testsupport::readFile(path);
    const auto values = platform::parsePreferenceXml(std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(values.has_value());
    const PreferenceMap expected = {{"Count", int64_t{42}},
                                    {"Name", std::string("R&B <live> \"x\"")},
                                    {"Multi", std::string("a\nb")},
                                    {"Unicode", std::string("\xE9\x9F\xB3\xE6\xA5\xBD")}};
    EXPECT_EQ(*values, expected);
}

TEST(PreferenceFile, AcceptsCommentsCdataReferencesAndSingleQuotes) {
    // The value of A is put together from pieces: x, then <&> from the CDATA section, then A and B
    // from the hexadecimal and decimal references, then the apostrophe, giving x<&>AB'. The byte
    // order mark, the processing instruction and the comments, even the one after the root, add
    // nothing.
    const std::string xml =
        "\xEF\xBB\xBF<?xml version='1.0'?>\r\n<!-- saved -->\r\n<preferences>"
        "<string key='A'>x<![CDATA[<&>]]>&#x41;&#66;&apos;</string><!-- c -->"
        "<string key=\"B\"/><?pi data?>"
        "<integer key=\"C\">+7</integer></preferences>\n<!-- end -->";
    const auto values = platform::parsePreferenceXml(xml);
    ASSERT_TRUE(values.has_value());
    const PreferenceMap expected = {{"A", std::string("x<&>AB'")}, {"B", std::string()}, {"C", int64_t{7}}};
    EXPECT_EQ(*values, expected);
}

// One such fault anywhere refuses the document, and the caller gets no value instead of the
// entries read so far.
TEST(PreferenceFile, RefusesDocumentsThatAreNotWellFormed) {
    const char* const kBad[] = {
        "",
        "<preferences>",                                                         // truncated
        "<preferences><string key=\"a\">x</preferences>",                        // mismatched
        "<preferences></preferences><extra/>",                                   // two roots
        "<other></other>",                                                       // not preferences
        "<!DOCTYPE p [<!ENTITY e \"x\">]><preferences></preferences>",           // no DTDs
        "<preferences><string key=\"a\">&e;</string></preferences>",             // unknown entity
        "<preferences><string key=\"a\">&#0;</string></preferences>",            // not a character
        "<preferences><string key=\"a\">\x01</string></preferences>",            // raw control
        "<preferences><string key=\"a\">\xC3</string></preferences>",            // broken UTF-8
        "<preferences><string key=\"a\" key=\"b\">x</string></preferences>",     // duplicate attribute
        "<preferences><string key=\"a<\">x</string></preferences>",              // '<' in attribute
        "<preferences><string key=\"a\"key2=\"b\">x</string></preferences>",     // no separating space
    };
    for (const char* xml : kBad) EXPECT_FALSE(platform::parsePreferenceXml(xml).has_value()) << xml;
    EXPECT_FALSE(platform::parsePreferenceXml(std::string("<preferences>\0</preferences>", 27)).has_value());
    // Nesting is bounded instead of recursing without end.
    std::string deep = "<preferences>";
    // A parser that called itself once per level could use up its stack here and end the test
    // program before it returned.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    EXPECT_FALSE(platform::parsePreferenceXml(deep).has_value());
}

// The document is well formed, so a bad entry costs only itself. 5x has text after the number,
// TooBig does not fit in int64_t, and AA== is valid base64 but decodes to a zero byte, which a
// value may not hold. Of two entries with one key the first wins.
TEST(PreferenceFile, SkipsBadEntriesButKeepsTheRest) {
    const std::string xml =
        "<preferences>"
        "<integer key=\"Ok\">5</integer>"
        "<integer key=\"NotNumber\">5x</integer>"
        "<integer key=\"TooBig\">99999999999999999999</integer>"
        "<string>no key</string>"
        "<string key=\"\">empty key</string>"
        "<string key=\"Bad64\" encoding=\"base64\">@@@@</string>"
        "<string key=\"Nul64\" encoding=\"base64\">AA==</string>"
        "<string key=\"Other\" encoding=\"rot13\">x</string>"
        "<real key=\"Unknown\">1.5</real>"
        "<string key=\"Dup\">first</string><string key=\"Dup\">second</string>"
        "</preferences>";
    const auto values = platform::parsePreferenceXml(xml);
    ASSERT_TRUE(values.has_value());
    const PreferenceMap expected = {{"Ok", int64_t{5}}, {"Dup", std::string("first")}};
    EXPECT_EQ(*values, expected);
}

TEST(PreferenceFile, Base64MatchesTheStandardAlphabet) {
    struct Case {
        const char* plain;
        const char* encoded;
    };
    // The lengths cover both paddings: foob is Zm9v for the first three bytes and Yg== for the
    // fourth. The bytes FF FE 1E split into the six-bit values 63, 63, 56 and 30, giving //4e,
    // which tells the standard alphabet from the URL one.
    const Case kCases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                           {"\xFF\xFE\x1E", "//4e"}};
    for (const auto& c : kCases) {
        EXPECT_EQ(platform::encodeBase64(c.plain), c.encoded);
        // The fallback text keeps a failed decode apart from the empty string, which is a valid
        // result.
        EXPECT_EQ(platform::decodeBase64(c.encoded).value_or("<none>"), c.plain);
    }
    // Data after padding is refused, and so is a length that is not a multiple of four.
    EXPECT_FALSE(platform::decodeBase64("Zg=a").has_value());
    EXPECT_FALSE(platform::decodeBase64("Z").has_value());
}
