#pragma once
// Small stand-ins for the song model's tests: songs of files, a listener that records its calls, a sink that
// keeps what it is given, and a source of fixed metadata.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/AudioFileReadBase.h"
#include "file/AudioPlayerInput.h"
#include "file/AudioRecorderOutput.h"
#include "file/HighcrestFileUtil.h"
#include "models/TrackInfo.h"
#include "support/TestSupport.h"

namespace modeltest {

// The song of one audio file, opened through the reader factory.
inline std::unique_ptr<Tonehaven::TrackInfo> songOfFile(const std::string& path) {
    std::unique_ptr<CAudioFileReadBase> reader(
        HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(path), false));
    EXPECT_NE(reader, nullptr) << path;
    return reader ? std::make_unique<Tonehaven::TrackInfo>(reader.get()) : nullptr;
}

struct RecordingListener : Tonehaven::TrackInfoListener {
    std::vector<std::string> calls;
    void songMarkerChanged(Tonehaven::TrackInfo*, int index) override { calls.push_back("marker " + std::to_string(index)); }
    void songTextChanged(Tonehaven::TrackInfo*, int slot) override { calls.push_back("text " + std::to_string(slot)); }
    void songPictureChanged(Tonehaven::TrackInfo*) override { calls.push_back("picture"); }
    void songControlChanged(Tonehaven::TrackInfo*, int index) override { calls.push_back("control " + std::to_string(index)); }
    void songReloaded(Tonehaven::TrackInfo*) override { calls.push_back("reloaded"); }
};

class KeepingSink : public CAudioRecorderOutput {
public:
    explicit KeepingSink(uint32_t rate) : m_rate(rate) {}
    void RemoveFile() override {}
    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetNumChannels() const override { return 2; }
    uint16_t GetBitsPerSample() const override { return 24; }
    const std::vector<uint64_t>& markers() const { return m_markers; }
    std::wstring field(MetadataTag::MetadataText which) { return GetMetadataTagPtr()->GetMetadataTextW(which); }

private:
    uint32_t m_rate;
};

class TagSource : public CAudioPlayerInput {
public:
    uint32_t GetSampleRate() const override { return 44100; }
    uint16_t GetBitsPerSample() const override { return 16; }
    uint16_t GetNumChannels() const override { return 2; }
    int64_t GetNumSamples() const override { return 441000; }
    int64_t GetCurSamplePosition() const override { return 0; }
    int64_t SetCurSamplePosition(int64_t) override { return 0; }
    std::vector<uint64_t> GetMarkers() const override { return markers; }
    void set(MetadataTag::MetadataText which, const std::wstring& text) {
        GetMetadataTagPtr()->SetMetadataTextW(which, text, false);
    }
    std::vector<uint64_t> markers;
};

}  // namespace modeltest
