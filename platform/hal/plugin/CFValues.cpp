/*
 * Implements reference-counted strings, byte blocks, booleans, numbers and UUIDs behind opaque
 * pointers, with the ownership rules of Core Foundation. Each value derives from ValueHeader,
 * whose type tag lets the untyped functions such as CFEqual pick the right cast, and whose counter
 * CFRetain and CFRelease change. Functions with Create in their name return a value holding one
 * reference that the caller must release; booleans and constant UUIDs are immortal and ignore
 * counting. Strings are kept as UTF-8, and other encodings are converted on the way in and out
 * through iconv.
 */
#include "CFValues.h"

#include "AudioHardware.h"

#include <iconv.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Every value starts with this header; constants are never freed.
struct ValueHeader {
    explicit ValueHeader(platform::CFTypeID t, bool constant = false) : type(t), immortal(constant) {}
    // Virtual because CFRelease deletes through a ValueHeader pointer and must still free the
    // string or vector of the derived type.
    virtual ~ValueHeader() = default;
    // Starts at one: the creator's own reference.
    std::atomic<platform::CFIndex> references{1};
    const platform::CFTypeID type;
    const bool immortal;
};

// The cast is unchecked, so value must be non-null and point to one of the types below, and
// ValueHeader must stay their first base.
const ValueHeader* Header(platform::CFTypeRef value) { return static_cast<const ValueHeader*>(value); }

// Converts between UTF-8 and another character set; nullopt-like false on any failure.
bool Convert(const char* to, const char* from, const std::string& in, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1))
        return false;
    // Four output bytes for each input byte leave room for the conversions used here; for example,
    // one MacRoman byte becomes at most three bytes of UTF-8. The buffer is cut to its real length
    // at the end.
    out.assign(in.size() * 4 + 4, '\0');
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // iconv returns -1 for an invalid or cut-off sequence, for a character the target set lacks
    // and for a full buffer. By then out holds scratch data, so callers must not use it after
    // false.
    if (result == size_t(-1) || inLeft != 0)
        return false;
    out.resize(out.size() - outLeft);
    return true;
}

bool ValidUtf8(const std::string& text) {
    std::string ignored;
    // Converting UTF-8 to itself makes iconv check every sequence; the converted text is thrown
    // away.
    return Convert("UTF-8", "UTF-8", text, ignored);
}

}  // namespace

struct platform::__CFString : ValueHeader {
    __CFString() : ValueHeader(kCFStringTypeID) {}
    std::string text;  // UTF-8
};
struct platform::__CFData : ValueHeader {
    __CFData() : ValueHeader(kCFDataTypeID) {}
    std::vector<UInt8> bytes;
};
struct platform::__CFBoolean : ValueHeader {
    // Passes true for constant, since the two booleans are static objects that must never reach
    // delete.
    explicit __CFBoolean(bool v) : ValueHeader(kCFBooleanTypeID, true), value(v) {}
    const bool value;
};
struct platform::__CFNumber : ValueHeader {
    __CFNumber() : ValueHeader(kCFNumberTypeID) {}
    // Tells which of the two fields below holds the value; the other stays zero.
    bool isFloat = false;
    SInt64 integer = 0;
    Float64 real = 0;
};
struct platform::__CFUUID : ValueHeader {
    // True for the entries of the constant table, false for UUIDs that callers own and release.
    explicit __CFUUID(bool constant) : ValueHeader(kCFUUIDTypeID, constant) {}
    CFUUIDBytes bytes{};
};

