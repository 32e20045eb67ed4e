// Remastering in the plug-in: the run-time binding of libtonecraft, the set-up of each
// direction at a format change, the workers that convert the kernel's rings, and the faults
// they must survive; over simulated engines, with the real library or a recording stand-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "RemasteringTestSupport.h"

namespace th_test_plugin_remastering {

using namespace platform;
using namespace remastering;
// Declared here so that a file-local WaitFor of an earlier source in the same unity batch
// cannot make the calls ambiguous.
using remastering::WaitFor;

namespace {

constexpr UInt32 kRender = 4, kCapture = 3;
const std::vector<size_t> kSmallRings{8, 65536, 65536, 65536, 65536};

std::vector<std::string> Tail(const std::vector<std::string>& lines, size_t from) {
    return std::vector<std::string>(lines.begin() + std::min(from, lines.size()), lines.end());
}

bool AllBytes(const UInt8* p, size_t n, UInt8 value) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != value)
            return false;
    return true;
}

// Every one of the seventeen pointers, for "all or none".
std::vector<const void*> Pointers(const ItfAudioPlugIn_LibTonecraft& l) {
    return {reinterpret_cast<const void*>(l.Init), reinterpret_cast<const void*>(l.Exit),
            reinterpret_cast<const void*>(l.GetPreferencesSize), reinterpret_cast<const void*>(l.GetPreferences),
            reinterpret_cast<const void*>(l.SetPreferences), reinterpret_cast<const void*>(l.GetParameterSize),
            reinterpret_cast<const void*>(l.GetParameter), reinterpret_cast<const void*>(l.SetParameter),
            reinterpret_cast<const void*>(l.GetCommonDeviceFormat), reinterpret_cast<const void*>(l.SetHostFormat),
            reinterpret_cast<const void*>(l.SetDeviceFormat),
            reinterpret_cast<const void*>(l.GetInputBufferFrameCount),
            reinterpret_cast<const void*>(l.SetOutputBufferFrameCount), reinterpret_cast<const void*>(l.Setup),
            reinterpret_cast<const void*>(l.Cleanup), reinterpret_cast<const void*>(l.Reset),
            reinterpret_cast<const void*>(l.Process)};
}

// Interleaved 32-bit stereo frames of a sine, from frame `first` on.
std::vector<UInt8> Sine(size_t first, size_t frames, double dbfs, double hz = 1000, double rate = 44100) {
    std::vector<UInt8> out(frames * 8);
    const double amplitude = std::pow(10.0, dbfs / 20) * 2147483648.0;
    for (size_t i = 0; i < frames; ++i) {
        const auto v = int32_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(first + i) / rate)));
        std::memcpy(&out[i * 8], &v, 4);
        std::memcpy(&out[i * 8 + 4], &v, 4);
    }
    return out;
}

class Remastering : public PlugInFixture {};

}  // namespace

TEST(RemasteringBinding, AllSeventeenFunctionsOrNone) {
    struct Case {
        const char* what;
        std::string source;
        mode_t fileMode, folderMode;
        bool bound, open;
    } cases[] = {
        {"the complete library", TH_TONECRAFT_RECORDING_STUB, 0644, 0755, true, true},
        {"the real library", TH_LIBTONECRAFT, 0755, 0755, true, true},
        {"no file", "", 0644, 0755, false, false},
        {"a library without LIBTONECRAFT_Process", TH_TONECRAFT_PARTIAL_STUB, 0644, 0755, false, true},
        {"a file others may write", TH_TONECRAFT_RECORDING_STUB, 0646, 0755, false, false},
        {"a file its group may write", TH_TONECRAFT_RECORDING_STUB, 0664, 0755, false, false},
        {"a folder others may write", TH_TONECRAFT_RECORDING_STUB, 0644, 0757, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryInstall install(c.source, c.fileMode, c.folderMode);
        ItfAudioPlugIn_LibTonecraft library;
        EXPECT_EQ(library.IsBound(), c.bound);
        EXPECT_EQ(library.IsOpen(), c.open);
        for (const void* pointer : Pointers(library))
            EXPECT_EQ(pointer != nullptr, c.bound);
    }
    // The layout's place under the default root.
    ScopedEnv noRoot("TONEHAVEN_INSTALL_ROOT", nullptr);
    EXPECT_EQ(InstallLayout::LibTonecraftPath(),
              "/usr/lib/tonehaven/audio-server/plugins/TEVO/Ilo Audio Device/libtonecraft.so");
}

TEST_F(Remastering, WithoutTheLibraryEnginesAttachAndNothingIsConverted) {
    LibraryInstall install("");
    auto engine = SimAudioEngine::Publish(EngineOptions("A", kSmallRings));
    ASSERT_EQ(Initialize(), 0);
    auto device = Device();
    ASSERT_TRUE(device);
    m_plugIn->SetRemasteringOn(true);
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    EXPECT_EQ(LastLineWith(*engine, "method 1"), "method 1 [1] 20 0,0,0,0,0");
    // Parameters: a set succeeds without effect, a get gives no data.
    const UInt8 record[12] = {2, 0, 0, 0, 5};
    EXPECT_TRUE(device->SetParameter("Ilo I A", record, 12, 0));
    CFDataRef data = reinterpret_cast<CFDataRef>(1);
    EXPECT_TRUE(device->GetParameter("Ilo I A", data, 0));
    EXPECT_EQ(data, nullptr);
    UInt32 size = 99;
    EXPECT_TRUE(device->GetParameterSize("Ilo I A", size, 0));
    EXPECT_EQ(size, 0u);
    // No worker at the start.
    engine->SendNotification(1);
    engine->SendNotification(2);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "method 3"); }));
    EXPECT_FALSE(HasPrefix(engine->Log(), "map 3"));
}

