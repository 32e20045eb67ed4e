/*
 * Passes album, track and sample calls on to the temporary file creator and finally hands its
 * track list to the platform burner. The order is OpenDisc, OpenAlbum, then OpenTrack and samples
 * for each track, then StartBurnDisc, which closes the last track itself.
 */
#include "AudioCDBurn.h"

#include "util/PcmUtil.h"

const std::vector<int32_t>& CAudioCDBurn::GetSupportedDiscType() const {
    static const std::vector<int32_t> types = {kDiscTypeCDR, kDiscTypeCDRW};
    return types;
}

uint32_t CAudioCDBurn::WriteAudioData(const int32_t* const* channels, uint32_t count) {
    return m_creator.WriteAudioData(channels, count);
}

uint32_t CAudioCDBurn::WriteAudioData(const float* const* channels, uint32_t count) {
    // The scratch buffers only grow, so blocks of a steady size allocate once.
    for (auto& s : m_scratch)
        if (s.size() < count) s.resize(count);
    int32_t* out[2] = {m_scratch[0].data(), m_scratch[1].data()};
    CPcmUtil::FloatToSignedInt(channels, out, count, 2, 0, 0);
    return WriteAudioData(out, count);
}

MetadataTag* CAudioCDBurn::GetMetadataTagPtr() {
    MetadataTag* tag = m_creator.GetMetaDataPtrCurrentTrack();
    return tag ? tag : CAudioDiscBurnBase::GetMetadataTagPtr();
}

int CAudioCDBurn::OpenDisc(const wchar_t* folder) {
    CloseDisc();
    return m_creator.OpenDisc(folder ? folder : L"") ? 0 : 1;
}

int CAudioCDBurn::OpenAlbum(const wchar_t* title, const wchar_t* artist, uint32_t, uint16_t, uint16_t) {
    return m_creator.OpenAlbum(title ? title : L"", artist ? artist : L"") ? 0 : 1;
}

int CAudioCDBurn::OpenTrack(const wchar_t*, bool continuesPrevious, bool isLastTrack, float gapSeconds, float silenceSeconds) {
    m_creator.CloseTrack(continuesPrevious);
    // Cuts seconds down to whole CD frames of 588 samples: 2 s is 88200 samples, so 150 frames.
    const auto frames = [](float seconds) {
        return seconds > 0 ? static_cast<uint32_t>(static_cast<double>(seconds) * 44100.0) / 588 : 0u;
    };
    const uint32_t preGap = frames(gapSeconds);
    const uint32_t silence = frames(silenceSeconds);
    bool opened;
    // If the drive cannot set pre-gaps, the gap becomes silence at the end of this track's file.
    // The last track is exempt and gets only its own silence there.
    if (m_imp->CanControlAudioCDPreGaps() || isLastTrack) opened = m_creator.OpenNewTrack(preGap, silence);
    else opened = m_creator.OpenNewTrack(0, preGap + silence);
    return opened ? 0 : 1;
}

int CAudioCDBurn::StartBurnDisc() {
    if (CheckDiscBeforeBurn() != 0) return 1;
    // Closing comes before the check because the final writes can themselves mark the track as
    // failed.
    m_creator.CloseTrack(false);
    // A track whose file is not whole is never burnt.
    if (m_creator.HasFailedTrack() || m_creator.GetAlbumTrackList().tracks.empty()) return 1;
    return m_imp->StartBurnAudioCD(m_creator.GetAlbumTrackList());
}
