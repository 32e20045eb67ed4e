/*
 * Converts between volume names and paths, and works out disc IDs. The functions share one prefix,
 * the volumes root with its slash, so a path built here can be taken apart here again. GetCDDBID
 * gets the table from the list file or else from the drive, then passes the start blocks to
 * CalculateCDDBID, which is plain arithmetic. Nothing is kept between calls.
 */
#include "DiscUtilMac.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/disc/AudioCd.h"
#include "platform/disc/DiscToc.h"
#include "platform/system/Volumes.h"
#include "util/TextUtil.h"

namespace {

constexpr int64_t kSectorsPerSecond = 75;

// 183 gives 3 + 8 + 1 = 12; zero and negative values give 0.
int digitSum(int64_t value) {
    int sum = 0;
    for (; value > 0; value /= 10) sum += static_cast<int>(value % 10);
    return sum;
}

std::string volumesPrefix() {
    std::string root = platform::volumesRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root + "/";
}

}  // namespace

std::string CDiscUtilMac::GetVolumeName(const std::wstring& volumePath) {
    const std::string path = CTextUtil::ConvertToString(volumePath);
    const std::string prefix = volumesPrefix();
    // The slash that ends the prefix keeps "/Volumes2/X" from matching "/Volumes". A path shorter
    // than the prefix compares unequal and comes back whole.
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

std::wstring CDiscUtilMac::VolumesPath(const std::wstring& volumeName) {
    return CTextUtil::ConvertToWString(volumesPrefix()) + volumeName;
}

std::string CDiscUtilMac::GetTocPath(const wchar_t* volumePath) {
    return volumePath == nullptr ? std::string() : GetTocPath(std::wstring(volumePath));
}

std::string CDiscUtilMac::GetTocPath(const std::wstring& volumePath) {
    // Going through GetVolumeName lets a bare volume name and a full path lead to the same file.
    const std::string toc = volumesPrefix() + GetVolumeName(volumePath) + "/" + platform::kDiscTocFileName;
    struct stat st {};
    return ::stat(toc.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? toc : std::string();
}

int32_t CDiscUtilMac::CalculateCDDBID(const std::vector<int64_t>& trackStartBlocks, int64_t leadoutBlock) {
    if (trackStartBlocks.empty()) return 0;
    int64_t checksum = 0;  // at most 171 a track (digits of INT64_MAX / 75): no overflow
    for (const int64_t start : trackStartBlocks)
        if (start >= kSectorsPerSecond) checksum += digitSum(start / kSectorsPerSecond);
    if (checksum == 0) return 0;
    // Both ends are rounded down to seconds before subtracting. Starts 150 and 15000 with lead-out
    // 30000 are 2, 200 and 400 s: checksum 2 + 2 = 4, playing time 398 (0x18E), two tracks, ID
    // 0x04018E02.
    const int64_t seconds = leadoutBlock / kSectorsPerSecond - trackStartBlocks.front() / kSectorsPerSecond;
    // The parts are shifted as unsigned values, so a checksum of 128 or more can fill the top bit;
    // the returned ID is then negative.
    const uint32_t id = (static_cast<uint32_t>(checksum % 255) << 24) |
                        (static_cast<uint32_t>(static_cast<uint64_t>(seconds) & 0xFFFF) << 8) |
                        static_cast<uint32_t>(trackStartBlocks.size() & 0xFF);
    return static_cast<int32_t>(id);
}

int32_t CDiscUtilMac::GetCDDBID(const std::wstring& volumePath) {
    const std::string tocPath = GetTocPath(volumePath);
    // A real drive's disc has no table-of-contents file: the drive gives the table.
    const std::optional<platform::DiscToc> driveToc =
        tocPath.empty() ? platform::driveDiscToc(GetVolumeName(volumePath)) : std::nullopt;
    if (tocPath.empty() && !driveToc) return 0;
    try {
        // The drive was asked only when no list file exists, so the two sources never compete.
        const platform::DiscToc toc = driveToc ? *driveToc : platform::readDiscToc(tocPath);
        const platform::DiscTocSession& session = toc.sessions.front();
        std::vector<int64_t> starts;
        starts.reserve(session.tracks.size());
        for (const platform::DiscTocTrack& track : session.tracks) starts.push_back(track.startBlock);
        return CalculateCDDBID(starts, session.leadoutBlock);
    } catch (const platform::DiscTocError& e) {
        std::fprintf(stderr, "GetCDDBID: Caught %s: %s\n", e.name(), e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "GetCDDBID: Caught %s: %s\n", "std::exception", e.what());
    }
    return 0;
}

std::vector<std::wstring> CDiscUtilMac::GetMountedAudioCDPaths() {
    const std::string prefix = volumesPrefix();
    std::vector<std::wstring> paths;
    // These paths carry the prefix that GetVolumeName removes, so they can be passed straight to
    // GetCDDBID.
    for (const std::string& name : platform::audioCdNames()) paths.push_back(CTextUtil::ConvertToWString(prefix + name));
    return paths;
}
