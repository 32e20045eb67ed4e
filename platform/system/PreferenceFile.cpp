/*
 * Turns a map of preferences into a small XML document and back, with a Base64 codec for texts
 * that XML cannot hold. Writing goes over the map once and appends escaped entries to a string.
 * Parsing works in stages: the bytes are checked and their line ends unified, Reader builds a tree
 * of Node objects, and the root's children are then turned into typed entries. A syntax error
 * rejects the whole document, while an entry with an unusable key or value is only left out. No
 * state is kept between calls.
 */
#include "PreferenceFile.h"

#include <charconv>
#include <memory>
#include <vector>

#include "SystemString.h"
#include "Unicode.h"

namespace platform {

namespace {

constexpr size_t kMaxKeyBytes = 1024;
// The root has depth 0 and depth 16 is still accepted. The limit bounds the recursion of
// element(), which deeply nested input could otherwise drive until the stack runs out.
constexpr int kMaxDepth = 16;

// Characters XML 1.0 can carry, tab, line feed and carriage return included.
bool isXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// U+FFFE and U+FFFF are well-formed UTF-8 but not XML characters.
bool hasNonCharacter(std::string_view s) {
    // Searches for the bytes EF BF BE and EF BF BF. The bound is written i + 2 < size because size
    // - 2 would wrap around for texts shorter than two bytes.
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (static_cast<uint8_t>(s[i]) == 0xEF && static_cast<uint8_t>(s[i + 1]) == 0xBF &&
            (static_cast<uint8_t>(s[i + 2]) == 0xBE || static_cast<uint8_t>(s[i + 2]) == 0xBF))
            return true;
    return false;
}

// Whether a text can stand as XML character data (carriage returns go out as references).
bool isPlainXmlText(std::string_view s) {
    if (!isWellFormedUtf8(s) || hasNonCharacter(s)) return false;
    for (char ch : s) {
        // Where char is signed, bytes of multi-byte characters are negative and would pass for
        // control characters without this cast.
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

// Escapes whatever the parser would otherwise change. A raw carriage return is read back as a line
// feed, and a raw tab or line feed in an attribute as a space, so these go out as numeric
// references. The caller must put attribute values in double quotes, since a single quote is not
// escaped.
void appendEscaped(std::string& out, std::string_view s, bool attribute) {
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            // Keeps "]]>", which XML forbids in character data, out of the output.
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) out += "&quot;";
                else out += c;
                break;
            case '\r': out += "&#13;"; break;
            case '\n':
                if (attribute) out += "&#10;";
                else out += c;
                break;
            case '\t':
                if (attribute) out += "&#9;";
                else out += c;
                break;
            default: out += c;
        }
    }
}

// One element. It owns its children and copies of its strings, so the tree outlives the text it
// was read from. Text pieces before, between and after child elements are joined into one string.
struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<std::unique_ptr<Node>> children;

    // The pointer leads into this node's vector, so it holds only while the node lives and its
    // attributes stay unchanged. Null means absent; an attribute with an empty value gives a
    // pointer to an empty string.
    const std::string* attribute(std::string_view n) const {
        for (const auto& a : attributes)
            if (a.first == n) return &a.second;
        return nullptr;
    }
};

// A strict reader of the small XML subset preference files use: elements, attributes,
// character data, character and predefined entity references, CDATA, comments and
// processing instructions. Anything else (a DOCTYPE above all) fails the document.
class Reader {
public:
    // Keeps only a view, so the text must outlive the call to document(). Line ends must already
    // be plain line feeds, because spaces() does not skip a carriage return.
    explicit Reader(std::string_view text) : m_s(text) {}

    std::unique_ptr<Node> document() {
        if (m_s.substr(0, 3) == "\xEF\xBB\xBF") m_pos = 3;
        // The XML declaration needs no code of its own: misc() passes it like a processing
        // instruction.
        if (!misc()) return nullptr;
        if (!at("<")) return nullptr;
        auto root = element(0);
        // After the root only comments, processing instructions and white space may follow. A
        // second root element or stray text leaves m_pos short of the end and fails the document.
        if (!root || !misc() || m_pos != m_s.size()) return nullptr;
        return root;
    }

private:
    bool at(std::string_view t) const { return m_s.substr(m_pos, t.size()) == t; }
    bool eof() const { return m_pos >= m_s.size(); }

    void spaces() {
        while (!eof() && (m_s[m_pos] == ' ' || m_s[m_pos] == '\t' || m_s[m_pos] == '\n')) ++m_pos;
    }

    // Comments, processing instructions and white space between markup.
    bool misc() {
        for (;;) {
            spaces();
            if (at("<!--")) {
                if (!skipPast("-->", 4)) return false;
            } else if (at("<?")) {
                if (!skipPast("?>", 2)) return false;
            } else {
                return true;
            }
        }
    }

