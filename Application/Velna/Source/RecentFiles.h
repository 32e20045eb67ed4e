#pragma once
// The recording application's history of project files: read at start-up, kept as a set of
// paths in text order while the application runs, trimmed to a limit by file age and written
// back at shutdown, one path per line.
#include <juce_core/juce_core.h>

#include <set>

class RecentFiles {
public:
    static constexpr const char* kFolderName = "TonehavenRecordingStudio";
    static constexpr const char* kProjectExtension = ".thprj";

    // Reads the history, then trims it.
    RecentFiles(int limit, const juce::String& fileName);
    // Trims the history, then writes it.
    virtual ~RecentFiles();

    // The history file in the per-user data folder (the folder is made when missing).
    juce::File historyFilePath();
    // Inserts every line that is not empty, names a project file and exists.
    void readFile();
    // Only above the limit: keeps the newest existing project files, as many as the limit.
    void checkSize();
    // Writes every path and a line feed into "<history>__tmp__", then moves it over the
    // history; a failed write leaves the previous history and is reported by false.
    bool writeFile();

    // Unique paths in plain text order; the application inserts into it directly.
    std::set<juce::String> paths;

private:
    int m_limit;
    juce::String m_fileName;
};
