#pragma once
// The recording application's trace logger. It is created switched off and every caller
// tests the flag before printing, so the application prints nothing; the outputs receive
// one line per print.
#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

namespace TLogger {

using Attribute = int;  // a category handed to the outputs unchanged

class Output {
public:
    virtual ~Output() = default;
    virtual void output(Attribute attribute, const std::string& line) = 0;
};

class IF {
public:
    virtual ~IF() = default;
    // The list is not locked: outputs are added before anyone prints.
    void addOutput(Output* output) { m_outputs.push_back(output); }

protected:
    void send(Attribute attribute, const std::string& line);
    std::vector<Output*> m_outputs;
};

class DebugIF : public IF {
public:
    // The process's logger, created at the first call with that flag; later calls return it
    // unchanged.
    static DebugIF* instance(bool enabled);
    bool isEnabled() const { return m_enabled; }
    std::thread::id creatorThread() const { return m_creator; }

    // "yyyy mm dd hh:mm:ss message, file Line n": the message formatted into 2048 bytes
    // (a longer one is cut at a character boundary), trailing blanks and line feeds removed.
    void print(Attribute attribute, const char* sourceFile, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    static DebugIF* theInstance;

protected:
    explicit DebugIF(bool enabled) : m_enabled(enabled), m_creator(std::this_thread::get_id()) {}
private:
    bool m_enabled;
    std::thread::id m_creator;
};

// The message as print builds it, cut to fewer than `capacity` bytes without splitting a
// UTF-8 character.
std::string formatMessage(size_t capacity, const char* format, va_list arguments);

}  // namespace TLogger
