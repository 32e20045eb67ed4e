#pragma once
// What the song readers share. Each is a source made of owned child sources: a track of
// piece readers, a section of track readers, a song of section readers. A track and a song
// play their children one after another, with the same positions and the same seamless
// reads; a section plays its children side by side.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "AudioPlayerInput.h"
#include "util/DsdUtil.h"
#include "util/TextUtil.h"
#include "util/PcmUtil.h"

namespace songread {

// Silence over [offset, offset + count) of the channels; DSD counts and offsets are in
// bits (silence is the byte 0x96).
inline void FillSilence(int32_t* const* channels, uint32_t count, uint16_t numChannels, uint32_t offset) {
    CPcmUtil::FillSilence(channels, count, numChannels, offset);
}
inline void FillSilence(float* const* channels, uint32_t count, uint16_t numChannels, uint32_t offset) {
    CPcmUtil::FillSilence(channels, count, numChannels, offset);
}
inline void FillSilence(uint8_t* const* channels, uint32_t count, uint16_t numChannels, uint32_t offset) {
    CDsdUtil::FillSilence(channels, count / 8, numChannels, offset / 8, false);
}

// Copies [offset, offset + count) of one channel buffer into another (nothing when either is
// null).
inline void CopyChannel(const int32_t* src, int32_t* dest, uint32_t count, uint32_t offset) {
    CPcmUtil::Copy(&src, &dest, count, 1, offset, offset);
}
inline void CopyChannel(const float* src, float* dest, uint32_t count, uint32_t offset) {
    CPcmUtil::Copy(&src, &dest, count, 1, offset, offset);
}
inline void CopyChannel(const uint8_t* src, uint8_t* dest, uint32_t count, uint32_t offset) {
    CDsdUtil::Copy(&src, &dest, count / 8, 1, offset / 8, offset / 8);
}

template <typename Child>
using Children = std::vector<std::unique_ptr<Child>>;

// The first child's answer, or the fallback when there is no child.
template <typename Child, typename Get, typename Value>
Value First(const Children<Child>& children, Get get, Value fallback) {
    return children.empty() ? fallback : static_cast<Value>(get(*children.front()));
}

template <typename Child, typename Get>
auto Largest(const Children<Child>& children, Get get) -> decltype(get(*children.front())) {
    decltype(get(*children.front())) largest{};
    for (const auto& child : children) largest = std::max(largest, get(*child));
    return largest;
}

template <typename Child, typename Get>
bool Any(const Children<Child>& children, Get get) {
    return std::any_of(children.begin(), children.end(), [&](const auto& child) { return get(*child); });
}

template <typename Child>
int64_t SumOfSamples(const Children<Child>& children) {
    int64_t total = 0;
    for (const auto& child : children) total += child->GetNumSamples();
    return total;
}

// The samples of the children before the current one plus the current one's position.
template <typename Child>
int64_t Position(const Children<Child>& children, size_t current) {
    if (current >= children.size()) return 0;
    int64_t position = children[current]->GetCurSamplePosition();
    for (size_t i = 0; i < current; ++i) position += children[i]->GetNumSamples();
    return position;
}

// Makes the child that holds the position current and positions it there (the last child
// takes any position beyond the end, which it clamps); every later child goes back to its
// start. A negative position is the start. Returns the new position.
template <typename Child>
int64_t Seek(const Children<Child>& children, size_t& current, int64_t position) {
    if (children.empty()) return 0;
    position = std::max<int64_t>(position, 0);
    size_t i = 0;
    while (children[i]->GetNumSamples() < position && i + 1 < children.size()) {
        position -= children[i]->GetNumSamples();
        ++i;
    }
    current = i;
    children[i]->SetCurSamplePosition(position);
    for (size_t later = i + 1; later < children.size(); ++later) children[later]->SetCurSamplePosition(0);
    return Position(children, current);
}

// Reads up to count frames from the current child on, moving to the next child only when
// the current one has nothing left: a short read inside a child ends the read.
template <typename Child, typename Sample>
uint32_t Read(const Children<Child>& children, size_t& current, Sample** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr || current >= children.size()) return 0;
    uint32_t delivered = children[current]->ReadAudioData(channels, count, offset);
    while (delivered < count) {
        if (children[current]->GetNumSamplesLeft() > 0 || current + 1 >= children.size()) break;
        ++current;
        delivered += children[current]->ReadAudioData(channels, count - delivered, offset + delivered);
    }
    return delivered;
}

