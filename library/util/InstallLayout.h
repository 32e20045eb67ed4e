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

// The Ilo I's software modules as the uninstaller checks and removes them: a folder and the
// module's name in it. The device rule (standing for the kernel driver) and the plug-in ask
// for a restart once removed.
struct Module {
    const char* folder;
    const char* name;
    bool restart;
};
inline constexpr Module kIloModules[] = {
    {"etc/udev/rules.d", "70-tevo-qx-audio.rules", true},
    {"usr/lib/tonehaven/audio-server/plugins", "TEVO_QX_AUDIO_Plugin.driver", true},
    {"usr/lib/tonehaven/audio-server/plugins/TEVO", "Ilo Audio Device", false},
    {"usr/lib/tonehaven", "Ilo I Control Panel", false},
};

}  // namespace InstallLayout
