#pragma once
// The server's log: one line per message on an output stream (standard error for the server),
// flushed at once. Lines from different threads never interleave, and every byte below 0x20
// (and 0x7F) is written as \xHH, so a received message cannot forge lines or steer a terminal.
#include <cstdarg>
#include <mutex>
#include <ostream>
#include <string>

namespace Poco {
class Exception;
}

class MLogger {
public:
    // The longest line logf writes; longer texts are cut there.
    static constexpr size_t kMaxFormattedLength = 1023;

    explicit MLogger(std::ostream& out);
    virtual ~MLogger();
    MLogger(const MLogger&) = delete;
    MLogger& operator=(const MLogger&) = delete;

    void log(const std::string& text);
    // The exception's display text.
    void log(const Poco::Exception& exception);
    // printf-style, into a buffer of the call's own, cut at kMaxFormattedLength bytes.
    void logf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The text as it is written: control bytes as \xHH.
    static std::string escapeControlBytes(const std::string& text);

private:
    void writeLine(const std::string& text);

    std::ostream& m_out;
    std::mutex m_mutex;
};
