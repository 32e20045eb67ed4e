/*
 * Builds the disc folder step by step: OpenDisc creates it, OpenNewAlbum starts a playlist,
 * OpenNewTrack a DSF file, and WriteAudioData fills that file through a one-block buffer per
 * channel. Each later step needs the earlier one, and opening a track, album or disc first closes
 * what is open below it. m_albums records the created paths, from which Remove deletes the image.
 * A failed write stops the current track and marks the disc until Remove.
 */
#include "DsdDiscImageCreator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "DsfFileWrite.h"
#include "TextFileWrite.h"
#include "util/FileUtil.h"
#include "util/TextUtil.h"

namespace {

std::string utf8(const std::wstring& path) { return CTextUtil::ConvertToString(path); }

bool dsdImagePathExists(const std::wstring& path) {
    // lstat does not follow links, so even a dangling link counts as a used name.
    struct stat st;
    return ::lstat(utf8(path).c_str(), &st) == 0;
}

// Pads to two digits: 7 gives "07", while 100 stays "100".
std::wstring number(size_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(n));
    return std::wstring(text, text + std::strlen(text));
}

std::wstring trimTrailingBlanks(std::wstring text) {
    while (!text.empty() && text.back() == L' ') text.pop_back();
    return text;
}

}  // namespace

CDsdDiscImageCreator::CDsdDiscImageCreator() {
    for (auto& b : m_buffer) b.assign(kBlockBytes, 0);
}

CDsdDiscImageCreator::~CDsdDiscImageCreator() { CloseDisc(); }

std::wstring CDsdDiscImageCreator::CleanTitle(const std::wstring& title) {
    wchar_t field[kMaxTitle + 1];
    CTextUtil::CopyText(field, kMaxTitle + 1, title.c_str(), static_cast<int>(title.size()), true, true, 0);
    std::wstring text(field);
    CFileUtil::RemoveIllegalLettersForFileName(text);
    return text;
}

// An empty text passes, so the callers test for that separately.
bool CDsdDiscImageCreator::IsPrintableAscii(const std::wstring& text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0x20 && c <= 0x7E; });
}

