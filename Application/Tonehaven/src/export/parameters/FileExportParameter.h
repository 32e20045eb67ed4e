#pragma once
// The settings of an export to audio files: output folder (with its history), format, file
// type, sample rate, bit depth, quality option and converter quality. The choices follow the
// file writers' capabilities, asked of the file layer; a change walks down the chain format ->
// file type -> rate -> bit depth (or quality option), each step reported.
#include "ExportParameter.h"

namespace Tonehaven {

// The format numbers, rates and bit depths that the file-export and recording sets share,
// with the capability questions both ask of the file layer.
namespace ExportFormats {
inline constexpr int kNumFormatNumbers = 13;
extern const char* const kFileFormatIDs[kNumFormatNumbers];
extern const char* const kFileFormatNames[kNumFormatNumbers];
inline constexpr int kNumSampleRates = 11;
extern const int kSampleRates[kNumSampleRates];
inline constexpr int kNumBitDepths = 4;
extern const int kBitDepths[kNumBitDepths];
// The formats a recorder project can be written in: WAV, BWF, DSDIFF, DSF, WSD.
bool isRecorderProjectFormat(int formatNumber);
// The identifier of a format number; empty outside the table.
juce::String formatID(int formatNumber);

// Position 0 (mono) when the format allows one channel, 1 (stereo) when two, 2 (recorder
// project) for the recorder-project formats.
juce::BigInteger fileTypeEnablements(int formatNumber);
// The positions of kSampleRates that the format allows for the channel count.
juce::BigInteger sampleRateEnablements(const juce::String& id, int channels);
// The positions of kBitDepths that the format allows for (channels, rate); with the recorder
// project type 32 bits never and 16 bits only at 44100 or 48000 Hz.
juce::BigInteger bitDepthEnablements(const juce::String& id, int channels, int rate, bool recorderProject);
// The quality options (bits per second) of the format for (channels, rate, bits).
juce::Array<int> qualityOptions(const juce::String& id, int channels, int rate, int bits);
// The display texts of the rates, the bit depths ("16 bit", "32 bit (float)") and the file
// types, in position order.
juce::StringArray sampleRateTexts();
juce::StringArray bitDepthTexts();
juce::StringArray fileTypeTexts();
}  // namespace ExportFormats

class FileExportParameter : public ExportParameter {
public:
    enum Index {
        kOutputPath = 0,
        kFormat = 1,
        kFileType = 2,
        kSampleRate = 3,
        kBitDepth = 4,
        kQualityOption = 5,
        kConverterQuality = 6
    };
    static constexpr int kNumParameters = 7;
    // File type positions (and values).
    enum FileType { kMono = 0, kStereo = 1, kRecorderProject = 2 };
    static const char* const kParameterKeys[kNumParameters];
    static const char* const kConverterQualityKeys[2];
    // The format numbers in position order.
    static const int kFormats[9];

    FileExportParameter();
    FileExportParameter(const FileExportParameter& other);

    int getParameterType(int index) const override;
    juce::Array<int> getIntChoices(int index) const override;
    juce::StringArray getStringChoices(int index) const override;
    juce::BigInteger getEnablements(int index) const override;
    bool fixToValidIndex(int index, int& position) const override;
    bool fixToValidText(int index, juce::String& text) const override;
    void resolveRestrictions(int index) override;
    juce::String getKeyName(int index) const override;
    void writeAdditionalPreferences() override;
    void readAdditionalPreferences() override;

    juce::String getFormatUniqueID() const;
    int getNumChannels() const;
    int getSampleRate() const;
    int getBitDepth() const;
    int getQualityOption() const;
    int getConverterQuality() const;
    bool isQualityOptionsSelectable() const;

    const juce::StringArray& getOutputPathHistory() const { return m_outputPathHistory; }
    void setOutputPathHistory(const juce::StringArray& paths) { m_outputPathHistory = paths; }

    // The user's music folder, the default output folder.
    static juce::File musicFolder();

private:
    // Bits of the highest enabled bit-depth position (0 with none).
    int highestEnabledBits() const;

    juce::StringArray m_outputPathHistory;
};

}  // namespace Tonehaven
