/*
 * Parses XML strictly by checking the whole text before the framework's parser sees it. Parse
 * hands its text to ParseUtf8, which runs IsAcceptable: first the UTF-8 test, then one pass of
 * Checker from start to end. Only a text that passes is given to juce::XmlDocument, and an error
 * reported there still discards the result. Checker builds no tree; it moves one position forward
 * through the text, and the first failure ends the check.
 */
#include "TJEXmlDocument.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/system/SystemString.h"

namespace {

// The gaps leave out the surrogates U+D800 to U+DFFF, the non-characters U+FFFE and U+FFFF, and
// the control characters other than tab, line feed and carriage return.
bool isXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Names as the framework's parser reads them: ASCII letters, digits, '_', '-', ':', '.', and
// any non-ASCII byte (the text is known to be UTF-8).
bool isNameChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.' || c >= 0x80;
}
bool isNameStart(unsigned char c) { return isNameChar(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Most methods test or consume text at m_pos and return false when the text breaks a rule. After a
// false result m_pos may stand anywhere, so callers must give up and not try another reading.
class Checker {
public:
    explicit Checker(std::string_view s) : m_s(s) {}

    // Accepts an optional byte-order mark, then comments, instructions and spaces around exactly
    // one root element. An XML declaration passes as an instruction; anything left after the last
    // misc, such as a second root, fails the final comparison.
    bool document() {
        if (m_s.substr(0, 3) == "\xEF\xBB\xBF") m_pos = 3;
        if (!misc() || !at("<") || !element() || !misc()) return false;
        return m_pos == m_s.size();
    }

private:
    // At the end of the text substr gives an empty view, which matches no token, so callers need
    // no eof test first. It relies on m_pos never passing m_s.size(), since substr would throw.
    bool at(std::string_view t) const { return m_s.substr(m_pos, t.size()) == t; }
    bool eof() const { return m_pos >= m_s.size(); }
    void spaces() {
        while (!eof() && isSpace(m_s[m_pos])) ++m_pos;
    }
    // from skips the opening token so that its characters cannot serve as the end too: in "<!-->"
    // the search starts at offset 4 and finds no "-->", so the comment counts as open.
    bool skipPast(std::string_view end, size_t from) {
        const size_t p = m_s.find(end, m_pos + from);
        if (p == std::string_view::npos) return false;
        m_pos = p + end.size();
        return true;
    }
    // Comments and processing instructions at m_pos; false when there is none or it is open.
    bool commentOrInstruction(bool& found) {
        found = true;
        if (at("<!--")) return skipPast("-->", 4);
        if (at("<?")) return skipPast("?>", 2);
        found = false;
        return true;
    }
    bool misc() {
        for (;;) {
            spaces();
            bool found = false;
            if (!commentOrInstruction(found)) return false;
            if (!found) return true;
        }
    }
    // out is a view into the checked text, not a copy.
    bool name(std::string_view& out) {
        if (eof() || !isNameStart(static_cast<unsigned char>(m_s[m_pos]))) return false;
        const size_t start = m_pos;
        while (!eof() && isNameChar(static_cast<unsigned char>(m_s[m_pos]))) ++m_pos;
        out = m_s.substr(start, m_pos - start);
        return true;
    }
    // At '&'.
    bool reference() {
        const size_t semi = m_s.find(';', m_pos);
        // At most 11 characters may stand between '&' and ';'. The highest code point fits easily:
        // in "&#x10FFFF;" the semicolon is at offset 9.
        if (semi == std::string_view::npos || semi - m_pos > 12) return false;
        const std::string_view ref = m_s.substr(m_pos + 1, semi - m_pos - 1);
        m_pos = semi + 1;
        // These five names are the whole set, because a DOCTYPE, which could declare others, is
        // refused.
        if (ref == "lt" || ref == "gt" || ref == "amp" || ref == "quot" || ref == "apos") return true;
        if (ref.size() < 2 || ref[0] != '#') return false;
        // Only a small x marks hexadecimal; in "&#X41;" the X is taken for a digit and fails.
        const bool hex = ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        if (digits.empty()) return false;
        uint32_t value = 0;
        for (const char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) return false;
            // "&#x41;" gives 4, then 4 * 16 + 1 = 65. The limit is tested after each digit, so
            // value is at most 0x10FFFF before the next step and cannot overflow 32 bits.
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
            if (value > 0x10FFFF) return false;
        }
        // The framework writes every control character of a text as a reference ("&#1;"), as
        // XML 1.1 does; XML 1.0 has no form for them, so they are taken by reference (never NUL).
        // So are U+DC80..U+DCFF, which the framework writes the same way: each stands for one
        // byte of a file name that is not UTF-8 (see util/PathText.h). No other surrogate is.
        return value != 0 && (value < 0x20 || isXmlChar(value) || (value >= 0xDC80 && value <= 0xDCFF));
    }
    bool attributeValue() {
        if (eof() || (m_s[m_pos] != '"' && m_s[m_pos] != '\'')) return false;
        const char quote = m_s[m_pos++];
        // Only the quote that opened the value closes it, so "it's" in double quotes is one value.
        while (!eof() && m_s[m_pos] != quote) {
            if (m_s[m_pos] == '<') return false;
            if (m_s[m_pos] == '&') {
                if (!reference()) return false;
            } else {
                ++m_pos;
            }
        }
        if (eof()) return false;
        ++m_pos;
        return true;
    }
    // A start tag at '<'; empty tells whether it closed itself.
    bool startTag(std::string_view& tag, bool& empty) {
        ++m_pos;
        if (!name(tag)) return false;
        for (;;) {
            const size_t before = m_pos;
            spaces();
            if (at("/>")) {
                m_pos += 2;
                empty = true;
                return true;
            }
            if (at(">")) {
                ++m_pos;
                empty = false;
                return true;
            }
            std::string_view attribute;
            // m_pos == before means that no space came before this attribute, so <a b="1"c="2"> is
            // refused.
            if (m_pos == before || !name(attribute)) return false;
            spaces();
            if (!at("=")) return false;
            ++m_pos;
            spaces();
            if (!attributeValue()) return false;
        }
    }
    // The root element and everything in it, without recursion.
    bool element() {
        // The names of the elements still open, innermost last. A vector takes the place of the
        // call stack, so deep nesting cannot exhaust it here.
        std::vector<std::string_view> open;
        std::string_view tag;
        bool empty = false;
        if (!startTag(tag, empty)) return false;
        if (empty) return true;
        open.push_back(tag);
        while (!open.empty()) {
            if (eof()) return false;
            const char c = m_s[m_pos];
            if (c == '&') {
                if (!reference()) return false;
            } else if (c != '<') {
                // Stepping by bytes is sound in UTF-8: the bytes of a multi-byte character are all
                // 0x80 or above and cannot be mistaken for '<' or '&'.
                ++m_pos;
            } else if (at("<![CDATA[")) {
                if (!skipPast("]]>", 9)) return false;
            } else if (at("</")) {
                m_pos += 2;
                std::string_view closing;
                // A closing tag must name the innermost open element, letter case included:
                // <a><b></a> fails because b is still open.
                if (!name(closing) || closing != open.back()) return false;
                spaces();
                if (!at(">")) return false;
                ++m_pos;
                open.pop_back();
            } else if (at("<!--") || at("<?")) {
                bool found = false;
                if (!commentOrInstruction(found)) return false;
            } else {
                if (!startTag(tag, empty)) return false;  // a DOCTYPE or any other "<!" as well
                if (!empty) {
                    // The root counts as the first level. An element that closes itself is not
                    // pushed, so it may stand one level below the deepest open one.
                    if (static_cast<int>(open.size()) >= CTJEXmlDocument::kMaxDepth) return false;
                    open.push_back(tag);
                }
            }
        }
        return true;
    }

    std::string_view m_s;
    size_t m_pos = 0;
};

}  // namespace

bool CTJEXmlDocument::IsAcceptable(std::string_view utf8) {
    // The order matters: isNameChar accepts any byte from 0x80 up and relies on the UTF-8 test
    // having passed.
    return platform::isWellFormedUtf8(utf8) && Checker(utf8).document();
}

std::unique_ptr<juce::XmlElement> CTJEXmlDocument::ParseUtf8(std::string_view utf8) {
    // The size test protects the cast to int further down.
    if (utf8.size() > static_cast<size_t>(std::numeric_limits<int>::max()) || !IsAcceptable(utf8)) return nullptr;
    // The parser takes a byte-order mark for text before the root.
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
    juce::XmlDocument document(juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size())));
    auto root = document.getDocumentElement();
    // The framework's parser has the last word: a tree it returned along with an error is dropped.
    if (document.getLastParseError().isNotEmpty()) return nullptr;
    return root;
}

std::unique_ptr<juce::XmlElement> CTJEXmlDocument::Parse(const juce::String& text) {
    // The pointer belongs to text, which outlives the call, and the byte count leaves out the
    // terminator.
    const char* bytes = text.toRawUTF8();
    return ParseUtf8(std::string_view(bytes, text.getNumBytesAsUTF8()));
}
