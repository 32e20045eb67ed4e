#include "TrackRead.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "AudioCDRead.h"
#include "AudioCDReadWorkAroundMac.h"
#include "platform/disc/AudioCd.h"
#include "HighcrestFileUtil.h"
#include "util/TextUtil.h"

namespace {

// Appends the piece [start, stop) of the reader's file to the track.
void appendPiece(CPlaylistTrack* track, const CAudioFileReadBase& reader, int64_t start, int64_t stop) {
    track->CreateNewFile()->SetFile(reader.GetFilePathW(), start, stop, reader.GetMediaUniqueID());
}

}  // namespace

void CTrackRead::ReleaseAll() {
    ReleaseChildren();
    m_markers.clear();
}

bool CTrackRead::OpenTrack(const CPlaylistTrack* track) {
    ReleaseAll();
    if (track == nullptr) return false;
    for (unsigned int i = 0; i < track->GetNumFiles(); ++i) {
        const CPlaylistFile* piece = track->GetFilePtr(i);
        if (!AddAudioFile(piece->GetFilePath(), piece->GetAbsStartSample(), piece->GetAbsStopSample(),
                          piece->GetMediaUniqueID())) {
            ReleaseAll();
            return false;
        }
    }
    return true;
}

std::unique_ptr<CAudioFileReadBase> CTrackRead::OpenPiece(const std::wstring& path, int64_t startSample,
                                                          int64_t stopSample, int32_t mediaUniqueID) const {
    // The readers take a stop at or before the start as "to the end of the file", so an
    // explicit empty range would play everything after its start.
    if (startSample < 0 || (stopSample >= 0 && stopSample <= startSample)) return nullptr;
    std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(path, true));
    if (!reader) return nullptr;
    // Readers that know no medium report 0; only one that reports another medium than the
    // piece's is on the wrong medium.
    const int32_t readerMedium = reader->GetMediaUniqueID();
    if (mediaUniqueID != 0 && readerMedium != 0 && readerMedium != mediaUniqueID) return nullptr;
    if (!m_children.empty()) {
        const CAudioFileReadBase& first = *m_children.front();
        if (reader->GetSampleRate() != first.GetSampleRate() || reader->GetNumChannels() != first.GetNumChannels())
            return nullptr;
    }
    // A piece of an audio CD is read from the one track file that holds its start.
    if (const auto* disc = dynamic_cast<const CAudioCDRead*>(reader.get())) {
        if (startSample > static_cast<int64_t>(UINT32_MAX)) return nullptr;
        const int32_t trackNumber = disc->GetTrackNumber(static_cast<uint32_t>(startSample));
        const int32_t trackStart = disc->GetTrackStartPosition(trackNumber);
        // A disc in a real drive shows no track files: the disc's own reader reads the piece.
        if (!platform::audioCdTrackFiles(CTextUtil::ConvertToString(path)).empty()) {
            reader.reset();
            auto track = std::make_unique<CAudioCDReadWorkAroundMac>();
            if (track->OpenTrack(path.c_str(), trackNumber, trackStart) != 0) return nullptr;
            reader = std::move(track);
        }
    }
    // Before ExtractData the reader spans its whole file (a CD track: its stretch of the
    // disc). A start beyond it would be clamped to the end and read as an empty piece.
    const int64_t fileStart = reader->GetAbsStartSample();
    if (startSample < fileStart || startSample - fileStart > reader->GetNumSamples()) return nullptr;
    reader->ExtractData(startSample, stopSample < 0 ? -1 : stopSample);
    return reader;
}

bool CTrackRead::AddAudioFile(const std::wstring& path, int64_t startSample, int64_t stopSample,
                              int32_t mediaUniqueID) {
    std::unique_ptr<CAudioFileReadBase> reader = OpenPiece(path, startSample, stopSample, mediaUniqueID);
    if (!reader) return false;
    const int64_t before = songread::SumOfSamples(m_children);
    for (const uint64_t marker : reader->GetMarkers()) m_markers.push_back(static_cast<uint64_t>(before) + marker);
    m_children.push_back(std::move(reader));
    return true;
}

CAudioFileReadBase* CTrackRead::GetFilePtr(unsigned int index) const {
    return index < m_children.size() ? m_children[index].get() : nullptr;
}

void CTrackRead::DividePlaylist(CPlaylistTrack* first, CPlaylistTrack* second, double timeSecond) const {
    if (std::isnan(timeSecond)) return;
    DivideAtSample(first, second, TruncateToSample(static_cast<double>(GetSampleRate()) * timeSecond));
}

void CTrackRead::DivideAtSample(CPlaylistTrack* first, CPlaylistTrack* second, int64_t sample) const {
    if (first == nullptr || second == nullptr) return;
    first->DeleteAll();
    second->DeleteAll();
    // Below 0 all goes to the second track as at 0; clamping keeps the sums from overflowing.
    int64_t cut = std::max<int64_t>(sample, 0);
    if (GetBitsPerSample() == 1) cut &= ~int64_t{7};
    for (const auto& reader : m_children) {
        const int64_t start = reader->GetAbsStartSample();
        const int64_t length = reader->GetNumSamples();
        if (cut >= length) {
            appendPiece(first, *reader, start, start + length);
        } else if (cut < 1) {
            appendPiece(second, *reader, start, start + length);
        } else {
            appendPiece(first, *reader, start, start + cut);
            appendPiece(second, *reader, start + cut, start + length);
        }
        cut -= length;
    }
}

void CTrackRead::AppendSilentPiece(CPlaylistTrack* track) const {
    if (track == nullptr || m_children.empty()) return;
    const CAudioFileReadBase& last = *m_children.back();
    // The piece's reader spans only the piece: the file's end comes from a reader of its own.
    std::unique_ptr<CAudioFileReadBase> whole(HighcrestFileUtil::CreateAudioFileReadObject(last.GetFilePathW(), true));
    if (!whole) return;
    const int64_t end = whole->GetAbsStartSample() + whole->GetNumSamples();
    track->CreateNewFile()->SetFile(last.GetFilePathW(), end, -1, last.GetMediaUniqueID());
}

void CTrackRead::ExtractPlaylist(CPlaylistTrack* track, int64_t startSample, int64_t stopSample) const {
    if (track == nullptr) return;
    int64_t a = startSample;
    int64_t b = stopSample;
    if (b < a) b = GetNumSamples();
    track->DeleteAll();
    // Every start before a piece reads the same as -1; holding it there keeps the
    // subtractions from overflowing.
    a = std::max<int64_t>(a, -1);
    for (const auto& reader : m_children) {
        if (b < 1) break;
        const int64_t start = reader->GetAbsStartSample();
        const int64_t length = reader->GetNumSamples();
        if (a < 0 && b >= length) {
            appendPiece(track, *reader, start, start + length);
        } else if (a >= 0 && a < length) {
            // An empty stretch gives no piece: a piece with stop == start would read to the
            // end of its file.
            const int64_t stop = start + std::min(length, b);
            if (stop > start + a) appendPiece(track, *reader, start + a, stop);
        } else if (b < length) {
            appendPiece(track, *reader, start, start + b);
        }
        a = std::max<int64_t>(a - length, -1);
        b -= length;
    }
}
