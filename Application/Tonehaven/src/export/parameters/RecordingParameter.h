#pragma once
// The file settings of recording from an input: PCM format, DSD format, file type, sample
// rate and bit depth. File type, rate and bit depth are judged on the PCM format; the
// recording-settings window picks the DSD format when the device runs at a DSD rate.
#include "ExportParameter.h"

namespace Tonehaven {

class RecordingParameter : public ExportParameter {
public:
    enum Index { kPcmFormat = 0, kDsdFormat = 1, kFileType = 2, kSampleRate = 3, kBitDepth = 4 };
    static constexpr int kNumParameters = 5;
    static const char* const kParameterKeys[kNumParameters];
    static const int kPcmFormats[3];
    static const int kDsdFormats[3];

    RecordingParameter();
    RecordingParameter(const RecordingParameter& other) = default;

    int getParameterType(int index) const override;
    juce::Array<int> getIntChoices(int index) const override;
    juce::StringArray getStringChoices(int index) const override;
    juce::BigInteger getEnablements(int index) const override;
    bool fixToValidIndex(int index, int& position) const override;
    void resolveRestrictions(int index) override;
    juce::String getKeyName(int index) const override;

    // The identifier of the selected DSD format (dsd) or PCM format; empty with none selected.
    juce::String getFormatUniqueID(bool dsd) const;
    int getBitDepth() const;

private:
    int getNumChannels() const { return getParameterIndex(kFileType) == 0 ? 1 : 2; }
    int getSampleRate() const;
};

}  // namespace Tonehaven