TEST_F(Remastering, FormatChangeSetsTheDirectionUpInTheLibrarysOrder) {
    LibraryInstall install(TH_TONECRAFT_RECORDING_STUB);
    auto engine = SimAudioEngine::Publish(EngineOptions("A", kSmallRings));
    // A render record stored before: handed to the library unchanged at the open.
    const std::vector<UInt8> stored(36, 0x11);
    CFDataRef data = CFDataCreate(nullptr, stored.data(), CFIndex(stored.size()));
    m_host.store("RIlo I A", data);
    CFRelease(data);
    ASSERT_EQ(Initialize(), 0);
    StubCalls stub(install.path());
    ASSERT_TRUE(stub.loaded());
    EXPECT_EQ(stub.calls(), (std::vector<std::string>{"Init 1", "Init 0", "SetPreferences 36"}));
    auto device = Device();
    ASSERT_TRUE(device);

    m_plugIn->SetRemasteringOn(true);
    m_plugIn->SetDoPDetect(true);
    m_plugIn->SetSampleOffset(5);
    stub.clear();
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    EXPECT_EQ(LastLineWith(*engine, "method 1"), "method 1 [5] 20 32,2,88200,1,1");
    EXPECT_EQ(stub.calls(), (std::vector<std::string>{"GetCommonDeviceFormat 44100", "SetHostFormat 32 44100",
                                                      "SetDeviceFormat 32 2 88200", "GetInputBufferFrameCount",
                                                      "SetOutputBufferFrameCount 8192", "Setup"}));
    ItfAudioPlugIn_RenderStream& render = device->Render();
    EXPECT_EQ(render.InputFrameCount(), 4096u);
    EXPECT_EQ(render.OutputFrameCount(), 8192u);
    UInt32 in = 0, out = 0, num = 0, den = 0;
    render.BlockSizes(in, out);
    render.BitRateRatio(num, den);
    EXPECT_EQ(in, 32768u);
    EXPECT_EQ(out, 65536u);
    EXPECT_EQ(num, 2u);
    EXPECT_EQ(den, 1u);

    // Again, on a set-up direction: the preferences are kept across the clean-up and stored.
    m_plugIn->SetDoPDetect(false);
    stub.clear();
    m_host.clearLog();
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    EXPECT_EQ(LastLineWith(*engine, "method 1"), "method 1 [5] 20 32,2,88200,1,0");
    EXPECT_EQ(stub.calls(),
              (std::vector<std::string>{"GetPreferencesSize", "GetPreferences 36", "Cleanup", "SetPreferences 36",
                                        "GetCommonDeviceFormat 44100", "SetHostFormat 32 44100",
                                        "SetDeviceFormat 32 2 88200", "GetInputBufferFrameCount",
                                        "SetOutputBufferFrameCount 8192", "Setup"}));
    EXPECT_EQ(Count(m_host.log(), "WriteToStorage RIlo I A"), 1u);
    CFPropertyListRef back = m_host.copyStored("RIlo I A");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<UInt8>(CFDataGetBytePtr(static_cast<CFDataRef>(back)),
                                 CFDataGetBytePtr(static_cast<CFDataRef>(back)) + 36),
              stored);
    CFRelease(back);
}

TEST_F(Remastering, DestructionStoresCleansUpAndExitsRenderFirst) {
    LibraryInstall install(TH_TONECRAFT_RECORDING_STUB);
    auto engine = SimAudioEngine::Publish(EngineOptions("A", kSmallRings));
    ASSERT_EQ(Initialize(), 0);
    StubCalls stub(install.path());
    m_plugIn->SetRemasteringOn(true);
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    stub.clear();
    engine->Terminate();
    ASSERT_TRUE(WaitFor([&] { return m_plugIn->DeviceIDs().empty(); }));
    m_plugIn->DispatchQueue().sync([] {});  // the removal has finished
    GlobalSerialQueue().sync([] {});        // and the destruction it queued
    EXPECT_EQ(stub.calls(), (std::vector<std::string>{"GetPreferencesSize", "GetPreferences 36", "Cleanup", "Exit 0",
                                                      "GetPreferencesSize", "GetPreferences 36", "Exit 1"}));
    EXPECT_TRUE(m_host.has("RIlo I A"));
    EXPECT_TRUE(m_host.has("CIlo I A"));
}

