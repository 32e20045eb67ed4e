#pragma once
// The settings that file export and disc burning share: which songs, the DSD-to-PCM filter,
// normalisation, dither, the temporary folder of disc images (with its history) and the phono
// equalisation.
#include "ExportParameter.h"

namespace Tonehaven {

class CommonExportParameter : public ExportParameter {
public:
    enum Index { kSource = 0, kDsdFilter = 1, kNormalizeMode = 2, kDitherType = 3, kTempDirectory = 4, kPhonoEQType = 5 };
    static constexpr int kNumParameters = 6;
    // Source values: 0 the current song, 1 the selected song list.
    enum Source { kSourceCurrentSong = 0, kSourceSelectedPlaylist = 1 };

    static const char* const kSourceKeysAtPlaylist[2];
    static const char* const kSourceKeysAtDisc[2];
    static const char* const kDsdFilterKeys[3];  // indexed by value
    static const char* const kNormalizeModeKeys[3];
    static const char* const kDitherTypeKeys[3];
    static const char* const kPhonoEQTypeKeys[10];
    static const char* const kParameterKeys[kNumParameters];

    CommonExportParameter();
    CommonExportParameter(const CommonExportParameter& other);

    int getParameterType(int index) const override;
    juce::Array<int> getIntChoices(int index) const override;
    juce::StringArray getStringChoices(int index) const override;
    juce::BigInteger getEnablements(int index) const override;
    bool fixToValidText(int index, juce::String& text) const override;
    juce::String getKeyName(int index) const override;
    void writeAdditionalPreferences() override;
    void readAdditionalPreferences() override;

    // The temporary-folder history (the preferences window replaces it when confirmed).
    const juce::StringArray& getTempDirectoryHistory() const { return m_tempDirectoryHistory; }
    void setTempDirectoryHistory(const juce::StringArray& paths) { m_tempDirectoryHistory = paths; }

    // The system's temporary folder.
    static juce::File systemTemporaryFolder();

private:
    juce::StringArray m_tempDirectoryHistory;
};

}  // namespace Tonehaven
