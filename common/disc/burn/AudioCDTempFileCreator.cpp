/*
 * Writes each track of an album to a temporary AIFF file and collects the track list the burner
 * reads. Samples gather in m_frame and reach the writer one full CD frame at a time. CloseTrack
 * either pads the file to whole frames or leaves the partial frame in m_frame, where it becomes
 * the start of the next track. OpenDisc must set the folder before OpenAlbum, and an album must be
 * open before OpenNewTrack. Remove deletes the files and resets the album but keeps the folder.
 */
#include "AudioCDTempFileCreator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "AiffFileWrite.h"
#include "util/FileUtil.h"
#include "util/TextUtil.h"

namespace {

// lstat does not follow links, so even a dangling link counts as an existing path.
bool pathExists(const std::wstring& path) {
    struct stat st;
    return ::lstat(CTextUtil::ConvertToString(path).c_str(), &st) == 0;
}

}  // namespace

CAudioCDTempFileCreator::CAudioCDTempFileCreator() { std::memset(m_frame, 0, sizeof m_frame); }

// The temporary files last no longer than this object, so it has to outlive whatever reads them.
CAudioCDTempFileCreator::~CAudioCDTempFileCreator() { CloseDisc(); }

bool CAudioCDTempFileCreator::OpenDisc(const std::wstring& folder) {
    Remove();
    m_folder.clear();
    if (folder.empty()) return false;
    m_folder = folder;
    if (m_folder.back() != L'/') m_folder += L'/';
    return true;
}

void CAudioCDTempFileCreator::CloseDisc() {
    Remove();
    m_folder.clear();
}

bool CAudioCDTempFileCreator::OpenAlbum(const std::wstring& title, const std::wstring& performer) {
    if (m_folder.empty()) return false;
    Remove();
    m_list.albumTitle = title;
    m_list.albumPerformer = performer;
    m_albumOpen = true;
    return true;
}

bool CAudioCDTempFileCreator::OpenNewTrack(uint32_t preGapFrames, uint32_t silenceFrames) {
    // After the caller's own CloseTrack(true) no writer is left, so this returns at once and the
    // carried partial frame survives. Otherwise it finishes a track still open.
    CloseTrack(false);
    if (!m_albumOpen) return false;
    char number[16];
    std::snprintf(number, sizeof number, "%02u", static_cast<unsigned>(m_list.tracks.size() + 1));
    const std::wstring path = m_folder + L"Track " + std::wstring(number, number + std::strlen(number)) + L".aiff";
    // A file of that name that this album did not write is never overwritten.
    if (pathExists(path)) return false;
    AudioCDTrackInfo track;
    track.filePath = path;
    // The first track gets the fixed pre-gap, whatever the caller passed.
    track.preGapFrames = m_list.tracks.empty() ? kFirstTrackPreGapFrames : preGapFrames;
    m_list.tracks.push_back(track);
    auto writer = std::make_unique<CAiffFileWrite>();
    if (writer->OpenFile(path, 44100, 16, 2, 0) != 0) {
        // Dropping the entry keeps a file that did not open out of the list. While m_writer is
        // set, the last entry is its track, which CloseTrack relies on.
        m_list.tracks.pop_back();
        return false;
    }
    m_writer = std::move(writer);
    m_writeFailed = false;
    m_silenceFrames = silenceFrames;
    return true;
}

bool CAudioCDTempFileCreator::WriteFrame(const int32_t* left, const int32_t* right, uint32_t count) {
    // A failure sticks until the next track opens, so nothing is written after a hole.
    if (m_writeFailed) return false;
    const int32_t* channels[2] = {left, right};
    if (m_writer->WriteAudioData(channels, count) != count || m_writer->HasWriteError()) m_writeFailed = true;
    return !m_writeFailed;
}

bool CAudioCDTempFileCreator::WriteSilence(int64_t samples) {
    static const int32_t zeros[kFrameSamples] = {};
    while (samples > 0) {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(samples, kFrameSamples));
        if (!WriteFrame(zeros, zeros, n)) return false;
        samples -= n;
    }
    return true;
}

