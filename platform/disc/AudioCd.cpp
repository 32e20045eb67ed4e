/*
 * Finds audio CDs and their tracks, from one of two sources chosen by discSimulated() at each
 * call. Real discs come from the drives and are known by volume name; simulated ones are mounted
 * folders holding numbered .aiff files. Static initialisation also registers a source of virtual
 * volumes, through which the real discs appear among the system's volumes.
 */
#include "AudioCd.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <climits>

#include "CdioDisc.h"
#include "DiscBackend.h"
#include "platform/system/VirtualVolumes.h"
#include "platform/system/Volumes.h"

namespace platform {

namespace {

constexpr const char* kTrackSuffix = ".aiff";

bool isTrackFileName(const std::string& name) {
    const std::string suffix = kTrackSuffix;
    // The match is case-sensitive, and hidden files are left out, as is a file named just ".aiff".
    return name.size() > suffix.size() && name[0] != '.' &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The number that leads a file name; INT_MAX for a name without one (it sorts last).
// Discs hold at most 99 tracks, so a longer run of digits is capped rather than overflowing.
int leadingNumber(const std::string& name) {
    long long number = -1;
    for (const char c : name) {
        if (c < '0' || c > '9') break;
        // The cap stays one below INT_MAX, so even an endless run of digits sorts before names
        // without a number.
        number = std::min<long long>((number < 0 ? 0 : number) * 10 + (c - '0'), INT_MAX - 1);
    }
    return number < 0 ? INT_MAX : static_cast<int>(number);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Returns full paths in track order; a folder that cannot be opened gives an empty list, just like
// one without tracks.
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
    // Numeric order puts "2 b.aiff" before "10 a.aiff", which plain text order would reverse.
    // Equal numbers fall back to the name, so the result does not depend on directory order.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int na = leadingNumber(a), nb = leadingNumber(b);
        return na != nb ? na < nb : a < b;
    });
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& name : names) paths.push_back(folder + "/" + name);
    return paths;
}

namespace {

std::vector<std::string> driveDiscNames() {
    std::vector<std::string> names;
    for (const DriveDisc& disc : discsInDrives()) names.push_back(disc.volumeName);
    return names;
}

// The audio CDs of real drives have no mounted file system: they are the volumes that the
// system shows without a folder. Registered when the layer is linked in; the simulation
// shows none (its discs are folders).
const bool g_volumesRegistered = [] {
    // The mode is tested inside the callback, on each request, not once at registration.
    setVirtualVolumeSource([] { return discSimulated() ? std::vector<std::string>() : driveDiscNames(); });
    return true;
}();

}  // namespace

std::vector<std::string> audioCdNames() {
    (void)g_volumesRegistered;
    if (!discSimulated()) {
        std::vector<std::string> names = driveDiscNames();
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> names;
    for (const std::string& volume : mountedVolumes()) {
        if (audioCdTrackFiles(volume).empty()) continue;
        // Keeps the last path component; without a slash, npos + 1 wraps to 0 and the whole string
        // is kept.
        names.push_back(volume.substr(volume.find_last_of('/') + 1));
    }
    return names;
}

// Declared ahead because isOnCdDrive calls it before its definition below.
bool isOnCdDriveVolume(const std::string& volumePath);

std::optional<DiscToc> driveDiscToc(const std::string& volumeName) {
    if (discSimulated()) return std::nullopt;
    const std::optional<DriveDisc> disc = discForVolume(volumeName);
    if (!disc) return std::nullopt;
    return disc->info.toc;
}

// Drive discs are tested first, since they have no file system for statfs to examine. Otherwise a
// disc file system qualifies, and so does any folder with track files directly in it, simulated or
// not.
bool isOnCdDrive(const std::string& volumePath) {
    if (isOnCdDriveVolume(volumePath)) return true;
    // The magic numbers of statfs(2): ISO 9660 and UDF.
    constexpr long kIso9660 = 0x9660;
    constexpr long kUdf = 0x15013346;
    struct statfs fs {};
    if (::statfs(volumePath.c_str(), &fs) != 0) return false;
    if (fs.f_type == kIso9660 || fs.f_type == kUdf) return true;
    return !audioCdTrackFiles(volumePath).empty();
}

namespace {
bool isDriveDiscVolume(const std::string& volumePath) {
    std::string path = volumePath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string root = volumesRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const size_t slash = path.find_last_of('/');
    // Only a direct child of the volumes root can name a disc: with root "/media", "/media/Disc/"
    // gives "Disc", while "/media/Disc/x" is refused.
    if (slash == std::string::npos || path.substr(0, slash) != root) return false;
    const std::string name = path.substr(slash + 1);
    for (const DriveDisc& disc : discsInDrives())
        if (disc.volumeName == name) return true;
    return false;
}
}  // namespace

bool isOnCdDriveVolume(const std::string& volumePath) {
    // The mode is checked first, so the drives are not queried during simulation.
    return !discSimulated() && isDriveDiscVolume(volumePath);
}

}  // namespace platform
