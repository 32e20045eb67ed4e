// The framework's thumbnail cache, compiled as the framework ships it.
#include "gui/controls/JuceThumbnailParts.h"

#include <juce_audio_utils/gui/juce_AudioThumbnailCache.cpp>
