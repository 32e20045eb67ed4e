#include "platform/audiotoolbox/CAXException.h"

#include <cctype>

namespace platform {

std::string CAXException::Describe() const {
    const UInt32 code = UInt32(mError);
    char chars[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    bool printable = true;
    for (char c : chars) printable = printable && std::isprint(static_cast<unsigned char>(c));
    std::string text = mOperation;
    text += ": ";
    if (printable) {
        text += '\'';
        text.append(chars, 4);
        text += '\'';
    } else {
        text += std::to_string(mError);
    }
    return text;
}

void CAXException::ThrowIfError(OSStatus error, const char* operation) {
    if (error != noErr) throw CAXException(operation, error);
}

}  // namespace platform
