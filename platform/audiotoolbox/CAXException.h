#pragma once
// The error object of the Core Audio utility classes: what was being done and the
// platform status that made it fail. Thrown by the classes' operations and caught by
// their users, which decide how to recover.
#include <string>

#include "platform/audiotoolbox/AudioToolboxTypes.h"

namespace platform {

class CAXException {
public:
    CAXException(const char* operation, OSStatus error) : mOperation(operation ? operation : ""), mError(error) {}

    const std::string& GetOperation() const { return mOperation; }
    OSStatus GetError() const { return mError; }
    // "operation: 'fmt?'" for statuses that are four printable characters, else the number.
    std::string Describe() const;

    // Throws a CAXException carrying the operation when the status is not noErr.
    static void ThrowIfError(OSStatus error, const char* operation);

    std::string mOperation;
    OSStatus mError;
};

}  // namespace platform
