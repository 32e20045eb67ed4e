#pragma once
// The host over the simulated hardware: a device manager, the parameter modules the host
// reads, a song list in a temporary library file and the host itself, with helpers that write
// WAV files and song rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "ManagerFixture.h"
#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "file/SongRead.h"
#include "export/THConverterThread.h"
#include "parameter/module/SongListControlParameter.h"
#include "WebSocketRequestHandler.h"
#include "application/THHost.h"
#include "daw/player/AudioFilePlayerDsdOutputX.h"
#include "daw/player/AudioFilePlayerPcmOutputX.h"
#include "daw/recorder/AudioFileInputMonitorDsdDynamicControl.h"
#include "daw/recorder/AudioFileInputMonitorPcmDynamicControl.h"
#include "daw/recorder/AudioFileRecorderDsdDynamicControl.h"
#include "daw/recorder/AudioFileRecorderPcmDynamicControl.h"
#include "common/daw/player/DsdPlayerTestSupport.h"
#include "file/AudioFileReadBase.h"
#include "file/DsfFileRead.h"
#include "file/HighcrestFileUtil.h"
#include "gui/ProcessControlQuit.h"
#include "module/ParameterModules.h"
#include "util/MakerIds.h"

using namespace platform::sim;

namespace hosttest {

struct HostListener : CTHHostListener {
    void OnTHHostPlayerStatusChanged(CTHHost*, int status) override { statuses.push_back(status); }
    void OnTHHostCurPlayTrackChanged(CTHHost*, int index) override { tracks.push_back(index); }
    void OnTHHostModeChanged(CTHHost*, int mode) override { modes.push_back(mode); }
    std::vector<int> statuses, tracks, modes;
};

inline int Value(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address))->GetValue().intValue;
}
inline void Set(const std::string& address, int value)
{
    THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address))->SetValue(ParameterValue(value));
}

