/*
 * Reads MP3, AAC and Apple Lossless files of one or two channels through the platform's extended
 * audio file interface, which decodes them to 32-bit integers, one buffer per channel. Opening
 * queries the format and length, prepares the buffer list and then gathers the tags; reads and
 * seeks afterwards work on a range of frames that starts as the whole file and can be narrowed.
 * Float reads go through the integer read. Tags, pictures and lyrics come from the platform, ID3
 * and MP4 metadata in a fixed order of preference, and the ID3 and MP4 readers open the file again
 * by its path.
 */
#include "CAExtAudioFileRead.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "ExtAudioFile.h"
#include "ID3v1.h"
#include "ID3v2Read.h"
#include "ID3v2ReadFactory.h"
#include "ID3v2_3Read.h"
#include "ImageUtil.h"
#include "ItunesMP4MetadataRead.h"
#include "platform/audiotoolbox/AudioToolbox.h"
#include "util/PcmUtil.h"
#include "util/TextUtil.h"

using namespace platform;

const char* const CAExtAudioFileRead::m_sMp3ID = "MP3";
const char* const CAExtAudioFileRead::m_sAacID = "AAC";
const char* const CAExtAudioFileRead::m_sAppleLosslessID = "ALAC";
const char* const CAExtAudioFileRead::m_sNoID = "";

namespace {

constexpr int kTextCapacity = 1024;
constexpr int kID3v1TextCapacity = 32;
// The platform is asked for at most this many frames at once, so that a byte count of
// one channel always fits its 32-bit field.
constexpr uint32_t kMaxFramesPerRead = 1u << 20;

// The client format of every read: 32-bit signed integers, one buffer per channel.
AudioStreamBasicDescription ClientFormat(const AudioStreamBasicDescription& file) {
    // Rate and channel count are the file's own, so the platform neither resamples nor mixes. As
    // the format is non-interleaved, the byte counts describe a single channel: 4 bytes per frame
    // for stereo as well as for mono.
    AudioStreamBasicDescription f;
    f.mSampleRate = file.mSampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved |
                     kAudioFormatFlagsNativeEndian;
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = file.mChannelsPerFrame;
    f.mBitsPerChannel = 32;
    return f;
}

std::unique_ptr<CID3v2Read> OpenID3v2(const std::wstring& path) {
    if (path.empty()) return nullptr;
    return std::unique_ptr<CID3v2Read>(HighcrestFileUtil::CreateID3v2ReadObject(path.c_str(), 0));
}

// Gives a reader only when the file opens and has metadata, so callers need one null test for an
// empty path, a failed open and a file without tags.
std::unique_ptr<ItunesMP4MetadataRead> OpenItunesMetadata(const std::wstring& path) {
    if (path.empty()) return nullptr;
    auto reader = std::make_unique<ItunesMP4MetadataRead>();
    if (!reader->OpenFile(path) || !reader->FoundMetadata()) return nullptr;
    return reader;
}

std::wstring Trimmed(std::wstring text) {
    // Only trailing spaces go: for "ab  " the last other character is at 1 and erasing starts at
    // 2. A text of nothing but spaces finds none and is erased from 0, so it counts as empty for
    // the callers.
    const auto last = text.find_last_not_of(L' ');
    text.erase(last == std::wstring::npos ? 0 : last + 1);
    return text;
}

}  // namespace

CAExtAudioFileRead::CAExtAudioFileRead(bool readMetadata) : m_readMetadata(readMetadata) {}

CAExtAudioFileRead::~CAExtAudioFileRead() {
    CloseFile();
    // The list lies inside m_bufferListBytes, so the pointer is dropped before its storage.
    m_bufferList = nullptr;
    m_bufferListBytes.clear();
}

// ---- the platform file ----------------------------------------------------------------

ExtAudioFileRef CAExtAudioFileRead::ExtAudioFileRef() const {
    // An entity of another kind, or none, gives null here, and the methods that use the handle
    // test for that instead of for an open file.
    const auto* file = dynamic_cast<const CExtAudioFile*>(entity_const());
    return file != nullptr ? file->GetExtAudioFileRef() : nullptr;
}

AudioFileID CAExtAudioFileRead::UnderlyingAudioFile() const {
    // Inside this class the plain name ExtAudioFileRef means the method, so the platform's type
    // needs its namespace.
    platform::ExtAudioFileRef ref = ExtAudioFileRef();
    if (ref == nullptr) return nullptr;
    AudioFileID file = nullptr;
    UInt32 size = sizeof file;
    if (ExtAudioFileGetProperty(ref, kExtAudioFileProperty_AudioFile, &size, &file) != noErr) return nullptr;
    return file;
}

