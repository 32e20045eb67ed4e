// Property-list values by contents, for the audio server protocol.
#include "AudioServerProtocol.h"
#include "CFValues.h"

namespace platform::audioserver {
// Copies the contents out and leaves the caller's reference as it was, neither retained nor
// released.
Value ValueFromCF(const void* ref) {
    Value v;
    switch (CFGetTypeID(ref)) {
        case kCFStringTypeID:
            v.type = Value::Type::String;
            v.bytes = CFStringGetUtf8(static_cast<CFStringRef>(ref));
            break;
        case kCFDataTypeID: {
            auto data = static_cast<CFDataRef>(ref);
            v.type = Value::Type::Data;
            // The length is passed explicitly, so zero bytes inside the block are kept.
            v.bytes.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
            break;
        }
        case kCFBooleanTypeID:
            v.type = Value::Type::Boolean;
            v.boolean = CFBooleanGetValue(static_cast<CFBooleanRef>(ref));
            break;
        case kCFNumberTypeID: {
            auto number = static_cast<CFNumberRef>(ref);
            v.type = Value::Type::Number;
            // Numbers are widened to one of two kinds: a 32-bit integer 42 travels as a 64-bit 42,
            // a float as a double. The original width is not preserved.
            if (CFNumberIsFloatType(number)) {
                v.numberKind = kCFNumberFloat64Type;
                CFNumberGetValue(number, kCFNumberFloat64Type, &v.real);
            } else {
                v.numberKind = kCFNumberSInt64Type;
                CFNumberGetValue(number, kCFNumberSInt64Type, &v.integer);
            }
            break;
        }
        // The type stays None, which SetPropertyData takes as a value that cannot travel.
        default: break;
    }
    return v;
}

const void* CFFromValue(const Value& v) {
    switch (v.type) {
        case Value::Type::String: return CFStringCreateWithUtf8(v.bytes);
        case Value::Type::Data:
            return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(v.bytes.data()), CFIndex(v.bytes.size()));
        // The two booleans are shared constants, so they are retained to give the caller a
        // reference to release, as with the created objects.
        case Value::Type::Boolean: return CFRetain(v.boolean ? kCFBooleanTrue : kCFBooleanFalse);
        case Value::Type::Number: {
            // The kind only selects the field to read. A Float32 kind is still created as Float64,
            // because real is a double whatever the kind says.
            const auto kind = CFNumberType(v.numberKind);
            if (kind == kCFNumberFloat32Type || kind == kCFNumberFloat64Type)
                return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v.real);
            return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v.integer);
        }
        default: return nullptr;
    }
}
}  // namespace platform::audioserver
