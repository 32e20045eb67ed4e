// The render worker at DSD256 (44100 Hz host PCM to 352800 Hz DSD words, the full remastering
// chain) on a simulated engine whose kernel runs free: it moves its position four blocks on as
// soon as the worker has written the previous ones. The reference is LIBTONECRAFT_Process of a
// handle set up the same way, called directly on the same blocks in the same run. Prints the
// time per block of each (median [min-max] of the runs), the ratio ours / reference (below 1 =
// faster; target <= 1.05), and the worker's worst block against the block period. Then the
// same worker with a client polling the peak level through 'TVO6' every 1 ms against without:
// worst block and worst wait for the library lock, ratio polled / quiet (target <= 1.1).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "FakePlugInHost.h"
#include "InstallLayout.h"
#include "ItfAudioPlugIn_Device.h"
#include "ItfAudioPlugIn_Driver.h"
#include "ItfAudioPlugIn_Interface.h"
#include "ItfAudioPlugIn_ObjectMap.h"
#include "ItfAudioPlugIn_ObjectReleaser.h"
#include "SimAudioEngine.h"

using namespace platform;
using platform::sim::SimAudioEngine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kHostRate = 44100;
constexpr uint32_t kInFrames = 4096;
constexpr uint32_t kOutFrames = 32768;  // DSD256 words per block
constexpr uint32_t kInBlock = kInFrames * 8, kOutBlock = kOutFrames * 8;
constexpr uint32_t kRingBlocks = 8;
constexpr int kStep = 4;  // blocks the kernel moves on at a time

REMASTER_PARAMETER Dsd256() {
    REMASTER_PARAMETER p{};
    p.type = REMASTER_PARAMETER_TYPE_SET_OUTPUT_SAMPLE_RATE;
    const int32_t shift = 2;
    std::memcpy(p.body, &shift, 4);
    return p;
}

std::vector<uint8_t> Tone(size_t frames) {
    std::vector<uint8_t> out(frames * 8);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = int32_t(std::lround(0.25 * 2147483648.0 * std::sin(2 * M_PI * 1000 * double(i) / kHostRate)));
        std::memcpy(&out[i * 8], &v, 4);
        std::memcpy(&out[i * 8 + 4], &v, 4);
    }
    return out;
}

