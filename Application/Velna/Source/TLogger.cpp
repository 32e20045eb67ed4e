/*
 * Builds one text line per trace call and passes it to every registered output. print formats the
 * message through formatMessage, puts a local time stamp in front and the source position behind,
 * and send distributes the result in the order the outputs were added. The logger is one
 * process-wide object, whose enabled flag is fixed when it is created.
 */
#include "TLogger.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace TLogger {

DebugIF* DebugIF::theInstance = nullptr;

void IF::send(Attribute attribute, const std::string& line) {
    for (Output* output : m_outputs) output->output(attribute, line);
}

DebugIF* DebugIF::instance(bool enabled) {
    static std::once_flag once;
    // call_once makes simultaneous first calls create a single logger; the flag of every later
    // call is ignored.
    std::call_once(once, [enabled] { theInstance = new DebugIF(enabled); });
    return theInstance;
}

// The capacity must be at least 1, as one byte goes to the terminator. vsnprintf returns the
// length the whole message would have had, which is how a cut is noticed.
std::string formatMessage(size_t capacity, const char* format, va_list arguments) {
    std::string buffer(capacity, '\0');
    const int n = std::vsnprintf(buffer.data(), capacity, format, arguments);
    if (n < 0) return {};
    size_t length = std::min(static_cast<size_t>(n), capacity - 1);
    if (static_cast<size_t>(n) > length) {
        // Cut: step back over continuation bytes to the start of the last character, and drop
        // that character when it is incomplete.
        size_t start = length;
        while (start > 0 && (static_cast<unsigned char>(buffer[start - 1]) & 0xC0) == 0x80) --start;
        if (start > 0) {
            const unsigned char lead = static_cast<unsigned char>(buffer[start - 1]);
            // The lead byte tells how many bytes the character needs. With capacity 4, "abé" (4
            // bytes) is cut to 3; the last byte leads a two-byte character with only one byte
            // present, so the length becomes 2 and "ab" remains.
            const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (length - (start - 1) < need) length = start - 1;
        }
    }
    buffer.resize(length);
    return buffer;
}

void DebugIF::print(Attribute attribute, const char* sourceFile, int line, const char* format, ...) {
    // Leaves before any formatting, so a disabled logger does no work on the arguments.
    if (!m_enabled) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%4d %02d %02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    va_list arguments;
    va_start(arguments, format);
    std::string message = formatMessage(2048, format, arguments);
    va_end(arguments);
    while (!message.empty() && (message.back() == ' ' || message.back() == '\t' || message.back() == '\n'))
        message.pop_back();
    const char* file = sourceFile != nullptr ? sourceFile : "";
    // Only the file name is kept; a backslash is looked for first, so paths in either style are
    // shortened.
    if (const char* backslash = std::strrchr(file, '\\'))
        file = backslash + 1;
    else if (const char* slash = std::strrchr(file, '/'))
        file = slash + 1;
    send(attribute, std::string(stamp) + message + ", " + file + " Line " + std::to_string(line));
}

}  // namespace TLogger