TEST_F(Remastering, WhichFormatsAreConverted) {
    LibraryInstall install(TH_TONECRAFT_RECORDING_STUB);
    auto engine = SimAudioEngine::Publish(EngineOptions("A", kSmallRings));
    ASSERT_EQ(Initialize(), 0);
    auto device = Device();
    ASSERT_TRUE(device);
    struct Case {
        const char* what;
        UInt32 type, bits, channels, rate, code;
        bool on;
        std::string answer;
        UInt32 hostBits, outFrames;
        bool otherFollows;  // the other direction is set up again for the new rate and answers too
    } cases[] = {
        {"DSD from the host", kRender, 32, 2, 44100, 1, true, "method 1 [1] 20 0,0,0,0,0", 32, 0, false},
        {"32000 Hz", kRender, 32, 2, 32000, 0, true, "method 1 [1] 20 0,0,0,0,0", 32, 0, false},
        {"705600 Hz", kRender, 32, 2, 705600, 0, true, "method 1 [1] 20 0,0,0,0,0", 32, 0, false},
        {"remastering off", kRender, 32, 2, 44100, 0, false, "method 1 [1] 20 0,0,0,0,0", 32, 0, false},
        {"float with 24 bits", kRender, 24, 2, 44100, 2, true, "method 1 [1] 20 32,2,88200,1,0", 32, 8192, false},
        {"capture at the DSD word rate", kCapture, 32, 2, 88200, 0, true, "method 0 [1] 20 32,2,88200,1,0", 32, 4096,
         true},
        {"384000 Hz", kRender, 32, 2, 384000, 0, true, "method 1 [1] 20 32,2,96000,1,0", 32, 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_plugIn->SetRemasteringOn(c.on);
        // The other direction's answer comes after this one's; the next case must not take it
        // for its own.
        const std::string other = c.type == kRender ? "method 0 [" : "method 1 [";
        const size_t otherBefore = CountPrefix(engine->Log(), other);
        ASSERT_TRUE(SendFormat(*engine, c.type, c.bits, c.channels, c.rate, c.code));
        if (c.otherFollows) {
            ASSERT_TRUE(WaitFor([&] { return CountPrefix(engine->Log(), other) > otherBefore; }));
        }
        EXPECT_EQ(LastLineWith(*engine, c.type == kRender ? "method 1" : "method 0"), c.answer);
        ItfAudioPlugIn_Stream& stream =
            c.type == kRender ? static_cast<ItfAudioPlugIn_Stream&>(device->Render()) : device->Capture();
        EXPECT_EQ(stream.HostFormat().bitsPerSample, c.hostBits);
        if (c.outFrames) {
            EXPECT_EQ(stream.OutputFrameCount(), c.outFrames);
        }
        if (c.type == kCapture) {
            UInt32 num = 0, den = 0;
            stream.BitRateRatio(num, den);
            EXPECT_EQ(num, 1u);
            EXPECT_EQ(den, 1u);
        }
    }
    // The render direction was last left unconverted: no worker at the next start.
    m_plugIn->SetRemasteringOn(false);
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    ASSERT_TRUE(SendFormat(*engine, kCapture, 32, 2, 44100, 0));
    engine->ClearLog();
    engine->SendNotification(1);
    engine->SendNotification(2);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "method 3"); }));
    EXPECT_FALSE(HasPrefix(engine->Log(), "map "));
}

// Fault mended: a format change of one direction used to write its rates into the other
// direction's records, leaving that direction's library and block sizes at the old rate.
TEST_F(Remastering, TheOtherDirectionIsSetUpAgainForANewRate) {
    LibraryInstall install(TH_TONECRAFT_RECORDING_STUB);
    auto engine = SimAudioEngine::Publish(EngineOptions("A", kSmallRings));
    ASSERT_EQ(Initialize(), 0);
    auto device = Device();
    ASSERT_TRUE(device);
    m_plugIn->SetRemasteringOn(true);
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    EXPECT_EQ(device->Render().OutputFrameCount(), 8192u);
    // Capture at the same rate: the render side stays as it is (one answer of method 1).
    ASSERT_TRUE(SendFormat(*engine, kCapture, 32, 2, 44100, 0));
    EXPECT_EQ(Count(engine->Log(), "method 1 [1] 20 32,2,88200,1,0"), 1u);
    // Capture at 176400: render follows, set up again for the new rate, and tells the kernel.
    ASSERT_TRUE(SendFormat(*engine, kCapture, 32, 2, 176400, 0));
    ASSERT_TRUE(WaitFor([&] { return Count(engine->Log(), "method 1 [1] 20 32,2,88200,1,0") == 2; }));
    EXPECT_EQ(device->Render().HostRate(), 176400u);
    EXPECT_EQ(device->Render().OutputFrameCount(), 2048u);
    UInt32 in = 0, out = 0;
    device->Render().BlockSizes(in, out);
    EXPECT_EQ(in, 32768u);
    EXPECT_EQ(out, 16384u);
    EXPECT_TRUE(device->Render().IsSetUp());
}