namespace platform {

CFTypeRef CFRetain(CFTypeRef value) {
    // Relaxed order is enough here, because the caller already holds a reference that keeps the
    // value alive.
    if (value && !Header(value)->immortal)
        const_cast<ValueHeader*>(Header(value))->references.fetch_add(1, std::memory_order_relaxed);
    return value;
}

void CFRelease(CFTypeRef value) {
    if (!value || Header(value)->immortal)
        return;
    auto* header = const_cast<ValueHeader*>(Header(value));
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // Acquire-release order makes the other threads' use of the value finish before it is deleted.
    if (header->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete header;
}

CFStringRef CFRetain(CFStringRef value) { return CFRetainAs(value); }
void CFRelease(CFStringRef value) { CFRelease(static_cast<CFTypeRef>(value)); }

CFIndex CFGetRetainCount(CFTypeRef value) {
    if (!value)
        return 0;
    // An immortal value reports the largest count, since its real counter never moves.
    return Header(value)->immortal ? std::numeric_limits<CFIndex>::max()
                                   : Header(value)->references.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef value) { return value ? Header(value)->type : 0; }

bool CFEqual(CFTypeRef a, CFTypeRef b) {
    // The same pointer is equal without a look at the contents, so two nulls are equal, and so is
    // a NaN number to itself.
    if (a == b)
        return true;
    // Values of different types are never equal: the boolean true does not equal the number 1.
    if (!a || !b || CFGetTypeID(a) != CFGetTypeID(b))
        return false;
    switch (CFGetTypeID(a)) {
    case kCFStringTypeID:
        return static_cast<CFStringRef>(a)->text == static_cast<CFStringRef>(b)->text;
    case kCFDataTypeID:
        return static_cast<CFDataRef>(a)->bytes == static_cast<CFDataRef>(b)->bytes;
    case kCFBooleanTypeID:
        return static_cast<CFBooleanRef>(a)->value == static_cast<CFBooleanRef>(b)->value;
    case kCFNumberTypeID: {
        auto* x = static_cast<CFNumberRef>(a);
        auto* y = static_cast<CFNumberRef>(b);
        // If either side is a float, both are compared as doubles, so the integer 1 equals 1.0.
        // Two integers are compared exactly, without rounding through a double.
        if (x->isFloat || y->isFloat)
            return (x->isFloat ? x->real : Float64(x->integer)) == (y->isFloat ? y->real : Float64(y->integer));
        return x->integer == y->integer;
    }
    case kCFUUIDTypeID:
        return std::memcmp(&static_cast<CFUUIDRef>(a)->bytes, &static_cast<CFUUIDRef>(b)->bytes, 16) == 0;
    }
    return false;
}

// Gives the four characters, high byte first, when all are printable ASCII: 0x61646576 becomes
// "adev". Otherwise it gives the code as a signed decimal, so 0xFFFFFFCE becomes "-50".
std::string FourCCText(UInt32 code) {
    const char text[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    for (int i = 0; i < 4; ++i)
        if (text[i] < 0x20 || text[i] > 0x7E)
            return std::to_string(SInt32(code));
    return text;
}

// ---- texts -----------------------------------------------------------------------------
CFStringRef CFStringCreateWithUtf8(const std::string& text) {
    // The text is taken without a check, so the caller must pass valid UTF-8;
    // CFStringCreateWithBytes checks or converts before it comes here.
    auto* string = new __CFString;
    string->text = text;
    return string;
}

std::string CFStringGetUtf8(CFStringRef string) { return string ? string->text : std::string(); }

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex length, CFStringEncoding encoding,
                                    bool) {
    // A null pointer is accepted only with length zero, which gives an empty string.
    if (length < 0 || (!bytes && length > 0))
        return nullptr;
    const std::string in(reinterpret_cast<const char*>(bytes), size_t(length));
    std::string text;
    switch (encoding) {
    case kCFStringEncodingUTF8:
        if (!ValidUtf8(in))
            return nullptr;
        text = in;
        break;
    case kCFStringEncodingASCII:
        // ASCII is a subset of UTF-8, so bytes up to 0x7F can be stored unchanged.
        for (char c : in)
            if (static_cast<unsigned char>(c) > 0x7F)
                return nullptr;
        text = in;
        break;
    case kCFStringEncodingMacRoman:
        if (!Convert("UTF-8", "MACINTOSH", in, text))
            return nullptr;
        break;
    default:
        return nullptr;
    }
    return CFStringCreateWithUtf8(text);
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding) {
    if (!text)
        return nullptr;
    return CFStringCreateWithBytes(allocator, reinterpret_cast<const UInt8*>(text), CFIndex(std::strlen(text)),
                                   encoding, false);
}

bool CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    if (!string || !buffer || bufferSize <= 0)
        return false;
    std::string out;
    switch (encoding) {
    case kCFStringEncodingUTF8:
        out = string->text;
        break;
    case kCFStringEncodingASCII:
        for (char c : string->text)
            if (static_cast<unsigned char>(c) > 0x7F)
                return false;
        out = string->text;
        break;
    case kCFStringEncodingMacRoman:
        // Fails when the text has a character that MacRoman cannot hold.
        if (!Convert("MACINTOSH", "UTF-8", string->text, out))
            return false;
        break;
    default:
        return false;
    }
    // The terminating zero must fit too: "abc" needs a buffer of 4. Nothing is written on failure,
    // so a text is never cut short.
    if (out.size() + 1 > size_t(bufferSize))
        return false;
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return true;
}

// Counts UTF-16 units, not bytes or characters. The bytes C3 A9 count as 1, and the four bytes F0
// 9F 98 80 count as 2, one for the lead byte and one more for the surrogate pair.
CFIndex CFStringGetLength(CFStringRef string) {
    if (!string)
        return 0;
    CFIndex units = 0;
    for (unsigned char c : string->text) {
        if ((c & 0xC0) != 0x80)
            ++units;  // a lead byte begins a code point
        if ((c & 0xF8) == 0xF0)
            ++units;  // beyond the basic plane: a surrogate pair
    }
    return units;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    // One UTF-16 unit takes at most three bytes of UTF-8; a surrogate pair takes four, within the
    // six allowed for its two units. The terminating zero is not included, so a buffer for
    // CFStringGetCString needs one byte more.
    return encoding == kCFStringEncodingUTF8 ? length * 3 : length;
}

// ---- byte blocks -----------------------------------------------------------------------
CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (!bytes && length > 0))
        return nullptr;
    auto* data = new __CFData;
    // The bytes are copied, so the caller's buffer may go away afterwards.
    data->bytes.assign(bytes, bytes + length);
    return data;
}

