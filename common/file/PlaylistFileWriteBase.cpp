#include "PlaylistFileWriteBase.h"

#include <fcntl.h>

CPlaylistFileWriteBase::CPlaylistFileWriteBase() : CBinaryFile64(true) {
    // A temporary name that exists already is never opened (see CTemporaryOutputFile).
    m_openFlags = O_WRONLY | O_CREAT | O_EXCL;
}

CPlaylistFileWriteBase::~CPlaylistFileWriteBase() {
    if (IsFileOpen()) Close();
    m_output.Discard();
}

bool CPlaylistFileWriteBase::OpenOutputFile(const std::wstring& path) {
    if (IsFileOpen()) Close();
    m_output.Discard();
    ClearWriteError();
    return m_output.Open(*this, path);
}

bool CPlaylistFileWriteBase::FinishOutputFile(bool keep) {
    bool failed = HasWriteError();
    if (IsFileOpen() && Close() != 0) failed = true;
    if (!m_output.IsActive()) return false;
    if (keep && !failed) return m_output.Commit();
    m_output.Discard();
    return false;
}