TEST_F(Remastering, WorkersConvertAheadOfTheKernelAndStopCleanly) {
    LibraryInstall install(TH_LIBTONECRAFT, 0755);
    const size_t inputRing = 8 * 32768, outputRing = 8 * 65536;
    auto engine = SimAudioEngine::Publish(EngineOptions("A", {8, 65536, 65536, inputRing, outputRing}));
    ASSERT_EQ(Initialize(), 0);
    auto device = Device();
    ASSERT_TRUE(device && device->Library().IsBound());
    m_plugIn->SetRemasteringOn(true);
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    ItfAudioPlugIn_RenderStream& render = device->Render();
    UInt8* host = engine->KernelRegion(3);
    UInt8* dsd = engine->KernelRegion(4);
    ASSERT_TRUE(host && dsd);
    const auto sine = Sine(0, 8 * 4096, -20);
    std::memcpy(host, sine.data(), sine.size());

    engine->SendNotification(1);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "map 4"); }));
    auto feed = [&](UInt32 position, uint64_t expectWritten) {
        engine->SetPositionWord(1, position);
        engine->SendNotification(6);
        return WaitFor([&] { return render.OutputBytesWritten() >= expectWritten; });
    };
    // One input block: its output span starts two blocks ahead and holds the queued silence.
    ASSERT_TRUE(feed(32768, 65536));
    EXPECT_TRUE(AllBytes(dsd + 131072, 65536, 0x96));
    EXPECT_TRUE(AllBytes(dsd, 131072, 0));
    // The second: the first converted block lands after it.
    ASSERT_TRUE(feed(65536, 131072));
    EXPECT_FALSE(AllBytes(dsd + 196608, 65536, 0x96));
    EXPECT_FALSE(AllBytes(dsd + 196608, 65536, 0));
    // A position behind the last one is a wrap: the rest of the ring first, then its start.
    ASSERT_TRUE(feed(32768, 131072 + 2 * (inputRing - 65536) + 65536));
    EXPECT_EQ(render.OutputBytesWritten(), 131072 + 2 * (inputRing - 65536) + 65536);
    EXPECT_EQ(render.PositionResets(), 0u);

    // Stop: both workers end (rings unmapped) before the kernel hears method 3.
    engine->SendNotification(2);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "method 3"); }));
    const auto log = engine->Log();
    const auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
    EXPECT_LT(at("unmap 4"), at("method 3 [] 0"));
    EXPECT_LT(at("unmap 3"), at("method 3 [] 0"));
    EXPECT_EQ(engine->LiveMappings(), 1);  // the position record only
    const auto stats = render.LastWorkerStats();
    EXPECT_EQ(stats.blocks, 9u);
    EXPECT_EQ(stats.shortBlocks, 0u);
    EXPECT_EQ(stats.overruns + stats.underruns, 0u);
}

TEST_F(Remastering, StopAndStartReuseTheHandleAndResetTheLibrary) {
    LibraryInstall install(TH_TONECRAFT_RECORDING_STUB);
    auto engine = SimAudioEngine::Publish(EngineOptions("A", {8, 65536, 65536, 65536, 131072}));
    ASSERT_EQ(Initialize(), 0);
    StubCalls stub(install.path());
    m_plugIn->SetRemasteringOn(true);
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    for (int run = 0; run < 3; ++run) {
        const size_t before = engine->Log().size();
        engine->SendNotification(1);
        engine->SendNotification(2);
        ASSERT_TRUE(WaitFor([&] { return HasPrefix(Tail(engine->Log(), before), "method 3"); }));
        EXPECT_TRUE(HasPrefix(Tail(engine->Log(), before), "unmap 3"));
    }
    const auto calls = stub.calls();
    EXPECT_EQ(Count(calls, "Init 0"), 1u);
    EXPECT_EQ(Count(calls, "Init 1"), 1u);
    EXPECT_EQ(Count(calls, "Reset"), 3u);
    EXPECT_EQ(Count(calls, "Exit 0"), 0u);
}