int CAExtAudioFileRead::OpenFile(const std::wstring& path) {
    CExtAudioFile::Factory factory(path, false);
    return setFactory(factory);
}

// Runs at both open and close, so that no length, range or picture source of one file is taken for
// the next one's. The buffer list and the scratch blocks are left alone: the list is rebuilt at
// the next open, and the blocks only hold data during a read.
void CAExtAudioFileRead::ResetState() {
    m_fileFormat = AudioStreamBasicDescription();
    m_fileLengthFrames = 0;
    m_bitRate = 0;
    m_averageBitRate = 0;
    m_lyricsSize = 0;
    m_numFrames = 0;
    m_absStartSample = 0;
    m_endSample = 0;
    m_attachedPictureSize = 0;
    m_pictureFromID3v2 = false;
}

// The entity object stays but loses its open file and its path. It can be called with no entity or
// with one already closed, which OpenPostProc relies on when it gives up early.
void CAExtAudioFileRead::CloseFile() {
    if (m_entity != nullptr) {
        if (m_entity->IsFileOpen()) m_entity->Close();
        m_entity->SetFilePathW(std::wstring());
    }
    m_metadataTag.Clear();
    ResetState();
}

// Needs m_fileFormat filled in and its channel count checked. The client format has to be set
// before the first read, since it decides what the platform delivers. The buffers get no memory
// here: ReadAudioData points them at its destinations on every pass.
bool CAExtAudioFileRead::CreateAudioBuffer() {
    platform::ExtAudioFileRef ref = ExtAudioFileRef();
    const AudioStreamBasicDescription client = ClientFormat(m_fileFormat);
    if (ExtAudioFileSetProperty(ref, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client) != noErr)
        return false;
    const UInt32 channels = m_fileFormat.mChannelsPerFrame;
    // The list has a variable number of buffers at its end, hence raw bytes of a computed size.
    // Assigning may move them, so m_bufferList has to be taken again right afterwards.
    m_bufferListBytes.assign(AudioBufferListSize(channels), 0);
    m_bufferList = reinterpret_cast<AudioBufferList*>(m_bufferListBytes.data());
    m_bufferList->mNumberBuffers = channels;
    AudioBuffer* buffers = AudioBufferListBuffers(m_bufferList);
    for (UInt32 i = 0; i < channels; ++i) {
        buffers[i].mNumberChannels = 1;
        buffers[i].mDataByteSize = 0;
        buffers[i].mData = nullptr;
    }
    return true;
}

// Returns 0 on success, 2 when the platform refuses a query or setting, and 3 when the file is
// readable but has a format or channel count this class does not take. The order matters: the
// buffer list depends on the format, and the tags on the open platform file.
int CAExtAudioFileRead::OpenPostProc() {
    ResetState();
    platform::ExtAudioFileRef ref = ExtAudioFileRef();
    if (ref == nullptr) {
        CloseFile();
        return 2;
    }
    UInt32 size = sizeof m_fileFormat;
    if (ExtAudioFileGetProperty(ref, kExtAudioFileProperty_FileDataFormat, &size, &m_fileFormat) != noErr) {
        CloseFile();
        return 2;
    }
    size = sizeof m_fileLengthFrames;
    if (ExtAudioFileGetProperty(ref, kExtAudioFileProperty_FileLengthFrames, &size, &m_fileLengthFrames) != noErr) {
        CloseFile();
        return 2;
    }
    const UInt32 channels = m_fileFormat.mChannelsPerFrame;
    const AudioFormatID format = m_fileFormat.mFormatID;
    // The float read keeps its channel pointers in arrays of two, so a wider file must not get
    // past this point.
    if ((channels != 1 && channels != 2) ||
        (format != kAudioFormatMPEGLayer3 && format != kAudioFormatMPEG4AAC && format != kAudioFormatAppleLossless)) {
        CloseFile();
        return 3;
    }
    if (!CreateAudioBuffer()) {
        CloseFile();
        return 2;
    }
    // A negative length is no length.
    if (m_fileLengthFrames < 0) m_fileLengthFrames = 0;
    // The range is the whole file until ExtractData narrows it; m_numFrames keeps the full length,
    // against which later ranges are clamped.
    m_numFrames = m_endSample = m_fileLengthFrames;
    m_absStartSample = 0;

    AudioFileID audioFile = UnderlyingAudioFile();
    if (audioFile == nullptr) return 2;
    UInt32 bitRate = 0;
    size = sizeof bitRate;
    if (AudioFileGetProperty(audioFile, kAudioFilePropertyBitRate, &size, &bitRate) != noErr) return 2;
    m_bitRate = bitRate;
    UInt64 byteCount = 0;
    size = sizeof byteCount;
    if (AudioFileGetProperty(audioFile, kAudioFilePropertyAudioDataByteCount, &size, &byteCount) != noErr) return 2;
    // The average needs a length to divide by; without one it stays 0. Example: 4,000,000 bytes
    // over 11,025,000 frames at 44,100 Hz is 250 seconds, and 4,000,000 * 44,100 * 8 / 11,025,000
    // gives 128,000 bits per second.
    if (m_fileLengthFrames > 0) {
        // In 128 bits: a byte count of many gigabytes times the rate times 8 exceeds 64.
        const unsigned __int128 bits = static_cast<unsigned __int128>(byteCount) * GetSampleRate() * 8u;
        const unsigned __int128 average = bits / static_cast<uint64_t>(m_fileLengthFrames);
        m_averageBitRate = average > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(average);
    }

    if (m_readMetadata) {
        SetupMetaData();
        // The file's own time stands in only when none of the tags gave a recording date, so this
        // has to follow SetupMetaData.
        if (!m_metadataTag.IsRecDateAvailable()) UseFileTimeStampAsRecDate();
    }
    return 0;
}

