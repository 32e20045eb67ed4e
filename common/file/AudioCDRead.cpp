#include "AudioCDRead.h"

#include <algorithm>
#include <cwchar>

#include "CdTextInfoRead.h"
#include "disc/DiscUtilMac.h"
#include "platform/disc/AudioCdReader.h"
#include "platform/system/Unicode.h"
#include "platform/system/Volumes.h"
#include "util/PcmUtil.h"
#include "util/TextUtil.h"

namespace {

constexpr int kCdTextCapacity = 1024;

std::wstring withoutTrailingSlashes(std::wstring path) {
    while (path.size() > 1 && path.back() == L'/') path.pop_back();
    return path;
}

}  // namespace

CAudioCDRead::CAudioCDRead(bool withCdText) : m_withCdText(withCdText) {}

CAudioCDRead::~CAudioCDRead() { CloseFile(); }

void CAudioCDRead::CloseFile() {
    m_reader.reset();
    m_firstAudioTrack = m_lastAudioTrack = 0;
    m_mediaUniqueID = 0;
    m_discStart = m_discEnd = m_extractStart = m_extractEnd = 0;
    m_position = 0;
    m_sectorCount = m_sectorUsed = 0;
    for (auto& channel : m_sector) channel.fill(0);
    m_cdTextAvailable = false;
    m_markers.clear();
    m_metadataTag.Clear();
    m_volumeName.clear();
    m_volumePath.clear();
    m_readError = false;
    SetFilePath(std::wstring());
}

int CAudioCDRead::OpenFile(const std::wstring& path) {
    CloseFile();
    // The disc is known by its volume name; the path must also be a volume's, so that a
    // file elsewhere that happens to carry a disc's name is never taken for the disc.
    const std::wstring volume = withoutTrailingSlashes(platform::composeNfc(path));
    const size_t slash = volume.find_last_of(L'/');
    if (slash == std::wstring::npos) return 1;
    const std::wstring name = volume.substr(slash + 1);
    std::string root = platform::volumesRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (withoutTrailingSlashes(volume.substr(0, std::max<size_t>(slash, 1))) !=
        platform::composeNfc(CTextUtil::ConvertToWString(root)))
        return 1;
    const std::vector<std::string> drives = platform::AudioCdReader::getAvailableCDNames();
    int drive = -1;
    for (size_t i = 0; i < drives.size() && drive < 0; ++i)
        if (!name.empty() && platform::composeNfc(CTextUtil::ConvertToWString(drives[i])) == name) drive = static_cast<int>(i);
    if (drive < 0) return 1;
    m_reader = platform::AudioCdReader::createReaderForCD(drive);
    if (!m_reader || !m_reader->isCDStillPresent()) {
        CloseFile();
        return 2;
    }
    const int tracks = m_reader->getNumTracks();
    m_firstAudioTrack = tracks;
    for (int t = 0; t < tracks; ++t)
        if (m_reader->isTrackAudio(t)) {
            m_firstAudioTrack = t;
            break;
        }
    m_lastAudioTrack = tracks - 1;
    while (m_lastAudioTrack > 0 && !m_reader->isTrackAudio(m_lastAudioTrack)) --m_lastAudioTrack;
    m_discStart = m_reader->getPositionOfTrackStart(m_firstAudioTrack);
    m_discEnd = m_reader->getPositionOfTrackStart(m_lastAudioTrack + 1);
    if (m_lastAudioTrack != tracks - 1) m_discEnd -= kDataSessionGapSamples;
    if (m_firstAudioTrack >= tracks || m_discEnd <= m_discStart) {
        CloseFile();
        return 2;
    }
    m_extractStart = m_discStart;
    m_extractEnd = m_discEnd;
    m_volumeName = CTextUtil::ConvertToWString(drives[static_cast<size_t>(drive)]);
    m_volumePath = path;
    SetFilePath(path);
    if (m_withCdText) {
        CCdTextInfoRead cdText;
        m_cdTextAvailable = cdText.OpenDrive(m_volumeName.c_str()) == 0;
    }
    SetupPlayerMarkersFromAlbum();
    SetupMetaDataFromAlbum();
    m_mediaUniqueID = static_cast<uint32_t>(CDiscUtilMac::GetCDDBID(path));
    return 0;
}

