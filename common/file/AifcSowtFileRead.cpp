#include "AifcSowtFileRead.h"

#include <cwchar>

#include "CdTextInfoRead.h"
#include "platform/system/Volumes.h"
#include "util/PcmUtil.h"
#include "util/TextUtil.h"

namespace {
// COMM of AIFC: the AIFF fields, then the compression type.
constexpr uint32_t kCommonChunkWithTypeSize = CAiffFormat::kCommonChunkDataSize + 4;
constexpr int kCdTextCapacity = 1024;
}  // namespace

int CAifcSowtFileRead::ReadFormHeader() { return CheckFormHeader("AIFC"); }

int CAifcSowtFileRead::ReadCommonChunk() {
    const int result = CAiffFileRead::ReadCommonChunk();
    if (result != 0) return result;
    // The compression type must lie inside the chunk (and the file), not be taken from
    // whatever follows a short COMM chunk.
    if (m_commSize < kCommonChunkWithTypeSize || Tell() + 4 > m_formEnd) return 3;
    char compression[4] = {};
    if (Read(compression, 4) != 4 || !CTextUtil::CompID(compression, "sowt")) return 3;
    return 0;
}

void CAifcSowtFileRead::DecodePcmData(const uint8_t* bytes, int32_t** channels, uint32_t frames, uint32_t offset) {
    CPcmUtil::DecodeStreamLsb1(bytes, channels, frames, m_numChannels, m_bitsPerSample, offset);
}

bool CAifcSowtFileRead::ParseVolumeTrackPath(const std::wstring& path, std::wstring& volumeName, int& track) {
    volumeName.clear();
    track = 0;
    // The volumes root stands for "/Volumes" here.
    std::wstring root = CTextUtil::ConvertToWString(platform::volumesRoot());
    while (!root.empty() && root.back() == L'/') root.pop_back();
    root += L'/';
    if (root.size() < 2 || path.compare(0, root.size(), root) != 0) return false;
    const size_t nameEnd = path.find(L'/', root.size());
    if (nameEnd == std::wstring::npos || nameEnd == root.size()) return false;
    volumeName = path.substr(root.size(), nameEnd - root.size());
    // The track number leads the file name; at most two digits on an audio CD, and a
    // longer run of digits is no track number (nor can it overflow).
    size_t i = nameEnd + 1;
    int digits = 0;
    int number = 0;
    while (i < path.size() && path[i] >= L'0' && path[i] <= L'9' && digits <= 2) {
        number = number * 10 + static_cast<int>(path[i] - L'0');
        ++digits;
        ++i;
    }
    track = digits >= 1 && digits <= 2 ? number : 0;
    return true;
}

bool CAifcSowtFileRead::SetupMetaDataFromCdText(const std::wstring& volumeName, int track) {
    CCdTextInfoRead cdText;
    if (cdText.OpenDrive(volumeName.c_str()) != 0) return false;
    m_metadataTag.Clear();
    m_pictureSize = 0;
    m_lyricsSize = 0;
    struct Lookup {
        MetadataTag::MetadataText field;
        bool title;
        int track;
    };
    const Lookup lookups[] = {
        {MetadataTag::kMetadataAlbum, true, 0},
        {MetadataTag::kMetadataAlbumArtist, false, 0},
        {MetadataTag::kMetadataArtist, false, track},
        {MetadataTag::kMetadataTitle, true, track},
    };
    wchar_t buffer[kCdTextCapacity];
    for (const Lookup& lookup : lookups) {
        std::wmemset(buffer, 0, kCdTextCapacity);
        if (lookup.title) cdText.GetTitle(buffer, kCdTextCapacity, lookup.track);
        else cdText.GetPerformer(buffer, kCdTextCapacity, lookup.track);
        buffer[kCdTextCapacity - 1] = L'\0';
        m_metadataTag.SetMetadataTextW(lookup.field, buffer, true);
    }
    m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataTrackNumber, std::to_wstring(track), true);
    return true;
}

void CAifcSowtFileRead::SetupMetaData() {
    std::wstring volumeName;
    int track = 0;
    const bool inVolume = ParseVolumeTrackPath(GetFilePathW(), volumeName, track);
    // A file without a track number is no CD track: its CD-TEXT would name another one.
    if (inVolume && track > 0 && SetupMetaDataFromCdText(volumeName, track)) return;
    CAiffFileRead::SetupMetaData();
    if (inVolume && track > 0 && m_metadataTag.IsEmpty(MetadataTag::kMetadataTrackNumber))
        m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataTrackNumber, std::to_wstring(track), true);
}
