#pragma once
// A channel layout of the audio file services, held by value: the standard layout for a
// channel count (mono, stereo, otherwise the channels in order) or a layout tag.
#include "platform/audiotoolbox/AudioToolboxTypes.h"

namespace platform {

class CAAudioChannelLayout {
public:
    // No layout (the tag that describes channels one by one, with none described).
    CAAudioChannelLayout() = default;
    explicit CAAudioChannelLayout(AudioChannelLayoutTag tag) { mLayout.mChannelLayoutTag = tag; }

    // Mono for 1 channel, stereo for 2, the discrete channels in order for any other count.
    static CAAudioChannelLayout ForChannels(UInt32 numberChannels);

    AudioChannelLayoutTag Tag() const { return mLayout.mChannelLayoutTag; }
    UInt32 NumberChannels() const { return AudioChannelLayoutTag_GetNumberOfChannels(mLayout.mChannelLayoutTag); }
    // False for the empty layout.
    bool IsValid() const { return NumberChannels() != 0; }

    const AudioChannelLayout& Layout() const { return mLayout; }
    UInt32 Size() const { return UInt32(sizeof(AudioChannelLayout)); }

private:
    AudioChannelLayout mLayout;
};

}  // namespace platform
