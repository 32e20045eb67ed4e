/*
 * Answers title queries for a mounted audio CD from file system names alone. OpenDrive reduces the
 * path to a volume name, finds that volume's table of contents and fills the album title and the
 * track titles; the getters then copy from these two members. OpenDrive therefore has to come
 * first: before it, or after it fails, the getters give empty text.
 */
#include "CddbReadImpMac.h"

#include <sys/stat.h>

#include <algorithm>
#include <cwchar>

#include "DiscUtilMac.h"
#include "platform/disc/AudioCd.h"
#include "util/TextUtil.h"

namespace {

// Cuts to the space left beside the terminator: "Album" with size 4 copies "Alb" and returns 3.
int copyText(const std::wstring& text, wchar_t* dest, int size) {
    if (dest == nullptr || size <= 0) return 0;
    const int length = std::min(static_cast<int>(text.size()), size - 1);
    std::wmemcpy(dest, text.data(), static_cast<size_t>(length));
    dest[length] = L'\0';
    return length;
}

}  // namespace

int CCddbReadImpMac::OpenDrive(const wchar_t* volumePath) {
    // Cleared before the checks, so a failed open leaves no titles of the previous disc.
    m_albumTitle.clear();
    m_trackTitles.clear();
    m_opened = false;
    if (volumePath == nullptr) return 1;
    std::wstring path(volumePath);
    while (path.size() > 1 && path.back() == L'/') path.pop_back();
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::wstring name = path.substr(path.find_last_of(L'/') + 1);
    if (name.empty() || name == L"." || name == L"..") return 1;
    // The volume of that name, wherever the path pointed: it must be an audio CD.
    const std::string tocPath = CDiscUtilMac::GetTocPath(CDiscUtilMac::VolumesPath(name));
    if (tocPath.empty()) return 1;
    const std::vector<std::string> files = platform::audioCdTrackFiles(tocPath.substr(0, tocPath.find_last_of('/')));
    if (files.empty()) return 1;
    m_albumTitle = name;
    for (const std::string& file : files) {
        std::string base = file.substr(file.find_last_of('/') + 1);
        base.resize(base.size() - 5);  // ".aiff"
        // Only the first blank splits: "02 Blue Sky" gives "Blue Sky". A name without a blank
        // still adds an empty entry, so indexes keep matching the files.
        const size_t blank = base.find(' ');
        m_trackTitles.push_back(blank == std::string::npos ? std::wstring()
                                                           : CTextUtil::ConvertToWString(base.substr(blank + 1)));
    }
    if (m_trackTitles.size() >= 2 &&
        std::all_of(m_trackTitles.begin(), m_trackTitles.end(), [&](const std::wstring& t) { return t == m_trackTitles[0]; }))
        m_trackTitles.clear();
    m_opened = true;
    return 0;
}

int CCddbReadImpMac::GetAlbumTitle(wchar_t* dest, int size) { return copyText(m_albumTitle, dest, size); }

int CCddbReadImpMac::GetAlbumArtist(wchar_t* dest, int size) { return copyText(std::wstring(), dest, size); }

int CCddbReadImpMac::GetTrackTitle(wchar_t* dest, int size, int track) {
    // Tracks count from 0; after generic names were dropped the list is empty and each index ends
    // here.
    if (track < 0 || static_cast<size_t>(track) >= m_trackTitles.size()) return copyText(std::wstring(), dest, size);
    return copyText(m_trackTitles[static_cast<size_t>(track)], dest, size);
}

int CCddbReadImpMac::GetTrackArtist(wchar_t* dest, int size, int) { return copyText(std::wstring(), dest, size); }

int CCddbReadImpMac::GetTrackGenre(wchar_t* dest, int size, int) { return copyText(std::wstring(), dest, size); }

int CCddbReadImpMac::GetTrackAlbum(wchar_t* dest, int size, int) { return copyText(m_albumTitle, dest, size); }