// ---- format -------------------------------------------------------------------------

const char* CAExtAudioFileRead::GetFormatUniqueID() const {
    switch (m_fileFormat.mFormatID) {
    case kAudioFormatMPEGLayer3: return m_sMp3ID;
    case kAudioFormatMPEG4AAC: return m_sAacID;
    case kAudioFormatAppleLossless: return m_sAppleLosslessID;
    default: return m_sNoID;
    }
}

bool CAExtAudioFileRead::IsLossless() const { return m_fileFormat.mFormatID == kAudioFormatAppleLossless; }

// A bit rate of 0 from the platform is read as "no constant rate". GetBitRate tests the same value
// and then answers with the average worked out at open.
bool CAExtAudioFileRead::IsVBR() const { return IsLossless() || m_bitRate == 0; }

uint32_t CAExtAudioFileRead::GetBitRate() const { return m_bitRate != 0 ? m_bitRate : m_averageBitRate; }

uint32_t CAExtAudioFileRead::GetSampleRate() const {
    // The test is written as "not greater than zero" so that a NaN also falls back to 44100. The
    // upper bound is 2 to the 32nd, the first value that would not fit the cast; fractions are cut
    // off.
    const double rate = m_fileFormat.mSampleRate;
    // Rates beyond any audio rate are as unusable as none.
    if (!(rate > 0.0) || rate >= 4294967296.0) return 44100;
    return static_cast<uint32_t>(rate);
}

uint16_t CAExtAudioFileRead::GetBitsPerSample() const {
    // A depth stated by the format wins, capped to what 16 bits can hold. Without one, Apple
    // Lossless tells its source depth through the format flags, and the other formats report 32,
    // the width of the decoded samples.
    if (m_fileFormat.mBitsPerChannel != 0) return static_cast<uint16_t>(std::min<UInt32>(m_fileFormat.mBitsPerChannel, 0xFFFF));
    if (m_fileFormat.mFormatID == kAudioFormatAppleLossless) {
        switch (m_fileFormat.mFormatFlags) {
        case 0:
        case kAppleLosslessFormatFlag_16BitSourceData: return 16;
        case kAppleLosslessFormatFlag_20BitSourceData: return 20;
        case kAppleLosslessFormatFlag_24BitSourceData: return 24;
        default: return 32;
        }
    }
    return 32;
}

uint16_t CAExtAudioFileRead::GetNumChannels() const {
    const UInt32 channels = m_fileFormat.mChannelsPerFrame;
    return channels == 0 ? 2 : static_cast<uint16_t>(std::min<UInt32>(channels, 0xFFFF));
}

// ---- position and range -------------------------------------------------------------