// Fault mended: the worker believed any position the kernel wrote.
TEST_F(Remastering, UnbelievablePositionsResetTheDirectionInSilence) {
    LibraryInstall install(TH_TONECRAFT_RECORDING_STUB);
    const size_t inputRing = 4 * 32768, outputRing = 4 * 65536;
    auto engine = SimAudioEngine::Publish(EngineOptions("A", {8, 65536, 65536, inputRing, outputRing}));
    ASSERT_EQ(Initialize(), 0);
    auto device = Device();
    m_plugIn->SetRemasteringOn(true);
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    ItfAudioPlugIn_RenderStream& render = device->Render();
    UInt8* dsd = engine->KernelRegion(4);
    engine->SendNotification(1);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "map 4"); }));
    engine->SetPositionWord(1, 65536);
    engine->SendNotification(6);
    ASSERT_TRUE(WaitFor([&] { return render.OutputBytesWritten() >= 131072; }));
    EXPECT_FALSE(AllBytes(dsd, outputRing, 0x96));
    const struct {
        const char* what;
        UInt32 position;
    } bad[] = {{"beyond the ring", UInt32(inputRing + 8)}, {"inside a frame", 32772}, {"far beyond", 0xFFFFFFF8u}};
    uint64_t resets = 0;
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        std::memset(dsd, 0x55, outputRing);
        engine->SetPositionWord(1, b.position);
        engine->SendNotification(6);
        ASSERT_TRUE(WaitFor([&] { return render.PositionResets() > resets; }));
        resets = render.PositionResets();
        EXPECT_TRUE(AllBytes(dsd, outputRing, 0x96));
    }
    // A good position again: converting goes on from the ring's start.
    const uint64_t written = render.OutputBytesWritten();
    engine->SetPositionWord(1, 32768);
    engine->SendNotification(6);
    ASSERT_TRUE(WaitFor([&] { return render.OutputBytesWritten() >= written + 65536; }));
    engine->SendNotification(2);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "method 3"); }));
    EXPECT_EQ(render.LastWorkerStats().positionResets, 3u);
}

TEST_F(Remastering, RingsSmallerThanTwoOutputBlocksAreRefused) {
    LibraryInstall install(TH_TONECRAFT_RECORDING_STUB);
    auto engine = SimAudioEngine::Publish(EngineOptions("A", {8, 65536, 65536, 65536, 65536 + 4096}));
    ASSERT_EQ(Initialize(), 0);
    auto device = Device();
    m_plugIn->SetRemasteringOn(true);
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    UInt8* dsd = engine->KernelRegion(4);
    engine->SetPositionWord(1, 32768);
    engine->SendNotification(1);
    engine->SendNotification(6);
    ASSERT_TRUE(WaitFor([&] { return device->Render().LastWorkerStats().refused; }));
    EXPECT_TRUE(AllBytes(dsd, 65536 + 4096, 0));
    EXPECT_EQ(device->Render().OutputBytesWritten(), 0u);
    engine->SendNotification(2);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "method 3"); }));
    EXPECT_EQ(engine->LiveMappings(), 1);
}

// Fault mended: a failed Init left a handle the plug-in went on using.
TEST_F(Remastering, AFailedInitLeavesTheStreamsUnbound) {
    LibraryInstall install(TH_TONECRAFT_RECORDING_STUB);
    ScopedEnv fail("TONECRAFT_STUB_INIT_FAIL", "1");
    auto engine = SimAudioEngine::Publish(EngineOptions("A", kSmallRings));
    ASSERT_EQ(Initialize(), 0);
    StubCalls stub(install.path());
    EXPECT_EQ(stub.calls(), (std::vector<std::string>{"Init 1", "Exit 1", "Init 0", "Exit 0"}));
    auto device = Device();
    EXPECT_FALSE(device->Render().Remasterer().IsBound());
    m_plugIn->SetRemasteringOn(true);
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    EXPECT_EQ(LastLineWith(*engine, "method 1"), "method 1 [1] 20 0,0,0,0,0");
}

// Fault mended: a block the library filled only in part went out with stale bytes at its end.
TEST_F(Remastering, AShortProcessIsFilledWithSilence) {
    LibraryInstall install(TH_TONECRAFT_RECORDING_STUB);
    ScopedEnv shortBlocks("TONECRAFT_STUB_PROCESS_FRAMES", "100");
    auto engine = SimAudioEngine::Publish(EngineOptions("A", {8, 65536, 65536, 4 * 32768, 4 * 65536}));
    ASSERT_EQ(Initialize(), 0);
    auto device = Device();
    m_plugIn->SetRemasteringOn(true);
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    UInt8* dsd = engine->KernelRegion(4);
    engine->SendNotification(1);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "map 4"); }));
    engine->SetPositionWord(1, 65536);
    engine->SendNotification(6);
    ASSERT_TRUE(WaitFor([&] { return device->Render().OutputBytesWritten() >= 131072; }));
    // The first converted block lies at 3 blocks: 100 frames from the library, silence after.
    EXPECT_TRUE(AllBytes(dsd + 3 * 65536, 800, 1));
    EXPECT_TRUE(AllBytes(dsd + 3 * 65536 + 800, 65536 - 800, 0x96));
    engine->SendNotification(2);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "method 3"); }));
    EXPECT_EQ(device->Render().LastWorkerStats().shortBlocks, 2u);
}

