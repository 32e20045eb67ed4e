#include "TrackInfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "TrackInfoText.h"
#include "application/MiscUtil.h"
#include "daw/dsp/DynamicControlParams.h"
#include "database/TonehavenPlaylistRecord.h"
#include "disc/DiscUtilMac.h"
#include "file/AudioFileReadBase.h"
#include "file/AudioRecorderOutput.h"
#include "file/HighcrestFileUtil.h"
#include "file/ImageFileReadBase.h"
#include "file/SongRead.h"
#include "import/ImportRestriction.h"
#include "tevo_juce/TJEXmlDocument.h"
#include "util/DataUtil.h"
#include "util/PathText.h"
#include "util/TextUtil.h"

namespace Tonehaven {

using namespace trackinfotext;

namespace {

// Disc ID and volume path of every mounted audio CD, shared by all songs; loading songs on
// several threads reads and rebuilds it, so it is only touched under its lock.
struct MediaIDEntry {
    int32_t mediaID;
    std::wstring path;
};
std::mutex& mediaIDLock() {
    static std::mutex lock;
    return lock;
}
std::vector<MediaIDEntry>& mediaIDToPath() {
    static std::vector<MediaIDEntry> table;
    return table;
}

juce::String digitsOnly(const juce::String& text) { return text.retainCharacters("0123456789"); }

// "YYYY" (years below 1000 are taken as 2000 and later), or four blanks.
juce::String RecDateYFilter(const juce::String& text) {
    const int year = digitsOnly(text.trim()).substring(0, 4).getIntValue();
    if (year == 0) return "    ";
    return juce::String::formatted("%04d", year < 1000 ? year + 2000 : year);
}

juce::String twoDigits(int value, int low, int high) {
    return juce::String::formatted("%02d", std::clamp(value, low, high));
}

// A month or day of 0 counts as none.
juce::String RecDatePartFilter(const juce::String& text, int high) {
    const int value = digitsOnly(text.trim()).substring(0, 2).getIntValue();
    return value == 0 ? juce::String("  ") : twoDigits(value, 1, high);
}
juce::String RecDateMFilter(const juce::String& text) { return RecDatePartFilter(text, 12); }
juce::String RecDateDFilter(const juce::String& text) { return RecDatePartFilter(text, 31); }

// An hour, minute or second of 0 is a value.
juce::String RecTimePartFilter(const juce::String& text, int high) {
    const juce::String digits = digitsOnly(text);
    return digits.isEmpty() ? juce::String("  ") : twoDigits(digits.substring(0, 2).getIntValue(), 0, high);
}
juce::String RecTimeHFilter(const juce::String& text) { return RecTimePartFilter(text, 23); }
juce::String RecTimeMFilter(const juce::String& text) { return RecTimePartFilter(text, 59); }

juce::String filterText(int slot, const juce::String& text) {
    switch (slot) {
        case TrackInfo::kRecYear: return RecDateYFilter(text);
        case TrackInfo::kRecMonth: return RecDateMFilter(text);
        case TrackInfo::kRecDay: return RecDateDFilter(text);
        case TrackInfo::kRecHour: return RecTimeHFilter(text);
        default: return RecTimeMFilter(text);
    }
}

Poco::Nullable<int> nullableIntOf(const juce::String& text) {
    if (text.trim().isEmpty()) return {};
    return text.getIntValue();
}

juce::String textOfNullable(const Poco::Nullable<int>& value) {
    return value.isNull() ? juce::String() : juce::String(value.value());
}

template <class T>
juce::String textOfNullableNumber(const Poco::Nullable<T>& value) {
    return value.isNull() ? juce::String() : juce::String(static_cast<int>(value.value()));
}

Poco::Nullable<Poco::UInt16> nullableUInt16Of(const juce::String& text) {
    if (text.trim().isEmpty()) return {};
    return static_cast<Poco::UInt16>(text.getIntValue());
}

// The tag fields that map one to one onto text slots.
struct TagSlot {
    MetadataTag::MetadataText field;
    int slot;
};
const TagSlot kTagSlots[] = {
    {MetadataTag::kMetadataTitle, TrackInfo::kTitle},
    {MetadataTag::kMetadataArtist, TrackInfo::kArtist},
    {MetadataTag::kMetadataAlbum, TrackInfo::kAlbum},
    {MetadataTag::kMetadataGenre, TrackInfo::kGenre},
    {MetadataTag::kMetadataLocation, TrackInfo::kLocation},
    {MetadataTag::kMetadataAlbumArtist, TrackInfo::kAlbumArtist},
    {MetadataTag::kMetadataSortAlbum, TrackInfo::kSortAlbum},
    {MetadataTag::kMetadataSortTitle, TrackInfo::kSortTitle},
    {MetadataTag::kMetadataSortAlbumArtist, TrackInfo::kSortAlbumArtist},
    {MetadataTag::kMetadataSortArtist, TrackInfo::kSortArtist},
    {MetadataTag::kMetadataISRC, TrackInfo::kISRC},
    {MetadataTag::kMetadataPublisher, TrackInfo::kPublisher},
    {MetadataTag::kMetadataPublisherOfficialWebsite, TrackInfo::kPublisherWebsite},
};

const MetadataTag::MetadataText kReplayGainFields[TrackInfo::kNumReplayGainValues] = {
    MetadataTag::kMetadataTrackReplayGain, MetadataTag::kMetadataPeakTrackAmplitude,
    MetadataTag::kMetadataAlbumReplayGain, MetadataTag::kMetadataPeakAlbumAmplitude};

// Gains as "-6.50 dB", peaks as "0.981234"; an absent value as the empty text.
void setMetadataNullableFloat(MetadataTag& tag, MetadataTag::MetadataText field, const Poco::Nullable<float>& value,
                              bool isGain) {
    if (value.isNull()) {
        tag.SetMetadataTextW(field, std::wstring(), false);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof(text), isGain ? "%4.2f dB" : "%8.6f", static_cast<double>(value.value()));
    tag.SetMetadataText(field, text, false);
}

// A track or disc field "3/12" into its two slots, stored as they are.
std::pair<juce::String, juce::String> splitAtSlash(const juce::String& text) {
    const int slash = text.indexOfChar('/');
    if (slash < 0) return {text, {}};
    return {text.substring(0, slash), text.substring(slash + 1)};
}

juce::String countField(const juce::String& number, const juce::String& total) {
    juce::String result = digitsOnly(number);
    const juce::String totalDigits = digitsOnly(total);
    if (result.isNotEmpty() && totalDigits.isNotEmpty()) result << "/" << totalDigits;
    return result;
}

}  // namespace

const char* const TrackInfo::TextNames[kNumTexts] = {
    "ChangeTarget_SongName",    "ChangeTarget_Title",       "ChangeTarget_Artist",   "ChangeTarget_Album",
    "ChangeTarget_Genre",       "ChangeTarget_Location",    "ChangeTarget_RecDate",  "ChangeTarget_RecDate",
    "ChangeTarget_RecDate",     "ChangeTarget_RecTime",     "ChangeTarget_RecTime",  "ChangeTarget_RecTime",
    "ChangeTarget_AlbumArtist", "",                         "",                      "",
    "",                         "ChangeTarget_TrackNumber", "ChangeTarget_TrackNumber", "ChangeTarget_DiscNumber",
    "ChangeTarget_DiscNumber",  "",                         "",                      "",
};

const char* const TrackInfo::ControlNames[kNumControls] = {
    "ChangeTarget_Gain",    "ChangeTarget_FadeInType", "ChangeTarget_FadeInTime",
    "ChangeTarget_FadeOutType", "ChangeTarget_FadeOutTime", "ChangeTarget_DCCut",
    "ChangeTarget_Balance", "ChangeTarget_PhonoEQType", "ChangeTarget_InvertPhase",
};

bool TrackInfo::isFloatControl(int index) {
    return index == kGain || index == kFadeInTime || index == kFadeOutTime || index == kBalance;
}

TrackInfo::TrackInfo() { initialise(); }

TrackInfo::TrackInfo(const CPlaylistSong* song) {
    initialise();
    if (song == nullptr) return;
    // The pieces keep their paths as given: they are file names, not texts.
    m_song.CopyAll(song);
    CSongRead reader;
    loadSong(reader, true);
    copyMetaDataFrom(reader);
    setText(kTitle, juce::String(song->GetSongName().c_str()), false);
    m_song.m_markers = song->m_markers;
}

TrackInfo::TrackInfo(CAudioFileReadBase* reader) {
    initialise();
    if (reader == nullptr) return;
    m_song.CreateNewSection()->CreateNewTrack()->CreateNewFile()->SetFile(
        reader->GetFilePathW(), reader->GetAbsStartSample(), reader->GetAbsStopSample(), reader->GetMediaUniqueID());
    m_opened = true;
    m_bitsPerSample = reader->GetBitsPerSample();
    m_sampleRate = static_cast<float>(reader->GetSampleRate());
    m_numChannels = reader->GetNumChannels();
    int hours = 0, minutes = 0;
    reader->GetTotalTime(hours, minutes, m_seconds);
    m_hours = hours;
    m_minutes = minutes;
    m_compressed = reader->IsCompressed();
    m_formatID = reader->GetFormatUniqueID();
    m_lossless = reader->IsLossless();
    m_vbr = reader->IsVBR();
    m_numSamples = reader->GetNumSamples();
    m_bitRate = static_cast<int32_t>(reader->GetBitRate());
    m_needsReload = false;
    copyMetaDataFrom(*reader);
}

TrackInfo::TrackInfo(const TonehavenPlaylistRecord& record, bool load) {
    initialise();
    if (auto root = CTJEXmlDocument::ParseUtf8(record.FilePaths)) deserializeSong(*root, m_song, juce::File());

    std::vector<Poco::UInt64> positions;
    record.ColumnStringToDataArray(record.Markers, &positions);
    m_song.m_markers.assign(positions.begin(), positions.end());

    m_formatID = textFromUtf8(record.FileFormat);
    m_sampleRate = static_cast<float>(record.SampleRate);
    m_bitsPerSample = record.BitsPerSample.isNull() ? 0 : record.BitsPerSample.value();
    m_numChannels = record.NumChannels;
    m_bitRate = static_cast<int32_t>(record.BitRate);

    int hours = 0, minutes = 0, seconds = 0;
    DatabaseRecordBase::StringToTime(record.TotalTime, &hours, &minutes, &seconds);
    m_numSamples = static_cast<int64_t>(m_sampleRate * (seconds + (hours * 60.0 + minutes) * 60.0) + 0.5);

    for (const uint64_t p : m_song.m_markers) m_markers.Add(static_cast<double>(p) / m_sampleRate);

    m_controls[kGain].f = record.Gain;
    m_controls[kFadeInType].i = record.FadeInType;
    m_controls[kFadeInTime].f = record.FadeInTime;
    m_controls[kFadeOutType].i = record.FadeOutType;
    m_controls[kFadeOutTime].f = record.FadeOutTime;
    m_controls[kDCCut].i = record.DCCut ? 1 : 0;
    m_controls[kBalance].f = record.Balance;
    m_controls[kPhonoEQType].i = record.PhonoEQType;
    m_controls[kInvertPhase].i = record.InvertPhase ? 1 : 0;

    const std::pair<const std::string*, int> texts[] = {
        {&record.Title, kTitle},
        {&record.Artist, kArtist},
        {&record.Album, kAlbum},
        {&record.Genre, kGenre},
        {&record.Location, kLocation},
        {&record.AlbumArtist, kAlbumArtist},
        {&record.SortAlbum, kSortAlbum},
        {&record.SortTitle, kSortTitle},
        {&record.SortAlbumArtist, kSortAlbumArtist},
        {&record.SortArtist, kSortArtist},
        {&record.ISRC, kISRC},
        {&record.Publisher, kPublisher},
        {&record.PublisherWebsite, kPublisherWebsite},
        {&record.AttachedPicturePath, kPicturePath},
    };
    for (const auto& [text, slot] : texts) m_texts[slot] = textFromUtf8(*text);

    Poco::Nullable<int> year, month, day, hour, minute, second;
    DatabaseRecordBase::StringToDate(record.RecDate, &year, &month, &day);
    m_texts[kRecYear] = RecDateYFilter(textOfNullable(year));
    m_texts[kRecMonth] = RecDateMFilter(textOfNullable(month));
    m_texts[kRecDay] = RecDateDFilter(textOfNullable(day));
    DatabaseRecordBase::StringToTime(record.RecTime, &hour, &minute, &second);
    m_texts[kRecHour] = RecTimeHFilter(textOfNullable(hour));
    m_texts[kRecMinute] = RecTimeMFilter(textOfNullable(minute));
    m_texts[kRecSecond] = RecTimeMFilter(textOfNullable(second));

    m_texts[kTrackNumber] = digitsOnly(textOfNullableNumber(record.TrackNumber));
    m_texts[kTotalTracks] = digitsOnly(textOfNullableNumber(record.TotalTracks));
    m_texts[kDiscNumber] = digitsOnly(textOfNullableNumber(record.DiscNumber));
    m_texts[kTotalDiscs] = digitsOnly(textOfNullableNumber(record.TotalDiscs));

    m_replayGain[kTitleGain] = record.TitleReplayGain;
    m_replayGain[kTitlePeak] = record.TitlePeakLevel;
    m_replayGain[kAlbumGain] = record.AlbumReplayGain;
    m_replayGain[kAlbumPeak] = record.AlbumPeakLevel;

    int h = 0, m = 0;
    CDataUtil::SampleToTime(m_numSamples, static_cast<uint32_t>(std::lround(m_sampleRate)), h, m, m_seconds);
    m_hours = h;
    m_minutes = m;

    if (load) {
        CSongRead reader;
        loadSong(reader, false);
    } else {
        m_opened = false;
        m_compressed = false;
        m_lossless = true;
        m_vbr = false;
        m_needsReload = true;
    }
}

TrackInfo::~TrackInfo() = default;

void TrackInfo::initialise() {
    m_opened = false;
    m_needsReload = true;
    m_lossless = true;
    for (auto& control : m_controls) control.i = 0;
}

juce::String TrackInfo::getText(int slot) const {
    if (slot < 0 || slot >= kNumTexts) return {};
    return m_texts[slot];
}

void TrackInfo::setText(int slot, const juce::String& text, bool notify) {
    if (slot < 0 || slot >= kNumTexts) return;
    const juce::String old = m_texts[slot];
    if (slot >= kRecYear && slot <= kRecSecond) {
        m_texts[slot] = filterText(slot, text);
    } else if (slot >= kTrackNumber && slot <= kTotalDiscs) {
        m_texts[slot] = digitsOnly(text);
    } else {
        const std::wstring in = toWide(text);
        std::vector<wchar_t> out(in.size() + 1, L'\0');
        CTextUtil::WideLetterToNormal(in.c_str(), out.data(), slot == kSongName);
        m_texts[slot] = MiscUtil::convertToPrecomposedUnicode(juce::String(out.data()));
    }
    if (notify && m_texts[slot] != old)
        for (TrackInfoListener* listener : m_listeners) listener->songTextChanged(this, slot);
}

Poco::Nullable<int32_t> TrackInfo::getTextAsNullableInt(int slot) const {
    const int value = getText(slot).getIntValue();
    if (value == 0) return {};
    return value;
}

juce::String TrackInfo::getTextName(int slot) {
    if (slot < 0 || slot >= kNumTexts) return {};
    return TextNames[slot];
}

juce::String TrackInfo::getControlName(int index) {
    if (index < 0 || index >= kNumControls) return {};
    return ControlNames[index];
}

void TrackInfo::setPicturePath(const juce::String& path, bool notify) {
    if (m_texts[kPicturePath] == path) return;
    m_texts[kPicturePath] = path;
    if (notify)
        for (TrackInfoListener* listener : m_listeners) listener->songPictureChanged(this);
}

TrackInfo::ControlValue TrackInfo::getControl(int index) const {
    if (index < 0 || index >= kNumControls) return ControlValue {0.0f};
    return m_controls[index];
}

void TrackInfo::setControl(int index, ControlValue value, bool notify) {
    if (index < 0 || index >= kNumControls) return;
    const bool changed = m_controls[index].i != value.i;
    m_controls[index] = value;
    if (notify && changed) notifyControlChanged(index);
}

Poco::Nullable<float> TrackInfo::getReplayGain(int which) const {
    if (which < 0 || which >= kNumReplayGainValues) return {};
    return m_replayGain[which];
}

void TrackInfo::setReplayGain(int which, const Poco::Nullable<float>& value) {
    if (which >= 0 && which < kNumReplayGainValues) m_replayGain[which] = value;
}

void TrackInfo::getTotalTime(int& hours, int& minutes, float& seconds) const {
    hours = m_hours;
    minutes = m_minutes;
    seconds = m_seconds;
}

double TrackInfo::getTotalTimeSecond() const {
    return static_cast<double>(m_seconds) + (m_hours * 60.0 + m_minutes) * 60.0;
}

void TrackInfo::getAllFiles(juce::Array<CPlaylistFile*>& files) const {
    files.clearQuick();
    for (unsigned s = 0; s < m_song.GetNumSections(); ++s) {
        const CPlaylistSection* section = m_song.GetSectionPtr(s);
        for (unsigned t = 0; t < section->GetNumTracks(); ++t) {
            const CPlaylistTrack* track = section->GetTrackPtr(t);
            for (unsigned f = 0; f < track->GetNumFiles(); ++f) files.add(track->GetFilePtr(f));
        }
    }
}

juce::File TrackInfo::getPrimaryAudioFile() const {
    const CPlaylistSection* section = m_song.GetSectionPtr(0);
    const CPlaylistTrack* track = section != nullptr ? section->GetTrackPtr(0) : nullptr;
    const CPlaylistFile* piece = track != nullptr ? track->GetFilePtr(0) : nullptr;
    return piece != nullptr ? fileOfPath(juce::String(piece->GetFilePath().c_str())) : juce::File();
}

int64_t TrackInfo::getImageSize(const juce::String& path) {
    if (path.isEmpty()) return 0;
    // Opening a pipe waits for a writer and a device may never answer: only regular files
    // can hold a picture.
    struct stat st {};
    if (::stat(path.toRawUTF8(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (ImportRestriction::hasExtension(path, ImportRestriction::getInstance()->getImageFileExtensions()))
        return static_cast<int64_t>(st.st_size);
    std::unique_ptr<CImageFileReadBase> reader(HighcrestFileUtil::CreateImageFileReadObject(toWide(path)));
    return reader ? static_cast<int64_t>(reader->GetImageSize()) : 0;
}

void TrackInfo::takeFormatFrom(CAudioPlayerInput& input) {
    m_bitsPerSample = input.GetBitsPerSample();
    m_sampleRate = static_cast<float>(input.GetSampleRate());
    m_numChannels = input.GetNumChannels();
    if (m_numChannels != 2) {
        // A balance means nothing without a second channel.
        const bool wasSet = m_controls[kBalance].f != 0.0f;
        m_controls[kBalance].f = 0.0f;
        if (wasSet) notifyControlChanged(kBalance);
    }
    int hours = 0, minutes = 0;
    input.GetTotalTime(hours, minutes, m_seconds);
    m_hours = hours;
    m_minutes = minutes;
    m_compressed = input.IsCompressed();
    m_lossless = input.IsLossless();
    m_vbr = input.IsVBR();
    m_numSamples = input.GetNumSamples();
    m_bitRate = static_cast<int32_t>(input.GetBitRate());
}

bool TrackInfo::loadSong(CSongRead& reader, bool notify, bool* remapped) {
    if (remapped != nullptr) *remapped = false;
    // A song without a file (its row's file list could not be read) has nothing to open.
    m_opened = m_song.GetNumSections() > 0 && reader.OpenSong(&m_song, false);
    if (!m_opened && m_formatID == "CD") {
        bool mapped = replacePathsByMediaIDs();
        if (!mapped) {
            refreshMediaIDToPath();
            mapped = replacePathsByMediaIDs();
        }
        if (mapped) {
            m_opened = reader.OpenSong(&m_song, false);
            if (m_opened && remapped != nullptr) *remapped = true;
        } else {
            refreshMediaIDToPath();
            m_opened = false;
        }
    }
    if (m_opened) {
        takeFormatFrom(reader);
        m_formatID = reader.GetFormatUniqueID();
    }
    m_needsReload = false;
    if (notify) notifyReloaded();
    return m_opened;
}

bool TrackInfo::reload(bool notify) {
    CSongRead reader;
    return loadSong(reader, notify);
}

void TrackInfo::copyMetaDataFrom(CAudioPlayerInput& input) {
    m_song.m_markers = input.GetMarkers();
    for (const uint64_t p : m_song.m_markers) m_markers.Add(static_cast<double>(p) / m_sampleRate);

    MetadataTag* tag = input.GetMetadataTagPtr();
    if (tag == nullptr) return;
    auto field = [tag](MetadataTag::MetadataText which) {
        return juce::String(tag->GetMetadataTextW(which).c_str());
    };
    for (const TagSlot& pair : kTagSlots) setText(pair.slot, field(pair.field), false);
    const juce::String date = field(MetadataTag::kMetadataRecDate);
    m_texts[kRecYear] = date.substring(0, 4);
    m_texts[kRecMonth] = date.substring(5, 7);
    m_texts[kRecDay] = date.substring(8, 10);
    const juce::String time = field(MetadataTag::kMetadataRecTime);
    m_texts[kRecHour] = time.substring(0, 2);
    m_texts[kRecMinute] = time.substring(3, 5);
    m_texts[kRecSecond] = time.substring(6, 8);
    std::tie(m_texts[kTrackNumber], m_texts[kTotalTracks]) = splitAtSlash(field(MetadataTag::kMetadataTrackNumber));
    std::tie(m_texts[kDiscNumber], m_texts[kTotalDiscs]) = splitAtSlash(field(MetadataTag::kMetadataDiscNumber));
    m_texts[kPicturePath] = field(MetadataTag::kMetadataPictureFilePath);
    for (int i = 0; i < kNumReplayGainValues; ++i) {
        const juce::String text = field(kReplayGainFields[i]);
        m_replayGain[i] = text.isEmpty() ? Poco::Nullable<float>() : Poco::Nullable<float>(text.getFloatValue());
    }
}

void TrackInfo::copyTo(TonehavenPlaylistRecord& record) const {
    record.FilePaths = serializeSongToString(m_song).toStdString();

    std::vector<uint64_t> positions = m_song.m_markers;
    if (positions.empty() && m_markers.GetNumMarkers() > 0) {
        const auto rate = static_cast<uint32_t>(m_sampleRate);
        for (int i = 0; i < m_markers.GetNumMarkers(); ++i)
            positions.push_back(static_cast<uint64_t>(CDataUtil::SecondToSample(m_markers.GetMarkerTimeSecond(i), rate)));
    }
    record.DataContainerToColumnString(positions, &record.Markers);

    record.FileFormat = m_formatID.toStdString();
    record.SampleRate = static_cast<Poco::UInt32>(std::lround(m_sampleRate));
    // A compressed format's bit depth means nothing; the row keeps what it had.
    if (!m_compressed) record.BitsPerSample = static_cast<Poco::UInt16>(m_bitsPerSample);
    record.NumChannels = static_cast<Poco::UInt16>(m_numChannels);
    record.BitRate = static_cast<Poco::UInt32>(m_bitRate);
    if (m_hours >= 24 && m_minutes >= 0 && m_seconds >= 0.0f) {
        const long long total = (long long)m_hours * 3600 + (long long)m_minutes * 60 + (long long)m_seconds;
        record.SetTotalTime(int(std::min<long long>(total, INT_MAX)));
    } else {
        DatabaseRecordBase::TimeToString(&record.TotalTime, m_hours, m_minutes, static_cast<int>(m_seconds));
    }

    record.Gain = m_controls[kGain].f;
    record.Balance = m_controls[kBalance].f;
    record.FadeInType = static_cast<Poco::UInt8>(m_controls[kFadeInType].i & 0xFF);
    record.FadeInTime = m_controls[kFadeInTime].f;
    record.FadeOutType = static_cast<Poco::UInt8>(m_controls[kFadeOutType].i & 0xFF);
    record.FadeOutTime = m_controls[kFadeOutTime].f;
    record.DCCut = m_controls[kDCCut].i != 0;
    record.PhonoEQType = static_cast<Poco::UInt8>(m_controls[kPhonoEQType].i & 0xFF);
    record.InvertPhase = m_controls[kInvertPhase].i != 0;

    record.Title = m_texts[kTitle].toStdString();
    if (record.Title.empty())
        record.Title = juce::String(PathText::ShowEscapedBytes(
                                        getPrimaryAudioFile().getFileNameWithoutExtension().toWideCharPointer())
                                        .c_str())
                           .toStdString();
    record.SortTitle = m_texts[kSortTitle].toStdString();
    record.Artist = m_texts[kArtist].toStdString();
    record.SortArtist = m_texts[kSortArtist].toStdString();
    record.Album = m_texts[kAlbum].toStdString();
    record.SortAlbum = m_texts[kSortAlbum].toStdString();
    record.AlbumArtist = m_texts[kAlbumArtist].toStdString();
    record.SortAlbumArtist = m_texts[kSortAlbumArtist].toStdString();
    record.Genre = m_texts[kGenre].toStdString();
    record.Location = m_texts[kLocation].toStdString();

    DatabaseRecordBase::DateToString(&record.RecDate, nullableIntOf(m_texts[kRecYear]),
                                     nullableIntOf(m_texts[kRecMonth]), nullableIntOf(m_texts[kRecDay]));
    DatabaseRecordBase::TimeToString(&record.RecTime, nullableIntOf(m_texts[kRecHour]),
                                     nullableIntOf(m_texts[kRecMinute]), nullableIntOf(m_texts[kRecSecond]));

    record.AttachedPicturePath = m_texts[kPicturePath].toStdString();
    record.ISRC = m_texts[kISRC].toStdString();
    record.Publisher = m_texts[kPublisher].toStdString();
    record.PublisherWebsite = m_texts[kPublisherWebsite].toStdString();

    record.TrackNumber = nullableUInt16Of(m_texts[kTrackNumber]);
    record.TotalTracks = nullableUInt16Of(m_texts[kTotalTracks]);
    record.DiscNumber = nullableUInt16Of(m_texts[kDiscNumber]);
    record.TotalDiscs = nullableUInt16Of(m_texts[kTotalDiscs]);

    record.TitleReplayGain = m_replayGain[kTitleGain];
    record.TitlePeakLevel = m_replayGain[kTitlePeak];
    record.AlbumReplayGain = m_replayGain[kAlbumGain];
    record.AlbumPeakLevel = m_replayGain[kAlbumPeak];
}

void TrackInfo::copyMetaDataTo(CAudioRecorderOutput& output) const {
    MetadataTag* tag = output.GetMetadataTagPtr();
    if (tag == nullptr) return;
    tag->Clear();
    for (const TagSlot& pair : kTagSlots)
        if (m_texts[pair.slot].isNotEmpty()) tag->SetMetadataTextW(pair.field, toWide(m_texts[pair.slot]), true);

    const juce::String date = RecDateYFilter(m_texts[kRecYear]) + "-" + RecDateMFilter(m_texts[kRecMonth]) + "-" +
                              RecDateDFilter(m_texts[kRecDay]);
    if (date != "    -  -  ") tag->SetMetadataTextW(MetadataTag::kMetadataRecDate, toWide(date), false);
    const juce::String time = RecTimeHFilter(m_texts[kRecHour]) + ":" + RecTimeMFilter(m_texts[kRecMinute]) + ":" +
                              RecTimeMFilter(m_texts[kRecSecond]);
    if (time != "  :  :  ") tag->SetMetadataTextW(MetadataTag::kMetadataRecTime, toWide(time), false);

    const juce::String trackField = countField(m_texts[kTrackNumber], m_texts[kTotalTracks]);
    if (trackField.isNotEmpty()) tag->SetMetadataTextW(MetadataTag::kMetadataTrackNumber, toWide(trackField), false);
    const juce::String discField = countField(m_texts[kDiscNumber], m_texts[kTotalDiscs]);
    if (discField.isNotEmpty()) tag->SetMetadataTextW(MetadataTag::kMetadataDiscNumber, toWide(discField), false);

    tag->SetMetadataTextW(MetadataTag::kMetadataEncodingDevice, toWide(MiscUtil::getApplicationDescription()), false);
    tag->SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, toWide(m_texts[kPicturePath]), false);

    std::vector<uint64_t> positions;
    const double rate = output.GetSampleRate();
    for (int i = 0; i < m_markers.GetNumMarkers(); ++i)
        positions.push_back(static_cast<uint64_t>(m_markers.GetMarkerTimeSecond(i) * rate));
    output.SetMarkers(positions);

    for (int i = 0; i < kNumReplayGainValues; ++i)
        setMetadataNullableFloat(*tag, kReplayGainFields[i], m_replayGain[i], i == kTitleGain || i == kAlbumGain);
}

void TrackInfo::copyControlsTo(CDynamicControlParams* target, bool) const {
    if (target == nullptr) return;
    target->SetGaindB(m_controls[kGain].f);
    target->SetFadeParams(m_controls[kFadeInType].i, m_controls[kFadeInTime].f, m_controls[kFadeOutType].i,
                          m_controls[kFadeOutTime].f);
    target->SetDcCutMode(m_controls[kDCCut].i);
    target->SetPan(m_controls[kBalance].f);
    target->SetPhonoEQType(m_controls[kPhonoEQType].i);
    target->SetInvert(m_controls[kInvertPhase].i != 0);
}

bool TrackInfo::canConnectTo(const TrackInfo* next) const {
    if (next == nullptr || m_compressed) return false;
    if (m_formatID != next->m_formatID || m_sampleRate != next->m_sampleRate ||
        m_bitsPerSample != next->m_bitsPerSample || m_numChannels != next->m_numChannels ||
        m_controls[kGain].f != next->m_controls[kGain].f || m_controls[kBalance].f != next->m_controls[kBalance].f)
        return false;
    if (m_controls[kFadeOutType].i > 0 && m_controls[kFadeOutTime].f > 0.0f) return false;
    if (next->m_controls[kFadeInType].i > 0 && next->m_controls[kFadeInTime].f > 0.0f) return false;
    return m_song.ContinuesTo(&next->m_song);
}

bool TrackInfo::refreshMediaIDToPath() {
    // Reading the discs takes a while: the table is built aside and swapped in.
    std::vector<MediaIDEntry> table;
    for (const std::wstring& path : CDiscUtilMac::GetMountedAudioCDPaths())
        table.push_back({CDiscUtilMac::GetCDDBID(path), path});
    const std::lock_guard<std::mutex> guard(mediaIDLock());
    mediaIDToPath().swap(table);
    return !mediaIDToPath().empty();
}

bool TrackInfo::replacePathsByMediaIDs() {
    std::vector<MediaIDEntry> table;
    {
        const std::lock_guard<std::mutex> guard(mediaIDLock());
        table = mediaIDToPath();
    }
    if (table.empty()) return false;

    CPlaylistSong kept;
    kept.CopyAll(&m_song);
    bool result = true;
    juce::Array<CPlaylistFile*> files;
    getAllFiles(files);
    for (CPlaylistFile* piece : files) {
        if (fileOfPath(juce::String(piece->GetFilePath().c_str())).exists()) continue;
        const auto entry = std::find_if(table.begin(), table.end(), [piece](const MediaIDEntry& e) {
            return e.mediaID == piece->GetMediaUniqueID();
        });
        if (entry == table.end()) {
            result = false;
            continue;
        }
        piece->SetFile(entry->path, piece->GetAbsStartSample(), piece->GetAbsStopSample(), 0);
    }
    if (!result) {
        const std::wstring name = m_song.GetSongName();
        m_song.CopyAll(&kept);
        m_song.SetSongName(name);
    }
    m_opened = result;
    notifyReloaded();
    return result;
}

void TrackInfo::addListener(TrackInfoListener* listener) {
    if (listener != nullptr && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void TrackInfo::removeListener(TrackInfoListener* listener) {
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

void TrackInfo::notifyReloaded() {
    for (TrackInfoListener* listener : m_listeners) listener->songReloaded(this);
}

void TrackInfo::notifyControlChanged(int index) {
    for (TrackInfoListener* listener : m_listeners) listener->songControlChanged(this, index);
}

}  // namespace Tonehaven