int64_t CAExtAudioFileRead::GetCurSamplePosition() const {
    platform::ExtAudioFileRef ref = ExtAudioFileRef();
    if (ref == nullptr) return 0;
    SInt64 frame = 0;
    if (ExtAudioFileTell(ref, &frame) != noErr) return 0;
    // Positions seen by callers count from the start of the range: with a range from 1000,
    // platform frame 1500 is position 500, and a frame before 1000 is reported as 0.
    return std::max<int64_t>(0, frame - m_absStartSample);
}

// Returns the position on success and 0 on failure, so a result of 0 does not tell a failed seek
// from a seek to the start. A position past the end of the range is not refused here; the next
// read finds nothing left and delivers silence.
int64_t CAExtAudioFileRead::SetCurSamplePosition(int64_t position) {
    platform::ExtAudioFileRef ref = ExtAudioFileRef();
    if (ref == nullptr) return 0;
    // A sum beyond the 64-bit range is no position of any file.
    if (position > INT64_MAX - m_absStartSample) return 0;
    if (ExtAudioFileSeek(ref, position + m_absStartSample) != noErr) return 0;
    return position;
}

void CAExtAudioFileRead::ExtractData(int64_t start, int64_t stop) {
    // Clamping needs a length of at least 0, which OpenPostProc ensures. The start is settled
    // first because the stop is compared with it. With 1000 frames, (200, 600) keeps 200 to 600,
    // while (200, 100) and (200, 5000) both run from 200 to 1000.
    start = std::clamp<int64_t>(start, 0, m_numFrames);
    if (!(stop < m_numFrames && stop > start)) stop = m_numFrames;
    m_absStartSample = start;
    m_endSample = stop;
    // The new start must already be stored, since position 0 is translated with it.
    SetCurSamplePosition(0);
}

// ---- samples ------------------------------------------------------------------------

uint32_t CAExtAudioFileRead::ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) {
    const uint16_t numChannels = GetNumChannels();
    platform::ExtAudioFileRef ref = ExtAudioFileRef();
    uint32_t done = 0;
    // The channel count falls back to 2 when the format has none, so it is compared with the list
    // before the loop below indexes the buffers by it.
    if (ref != nullptr && m_bufferList != nullptr && m_bufferList->mNumberBuffers == numChannels) {
        const int64_t left = GetNumSamples() - GetCurSamplePosition();
        const uint32_t wanted = left <= 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(count, left));
        AudioBuffer* buffers = AudioBufferListBuffers(m_bufferList);
        while (done < wanted) {
            // A request for 2,500,000 frames takes passes of 1,048,576, 1,048,576 and 402,848, and
            // a full pass needs 4,194,304 bytes per channel.
            const uint32_t chunk = std::min(wanted - done, kMaxFramesPerRead);
            bool skipped = false;
            for (uint16_t ch = 0; ch < numChannels; ++ch) {
                int32_t* dest = channels != nullptr ? channels[ch] : nullptr;
                skipped |= dest == nullptr;
                buffers[ch].mNumberChannels = 1;
                // Set anew on every pass, because the platform's read replaces the size with the
                // number of bytes it delivered.
                buffers[ch].mDataByteSize = chunk * 4u;
                buffers[ch].mData = dest != nullptr ? dest + offset + done : nullptr;
            }
            // The platform decodes all channels together and needs a place for each one. Unwanted
            // channels can share one scratch block, as its content is dropped. It is grown before
            // its address is taken, since growing may move it.
            if (skipped) {
                if (m_discard.size() < chunk) m_discard.resize(chunk);
                for (uint16_t ch = 0; ch < numChannels; ++ch)
                    if (buffers[ch].mData == nullptr) buffers[ch].mData = m_discard.data();
            }
            // Goes in as the frames asked for and comes back as the frames delivered, which may be
            // fewer without the file being at its end; the loop then asks for the rest.
            UInt32 frames = chunk;
            if (ExtAudioFileRead(ref, &frames, m_bufferList) != noErr) {
                // A failed read delivers nothing more; the reader stays usable.
                break;
            }
            if (frames == 0) {
                // The file ended before its reported length: the length becomes what was
                // really decoded.
                m_endSample = m_absStartSample + GetCurSamplePosition();
                break;
            }
            done += std::min(frames, chunk);
        }
    }
    // With count 1000, offset 100 and 600 frames decoded, 400 frames of silence start at index
    // 700.
    if (done < count && channels != nullptr) CPcmUtil::FillSilence(channels, count - done, numChannels, offset + done);
    return done;
}