// Fault mended: a running worker handed the library its blocks after a format change of other
// frame sizes but the same frame counts, so that 32-bit frames went into blocks sized for
// 16-bit ones and ran past them. Those blocks are now silence until the worker starts again.
TEST_F(Remastering, AFormatOfOtherFramesGivesSilenceUntilTheWorkerStartsAgain) {
    LibraryInstall install(TH_TONECRAFT_RECORDING_STUB);
    const size_t inputRing = 8 * 32768, outputRing = 8 * 16384;
    auto engine = SimAudioEngine::Publish(EngineOptions("A", {8, outputRing, inputRing, 65536, 131072}));
    ASSERT_EQ(Initialize(), 0);
    auto device = Device();
    m_plugIn->SetRemasteringOn(true);
    ASSERT_TRUE(SendFormat(*engine, kCapture, 16, 2, 44100, 0));
    ItfAudioPlugIn_CaptureStream& capture = device->Capture();
    const UInt32 frames = capture.OutputFrameCount();
    ASSERT_GT(frames, 0u);
    engine->SendNotification(1);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "map 1"); }));
    UInt32 position = 0;
    auto feed = [&] {
        const uint64_t before = capture.OutputBytesWritten();
        position += 16384;
        engine->SetPositionWord(0, position);
        engine->SendNotification(5);
        return WaitFor([&] { return capture.OutputBytesWritten() > before; });
    };
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(feed());
    // 32-bit frames: the same frame counts, twice the bytes.
    ASSERT_TRUE(SendFormat(*engine, kCapture, 32, 2, 44100, 0));
    ASSERT_EQ(capture.OutputFrameCount(), frames);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(feed());
    engine->SendNotification(2);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "method 3"); }));
    const auto stats = capture.LastWorkerStats();
    EXPECT_GT(stats.blocks, stats.shortBlocks);  // converted while the format held
    EXPECT_GT(stats.shortBlocks, 0u);            // silence after it changed
}

TEST(RemasterQueue, OverrunsDropTheOldestBlockAndUnderrunsGiveSilence) {
    ItfAudioPlugIn_RemasterQueue queue(4, 3, 0x96);
    EXPECT_EQ(queue.GetCapacity(), 12u);
    for (UInt8 b = 1; b <= 3; ++b)
        std::memset(queue.BlockPush(), b, 4);
    EXPECT_EQ(queue.GetSize(), 12u);
    EXPECT_EQ(queue.Overruns(), 0u);
    std::memset(queue.BlockPush(), 4, 4);  // full: block 1 goes
    EXPECT_EQ(queue.Overruns(), 1u);
    UInt8 out[16];
    queue.Pop(out, 16);  // 12 queued: blocks 2, 3, 4, then silence
    const UInt8 expected[16] = {2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 0x96, 0x96, 0x96, 0x96};
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);
    EXPECT_EQ(queue.Underruns(), 1u);
    EXPECT_EQ(queue.GetSize(), 0u);
    // Bytes that wrap at the end, and a push larger than the free room.
    const UInt8 bytes[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    queue.Push(bytes, 10);
    ASSERT_NE(queue.BlockPop(), nullptr);
    queue.Push(bytes, 10);  // 6 queued + 10 > 12: whole oldest blocks go
    EXPECT_EQ(queue.Overruns(), 2u);
    EXPECT_LE(queue.GetSize(), 12u);
    queue.Clear(true);
    EXPECT_EQ(queue.GetSize(), 4u);
    queue.Pop(out, 4);
    EXPECT_TRUE(AllBytes(out, 4, 0x96));
    // A worker's next run keeps the storage: a queue over it starts zeroed and empty, in its
    // own shape, as a new one would.
    queue.Push(bytes, 10);
    std::vector<UInt8> storage = queue.TakeStorage();
    EXPECT_EQ(queue.GetCapacity(), 0u);
    EXPECT_EQ(queue.GetSize(), 0u);
    ASSERT_EQ(storage.size(), 12u);
    ItfAudioPlugIn_RemasterQueue reused(2, 5, 0x96, std::move(storage));
    EXPECT_EQ(reused.GetCapacity(), 10u);
    EXPECT_EQ(reused.GetSize(), 0u);
    const UInt8* room = reused.BlockPush();
    ASSERT_NE(room, nullptr);
    EXPECT_TRUE(AllBytes(room, 2, 0));
    reused.Pop(out, 4);  // the zeroed block, then silence
    const UInt8 zeroThenSilence[4] = {0, 0, 0x96, 0x96};
    EXPECT_EQ(std::memcmp(out, zeroThenSilence, 4), 0);
}

