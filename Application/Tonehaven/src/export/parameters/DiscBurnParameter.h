#pragma once
// The settings of burning an audio CD or a DSD disc and of erasing a disc: disc format, drive,
// write speed, album title and artist, gap between songs and erase mode. The drive list, the
// drive's speeds and the inserted medium come from the burner proxy of the export manager,
// which copies of the set share. It also keeps the drives for which the user asked not to be
// warned again that audio-CD gap settings may fail.
#include "ExportParameter.h"

class CAudioDiscBurnProxy;

namespace Tonehaven {

class DiscBurnParameter : public ExportParameter {
public:
    enum Index { kDiscFormat = 0, kDrive = 1, kWriteSpeed = 2, kAlbumTitle = 3, kAlbumArtist = 4, kGap = 5, kEraseMode = 6 };
    static constexpr int kNumParameters = 7;
    enum DiscFormat { kAudioCD = 0, kDsdDisc = 1 };
    static constexpr int kCDSpeed1x = 176;    // kB/s
    static constexpr int kDVDSpeed1x = 1385;  // kB/s

    static const char* const kDiscFormatKeys[2];
    static const char* const kEraseModeKeys[2];
    static const char* const kParameterKeys[kNumParameters];
    static const float kGenericCDWriteSpeeds[14];
    static const float kGenericDVDWriteSpeeds[9];

    explicit DiscBurnParameter(CAudioDiscBurnProxy& burner);
    DiscBurnParameter(const DiscBurnParameter& other);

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

    int getDiscFormat() const { return getParameterIndex(kDiscFormat); }
    int getBitDepth() const { return getDiscFormat() == kAudioCD ? 16 : 1; }
    int getSampleRate() const;
    int getDriveIndex() const { return getParameterIndex(kDrive); }
    int getWriteSpeed() const { return getParameterValue(kWriteSpeed); }
    juce::String getAlbumTitle() const { return getParameterText(kAlbumTitle); }
    juce::String getAlbumArtist() const { return getParameterText(kAlbumArtist); }
    float getGapBetweenSongs() const;
    int getEraseMode() const { return getParameterValue(kEraseMode); }

    void setMetaDataFromSonglist(bool currentSongOnly);
    void refreshDriveList();
    bool shouldShowPreGapWarning() const;
    void setCurrentDriveShowsPreGapWarning(bool show);
    void clearDrivesWhichHidesWarnings();
    // Forgets the stored drives only (no disc-burn set needed).
    static void clearStoredDrivesWhichHideWarnings();

    CAudioDiscBurnProxy& getBurner() const { return m_burner; }
    const juce::StringArray& getDrivesWhichHideWarnings() const { return m_drivesHidingWarnings; }

    // The display text of a write speed in kB/s for the 1x speed of a format.
    static juce::String writeSpeedText(int kbps, int speed1x);

private:
    juce::String selectedProductName() const;

    CAudioDiscBurnProxy& m_burner;
    juce::StringArray m_drivesHidingWarnings;
};

}  // namespace Tonehaven
