#include "Resources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "Locale.h"

namespace platform {

namespace {
std::mutex g_mutex;
std::string g_resourcesOverride;

bool isPlainName(std::string_view s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
           s.find('\0') == std::string_view::npos;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

std::string executableFolder() {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return ".";
    buf.resize(static_cast<size_t>(n));
    const auto slash = buf.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : buf.substr(0, slash);
}

std::string resourcesFolder() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_resourcesOverride.empty()) return g_resourcesOverride;
    }
    if (const char* env = std::getenv("TONEHAVEN_RESOURCES"); env != nullptr && env[0] != 0) return env;
    return executableFolder() + "/Resources";
}

void setResourcesFolder(const std::string& path) {
    std::lock_guard lock(g_mutex);
    g_resourcesOverride = path;
}

std::optional<std::string> findResource(const std::string& folder, std::string_view name, std::string_view type) {
    if (folder.empty() || !isPlainName(name) || (!type.empty() && !isPlainName(type))) return std::nullopt;
    const std::string withType = type.empty() ? std::string(name) : std::string(name) + "." + std::string(type);
    auto lookIn = [&](const std::string& dir) -> std::optional<std::string> {
        for (const std::string& file : {withType, std::string(name)})
            if (isRegularFile(dir + "/" + file)) return dir + "/" + file;
        return std::nullopt;
    };
    for (const auto& language : userLanguages())
        if (auto found = lookIn(folder + "/" + language + ".lproj")) return found;
    return lookIn(folder);
}

}  // namespace platform