void CAudioCDRead::Reload() {
    if (m_volumePath.empty()) return;
    const std::wstring path = m_volumePath;
    const int64_t start = GetAbsStartSample();
    const int64_t stop = start + GetNumSamples();
    if (OpenFile(path) == 0) ExtractData(start, stop);
}

int CAudioCDRead::GetNumTracks() const { return m_reader ? m_lastAudioTrack - m_firstAudioTrack + 1 : 0; }

int64_t CAudioCDRead::TrackStart(int32_t track) const {
    return m_reader->getPositionOfTrackStart(m_firstAudioTrack + track);
}

int32_t CAudioCDRead::GetTrackStartPosition(int32_t track) const {
    if (!m_reader || track < 0 || track >= GetNumTracks()) return 0;
    return static_cast<int32_t>(TrackStart(track) - m_discStart);
}

int32_t CAudioCDRead::GetTrackNumber(uint32_t position) const {
    if (!m_reader) return 0;
    const int tracks = GetNumTracks();
    for (int i = 0; i < tracks; ++i)
        if (static_cast<uint32_t>(TrackStart(i) - m_discStart) > position) return i - 1;
    return tracks - 1;
}

void CAudioCDRead::ExtractData(int64_t start, int64_t stop) {
    if (!m_reader) return;
    const int64_t length = m_discEnd - m_discStart;
    start = std::clamp<int64_t>(start, 0, length);
    stop = std::min(stop, length);
    m_extractStart = m_discStart + start;
    m_extractEnd = stop > start ? m_discStart + stop : m_discEnd;
    SetupPlayerMarkersFromAlbum();
    m_sectorCount = m_sectorUsed = 0;
    m_position = 0;
    m_readError = false;
}

bool CAudioCDRead::SelectTrack(int32_t track) {
    if (!m_reader || track < 0 || track >= GetNumTracks()) return false;
    const int64_t stop = track + 1 < GetNumTracks() ? GetTrackStartPosition(track + 1) : m_discEnd - m_discStart;
    ExtractData(GetTrackStartPosition(track), stop);
    m_markers.clear();
    SetupMetaDataFromTrack(track);
    m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataTrackNumber,
                                   std::to_wstring(track + 1) + L"/" + std::to_wstring(GetNumTracks()), true);
    return true;
}

void CAudioCDRead::SetupPlayerMarkersFromAlbum() {
    m_markers.clear();
    if (!m_reader) return;
    const auto from = static_cast<uint32_t>(m_extractStart - m_discStart);
    const auto to = static_cast<uint32_t>(m_extractEnd - m_discStart);
    for (int i = 0; i < GetNumTracks(); ++i) {
        const auto start = static_cast<uint32_t>(TrackStart(i) - m_discStart);
        if (start >= from && start < to) m_markers.push_back(start - from);
    }
}

void CAudioCDRead::TrimmingString(wchar_t* text, const wchar_t* letters) {
    if (text == nullptr || letters == nullptr) return;
    wchar_t* out = text;
    for (const wchar_t* in = text; *in != L'\0'; ++in)
        if (std::wcschr(letters, *in) == nullptr) *out++ = *in;
    *out = L'\0';
}

void CAudioCDRead::SetText(int field, const wchar_t* text, bool album) {
    std::wstring value(text);
    if (album) {
        std::vector<wchar_t> copy(value.begin(), value.end());
        copy.push_back(L'\0');
        TrimmingString(copy.data(), L"\"");
        value = copy.data();
    }
    while (!value.empty() && value.back() == L' ') value.pop_back();
    m_metadataTag.SetMetadataTextW(static_cast<MetadataTag::MetadataText>(field), value, true);
}

