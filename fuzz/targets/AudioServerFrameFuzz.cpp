// The audio server's frame decoder over random bytes as a client would send them: a stream of
// 4-byte length prefixes and payloads cut into requests exactly as the server does. A frame
// that decodes must encode back to the same bytes; nothing may crash or read past its frame.
#include <cstring>
#include <string>
#include <vector>

#include "AudioServerProtocol.h"
#include "support/FuzzTarget.h"

using namespace platform::audioserver;

TH_FUZZ_TARGET(AudioServerFrameFuzz)
{
    size_t pos = 0;
    while (size - pos >= 4) {
        const uint32_t length = FrameLength(data + pos);
        pos += 4;
        if (length == 0 || length > kMaxFrame || length > size - pos)
            return;  // the server closes the connection here
        // The payload on the heap at its exact size, so that a read past it is caught.
        std::vector<uint8_t> payload(data + pos, data + pos + length);
        pos += length;
        auto request = DecodeRequest(payload.data(), payload.size());
        if (request) {
            const std::string again = EncodeRequest(*request);
            TH_FUZZ_CHECK(again.size() == payload.size() && std::memcmp(again.data(), payload.data(), again.size()) == 0);
        }
        auto reply = DecodeReply(payload.data(), payload.size());
        if (reply) {
            const std::string again = EncodeReply(*reply);
            TH_FUZZ_CHECK(again.size() == payload.size() && std::memcmp(again.data(), payload.data(), again.size()) == 0);
        }
    }
}