uint32_t CAExtAudioFileRead::ReadAudioData(float** channels, uint32_t count, uint32_t offset) {
    // Integers are read into a block of our own and turned into the callers' floats.
    const uint16_t numChannels = GetNumChannels();
    // The pointer arrays below have room for two channels.
    if (numChannels > 2) return 0;
    uint32_t done = 0;
    while (done < count) {
        const uint32_t chunk = std::min(count - done, kMaxFramesPerRead);
        // The block only grows, and does so before pointers into it are taken. Channel 1 starts
        // chunk samples after channel 0, so the layout follows the size of the current pass and
        // not that of the block.
        if (m_floatBlock.size() < size_t(chunk) * numChannels) m_floatBlock.resize(size_t(chunk) * numChannels);
        int32_t* block[2] = {nullptr, nullptr};
        float* dest[2] = {nullptr, nullptr};
        for (uint16_t ch = 0; ch < numChannels; ++ch) {
            dest[ch] = channels != nullptr && channels[ch] != nullptr ? channels[ch] + offset + done : nullptr;
            block[ch] = dest[ch] != nullptr ? m_floatBlock.data() + size_t(ch) * chunk : nullptr;
        }
        const uint32_t got = ReadAudioData(block, chunk, 0);
        // The whole chunk is converted even when fewer frames arrived: the integer read has
        // already filled its remainder with silence.
        CPcmUtil::SignedIntToFloat(block, dest, chunk, numChannels, 0, 0);
        done += got;
        if (got < chunk) break;
    }
    // A short pass ends the loop, so the stretches of later passes have not been written yet. With
    // count 2,000,000 and a short first pass, the last 951,424 frames get their silence only here.
    if (done < count && channels != nullptr) CPcmUtil::FillSilence(channels, count - done, numChannels, offset + done);
    return done;
}

// ---- tags ---------------------------------------------------------------------------

void CAExtAudioFileRead::SetupMetaData() {
    // The order of the sources below is their rank. The platform's dictionary comes first, ID3v2
    // fills gaps and replaces certain fields, ID3v1 is tried only when there is no ID3v2 reader,
    // and MP4 metadata fills what is still empty.
    m_metadataTag.Clear();
    const std::wstring path = GetFilePathW();

    // The platform's information dictionary. A file for which the platform has none still
    // gets the tags of its ID3 and MP4 metadata below.
    AudioFileID audioFile = UnderlyingAudioFile();
    AudioFileInfoDictionary info;
    // The size is that of the dictionary object, which the property fills in place, and not a
    // count of text bytes.
    UInt32 size = sizeof info;
    if (audioFile != nullptr && AudioFileGetProperty(audioFile, kAudioFilePropertyInfoDictionary, &size, &info) == noErr) {
        auto value = [&info](const char* key) {
            const auto it = info.find(key);
            return it != info.end() ? Trimmed(it->second) : std::wstring();
        };
        static const struct {
            const char* key;
            MetadataTag::MetadataText field;
        } kAlways[] = {
            {"title", MetadataTag::kMetadataTitle},
            {"artist", MetadataTag::kMetadataArtist},
            {"album", MetadataTag::kMetadataAlbum},
            {"encoding application", MetadataTag::kMetadataEncodingDevice},
            {"genre", MetadataTag::kMetadataGenre},
        },
          kWhenPresent[] = {
              {"composer", MetadataTag::kMetadataComposer},
              {"year", MetadataTag::kMetadataYear},
              {"recorded date", MetadataTag::kMetadataRecDate},
              {"track number", MetadataTag::kMetadataTrackNumber},
          };
        // These fields are set even when the key is missing, then with an empty text; the second
        // list touches its fields only when there is something to store.
        for (const auto& entry : kAlways) m_metadataTag.SetMetadataTextW(entry.field, value(entry.key), true);
        for (const auto& entry : kWhenPresent) {
            const std::wstring text = value(entry.key);
            if (!text.empty()) m_metadataTag.SetMetadataTextW(entry.field, text, true);
        }
    }

    if (std::unique_ptr<CID3v2Read> id3v2 = OpenID3v2(path)) {
        FillEmptyTextWithID3v2(id3v2.get());
        m_metadataTag.ImportID3v2URLLinkFrames(id3v2.get());
        // With a null buffer the call only answers the picture's size; the bytes are fetched later
        // by ReadAttachedPicture.
        const uint32_t pictureSize = id3v2->ReadImageFrontCover(nullptr, 0);
        if (pictureSize != 0) {
            // The audio file's own path in the picture field says that the picture is embedded in
            // it. The flag set below makes ReadAttachedPicture go back to the same tag.
            m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, path, false);
            m_attachedPictureSize = pictureSize;
            m_pictureFromID3v2 = true;
        }
    } else if (!path.empty()) {
        CID3v1FileRead id3v1;
        if (id3v1.OpenFile(path.c_str()) == 0) FillEmptyTextWithID3v1(id3v1);
    }

    if (m_metadataTag.IsEmpty(MetadataTag::kMetadataPictureFilePath)) {
        // Reached only when the ID3v2 tag gave no picture, so the search goes to the platform's
        // artwork and then to the MP4 metadata.
        const uint32_t pictureSize = ReadAttachedPicture(nullptr, 0);
        if (pictureSize != 0) {
            m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, path, false);
            m_attachedPictureSize = pictureSize;
        }
    }

    const uint32_t lyricsSize = ReadLyrics(nullptr, 0);
    if (lyricsSize != 0) m_lyricsSize = lyricsSize;

    // Runs last because it leaves fields that already have a text alone.
    ReadItunesTextMetadata();
}

