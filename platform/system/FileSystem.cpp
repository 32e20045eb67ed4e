/*
 * Answers questions about the volume under a path (type, free bytes, optical or not) and works out
 * the user's music and data folders from environment variables. The volume queries first look in a
 * mutex-guarded table of simulated volumes and turn to statfs or statvfs when no entry holds the
 * path. isOpticalVolume goes through fileSystemType, so a simulated type decides its answer too.
 * userDataFolder only builds a string; makeUserDataFolder is the step that touches the disk.
 */
#include "FileSystem.h"

#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "FileIo.h"

namespace platform {

namespace {

struct Simulated {
    uint64_t magic;
    uint64_t freeBytes;
};

std::mutex g_mutex;
std::map<std::string, Simulated> g_simulated;  // canonical folder -> volume

std::optional<std::string> canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// The simulated volume that holds the path, if any. The path must exist, as for the real
// file system.
std::optional<Simulated> simulatedFor(const std::string& path) {
    std::lock_guard lock(g_mutex);
    // With no simulated volumes the path is not resolved at all, which spares ordinary queries the
    // realpath call.
    if (g_simulated.empty()) return std::nullopt;
    const auto real = canonical(path);
    if (!real) return std::nullopt;
    std::optional<Simulated> best;
    size_t bestLength = 0;
    for (const auto& [folder, volume] : g_simulated) {
        // A shared prefix is not enough: /mnt/cd2 starts with /mnt/cd but has '2' at index 7,
        // where a path inside must have a slash. The root needs its own case because its only
        // character is that slash.
        const bool inside = *real == folder ||
                            (real->compare(0, folder.size(), folder) == 0 &&
                             (folder == "/" || (*real)[folder.size()] == '/'));
        if (inside && folder.size() >= bestLength) {
            best = volume;
            bestLength = folder.size();
        }
    }
    return best;
}

}  // namespace

std::string fileSystemTypeName(uint64_t magic) {
    // ext2, ext3 and ext4 share one magic number, so all three come back as "ext4".
    static const std::map<uint64_t, const char*> kNames = {
        {kMsdosMagic, "msdos"},   {kExfatMagic, "exfat"},    {kHfsMagic, "hfs"},         {kHfsPlusMagic, "hfs"},
        {kIso9660Magic, "cd9660"}, {kUdfMagic, "udf"},       {kExtMagic, "ext4"},        {kTmpfsMagic, "tmpfs"},
        {0x5346544e, "ntfs"},     {0x7366746e, "ntfs3"},     {0x9123683E, "btrfs"},      {0x58465342, "xfs"},
        {0x794c7630, "overlay"},  {0x65735546, "fuse"},      {0x6969, "nfs"},            {0xFF534D42, "cifs"},
        {0x9fa0, "proc"},         {0x62656572, "sysfs"},     {0xF2F52010, "f2fs"},       {0x2FC12FC1, "zfs"},
    };
    if (auto it = kNames.find(magic); it != kNames.end()) return it->second;
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(magic));
    return buf;
}

std::optional<uint64_t> fileSystemType(const std::string& path) {
    if (auto sim = simulatedFor(path)) return sim->magic;
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return std::nullopt;
    // f_type may be a signed type, so a value with bit 31 set could arrive sign-extended; keeping
    // the low 32 bits lets it equal the constants.
    return static_cast<uint64_t>(static_cast<unsigned long>(fs.f_type)) & 0xFFFFFFFFu;
}

std::optional<uint64_t> freeSpace(const std::string& path) {
    if (auto sim = simulatedFor(path)) return sim->freeBytes;
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
    // f_bavail counts units of f_frsize; f_bsize stands in when that is reported as zero.
    const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    const uint64_t blocks = fs.f_bavail;
    // A product too large for 64 bits is answered as the maximum instead of wrapping to a small
    // number.
    if (unit != 0 && blocks > UINT64_MAX / unit) return UINT64_MAX;
    return blocks * unit;
}

bool isOpticalVolume(const std::string& path) {
    const auto type = fileSystemType(path);
    return type && (*type == kIso9660Magic || *type == kUdfMagic);
}

void simulateVolume(const std::string& folder, uint64_t typeMagic, uint64_t freeBytes) {
    const auto real = canonical(folder);
    std::lock_guard lock(g_mutex);
    // A folder that cannot be resolved is filed under the spelling given; a second call for the
    // same key replaces the first.
    g_simulated[real.value_or(folder)] = Simulated{typeMagic, freeBytes};
}

void clearSimulatedVolumes() {
    std::lock_guard lock(g_mutex);
    g_simulated.clear();
}

std::string userMusicFolder() {
    std::string music;
    const char* home = std::getenv("HOME");
    const std::string homeDir = home && *home ? home : "/tmp";
    if (const char* xdg = std::getenv("XDG_MUSIC_DIR"); xdg && *xdg) music = xdg;
    if (music.empty()) {
        // The user's folder settings: XDG_MUSIC_DIR="$HOME/Music".
        const char* config = std::getenv("XDG_CONFIG_HOME");
        std::ifstream dirs((config && *config ? std::string(config) : homeDir + "/.config") + "/user-dirs.dirs");
        std::string line;
        while (std::getline(dirs, line)) {
            // The prefix with its opening quote is 15 characters, so 16 is the least length that
            // has a closing quote too. XDG_MUSIC_DIR="/m" has 18 characters, and substr(15, 2)
            // yields /m.
            if (line.rfind("XDG_MUSIC_DIR=\"", 0) != 0 || line.size() < 16 || line.back() != '"') continue;
            std::string value = line.substr(15, line.size() - 16);
            if (value.rfind("$HOME", 0) == 0) value = homeDir + value.substr(5);
            // Relative values are ignored, and the loop reads on, so the last usable line wins.
            if (!value.empty() && value[0] == '/') music = value;
        }
    }
    if (music.empty()) music = homeDir + "/Music";
    return music;
}

std::string userDataFolder(std::string_view program) {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/" + std::string(program);
}

bool makeUserDataFolder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (!makeFolders(path)) return false;
        // The second stat confirms the new folder and fills st for the type, mode and owner tests
        // below.
        if (::stat(path.c_str(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & 0777) != 0700 && st.st_uid == ::getuid()) ::chmod(path.c_str(), 0700);
    return true;
}

}  // namespace platform
