#include "ID3v2_3Create.h"
#include "ID3v2_3Read.h"
#include "MetadataTag.h"

namespace {
constexpr int kId3ImportBufferSize = 1024;

template <typename Reader>
using ReadOperation = int (Reader::*)(wchar_t*, int);

template <typename Reader>
void importField(MetadataTag& tag, Reader* reader, ReadOperation<Reader> read, MetadataTag::MetadataText field) {
    wchar_t buffer[kId3ImportBufferSize] = {};
    // Dates and times keep their blank parts: they are fixed-width templates.
    const bool trim = field != MetadataTag::kMetadataRecDate && field != MetadataTag::kMetadataRecTime;
    if ((reader->*read)(buffer, kId3ImportBufferSize) > 0) tag.SetMetadataTextW(field, buffer, trim);
}
}  // namespace

void MetadataTag::ImportID3v2TextFrames(CID3v2Read* reader) {
    if (reader == nullptr) return;
    static const struct {
        ReadOperation<CID3v2Read> read;
        MetadataText field;
    } kOrder[] = {
        {&CID3v2Read::ReadAlbum, kMetadataAlbum},
        {&CID3v2Read::ReadArtist, kMetadataArtist},
        {&CID3v2Read::ReadTitle, kMetadataTitle},
        {&CID3v2Read::ReadGenre, kMetadataGenre},
        {&CID3v2Read::ReadEncodingDevice, kMetadataEncodingDevice},
        {&CID3v2Read::ReadRecDateFormatted, kMetadataRecDate},
        {&CID3v2Read::ReadRecTimeFormatted, kMetadataRecTime},
        {&CID3v2Read::ReadAlbumArtist, kMetadataAlbumArtist},
        {&CID3v2Read::ReadTrackNumber, kMetadataTrackNumber},
        {&CID3v2Read::ReadDiscNumber, kMetadataDiscNumber},
        {&CID3v2Read::ReadSortAlbum, kMetadataSortAlbum},
        {&CID3v2Read::ReadSortTitle, kMetadataSortTitle},
        {&CID3v2Read::ReadSortAlbumArtist, kMetadataSortAlbumArtist},
        {&CID3v2Read::ReadSortArtist, kMetadataSortArtist},
        {&CID3v2Read::ReadTrackReplayGain, kMetadataTrackReplayGain},
        {&CID3v2Read::ReadPeakTrackAmplitude, kMetadataPeakTrackAmplitude},
        {&CID3v2Read::ReadAlbumReplayGain, kMetadataAlbumReplayGain},
        {&CID3v2Read::ReadPeakAlbumAmplitude, kMetadataPeakAlbumAmplitude},
    };
    for (const auto& step : kOrder) importField(*this, reader, step.read, step.field);

    // Version 2.2 has no ISRC and publisher frames.
    if (auto* reader23 = dynamic_cast<CID3v2_3Read*>(reader)) {
        importField<CID3v2_3Read>(*this, reader23, &CID3v2_3Read::ReadISRC, kMetadataISRC);
        importField<CID3v2_3Read>(*this, reader23, &CID3v2_3Read::ReadPublisher, kMetadataPublisher);
    }
}

void MetadataTag::ImportID3v2URLLinkFrames(CID3v2Read* reader) {
    if (auto* reader23 = dynamic_cast<CID3v2_3Read*>(reader))
        importField<CID3v2_3Read>(*this, reader23, &CID3v2_3Read::ReadPublisherOfficialWebsite,
                                  kMetadataPublisherOfficialWebsite);
}

void MetadataTag::ExportID3v2TextFrames(CID3v2_3Create* creator) const {
    if (creator == nullptr) return;
    static const struct {
        MetadataText field;
        uint32_t (CID3v2_3Create::*set)(const wchar_t*);
    } kOrder[] = {
        {kMetadataAlbum, &CID3v2_3Create::SetAlbum},
        {kMetadataArtist, &CID3v2_3Create::SetArtist},
        {kMetadataTitle, &CID3v2_3Create::SetTitle},
        {kMetadataGenre, &CID3v2_3Create::SetGenre},
        {kMetadataEncodingDevice, &CID3v2_3Create::SetEncodingDevice},
        // Only the digits of a date or time become frames; blank templates give none.
        {kMetadataRecDate, &CID3v2_3Create::SetRecDateFormatted},
        {kMetadataRecTime, &CID3v2_3Create::SetRecTimeFormatted},
        {kMetadataAlbumArtist, &CID3v2_3Create::SetAlbumArtist},
        {kMetadataTrackNumber, &CID3v2_3Create::SetTrackNumber},
        {kMetadataDiscNumber, &CID3v2_3Create::SetDiscNumber},
        {kMetadataSortAlbum, &CID3v2_3Create::SetSortAlbum},
        {kMetadataSortTitle, &CID3v2_3Create::SetSortTitle},
        {kMetadataSortAlbumArtist, &CID3v2_3Create::SetSortAlbumArtist},
        {kMetadataSortArtist, &CID3v2_3Create::SetSortArtist},
        {kMetadataTrackReplayGain, &CID3v2_3Create::SetTrackReplayGain},
        {kMetadataPeakTrackAmplitude, &CID3v2_3Create::SetPeakTrackAmplitude},
        {kMetadataAlbumReplayGain, &CID3v2_3Create::SetAlbumReplayGain},
        {kMetadataPeakAlbumAmplitude, &CID3v2_3Create::SetPeakAlbumAmplitude},
        {kMetadataISRC, &CID3v2_3Create::SetISRC},
        {kMetadataPublisher, &CID3v2_3Create::SetPublisher},
    };
    for (const auto& step : kOrder)
        if (!IsEmpty(step.field)) (creator->*step.set)(GetMetadataTextW(step.field).c_str());
}

void MetadataTag::ExportID3v2URLLinkFrames(CID3v2_3Create* creator) const {
    if (creator == nullptr || IsEmpty(kMetadataPublisherOfficialWebsite)) return;
    creator->SetPublisherOfficialWebsite(GetMetadataTextW(kMetadataPublisherOfficialWebsite).c_str());
}