    // The search starts after the opening mark, so that its characters cannot count towards the
    // end mark: "<!-->" is not a complete comment.
    bool skipPast(std::string_view end, size_t from) {
        const auto p = m_s.find(end, m_pos + from);
        if (p == std::string_view::npos) return false;
        m_pos = p + end.size();
        return true;
    }

    static bool isNameStart(char c) {
        // Bytes from 0x80 up are accepted unseen, so names outside ASCII work without decoding
        // them.
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
               static_cast<uint8_t>(c) >= 0x80;
    }
    static bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool name(std::string& out) {
        if (eof() || !isNameStart(m_s[m_pos])) return false;
        const size_t start = m_pos;
        while (!eof() && isNameChar(m_s[m_pos])) ++m_pos;
        out.assign(m_s.substr(start, m_pos - start));
        return true;
    }

    // At '&': appends the referenced character.
    bool reference(std::string& out) {
        const auto semi = m_s.find(';', m_pos);
        // The longest reference needed, "&#x10FFFF;", has its semicolon 9 places after the
        // ampersand. The limit leaves room for a few leading zeros and keeps a stray ampersand
        // from pairing with a distant semicolon.
        if (semi == std::string_view::npos || semi - m_pos > 12) return false;
        const auto ref = m_s.substr(m_pos + 1, semi - m_pos - 1);
        m_pos = semi + 1;
        if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "amp") out += '&';
        else if (ref == "quot") out += '"';
        else if (ref == "apos") out += '\'';
        else if (ref.size() >= 2 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            const auto digits = ref.substr(hex ? 2 : 1);
            uint32_t cp = 0;
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // from_chars stops at the first character it cannot use, so the end pointer has to be
            // compared to refuse "&#65x;". isXmlChar then refuses numbers such as 0. For "&#x41;"
            // the digits "41" in base 16 give 65, an 'A'.
            if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || !isXmlChar(cp))
                return false;
            appendUtf8(out, cp);
        } else {
            return false;
        }
        return true;
    }

    bool attributeValue(std::string& out) {
        if (eof() || (m_s[m_pos] != '"' && m_s[m_pos] != '\'')) return false;
        const char quote = m_s[m_pos++];
        while (!eof() && m_s[m_pos] != quote) {
            const char c = m_s[m_pos];
            if (c == '<') return false;
            if (c == '&') {
                if (!reference(out)) return false;
            } else {
                // Raw white space becomes a space, but what reference() appends is left alone, so
                // a tab written as "&#9;" survives.
                out += (c == '\t' || c == '\n') ? ' ' : c;
                ++m_pos;
            }
        }
        if (eof()) return false;
        ++m_pos;
        return true;
    }

    // Expects m_pos on '<' and leaves it just past the element. Null fails the whole document, so
    // the position is not restored on errors.
    std::unique_ptr<Node> element(int depth) {
        if (depth > kMaxDepth) return nullptr;
        ++m_pos;  // '<'
        auto node = std::make_unique<Node>();
        if (!name(node->name)) return nullptr;
        for (;;) {
            const size_t before = m_pos;
            spaces();
            if (at("/>")) {
                m_pos += 2;
                return node;
            }
            if (at(">")) {
                ++m_pos;
                break;
            }
            if (m_pos == before) return nullptr;  // attributes must be separated by space
            std::string attrName, value;
            if (!name(attrName)) return nullptr;
            spaces();
            if (!at("=")) return nullptr;
            ++m_pos;
            spaces();
            if (!attributeValue(value)) return nullptr;
            if (node->attribute(attrName) != nullptr) return nullptr;
            node->attributes.emplace_back(std::move(attrName), std::move(value));
        }
        // Content.
        for (;;) {
            if (eof()) return nullptr;
            // The order of these tests matters: "<" matches all the longer marks too, and "<!" may
            // only catch what is neither a comment nor CDATA, such as a DOCTYPE.
            if (at("</")) {
                m_pos += 2;
                std::string endName;
                if (!name(endName) || endName != node->name) return nullptr;
                spaces();
                if (!at(">")) return nullptr;
                ++m_pos;
                return node;
            }
            if (at("<!--")) {
                if (!skipPast("-->", 4)) return nullptr;
            } else if (at("<![CDATA[")) {
                const auto end = m_s.find("]]>", m_pos + 9);
                if (end == std::string_view::npos) return nullptr;
                // 9 is the length of "<![CDATA[". The content is taken as it stands, so "&lt;"
                // inside it stays four characters.
                node->text.append(m_s.substr(m_pos + 9, end - m_pos - 9));
                m_pos = end + 3;
            } else if (at("<?")) {
                if (!skipPast("?>", 2)) return nullptr;
            } else if (at("<!")) {
                return nullptr;
            } else if (at("<")) {
                auto child = element(depth + 1);
                if (!child) return nullptr;
                node->children.push_back(std::move(child));
            } else if (at("&")) {
                if (!reference(node->text)) return nullptr;
            } else {
                node->text += m_s[m_pos++];
            }
        }
    }

    std::string_view m_s;
    size_t m_pos = 0;
};

