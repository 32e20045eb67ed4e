/*
 * Connects the burner interface to the image creator, which writes the DSF tracks and playlists,
 * and turns its bool results into 0 for success and 1 for failure. StartBurnDisc checks the
 * medium, completes the image and hands its folder to the platform burner.
 */
#include "DsdDiscBurn.h"

#include "DsfFileWrite.h"
#include "UdfFileList.h"

const std::vector<int32_t>& CDsdDiscBurn::GetSupportedDiscType() const {
    static const std::vector<int32_t> types = {kDiscTypeDVDR, kDiscTypeDVDRW, kDiscTypeDVDPlusR, kDiscTypeDVDPlusRW};
    return types;
}

uint32_t CDsdDiscBurn::GetSampleRate() const {
    auto& creator = const_cast<CDsdDiscImageCreator&>(m_creator);
    return creator.GetCurrentWriter() ? creator.GetCurrentWriter()->GetSampleRate() : m_creator.GetSampleRateCurrentAlbum();
}

uint16_t CDsdDiscBurn::GetNumChannels() const {
    auto& creator = const_cast<CDsdDiscImageCreator&>(m_creator);
    return creator.GetCurrentWriter() ? creator.GetCurrentWriter()->GetNumChannels() : m_creator.GetNumChannelsCurrentAlbum();
}

uint32_t CDsdDiscBurn::WriteAudioData(const uint8_t* const* channels, uint32_t count) {
    return m_creator.WriteAudioData(channels, count);
}

MetadataTag* CDsdDiscBurn::GetMetadataTagPtr() {
    MetadataTag* tag = m_creator.GetMetaDataPtrCurrentTrack();
    // With no track open the tag comes from the base class, so texts set then do not go into a
    // track's file.
    return tag ? tag : CAudioDiscBurnBase::GetMetadataTagPtr();
}

int CDsdDiscBurn::OpenDisc(const wchar_t* folder) {
    CloseDisc();
    return m_creator.OpenDisc(folder ? folder : L"") ? 0 : 1;
}

int CDsdDiscBurn::OpenAlbum(const wchar_t* title, const wchar_t* artist, uint32_t sampleRate, uint16_t, uint16_t channels) {
    return m_creator.OpenNewAlbum(title ? title : L"", artist ? artist : L"", sampleRate, channels) ? 0 : 1;
}

int CDsdDiscBurn::OpenTrack(const wchar_t* title, bool continuesPrevious, bool, float, float) {
    // This has to precede OpenNewTrack, whose own CloseTrack(false) would flush the partial block
    // that a continuing track must inherit. After this call that second close finds no writer and
    // does nothing. A write failure is not reported here; it is remembered and stops
    // StartBurnDisc.
    m_creator.CloseTrack(continuesPrevious);
    return m_creator.OpenNewTrack(title ? title : L"") ? 0 : 1;
}

int CDsdDiscBurn::StartBurnDisc() {
    if (CheckDiscBeforeBurn() != 0) return 1;
    // Closing completes the last track and the playlist before the folder is read for the burn. It
    // follows the medium check, so a wrong disc leaves the album open.
    m_creator.CloseAlbum();
    // A track whose file is not whole is never burnt.
    if (m_creator.HasFailedTrack() || m_creator.GetDsdDiscPath().empty()) return 1;
    CUdfFileList list;
    list.AddFolderOrFileToRoot(m_creator.GetDsdDiscPath());
    const wchar_t* first = m_creator.GetAlbumName(0);
    list.SetVolumeLabelName(first && *first ? first : L"DSD DISC");
    return m_imp->StartBurnDataDvd(list);
}