void CAExtAudioFileRead::FillEmptyTextWithID3v2(CID3v2Read* reader) {
    using Read = int (CID3v2Read::*)(wchar_t*, int);
    static const struct {
        Read read;
        MetadataTag::MetadataText field;
        bool always;  // the tag's value replaces the dictionary's
    } kOrder[] = {
        {&CID3v2Read::ReadAlbum, MetadataTag::kMetadataAlbum, false},
        {&CID3v2Read::ReadTitle, MetadataTag::kMetadataTitle, false},
        {&CID3v2Read::ReadAlbumArtist, MetadataTag::kMetadataAlbumArtist, false},
        {&CID3v2Read::ReadGenre, MetadataTag::kMetadataGenre, false},
        {&CID3v2Read::ReadCompilation, MetadataTag::kMetadataCompilation, false},
        {&CID3v2Read::ReadArtist, MetadataTag::kMetadataArtist, false},
        {&CID3v2Read::ReadEncodingDevice, MetadataTag::kMetadataEncodingDevice, false},
        {&CID3v2Read::ReadTrackNumber, MetadataTag::kMetadataTrackNumber, false},
        {&CID3v2Read::ReadComposer, MetadataTag::kMetadataComposer, false},
        {&CID3v2Read::ReadSortComposer, MetadataTag::kMetadataSortComposer, false},
        {&CID3v2Read::ReadRecDateFormatted, MetadataTag::kMetadataRecDate, true},
        {&CID3v2Read::ReadRecTimeFormatted, MetadataTag::kMetadataRecTime, true},
        {&CID3v2Read::ReadDiscNumber, MetadataTag::kMetadataDiscNumber, true},
        {&CID3v2Read::ReadSortAlbum, MetadataTag::kMetadataSortAlbum, true},
        {&CID3v2Read::ReadSortTitle, MetadataTag::kMetadataSortTitle, true},
        {&CID3v2Read::ReadSortAlbumArtist, MetadataTag::kMetadataSortAlbumArtist, true},
        {&CID3v2Read::ReadSortArtist, MetadataTag::kMetadataSortArtist, true},
        {&CID3v2Read::ReadTrackReplayGain, MetadataTag::kMetadataTrackReplayGain, true},
        {&CID3v2Read::ReadPeakTrackAmplitude, MetadataTag::kMetadataPeakTrackAmplitude, true},
        {&CID3v2Read::ReadAlbumReplayGain, MetadataTag::kMetadataAlbumReplayGain, true},
        {&CID3v2Read::ReadPeakAlbumAmplitude, MetadataTag::kMetadataPeakAlbumAmplitude, true},
    };
    wchar_t text[kTextCapacity];
    auto fill = [&](int length, MetadataTag::MetadataText field) {
        // An empty or failed read keeps the present value, even for the fields where the tag takes
        // precedence.
        if (length > 0 && text[0] != L'\0') m_metadataTag.SetMetadataTextW(field, text, true);
    };
    for (const auto& entry : kOrder) {
        // A title from the dictionary stays although the tag has another one, while a disc number
        // in the tag replaces whatever was there.
        if (!entry.always && !m_metadataTag.IsEmpty(entry.field)) continue;
        // The read is an argument of fill, so it has put its result into text before fill looks at
        // it.
        fill((reader->*entry.read)(text, kTextCapacity), entry.field);
    }
    // Frames that version 2.2 does not have.
    if (auto* reader23 = dynamic_cast<CID3v2_3Read*>(reader)) {
        fill(reader23->ReadISRC(text, kTextCapacity), MetadataTag::kMetadataISRC);
        fill(reader23->ReadPublisher(text, kTextCapacity), MetadataTag::kMetadataPublisher);
    }
}

