#pragma once
// What the remastering tests share: an install root of their own holding libtonecraft (the
// real one or a recording stand-in), the plug-in made and initialised over a fake host with
// simulated engines, and waits on conditions.
#include <dlfcn.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakePlugInHost.h"
#include "InstallLayout.h"
#include "ItfAudioPlugIn_Device.h"
#include "ItfAudioPlugIn_Driver.h"
#include "ItfAudioPlugIn_Interface.h"
#include "ItfAudioPlugIn_ObjectMap.h"
#include "ItfAudioPlugIn_ObjectReleaser.h"
#include "support/ScopedEnv.h"
#include "SimAudioEngine.h"
#include "support/TestSupport.h"

namespace remastering {

using platform::sim::SimAudioEngine;

// Waits (30 s at most) until the condition holds.
template <class Condition>
bool WaitFor(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// An install root with one library file at the plug-in's place (none for an empty source),
// named by TONEHAVEN_INSTALL_ROOT while the object lives.
class LibraryInstall {
public:
    explicit LibraryInstall(const std::string& source, mode_t fileMode = 0644, mode_t folderMode = 0755)
        : m_env("TONEHAVEN_INSTALL_ROOT", m_dir.path().c_str()) {
        namespace fs = std::filesystem;
        m_path = InstallLayout::LibTonecraftPath();
        const fs::path folder = fs::path(m_path).parent_path();
        fs::create_directories(folder);
        if (!source.empty()) {
            fs::copy_file(source, m_path, fs::copy_options::overwrite_existing);
            // The real library finds its impulse response beside itself.
            const fs::path response = fs::path(source).parent_path() / "libtonecraftG.bin";
            if (fs::exists(response))
                fs::copy_file(response, folder / "libtonecraftG.bin", fs::copy_options::overwrite_existing);
            chmod(m_path.c_str(), fileMode);
        }
        chmod(folder.c_str(), folderMode);
    }
    const std::string& path() const { return m_path; }

private:
    testsupport::TempDir m_dir;
    ScopedEnv m_env;
    std::string m_path;
};

// The calls the recording stand-in saw, read from the copy the plug-in loaded.
class StubCalls {
public:
    explicit StubCalls(const std::string& path) {
        m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (m_library) {
            m_count = reinterpret_cast<size_t (*)()>(dlsym(m_library, "TonecraftStub_CallCount"));
            m_call = reinterpret_cast<const char* (*)(size_t)>(dlsym(m_library, "TonecraftStub_Call"));
            m_clear = reinterpret_cast<void (*)()>(dlsym(m_library, "TonecraftStub_Clear"));
        }
    }
    ~StubCalls() {
        if (m_library)
            dlclose(m_library);
    }
    bool loaded() const { return m_count != nullptr; }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (size_t i = 0; m_count && i < m_count(); ++i)
            out.push_back(m_call(i));
        return out;
    }
    void clear() {
        if (m_clear)
            m_clear();
    }

private:
    void* m_library = nullptr;
    size_t (*m_count)() = nullptr;
    const char* (*m_call)(size_t) = nullptr;
    void (*m_clear)() = nullptr;
};

inline SimAudioEngine::Options EngineOptions(const std::string& uid, std::vector<size_t> regions) {
    SimAudioEngine::Options options;
    options.uniqueID = uid;
    options.description = "Ilo I " + uid;
    options.regionSizes = std::move(regions);
    return options;
}

// The plug-in over a fake host; engines published before Initialize are attached by it.
class PlugInFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::CFStringRef text = platform::CFStringCreateWithUtf8("443ABAB8-E7B3-491A-B985-BEB9187030DB");
        platform::CFUUIDRef type = platform::CFUUIDCreateFromString(nullptr, text);
        m_driverRef = static_cast<platform::AudioServerPlugInDriverRef>(ItfAudioPlugIn_Create(nullptr, type));
        platform::CFRelease(type);
        platform::CFRelease(text);
        ASSERT_NE(m_driverRef, nullptr);
        m_plugIn = ItfAudioPlugIn_Driver::GetInstance();
    }
    void TearDown() override { Shutdown(); }
    void Shutdown() {
        if (!m_plugIn)
            return;
        m_plugIn->Deactivate();
        platform::GlobalSerialQueue().sync([] {});
    }
    platform::OSStatus Initialize() { return (*m_driverRef)->Initialize(m_driverRef, m_host.host()); }

    // The first attached device, held while the result lives.
    ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Device> Device(size_t index = 0) {
        const auto ids = m_plugIn->DeviceIDs();
        if (index >= ids.size())
            return ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Device>(nullptr);
        return ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Device>(
            dynamic_cast<ItfAudioPlugIn_Device*>(ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(ids[index])));
    }

    static size_t Count(const std::vector<std::string>& lines, const std::string& line) {
        size_t n = 0;
        for (const auto& l : lines)
            n += l == line;
        return n;
    }
    static bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
        for (const auto& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    // Sends a format notification and waits for the kernel's answer (the n-th of its method).
    static bool SendFormat(SimAudioEngine& engine, platform::UInt32 type, platform::UInt32 bits,
                           platform::UInt32 channels, platform::UInt32 rate, platform::UInt32 code) {
        const std::string method = type == 3 ? "method 0 [" : "method 1 [";
        auto answers = [&] { return CountPrefix(engine.Log(), method); };
        const size_t before = answers();
        const platform::UInt32 format[4] = {bits, channels, rate, code};
        if (!engine.SendNotification(type, format))
            return false;
        return WaitFor([&] { return answers() > before; });
    }
    static size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
        size_t n = 0;
        for (const auto& l : lines)
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    static std::string LastLineWith(SimAudioEngine& engine, const std::string& prefix) {
        std::string found;
        for (const auto& l : engine.Log())
            if (l.compare(0, prefix.size(), prefix) == 0)
                found = l;
        return found;
    }

    platform::AudioServerPlugInDriverRef m_driverRef = nullptr;
    ItfAudioPlugIn_Driver* m_plugIn = nullptr;
    platform::FakePlugInHost m_host;
};

}  // namespace remastering
