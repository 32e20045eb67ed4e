// A tag imported into the metadata record, exported again by the ID3v2.3 creator and read
// back: what the creator writes from any record must be a tag that our readers open.
#include <memory>

#include "file/ID3v2ReadFactory.h"
#include "file/ID3v2_3Create.h"
#include "file/ID3v2_3Read.h"
#include "file/MetadataTag.h"
#include "support/FuzzInput.h"
#include "support/FuzzTarget.h"

namespace {

MetadataTag importTag(const std::wstring& path) {
    MetadataTag tag;
    std::unique_ptr<CID3v2Read> reader(HighcrestFileUtil::CreateID3v2ReadObject(path.c_str(), 0));
    tag.ImportID3v2TextFrames(reader.get());
    tag.ImportID3v2URLLinkFrames(reader.get());
    return tag;
}

}  // namespace

TH_FUZZ_TARGET(MetadataTagID3Fuzz) {
    MetadataTag imported;
    thfuzz::WithInputFile(data, size, ".id3", [&](const std::wstring& path) { imported = importTag(path); });

    CID3v2_3Create creator;
    imported.ExportID3v2TextFrames(&creator);
    imported.ExportID3v2URLLinkFrames(&creator);
    const uint32_t filled = creator.GetBufFilledSize();
    if (filled == 0) return;  // nothing to export
    TH_FUZZ_CHECK(filled >= 10);

    thfuzz::WithInputFile(creator.GetBufferPtr(), filled, ".id3", [&](const std::wstring& path) {
        std::unique_ptr<CID3v2Read> reader(HighcrestFileUtil::CreateID3v2ReadObject(path.c_str(), 0));
        TH_FUZZ_CHECK(reader != nullptr);
        TH_FUZZ_CHECK(reader->GetID3v2Version() == 0x0300);
        TH_FUZZ_CHECK(reader->GetTagSize() == filled - 10);
        MetadataTag again;
        again.ImportID3v2TextFrames(reader.get());
        again.ImportID3v2URLLinkFrames(reader.get());
        // A field that was exported comes back (perhaps shortened, never lost). Not checked:
        // the date and time, whose blank templates make no frames, and the fields that are
        // written only in printable ASCII or read back only from Latin-1 frames (the
        // replay-gain "TXXX" frames and the publisher's URL).
        for (int f = 0; f < MetadataTag::kNumMetadataTexts; ++f) {
            const auto field = static_cast<MetadataTag::MetadataText>(f);
            if (field == MetadataTag::kMetadataRecDate || field == MetadataTag::kMetadataRecTime) continue;
            const bool asciiOnly = field == MetadataTag::kMetadataTrackReplayGain ||
                                   field == MetadataTag::kMetadataPeakTrackAmplitude ||
                                   field == MetadataTag::kMetadataAlbumReplayGain ||
                                   field == MetadataTag::kMetadataPeakAlbumAmplitude ||
                                   field == MetadataTag::kMetadataPublisherOfficialWebsite;
            if (asciiOnly && !imported.IsPrintableAscii(field)) continue;
            if (!imported.IsEmpty(field)) TH_FUZZ_CHECK(!again.IsEmpty(field));
        }
    });
}
