#include "AudioCDRead.h"

#include <algorithm>
#include <climits>
#include <cwchar>

#include "AifcSowtFileRead.h"
#include "CdTextInfoRead.h"
#include "platform/disc/AudioCd.h"
#include "platform/disc/CdText.h"
#include "platform/system/Unicode.h"
#include "platform/system/Volumes.h"
#include "util/PcmUtil.h"
#include "util/TextUtil.h"

namespace {

std::wstring withoutTrailingSlashes(std::wstring path) {
    while (path.size() > 1 && path.back() == L'/') path.pop_back();
    return path;
}

constexpr int kCdTextCapacity = 1024;

}  // namespace

CAudioCDRead::CAudioCDRead(bool withCdText) : m_withCdText(withCdText) {}

CAudioCDRead::~CAudioCDRead() = default;

void CAudioCDRead::CloseFile() {
    m_track.reset();
    m_openTrack = -1;
    m_trackPositioned = false;
    m_volumePath.clear();
    m_trackFiles.clear();
    m_trackStarts.clear();
    m_sampleRate = 0;
    m_bitsPerSample = 0;
    m_numChannels = 0;
    m_rangeStart = m_rangeEnd = m_position = 0;
    m_readError = false;
    m_metadataTag.Clear();
}

int CAudioCDRead::OpenFile(const std::wstring& path) {
    CloseFile();
    // The disc is known by its volume name; the path must also be that volume's, so that a
    // file elsewhere that happens to carry a disc's name is never taken for the disc.
    const std::wstring volume = withoutTrailingSlashes(platform::composeNfc(path));
    const size_t slash = volume.find_last_of(L'/');
    if (slash == std::wstring::npos) return 1;
    const std::wstring name = volume.substr(slash + 1);
    const std::wstring folder = withoutTrailingSlashes(volume.substr(0, std::max<size_t>(slash, 1)));
    std::string root = platform::volumesRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (name.empty() || folder != platform::composeNfc(CTextUtil::ConvertToWString(root))) return 1;
    std::string diskName;
    for (const std::string& candidate : platform::audioCdNames())
        if (platform::composeNfc(CTextUtil::ConvertToWString(candidate)) == name) {
            diskName = candidate;
            break;
        }
    if (diskName.empty()) return 1;

    std::vector<std::string> tracks = platform::audioCdTrackFiles(root + "/" + diskName);
    if (tracks.size() > static_cast<size_t>(platform::kMaxCdTextTrack)) tracks.resize(platform::kMaxCdTextTrack);
    int64_t total = 0;
    for (const std::string& file : tracks) {
        // Only the lengths and formats are wanted here; the texts come from the disc.
        CAifcSowtFileRead track;
        track.m_skipMetaData = true;
        const std::wstring widePath = CTextUtil::ConvertToWString(file);
        if (track.OpenFile(widePath) != 0) {
            CloseFile();
            return 2;
        }
        if (m_trackFiles.empty()) {
            m_sampleRate = track.GetSampleRate();
            m_bitsPerSample = track.GetBitsPerSample();
            m_numChannels = track.GetNumChannels();
        } else if (track.GetSampleRate() != m_sampleRate || track.GetBitsPerSample() != m_bitsPerSample ||
                   track.GetNumChannels() != m_numChannels) {
            CloseFile();
            return 2;
        }
        m_trackFiles.push_back(widePath);
        m_trackStarts.push_back(total);
        total += track.GetNumSamples();
    }
    // Track positions travel as 32-bit numbers; no audio CD comes near that length.
    if (total <= 0 || total > INT32_MAX) {
        CloseFile();
        return 2;
    }
    m_trackStarts.push_back(total);
    m_volumePath = path;
    m_rangeStart = 0;
    m_rangeEnd = total;
    m_position = 0;

    if (m_withCdText) {
        CCdTextInfoRead cdText;
        const std::wstring wideName = CTextUtil::ConvertToWString(diskName);
        if (cdText.OpenDrive(wideName.c_str()) == 0) {
            wchar_t buffer[kCdTextCapacity];
            std::wmemset(buffer, 0, kCdTextCapacity);
            if (cdText.GetTitle(buffer, kCdTextCapacity, 0) > 0)
                m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataAlbum, buffer, true);
            std::wmemset(buffer, 0, kCdTextCapacity);
            if (cdText.GetPerformer(buffer, kCdTextCapacity, 0) > 0)
                m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataAlbumArtist, buffer, true);
        }
    }
    return 0;
}

