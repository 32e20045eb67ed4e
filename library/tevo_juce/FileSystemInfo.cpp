/*
 * Turns a path into its file system's type name and keeps one flag from comparing it.
 */
#include "FileSystemInfo.h"

#include <juce_core/juce_core.h>

#include "platform/system/FileSystem.h"

FileSystemInfo::FileSystemInfo(const char* utf8Path) {
    m_isMsdos = false;
    checkFS(utf8Path);
}

void FileSystemInfo::checkFS(const char* utf8Path) {
    // A null path leaves the earlier answer standing.
    if (utf8Path == nullptr) return;
    const auto type = platform::fileSystemType(utf8Path);
    if (!type) return;
    const juce::String name(platform::fileSystemTypeName(*type));
    m_isMsdos = name.toUpperCase() == "MSDOS";
}
