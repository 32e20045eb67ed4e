#pragma once
#include "platform/system/SystemString.h"

namespace juce {
class StringArray;
}

// Facts about the user's system and the launch of other programs.
class CMacUtil {
public:
    // The user's most preferred language ("en", "ja") as ASCII text with its terminator, at
    // most size bytes (cut short when the buffer is smaller). Nothing is written when the
    // user has no preferred language.
    static void GetUserLanguage(char* buffer, int size);
    // Appends the user's preferred languages, most preferred first (the array is not
    // cleared).
    static void GetUserLanguages(juce::StringArray& languages);
    // The minor number of a running macOS 10.x; 0 on any other system.
    static int GetOSMinorVersion();
    // The user's setting "com.apple.swipescrolldirection" when there is one; otherwise true
    // on macOS 10.7 and later, false elsewhere.
    static bool IsScrollDirectionInverted();
    // Free bytes of the file system that holds the path; 0 when they cannot be read.
    static float GetFreeSizeInDirectory(const char* utf8Path);
    // Starts the program of that name (programs folder, then PATH) or path; true when it
    // was started.
    static bool LaunchApplication(const char* nameOrPath);
};

// Conversions between the system's text objects and wide (UTF-32) texts.
class CMacUtil_ObjCHelper {
public:
    // A new system text holding the wide text; null for a null text.
    static platform::SystemStringPtr WCharToNSString(const wchar_t* text);
    // Zeroes the buffer and converts the text into it, at most capacity - 1 characters;
    // returns the characters written. A null text leaves an empty buffer and returns 0.
    static int NSStringToWChar(const platform::SystemString* text, wchar_t* buffer, unsigned capacity);
};
