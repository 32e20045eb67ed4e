// Remastering under a sanitizer: random notification sequences (formats, starts, stops and
// data) reach an engine whose kernel keeps moving its positions while the workers convert,
// and engines are unplugged in the middle of streaming. Nothing may crash, leak or race.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <sys/stat.h>

#include "FakePlugInHost.h"
#include "InstallLayout.h"
#include "ItfAudioPlugIn_Device.h"
#include "ItfAudioPlugIn_Driver.h"
#include "ItfAudioPlugIn_Interface.h"
#include "SimAudioEngine.h"

namespace th_test_plugin_remastering_stress {

using namespace platform;
using platform::sim::SimAudioEngine;

namespace {
// Allows 60 seconds and sleeps 100 microseconds between checks, which leaves the processor to the
// workers and kernel threads being waited for.
template <class Condition>
bool WaitFor(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The recording stand-in of the library, installed under a root of this process's own.
std::string InstallStub() {
    namespace fs = std::filesystem;
    // The root is returned so that the test can delete it at the end; the process id keeps
    // parallel runs apart.
    const fs::path root = fs::temp_directory_path() / ("th-remaster-stress-" + std::to_string(getpid()));
    setenv("TONEHAVEN_INSTALL_ROOT", root.c_str(), 1);
    const fs::path library = InstallLayout::LibTonecraftPath();
    fs::create_directories(library.parent_path());
    fs::copy_file(TH_TONECRAFT_RECORDING_STUB, library, fs::copy_options::overwrite_existing);
    chmod(library.c_str(), 0644);
    chmod(library.parent_path().c_str(), 0755);
    return root;
}
}  // namespace

TEST(RemasteringStress, RandomNotificationsStartStopAndUnplugsMidStream) {
    const std::string root = InstallStub();
    CFStringRef text = CFStringCreateWithUtf8("443ABAB8-E7B3-491A-B985-BEB9187030DB");
    CFUUIDRef type = CFUUIDCreateFromString(nullptr, text);
    auto driverRef = static_cast<AudioServerPlugInDriverRef>(ItfAudioPlugIn_Create(nullptr, type));
    CFRelease(type);
    CFRelease(text);
    ASSERT_NE(driverRef, nullptr);
    FakePlugInHost host;
    SimAudioEngine::Options options;
    options.uniqueID = "steady";
    options.description = "Ilo I steady";
    options.regionSizes = {8, 65536, 65536, 65536, 131072};
    auto steady = SimAudioEngine::Publish(options);
    ASSERT_EQ((*driverRef)->Initialize(driverRef, host.host()), 0);
    ItfAudioPlugIn_Driver* plugIn = ItfAudioPlugIn_Driver::GetInstance();
    ASSERT_EQ(plugIn->DeviceIDs().size(), 1u);
    plugIn->SetRemasteringOn(true);
    steady->StartKernelThread(200);
    // Streaming first, so that the noise below meets running workers.
    const UInt32 first[4] = {32, 2, 44100, 0};
    steady->SendNotification(4, first);
    steady->SendNotification(1);
    // Looks for a log line that starts with "map 4"; rfind with position 0 tests the prefix only.
    // The noise thread starts after this, when the stream is known to have been set up.
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& line : steady->Log())
            if (line.rfind("map 4", 0) == 0)
                return true;
        return false;
    }));

    // 10^4 notifications of fixed seed: formats of every kind, starts, stops, data.
    std::thread noise([&] {
        std::mt19937 random(20261215);
        const UInt32 rates[] = {44100, 48000, 88200, 96000, 176400, 352800, 384000, 32000, 705600};
        std::uniform_int_distribution<int> kind(1, 6), rate(0, 8), code(0, 2), bits(0, 2), toggle(0, 9);
        for (int i = 0; i < 10000; ++i) {
            const UInt32 t = UInt32(kind(random));
            // The bit depth comes out as 16, 24 or 32. Values in a braced list are evaluated from
            // left to right, so the draws happen in a fixed order and the seed gives the same
            // sequence with any compiler.
            const UInt32 format[4] = {UInt32(16 + 8 * bits(random)), 2, rates[rate(random)], UInt32(code(random))};
            steady->SendNotification(t, format);
            // About one notification in ten flips remastering, so the switch also changes in
            // mid-stream. Every 500th turns it on outright, which keeps a long unlucky stretch
            // from running with it off.
            if (toggle(random) == 0)
                plugIn->SetRemasteringOn(!plugIn->IsRemasteringOn());
            if (i % 500 == 0)
                plugIn->SetRemasteringOn(true);
        }
    });
    // 100 engines unplugged while their workers stream.
    const UInt32 format[4] = {32, 2, 44100, 0};
    for (int cycle = 0; cycle < 100; ++cycle) {
        options.uniqueID = "cycle " + std::to_string(cycle);
        options.description = "Ilo I " + options.uniqueID;
        auto engine = SimAudioEngine::Publish(options);
        // Three log lines mean that the engine is attached, so the notifications below have a port
        // to arrive at.
        ASSERT_TRUE(WaitFor([&] { return engine->Log().size() >= 3; })) << cycle;  // open, map, port
        engine->StartKernelThread(100);
        engine->SendNotification(4, format);
        engine->SendNotification(3, format);
        engine->SendNotification(1);
        for (int i = 0; i < 4; ++i) {
            engine->SendNotification(6);
            engine->SendNotification(5);
        }
        // Cycles 0, 3, 6 and so on up to 99 give the workers 2 ms; the other 66 unplug at once,
        // which catches streams that are still starting.
        if (cycle % 3 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the workers get going
        // The kernel thread is still running here, so positions keep moving while the plug-in
        // tears the device down. It is stopped only after the teardown has finished.
        engine->Terminate();
        ASSERT_TRUE(WaitFor([&] { return !engine->IsOpen(); })) << cycle;
        // The plug-in's queue is drained first and the global one second, so that work the first
        // hands to the second is waited for too. Only then must the mapping count be zero.
        plugIn->DispatchQueue().sync([] {});
        GlobalSerialQueue().sync([] {});
        engine->StopKernelThread();
        EXPECT_EQ(engine->LiveMappings(), 0) << cycle;
    }
    // The noise thread uses both the steady engine and the plug-in, so it has to end before either
    // is shut down.
    noise.join();
    steady->StopKernelThread();

    plugIn->Deactivate();
    // Lets teardown left on the global queue finish before the connection and the mappings are
    // checked.
    GlobalSerialQueue().sync([] {});
    EXPECT_FALSE(steady->IsOpen());
    EXPECT_EQ(steady->LiveMappings(), 0);
    std::filesystem::remove_all(root);
}

}  // namespace th_test_plugin_remastering_stress
