#pragma once
// An install root with the modules a case asks for, the uninstaller's Resources folder with
// the removal script, the test back ends recording into a file, and a view that records.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppController.h"
#include "InstallLayout.h"
#include "Resources.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace uninstallertest {

namespace fs = std::filesystem;

inline const std::string kLabel = "org.tonehaven.qxaudiodevice.uninstaller.helper";

inline void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecordingView : public UninstallerView {
public:
    void showAlert(const UninstallerAlert& alert, std::function<void(int)> answer) override {
        alerts.push_back(alert);
        m_answer = std::move(answer);
    }
    void setInert(bool i) override { inert = i; }
    void startPolling(int ms) override { pollingMs = ms; }
    void stopPolling() override { pollingMs = 0; }
    void quit() override { ++quits; }
    // Chooses a button of the last alert.
    void answer(int button) {
        auto a = std::move(m_answer);
        m_answer = nullptr;
        if (a)
            a(button);
    }
    std::vector<UninstallerAlert> alerts;
    bool inert = false;
    int pollingMs = 0;
    int quits = 0;

private:
    std::function<void(int)> m_answer;
};

class CountingRestart : public platform::SystemRestart {
public:
    bool request() override {
        ++requests;
        return true;
    }
    int requests = 0;
};

// Folders made for the test are 0755 and files 0644, as an install leaves them.
class Layout {
public:
    Layout()
        : m_root(m_dir.file("root ü")),
          m_resources(m_dir.file("Resources")),
          m_installRoot("TONEHAVEN_INSTALL_ROOT", m_root.c_str()),
          m_record("TONEHAVEN_SYSTEM_RECORD", m_dir.file("requests").c_str()),
          m_config("XDG_CONFIG_HOME", m_dir.file("config").c_str()) {
        fs::create_directories(m_root);
        chmod(m_dir.path().c_str(), 0755);
        chmod(m_root.c_str(), 0755);
        setScript(ReadText(TH_UNINSTALL_SCRIPT));
        platform::setResourcesFolder(m_resources);
    }
    ~Layout() { platform::setResourcesFolder(""); }

    const std::string& root() const { return m_root; }
    const std::string& resources() const { return m_resources; }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    std::string script() const { return m_resources + "/Uninstall.sh"; }
    void setScript(const std::string& text) {
        fs::create_directories(m_resources);
        chmod(m_resources.c_str(), 0755);
        WriteText(script(), text);
    }

    // Module 1..4 of the table as an install leaves it: the rule a file, the others folders.
    std::string modulePath(int n) const {
        const auto& m = InstallLayout::kIloModules[n - 1];
        return InstallLayout::Path(m.folder) + "/" + m.name;
    }
    void install(const std::set<int>& modules) {
        for (int n : modules) {
            const std::string path = modulePath(n);
            if (n == 1)
                WriteText(path, "SUBSYSTEM==\"usb\"\n");
            else
                WriteText(path + "/payload.bin", "x");
        }
        for (auto& entry : fs::recursive_directory_iterator(m_root))
            if (entry.is_directory())
                chmod(entry.path().c_str(), 0755);
    }
    bool present(int n) const {
        struct stat st;
        return lstat(modulePath(n).c_str(), &st) == 0;
    }
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadText(m_dir.file("requests")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    testsupport::TempDir m_dir;
    std::string m_root, m_resources;
    // The settings folder of the test's own: a reset never reaches the user's.
    ScopedEnv m_installRoot, m_record, m_config;
};

// Polls as the window's timer would until the job has ended and the result is shown (at most
// 10 s of real time).
inline bool RunToResult(AppController& controller) {
    for (int i = 0; i < 2000 && controller.isRunning(); ++i) {
        controller.poll();
        if (controller.isRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !controller.isRunning();
}

}  // namespace uninstallertest
