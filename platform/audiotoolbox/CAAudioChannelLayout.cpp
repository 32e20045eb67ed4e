#include "platform/audiotoolbox/CAAudioChannelLayout.h"

namespace platform {

CAAudioChannelLayout CAAudioChannelLayout::ForChannels(UInt32 numberChannels) {
    switch (numberChannels) {
    case 0: return CAAudioChannelLayout();
    case 1: return CAAudioChannelLayout(kAudioChannelLayoutTag_Mono);
    case 2: return CAAudioChannelLayout(kAudioChannelLayoutTag_Stereo);
    default: return CAAudioChannelLayout(kAudioChannelLayoutTag_DiscreteInOrder | (numberChannels & 0xFFFF));
    }
}

}  // namespace platform