struct Figures {
    double median, minimum, maximum;
};
Figures Summary(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, blocks = 24;
    for (int i = 1; i < argc; ++i) {
        if (!std::strncmp(argv[i], "--runs=", 7))
            runs = std::max(5, std::atoi(argv[i] + 7));
        if (!std::strncmp(argv[i], "--blocks=", 9))
            blocks = std::max(kStep, std::atoi(argv[i] + 9) / kStep * kStep);
    }
    // The library under an install root of our own.
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("th-remaster-bench-" + std::to_string(getpid()));
    setenv("TONEHAVEN_INSTALL_ROOT", root.c_str(), 1);
    const fs::path library = InstallLayout::LibTonecraftPath();
    fs::create_directories(library.parent_path());
    fs::copy_file(TH_LIBTONECRAFT, library, fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(TH_LIBTONECRAFT).parent_path() / "libtonecraftG.bin",
                  library.parent_path() / "libtonecraftG.bin", fs::copy_options::overwrite_existing);
    chmod(library.parent_path().c_str(), 0755);

    CFStringRef text = CFStringCreateWithUtf8("443ABAB8-E7B3-491A-B985-BEB9187030DB");
    CFUUIDRef type = CFUUIDCreateFromString(nullptr, text);
    auto driverRef = static_cast<AudioServerPlugInDriverRef>(ItfAudioPlugIn_Create(nullptr, type));
    CFRelease(type);
    CFRelease(text);
    FakePlugInHost host;
    SimAudioEngine::Options options;
    options.regionSizes = {8, 65536, 65536, kRingBlocks * kInBlock, kRingBlocks * kOutBlock};
    auto engine = SimAudioEngine::Publish(options);
    if (!driverRef || (*driverRef)->Initialize(driverRef, host.host()) != 0)
        return 1;
    ItfAudioPlugIn_Driver* plugIn = ItfAudioPlugIn_Driver::GetInstance();
    ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Device> device(
        dynamic_cast<ItfAudioPlugIn_Device*>(ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(plugIn->DeviceIDs().at(0))));
    if (!device || !device->Library().IsBound()) {
        std::fprintf(stderr, "libtonecraft not bound\n");
        return 1;
    }
    ItfAudioPlugIn_RenderStream& render = device->Render();
    const REMASTER_PARAMETER dsd256 = Dsd256();
    render.SetParameter(options.description, reinterpret_cast<const uint8_t*>(&dsd256), 12);
    plugIn->SetRemasteringOn(true);
    const uint32_t format[4] = {32, 2, kHostRate, 0};
    engine->SendNotification(4, format);
    while (render.OutputFrameCount() != kOutFrames)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::vector<uint8_t> tone = Tone(size_t(kRingBlocks) * kInFrames);
    std::memcpy(engine->KernelRegion(3), tone.data(), tone.size());

    // The reference: a handle of the same library, set up alike, on the same blocks.
    ItfAudioPlugIn_LibTonecraft direct;
    LIBTONECRAFT_STRUCT* handle = nullptr;
    direct.Init(&handle, LIBTONECRAFT_DIRECTION_RENDER);
    direct.SetParameter(handle, &dsd256, 12);
    const LIBTONECRAFT_FORMAT hostFormat{32, 2, kHostRate, LIBTONECRAFT_FORMAT_INT32};
    LIBTONECRAFT_FORMAT deviceFormat{};
    direct.GetCommonDeviceFormat(handle, &deviceFormat, &hostFormat);
    deviceFormat.bitsPerSample = 32;
    deviceFormat.channels = 2;
    direct.SetHostFormat(handle, &hostFormat);
    direct.SetDeviceFormat(handle, &deviceFormat);
    direct.SetOutputBufferFrameCount(handle, kOutFrames);
    direct.Setup(handle);
    std::vector<uint8_t> out(kOutBlock);

    std::vector<double> ours, reference, inWorker;
    double worstMs = 0;
    for (int run = 0; run < runs; ++run) {
        // Ours: the worker follows the free-running kernel.
        engine->SetPositionWord(1, 0);
        const uint64_t before = render.OutputBytesWritten();
        engine->SendNotification(1);
        const auto start = Clock::now();  // the worker maps its rings and resets the library
        uint32_t position = 0;
        for (int b = 0; b < blocks; b += kStep) {
            position = (position + kStep * kInBlock) % (kRingBlocks * kInBlock);
            engine->SetPositionWord(1, position);
            engine->SendNotification(6);
            const uint64_t target = before + uint64_t(b + kStep) * kOutBlock;
            while (render.OutputBytesWritten() < target)  // the kernel sleeps, as hardware would
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / blocks);
        engine->SendNotification(2);
        while (engine->LiveMappings() > 1)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        const auto stats = render.LastWorkerStats();
        worstMs = std::max(worstMs, double(stats.worstBlockNanos) / 1e6);
        inWorker.push_back(stats.blocks ? double(stats.totalBlockNanos) / 1e6 / double(stats.blocks) : 0);

        // The reference: the same blocks through the library directly, with the reset that
        // the worker makes at its start.
        const auto refStart = Clock::now();
        direct.Reset(handle);
        for (int b = 0; b < blocks; ++b)
            direct.Process(handle, out.data(), kOutFrames, tone.data() + size_t(b % kRingBlocks) * kInBlock, kInFrames);
        reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - refStart).count() / blocks);
    }
    direct.Cleanup(handle);
    direct.Exit(handle);

    // A control panel polling the render peak level ('TVO6', type 12) every 1 ms while the
    // worker runs, against the same worker runs without it: the worker's worst block and its
    // waits for the library lock.
    auto workerRun = [&](bool poll, ItfAudioPlugIn_WorkerStats& stats) {
        std::atomic<bool> stop{false};
        std::thread client;
        if (poll)
            client = std::thread([&] {
                CFStringRef qualifier = CFStringCreateWithUtf8(options.description);
                REMASTER_PARAMETER select{};
                select.type = REMASTER_PARAMETER_TYPE_GET_PEAK_LEVEL;
                CFDataRef selectData = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&select), 12);
                const AudioObjectPropertyAddress address{FourCC("TVO6"), kAudioObjectPropertyScopeGlobal, 0};
                while (!stop.load()) {
                    (*driverRef)->SetPropertyData(driverRef, 1, 4321, &address, 8, &qualifier, 8, &selectData);
                    CFDataRef answer = nullptr;
                    UInt32 out = 0;
                    if ((*driverRef)->GetPropertyData(driverRef, 1, 4321, &address, 8, &qualifier, 8, &out, &answer) ==
                            0 &&
                        answer)
                        CFRelease(answer);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                CFRelease(selectData);
                CFRelease(qualifier);
            });
        engine->SetPositionWord(1, 0);
        const uint64_t before = render.OutputBytesWritten();
        engine->SendNotification(1);
        uint32_t position = 0;
        for (int b = 0; b < blocks; b += kStep) {
            position = (position + kStep * kInBlock) % (kRingBlocks * kInBlock);
            engine->SetPositionWord(1, position);
            engine->SendNotification(6);
            const uint64_t target = before + uint64_t(b + kStep) * kOutBlock;
            while (render.OutputBytesWritten() < target)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        engine->SendNotification(2);
        while (engine->LiveMappings() > 1)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        stop = true;
        if (client.joinable())
            client.join();
        stats = render.LastWorkerStats();
    };
    std::vector<double> worstQuiet, worstPolled, waitQuiet, waitPolled;
    for (int run = 0; run < runs; ++run) {
        ItfAudioPlugIn_WorkerStats quiet, polled;
        workerRun(false, quiet);
        workerRun(true, polled);
        worstQuiet.push_back(double(quiet.worstBlockNanos) / 1e6);
        worstPolled.push_back(double(polled.worstBlockNanos) / 1e6);
        waitQuiet.push_back(double(quiet.worstLockWaitNanos) / 1e3);
        waitPolled.push_back(double(polled.worstLockWaitNanos) / 1e3);
    }

    const Figures o = Summary(ours), r = Summary(reference), w = Summary(inWorker);
    const double period = 1000.0 * kInFrames / kHostRate;
    std::printf("render worker DSD256, %d blocks x %d runs\n", blocks, runs);
    std::printf("  worker     %.3f ms/block [%.3f-%.3f]\n", o.median, o.minimum, o.maximum);
    std::printf("  Process    %.3f ms/block [%.3f-%.3f]\n", r.median, r.minimum, r.maximum);
    std::printf("  of which the worker's library calls %.3f ms/block [%.3f-%.3f]\n", w.median, w.minimum, w.maximum);
    std::printf("  ratio worker / Process: %.3f (target <= 1.05)\n", o.median / r.median);
    std::printf("  worst worker block %.3f ms against a block period of %.3f ms (%.1f %%)\n", worstMs, period,
                100.0 * worstMs / period);
    const Figures wq = Summary(worstQuiet), wp = Summary(worstPolled), lq = Summary(waitQuiet),
                  lp = Summary(waitPolled);
    std::printf("peak level polled every 1 ms from a client ('TVO6'), %d runs each\n", runs);
    std::printf("  worst block polled %.3f ms [%.3f-%.3f], quiet %.3f ms [%.3f-%.3f]: ratio %.3f (target <= 1.1)\n",
                wp.median, wp.minimum, wp.maximum, wq.median, wq.minimum, wq.maximum, wp.median / wq.median);
    std::printf("  worst lock wait polled %.1f us [%.1f-%.1f], quiet %.1f us [%.1f-%.1f]\n", lp.median, lp.minimum,
                lp.maximum, lq.median, lq.minimum, lq.maximum);
    plugIn->Deactivate();
    GlobalSerialQueue().sync([] {});
    fs::remove_all(root);
    return 0;
}
