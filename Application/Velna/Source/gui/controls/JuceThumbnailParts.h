#pragma once
// The framework's thumbnail interface and its thumbnail cache, taken from its audio utilities
// module without the rest of that module (plug-in hosting, players, device selectors), which
// the recording application does not use. JuceThumbnailParts.cpp compiles the cache's source.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <juce_audio_utils/gui/juce_AudioThumbnailBase.h>
#include <juce_audio_utils/gui/juce_AudioThumbnailCache.h>
