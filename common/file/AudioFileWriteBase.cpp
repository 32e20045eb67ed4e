#include "AudioFileWriteBase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "util/DataUtil.h"
#include "util/TextUtil.h"

CAudioFileWriteBase::CAudioFileWriteBase() : CBinaryFile64Base(true) {
    // A temporary name that exists already is never opened (see CTemporaryOutputFile).
    m_openFlags = O_WRONLY | O_CREAT | O_EXCL;
}

CAudioFileWriteBase::~CAudioFileWriteBase() { m_output.Discard(); }

void CAudioFileWriteBase::RemoveFile() {
    if (!IsFileOpen()) return;
    m_removing = true;
    CloseFile();
    m_removing = false;
}

bool CAudioFileWriteBase::OpenOutputFile(const std::wstring& path) {
    if (IsFileOpen()) Close();
    m_output.Discard();
    ClearWriteError();
    // A device or a pipe is written in place: it holds no file to keep, and its name must
    // never be taken over by a file.
    struct stat st {};
    const std::string narrow = CTextUtil::ConvertToString(path);
    if (!narrow.empty() && ::stat(narrow.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        const int flags = m_openFlags;
        m_openFlags = O_WRONLY;
        const bool opened = Open(path.c_str()) != -1;
        m_openFlags = flags;
        return opened;
    }
    return m_output.Open(*this, path);
}

void CAudioFileWriteBase::FinishOutputFile(bool keep) {
    if (IsFileOpen() && Close() != 0) NoteWrite(1, 0);
    if (!m_output.IsActive()) return;
    if (keep && !m_removing && !HasWriteError()) {
        if (!m_output.Commit(!m_scratch)) NoteWrite(1, 0);
    } else {
        m_output.Discard();
    }
}

int CAudioFileWriteBase::SetMultipleMonoChIndex(int, uint16_t) { return -1; }

void CAudioFileWriteBase::GetCurTime(int& hours, int& minutes, float& seconds) const {
    CDataUtil::SecondToTime(GetCurTimeSecond(), hours, minutes, seconds);
}

double CAudioFileWriteBase::GetCurTimeSecond() const {
    const uint32_t rate = GetSampleRate();
    if (rate == 0) return 0.0;
    return static_cast<double>(GetCurSamplePosition()) / static_cast<double>(rate);
}

bool CAudioFileWriteBase::CloseAndRenameFile(const std::wstring& newPath) {
    if (!IsFileOpen()) return false;
    if (m_output.IsActive()) {
        // The complete file goes straight from its temporary name to the new one: the name it
        // was opened under may belong to another file, which must stay untouched.
        if (!m_output.Retarget(newPath)) {
            RemoveFile();
            return false;
        }
        SetFilePathW(newPath);
        CloseFile();
        return !HasWriteError();
    }
    const std::string oldPath = GetFilePath();
    CloseFile();
    // An incomplete file must not appear under the final name.
    if (HasWriteError()) return false;
    const std::string target = CTextUtil::ConvertToString(newPath);
    if (oldPath.empty() || target.empty()) return false;
    return std::rename(oldPath.c_str(), target.c_str()) == 0;
}