// The properties that every level takes from its first child or from any child, with the
// values of a source without children (44100 Hz, 16 bits, lossless, its own empty tag).
template <typename Child>
class CSongReadNode : public CAudioPlayerInput {
public:
    static constexpr uint32_t kDefaultSampleRate = 44100;
    static constexpr uint16_t kDefaultBitsPerSample = 16;

    ~CSongReadNode() override { ReleaseChildren(); }

    // The first child's format ID; the empty text without children.
    const char* GetFormatUniqueID() const {
        return First(m_children, [](const Child& c) { return c.GetFormatUniqueID(); }, CTextUtil::m_sBlankText);
    }

    uint32_t GetSampleRate() const override {
        return First(m_children, [](const Child& c) { return c.GetSampleRate(); }, kDefaultSampleRate);
    }
    uint16_t GetBitsPerSample() const override {
        return First(m_children, [](const Child& c) { return c.GetBitsPerSample(); }, kDefaultBitsPerSample);
    }
    bool IsLossless() const override {
        return First(m_children, [](const Child& c) { return c.IsLossless(); }, true);
    }
    bool IsCompressed() const override {
        return First(m_children, [](const Child& c) { return c.IsCompressed(); }, false);
    }
    bool IsVBR() const override {
        return First(m_children, [](const Child& c) { return c.IsVBR(); }, false);
    }
    bool IsFloatingPoint() const override {
        return First(m_children, [](const Child& c) { return c.IsFloatingPoint(); }, false);
    }
    MetadataTag* GetMetadataTagPtr() override {
        return m_children.empty() ? &m_metadataTag : m_children.front()->GetMetadataTagPtr();
    }
    bool IsProcessingInternally() const override {
        return Any(m_children, [](const Child& c) { return c.IsProcessingInternally(); });
    }
    void GiveInternalProcessPriority() override {
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) (*it)->GiveInternalProcessPriority();
    }
    // The mean percentage of the children that are processing internally; 0 when none is.
    double GetInternalProcessPercent() const override {
        double sum = 0.0;
        int processing = 0;
        for (const auto& child : m_children) {
            if (!child->IsProcessingInternally()) continue;
            sum += child->GetInternalProcessPercent();
            ++processing;
        }
        return processing == 0 ? 0.0 : sum / processing;
    }
    bool IsOnSlowDrive() const override {
        return Any(m_children, [](const Child& c) { return c.IsOnSlowDrive(); });
    }
    void Reload() override {
        for (const auto& child : m_children) child->Reload();
    }
    bool NeedsReloadWhenAudioDeviceSampleRateChanged() const override {
        return First(m_children, [](const Child& c) { return c.NeedsReloadWhenAudioDeviceSampleRateChanged(); },
                     false);
    }

protected:
    // Deletes the children from the last to the first.
    void ReleaseChildren() {
        while (!m_children.empty()) m_children.pop_back();
    }

    Children<Child> m_children;
};

// A node whose children play one after another: it is as long as all of them, as wide as
// the widest, and its position is that of the current child after all before it.
template <typename Child>
class CSongReadSequence : public CSongReadNode<Child> {
    using Node = CSongReadNode<Child>;

public:
    uint16_t GetNumChannels() const override {
        return Largest(m_children, [](const Child& c) { return c.GetNumChannels(); });
    }
    uint32_t GetBitRate() const override {
        return First(m_children, [](const Child& c) { return c.GetBitRate(); },
                     uint32_t{Node::kDefaultSampleRate} * Node::kDefaultBitsPerSample);
    }
    int64_t GetNumSamples() const override { return SumOfSamples(m_children); }
    int64_t GetCurSamplePosition() const override { return Position(m_children, m_current); }
    int64_t SetCurSamplePosition(int64_t position) override { return Seek(m_children, m_current, position); }
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override {
        return Read(m_children, m_current, channels, count, offset);
    }
    uint32_t ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) override {
        return Read(m_children, m_current, channels, count, offset);
    }
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override {
        return Read(m_children, m_current, channels, count, offset);
    }
    // The current child's.
    bool AudioDataReadErrorOccured() const override {
        return m_current < m_children.size() && m_children[m_current]->AudioDataReadErrorOccured();
    }

protected:
    void ReleaseChildren() {
        Node::ReleaseChildren();
        m_current = 0;
    }

    using Node::m_children;
    size_t m_current = 0;
};

}  // namespace songread
