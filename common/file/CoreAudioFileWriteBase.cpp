#include "CoreAudioFileWriteBase.h"

#include <algorithm>
#include <cstring>

#include "TagPictureSource.h"
#include "util/FileUtil.h"
#include "util/PcmUtil.h"
#include "util/TextUtil.h"

using namespace platform;

namespace {
// Floats are converted and written in blocks of this many frames.
constexpr uint32_t kFloatBlockFrames = 1024;

bool IsSupportedDepth(uint16_t bits) { return bits == 16 || bits == 20 || bits == 24 || bits == 32; }

// A left-justified sample rounded to 20 bits (to nearest, ties up), saturated.
int32_t RoundTo20Bits(int32_t v) {
    const int64_t r = int64_t(v) + 0x800;
    if (r > INT32_MAX) return int32_t(0x7FFFF000);
    return int32_t(uint32_t(int32_t(r)) & ~0xFFFu);
}
}  // namespace

CCoreAudioFileWriteBase::CCoreAudioFileWriteBase() = default;

CCoreAudioFileWriteBase::~CCoreAudioFileWriteBase() { CloseFile(); }

AudioFormatFlags CCoreAudioFileWriteBase::GetFormatFlags(uint32_t, uint16_t, uint16_t, int) const { return 0; }

bool CCoreAudioFileWriteBase::SetQualityOption(int) { return true; }

int CCoreAudioFileWriteBase::OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t bitsPerSample,
                                      uint16_t numChannels, int option) {
    CloseFile();
    ClearWriteError();
    if (sampleRate == 0 || numChannels == 0 || !IsSupportedDepth(bitsPerSample)) return 2;

    // An existing file at the path is left alone here: the platform replaces it only
    // once the new file is complete.
    std::wstring folder;
    CFileUtil::FilePathToDirectory(path, folder);
    // A path without a folder names a file in the working folder.
    if (folder.empty() && !path.empty()) folder = L"./";
    FSRef folderRef;
    Boolean isFolder = false;
    if (folder.empty() || FSPathMakeRef(CTextUtil::ConvertToString(folder).c_str(), &folderRef, &isFolder) != noErr ||
        !isFolder)
        return 2;

    AudioStreamBasicDescription format;
    format.mSampleRate = sampleRate;
    format.mFormatID = GetFormatID();
    format.mFormatFlags = GetFormatFlags(sampleRate, bitsPerSample, numChannels, option);
    format.mChannelsPerFrame = numChannels;
    UInt32 size = sizeof format;
    if (AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &format) != noErr) return 2;

    std::wstring name;
    CFileUtil::FilePathToName(path, name);
    try {
        m_audioFile.CreateNew(folderRef, CTextUtil::ConvertToString(name), GetFileType(), format, nullptr);
        SetFilePathW(path);
        m_sampleRate = sampleRate;
        m_bitsPerSample = bitsPerSample;
        m_numChannels = numChannels;
        SetupSourceFormat();

        m_pBufferList = std::make_unique<AudioBufferList>();
        m_pBufferList->mNumberBuffers = 1;
        m_pBufferList->mBuffers[0].mNumberChannels = m_numChannels;
        const size_t blockFrames = kStagingBufferSize / BytesPerFrame();
        m_rounded.assign(m_bitsPerSample == 20 ? blockFrames * m_numChannels : 0, 0);
        m_roundedChannels.assign(m_numChannels, nullptr);
        m_converted.assign(size_t(kFloatBlockFrames) * m_numChannels, 0);
        m_convertedChannels.assign(m_numChannels, nullptr);

        SetQualityOption(option);
    } catch (const CAXException&) {
        Abandon();
        return 2;
    }
    return 0;
}

void CCoreAudioFileWriteBase::SetupSourceFormat() {
    const CAAudioChannelLayout layout = CAAudioChannelLayout::ForChannels(m_numChannels);
    m_audioFile.SetFileChannelLayout(layout);

    AudioStreamBasicDescription client;
    client.mSampleRate = m_sampleRate;
    client.mFormatID = kAudioFormatLinearPCM;
    client.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagsNativeEndian;
    client.mBytesPerPacket = BytesPerFrame();
    client.mFramesPerPacket = 1;
    client.mBytesPerFrame = BytesPerFrame();
    client.mChannelsPerFrame = m_numChannels;
    client.mBitsPerChannel = ContainerBits();
    m_audioFile.SetClientFormat(client, &layout);
}

void CCoreAudioFileWriteBase::Stage(const int32_t* const* channels, uint32_t from, uint32_t frames) {
    uint8_t* destination = m_stagingBuffer + m_stagedBytes;
    // A null channel leaves its bytes as they are: silence.
    std::memset(destination, 0, size_t(frames) * BytesPerFrame());
    const int32_t* const* source = channels;
    uint32_t offset = from;
    if (m_bitsPerSample == 20) {
        const size_t blockFrames = m_rounded.size() / m_numChannels;
        for (uint16_t c = 0; c < m_numChannels; ++c) {
            if (channels[c] == nullptr) {
                m_roundedChannels[c] = nullptr;
                continue;
            }
            int32_t* rounded = m_rounded.data() + c * blockFrames;
            for (uint32_t i = 0; i < frames; ++i) rounded[i] = RoundTo20Bits(channels[c][from + i]);
            m_roundedChannels[c] = rounded;
        }
        source = m_roundedChannels.data();
        offset = 0;
    }
    CPcmUtil::EncodeStreamLsb1(source, destination, frames, m_numChannels, ContainerBits(), offset);
    m_stagedBytes += frames * BytesPerFrame();
}