bool CDsdDiscImageCreator::OpenDisc(const std::wstring& folder) {
    CloseTrack(false);
    m_playlist.reset();
    // Remove works from the old path and album list, so it runs after the files are closed and
    // before the new folder is set.
    Remove();
    m_folder.clear();
    m_imagePath.clear();
    if (folder.empty()) return false;
    m_folder = folder;
    if (m_folder.back() != L'/') m_folder += L'/';
    m_imagePath = m_folder + L"DSD_DISC/";
    const std::string path = utf8(m_imagePath);
    struct stat st;
    // Without the folder nothing of the disc can be written: fail now, not at the first track.
    if (::mkdir(path.c_str(), 0777) != 0 && !(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        m_folder.clear();
        m_imagePath.clear();
        return false;
    }
    return true;
}

void CDsdDiscImageCreator::CloseDisc() {
    CloseTrack(false);
    m_playlist.reset();
    Remove();
}

bool CDsdDiscImageCreator::OpenNewAlbum(const std::wstring& title, const std::wstring& artist, uint32_t sampleRate,
                                        uint16_t channels) {
    CloseTrack(false);
    // The previous playlist is closed even if the new album is then refused; until an album opens,
    // OpenNewTrack returns false.
    m_playlist.reset();
    if (m_imagePath.empty() || channels == 0 || channels > 2) return false;
    std::wstring stem = CleanTitle(title);
    // A title that is empty after cleaning or holds other than printable ASCII gets a numbered
    // name: the third album becomes "Album 03". The full title stays in the album record for the
    // tags and the volume label.
    if (stem.empty() || !IsPrintableAscii(stem)) stem = L"Album " + number(m_albums.size() + 1);
    for (const auto& album : m_albums)
        if (album.stem == stem) return false;
    DsdDiscAlbum album;
    album.title = title;
    album.artist = artist;
    album.stem = stem;
    album.trackFolder = m_imagePath;
    album.playlistPath = m_imagePath + stem + L".ddp";
    if (dsdImagePathExists(album.playlistPath)) return false;  // never overwrite what the image holds
    auto playlist = std::make_unique<CDsdDiscPlaylistWrite>();
    if (playlist->OpenFile(album.playlistPath) != 0) return false;
    playlist->SetAlbumRootPath(L"./");
    // The members change only from here on, so a refused album leaves the album list, sample rate
    // and channel count as they were.
    m_playlist = std::move(playlist);
    m_albums.push_back(album);
    m_sampleRate = sampleRate;
    m_channels = channels;
    return true;
}

void CDsdDiscImageCreator::CloseAlbum() {
    CloseTrack(false);
    m_playlist.reset();
}

bool CDsdDiscImageCreator::OpenNewTrack(const std::wstring& title) {
    CloseTrack(false);
    if (!m_playlist || m_albums.empty()) return false;
    DsdDiscAlbum& album = m_albums.back();
    const std::wstring cleaned = CleanTitle(title);
    // Numbers start at 1 in each album. A first track "Intro" becomes "01 Intro.dsf"; one whose
    // title is not printable ASCII becomes "01.dsf".
    std::wstring name = number(album.trackPaths.size() + 1);
    if (!cleaned.empty() && IsPrintableAscii(cleaned)) name += L" " + cleaned;
    name += L".dsf";
    const std::wstring path = album.trackFolder + name;
    // A name already used in the image (another album's track) is never overwritten.
    if (dsdImagePathExists(path)) return false;
    album.trackPaths.push_back(path);
    auto writer = std::make_unique<CDsfFileWrite>();
    // The track lives only until the image is burnt: waiting for the disk at each close
    // would buy nothing.
    writer->SetScratchFile(true);
    if (writer->OpenFile(path, m_sampleRate, 1, m_channels, 0) != 0) {
        album.trackPaths.pop_back();
        return false;
    }
    // The playlist line comes last, once the file exists. If it fails, the file is deleted here,
    // because its path leaves the list that Remove works from.
    if (!m_playlist->AddTrack(name)) {
        writer->RemoveFile();
        album.trackPaths.pop_back();
        return false;
    }
    m_writer = std::move(writer);
    // m_bufferFill is deliberately left alone: bytes kept by CloseTrack(true) become the start of
    // this file.
    m_writeFailed = false;
    return true;
}

// Writes the buffered bytes, a whole block or the shorter end of a track: 1000 bytes per channel
// go out as 8000 samples. The buffer is emptied even on failure, and after a failure nothing more
// is written to this track.
bool CDsdDiscImageCreator::FlushBuffer() {
    if (m_bufferFill == 0) return true;
    const uint8_t* channels[2] = {m_buffer[0].data(), m_buffer[1].data()};
    const uint32_t samples = m_bufferFill * 8;
    if (m_writeFailed || m_writer->WriteAudioData(channels, samples) != samples || m_writer->HasWriteError()) m_writeFailed = true;
    m_bufferFill = 0;
    return !m_writeFailed;
}

// Each byte holds eight 1-bit samples of one channel, so a count of 20 takes 2 bytes and returns
// 16; the caller has to keep the other 4.
uint32_t CDsdDiscImageCreator::WriteAudioData(const uint8_t* const* channels, uint32_t count) {
    const uint32_t bytes = count / 8;
    if (!m_writer || m_writeFailed) return 0;
    uint32_t taken = 0;
    while (taken < bytes) {
        // The direct route needs an empty buffer, or newer audio would overtake the buffered
        // bytes. With 10000 bytes per channel, 8192 go straight to the writer and 1808 are
        // buffered.
        if (m_bufferFill == 0 && bytes - taken >= kBlockBytes) {
            // Whole blocks go to the writer as they stand (it writes them block by block).
            const uint32_t whole = (bytes - taken) / kBlockBytes * kBlockBytes;
            const uint8_t* from[2] = {channels[0] + taken, m_channels > 1 ? channels[1] + taken : nullptr};
            const uint32_t written = m_writer->WriteAudioData(from, whole * 8);
            if (written != whole * 8 || m_writer->HasWriteError()) {
                m_writeFailed = true;
                return (taken + written / 8) * 8;
            }
            taken += whole;
            continue;
        }
        // Tops up the block: with 1808 bytes buffered and 5000 arriving, 2288 complete it and are
        // flushed, and the next round buffers the other 2712.
        const uint32_t n = std::min(bytes - taken, kBlockBytes - m_bufferFill);
        for (uint16_t c = 0; c < m_channels; ++c) std::memcpy(m_buffer[c].data() + m_bufferFill, channels[c] + taken, n);
        m_bufferFill += n;
        if (m_bufferFill == kBlockBytes && !FlushBuffer()) return taken * 8;  // this block never reached the file
        taken += n;
    }
    return bytes * 8;
}

// Returns true when no track is open, so the other methods can call it freely. m_albums must still
// hold the track's album here, which is why the track is closed before Remove clears the list.
bool CDsdDiscImageCreator::CloseTrack(bool continues) {
    if (!m_writer) return true;
    // A continuing track leaves its partial block, at most 4095 bytes per channel, for the next
    // one. Its file then ends on a block boundary and no short block falls inside the continuous
    // audio.
    if (!continues) FlushBuffer();
    MetadataTag* tag = m_writer->GetMetadataTagPtr();
    const DsdDiscAlbum& album = m_albums.back();
    // The tag belongs to the writer, so the album texts must be set before CloseFile.
    tag->SetMetadataTextW(MetadataTag::kMetadataAlbum, trimTrailingBlanks(album.title), true);
    tag->SetMetadataTextW(MetadataTag::kMetadataAlbumArtist, trimTrailingBlanks(album.artist), true);
    m_writer->CloseFile();
    // The error is asked for after CloseFile so that a failure during closing counts too.
    const bool ok = !m_writeFailed && !m_writer->HasWriteError();
    m_writer.reset();
    if (!ok) m_failedTrack = true;
    return ok;
}

// Expects the track and playlist to be closed already. The files go first because rmdir takes only
// an empty folder, so one holding other files stays. With the path cleared, no album can be opened
// until the next OpenDisc.
void CDsdDiscImageCreator::Remove() {
    for (const auto& album : m_albums) {
        for (const auto& path : album.trackPaths) CFileUtil::RemoveFile(path);
        CFileUtil::RemoveFile(album.playlistPath);
    }
    if (!m_imagePath.empty()) ::rmdir(utf8(m_imagePath).c_str());  // only when empty
    m_folder.clear();
    m_imagePath.clear();
    m_albums.clear();
    m_bufferFill = 0;
    m_failedTrack = false;
}

const wchar_t* CDsdDiscImageCreator::GetAlbumName(size_t index) const {
    // This is the title as given, not the cleaned file name; the pointer lasts only while the
    // album list is unchanged.
    return index < m_albums.size() ? m_albums[index].title.c_str() : nullptr;
}

MetadataTag* CDsdDiscImageCreator::GetMetaDataPtrCurrentTrack() { return m_writer ? m_writer->GetMetadataTagPtr() : nullptr; }