uint32_t CAudioCDTempFileCreator::WriteAudioData(const int32_t* const* channels, uint32_t count) {
    if (!m_writer || count == 0 || m_writeFailed) return 0;
    uint32_t taken = 0;
    while (taken < count) {
        // Takes what is left of the block or what still fits in the frame, whichever is less; the
        // remainder waits in m_frame for the next call.
        const uint32_t n = std::min(count - taken, kFrameSamples - m_frameFill);
        std::memcpy(&m_frame[0][m_frameFill], channels[0] + taken, n * sizeof(int32_t));
        std::memcpy(&m_frame[1][m_frameFill], channels[1] + taken, n * sizeof(int32_t));
        m_frameFill += n;
        if (m_frameFill == kFrameSamples) {
            if (!WriteFrame(m_frame[0], m_frame[1], kFrameSamples)) {
                // The samples of this frame did not reach the file: only those before it count.
                m_frameFill = 0;
                return taken;
            }
            m_frameFill = 0;
        }
        taken += n;
    }
    return count;
}

bool CAudioCDTempFileCreator::CloseTrack(bool continues) {
    if (!m_writer) return true;
    // The partial frame may move to the next track only if the music runs on, no silence comes
    // between and this file already has the minimum length. Otherwise padding follows, and the
    // samples must be in the file before it.
    const bool keepPartialFrame = continues && m_silenceFrames == 0 && m_writer->GetCurSamplePosition() > kMinTrackSamples - 1;
    if (!keepPartialFrame) {
        if (m_frameFill > 0) WriteFrame(m_frame[0], m_frame[1], m_frameFill);
        m_frameFill = 0;
        std::memset(m_frame, 0, sizeof m_frame);
        const int64_t written = m_writer->GetCurSamplePosition();
        // The outer modulo turns a full frame into 0: 100 samples over a boundary need
        // kFrameSamples - 100 more, none over need none.
        WriteSilence((kFrameSamples - written % kFrameSamples) % kFrameSamples);
        // A padded track always gets one further silent frame, besides the silence asked for.
        WriteSilence(kFrameSamples);
        WriteSilence(static_cast<int64_t>(m_silenceFrames) * kFrameSamples);
        const int64_t now = m_writer->GetCurSamplePosition();
        if (now < kMinTrackSamples) WriteSilence(kMinTrackSamples - now);
    }
    // The texts are read only now, so tags set while the track was being written count; the tag is
    // reached through the writer and must be read before its release.
    AudioCDTrackInfo& track = m_list.tracks.back();
    MetadataTag* tag = m_writer->GetMetadataTagPtr();
    track.title = tag->GetMetadataTextW(MetadataTag::kMetadataTitle);
    track.performer = tag->GetMetadataTextW(MetadataTag::kMetadataArtist);
    track.numSamples = m_writer->GetCurSamplePosition();
    m_writer->CloseFile();
    // Asked again after CloseFile, so an error while finishing the file also counts.
    const bool ok = !m_writeFailed && !m_writer->HasWriteError();
    m_writer.reset();
    m_silenceFrames = 0;
    // Outlives the track, so one bad file bars the whole album until Remove clears it.
    if (!ok) m_failedTrack = true;
    return ok;
}

void CAudioCDTempFileCreator::Remove() {
    // Closes the open file before deleting it. This may set m_failedTrack, so the flag is cleared
    // last.
    CloseTrack(false);
    for (const auto& track : m_list.tracks) CFileUtil::RemoveFile(track.filePath);
    m_list = AudioCDAlbumTrackList();
    m_frameFill = 0;
    std::memset(m_frame, 0, sizeof m_frame);
    m_albumOpen = false;
    m_failedTrack = false;
}

MetadataTag* CAudioCDTempFileCreator::GetMetaDataPtrCurrentTrack() { return m_writer ? m_writer->GetMetadataTagPtr() : nullptr; }
