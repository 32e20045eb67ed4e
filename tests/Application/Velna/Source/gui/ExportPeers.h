#pragma once
// What the export tests share: track files of a known pattern, and the raw DSD bytes of
// exported files as ffmpeg's demuxers copy them out.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileWriteBase.h"
#include "HighcrestFileUtil.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "ProgressModule.h"
#include "Application/Velna/Source/export/ExportManager.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace velnatest {

using testsupport::ffmpeg;
using testsupport::readFile;
using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::widen;

// Bytes of a known pattern: channel c, byte i.
inline uint8_t pattern(int c, size_t i) { return uint8_t((i * 2654435761u >> 13) ^ (c * 37) ^ (i >> 9)); }

// Writes mono track files of `bytes` bytes each with the pattern (or the given generator), at
// the rate (DSD64 unless given).
inline void writeTracks(const std::vector<std::string>& paths, size_t bytes,
                        const std::function<uint8_t(int, size_t)>& gen = pattern, uint32_t rate = 2822400) {
    MultipleMonoDsdiffFileWrite writer(rate);
    for (const auto& p : paths) ASSERT_TRUE(writer.OpenNewChannel(widen(p)));
    std::vector<std::vector<uint8_t>> data(paths.size(), std::vector<uint8_t>(bytes));
    std::vector<const uint8_t*> ptrs;
    for (size_t c = 0; c < paths.size(); ++c) {
        for (size_t i = 0; i < bytes; ++i) data[c][i] = gen(int(c), i);
        ptrs.push_back(data[c].data());
    }
    ASSERT_EQ(writer.WriteAudioData(ptrs.data(), uint32_t(bytes * 8)), bytes * 8);
    ASSERT_TRUE(writer.CloseAllFiles());
}

// Writes a DSD file of the format ("dsf", "dff" or "wsd") through our own writers: `channels`
// channels of `bytes` bytes each from the generator, at the rate.
inline void writeDsdSource(const std::string& path, const char* format, int channels, size_t bytes,
                           const std::function<uint8_t(int, size_t)>& gen = pattern, uint32_t rate = 2822400) {
    std::unique_ptr<CAudioFileWriteBase> w(
        HighcrestFileUtil::CreateAudioFileWriteObject(widen(path), format, rate, 1, uint16_t(channels), 0));
    ASSERT_TRUE(w) << format;
    std::vector<std::vector<uint8_t>> data(static_cast<size_t>(channels), std::vector<uint8_t>(bytes));
    std::vector<const uint8_t*> ptrs;
    for (int c = 0; c < channels; ++c) {
        for (size_t i = 0; i < bytes; ++i) data[size_t(c)][i] = gen(c, i);
        ptrs.push_back(data[size_t(c)].data());
    }
    ASSERT_EQ(w->WriteAudioData(ptrs.data(), uint32_t(bytes * 8)), bytes * 8);
    w->CloseFile();
    ASSERT_FALSE(w->HasWriteError());
}

// The raw DSD bytes of files' streams as ffmpeg copies them out, all in one run of ffmpeg: MSB
// first for DSDIFF and WSD; DSF blocks of 4096 bytes per channel, LSB first, are put back into
// one MSB-first run per channel. Per file, per channel, at most bytesPerChannel bytes.
inline std::vector<std::vector<std::vector<uint8_t>>> peerChannels(const std::vector<std::string>& paths, int channels,
                                                            size_t bytesPerChannel) {
    TempDir scratch;
    std::string inputs, outputs;
    for (size_t k = 0; k < paths.size(); ++k) {
        inputs += " -i " + shellQuote(paths[k]);
        outputs += " -map " + std::to_string(k) + ":a:0 -c copy -f data " + shellQuote(scratch.file(std::to_string(k)));
    }
    const auto r = ffmpeg(inputs + outputs);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::vector<std::vector<uint8_t>>> all;
    for (size_t k = 0; k < paths.size(); ++k) {
        const std::vector<uint8_t> bytes = readFile(scratch.file(std::to_string(k)));
        std::vector<std::vector<uint8_t>> out(static_cast<size_t>(channels));
        const std::string& path = paths[k];
        const bool dsf = path.size() > 4 && path.substr(path.size() - 4) == ".dsf";
        if (!dsf) {
            for (size_t i = 0; i < bytes.size(); ++i) out[i % size_t(channels)].push_back(bytes[i]);
        } else {
            const size_t block = 4096;
            for (size_t set = 0; set + block * channels <= bytes.size(); set += block * channels)
                for (int c = 0; c < channels; ++c)
                    for (size_t i = 0; i < block; ++i) {
                        const uint8_t b = bytes[set + size_t(c) * block + i];
                        uint8_t reversed = 0;
                        for (int bit = 0; bit < 8; ++bit) reversed |= uint8_t(((b >> bit) & 1) << (7 - bit));
                        out[size_t(c)].push_back(reversed);
                    }
        }
        for (auto& c : out)
            if (c.size() > bytesPerChannel) c.resize(bytesPerChannel);
        all.push_back(std::move(out));
    }
    return all;
}

inline std::vector<std::vector<uint8_t>> peerChannels(const std::string& path, int channels, size_t bytesPerChannel) {
    return peerChannels(std::vector<std::string>{path}, channels, bytesPerChannel)[0];
}

// Answers of the overwrite check, recorded.
struct RecordingQuestions : Velna::ExportManager::Questions {
    void tellSameNameDirectory(const juce::String& title, const juce::String& name) override {
        folderTitle = title;
        folderName = name;
    }
    bool askOverwrite(const juce::String& folder, const juce::StringArray& names) override {
        askedFolder = folder;
        asked = names;
        return answer;
    }
    juce::String folderTitle, folderName, askedFolder;
    juce::StringArray asked;
    bool answer = true;
};

// Records what a job reports; optionally cancels it at a report.
struct Recorder : ProgressModule::Listener {
    explicit Recorder(ProgressModule::Owner& o) : owner(o) { owner.addProgressListener(this); }
    ~Recorder() override { owner.removeProgressListener(this); }
    void donePercent(double p) override {
        ++percents;
        if (cancelAtPercent > 0 && percents >= cancelAtPercent) owner.cancelProgress();
    }
    void message(const juce::String& t) override {
        const juce::ScopedLock l(lock);
        messages.add(t);
    }
    void finished() override { done.store(true); }
    juce::StringArray getMessages() {
        const juce::ScopedLock l(lock);
        return messages;
    }
    ProgressModule::Owner& owner;
    juce::CriticalSection lock;
    juce::StringArray messages;
    std::atomic<int> percents{0};
    int cancelAtPercent = 0;
    std::atomic<bool> done{false};
};

// Waits (bounded, generously) for the job's finished report and for its thread to end.
inline bool waitFinished(juce::Thread& thread, Recorder& r) {
    const bool ended = thread.waitForThreadToExit(120000);
    return ended && r.done.load();
}

}  // namespace velnatest
