#pragma once

// Whether the volume that holds a path is an MS-DOS (FAT) volume, whose files cannot grow
// past 4 GB. Callers read m_isMsdos directly.
class FileSystemInfo {
public:
    explicit FileSystemInfo(const char* utf8Path);
    virtual ~FileSystemInfo() = default;

    // Sets m_isMsdos to whether the file-system type name, upper-cased, is "MSDOS"; leaves
    // it unchanged when the path's file system cannot be examined.
    void checkFS(const char* utf8Path);

    bool m_isMsdos = false;
};
