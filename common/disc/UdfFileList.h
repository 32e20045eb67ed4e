#pragma once
#include <string>
#include <vector>

// What a data disc holds: its volume label and the folders and files at its root.
class CUdfFileList {
public:
    // Keeps at most 32 characters, trailing blanks removed.
    void SetVolumeLabelName(const wchar_t* name);
    const wchar_t* GetVolumeLabelName() const { return m_label; }
    void AddFolderOrFileToRoot(const std::wstring& path) { m_paths.push_back(path); }
    const std::vector<std::wstring>& GetFilePathList() const { return m_paths; }

private:
    wchar_t m_label[33] = {};
    std::vector<std::wstring> m_paths;
};
