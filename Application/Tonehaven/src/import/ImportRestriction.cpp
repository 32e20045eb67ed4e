/*
 * Derives the import lists and file filters from one constant table of audio formats, and tests
 * rate, channel count and format name against them. The constructor fills the lists once; the
 * reader and song forms of isValid only fetch three values and pass them to the form that decides.
 * hasExtension uses none of this state and works on whichever list the caller hands in.
 */
#include "ImportRestriction.h"

#include <cmath>

#include "file/AudioFileReadBase.h"
#include "models/TrackInfo.h"

namespace Tonehaven {

namespace {

struct AudioFormatInfo {
    const char* name;
    // Slots without an extension are null and the constructor's loops skip them. CD has none at
    // all, so it adds a format name but nothing to the filters.
    const char* extensions[4];
    bool canHoldPicture;
    bool accepted;
};

// Every audio format the readers know, with its file extensions.
const AudioFormatInfo AudioFormatInfoList[] = {
    {"WAV", {"wav"}, false, true},           {"BWF", {"wav"}, false, true},
    {"AIFF", {"aif", "aiff"}, true, true},   {"DSDIFF", {"dff"}, false, true},
    {"DSF", {"dsf"}, true, true},            {"WSD", {"wsd"}, false, true},
    {"MP3", {"mp3"}, true, true},            {"MPEG", {"mp2"}, false, false},
    {"WMA", {"wma"}, false, false},          {"AAC", {"m4a"}, true, true},
    {"ALAC", {"m4a"}, true, true},           {"FLAC", {"fla", "flac"}, true, true},
    {"CD", {}, false, true},
};

const char* const ImageFileExtensions[] = {"jpg", "jpeg", "png"};

const uint32_t AvailableSampleRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000,
                                         2822400, 5644800, 11289600};

}  // namespace

ImportRestriction* ImportRestriction::getInstance() {
    static ImportRestriction instance;
    return &instance;
}

ImportRestriction::ImportRestriction() {
    m_sampleRates.assign(std::begin(AvailableSampleRates), std::end(AvailableSampleRates));
    m_channels = {1, 2};
    for (const AudioFormatInfo& format : AudioFormatInfoList) {
        if (!format.accepted) continue;
        m_formatNames.add(format.name);
        // WAV and BWF both bring wav, AAC and ALAC both bring m4a; adding only what is absent
        // keeps each pattern single in the filter.
        for (const char* extension : format.extensions)
            if (extension != nullptr) m_audioExtensions.addIfNotAlreadyThere(extension);
    }
    for (const juce::String& extension : m_audioExtensions) m_audioFilter << "*." << extension << ";";
    m_audioFilter << "*.prj;*.thsl";
    for (const char* extension : ImageFileExtensions) m_imageExtensions.add(extension);
    m_pictureSourceExtensions = m_imageExtensions;
    for (const AudioFormatInfo& format : AudioFormatInfoList) {
        if (!format.accepted || !format.canHoldPicture) continue;
        for (const char* extension : format.extensions)
            if (extension != nullptr) m_pictureSourceExtensions.addIfNotAlreadyThere(extension);
    }
    for (const juce::String& extension : m_pictureSourceExtensions) m_pictureSourceFilter << "*." << extension << ";";
}

bool ImportRestriction::isValid(double sampleRate, uint32_t numChannels, const juce::String& formatName) const {
    // The range test must come before the cast, since NaN, infinity or a value beyond uint32_t has
    // no usable integer result. A rate of 44099.6 rounds to 44100 and passes; 44101 fails the
    // lookup below.
    if (!std::isfinite(sampleRate) || sampleRate < 0.0 || sampleRate > 1.0e9) return false;
    const auto rate = uint32_t(std::lround(sampleRate));
    if (std::find(m_sampleRates.begin(), m_sampleRates.end(), rate) == m_sampleRates.end()) return false;
    if (std::find(m_channels.begin(), m_channels.end(), numChannels) == m_channels.end()) return false;
    return m_formatNames.contains(formatName, false);
}

bool ImportRestriction::isValid(const CAudioFileReadBase* reader) const {
    if (reader == nullptr) return false;
    const char* format = reader->GetFormatUniqueID();
    return isValid(double(reader->GetSampleRate()), reader->GetNumChannels(), format ? juce::String(format) : juce::String());
}

bool ImportRestriction::isValid(const TrackInfo& song) const {
    return isValid(double(song.getSampleRate()), song.getNumChannels(), song.getFormatID());
}

bool ImportRestriction::hasExtension(const juce::String& path, const juce::StringArray& extensions) {
    const int dot = path.lastIndexOfChar('.');
    // A slash after the last dot means that the dot belongs to a folder: /music.old/song has no
    // extension, while /music.old/song.FLAC matches flac.
    if (dot < 0 || path.indexOfChar(dot, '/') >= 0) return false;
    const juce::String extension = path.substring(dot + 1);
    for (const juce::String& candidate : extensions)
        if (extension.equalsIgnoreCase(candidate)) return true;
    return false;
}

}  // namespace Tonehaven
