#pragma once
#include <cstdlib>
#include <string>
#include <string_view>

// Where the suite's installed files live. Paths are relative to the install root, which is "/"
// unless TONEHAVEN_INSTALL_ROOT names another folder (tests lay out a tree of their own there).
namespace InstallLayout {

// libtonecraft as the audio server plug-in of the Ilo I loads it.
inline constexpr const char* kLibTonecraft =
    "usr/lib/tonehaven/audio-server/plugins/TEVO/Ilo Audio Device/libtonecraft.so";

inline std::string InstallRoot() {
    const char* root = std::getenv("TONEHAVEN_INSTALL_ROOT");
    return root && *root ? std::string(root) : std::string("/");
}

// The absolute path of an installed file.
inline std::string Path(std::string_view relative) {
    std::string root = InstallRoot();
    if (root.back() != '/')
        root += '/';
    return root + std::string(relative);
}

inline std::string LibTonecraftPath() { return Path(kLibTonecraft); }

}  // namespace InstallLayout