// Fault mended: host storage was written while the library lock was held, so a slow host
// stalled the worker's next block.
TEST_F(Remastering, PreferencesAreWrittenOutsideTheLibraryLock) {
    LibraryInstall install(TH_TONECRAFT_RECORDING_STUB);
    auto engine = SimAudioEngine::Publish(EngineOptions("A", kSmallRings));
    ASSERT_EQ(Initialize(), 0);
    auto device = Device();
    ItfAudioPlugIn_RenderStream& render = device->Render();
    // The lock counts: taken again on one thread it is still held until released twice.
    render.RemastererMutex().lock();
    ASSERT_TRUE(render.RemastererMutex().try_lock());
    render.RemastererMutex().unlock();
    std::thread other([&] { EXPECT_FALSE(render.RemastererMutex().try_lock()); });
    other.join();
    render.RemastererMutex().unlock();

    static ItfAudioPlugIn_RenderStream* s_stream = nullptr;
    static int s_freeDuringWrite = 0, s_writes = 0;
    s_stream = &render;
    AudioServerPlugInHostInterface host{};
    host.CopyFromStorage = [](AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef* out) -> OSStatus {
        *out = nullptr;
        return 0;
    };
    host.WriteToStorage = [](AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef) -> OSStatus {
        ++s_writes;
        std::thread probe([] {
            if (s_stream->RemastererMutex().try_lock()) {
                ++s_freeDuringWrite;
                s_stream->RemastererMutex().unlock();
            }
        });
        probe.join();
        return 0;
    };
    m_plugIn->SetHost(&host);
    m_plugIn->SetRemasteringOn(true);
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 48000, 0));  // a re-set-up stores the record
    device->NotifyDevice(ItfAudioPlugIn_Device::kMessageLogout);  // both streams store theirs
    EXPECT_EQ(s_writes, 3);
    EXPECT_EQ(s_freeDuringWrite, s_writes);
    m_plugIn->SetHost(m_host.host());
}

namespace {
// A handle of the same library called directly, set up as the plug-in sets up a direction.
class DirectHandle {
public:
    DirectHandle(const std::string& path, LIBTONECRAFT_DIRECTION direction, LIBTONECRAFT_FORMAT host,
                 uint32_t outFrames)
        : m_library(path), m_outFrames(outFrames) {
        EXPECT_TRUE(m_library.IsBound());
        if (!m_library.IsBound())
            return;
        EXPECT_EQ(m_library.Init(&m_handle, direction), 0);
        LIBTONECRAFT_FORMAT device{};
        EXPECT_EQ(m_library.GetCommonDeviceFormat(m_handle, &device, &host), 0);
        device.bitsPerSample = 32;
        device.channels = 2;
        EXPECT_EQ(m_library.SetHostFormat(m_handle, &host), 0);
        EXPECT_EQ(m_library.SetDeviceFormat(m_handle, &device), 0);
        EXPECT_EQ(m_library.GetInputBufferFrameCount(m_handle, &m_inFrames), 0);
        EXPECT_EQ(m_library.SetOutputBufferFrameCount(m_handle, outFrames), 0);
        EXPECT_EQ(m_library.Setup(m_handle), 0);
        EXPECT_EQ(m_library.Reset(m_handle), 0);
    }
    ~DirectHandle() {
        if (m_handle) {
            m_library.Cleanup(m_handle);
            m_library.Exit(m_handle);
        }
    }
    void SetParameter(const REMASTER_PARAMETER& parameter) { m_library.SetParameter(m_handle, &parameter, 12); }
    // Converts whole input blocks of 8-byte frames.
    std::vector<UInt8> Process(const UInt8* input, size_t blocks) {
        std::vector<UInt8> out(blocks * m_outFrames * 8);
        for (size_t b = 0; b < blocks && m_handle; ++b)
            EXPECT_EQ(m_library.Process(m_handle, out.data() + b * m_outFrames * 8, m_outFrames,
                                        input + b * m_inFrames * 8, m_inFrames),
                      m_outFrames);
        return out;
    }

private:
    ItfAudioPlugIn_LibTonecraft m_library;
    LIBTONECRAFT_STRUCT* m_handle = nullptr;
    uint32_t m_inFrames = 0, m_outFrames = 0;
};

REMASTER_PARAMETER Bypass() {
    REMASTER_PARAMETER parameter{};
    parameter.type = REMASTER_PARAMETER_TYPE_SET_BYPASS;
    const int32_t on = 1;
    std::memcpy(parameter.body, &on, 4);
    return parameter;
}
}  // namespace

