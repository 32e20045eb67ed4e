/*
 * Converts wide text to UTF-8 and writes it through the binary file class; the playlist adds one
 * line per track.
 */
#include "TextFileWrite.h"

#include "platform/system/Unicode.h"

CTextFileWrite::~CTextFileWrite() {
    if (IsFileOpen()) Close();
}

int CTextFileWrite::OpenFile(const std::wstring& path) {
    if (IsFileOpen()) Close();
    return Open(path.c_str()) == -1 ? 2 : 0;
}

bool CTextFileWrite::WriteText(const std::wstring& text) {
    std::string bytes;
    for (wchar_t c : text) {
        const auto cp = static_cast<uint32_t>(c);
        // Surrogates and values above 0x10FFFF have no UTF-8 form and become U+FFFD: 0xD800 is
        // written as EF BF BD.
        platform::appendUtf8(bytes, cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) ? 0xFFFD : cp);
    }
    return bytes.empty() || Write(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size();
}

bool CTextFileWrite::Return() { return Write("\r\n", 2) == 2; }

bool CDsdDiscPlaylistWrite::AddTrack(const std::wstring& fileName) {
    // All three writes are tried even after a failure, and one failure makes the result false.
    const bool root = WriteText(m_root);
    const bool name = WriteText(fileName);
    return Return() && root && name;
}
