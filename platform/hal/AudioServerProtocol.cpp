/*
 * Turns requests and replies into payload bytes and back, and puts the length prefix in front of a
 * payload. The encoders append fields in a fixed order through Put32 and PutValue; the decoders
 * take them off in the same order through a Reader, which checks what remains before each read. A
 * change to a field's order or width therefore has to be made on both sides at once. Nothing here
 * keeps state between calls.
 */
#include "AudioServerProtocol.h"

#include <cstring>

namespace platform::audioserver {

// Compares the fields of all types, not just the one in use, so a leftover integer in a text value
// makes a difference. Two NaN reals count as equal, which lets a decoded NaN match the value it
// was encoded from.
bool Value::operator==(const Value& o) const {
    return type == o.type && bytes == o.bytes && boolean == o.boolean && numberKind == o.numberKind &&
           integer == o.integer && (real == o.real || (real != real && o.real != o.real));
}

namespace {

// Low byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}
void Put64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

void PutValue(std::string& out, const Value& v) {
    out.push_back(char(v.type));
    switch (v.type) {
        case Value::Type::None: break;
        case Value::Type::Bytes:
        case Value::Type::String:
        case Value::Type::Data:
            Put32(out, uint32_t(v.bytes.size()));
            out += v.bytes;
            break;
        case Value::Type::Boolean: out.push_back(v.boolean ? 1 : 0); break;
        case Value::Type::Number: {
            out.push_back(char(v.numberKind));
            uint64_t bits;
            // Kinds 5 and 6 send the bit pattern of real, the others send integer; Reader::value
            // must split the kinds the same way.
            if (v.numberKind == 5 || v.numberKind == 6)
                std::memcpy(&bits, &v.real, 8);
            else
                bits = uint64_t(v.integer);
            Put64(out, bits);
            break;
        }
    }
}

// Walks a buffer it doesn't own, so the bytes must outlive it. A failed read may already have
// consumed part of a value, which is why the decoders give up at the first false.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool u8(uint8_t& v) {
        if (m_n < 1)
            return false;
        v = *m_p++;
        --m_n;
        return true;
    }
    bool u32(uint32_t& v) {
        if (m_n < 4)
            return false;
        v = uint32_t(m_p[0]) | uint32_t(m_p[1]) << 8 | uint32_t(m_p[2]) << 16 | uint32_t(m_p[3]) << 24;
        m_p += 4;
        m_n -= 4;
        return true;
    }
    bool u64(uint64_t& v) {
        uint32_t lo, hi;
        if (!u32(lo) || !u32(hi))
            return false;
        v = uint64_t(hi) << 32 | lo;
        return true;
    }
    bool bytes(std::string& out, uint32_t n) {
        if (m_n < n)
            return false;
        out.assign(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        m_n -= n;
        return true;
    }
    bool value(Value& v) {
        uint8_t type;
        if (!u8(type) || type > uint8_t(Value::Type::Number))
            return false;
        v.type = Value::Type(type);
        switch (v.type) {
            case Value::Type::None: return true;
            case Value::Type::Bytes:
            case Value::Type::String:
            case Value::Type::Data: {
                uint32_t n;
                // The length is compared with what remains before anything is assigned, so a huge
                // announced length fails without allocating.
                return u32(n) && bytes(v.bytes, n);
            }
            case Value::Type::Boolean: {
                uint8_t b;
                if (!u8(b) || b > 1)
                    return false;
                v.boolean = b;
                return true;
            }
            case Value::Type::Number: {
                uint64_t bits;
                if (!u8(v.numberKind) || v.numberKind < 1 || v.numberKind > 6 || !u64(bits))
                    return false;
                if (v.numberKind == 5 || v.numberKind == 6)
                    std::memcpy(&v.real, &bits, 8);
                else
                    v.integer = int64_t(bits);
                return true;
            }
        }
        return false;
    }
    bool done() const { return m_n == 0; }

private:
    const uint8_t* m_p;
    size_t m_n;
};

}  // namespace

// With None for qualifier and data this makes 23 bytes: 1 for op, 16 for object and address, 1 for
// each value and 4 for dataSize.
std::string EncodeRequest(const Request& r) {
    std::string out;
    out.push_back(char(r.op));
    Put32(out, r.object);
    Put32(out, r.address.mSelector);
    Put32(out, r.address.mScope);
    Put32(out, r.address.mElement);
    PutValue(out, r.qualifier);
    PutValue(out, r.data);
    Put32(out, r.dataSize);
    return out;
}

std::optional<Request> DecodeRequest(const uint8_t* bytes, size_t size) {
    Reader in(bytes, size);
    Request r;
    uint8_t op;
    // The range is checked before the cast, so r.op holds one of the declared operations.
    if (!in.u8(op) || op < uint8_t(Op::TranslateBundleID) || op > uint8_t(Op::Set))
        return std::nullopt;
    r.op = Op(op);
    if (!in.u32(r.object) || !in.u32(r.address.mSelector) || !in.u32(r.address.mScope) ||
        !in.u32(r.address.mElement) || !in.value(r.qualifier) || !in.value(r.data) || !in.u32(r.dataSize) ||
        !in.done())
        return std::nullopt;
    return r;
}

std::string EncodeReply(const Reply& r) {
    std::string out;
    Put32(out, uint32_t(r.status));
    Put32(out, r.size);
    PutValue(out, r.value);
    return out;
}

std::optional<Reply> DecodeReply(const uint8_t* bytes, size_t size) {
    Reader in(bytes, size);
    Reply r;
    uint32_t status;
    if (!in.u32(status) || !in.u32(r.size) || !in.value(r.value) || !in.done())
        return std::nullopt;
    // The status crosses as unsigned bits and regains its sign here: -50 travels as 0xFFFFFFCE.
    r.status = OSStatus(status);
    return r;
}

std::string Frame(const std::string& payload) {
    std::string out;
    Put32(out, uint32_t(payload.size()));
    return out + payload;
}

uint32_t FrameLength(const uint8_t p[4]) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace platform::audioserver

namespace platform::audioserver {
// A selector missing from this list has its data sent as raw bytes. One whose data is a reference
// must be listed, or a pointer of this process would go over the socket.
bool CarriesPropertyList(AudioObjectPropertySelector s) {
    static constexpr AudioObjectPropertySelector kList[] = {FourCC("TVO1"), FourCC("TVO2"), FourCC("TVO3"),
                                                            FourCC("TVO5"), FourCC("TVO6"), FourCC("TVO8"),
                                                            FourCC("rsrc"), FourCC("lnam"), FourCC("uid ")};
    for (auto code : kList)
        if (s == code)
            return true;
    return false;
}
bool HasTextQualifier(AudioObjectPropertySelector s) { return s == FourCC("TVO6") || s == FourCC("TVO8"); }
}  // namespace platform::audioserver