// The kernel writes a -20 dBFS tone into the render host ring in uneven steps; the device ring,
// played as a DSF file by ffmpeg, carries it at its level without a gap or a repeat.
TEST_F(Remastering, RenderedToneReachesTheDeviceRingWhole) {
    LibraryInstall install(TH_LIBTONECRAFT, 0755);
    const size_t inputRing = 16 * 32768, outputRing = 16 * 65536;
    auto engine = SimAudioEngine::Publish(EngineOptions("A", {8, 65536, 65536, inputRing, outputRing}));
    ASSERT_EQ(Initialize(), 0);
    auto device = Device();
    ASSERT_TRUE(device && device->Library().IsBound());
    ItfAudioPlugIn_RenderStream& render = device->Render();
    const REMASTER_PARAMETER bypass = Bypass();
    ASSERT_TRUE(render.SetParameter("Ilo I A", reinterpret_cast<const UInt8*>(&bypass), 12));
    m_plugIn->SetRemasteringOn(true);
    ASSERT_TRUE(SendFormat(*engine, kRender, 32, 2, 44100, 0));
    UInt8* host = engine->KernelRegion(3);
    UInt8* dsd = engine->KernelRegion(4);
    engine->SendNotification(1);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "map 4"); }));
    const size_t blocks = 12;
    const auto sine = Sine(0, blocks * 4096, -20);
    UInt32 position = 0;
    const UInt32 steps[] = {8192, 1024, 24576, 4096, 13312};  // whole frames, not whole blocks
    for (size_t i = 0; position < sine.size(); ++i) {
        const UInt32 next = std::min<UInt32>(position + steps[i % 5], UInt32(sine.size()));
        std::memcpy(host + position, sine.data() + position, next - position);  // the kernel writes, then moves
        engine->SetPositionWord(1, next);
        engine->SendNotification(6);
        ASSERT_TRUE(WaitFor([&] { return render.OutputBytesWritten() >= 2ull * next; }));
        position = next;
    }
    // Two blocks of lead, one queued block of silence, then the converted blocks.
    EXPECT_TRUE(AllBytes(dsd + 131072, 65536, 0x96));
    const std::vector<UInt8> converted(dsd + 196608, dsd + 196608 + (blocks - 1) * 65536);
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("ring4.raw"), converted));
    const auto result = testsupport::runPythonScript(
        "tests/driver/plugin/plugin_render_measure.py",
        {dir.file("ring4.raw"), "2822400", "1000", std::to_string(-20 + 20 * std::log10(0.5)), "0.2"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::printf("%s", result.output.c_str());
    engine->SendNotification(2);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "method 3"); }));
    EXPECT_EQ(render.LastWorkerStats().overruns + render.LastWorkerStats().underruns, 0u);
}

// The capture device ring, converted by the worker into the capture host ring, gives the same
// bytes as a handle of the library called directly, one queued block later.
TEST_F(Remastering, CapturedBlocksEqualADirectHandlesOutput) {
    LibraryInstall install(TH_LIBTONECRAFT, 0755);
    const size_t inputRing = 8 * 32768, outputRing = 8 * 16384;
    auto engine = SimAudioEngine::Publish(EngineOptions("A", {8, outputRing, inputRing, 65536, 131072}));
    ASSERT_EQ(Initialize(), 0);
    auto device = Device();
    ASSERT_TRUE(device && device->Library().IsBound());
    // DSD of a tone, made by a render handle of the library.
    const LIBTONECRAFT_FORMAT pcm{32, 2, 44100, LIBTONECRAFT_FORMAT_INT32};
    std::vector<UInt8> dsdIn;
    {
        DirectHandle render(install.path(), LIBTONECRAFT_DIRECTION_RENDER, pcm, 8192);
        const auto sine = Sine(0, 3 * 4096, -6);
        dsdIn = render.Process(sine.data(), 3);
    }
    ASSERT_EQ(dsdIn.size(), 6u * 32768);
    m_plugIn->SetRemasteringOn(true);
    ASSERT_TRUE(SendFormat(*engine, kCapture, 32, 2, 44100, 0));
    ItfAudioPlugIn_CaptureStream& capture = device->Capture();
    EXPECT_EQ(capture.OutputFrameCount(), 2048u);
    UInt8* deviceRing = engine->KernelRegion(2);
    UInt8* hostRing = engine->KernelRegion(1);
    std::memset(hostRing, 0x55, outputRing);
    engine->SendNotification(1);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "map 1"); }));
    for (UInt32 position = 16384; position <= dsdIn.size(); position += 16384) {
        std::memcpy(deviceRing + position - 16384, dsdIn.data() + position - 16384, 16384);
        engine->SetPositionWord(0, position);
        engine->SendNotification(5);
        ASSERT_TRUE(WaitFor([&] { return capture.OutputBytesWritten() >= position / 2; }));
    }
    engine->SendNotification(2);
    ASSERT_TRUE(WaitFor([&] { return HasPrefix(engine->Log(), "method 3"); }));
    DirectHandle direct(install.path(), LIBTONECRAFT_DIRECTION_CAPTURE, pcm, 2048);
    const auto expected = direct.Process(dsdIn.data(), 5);
    // Lead of two blocks, the queued block of silence, then five converted blocks to the end.
    EXPECT_TRUE(AllBytes(hostRing + 32768, 16384, 0));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), hostRing + 49152));
    EXPECT_TRUE(AllBytes(hostRing, 32768, 0x55));
}

}  // namespace th_test_plugin_remastering
