/*
 * Moves set lists between memory, JSON text and disk. Reading picks one of two sources by the
 * stored version number, then passes the text through applyText, which screens it before parsing,
 * to applyAllParameterFromJson, which appends one entry for each member. Bad values become
 * defaults, and a clean flag carries that fact back to readPreferences, which then sets a copy of
 * the file aside. Writing runs the other way and raises the version only once the file is in
 * place. Construction reads and destruction writes, so a folder override has to be set before an
 * instance exists.
 */
#include "VividSetlist.h"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "Application/libTonecraft/libtonecraft.h"
#include "LCPreference.h"
#include "platform/system/FileIo.h"

namespace {

// These keys are the stored format. If a name, level or preset key is renamed, values saved under
// the old key count as absent and turn into defaults without a log line.
const char* const kSetlists = "Setlists";
const char* const kName = "Setlist Name";
const char* const kInputLevel = "Input Level";
const char* const kPresetType = "Preset Type";
const char* const kEqLow = "EQ Low";
const char* const kEqTone1 = "EQ Tone1";
const char* const kEqHigh = "EQ High";
const char* const kUnnamed = "Setlist 1";

juce::File g_applicationDataFolder;

void log(const juce::String& message) { juce::Logger::writeToLog("VividSetlist: " + message); }

// Whether brackets nest deeper than the limit anywhere outside strings.
bool nestsTooDeep(const std::string& text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets that follow it stay uncounted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // With a limit of 2, the text [[[ returns true at its third bracket and the rest is
            // not scanned.
            if (++depth > limit)
                return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

// A level or gain of a set list: a finite number that fits a float, else 0 dB.
float readLevel(const juce::DynamicObject& setlist, const char* key, int index, bool& clean) {
    // An absent key is normal and leaves clean alone; a key with a wrong type or an out-of-range
    // value clears it.
    if (!setlist.hasProperty(key))
        return 0.0f;
    const juce::var& v = setlist.getProperty(key);
    if (v.isInt() || v.isInt64() || v.isDouble()) {
        // The test follows the narrowing: 1e39 is finite as a double but becomes infinity as a
        // float, so it is refused.
        const float value = float(double(v));
        if (std::isfinite(value))
            return value;
        log(juce::String("set list ") + juce::String(index) + ": \"" + key + "\" is out of range; 0 dB taken");
    } else {
        log(juce::String("set list ") + juce::String(index) + ": \"" + key + "\" is no number; 0 dB taken");
    }
    clean = false;
    return 0.0f;
}

int32_t readPreset(const juce::DynamicObject& setlist, int index, bool& clean) {
    if (!setlist.hasProperty(kPresetType))
        return 0;
    const juce::var& v = setlist.getProperty(kPresetType);
    if (v.isInt() || v.isInt64()) {
        // Compared in 64 bits before narrowing: 4294967296 cut to 32 bits first would be 0 and
        // pass as an existing preset.
        const juce::int64 preset = juce::int64(v);
        if (preset >= 0 && preset < LIBTONECRAFT_PRESET_COUNT)
            return int32_t(preset);
        log("set list " + juce::String(index) + ": preset " + juce::String(preset) + " does not exist; preset 0 taken");
    } else {
        log("set list " + juce::String(index) + ": \"Preset Type\" is no integer; preset 0 taken");
    }
    clean = false;
    return 0;
}

// ---- the JSON text ----------------------------------------------------------------------
void appendString(std::string& out, const juce::String& text) {
    out += '"';
    for (const char* p = text.toRawUTF8(); *p != 0; ++p) {
        // Unsigned, so that the bytes of multi-byte UTF-8 characters, 0x80 and up, cannot turn
        // negative and fall into the control-character branch below.
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

void appendNumber(std::string& out, double value) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char digits[64];
    // to_chars ignores the locale, so the decimal separator stays a point. It writes no
    // terminator; result.ptr marks the end. Twenty significant digits with sign, point and
    // exponent take at most 27 characters, so the buffer cannot run out.
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 20);
    out.append(digits, result.ptr);
}

// Recurses into objects and arrays. The indent is the column of the closing bracket, and members
// stand two columns further in; the opening bracket goes wherever the caller left off, after a key
// or an indent. A value of a kind not handled here is written as null.
void appendValue(std::string& out, const juce::var& v, int indent) {
    const std::string inner(size_t(indent + 2), ' ');
    if (juce::DynamicObject* object = v.getDynamicObject()) {
        const juce::NamedValueSet& members = object->getProperties();
        if (members.isEmpty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (int i = 0; i < members.size(); ++i) {
            out += inner;
            appendString(out, members.getName(i).toString());
            out += ": ";
            appendValue(out, *members.getVarPointerAt(i), indent + 2);
            // The last member gets no comma: of three members, i = 0 and 1 get one and i = 2 does
            // not.
            out += i + 1 < members.size() ? ",\n" : "\n";
        }
        out += std::string(size_t(indent), ' ') + "}";
    } else if (const juce::Array<juce::var>* array = v.getArray()) {
        if (array->isEmpty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (int i = 0; i < array->size(); ++i) {
            out += inner;
            appendValue(out, array->getReference(i), indent + 2);
            out += i + 1 < array->size() ? ",\n" : "\n";
        }
        out += std::string(size_t(indent), ' ') + "]";
    } else if (v.isString()) {
        appendString(out, v.toString());
    } else if (v.isBool()) {
        out += bool(v) ? "true" : "false";
    } else if (v.isInt() || v.isInt64()) {
        out += std::to_string(juce::int64(v));
    } else if (v.isDouble()) {
        appendNumber(out, double(v));
    } else {
        out += "null";
    }
}

}  // namespace

// ---- the store ---------------------------------------------------------------------------
VividSetlist::VividSetlist() { readPreferences(); }

VividSetlist::~VividSetlist() { writePreferences(); }

// Worked out anew on each call, so a changed override takes effect at the next read or write. A
// default-constructed File means that there is no override.
juce::File VividSetlist::setlistFile() {
    const juce::File base = g_applicationDataFolder != juce::File()
                                ? g_applicationDataFolder
                                : juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    return base.getChildFile("Tevo").getChildFile("Ilo I Control Panel").getChildFile(kFileName);
}

void VividSetlist::setApplicationDataFolder(const juce::File& folder) { g_applicationDataFolder = folder; }

void VividSetlist::readPreferences() {
    LCPreference* preferences = LCPreference::CreateInstance();
    const int version = preferences->readInteger(LCPreference::kVividSetlistVersionIndex, 0);
    // With no version stored the value is 0, which takes the older form just as 2 does; 3 goes to
    // the file. The result of applyText is not used in this branch, since there is no file to set
    // aside.
    if (version < kVersion) {
        const juce::String legacy = preferences->readString(LCPreference::kVividSetlistJSON, {});
        applyText(legacy.toStdString(), "the stored set lists of the older form");
    } else {
        const std::string path = setlistFile().getFullPathName().toStdString();
        bool exists = false;
        const std::optional<std::string> text = platform::readWholeFile(path, kMaxFileBytes, &exists);
        bool clean = true;
        if (!text) {
            // A file that does not exist is no failure: the list stays as it is and no copy is
            // made.
            if (exists) {
                log("cannot read " + juce::String(path) + " (too large, no file or unreadable)");
                clean = false;
            }
        } else {
            clean = applyText(*text, path.c_str());
        }
        if (!clean) {
            // Keep what could not be read for the user; the next write replaces the file.
            std::error_code error;
            std::filesystem::copy_file(path, path + ".bad", std::filesystem::copy_options::overwrite_existing, error);
            if (error)
                log("cannot keep the unreadable set lists as " + juce::String(path) + ".bad: " + error.message());
            else
                log("the unreadable set lists are kept as " + juce::String(path) + ".bad");
        }
    }
    // Taken as stored, without a comparison to the number of set lists, so whoever indexes with it
    // has to check the bounds first.
    m_currentSetlistIndex = preferences->readInteger(LCPreference::kVividCurrentSetlistIndex, -1);
    LCPreference::ReleaseInstance();
}

bool VividSetlist::applyText(const std::string& text, const char* where) {
    // Nothing stored is a clean result, not a parse error.
    if (text.empty())
        return true;
    juce::String reason;
    // These checks run before the text becomes a juce::String, which a zero byte would cut short.
    // The nesting limit comes before the parse because it bounds the parser's recursion.
    if (std::memchr(text.data(), 0, text.size()) != nullptr ||
        !juce::CharPointer_UTF8::isValidString(text.data(), int(text.size())))
        reason = "is no UTF-8 text";
    else if (nestsTooDeep(text, kMaxNesting))
        reason = "nests too deep";
    if (reason.isEmpty()) {
        juce::var json;
        const juce::Result parsed = juce::JSON::parse(juce::String::fromUTF8(text.data(), int(text.size())), json);
        if (parsed.failed())
            reason = "is no JSON: " + parsed.getErrorMessage();
        else
            return applyAllParameterFromJson(json);
    }
    log(juce::String(where) + " " + reason + "; no set lists read from it");
    return false;
}

bool VividSetlist::applyAllParameterFromJson(const juce::var& json) {
    juce::DynamicObject* root = json.getDynamicObject();
    // A value that is no object and an object without the entry both end as a null pointer here,
    // so one test covers them.
    juce::DynamicObject* lists = root != nullptr ? root->getProperty(kSetlists).getDynamicObject() : nullptr;
    if (lists == nullptr) {
        log("no \"Setlists\" object; no set lists read");
        return false;
    }
    bool clean = true;
    const juce::NamedValueSet& members = lists->getProperties();
    for (int i = 0; i < members.size(); ++i) {
        VividSetlistParameter setlist;
        const juce::DynamicObject* member = members.getVarPointerAt(i)->getDynamicObject();
        if (member == nullptr) {
            log("set list " + juce::String(i) + " is no object; defaults taken");
            clean = false;
            // A bad member still takes up a place. If the second of three is bad and the current
            // index is 2, that index still names the third.
            m_setlists.push_back(setlist);
            continue;
        }
        // A missing name gets the stock one and counts as clean; a name of another type stays
        // empty and does not.
        if (!member->hasProperty(kName)) {
            setlist.name = kUnnamed;
        } else if (member->getProperty(kName).isString()) {
            setlist.name = member->getProperty(kName).toString();
        } else {
            log("set list " + juce::String(i) + ": the name is no text");
            clean = false;
        }
        setlist.inputLevel = readLevel(*member, kInputLevel, i, clean);
        setlist.presetType = readPreset(*member, i, clean);
        setlist.eqLow = readLevel(*member, kEqLow, i, clean);
        setlist.eqTone1 = readLevel(*member, kEqTone1, i, clean);
        setlist.eqHigh = readLevel(*member, kEqHigh, i, clean);
        m_setlists.push_back(setlist);
    }
    return clean;
}

juce::var VividSetlist::parseAllParametersToJson() const {
    // Raw pointers are fine here because DynamicObject is reference counted: the var that wraps it
    // keeps it alive and frees it with the last reference.
    auto* lists = new juce::DynamicObject();
    for (const VividSetlistParameter& setlist : m_setlists) {
        auto* member = new juce::DynamicObject();
        member->setProperty(kName, setlist.name);
        member->setProperty(kInputLevel, double(setlist.inputLevel));
        member->setProperty(kPresetType, int(setlist.presetType));
        member->setProperty(kEqLow, double(setlist.eqLow));
        member->setProperty(kEqTone1, double(setlist.eqTone1));
        member->setProperty(kEqHigh, double(setlist.eqHigh));
        // setProperty replaces an entry of the same name, so keying by set-list name would merge
        // two lists that share one. The uuid keeps them apart and is ignored on reading.
        lists->setProperty(juce::Uuid().toString(), juce::var(member));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty(kSetlists, juce::var(lists));
    return juce::var(root);
}

std::string VividSetlist::toJsonText(const juce::var& json) {
    std::string out;
    appendValue(out, json, 0);
    out += '\n';
    return out;
}

bool VividSetlist::writePreferences() {
    const std::string text = toJsonText(parseAllParametersToJson());
    const juce::File file = setlistFile();
    const std::string path = file.getFullPathName().toStdString();
    bool written = false;
    // The folder has to exist before the file can be created in it. A failure in either step
    // leaves written false, yet the current index is still stored below.
    if (!platform::makeFolders(file.getParentDirectory().getFullPathName().toStdString())) {
        log("cannot make the folder of " + juce::String(path) + ": " + juce::String(std::strerror(errno)));
    } else if (!platform::replaceFileAtomically(platform::replacementTarget(path), text)) {
        log("cannot write " + juce::String(path) + ", the earlier file stays: " + juce::String(std::strerror(errno)));
    } else {
        written = true;
    }
    LCPreference* preferences = LCPreference::CreateInstance();
    preferences->writeInteger(LCPreference::kVividCurrentSetlistIndex, m_currentSetlistIndex);
    // The version says where the set lists live. Raised before the file holds them, it would
    // send the next start to a missing file and leave the older form unread for ever.
    if (written)
        preferences->writeInteger(LCPreference::kVividSetlistVersionIndex, kVersion);
    preferences->sync();
    LCPreference::ReleaseInstance();
    return written;
}

void VividSetlist::addSetlist(const VividSetlistParameter& setlist) { m_setlists.push_back(setlist); }

void VividSetlist::removeSetlistAtIndex(uint32_t index) {
    if (index >= m_setlists.size())
        return;
    m_setlists.erase(m_setlists.begin() + std::ptrdiff_t(index));
    // Compared as signed 64-bit values so that a current index of -1 stays below each index and is
    // left alone. With current 3, removing 1 gives 2; removing 3 itself keeps 3, which then names
    // the list that followed.
    if (int64_t(index) < int64_t(m_currentSetlistIndex))
        --m_currentSetlistIndex;
}

void VividSetlist::removeAllSetlists() {
    m_setlists.clear();
    m_currentSetlistIndex = -1;
}

// The cast turns 4294967295 back into -1, the value for no current set list.
void VividSetlist::setCurrentSetlistIndex(uint32_t index) { m_currentSetlistIndex = int32_t(index); }
