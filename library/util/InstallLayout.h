#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>

// Where the suite's installed files live. Paths are relative to the install root, which is "/"
// unless TONEHAVEN_INSTALL_ROOT names another folder (tests lay out a tree of their own there).
// The suite's own files ("usr/...") live under its install prefix: "<root>/usr" by default, or
// the prefix an installed program finds itself under (an install with `cmake --install --prefix
// P` puts the programs in P/bin and P/lib/tonehaven/<program>/), so that an install under
// /usr/local or any other prefix finds its plug-ins and libtonecraft where it put them.
namespace InstallLayout {

// libtonecraft as the audio server plug-in of the Ilo I loads it.
inline constexpr const char* kLibTonecraft =
    "usr/lib/tonehaven/audio-server/plugins/TEVO/Ilo Audio Device/libtonecraft.so";
// The folder the audio server loads its plug-ins (".driver" folders) from.
inline constexpr const char* kPlugInsFolder = "usr/lib/tonehaven/audio-server/plugins";

inline std::string InstallRoot() {
    const char* root = std::getenv("TONEHAVEN_INSTALL_ROOT");
    return root && *root ? std::string(root) : std::string("/");
}

namespace detail {
inline bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
inline std::string Parent(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}
inline std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace detail

// The prefix the running program is installed under, or empty when it runs from elsewhere (a
// build tree): its executable is P/bin/<name> or P/lib/tonehaven/<program>/<name>, and
// P/lib/tonehaven exists.
inline std::string ProgramPrefix() {
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0)
        return {};
    exe.resize(static_cast<size_t>(n));
    const std::string folder = detail::Parent(exe);
    std::string prefix;
    if (detail::BaseName(folder) == "bin") {
        prefix = detail::Parent(folder);
    } else {
        const std::string suite = detail::Parent(folder);
        if (detail::BaseName(suite) == "tonehaven" && detail::BaseName(detail::Parent(suite)) == "lib")
            prefix = detail::Parent(detail::Parent(suite));
    }
    if (prefix.empty() || !detail::IsFolder((prefix == "/" ? std::string() : prefix) + "/lib/tonehaven"))
        return {};
    return prefix;
}

// The suite's install prefix: "<root>/usr" when TONEHAVEN_INSTALL_ROOT is set, else the running
// program's own prefix when it is installed, else "/usr".
inline std::string Prefix() {
    if (const char* root = std::getenv("TONEHAVEN_INSTALL_ROOT"); root && *root) {
        std::string prefix = root;
        if (prefix.back() != '/')
            prefix += '/';
        return prefix + "usr";
    }
    static const std::string installed = ProgramPrefix();
    return installed.empty() ? std::string("/usr") : installed;
}

// The absolute path of an installed file: "usr/..." under the prefix, the rest under the root.
inline std::string Path(std::string_view relative) {
    if (relative.substr(0, 4) == "usr/") {
        std::string prefix = Prefix();
        if (prefix.back() != '/')
            prefix += '/';
        return prefix + std::string(relative.substr(4));
    }
    std::string root = InstallRoot();
    if (root.back() != '/')
        root += '/';
    return root + std::string(relative);
}

inline std::string LibTonecraftPath() { return Path(kLibTonecraft); }
inline std::string PlugInsFolder() { return Path(kPlugInsFolder); }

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
