#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The system's immutable text object, handed across the preference and text-conversion
// interfaces. It always holds well-formed UTF-8 without NUL characters: creation fails (null)
// for any other byte sequence, the way the system refuses text it cannot encode.
// Ownership travels with the pointer: whoever holds the SystemStringPtr releases it.
class SystemString {
public:
    static std::unique_ptr<SystemString> Create(std::string_view utf8);

    const std::string& utf8() const { return m_text; }
    bool empty() const { return m_text.empty(); }

private:
    explicit SystemString(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

using SystemStringPtr = std::unique_ptr<SystemString>;

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF) and contain no NUL.
bool isWellFormedUtf8(std::string_view bytes);

}  // namespace platform
