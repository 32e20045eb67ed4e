#include "AudioCd.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <climits>

#include "platform/system/Volumes.h"

namespace platform {

namespace {

constexpr const char* kTrackSuffix = ".aiff";

bool isTrackFileName(const std::string& name) {
    const std::string suffix = kTrackSuffix;
    return name.size() > suffix.size() && name[0] != '.' &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The number that leads a file name; INT_MAX for a name without one (it sorts last).
// Discs hold at most 99 tracks, so a longer run of digits is capped rather than overflowing.
int leadingNumber(const std::string& name) {
    long long number = -1;
    for (const char c : name) {
        if (c < '0' || c > '9') break;
        number = std::min<long long>((number < 0 ? 0 : number) * 10 + (c - '0'), INT_MAX - 1);
    }
    return number < 0 ? INT_MAX : static_cast<int>(number);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> audioCdTrackFiles(const std::string& volumePath) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(volumePath.c_str());
    if (dir == nullptr) return names;
    std::string folder = volumePath;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (isTrackFileName(name) && isRegularFile(folder + "/" + name)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int na = leadingNumber(a), nb = leadingNumber(b);
        return na != nb ? na < nb : a < b;
    });
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& name : names) paths.push_back(folder + "/" + name);
    return paths;
}

std::vector<std::string> audioCdNames() {
    std::vector<std::string> names;
    for (const std::string& volume : mountedVolumes()) {
        if (audioCdTrackFiles(volume).empty()) continue;
        names.push_back(volume.substr(volume.find_last_of('/') + 1));
    }
    return names;
}

bool isOnCdDrive(const std::string& volumePath) {
    // The magic numbers of statfs(2): ISO 9660 and UDF.
    constexpr long kIso9660 = 0x9660;
    constexpr long kUdf = 0x15013346;
    struct statfs fs {};
    if (::statfs(volumePath.c_str(), &fs) != 0) return false;
    if (fs.f_type == kIso9660 || fs.f_type == kUdf) return true;
    return !audioCdTrackFiles(volumePath).empty();
}

}  // namespace platform
