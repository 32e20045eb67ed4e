#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// File-system type magic numbers (statfs f_type) the suite reasons about.
inline constexpr uint64_t kMsdosMagic = 0x4d44;      // FAT12/16/32 (vfat, msdos)
inline constexpr uint64_t kExfatMagic = 0x2011BAB0;
inline constexpr uint64_t kHfsMagic = 0x4244;
inline constexpr uint64_t kHfsPlusMagic = 0x482b;
inline constexpr uint64_t kIso9660Magic = 0x9660;
inline constexpr uint64_t kUdfMagic = 0x15013346;
inline constexpr uint64_t kExtMagic = 0xEF53;
inline constexpr uint64_t kTmpfsMagic = 0x01021994;

// The type name of a file system as the system names it ("msdos", "exfat", "hfs", "cd9660",
// "udf", "ext4", ...): lower case; "0x..." for a magic number without a name.
std::string fileSystemTypeName(uint64_t magic);

// The type magic of the file system that holds the path; nothing when it cannot be examined
// (the path does not exist, for example).
std::optional<uint64_t> fileSystemType(const std::string& path);

// The bytes an ordinary user may still write on that file system (statvfs f_bavail).
std::optional<uint64_t> freeSpace(const std::string& path);

// Whether the path lies on an optical disc's file system (ISO 9660 or UDF).
bool isOpticalVolume(const std::string& path);

// The user's music folder: $XDG_MUSIC_DIR, else XDG_MUSIC_DIR of the user's folder settings
// (user-dirs.dirs under $XDG_CONFIG_HOME, else ~/.config), else ~/Music.
std::string userMusicFolder();

// A program's per-user data folder: "$XDG_DATA_HOME/<program>" (an absolute $XDG_DATA_HOME
// only, as the base-directory rules ask), else "~/.local/share/<program>". Only forms the
// path; see makeUserDataFolder.
std::string userDataFolder(std::string_view program);
// Creates the folder (and its missing parents) with mode 0700 when it is missing and narrows
// an existing one of ours to 0700. False when it could not be made or is not a folder.
bool makeUserDataFolder(const std::string& path);

// Simulated volumes for tests: an existing folder (and everything below it) answers with the
// given type and free space instead of the real file system's. The deepest matching folder
// wins.
void simulateVolume(const std::string& folder, uint64_t typeMagic, uint64_t freeBytes);
void clearSimulatedVolumes();

}  // namespace platform