std::optional<int64_t> parseInteger(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    // from_chars accepts a minus sign but no plus sign.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must fill the whole text and fit 64 bits: "12x" and "9223372036854775808" both
    // give nothing, rather than 12 or a clamped value.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool isValidPreferenceKey(std::string_view key) {
    // Keys have no Base64 form, unlike values, so a key must consist of characters XML can carry.
    if (key.empty() || key.size() > kMaxKeyBytes || !isWellFormedUtf8(key) || hasNonCharacter(key)) return false;
    for (char c : key)
        if (static_cast<uint8_t>(c) < 0x20) return false;
    return true;
}

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes make a 24-bit number that is cut into four groups of six bits. The first
        // group needs no mask, as nothing lies above bit 23.
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The last one or two bytes go to the top of the number, with zeros below. A lone "A"
        // (0x41) gives 0x410000, whose first two groups are both 16, hence "QQ==".
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// White space is skipped and padding may be missing, but nothing except white space or more
// padding may follow the first '='.
std::optional<std::string> decodeBase64(std::string_view text) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    int padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0) return std::nullopt;  // data after padding
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else return std::nullopt;
        // Bits already written out drift up and fall off the top, which is harmless for an
        // unsigned number. "QQFC" has the values 16, 16, 5 and 2: the second completes 0x41 with 4
        // bits left, the third 0x01 with 2 left, the fourth 0x42.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Six bits left over mean a last group of a single character, too little for a byte. Two or
    // four leftover bits are dropped unchecked.
    if (padding > 2 || bits >= 6) return std::nullopt;
    return out;
}

// Keys must satisfy isValidPreferenceKey: they are only escaped, and a control character in one
// would make parsePreferenceXml reject the whole document. The map is ordered, so equal maps give
// identical files.
std::string writePreferenceXml(const PreferenceMap& values) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preferences>\n";
    for (const auto& [key, value] : values) {
        const bool isInteger = std::holds_alternative<int64_t>(value);
        const char* tag = isInteger ? "integer" : "string";
        out += "  <";
        out += tag;
        out += " key=\"";
        appendEscaped(out, key, true);
        out += '"';
        if (isInteger) {
            out += '>';
            out += std::to_string(std::get<int64_t>(value));
        } else {
            const auto& text = std::get<std::string>(value);
            if (isPlainXmlText(text)) {
                out += '>';
                // No white space is added around the text, because the parser keeps a string's
                // content untrimmed.
                appendEscaped(out, text, false);
            } else {
                out += " encoding=\"base64\">";
                out += encodeBase64(text);
            }
        }
        out += "</";
        out += tag;
        out += ">\n";
    }
    out += "</preferences>\n";
    return out;
}

std::optional<PreferenceMap> parsePreferenceXml(std::string_view xml) {
    if (!isWellFormedUtf8(xml)) return std::nullopt;
    // XML line-end handling: CR LF and lone CR become LF before parsing; raw control
    // characters are not allowed anywhere.
    std::string text;
    text.reserve(xml.size());
    for (size_t i = 0; i < xml.size(); ++i) {
        const auto c = static_cast<uint8_t>(xml[i]);
        if (c == '\r') {
            text += '\n';
            // Skips the line feed of a CR LF pair, so "a\r\nb\rc" becomes "a\nb\nc".
            if (i + 1 < xml.size() && xml[i + 1] == '\n') ++i;
        } else if (c < 0x20 && c != '\t' && c != '\n') {
            return std::nullopt;
        } else {
            text += static_cast<char>(c);
        }
    }
    if (hasNonCharacter(text)) return std::nullopt;

    auto root = Reader(text).document();
    if (!root || root->name != "preferences") return std::nullopt;
    PreferenceMap values;
    for (const auto& child : root->children) {
        const std::string* key = child->attribute("key");
        // The first usable entry for a key wins. One whose value was refused has stored nothing,
        // so a later entry with the same key can still supply it.
        if (key == nullptr || !isValidPreferenceKey(*key) || values.count(*key) != 0) continue;
        if (child->name == "integer") {
            if (auto v = parseInteger(child->text)) values.emplace(*key, *v);
        } else if (child->name == "string") {
            const std::string* encoding = child->attribute("encoding");
            if (encoding == nullptr) {
                values.emplace(*key, child->text);
            } else if (*encoding == "base64") {
                auto decoded = decodeBase64(child->text);
                // Decoding can yield arbitrary bytes, so the UTF-8 check made on the document has
                // to be repeated here.
                if (decoded && isWellFormedUtf8(*decoded)) values.emplace(*key, std::move(*decoded));
            }
        }
    }
    return values;
}

}  // namespace platform
