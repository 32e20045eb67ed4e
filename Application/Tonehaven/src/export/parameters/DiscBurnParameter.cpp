/*
 * Describes the settings of a disc burn and keeps the burner in step with them: choosing a drive
 * opens it, and the chosen write speed is passed on to it. The choices are not fixed, since drives
 * come from the burner's list and write speeds from the disc format together with the inserted
 * disc. Positions in the values, texts and enabled bits must therefore match while that state
 * stays the same. Album title and artist can be filled from the songs to burn. The drive and the
 * list of drives that hide the pre-gap warning are stored by name, outside the normal parameter
 * keys.
 */
#include "DiscBurnParameter.h"

#include <cmath>

#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "application/THPreferences.h"
#include "burn/AudioDiscBurnProxy.h"
#include "models/PlaylistManager.h"

namespace Tonehaven {

// Both key arrays are read in order, so the position of a key is the value it describes.
const char* const DiscBurnParameter::kDiscFormatKeys[2] = {"DiscBurn_DiscFormat_AudioCD", "DiscBurn_DiscFormat_DsdDisc28"};
const char* const DiscBurnParameter::kEraseModeKeys[2] = {"DiscErase_Quick", "DiscErase_Full"};
const char* const DiscBurnParameter::kParameterKeys[kNumParameters] = {"Export_Disc_Format", "", "", "", "",
                                                                        "Export_Disc_Gap", "Export_Disc_EraseMode"};
// Multiples of the single speed, offered when the inserted disc does not fit the chosen format and
// its real speeds are of no use. getIntChoices turns them into the unit of the burner's own
// speeds.
const float DiscBurnParameter::kGenericCDWriteSpeeds[14] = {1, 2, 4, 6, 8, 10, 12, 16, 20, 24, 32, 40, 48, 56};
const float DiscBurnParameter::kGenericDVDWriteSpeeds[9] = {1, 2, 2.4f, 3, 4, 5, 6, 8, 16};

namespace {

constexpr const char* kDriveNameKey = "Export_Drive_Name";
constexpr const char* kNumHidingDrivesKey = "Export_Num_Drives_Hides_Warnings";
// A prefix: the entry's number is appended, from 0 up to one less than the stored count.
constexpr const char* kHidingDriveKey = "Export_Drive_Hides_Warnings_";

// The disc types on which each format takes its write speeds from the burner. A type missing here
// gets the generic speeds.
const int kAudioCDDiscTypes[] = {kDiscTypeCDR, kDiscTypeCDRW};
const int kDsdDiscDiscTypes[] = {kDiscTypeDVDR, kDiscTypeDVDRDualLayer, kDiscTypeDVDRW,
                                 kDiscTypeDVDPlusR, kDiscTypeDVDPlusRDoubleLayer, kDiscTypeDVDPlusRW};

// Takes the array by reference so that its length comes from the type; lists of different lengths
// need no count or end marker.
template <size_t N>
bool contains(const int (&types)[N], int type)
{
    for (int t : types)
        if (t == type)
            return true;
    return false;
}

// Holds the preferences for one scope, pairing each CreateInstance with one ReleaseInstance on
// every way out. It cannot be copied, because a copy would release a second time without having
// acquired.
class PreferenceHold {
public:
    PreferenceHold() : m_preferences(CTHPreferences::CreateInstance()) {}
    ~PreferenceHold() { CTHPreferences::ReleaseInstance(); }
    PreferenceHold(const PreferenceHold&) = delete;
    PreferenceHold& operator=(const PreferenceHold&) = delete;
    CTHPreferences* operator->() const { return m_preferences; }

private:
    CTHPreferences* m_preferences;
};

juce::BigInteger allOf(int count)
{
    juce::BigInteger bits;
    if (count > 0)
        bits.setRange(0, count, true);
    return bits;
}

}  // namespace

// The values are set in the body because the overrides of this class are reached only once the
// base is built. The format comes before the write speed, whose choices depend on it.
DiscBurnParameter::DiscBurnParameter(CAudioDiscBurnProxy& burner) : ExportParameter(kNumParameters), m_burner(burner)
{
    setParameterValue(kDiscFormat, 0, true);
    setParameterValue(kDrive, 0, true);
    setParameterValue(kWriteSpeed, 0, true);
    setParameterText(kAlbumTitle, {}, true);
    setParameterText(kAlbumArtist, {}, true);
    setParameterValue(kGap, 0, true);
    setParameterValue(kEraseMode, 0, true);
}

DiscBurnParameter::DiscBurnParameter(const DiscBurnParameter& other)
    : ExportParameter(other), m_burner(other.m_burner), m_drivesHidingWarnings(other.m_drivesHidingWarnings)
{
}

int DiscBurnParameter::getParameterType(int index) const
{
    switch (index) {
        case kDiscFormat:
        case kDrive:
        case kWriteSpeed:
        case kGap:
        case kEraseMode:
            return kChoice;
        case kAlbumTitle:
        case kAlbumArtist:
            return kText;
        default:
            return kNoSuchSetting;
    }
}

juce::Array<int> DiscBurnParameter::getIntChoices(int index) const
{
    juce::Array<int> values;
    switch (index) {
        case kDiscFormat:
        case kEraseMode:
            values = {0, 1};
            break;
        // The value of a drive is its index in the burner's list, which fixToValidIndex and
        // selectedProductName rely on.
        case kDrive:
            for (size_t i = 0; i < m_burner->GetAvailableCDDrives().size(); ++i)
                values.add(static_cast<int>(i));
            break;
        case kWriteSpeed: {
            // 0 stands for the maximum speed and comes first whatever disc is inserted, so this
            // setting has at least one choice.
            values.add(0);
            const int type = m_burner->GetInsertedDiscType();
            const int format = getDiscFormat();
            // The burner's speeds count only when the inserted disc suits the format. With a CD-R
            // inserted and the DSD disc format chosen, the generic DVD speeds are listed instead.
            if ((format == kAudioCD && contains(kAudioCDDiscTypes, type)) ||
                (format == kDsdDisc && contains(kDsdDiscDiscTypes, type))) {
                for (uint32_t speed : m_burner->GetAvailableWriteSpeedsKbps())
                    values.add(static_cast<int>(speed));
            } else if (format == kDsdDisc) {
                for (float multiple : kGenericDVDWriteSpeeds)
                    values.add(static_cast<int>(std::lround(multiple * kDVDSpeed1x)));
            } else {
                for (float multiple : kGenericCDWriteSpeeds)
                    values.add(static_cast<int>(std::lround(multiple * kCDSpeed1x)));
            }
            break;
        }
        case kGap:
            values = {0, 1, 2, 3, 4, 5};
            break;
        default:
            break;
    }
    return values;
}

// Writes a speed as a multiple of speed1x, with one decimal, cut and not rounded, if the multiple
// is below 10 and the decimal is not 0. With speed1x 1000, 2400 gives r = 2 and t = 24 - 20 = 4,
// so "x2.4"; 4000 gives "x4" and 12500 gives "x12". speed1x must not be 0, as it is the divisor.
juce::String DiscBurnParameter::writeSpeedText(int kbps, int speed1x)
{
    if (kbps == 0)
        return MiscUtil::getLocalizedString("DiscBurn_MaxWriteSpeed");
    const unsigned v = static_cast<unsigned>(kbps), u = static_cast<unsigned>(speed1x);
    const unsigned r = v / u;
    const unsigned t = v * 10 / u - r * 10;
    if (r <= 9 && t >= 1)
        return juce::String::formatted("x%d.%d", static_cast<int>(r), static_cast<int>(t));
    return juce::String::formatted("x%d", static_cast<int>(r));
}

juce::StringArray DiscBurnParameter::getStringChoices(int index) const
{
    juce::StringArray texts;
    switch (index) {
        case kDiscFormat:
            for (const char* key : kDiscFormatKeys)
                texts.add(MiscUtil::getLocalizedString(key));
            break;
        case kEraseMode:
            for (const char* key : kEraseModeKeys)
                texts.add(MiscUtil::getLocalizedString(key));
            break;
        case kDrive: {
            const auto& drives = m_burner->GetAvailableCDDrives();
            for (const auto& drive : drives) {
                const juce::String name = juce::String(juce::CharPointer_UTF8(drive.vendorName)) + " " +
                                          juce::String(juce::CharPointer_UTF8(drive.productName));
                juce::String unique = name;
                // Numbers drives of the same name, because the drive is stored and restored by its
                // text and equal texts could not be told apart. Three equal drives become "name",
                // "name (2)" and "name (3)".
                for (int n = 2; texts.contains(unique); ++n)
                    unique = name + juce::String::formatted(" (%d)", n);
                texts.add(unique);
            }
            break;
        }
        case kWriteSpeed: {
            // The single speed must belong to the same format that getIntChoices used for the
            // values, or the multiples come out wrong.
            const int speed1x = getDiscFormat() == kDsdDisc ? kDVDSpeed1x : kCDSpeed1x;
            for (int value : getIntChoices(kWriteSpeed))
                texts.add(writeSpeedText(value, speed1x));
            break;
        }
        case kGap: {
            // Position 0 is the text for no gap; positions 1 to 5 are the gap in seconds, equal to
            // their values.
            texts.add(MiscUtil::getLocalizedString("DiscBurn_GapBetweenSongs_None"));
            const juce::String unit = MiscUtil::getLocalizedString("Unit_Second");
            for (int i = 1; i <= 5; ++i)
                texts.add(juce::String(i) + " " + unit);
            break;
        }
        default:
            break;
    }
    return texts;
}

juce::BigInteger DiscBurnParameter::getEnablements(int index) const
{
    switch (index) {
        case kDiscFormat:
        case kEraseMode:
            return allOf(2);
        case kDrive: {
            juce::BigInteger bits;
            const auto& drives = m_burner->GetAvailableCDDrives();
            // A drive that can write neither kind stays in the list with its bit clear, so the
            // positions still match the burner's indexes.
            for (size_t i = 0; i < drives.size(); ++i)
                if (drives[i].canWriteCDR || drives[i].canWriteDVDR)
                    bits.setBit(static_cast<int>(i));
            return bits;
        }
        case kWriteSpeed:
            return allOf(getIntChoices(kWriteSpeed).size());
        case kGap:
            // A gap can be chosen for audio CDs only; getGapBetweenSongs follows the same rule.
            return getDiscFormat() == kAudioCD ? allOf(6) : juce::BigInteger();
        default:
            return {};
    }
}

bool DiscBurnParameter::fixToValidIndex(int index, int& position) const
{
    // The generic check comes first, so a refused position never reaches the burner and OpenDrive
    // gets the position as the check left it.
    if (!fixToValidIndexGeneric(index, position))
        return false;
    // Every selection of a drive, a revalidation too, opens it on the burner.
    if (index == kDrive)
        m_burner->OpenDrive(static_cast<uint64_t>(position));
    return true;
}

// Album title and artist are free text, so they are accepted as they stand, empty ones included.
bool DiscBurnParameter::fixToValidText(int index, juce::String&) const
{
    return index == kAlbumTitle || index == kAlbumArtist;
}

// Passes the selected speed to the burner, where 0 is the entry for maximum speed. Other settings
// have nothing to pass on here.
void DiscBurnParameter::resolveRestrictions(int index)
{
    if (index == kWriteSpeed)
        m_burner->SetWriteSpeed(static_cast<uint32_t>(getWriteSpeed()));
}

juce::String DiscBurnParameter::getKeyName(int index) const
{
    return index >= 0 && index < kNumParameters ? juce::String(kParameterKeys[index]) : juce::String();
}

// Gives 0 while no format is selected. The DSD rate is 64 times the CD rate: 64 * 44100 = 2822400.
int DiscBurnParameter::getSampleRate() const
{
    switch (getDiscFormat()) {
        case -1:
            return 0;
        case kAudioCD:
            return 44100;
        default:
            return 2822400;
    }
}

// The stored gap is left alone when the format is not audio CD and merely reads as 0, so it
// applies again once the user returns to audio CD.
float DiscBurnParameter::getGapBetweenSongs() const
{
    return getDiscFormat() == kAudioCD ? static_cast<float>(getParameterValue(kGap)) : 0.0f;
}

// Takes title and artist from the first readable song that has either of them, in the sorted order
// of the list, or from the current song alone. If no song supplies anything, both texts become
// empty, replacing what was there before.
void DiscBurnParameter::setMetaDataFromSonglist(bool currentSongOnly)
{
    std::vector<Poco::UInt64> ids;
    TonehavenPlaylist* list = nullptr;
    if (currentSongOnly) {
        if (CTHHost* host = CTHHost::GetInstance()) {
            list = host->GetCurrentPlaylist();
            ids.push_back(host->GetCurrentRecordID());
        }
    } else if (PlaylistManager* manager = PlaylistManager::getInstanceWithoutCreating()) {
        list = manager->getCurrentPlaylist();
        if (list != nullptr)
            manager->getSortedIDsInCurrentPlaylist(ids);
    }
    juce::String title, artist;
    if (list != nullptr) {
        for (auto id : ids) {
            // Tested before each read, so one useful song ends the search. A song with an artist
            // but no album therefore leaves the title empty, and title and artist never come from
            // different songs.
            if (title.isNotEmpty() || artist.isNotEmpty())
                break;
            TonehavenPlaylistRecord record;
            if (!list->ReadRecord(&record, static_cast<Poco::Int64>(id)))
                continue;
            if (record.Album.size() > 0)
                title = juce::String::fromUTF8(record.Album.c_str());
            artist = juce::String::fromUTF8(record.AlbumArtist.c_str());
            // The song's own artist stands in when there is no album artist.
            if (artist.isEmpty())
                artist = juce::String::fromUTF8(record.Artist.c_str());
        }
    }
    setParameterText(kAlbumTitle, title, true);
    setParameterText(kAlbumArtist, artist, true);
}

void DiscBurnParameter::refreshDriveList() { m_burner->RefreshCDDriveList(); }

juce::String DiscBurnParameter::selectedProductName() const
{
    const int drive = getDriveIndex();
    const auto& drives = m_burner->GetAvailableCDDrives();
    // The selection may be unset, or the list may have become shorter after a refresh; both give
    // an empty name.
    if (drive < 0 || static_cast<size_t>(drive) >= drives.size())
        return {};
    return juce::String(juce::CharPointer_UTF8(drives[size_t(drive)].productName));
}

// The burner is asked last, after the checks that settle the answer from the settings alone.
// Hiding goes by product name without vendor or number, so two drives of one model share the
// choice.
bool DiscBurnParameter::shouldShowPreGapWarning() const
{
    if (getDriveIndex() < 0 || getDiscFormat() != kAudioCD)
        return false;
    if (m_drivesHidingWarnings.contains(selectedProductName()))
        return false;
    return m_burner->AudioCdGapSettingsMayFail();
}

void DiscBurnParameter::setCurrentDriveShowsPreGapWarning(bool show)
{
    const juce::String name = selectedProductName();
    if (show)
        m_drivesHidingWarnings.removeString(name);
    else
        m_drivesHidingWarnings.addIfNotAlreadyThere(name);
    // The whole list is written anew with its count. When it shrinks from three names to two,
    // entries 0 and 1 are rewritten and the old entry 2 remains, but the count of 2 keeps it from
    // being read.
    PreferenceHold preferences;
    preferences->WriteInteger(kNumHidingDrivesKey, m_drivesHidingWarnings.size());
    for (int i = 0; i < m_drivesHidingWarnings.size(); ++i)
        preferences->WriteString((kHidingDriveKey + juce::String(i)).toRawUTF8(), m_drivesHidingWarnings[i]);
}

void DiscBurnParameter::clearDrivesWhichHidesWarnings()
{
    clearStoredDrivesWhichHideWarnings();
}

// Setting the count to 0 is enough to drop the stored names, since reading goes no further than
// the count.
void DiscBurnParameter::clearStoredDrivesWhichHideWarnings()
{
    PreferenceHold preferences;
    preferences->WriteInteger(kNumHidingDrivesKey, 0);
    preferences->Synchronize();
}

// The drive is saved by its text, because its index can change when drives are added or removed.
void DiscBurnParameter::writeAdditionalPreferences()
{
    PreferenceHold preferences;
    preferences->WriteString(kDriveNameKey, getParameterText(kDrive));
}

void DiscBurnParameter::readAdditionalPreferences()
{
    PreferenceHold preferences;
    // The current drive's text is the default, so without a stored name the selection is set to
    // what it already was.
    const juce::String name = preferences->ReadString(kDriveNameKey, getParameterText(kDrive));
    setParameterText(kDrive, name, true);
    // Emptied first, so that reading again replaces the list and does not add to it. Empty entries
    // and duplicates are left out, so the list can end up shorter than the stored count.
    m_drivesHidingWarnings.clear();
    const int count = preferences->ReadInteger(kNumHidingDrivesKey, 0);
    for (int i = 0; i < count; ++i) {
        const juce::String entry = preferences->ReadString((kHidingDriveKey + juce::String(i)).toRawUTF8(), juce::String());
        if (entry.isNotEmpty())
            m_drivesHidingWarnings.addIfNotAlreadyThere(entry);
    }
}

}  // namespace Tonehaven
