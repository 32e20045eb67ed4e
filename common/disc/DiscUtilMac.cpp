#include "DiscUtilMac.h"

#include "file/AudioCDRead.h"
#include "platform/disc/AudioCd.h"
#include "platform/system/Volumes.h"
#include "util/TextUtil.h"

namespace {

constexpr int64_t kSamplesPerSector = 588;  // 44100 Hz / 75 sectors a second
constexpr int64_t kLeadInSectors = 150;
constexpr int64_t kSectorsPerSecond = 75;

int digitSum(int64_t value) {
    int sum = 0;
    for (; value > 0; value /= 10) sum += static_cast<int>(value % 10);
    return sum;
}

}  // namespace

int32_t CDiscUtilMac::CalculateCDDBID(const std::vector<int64_t>& trackStartBlocks, int64_t leadoutBlock) {
    if (trackStartBlocks.empty()) return 0;
    int64_t checksum = 0;
    for (const int64_t start : trackStartBlocks)
        if (start >= kSectorsPerSecond) checksum += digitSum(start / kSectorsPerSecond);
    if (checksum == 0) return 0;
    const int64_t seconds = leadoutBlock / kSectorsPerSecond - trackStartBlocks.front() / kSectorsPerSecond;
    const uint32_t id = (static_cast<uint32_t>(checksum % 255) << 24) |
                        (static_cast<uint32_t>(seconds & 0xFFFF) << 8) |
                        static_cast<uint32_t>(trackStartBlocks.size() & 0xFF);
    return static_cast<int32_t>(id);
}

int32_t CDiscUtilMac::GetCDDBID(const std::wstring& volumePath) {
    // The simulated drive's table of contents: the tracks' files one after another from the
    // end of the lead-in, each a whole number of sectors long.
    CAudioCDRead disc(false);
    disc.m_skipMetaData = true;
    if (disc.OpenFile(volumePath) != 0) return 0;
    std::vector<int64_t> starts;
    for (int track = 0; track < disc.GetNumTrack(); ++track)
        starts.push_back(kLeadInSectors + disc.GetTrackStartPosition(track) / kSamplesPerSector);
    return CalculateCDDBID(starts, kLeadInSectors + disc.GetNumSamples() / kSamplesPerSector);
}

std::vector<std::wstring> CDiscUtilMac::GetMountedAudioCDPaths() {
    std::string root = platform::volumesRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::vector<std::wstring> paths;
    for (const std::string& name : platform::audioCdNames())
        paths.push_back(CTextUtil::ConvertToWString(root + "/" + name));
    return paths;
}
