#pragma once
// The base of the disc burners: a sink that takes audio like a file writer, lays out a disc
// and burns it through its platform burner (which owns the open drive).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioRecorderOutput.h"
#include "DiscBurnImp.h"
#include "util/CriticalSection.h"

class CAudioDiscBurnBase : public CAudioRecorderOutput {
public:
    CAudioDiscBurnBase();
    ~CAudioDiscBurnBase() override;

    // The disc type codes this burner can burn, in its order.
    virtual const std::vector<int32_t>& GetSupportedDiscType() const = 0;
    virtual int64_t GetFreeSizeOnDisc() = 0;
    virtual int64_t GetUsedSizeOnDisc() = 0;
    // Prepares the temporary image in the folder: 0 ready, 1 failed.
    virtual int OpenDisc(const wchar_t* folder) = 0;
    // Deletes the temporary image.
    virtual void CloseDisc() = 0;
    virtual int OpenAlbum(const wchar_t* title, const wchar_t* artist, uint32_t sampleRate, uint16_t bitsPerSample,
                          uint16_t channels) = 0;
    virtual int OpenTrack(const wchar_t* title, bool continuesPrevious, bool isLastTrack, float gapSeconds,
                          float silenceSeconds) = 0;
    // 0 when the burn started, 1 when not.
    virtual int StartBurnDisc() = 0;

    void RefreshCDDriveList();
    const std::vector<CDDrive>& GetAvailableCDDrives();
    int OpenDrive(uint64_t index);
    void CloseDrive();
    const wchar_t* GetCurrentDriveRootPath();
    bool CanBurnCDText();
    bool AudioCdGapSettingsMayFail();
    int ReloadDisc();
    int32_t GetInsertedDiscType();
    bool IsErasableDisc();
    bool IsBlankDisc();
    // Only stores the request (kilobytes per second, 0 = the drive's maximum).
    int SetWriteSpeed(uint32_t kbps);
    // Hands the stored request to the drive, taken into the medium's range: 0 accepted.
    int SetOptimizedWriteSpeed();
    int StartEraseDisc(bool quick);
    const std::vector<uint32_t>& GetAvailableWriteSpeedsKbps();
    bool IsProcessing();
    void Cancel();
    void EjectDisc();
    float GetBurnProgressPercent();
    float GetEraseProgressPercent();
    int32_t GetCurrentBurnStatus();

    // The platform burner (the burn session reads the last error from it).
    CDiscBurnImp* GetDiscBurnImp() { return m_imp.get(); }

    // The check both burners run before a burn: a medium, blank, of a supported type, and
    // the write speed accepted. 0 passes, 1 fails.
    int CheckDiscBeforeBurn();

protected:
    std::unique_ptr<CDiscBurnImp> m_imp;
    uint32_t m_writeSpeed = 0;
    CCriticalSection m_cs;
};