void CAudioCDRead::SetupMetaDataFromAlbum() {
    if (!m_cdTextAvailable) return;
    CCdTextInfoRead cdText;
    if (cdText.OpenDrive(m_volumeName.c_str()) != 0) return;
    std::vector<wchar_t> title(kCdTextCapacity, L'\0'), performer(kCdTextCapacity, L'\0');
    cdText.GetTitle(title.data(), kCdTextCapacity, 0);
    cdText.GetPerformer(performer.data(), kCdTextCapacity, 0);
    SetText(MetadataTag::kMetadataTitle, title.data(), true);
    SetText(MetadataTag::kMetadataArtist, performer.data(), true);
    SetText(MetadataTag::kMetadataAlbum, title.data(), true);
    SetText(MetadataTag::kMetadataAlbumArtist, performer.data(), true);
}

void CAudioCDRead::SetupMetaDataFromTrack(int32_t track) {
    if (!m_cdTextAvailable) return;
    CCdTextInfoRead cdText;
    if (cdText.OpenDrive(m_volumeName.c_str()) != 0) return;
    const int cdTextTrack = static_cast<uint8_t>(track + 1);
    std::vector<wchar_t> buffer(kCdTextCapacity, L'\0');
    const auto text = [&](bool title, int t) {
        std::fill(buffer.begin(), buffer.end(), L'\0');
        if (title) cdText.GetTitle(buffer.data(), kCdTextCapacity, t);
        else cdText.GetPerformer(buffer.data(), kCdTextCapacity, t);
        return buffer.data();
    };
    SetText(MetadataTag::kMetadataTitle, text(true, cdTextTrack), false);
    SetText(MetadataTag::kMetadataArtist, text(false, cdTextTrack), false);
    SetText(MetadataTag::kMetadataAlbum, text(true, 0), true);
    SetText(MetadataTag::kMetadataAlbumArtist, text(false, 0), true);
}

int64_t CAudioCDRead::SetCurSamplePosition(int64_t position) {
    m_position = std::clamp<int64_t>(position, 0, GetNumSamples());
    m_sectorCount = m_sectorUsed = 0;
    for (auto& channel : m_sector) channel.fill(0);
    return GetCurSamplePosition();
}

uint32_t CAudioCDRead::ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    uint32_t delivered = 0;
    for (;;) {
        const uint32_t n = std::min(count - delivered, m_sectorCount - m_sectorUsed);
        for (int c = 0; c < 2; ++c)
            if (channels[c] != nullptr)
                std::copy_n(m_sector[static_cast<size_t>(c)].data() + m_sectorUsed, n, channels[c] + offset + delivered);
        m_sectorUsed += n;
        delivered += n;
        if (delivered == count) return delivered;
        if (!m_reader || GetCurSamplePosition() >= GetNumSamples()) {
            for (int c = 0; c < 2; ++c)
                if (channels[c] != nullptr) std::fill_n(channels[c] + offset + delivered, count - delivered, 0);
            return delivered;
        }
        m_position += m_sectorCount;
        m_sectorCount = m_sectorUsed = 0;
        // Whole sectors still wanted go straight to the destination, in one read of the drive.
        const int64_t direct = std::min<int64_t>((count - delivered) / kSamplesPerSector * kSamplesPerSector,
                                                 GetNumSamples() - m_position);
        if (direct >= kSamplesPerSector && channels[0] != nullptr && channels[1] != nullptr) {
            int32_t* destination[2] = {channels[0] + offset + delivered, channels[1] + offset + delivered};
            if (!m_reader->read(destination, 2, m_extractStart + m_position, static_cast<int>(direct))) m_readError = true;
            m_position += direct;
            delivered += static_cast<uint32_t>(direct);
            continue;
        }
        m_sectorCount = static_cast<uint32_t>(std::min<int64_t>(kSamplesPerSector, GetNumSamples() - m_position));
        int32_t* sector[2] = {m_sector[0].data(), m_sector[1].data()};
        if (!m_reader->read(sector, 2, m_extractStart + m_position, static_cast<int>(m_sectorCount))) m_readError = true;
    }
}

uint32_t CAudioCDRead::ReadAudioData(float** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    // The integers are decoded into the callers' float arrays and converted in place.
    auto** asIntegers = reinterpret_cast<int32_t**>(channels);
    const uint32_t delivered = ReadAudioData(asIntegers, count, offset);
    CPcmUtil::SignedIntToFloat(asIntegers, channels, delivered, 2, offset, offset);
    return delivered;
}
