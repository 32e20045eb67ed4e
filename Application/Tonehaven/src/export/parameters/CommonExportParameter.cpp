/*
 * Answers the base class's questions about each setting: its kind, its allowed values, their
 * localized texts, which of them can be picked now and the key it is stored under. Values and
 * texts run in parallel, so position n in getStringChoices must describe position n in
 * getIntChoices, and the bits of getEnablements count the same positions. The source setting reads
 * the live state of the host and the playlist manager, so its answers can differ from one call to
 * the next. The temporary folder is the one text setting and has a history that is saved with it.
 */
#include "CommonExportParameter.h"

#include <filesystem>
#include <system_error>

#include "TonehavenPlaylist.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "models/PlaylistManager.h"

namespace Tonehaven {

// The two source arrays stand for the same values 0 and 1; just the wording of the second differs,
// so a stored source stays valid when the user changes between playlists and discs.
const char* const CommonExportParameter::kSourceKeysAtPlaylist[2] = {"Export_Source_CurrentSong",
                                                                     "Export_Source_SelectedPlaylist"};
const char* const CommonExportParameter::kSourceKeysAtDisc[2] = {"Export_Source_CurrentSong",
                                                                 "Export_Source_SelectedDisc"};
const char* const CommonExportParameter::kDsdFilterKeys[3] = {"Export_Filter_Sharp", "Export_Filter_Soft",
                                                              "Export_Filter_Off"};
const char* const CommonExportParameter::kNormalizeModeKeys[3] = {"Export_Normalize_Off", "Export_Normalize_Each",
                                                                  "Export_Normalize_All"};
const char* const CommonExportParameter::kDitherTypeKeys[3] = {"Export_Dither_None", "Export_Dither_Tpdf",
                                                               "Export_Dither_NoiseShaping"};
const char* const CommonExportParameter::kPhonoEQTypeKeys[10] = {
    "Export_PhonoEQType_Off", "Export_PhonoEQType_RIAA",  "Export_PhonoEQType_RIAA_IEC", "Export_PhonoEQType_NAB",
    "Export_PhonoEQType_COLUMBIA", "Export_PhonoEQType_FFRR", "Export_PhonoEQType_AES", "Export_PhonoEQType_EU78",
    "Export_PhonoEQType_AM78", "Export_PhonoEQType_POSTWAR78"};
// Ordered like the Index enum, whose constants index it. A changed string no longer finds the
// value stored under the old one.
const char* const CommonExportParameter::kParameterKeys[kNumParameters] = {
    "Export_Common_Source",       "Export_Common_DsdFilter", "Export_Common_NormalizeMode",
    "Export_Common_DitherType",   "Export_Disc_TempDirectory", "Export_Common_PhonoEQType"};

namespace {

juce::StringArray localized(const char* const* keys, int count)
{
    juce::StringArray texts;
    for (int i = 0; i < count; ++i)
        texts.add(MiscUtil::getLocalizedString(keys[i]));
    return texts;
}

juce::Array<int> upTo(int count)
{
    juce::Array<int> values;
    for (int i = 0; i < count; ++i)
        values.add(i);
    return values;
}

// Decides the wording of the source choices. Without a manager the answer is false, which selects
// the playlist wording.
bool discGroupIsCurrent()
{
    PlaylistManager* manager = PlaylistManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->getCurrentPlaylistGroupIndex() == 1;
}

}  // namespace

CommonExportParameter::CommonExportParameter() : ExportParameter(kNumParameters)
{
    setParameterValue(kSource, 0, true);
    setParameterValue(kDsdFilter, 0, true);
    setParameterValue(kNormalizeMode, 0, true);
    setParameterValue(kDitherType, 0, true);
    setParameterText(kTempDirectory, systemTemporaryFolder().getFullPathName(), true);
    setParameterValue(kPhonoEQType, 0, true);
}

CommonExportParameter::CommonExportParameter(const CommonExportParameter& other)
    : ExportParameter(other), m_tempDirectoryHistory(other.m_tempDirectoryHistory)
{
}

juce::File CommonExportParameter::systemTemporaryFolder()
{
    // The overload with an error code reports failure without throwing, so an unusable system
    // setting ends in the /tmp fallback and not in an exception from the constructor.
    std::error_code error;
    const std::filesystem::path path = std::filesystem::temp_directory_path(error);
    return juce::File(error || path.empty() ? juce::String("/tmp") : juce::String(path.string()));
}

int CommonExportParameter::getParameterType(int index) const
{
    if (index == kTempDirectory)
        return kText;
    return index >= 0 && index < kNumParameters ? kChoice : kNoSuchSetting;
}

juce::Array<int> CommonExportParameter::getIntChoices(int index) const
{
    switch (index) {
        case kSource: return upTo(2);
        // Listed in reverse, so position and value differ here: position 0 holds value 2, the
        // "Off" key, and position 2 holds value 0, the "Sharp" key.
        case kDsdFilter: return {2, 1, 0};
        case kNormalizeMode:
        case kDitherType: return upTo(3);
        case kPhonoEQType: return upTo(10);
        default: return {};
    }
}

juce::StringArray CommonExportParameter::getStringChoices(int index) const
{
    switch (index) {
        case kSource: return localized(discGroupIsCurrent() ? kSourceKeysAtDisc : kSourceKeysAtPlaylist, 2);
        // Goes through the values and not through the key array, so that the texts follow the
        // reversed order. Passing the array to localized() would label value 2 as "Sharp".
        case kDsdFilter: {
            juce::StringArray texts;
            for (int value : getIntChoices(kDsdFilter))
                texts.add(MiscUtil::getLocalizedString(kDsdFilterKeys[value]));
            return texts;
        }
        case kNormalizeMode: return localized(kNormalizeModeKeys, 3);
        case kDitherType: return localized(kDitherTypeKeys, 3);
        case kPhonoEQType: return localized(kPhonoEQTypeKeys, 10);
        default: return {};
    }
}

juce::BigInteger CommonExportParameter::getEnablements(int index) const
{
    juce::BigInteger enabled;
    if (index == kSource) {
        // The current song: the host has one. The song list: a current playlist with rows that
        // is not the library.
        const CTHHost* host = CTHHost::GetInstance();
        // Record ID 0 counts as no current song.
        enabled.setBit(0, host != nullptr && host->GetCurrentRecordID() != 0);
        if (PlaylistManager* manager = PlaylistManager::getInstanceWithoutCreating()) {
            TonehavenPlaylist* playlist = manager->getCurrentPlaylist();
            enabled.setBit(1, playlist != nullptr && playlist != manager->getLibraryPlaylist() &&
                                  playlist->GetNumRecords() > 0);
        }
        return enabled;
    }
    // Each choice of the other settings can be picked. The temporary folder and unknown indexes
    // have no choices, so their set stays empty.
    enabled.setRange(0, getIntChoices(index).size(), true);
    return enabled;
}

// Replaces the proposed text with the folder that chooseFolder returns, given the proposal, the
// stored folder and the system's temporary folder. Other indexes are refused with their text
// untouched.
bool CommonExportParameter::fixToValidText(int index, juce::String& text) const
{
    if (index != kTempDirectory)
        return false;
    text = chooseFolder(text, getParameterText(kTempDirectory), systemTemporaryFolder());
    return true;
}

juce::String CommonExportParameter::getKeyName(int index) const
{
    return index >= 0 && index < kNumParameters ? juce::String(kParameterKeys[index]) : juce::String();
}

// The history goes under the key of the folder setting itself; reading must use the same key to
// find it again.
void CommonExportParameter::writeAdditionalPreferences()
{
    writePathList(kParameterKeys[kTempDirectory], m_tempDirectoryHistory);
}

void CommonExportParameter::readAdditionalPreferences()
{
    m_tempDirectoryHistory = readPathList(kParameterKeys[kTempDirectory]);
}

}  // namespace Tonehaven
