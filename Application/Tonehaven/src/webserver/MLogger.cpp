/*
 * The log calls all end in writeLine, which escapes the text and then writes and flushes it under
 * one mutex.
 */
#include "MLogger.h"

#include <Poco/Exception.h>

#include <cstdio>

MLogger::MLogger(std::ostream& out) : m_out(out) {}

MLogger::~MLogger() = default;

void MLogger::log(const std::string& text) { writeLine(text); }

void MLogger::log(const Poco::Exception& exception) { writeLine(exception.displayText()); }

void MLogger::logf(const char* format, ...)
{
    char buffer[kMaxFormattedLength + 1];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A negative result means formatting failed and the buffer's content cannot be relied on, so
    // an empty line is logged.
    if (written < 0)
        buffer[0] = '\0';
    writeLine(buffer);
}

std::string MLogger::escapeControlBytes(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // ESC, 0x1B, becomes \x1B; bytes from 0x80 up pass unchanged, which keeps UTF-8 text
        // readable.
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

void MLogger::writeLine(const std::string& text)
{
    // Escaping comes before the newline is added, or the line's own end would be escaped too.
    const std::string line = escapeControlBytes(text) + "\n";
    std::lock_guard<std::mutex> guard(m_mutex);
    m_out << line;
    m_out.flush();
}