void CAExtAudioFileRead::FillEmptyTextWithID3v1(const CID3v1& tag) {
    using Get = int (CID3v1::*)(char*, int) const;
    static const struct {
        Get get;
        MetadataTag::MetadataText field;
    } kOrder[] = {
        {&CID3v1::GetAlbum, MetadataTag::kMetadataAlbum},
        {&CID3v1::GetArtist, MetadataTag::kMetadataArtist},
        {&CID3v1::GetSongTitle, MetadataTag::kMetadataTitle},
        {&CID3v1::GetGenre, MetadataTag::kMetadataGenre},
        {&CID3v1::GetRecDateFormatted, MetadataTag::kMetadataRecDate},
        {&CID3v1::GetAlbumTrack, MetadataTag::kMetadataTrackNumber},
    };
    for (const auto& entry : kOrder) {
        if (!m_metadataTag.IsEmpty(entry.field)) continue;
        // Cleared for each field, so that a getter that writes nothing cannot pass on the previous
        // field's text.
        char narrow[kID3v1TextCapacity] = {};
        (tag.*entry.get)(narrow, kID3v1TextCapacity);
        // Ends the text even if a getter used the full capacity, since the conversion below is
        // given no length of the text itself.
        narrow[kID3v1TextCapacity - 1] = '\0';
        // ID3v1 texts are Latin-1.
        wchar_t text[kID3v1TextCapacity] = {};
        CTextUtil::Latin1toWChar(narrow, text, kID3v1TextCapacity, true);
        m_metadataTag.SetMetadataTextW(entry.field, text, true);
    }
}

void CAExtAudioFileRead::ReadItunesTextMetadata() {
    std::unique_ptr<ItunesMP4MetadataRead> mp4 = OpenItunesMetadata(GetFilePathW());
    if (!mp4) return;
    using Get = void (ItunesMP4MetadataRead::*)(std::string*) const;
    static const struct {
        Get get;
        MetadataTag::MetadataText field;
    } kOrder[] = {
        {&ItunesMP4MetadataRead::GetTitle, MetadataTag::kMetadataTitle},
        {&ItunesMP4MetadataRead::GetAlbum, MetadataTag::kMetadataAlbum},
        {&ItunesMP4MetadataRead::GetArtist, MetadataTag::kMetadataArtist},
        {&ItunesMP4MetadataRead::GetAlbumArtist, MetadataTag::kMetadataAlbumArtist},
        {&ItunesMP4MetadataRead::GetGenre, MetadataTag::kMetadataGenre},
        {&ItunesMP4MetadataRead::GetComposer, MetadataTag::kMetadataComposer},
        {&ItunesMP4MetadataRead::GetTrkNum, MetadataTag::kMetadataTrackNumber},
        {&ItunesMP4MetadataRead::GetYear, MetadataTag::kMetadataYear},
        {&ItunesMP4MetadataRead::GetDiscNum, MetadataTag::kMetadataDiscNumber},
    };
    for (const auto& entry : kOrder) {
        // Unlike the ID3v2 table, no field here may replace an earlier source.
        if (!m_metadataTag.IsEmpty(entry.field)) continue;
        std::string value;
        ((*mp4).*entry.get)(&value);
        // Trimming comes before the test, so a value of spaces only leaves the field empty.
        const std::wstring text = Trimmed(CTextUtil::ConvertToWString(value));
        if (!text.empty()) m_metadataTag.SetMetadataTextW(entry.field, text, false);
    }
}

// ---- picture and lyrics -------------------------------------------------------------

