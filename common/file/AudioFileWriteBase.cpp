#include "AudioFileWriteBase.h"

#include <unistd.h>

#include <cstdio>

#include "util/DataUtil.h"
#include "util/TextUtil.h"

void CAudioFileWriteBase::RemoveFile() {
    if (!IsFileOpen()) return;
    const std::string path = GetFilePath();
    CloseFile();
    if (!path.empty()) ::unlink(path.c_str());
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
    const std::string oldPath = GetFilePath();
    CloseFile();
    // An incomplete file must not appear under the final name.
    if (HasWriteError()) return false;
    const std::string target = CTextUtil::ConvertToString(newPath);
    if (oldPath.empty() || target.empty()) return false;
    return std::rename(oldPath.c_str(), target.c_str()) == 0;
}
