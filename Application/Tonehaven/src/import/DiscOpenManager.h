#pragma once
// Finds the discs the user can play from the song library: DSD discs (data discs holding a
// "DSD_DISC" folder of DSF files) and audio CDs, among the volumes mounted under the volumes
// root, each described by a DiscInfo record.
#include <juce_core/juce_core.h>

#include <functional>

class DiscOpenManager {
public:
    static constexpr const char* kDiscTypeDsdDiscKey = "DiscOpen_DiscType_DsdDisc";
    static constexpr const char* kDiscTypeAudioCDKey = "DiscOpen_DiscType_AudioCD";

    class DiscInfo {
    public:
        virtual ~DiscInfo() = default;
        // kDiscTypeDsdDiscKey or kDiscTypeAudioCDKey (also the key of the type's name).
        const char* type = kDiscTypeDsdDiscKey;
        // Full path of the volume folder; identifies the disc.
        juce::String volumePath;
        juce::String name;
        int trackCount = 0;
        double totalSeconds = 0.0;
        // What the track readers open: the "DSD_DISC" folder, or the CD's volume.
        juce::StringArray importPaths;
    };
    using DiscList = juce::OwnedArray<DiscInfo>;
    // Asked between files and volumes; true ends the scan early with what was found so far.
    using StopCheck = std::function<bool()>;

    virtual ~DiscOpenManager() = default;

    // Empties the list and fills it with the discs mounted now.
    void scan(DiscList& list, const StopCheck& shouldStop = {});
    // Appends a record when the volume is a DSD disc; true when it did.
    bool addIfDsdDisc(const juce::File& volume, DiscList& list, const StopCheck& shouldStop = {});
    // Appends a record when the volume is an audio CD with tracks; true when the volume
    // opened as an audio CD.
    bool addIfAudioCD(const juce::File& volume, DiscList& list);

    // The files below a folder whose names end in ".dsf", symbolic-link cycles left out.
    static juce::Array<juce::File> findDsfFiles(const juce::File& folder, const StopCheck& shouldStop = {});
};
