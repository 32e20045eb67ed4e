/*
 * Loads a set of project paths from a history file, trims it and saves it again, all driven by the
 * object's construction and destruction. The set is public and may grow past the limit in between,
 * which is why both ends call checkSize. Since the set is in text order and holds no times, the
 * age used for trimming comes from the project files themselves. Saving goes through a temporary
 * file, so the old history stays in place until the new one is complete.
 */
#include "RecentFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/system/FileIo.h"
#include "platform/system/FileSystem.h"

namespace {

// A history is a short list of paths: a larger file is not one.
constexpr size_t kMaxHistoryBytes = 4u << 20;

bool isExistingProject(const juce::String& path) {
    if (path.isEmpty() || !path.contains(RecentFiles::kProjectExtension)) return false;
    std::error_code error;
    // The error_code form reports an unreadable or missing path as false instead of throwing.
    return std::filesystem::is_regular_file(std::filesystem::path(path.toStdString()), error);
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal can interrupt the call before anything is written, so it is tried again; a
        // short write is continued from the done offset.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

RecentFiles::RecentFiles(int limit, const juce::String& fileName) : m_limit(limit), m_fileName(fileName) {
    readFile();
    checkSize();
}

RecentFiles::~RecentFiles() {
    checkSize();
    writeFile();
}

juce::File RecentFiles::historyFilePath() {
    const std::string folder = platform::userDataFolder(kFolderName);
    platform::makeUserDataFolder(folder);
    return juce::File(juce::String::fromUTF8(folder.c_str())).getChildFile(m_fileName);
}

void RecentFiles::readFile() {
    const std::optional<std::string> text =
        platform::readWholeFile(historyFilePath().getFullPathName().toStdString(), kMaxHistoryBytes);
    // A history that cannot be read, as on a first start, leaves the set as it is.
    if (!text) return;
    juce::StringArray lines;
    lines.addLines(juce::String::fromUTF8(text->data(), int(text->size())));
    for (const juce::String& line : lines)
        if (isExistingProject(line)) paths.insert(line);
}

// Paths that no longer exist are dropped only when the limit is exceeded. With a limit of 10 and
// 12 paths, 3 of them gone, the 9 existing ones stay; with 8 paths nothing is checked, and missing
// ones remain until the next load.
void RecentFiles::checkSize() {
    if (int(paths.size()) <= m_limit) return;
    std::vector<std::pair<std::filesystem::file_time_type, juce::String>> existing;
    for (const juce::String& path : paths) {
        if (!isExistingProject(path)) continue;
        std::error_code error;
        const auto time = std::filesystem::last_write_time(std::filesystem::path(path.toStdString()), error);
        if (!error) existing.emplace_back(time, path);
    }
    // Newest first; files with equal times keep their text order, so the choice at the limit is
    // repeatable.
    std::stable_sort(existing.begin(), existing.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    paths.clear();
    for (size_t i = 0; i < existing.size() && int(i) < m_limit; ++i)
        paths.insert(existing[i].second);
}

bool RecentFiles::writeFile() {
    std::string text;
    for (const juce::String& path : paths) {
        text += path.toStdString();
        text += '\n';
    }
    const std::string target = historyFilePath().getFullPathName().toStdString();
    // The temporary file is in the same folder as the target, so the rename replaces the history
    // in one step.
    const std::string temporary = target + "__tmp__";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The data is flushed to disk before the rename, so that a crash cannot leave the history's
    // name on unfinished content.
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    // Closed whether or not the write succeeded, and its result counts because an error may only
    // surface here.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
