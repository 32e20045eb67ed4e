#include "AudioCDReadWorkAroundMac.h"

#include "platform/disc/AudioCd.h"
#include "util/TextUtil.h"

int CAudioCDReadWorkAroundMac::OpenTrack(const wchar_t* volumePath, int32_t track, int64_t trackStart) {
    CloseFile();
    if (volumePath == nullptr || track < 0) return 2;
    const std::vector<std::string> files =
        platform::audioCdTrackFiles(CTextUtil::ConvertToString(std::wstring(volumePath)));
    if (static_cast<size_t>(track) >= files.size()) return 2;
    const int result = OpenFile(CTextUtil::ConvertToWString(files[static_cast<size_t>(track)]));
    if (result != 0) return result;
    m_volumePath = volumePath;
    m_trackIndex = track;
    m_trackStart = trackStart;
    SetFilePath(m_volumePath);
    return 0;
}

int CAudioCDReadWorkAroundMac::OpenFile(const std::wstring& path) {
    const int result = CAifcSowtFileRead::OpenFile(path);
    if (result != 0) return result;
    if (GetSampleRate() != 44100 || GetBitsPerSample() != 16 || GetNumChannels() != 2) {
        CAifcSowtFileRead::CloseFile();
        return 3;
    }
    return 0;
}

void CAudioCDReadWorkAroundMac::CloseFile() {
    CAifcSowtFileRead::CloseFile();
    m_volumePath.clear();
    m_trackIndex = -1;
    m_trackStart = 0;
}

void CAudioCDReadWorkAroundMac::ExtractData(int64_t start, int64_t stop) {
    CAifcSowtFileRead::ExtractData(start - m_trackStart, stop < 0 ? stop : stop - m_trackStart);
}

int64_t CAudioCDReadWorkAroundMac::GetAbsStartSample() const {
    return CAifcSowtFileRead::GetAbsStartSample() + m_trackStart;
}

void CAudioCDReadWorkAroundMac::Reload() {
    if (m_trackIndex < 0) return;
    const std::wstring volume = m_volumePath;
    const int32_t track = m_trackIndex;
    const int64_t trackStart = m_trackStart;
    const int64_t start = GetAbsStartSample();
    const int64_t stop = start + GetNumSamples();
    if (OpenTrack(volume.c_str(), track, trackStart) == 0) ExtractData(start, stop);
}