class HostTest : public ManagerOnSimHardwareTest {
protected:
    void SetUp() override
    {
        ManagerOnSimHardwareTest::SetUp();
        PlayerInformationParameter::setup();
        RecorderInformationParameter::setup();
        ProcessControlParameter::setup();
        SongListControlParameter::setup();
        manager->initialize();
        list = std::make_unique<TonehavenPlaylist>("Library");
        list->OpenTable(songs.file("library.db"), true);
        host = CTHHost::CreateInstance();
        host->AddListener(&listener);
    }
    void TearDown() override
    {
        LetClocksRun();
        if (host != nullptr) {
            host->RemoveListener(&listener);
            CTHHost::ReleaseInstance();
        }
        list.reset();
        Tonehaven::deleteQuitTimers();
        WebSocketRequestHandler::enableSocket = true;
        THParameterManager::deleteInstance();
        ManagerOnSimHardwareTest::TearDown();
    }
    // One block through the device manager, as the IO thread gives it; the left channel.
    std::vector<float> Block()
    {
        juce::AudioIODeviceCallbackContext context;
        std::vector<float> left(256, 0.25f), right(256, 0.25f);
        float* outputs[] = {left.data(), right.data()};
        manager->audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, context);
        return left;
    }

    // Seconds of 16-bit stereo silence in a WAV file (its bytes written here).
    // With tones, 1 kHz left and 1.5 kHz right at half scale.
    std::string Wav(const std::string& name, uint32_t rate, uint32_t seconds = 1, bool tones = false)
    {
        const uint32_t data = rate * 4 * seconds;
        std::vector<uint8_t> bytes;
        auto put = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                bytes.push_back(uint8_t(v >> (8 * i)));
        };
        for (char c : std::string("RIFF"))
            bytes.push_back(uint8_t(c));
        put(36 + data, 4);
        for (char c : std::string("WAVEfmt "))
            bytes.push_back(uint8_t(c));
        put(16, 4), put(1, 2), put(2, 2), put(rate, 4), put(rate * 4, 4), put(4, 2), put(16, 2);
        for (char c : std::string("data"))
            bytes.push_back(uint8_t(c));
        put(data, 4);
        const size_t header = bytes.size();
        bytes.resize(header + data, 0);
        for (uint32_t i = 0; tones && i < rate * seconds; ++i)
            for (int c = 0; c < 2; ++c) {
                const double f = c == 0 ? 1000.0 : 1500.0;
                const auto v = int16_t(std::lround(16383.0 * std::sin(2.0 * M_PI * f * i / rate)));
                bytes[header + i * 4 + c * 2] = uint8_t(uint16_t(v));
                bytes[header + i * 4 + c * 2 + 1] = uint8_t(uint16_t(v) >> 8);
            }
        const std::string path = songs.file(name);
        juce::File(juce::String::fromUTF8(path.c_str())).getParentDirectory().createDirectory();
        EXPECT_TRUE(testsupport::writeFile(path, bytes));
        return path;
    }
    // A song row of the test's playlist for the file (which need not exist); its row ID.
    Poco::UInt64 AddSong(const std::string& path, int rate, const std::function<void(TonehavenPlaylistRecord&)>& edit = {})
    {
        TonehavenPlaylistRecord r;
        r.FilePaths = "<FileInfo><Section><Track><File><FilePath type=\"string\" option=\"absolute\">" + path +
                      "</FilePath><StartSample type=\"integer\">0</StartSample><StopSample "
                      "type=\"integer\">-1</StopSample></File></Track></Section></FileInfo>";
        r.FileFormat = "WAV";
        r.SampleRate = rate;
        r.NumChannels = 2;
        r.BitsPerSample = Poco::UInt16(16);
        r.SongID = ++songIDs;
        r.SetTotalTime(1);
        if (edit)
            edit(r);
        list->WriteRecords(std::vector<TonehavenPlaylistRecord>{r});
        return Poco::UInt64(list->GetLastInsertID());
    }
    void OpenBuiltIn(double rate = 44100)
    {
        hal->addDevice(DeviceSpec::BuiltIn());
        manager->scanAllDevices();
        ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", rate, 0, 0, 256), "");
    }
    size_t Sections() const { return host->getSongReader()->GetNumSections(); }

    // The tone in the left channel of what the device received (numpy): its "freq" (Hz),
    // "dbfs" and "seconds"; void when the script failed.
    static juce::var MeasureTone(platform::sim::SimDevice& device, const testsupport::TempDir& dir)
    {
        const auto format = device.physicalFormat(false);
        const auto bytes = device.capturedBytes();
        const size_t width = format.mBytesPerFrame / format.mChannelsPerFrame;
        std::vector<float> left;
        for (size_t at = 0; at + format.mBytesPerFrame <= bytes.size(); at += format.mBytesPerFrame) {
            if (format.mFormatFlags & platform::kAudioFormatFlagIsFloat) {
                float sample;
                std::memcpy(&sample, &bytes[at], sizeof sample);
                left.push_back(sample);
            } else {
                int64_t sample = 0;
                for (size_t b = 0; b < width; ++b)
                    sample |= int64_t(bytes[at + b]) << (8 * b);
                sample = (sample << (64 - 8 * width)) >> (64 - 8 * width);
                left.push_back(float(double(sample) / double(int64_t(1) << (8 * width - 1))));
            }
        }
        const std::string raw = dir.file("capture.f32");
        EXPECT_TRUE(testsupport::writeFile(raw, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(left.data()),
                                                                     reinterpret_cast<const uint8_t*>(left.data() + left.size()))));
        const auto result = testsupport::runPythonScript("tests/Application/Tonehaven/src/devices/scripts/tone.py", {raw, "44100"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.exitCode == 0 ? juce::JSON::parse(juce::String(result.output)) : juce::var();
    }

    testsupport::TempDir songs;
    std::unique_ptr<TonehavenPlaylist> list;
    Poco::UInt64 songIDs = 0;
    CTHHost* host = nullptr;
    HostListener listener;
};

}  // namespace hosttest
