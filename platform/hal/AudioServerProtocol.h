#pragma once
// The audio server's socket protocol. Every message is a frame: a 4-byte little-endian length
// (1 to kMaxFrame bytes) and that many bytes. A request names an operation, an object, a
// property address, a qualifier and data as typed values and the size of the caller's buffer;
// the answer is a status, a size and a typed value. Values travel by contents, never by
// reference: texts as UTF-8, byte blocks, booleans and numbers with their kind.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AudioHardware.h"

namespace platform::audioserver {

constexpr uint32_t kMaxFrame = 64 * 1024;

enum class Op : uint8_t { TranslateBundleID = 1, Has, Settable, Size, Get, Set };

struct Value {
    enum class Type : uint8_t { None = 0, Bytes, String, Data, Boolean, Number };
    Type type = Type::None;
    std::string bytes;     // Bytes, String (UTF-8), Data
    bool boolean = false;  // Boolean
    uint8_t numberKind = 0;  // Number: the CFNumberType
    int64_t integer = 0;     // Number, integer kinds
    double real = 0;         // Number, float kinds
    bool operator==(const Value& o) const;
};

struct Request {
    Op op = Op::Has;
    AudioObjectID object = 0;
    AudioObjectPropertyAddress address{0, 0, 0};
    Value qualifier;
    Value data;
    uint32_t dataSize = 0;  // the caller's buffer for Get
};

struct Reply {
    OSStatus status = 0;
    uint32_t size = 0;
    Value value;
};

// The payloads (without the length prefix); decoding refuses anything malformed, truncated
// or followed by extra bytes.
std::string EncodeRequest(const Request& request);
std::optional<Request> DecodeRequest(const uint8_t* bytes, size_t size);
std::string EncodeReply(const Reply& reply);
std::optional<Reply> DecodeReply(const uint8_t* bytes, size_t size);

// A payload with its length prefix.
std::string Frame(const std::string& payload);
// The length a 4-byte prefix announces.
uint32_t FrameLength(const uint8_t prefix[4]);

}  // namespace platform::audioserver

namespace platform::audioserver {
// Properties whose data is a property-list value handed over by reference (a text, byte block,
// boolean or number the receiver releases), and those whose qualifier is a text reference.
// Everything else travels as the raw bytes it is.
bool CarriesPropertyList(AudioObjectPropertySelector selector);
bool HasTextQualifier(AudioObjectPropertySelector selector);
}  // namespace platform::audioserver

namespace platform::audioserver {
// A property-list value by contents (Value::Type::None for null or an unsupported type), and
// back (a new reference; null for None and Bytes).
Value ValueFromCF(const void* value);
const void* CFFromValue(const Value& value);
}  // namespace platform::audioserver
