/*
 * Keeps a file on disk for an import under way, so that a crash leaves a trace for a later start.
 * The record function writes the paths and returns the file's own path, which the import job gives
 * to forget when it ends. The start-up offer works the other way: it reads the leftover records,
 * walks their paths, takes out the files the library already holds and asks whether to import the
 * rest. Records made by this process are passed over. Leftovers are deleted when there is nothing
 * to offer or once the question is answered.
 */
#include "ImportJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <juce_gui_basics/juce_gui_basics.h>

#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "application/MiscUtil.h"
#include "gui/dialogs/DialogManager.h"
#include "import/ImportManager.h"
#include "TonehavenPlaylistRecord.h"
#include "import/ImportRestriction.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"
#include "module/ParameterModules.h"
#include "util/PathText.h"
#include "util/TextUtil.h"

namespace Tonehaven {

namespace {

constexpr const char* kRecordSuffix = ".import";
// A record holds paths, each followed by a NUL byte (a path may hold any other byte).
constexpr char kSeparator = '\0';
// Records beyond this size are not ours.
constexpr size_t kMaxRecordBytes = size_t(64) << 20;

bool endsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

// Whether a record's name (time, process ID, counter) is one of this process's own: an import
// of this run, under way while the start-up looks for what a crash left, is no such leftover.
bool ownRecord(const std::string& name)
{
    // The time fills the first 16 characters, so "0000018f2a3b4c5d-512-3.import" holds "-512-" at
    // position 16. The closing dash keeps process 51 from claiming the records of process 512.
    const std::string own = "-" + std::to_string(static_cast<long>(::getpid())) + "-";
    return name.compare(16, own.size(), own) == 0;
}

std::vector<std::string> recordNames(const std::string& folder, bool partialsToo)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // The length test has to come first: ownRecord compares from position 16, and compare
            // throws when that lies beyond the end of the name.
            if (name.size() <= 16 || ownRecord(name))
                continue;
            if (endsWith(name, kRecordSuffix) || (partialsToo && endsWith(name, ".part")))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order. The time is padded to 16 hexadecimal digits, so sorting the names
    // as text sorts them by time.
    std::sort(names.begin(), names.end());
    return names;
}

// A path's bytes as the file system spells them, a name that is not UTF-8 included.
std::string journalBytesOf(const juce::String& path)
{
    return CTextUtil::ConvertToString(PathText::PathToWString(path.toStdString()));
}

bool writeAll(int fd, const std::string& bytes)
{
    // One write may take only part of the data: of 100 bytes it may accept 60, and the next turn
    // offers the other 40. An interrupted call is repeated; another failure gives up.
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (!(n == -1 && errno == EINTR))
            return false;
    }
    return true;
}

}  // namespace

juce::File ImportJournal::folder() { return PlaylistManager::getDatabaseFolder().getChildFile("Unfinished Imports"); }

// An empty result means there is no record, because no path was given or the file could not be
// written. The import can go on without one, as forget ignores an empty path.
std::string ImportJournal::record(const juce::StringArray& paths)
{
    const std::string dir = folder().getFullPathName().toStdString();
    ::mkdir(dir.c_str(), 0700);  // an existing folder is fine; other failures show below
    std::string bytes;
    for (const juce::String& path : paths)
        if (path.isNotEmpty())
            bytes.append(path.toStdString()).push_back(kSeparator);
    if (bytes.empty())
        return {};
    static std::atomic<unsigned> counter{0};
    // Named by time first, so that readAll keeps the order in which the imports were asked for.
    char name[96];
    // The counter tells apart records this process makes within the same millisecond. The slash is
    // part of the name, so it joins the folder path directly.
    std::snprintf(name, sizeof name, "/%016llx-%ld-%u", static_cast<unsigned long long>(juce::Time::currentTimeMillis()),
                  static_cast<long>(::getpid()), counter.fetch_add(1));
    // The record gets its final suffix only when it is whole. readAll does not ask for ".part"
    // names, so a crash during the write leaves no half record for it to read.
    const std::string partial = dir + name + ".part";
    const std::string final = dir + name + kRecordSuffix;
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd == -1)
        return {};
    const bool written = writeAll(fd, bytes);
    // close stands first so that the descriptor is released even after a failed write; its own
    // error counts as a failure too.
    if (::close(fd) != 0 || !written || ::rename(partial.c_str(), final.c_str()) != 0) {
        ::unlink(partial.c_str());
        return {};
    }
    return final;
}

void ImportJournal::forget(const std::string& recordPath)
{
    if (!recordPath.empty())
        ::unlink(recordPath.c_str());
}

juce::StringArray ImportJournal::readAll(std::vector<std::string>* records)
{
    const std::string dir = folder().getFullPathName().toStdString();
    juce::StringArray paths;
    std::set<std::string> seen;
    for (const std::string& name : recordNames(dir, false)) {
        // Noted before the record is opened, so that one that cannot be read is still deleted by
        // forgetAll.
        if (records != nullptr)
            records->push_back(dir + "/" + name);
        const int fd = ::open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd == -1)
            continue;
        std::string bytes;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() <= kMaxRecordBytes)
            bytes.append(buffer, size_t(n));
        ::close(fd);
        // n is 0 only when the end of the file was reached, so a record cut short by a read error
        // is passed over whole, like one beyond the limit.
        if (n != 0 || bytes.size() > kMaxRecordBytes)
            continue;
        size_t start = 0;
        // A path counts only with its closing NUL. For "/a" and "/b" the separators are found at 2
        // and 5, and the search from 6 finds none and ends the loop.
        for (size_t end; (end = bytes.find(kSeparator, start)) != std::string::npos; start = end + 1) {
            const std::string path = bytes.substr(start, end - start);
            if (!path.empty() && seen.insert(path).second)
                paths.add(juce::String::fromUTF8(path.data(), int(path.size())));
        }
    }
    return paths;
}