uint32_t CAExtAudioFileRead::ReadAttachedPicture(uint8_t* buffer, uint32_t size) {
    // A null buffer asks for the size, and a second call with enough room copies the bytes.
    // Nothing is kept between the two: each call opens the tag or fetches the picture again.
    if (m_pictureFromID3v2) {
        std::unique_ptr<CID3v2Read> id3v2 = OpenID3v2(GetFilePathW());
        if (!id3v2) return 0;
        const uint32_t pictureSize = id3v2->ReadImageFrontCover(nullptr, 0);
        if (buffer == nullptr || pictureSize == 0) return pictureSize;
        // A picture is copied whole or not at all; a buffer that is too small gives 0, the same
        // answer as no picture.
        if (size < pictureSize) return 0;
        // The tag's reader copies into a buffer of exactly the picture's size.
        return id3v2->ReadImageFrontCover(buffer, pictureSize);
    }
    std::vector<uint8_t> picture = PlatformArtwork();
    if (picture.empty()) picture = ItunesPicture();
    // A picture above the size limit counts as none, for the size query as well as for the copy.
    if (picture.empty() || picture.size() > CImageUtil::kMaxImageBytes) return 0;
    const auto length = static_cast<uint32_t>(picture.size());
    if (buffer == nullptr) return length;
    if (size < length) return 0;
    std::memcpy(buffer, picture.data(), length);
    return length;
}

std::vector<uint8_t> CAExtAudioFileRead::PlatformArtwork() const {
    AudioFileArtworkData artwork;
    AudioFileID audioFile = UnderlyingAudioFile();
    // As with the dictionary, this is the size of the container object; the picture's length is
    // known from the container afterwards.
    UInt32 dataSize = sizeof artwork;
    if (audioFile == nullptr ||
        AudioFileGetProperty(audioFile, kAudioFilePropertyAlbumArtwork, &dataSize, &artwork) != noErr)
        artwork.clear();
    return artwork;
}

std::vector<uint8_t> CAExtAudioFileRead::ItunesPicture() const {
    ItunesMP4MetadataRead::Picture picture;
    if (std::unique_ptr<ItunesMP4MetadataRead> mp4 = OpenItunesMetadata(GetFilePathW())) mp4->GetPicture(&picture);
    // A member of a local object is not moved on return by itself; without the explicit move the
    // picture's bytes would be copied.
    return std::move(picture.bytes);
}

uint32_t CAExtAudioFileRead::ReadLyrics(wchar_t* buffer, uint32_t size) {
    if (std::unique_ptr<CID3v2Read> id3v2 = OpenID3v2(GetFilePathW())) {
        const uint32_t result = id3v2->ReadLyrics(buffer, size);
        // No lyrics in the ID3v2 tag, or too little room for them, both answer 0 and lead on to
        // the MP4 metadata.
        if (result != 0) return result;
    }
    return ReadItunesLyrics(buffer, size);
}

uint32_t CAExtAudioFileRead::ReadItunesLyrics(wchar_t* buffer, uint32_t size) const {
    // Cleared before any early return, so a result of 0 leaves an empty text in the buffer. The
    // size counts characters, not bytes.
    if (buffer != nullptr && size > 0) std::wmemset(buffer, L'\0', size);
    std::unique_ptr<ItunesMP4MetadataRead> mp4 = OpenItunesMetadata(GetFilePathW());
    if (!mp4) return 0;
    std::string lyrics;
    mp4->GetLyrics(&lyrics);
    // The limit is checked on the UTF-8 bytes, before anything of their size is allocated.
    if (lyrics.empty() || lyrics.size() > CID3v2Read::kMaxLyricsBytes) return 0;
    // Room for the text and a terminator: a UTF-8 text never has more characters than bytes.
    const auto result = static_cast<uint32_t>(lyrics.size()) + 1;
    // The size query answers with the upper bound, without converting: a text of 3 bytes answers 4
    // even if it has only 2 characters.
    if (buffer == nullptr) return result;
    std::vector<wchar_t> text(result);
    // The real length lets a buffer below the bound through. If 3 bytes convert to a length of 2,
    // the bound is 4: a size of 3 is accepted, and a size of 2 is refused for want of room for the
    // terminator.
    const int length =
        CTextUtil::UTF8toWChar(lyrics.data(), static_cast<int>(lyrics.size()), text.data(), static_cast<int>(result));
    // As the ID3v2 lyrics: the buffer takes the text when it holds all of it.
    if (size < result && size <= static_cast<uint32_t>(length)) return 0;
    // CopyText takes its capacity as an int, so larger sizes are capped instead of turning
    // negative.
    const int capacity = static_cast<int>(std::min<uint32_t>(size, 0x7FFFFFFF));
    return static_cast<uint32_t>(CTextUtil::CopyText(buffer, capacity, text.data(), length, false, true, 0));
}
