#include "FileUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cwchar>

#include "TextUtil.h"
#include "platform/system/FileSystem.h"

const wchar_t* const CFileUtil::m_sPathDelimiter = L"/";

void CFileUtil::CreateNewDirectory(const std::wstring& path) {
    ::mkdir(CTextUtil::ConvertToString(path).c_str(), 0777);
}

void CFileUtil::RemoveFile(const std::wstring& path) { ::unlink(CTextUtil::ConvertToString(path).c_str()); }

void CFileUtil::DeleteDirectory(const std::wstring& path) { ::rmdir(CTextUtil::ConvertToString(path).c_str()); }

// The platform layer knows the simulated discs of tests as well as the real drives.
bool CFileUtil::IsOnCDRomDrive(const std::wstring& path) {
    return platform::isOpticalVolume(CTextUtil::ConvertToString(path));
}

int CFileUtil::FilePathToDirectory(const std::wstring& path, std::wstring& out) {
    const auto pos = path.rfind(m_iPathDelimiter);
    out = pos == std::wstring::npos ? std::wstring() : path.substr(0, pos + 1);
    return static_cast<int>(out.size());
}

int CFileUtil::FilePathToName(const std::wstring& path, std::wstring& out) {
    const auto pos = path.rfind(m_iPathDelimiter);
    out = pos == std::wstring::npos ? path : path.substr(pos + 1);
    return static_cast<int>(out.size());
}

int CFileUtil::FilePathToNameNoExtension(const std::wstring& path, std::wstring& out) {
    FilePathToName(path, out);
    const auto dot = out.rfind(L'.');
    if (dot != std::wstring::npos) out.resize(dot);
    return static_cast<int>(out.size());
}

int CFileUtil::FilePathToExtension(const std::wstring& path, std::wstring& out) {
    std::wstring name;
    FilePathToName(path, name);
    if (name.size() > 1023) name.resize(1023);
    const auto dot = name.rfind(L'.');
    out = dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
    return static_cast<int>(out.size());
}

namespace {
bool isIllegalFileNameLetter(wchar_t c) {
    switch (c) {
        case L'"': case L'#': case L'*': case L',': case L'/': case L':': case L';':
        case L'<': case L'>': case L'?': case L'@': case L'\\': case L'^': case L'|':
            return true;
        default:
            return false;
    }
}
}  // namespace

int CFileUtil::RemoveIllegalLettersForFileName(wchar_t* name) {
    if (name == nullptr) return 0;
    size_t w = 0;
    for (size_t r = 0; name[r] != 0; ++r)
        if (!isIllegalFileNameLetter(name[r])) name[w++] = name[r];
    while (w > 0 && name[w - 1] == L' ') --w;
    name[w] = 0;
    return static_cast<int>(w);
}

int CFileUtil::RemoveIllegalLettersForFileName(std::wstring& name) {
    name.resize(static_cast<size_t>(RemoveIllegalLettersForFileName(name.data())));
    return static_cast<int>(name.size());
}