void CAudioCDRead::Reload() {
    if (m_volumePath.empty()) return;
    const std::wstring path = m_volumePath;
    const int64_t start = m_rangeStart;
    const int64_t stop = m_rangeEnd;
    if (OpenFile(path) == 0) ExtractData(start, stop);
}

void CAudioCDRead::ExtractData(int64_t start, int64_t stop) {
    if (m_trackStarts.empty()) return;
    const int64_t total = m_trackStarts.back();
    start = std::clamp<int64_t>(start, 0, total);
    stop = std::clamp<int64_t>(stop, 0, total);
    m_rangeStart = start;
    m_rangeEnd = start < stop ? stop : total;
    m_position = m_rangeStart;
    m_trackPositioned = false;
    m_readError = false;
}

int64_t CAudioCDRead::SetCurSamplePosition(int64_t position) {
    position = std::clamp<int64_t>(position, 0, GetNumSamples());
    m_position = m_rangeStart + position;
    m_trackPositioned = false;
    return position;
}

int32_t CAudioCDRead::GetTrackNumber(uint32_t position) const {
    if (m_trackFiles.empty()) return 0;
    // The first start at or before the position, searching from the last track down.
    const auto after = std::upper_bound(m_trackStarts.begin(), m_trackStarts.end() - 1, static_cast<int64_t>(position));
    return static_cast<int32_t>(after - m_trackStarts.begin()) - 1;
}

int32_t CAudioCDRead::GetTrackStartPosition(int32_t track) const {
    if (track < 0 || static_cast<size_t>(track) >= m_trackFiles.size()) return 0;
    return static_cast<int32_t>(m_trackStarts[static_cast<size_t>(track)]);
}

bool CAudioCDRead::PrepareTrack() {
    const int32_t track = GetTrackNumber(static_cast<uint32_t>(m_position));
    if (track < 0) return false;
    if (track != m_openTrack || !m_track) {
        m_track.reset();
        m_openTrack = -1;
        auto reader = std::make_unique<CAifcSowtFileRead>();
        reader->m_skipMetaData = true;
        if (reader->OpenFile(m_trackFiles[static_cast<size_t>(track)]) != 0) return false;
        m_track = std::move(reader);
        m_openTrack = track;
        m_trackPositioned = false;
    }
    if (!m_trackPositioned) {
        const int64_t inTrack = m_position - m_trackStarts[static_cast<size_t>(track)];
        if (m_track->SetCurSamplePosition(inTrack) != inTrack) return false;
        m_trackPositioned = true;
    }
    return true;
}

uint32_t CAudioCDRead::ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    uint32_t delivered = 0;
    while (delivered < count && m_position < m_rangeEnd) {
        if (!PrepareTrack()) {
            m_readError = true;
            break;
        }
        const int64_t trackEnd = std::min(m_trackStarts[static_cast<size_t>(m_openTrack) + 1], m_rangeEnd);
        const auto wanted = static_cast<uint32_t>(std::min<int64_t>(count - delivered, trackEnd - m_position));
        const uint32_t got = m_track->ReadAudioData(channels, wanted, offset + delivered);
        m_position += got;
        delivered += got;
        if (got < wanted) {
            // A track file that shrank or failed: the rest of the request is silence, and
            // the next read positions the track again.
            m_readError = true;
            m_trackPositioned = false;
            break;
        }
    }
    if (delivered < count) CPcmUtil::FillSilence(channels, count - delivered, m_numChannels, offset + delivered);
    return delivered;
}

uint32_t CAudioCDRead::ReadAudioData(float** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    // The integers are decoded into the callers' float arrays and converted in place.
    auto** asIntegers = reinterpret_cast<int32_t**>(channels);
    const uint32_t delivered = ReadAudioData(asIntegers, count, offset);
    CPcmUtil::SignedIntToFloat(asIntegers, channels, delivered, m_numChannels, offset, offset);
    return delivered;
}
