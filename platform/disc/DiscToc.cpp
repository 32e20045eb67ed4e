/*
 * Turns the bytes of an XML property list into a DiscToc in two passes. PlistParser walks the text
 * once with a single cursor and builds a tree of Value nodes; parseDiscToc then checks that tree
 * and copies out the block numbers and data flags. readDiscToc only loads the file and hands its
 * text on. Failures leave by exception, so a caller gets a complete table or none.
 * DiscTocFileError marks trouble with the file, DiscTocFormatError trouble with its contents.
 */
#include "DiscToc.h"

#include "platform/system/Unicode.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

namespace platform {

const char* const kDiscTocFileName = ".TOC.plist";

namespace {

constexpr std::streamoff kMaxTocBytes = 16 * 1024 * 1024;
constexpr int kMaxDepth = 32;

// One node of the parsed tree; kind says which of the other members count. The text of strings and
// the content of real, date and data elements is not kept, since nothing that reads the tree asks
// for it.
struct Value {
    enum Kind { kNone, kDict, kArray, kInteger, kBool, kString, kOther } kind = kNone;
    int64_t integer = 0;
    bool boolean = false;
    // Dictionary entries as two lists of one length (a pair holding the type being defined
    // is an incomplete type for clang's library checks).
    std::vector<std::string> keys;
    std::vector<Value> values;
    std::vector<Value> items;  // array items
    // Searches in document order, so the first of two equal keys wins. The pointer leads into this
    // node and is good only while the node lives unchanged.
    const Value* find(const std::string& key) const {
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &values[i];
        return nullptr;
    }
};

[[noreturn]] void fail(const std::string& reason) { throw DiscTocError("DiscTocFormatError", reason); }

// A small, linear XML reader for property lists: no entity declarations, no external
// references, no recursion beyond kMaxDepth.
class PlistParser {
public:
    // Keeps a reference, not a copy: the text must outlive the parser.
    explicit PlistParser(const std::string& text) : m_text(text) {}

