#pragma once
// Reference-counted immutable values in the shape the audio server's interfaces hand them
// around: texts, byte blocks, booleans, numbers and UUIDs, each reached through an opaque
// reference that CFRetain and CFRelease count. A value made by a ...Create... call belongs to
// its caller, who releases it; the two booleans and the constant UUIDs are never freed.
// Texts are held as UTF-8; Mac Roman texts are converted through iconv.
#include <string>

#include "CoreAudioTypes.h"

namespace platform {

using CFIndex = long;
using CFTypeID = unsigned long;
using CFTypeRef = const void*;
using CFPropertyListRef = CFTypeRef;
using CFAllocatorRef = const void*;
constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

struct __CFString;
using CFStringRef = const __CFString*;
struct __CFData;
using CFDataRef = const __CFData*;
struct __CFBoolean;
using CFBooleanRef = const __CFBoolean*;
struct __CFNumber;
using CFNumberRef = const __CFNumber*;
struct __CFUUID;
using CFUUIDRef = const __CFUUID*;
struct __CFDictionary;  // only ever passed through, never made here
using CFDictionaryRef = const __CFDictionary*;

enum : CFTypeID { kCFStringTypeID = 1, kCFDataTypeID, kCFBooleanTypeID, kCFNumberTypeID, kCFUUIDTypeID };

// ---- every value -----------------------------------------------------------------------
CFTypeRef CFRetain(CFTypeRef value);  // null is returned unchanged
void CFRelease(CFTypeRef value);      // null is ignored
CFIndex CFGetRetainCount(CFTypeRef value);
CFTypeID CFGetTypeID(CFTypeRef value);  // 0 for null
// Same type and same contents (texts compare their characters, numbers their values).
bool CFEqual(CFTypeRef a, CFTypeRef b);

template <class T>
inline T CFRetainAs(T value) {
    return static_cast<T>(CFRetain(static_cast<CFTypeRef>(value)));
}
// The text forms that the audio hardware layer declares (AudioHardware.h).
CFStringRef CFRetain(CFStringRef value);
void CFRelease(CFStringRef value);

// ---- texts -----------------------------------------------------------------------------
using CFStringEncoding = UInt32;
constexpr CFStringEncoding kCFStringEncodingMacRoman = 0;
constexpr CFStringEncoding kCFStringEncodingASCII = 0x0600;
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

CFStringRef CFStringCreateWithUtf8(const std::string& text);
std::string CFStringGetUtf8(CFStringRef string);  // "" for null
// Null when the bytes are not valid in the encoding (or the encoding is not one of the three).
CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length,
                                    CFStringEncoding encoding, bool isExternalRepresentation);
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
// The zero-terminated text in the encoding; false when it does not fit or a character has no
// form in the encoding.
bool CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef string);  // in UTF-16 units
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

// ---- byte blocks -----------------------------------------------------------------------
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);

// ---- booleans --------------------------------------------------------------------------
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
bool CFBooleanGetValue(CFBooleanRef boolean);

// ---- numbers ---------------------------------------------------------------------------
enum CFNumberType : CFIndex {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
};
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
// Stores the value in the asked type; false when it does not fit exactly (a fraction, or out
// of the type's range: the stored value is then the converted one).
bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
bool CFNumberIsFloatType(CFNumberRef number);

// ---- UUIDs -----------------------------------------------------------------------------
struct CFUUIDBytes {
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
};
static_assert(sizeof(CFUUIDBytes) == 16);
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef allocator, CFUUIDBytes bytes);
// One value per distinct UUID for the life of the process; never released.
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef allocator, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3,
                                         UInt8 b4, UInt8 b5, UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10,
                                         UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14, UInt8 b15);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);
// "443ABAB8-E7B3-491A-B985-BEB9187030DB"; null when the text is not a UUID.
CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef allocator, CFStringRef text);
std::string CFUUIDGetText(CFUUIDRef uuid);

}  // namespace platform
