#pragma once
#include <cstdint>
#include <string>

class CAbstractFile;

// Lets a writer replace a file only once its successor is complete. The new file is
// written under a unique hidden name in the folder of the final path (so that the final
// rename stays on one file system and is atomic); Commit renames it over the final path,
// Discard removes it. An existing file at the final path is never touched before Commit,
// and a failed or abandoned write removes only the file that this object created. A final
// path that is a symbolic link replaces the file the link points to (the link stays), and
// the new file keeps the permission bits of the file it replaces.
class CTemporaryOutputFile {
public:
    CTemporaryOutputFile() = default;
    ~CTemporaryOutputFile() = default;
    CTemporaryOutputFile(const CTemporaryOutputFile&) = delete;
    CTemporaryOutputFile& operator=(const CTemporaryOutputFile&) = delete;

    // Opens the entity on a new temporary name beside finalPath. The entity must create
    // its file exclusively (O_EXCL), so that a name that exists already is never reused.
    // On success the entity reports finalPath as its path. False when the final path is
    // empty or a folder, or when no file can be created in its folder.
    bool Open(CAbstractFile& entity, const std::wstring& finalPath);
    bool IsActive() const { return !m_temporaryPath.empty(); }
    const std::wstring& GetTemporaryPath() const { return m_temporaryPath; }
    const std::wstring& GetFinalPath() const { return m_finalPath; }

    // Changes the name the file takes at Commit (a path in the same file system, resolved
    // as in Open). Nothing is published under the old name. False when inactive or when
    // the new path is empty or a folder; the old name then stays.
    bool Retarget(const std::wstring& finalPath);
    // Gives the closed temporary file the permission bits of the file it replaces, flushes
    // it to the disk (unless flush is off) and renames it over the final path.
    // On failure the temporary file is removed and false returned. Inactive afterwards.
    bool Commit(bool flush = true);
    // Removes the temporary file. Inactive afterwards.
    void Discard();

    // The temporary name used for a final path and a token: ".<start of the name>.<token>.tmp"
    // in the same folder.
    static std::wstring MakeTemporaryPath(const std::wstring& finalPath, uint32_t token);

private:
    void Reset();

    std::wstring m_finalPath;
    std::wstring m_temporaryPath;
};