void CCoreAudioFileWriteBase::WriteStagedBytes() {
    if (m_stagedBytes == 0) return;
    AudioBuffer& buffer = AudioBufferListBuffers(m_pBufferList.get())[0];
    buffer.mNumberChannels = m_numChannels;
    buffer.mDataByteSize = m_stagedBytes;
    buffer.mData = m_stagingBuffer;
    const uint32_t frames = m_stagedBytes / BytesPerFrame();
    m_audioFile.Write(frames, m_pBufferList.get());
    m_curSamplePosition += frames;
    m_stagedBytes = 0;
}

uint32_t CCoreAudioFileWriteBase::WriteAudioData(const int32_t* const* channels, uint32_t count) {
    if (!IsFileOpen() || channels == nullptr || count == 0) return 0;
    const uint32_t frameBytes = BytesPerFrame();
    uint32_t consumed = 0;
    try {
        while (consumed < count) {
            const uint32_t room = (kStagingBufferSize - m_stagedBytes) / frameBytes;
            const uint32_t frames = std::min(room, count - consumed);
            Stage(channels, consumed, frames);
            consumed += frames;
            // Full when no further whole frame fits (exactly full for 1 and 2 channels).
            if (kStagingBufferSize - m_stagedBytes < frameBytes) WriteStagedBytes();
        }
    } catch (const CAXException&) {
        Abandon();
        NoteWrite(1, 0);
        return 0;
    }
    return consumed;
}

uint32_t CCoreAudioFileWriteBase::WriteAudioData(const float* const* channels, uint32_t count) {
    if (!IsFileOpen() || channels == nullptr || count == 0) return 0;
    const uint16_t numChannels = m_numChannels;
    for (uint16_t c = 0; c < numChannels; ++c)
        m_convertedChannels[c] = channels[c] == nullptr ? nullptr : m_converted.data() + size_t(c) * kFloatBlockFrames;
    uint32_t done = 0;
    while (done < count) {
        const uint32_t frames = std::min(kFloatBlockFrames, count - done);
        CPcmUtil::FloatToSignedInt(channels, m_convertedChannels.data(), frames, numChannels, done, 0);
        // A failed write drops the file: nothing of this call is in a file then.
        if (WriteAudioData(m_convertedChannels.data(), frames) != frames) return 0;
        done += frames;
    }
    return done;
}

void CCoreAudioFileWriteBase::EditFileMetaData() {
    const AudioFileID file = m_audioFile.GetAudioFileID();
    if (file == nullptr) return;
    const MetadataTag& tag = m_metadataTag;
    // Tags and the picture are the file's extras: a problem with them is not a failure.
    AudioFileInfoDictionary info;
    UInt32 size = sizeof info;
    if (AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &info) != noErr) info.clear();

    auto utf8 = [](const std::string& text) { return CTextUtil::ConvertToWString(text); };
    info["album"] = tag.GetMetadataTextW(MetadataTag::kMetadataAlbum);
    info["title"] = tag.GetMetadataTextW(MetadataTag::kMetadataTitle);
    info["artist"] = tag.GetMetadataTextW(MetadataTag::kMetadataArtist);
    info["genre"] = tag.GetMetadataTextW(MetadataTag::kMetadataGenre);
    std::string track = tag.GetMetadataText(MetadataTag::kMetadataTrackNumber);
    if (!track.empty() && track.find('/') == std::string::npos) track += "/0";
    info["track number"] = utf8(track);
    info["year"] = utf8(tag.GetMetadataText(MetadataTag::kMetadataYear));
    // The blank date template is no date: it would hide the year.
    info["recorded date"] =
        tag.IsRecDateAvailable() ? utf8(tag.GetMetadataText(MetadataTag::kMetadataRecDate)) : std::wstring();
    info["composer"] = tag.GetMetadataTextW(MetadataTag::kMetadataComposer);
    info["ISRC"] = tag.GetMetadataTextW(MetadataTag::kMetadataISRC);
    AudioFileSetProperty(file, kAudioFilePropertyInfoDictionary, sizeof info, &info);

    CTagPictureSource picture;
    if (picture.Load(tag.GetMetadataTextW(MetadataTag::kMetadataPictureFilePath))) {
        // The picture file's bytes, unchanged.
        AudioFileArtworkData artwork(picture.GetData(), picture.GetData() + picture.GetSize());
        AudioFileSetProperty(file, kAudioFilePropertyAlbumArtwork, sizeof artwork, &artwork);
    }
}

void CCoreAudioFileWriteBase::CloseFile() {
    if (IsFileOpen()) {
        try {
            WriteStagedBytes();
            m_pBufferList.reset();
            EditFileMetaData();
            m_audioFile.Close();
        } catch (const CAXException&) {
            // Closed either way; the new file is gone and the old one, if any, untouched.
            m_audioFile.Abandon();
            NoteWrite(1, 0);
        }
    }
    Reset();
}

void CCoreAudioFileWriteBase::RemoveFile() {
    if (IsFileOpen()) Abandon();
}

void CCoreAudioFileWriteBase::Abandon() {
    m_audioFile.Abandon();
    Reset();
}

void CCoreAudioFileWriteBase::Reset() {
    m_pBufferList.reset();
    SetFilePathW(std::wstring());
    m_sampleRate = 44100;
    m_bitsPerSample = 16;
    m_numChannels = 2;
    m_curSamplePosition = 0;
    m_stagedBytes = 0;
    std::memset(m_stagingBuffer, 0, sizeof m_stagingBuffer);
}