void ImportJournal::forgetAll(const std::vector<std::string>& records)
{
    for (const std::string& record : records)
        ::unlink(record.c_str());
    const std::string dir = folder().getFullPathName().toStdString();
    // recordNames leaves out this process's own names, so a record being written now keeps its
    // partial file.
    for (const std::string& name : recordNames(dir, true))
        if (endsWith(name, ".part"))
            ::unlink((dir + "/" + name).c_str());
}

juce::StringArray ImportJournal::notImported(const juce::StringArray& paths, const std::set<std::string>& libraryFiles)
{
    const juce::StringArray& audio = ImportRestriction::getInstance()->getAudioFileExtensions();
    std::vector<std::string> files;
    // Shared by all the paths, so a folder that is named twice, or lies inside another named one,
    // is walked once.
    std::set<std::pair<dev_t, ino_t>> visited;
    for (const juce::String& path : paths) {
        const std::string root = journalBytesOf(path);
        struct stat info {};
        if (::stat(root.c_str(), &info) != 0)
            continue;  // gone since: nothing to offer
        if (S_ISREG(info.st_mode)) {
            files.push_back(root);
            continue;
        }
        if (!S_ISDIR(info.st_mode) || !visited.insert({info.st_dev, info.st_ino}).second)
            continue;
        // As the import walks: every folder once, hidden names left out, regular files only.
        std::vector<std::string> pending{root};
        while (!pending.empty()) {
            const std::string dir = pending.back();
            pending.pop_back();
            std::error_code error;
            for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
                const std::string name = it->path().filename().string();
                if (name.empty() || name[0] == '.')
                    continue;
                const std::string full = it->path().string();
                struct stat entry {};
                if (::stat(full.c_str(), &entry) != 0)
                    continue;
                if (S_ISDIR(entry.st_mode)) {
                    if (visited.insert({entry.st_dev, entry.st_ino}).second)
                        pending.push_back(full);
                } else if (S_ISREG(entry.st_mode)) {
                    files.push_back(full);
                }
            }
        }
    }
    std::sort(files.begin(), files.end());
    // A file named by itself and also found in a folder is listed twice. unique removes only
    // neighbouring duplicates, so the sort has to come before it.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    juce::StringArray result;
    for (const std::string& file : files) {
        const juce::String text(PathText::PathToWString(file).c_str());
        // The library is matched by the exact bytes of the path, so a file it holds under another
        // path, for example through a link, counts as not imported.
        if (ImportRestriction::hasExtension(text, audio) && libraryFiles.count(file) == 0)
            result.add(text);
    }
    return result;
}

std::set<std::string> ImportJournal::libraryFiles()
{
    std::set<std::string> files;
    PlaylistManager* manager = PlaylistManager::getInstanceWithoutCreating();
    TonehavenPlaylist* library = manager != nullptr ? manager->getLibraryPlaylist() : nullptr;
    // With an empty set notImported treats the audio files it finds as missing from the library.
    if (library == nullptr)
        return files;
    // Every row, whatever the song list's search shows.
    std::vector<TonehavenPlaylistRecord> records;
    library->ReadRecords(&records);
    for (const TonehavenPlaylistRecord& record : records) {
        juce::Array<juce::File> audio;
        TrackInfo::deserializeAudioFiles(juce::String::fromUTF8(record.FilePaths.c_str()), audio);
        for (const juce::File& file : audio)
            files.insert(journalBytesOf(file.getFullPathName()));
    }
    return files;
}

int ImportJournal::offerUnfinishedImports()
{
    std::vector<std::string> records;
    const juce::StringArray recorded = readAll(&records);
    const juce::StringArray missing = recorded.isEmpty() ? juce::StringArray() : notImported(recorded, libraryFiles());
    ImportManager* manager = ImportManager::getInstance();
    // The records also go without a question when the manager is shut down or stopped.
    if (missing.isEmpty() || manager->isShutdown() || manager->isStopped()) {
        forgetAll(records);
        return 0;
    }
    const juce::String text =
        MiscUtil::getLocalizedString("Import_Unfinished").replace("%1", juce::String(missing.size()));
    THParameterManager::set(ImportParameter::kID_Message, ParameterValue(text.toRawUTF8()));
    // Asked from the message loop: a box waits for its answer, and the start-up must not.
    juce::MessageManager::callAsync([missing, text, records] {
        // Works on copies of the lists, because offerUnfinishedImports does not wait for this
        // call.
        const bool again = DialogManager::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon,
                                                          MiscUtil::getLocalizedString("Import_UnfinishedTitle"), text,
                                                          MiscUtil::getLocalizedString("Import_UnfinishedAgain"));
        // Asked once: the records go whatever the answer (a crash before it keeps them).
        forgetAll(records);
        // Looked up again, as the manager may be gone by the time the box is answered. Without it,
        // or after a refusal, the message set above is cleared.
        ImportManager* manager = ImportManager::getInstanceWithoutCreating();
        if (manager != nullptr && again)
            manager->import(missing);
        else
            THParameterManager::set(ImportParameter::kID_Message, ParameterValue(""));
    });
    return missing.size();
}

}  // namespace Tonehaven
