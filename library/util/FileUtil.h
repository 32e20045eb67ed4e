#pragma once
#include <string>

// Operations on wide-string paths; paths go to the system in UTF-8.
class CFileUtil {
public:
    static const wchar_t* const m_sPathDelimiter;  // L"/"
    static const wchar_t m_iPathDelimiter = L'/';

    static void CreateNewDirectory(const std::wstring& path);
    static void RemoveFile(const std::wstring& path);
    static void DeleteDirectory(const std::wstring& path);
    static bool IsOnCDRomDrive(const std::wstring& path);

    // Results are the length of the output.
    static int FilePathToDirectory(const std::wstring& path, std::wstring& out);
    static int FilePathToName(const std::wstring& path, std::wstring& out);
    static int FilePathToNameNoExtension(const std::wstring& path, std::wstring& out);
    static int FilePathToExtension(const std::wstring& path, std::wstring& out);

    // Removes the fourteen letters file names must not hold, then trailing blanks.
    static int RemoveIllegalLettersForFileName(wchar_t* name);
    static int RemoveIllegalLettersForFileName(std::wstring& name);
};
