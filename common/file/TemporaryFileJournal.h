#pragma once
// A journal of the temporary files of CTemporaryOutputFile, so that those of a process that
// was killed can be found again. While a scope is alive on a thread, every temporary file that
// CTemporaryOutputFile::Open makes on that thread is first recorded in the scope's folder (one
// small record file naming it, whole before the temporary file exists); its record goes at
// Commit or Discard. A record that outlives its process names a file nobody will finish.
#include <string>
#include <vector>

namespace TemporaryFileJournal {

class Scope {
public:
    explicit Scope(const std::string& folder);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::string m_previous;
};

// The temporary files the records in folder name, in no particular order.
std::vector<std::string> Read(const std::string& folder);
// Removes the temporary files named by the records in folder, and the records. Only files that
// still carry a temporary name (".<name>.<8 hex digits>.tmp") are removed, never a folder or
// what a symbolic link points at. Returns the number of files removed. Call it only when no
// other process can be writing through the same journal.
size_t RemoveLeftovers(const std::string& folder);

}  // namespace TemporaryFileJournal