    Value parseDocument() {
        skipProlog();
        std::string name;
        bool empty = false;
        if (!readStartTag(name, empty)) fail("no root element");
        if (name != "plist") fail("the root element is not a property list");
        if (empty) fail("empty property list");
        skipMisc();
        Value root = parseValue(1);
        skipMisc();
        expectEndTag("plist");
        return root;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // compare() clips at the end of the text, so a marker cut short there simply does not match.
    // m_pos may equal the size but must not pass it, or compare() throws.
    bool startsWith(const char* s) const { return m_text.compare(m_pos, std::char_traits<char>::length(s), s) == 0; }
    void skipSpace() {
        while (!atEnd() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    void skipPast(const char* end) {
        const size_t found = m_text.find(end, m_pos);
        if (found == std::string::npos) fail(std::string("unterminated markup, expected ") + end);
        m_pos = found + std::char_traits<char>::length(end);
    }
    // Spaces, comments and processing instructions.
    void skipMisc() {
        for (;;) {
            skipSpace();
            if (startsWith("<!--")) skipPast("-->");
            else if (startsWith("<?")) skipPast("?>");
            else return;
        }
    }
    void skipProlog() {
        if (startsWith("\xEF\xBB\xBF")) m_pos += 3;
        for (;;) {
            skipMisc();
            if (!startsWith("<!DOCTYPE")) return;
            // Passed over unread, an internal subset included: nothing declared there is used.
            m_pos += 9;
            int depth = 0;
            // A '>' inside the brackets of an internal subset does not end the declaration: the
            // one closing an entity declaration is met at depth 1 and passed, the one after ']' is
            // met at depth 0 and ends the loop.
            for (;; ++m_pos) {
                if (atEnd()) fail("unterminated document type");
                const char c = m_text[m_pos];
                if (c == '[') ++depth;
                else if (c == ']') --depth;
                else if (c == '>' && depth <= 0) break;
            }
            ++m_pos;
        }
    }
    // Reads the tag at the cursor and moves past its '>'. Attributes are skipped, so a plist tag
    // with version="1.0" gives the name plist. When the cursor is not on a start tag it returns
    // false without moving.
    bool readStartTag(std::string& name, bool& empty) {
        if (atEnd() || m_text[m_pos] != '<' || startsWith("</")) return false;
        ++m_pos;
        const size_t begin = m_pos;
        while (!atEnd() && m_text[m_pos] != '>' && m_text[m_pos] != '/' && m_text[m_pos] != ' ') ++m_pos;
        name = m_text.substr(begin, m_pos - begin);
        const size_t close = m_text.find('>', m_pos);
        if (close == std::string::npos) fail("unterminated tag");
        // A slash right before the '>' marks an element without content; the caller must then
        // expect no end tag.
        empty = close > 0 && m_text[close - 1] == '/';
        m_pos = close + 1;
        return !name.empty();
    }
    void expectEndTag(const std::string& name) {
        skipSpace();
        const std::string tag = "</" + name;
        if (!startsWith(tag.c_str())) fail("expected the end of <" + name + ">");
        m_pos += tag.size();
        skipSpace();
        if (atEnd() || m_text[m_pos] != '>') fail("malformed end tag");
        ++m_pos;
    }
    // Character data up to the next '<', with the predefined and numeric references.
    std::string readText() {
        std::string out;
        while (!atEnd() && m_text[m_pos] != '<') {
            const char c = m_text[m_pos];
            if (c != '&') {
                out += c;
                ++m_pos;
                continue;
            }
            const size_t semi = m_text.find(';', m_pos);
            // At most 11 characters may stand between '&' and ';', enough for #x10FFFF with its 8,
            // so a stray ampersand is refused instead of being paired with a distant semicolon.
            if (semi == std::string::npos || semi - m_pos > 12) fail("malformed reference");
            const std::string ref = m_text.substr(m_pos + 1, semi - m_pos - 1);
            m_pos = semi + 1;
            if (ref == "lt") out += '<';
            else if (ref == "gt") out += '>';
            else if (ref == "amp") out += '&';
            else if (ref == "quot") out += '"';
            else if (ref == "apos") out += '\'';
            else if (ref.size() > 1 && ref[0] == '#') {
                const bool hex = ref[1] == 'x';
                char* end = nullptr;
                // "#x41" is read from its third character in base 16 and gives 65, the letter A;
                // "#65" is read from its second in base 10 and gives the same. Without digits the
                // result is 0, which the range check refuses.
                const long code = std::strtol(ref.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
                if (*end != '\0' || code <= 0 || code > 0x10FFFF) fail("bad character reference");
                platform::appendUtf8(out, static_cast<uint32_t>(code));
            } else {
                fail("unknown entity &" + ref + ";");
            }
        }
        return out;
    }
    static int64_t toInteger(const std::string& text) {
        size_t b = 0, e = text.size();
        while (b < e && (text[b] == ' ' || text[b] == '\n' || text[b] == '\t' || text[b] == '\r')) ++b;
        while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\n' || text[e - 1] == '\t' || text[e - 1] == '\r')) --e;
        const std::string digits = text.substr(b, e - b);
        // Must come before strtoll, which turns an empty string into 0 and reports no error.
        if (digits.empty()) fail("empty integer");
        // strtoll sets errno only on failure, so a leftover ERANGE would otherwise condemn a good
        // number.
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(digits.c_str(), &end, 10);
        if (errno == ERANGE) fail("integer out of range: " + digits);
        if (*end != '\0') fail("not an integer: " + digits);
        return value;
    }

    // Reads one element from its start tag through its end tag and calls itself for the contents
    // of arrays and dictionaries. The root has depth 1, and the cursor ends right behind the
    // element.
    Value parseValue(int depth) {
        if (depth > kMaxDepth) fail("nesting too deep");
        std::string name;
        bool empty = false;
        if (!readStartTag(name, empty)) fail("expected a value");
        Value v;
        if (name == "true" || name == "false") {
            v.kind = Value::kBool;
            v.boolean = name == "true";
            if (!empty) expectEndTag(name);
            return v;
        }
        if (name == "dict" || name == "array") {
            v.kind = name == "dict" ? Value::kDict : Value::kArray;
            if (empty) return v;
            for (;;) {
                skipMisc();
                // Any end tag leaves the loop; expectEndTag below then insists that it names this
                // element. If the text runs out instead, the next readStartTag returns false and
                // the parse fails, so the loop cannot spin.
                if (startsWith("</")) break;
                if (v.kind == Value::kArray) {
                    v.items.push_back(parseValue(depth + 1));
                    continue;
                }
                std::string keyTag;
                bool keyEmpty = false;
                if (!readStartTag(keyTag, keyEmpty) || keyTag != "key") fail("expected a key");
                std::string key;
                if (!keyEmpty) {
                    key = readText();
                    expectEndTag("key");
                }
                skipMisc();
                // Parsed before either list grows, so keys and values keep the equal length that
                // find() relies on.
                Value value = parseValue(depth + 1);
                v.keys.push_back(std::move(key));
                v.values.push_back(std::move(value));
            }
            expectEndTag(name);
            return v;
        }
        // readText stops at the first '<', so a comment or child element inside a string or number
        // makes expectEndTag fail.
        const std::string text = empty ? std::string() : readText();
        if (!empty) expectEndTag(name);
        if (name == "integer") {
            v.kind = Value::kInteger;
            v.integer = toInteger(text);
        } else if (name == "string") {
            v.kind = Value::kString;
        } else if (name == "real" || name == "date" || name == "data") {
            v.kind = Value::kOther;
        } else {
            fail("unknown element <" + name + ">");
        }
        return v;
    }

    const std::string& m_text;
    size_t m_pos = 0;
};

// A missing key and a value of another type are refused alike, with the key's name in the message.
int64_t integerOf(const Value* v, const char* what) {
    if (v == nullptr || v->kind != Value::kInteger) fail(std::string("missing ") + what);
    return v->integer;
}

}  // namespace

DiscToc parseDiscToc(const std::string& text) {
    const Value root = PlistParser(text).parseDocument();
    if (root.kind != Value::kDict) fail("the table of contents is not a dictionary");
    const Value* sessions = root.find("Sessions");
    if (sessions == nullptr || sessions->kind != Value::kArray) fail("no Sessions array");
    DiscToc toc;
    for (const Value& s : sessions->items) {
        if (s.kind != Value::kDict) fail("a session is not a dictionary");
        DiscTocSession session;
        session.leadoutBlock = integerOf(s.find("Leadout Block"), "Leadout Block");
        const Value* tracks = s.find("Track Array");
        if (tracks == nullptr || tracks->kind != Value::kArray) fail("no Track Array");
        for (const Value& t : tracks->items) {
            if (t.kind != Value::kDict) fail("a track is not a dictionary");
            DiscTocTrack track;
            track.startBlock = integerOf(t.find("Start Block"), "Start Block");
            const Value* data = t.find("Data");
            // The key is optional: absent, or holding something other than a boolean, it leaves
            // the flag false.
            track.data = data != nullptr && data->kind == Value::kBool && data->boolean;
            session.tracks.push_back(track);
        }
        toc.sessions.push_back(std::move(session));
    }
    // An empty Sessions array is refused, whereas a session with an empty Track Array is accepted.
    if (toc.sessions.empty()) fail("no session");
    return toc;
}

DiscToc readDiscToc(const std::string& path) {
    // Opening at the end makes tellg() give the size, which is checked before the buffer is
    // allocated; seekg(0) then goes back for the read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw DiscTocError("DiscTocFileError", "cannot open " + path);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxTocBytes) throw DiscTocError("DiscTocFileError", "unreadable size: " + path);
    std::string text(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(text.data(), size)) throw DiscTocError("DiscTocFileError", "cannot read " + path);
    return parseDiscToc(text);
}

}  // namespace platform