CFIndex CFDataGetLength(CFDataRef data) { return data ? CFIndex(data->bytes.size()) : 0; }
const UInt8* CFDataGetBytePtr(CFDataRef data) { return data ? data->bytes.data() : nullptr; }

// ---- booleans --------------------------------------------------------------------------
static const __CFBoolean sTrue(true);
static const __CFBoolean sFalse(false);
const CFBooleanRef kCFBooleanTrue = &sTrue;
const CFBooleanRef kCFBooleanFalse = &sFalse;
// Null reads as false.
bool CFBooleanGetValue(CFBooleanRef boolean) { return boolean && boolean->value; }

// ---- numbers ---------------------------------------------------------------------------
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
    if (!value)
        return nullptr;
    // Held by unique_ptr so that the return for an unknown type frees it; release hands the single
    // reference to the caller.
    auto number = std::make_unique<__CFNumber>();
    switch (type) {
    case kCFNumberSInt8Type: number->integer = *static_cast<const int8_t*>(value); break;
    case kCFNumberSInt16Type: number->integer = *static_cast<const int16_t*>(value); break;
    case kCFNumberSInt32Type: number->integer = *static_cast<const int32_t*>(value); break;
    case kCFNumberSInt64Type: number->integer = *static_cast<const int64_t*>(value); break;
    case kCFNumberFloat32Type:
        number->isFloat = true;
        number->real = *static_cast<const float*>(value);
        break;
    case kCFNumberFloat64Type:
        number->isFloat = true;
        number->real = *static_cast<const double*>(value);
        break;
    default: return nullptr;
    }
    return number.release();
}

namespace {
// Writes the number as a T and returns whether it came through unchanged. The output is written
// even when the result is false, so callers that need the exact value must test the result.
template <class T>
bool StoreInteger(const __CFNumber* n, void* out) {
    bool exact = true;
    T v;
    if (n->isFloat) {
        const double r = n->real;
        // Written as a negated range test so that NaN, which fails every comparison, lands in this
        // branch as well. NaN is stored as 0 and other values as the nearest limit: 300.0 as
        // int8_t gives 127 and false.
        if (!(r >= double(std::numeric_limits<T>::min()) && r <= double(std::numeric_limits<T>::max()))) {
            v = std::isnan(r) ? 0 : (r < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max());
            exact = false;
        } else {
            // Drops the fraction: 2.5 is stored as 2 and reported as inexact.
            v = T(r);
            exact = double(v) == r;
        }
    } else {
        // Integers are narrowed rather than clamped: 300 as int8_t keeps the low byte, 44, and the
        // comparison with the original then gives false.
        v = T(n->integer);
        exact = SInt64(v) == n->integer;
    }
    // memcpy puts no alignment demand on the caller's pointer.
    std::memcpy(out, &v, sizeof v);
    return exact;
}
}  // namespace

bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
    if (!number || !value)
        return false;
    switch (type) {
    case kCFNumberSInt8Type: return StoreInteger<int8_t>(number, value);
    case kCFNumberSInt16Type: return StoreInteger<int16_t>(number, value);
    case kCFNumberSInt32Type: return StoreInteger<int32_t>(number, value);
    case kCFNumberSInt64Type: return StoreInteger<int64_t>(number, value);
    case kCFNumberFloat32Type: {
        const float v = float(number->isFloat ? number->real : Float64(number->integer));
        std::memcpy(value, &v, sizeof v);
        // NaN never equals itself, so it needs its own test to count as exact. The integer
        // 16777217 becomes 16777216 as a float and gives false.
        return number->isFloat ? double(v) == number->real || std::isnan(v) : SInt64(v) == number->integer;
    }
    case kCFNumberFloat64Type: {
        const double v = number->isFloat ? number->real : Float64(number->integer);
        std::memcpy(value, &v, sizeof v);
        // A stored real is already a double, so only integers can lose digits here, which begins
        // beyond 2^53.
        return number->isFloat || SInt64(v) == number->integer;
    }
    }
    return false;
}

bool CFNumberIsFloatType(CFNumberRef number) { return number && number->isFloat; }

// ---- UUIDs -----------------------------------------------------------------------------
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) {
    auto* uuid = new __CFUUID(false);
    uuid->bytes = bytes;
    return uuid;
}

// Returns the same pointer for the same 16 bytes on each call, so constants can be compared by
// address. The caller owns no reference, and releasing the result does nothing.
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5,
                                         UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12,
                                         UInt8 b13, UInt8 b14, UInt8 b15) {
    const CFUUIDBytes bytes{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
    // Constants live as long as the process: the table is never destroyed.
    static auto* mutex = new std::mutex;
    static auto* table = new std::map<std::string, const __CFUUID*>;
    // Built with an explicit length, so zero bytes inside the UUID stay part of the key.
    const std::string key(reinterpret_cast<const char*>(&bytes), sizeof bytes);
    // Covers both the search and the insertion, so two threads asking for the same new UUID cannot
    // create it twice.
    std::lock_guard<std::mutex> lock(*mutex);
    auto found = table->find(key);
    if (found != table->end())
        return found->second;
    auto* uuid = new __CFUUID(true);
    uuid->bytes = bytes;
    table->emplace(key, uuid);
    return uuid;
}

// Null gives sixteen zero bytes.
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) { return uuid ? uuid->bytes : CFUUIDBytes{}; }

CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef allocator, CFStringRef text) {
    const std::string s = CFStringGetUtf8(text);
    // 32 hex digits and 4 dashes. This check also keeps every index below in range, and it turns
    // away a null text, which reads as empty.
    if (s.size() != 36)
        return nullptr;
    UInt8 b[16];
    size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        // The dashes of the 8-4-4-4-12 form stand at these offsets, always before a whole byte, so
        // testing once per byte is enough.
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (s[at] != '-')
                return nullptr;
            ++at;
        }
        unsigned value = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = s[at++];
            // Both letter cases are accepted, while CFUUIDGetText writes upper case, so a text
            // read and written back may differ in case.
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return nullptr;
            // The first digit is the high half: "3A" gives 3, then 3 * 16 + 10 = 58.
            value = value * 16 + unsigned(digit);
        }
        b[i] = UInt8(value);
    }
    CFUUIDBytes bytes;
    std::memcpy(&bytes, b, 16);
    return CFUUIDCreateFromUUIDBytes(allocator, bytes);
}

std::string CFUUIDGetText(CFUUIDRef uuid) {
    if (!uuid)
        return {};
    const auto* b = reinterpret_cast<const UInt8*>(&uuid->bytes);
    // 36 characters and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace platform
