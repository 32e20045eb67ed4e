#pragma once
// The platform burner over the disc-recording service: the drive list, one open drive (its
// wrapper) and the forwarding of every query and action to it.
#include <memory>
#include <string>
#include <vector>

#include "DiscBurnImp.h"

class OpenDiscDevice;
namespace platform {
class DRDevice;
}

class CDiscBurnImpMac : public CDiscBurnImp {
public:
    // Scans the drives at once.
    CDiscBurnImpMac();
    ~CDiscBurnImpMac() override;

    const std::vector<CDDrive>& GetAvailableCDDrives() override { return m_drives; }
    void RefreshCDDriveList() override;
    int OpenDrive(uint64_t index) override;
    void CloseDrive() override;
    const wchar_t* GetCurrentDriveRootPath() override;
    bool CanBurnGaplessAudioCD() override;
    bool CanBurnCDText() override;
    bool CanControlAudioCDPreGaps() override;
    bool AudioCdGapSettingsMayFail() override;
    int ReloadDisc() override;
    int32_t GetInsertedDiscType() override;
    bool IsErasableDisc() override;
    bool IsBlankDisc() override;
    int64_t GetFreeSizeOnDisc(eDiscRecordingMode mode) override;
    int64_t GetUsedSizeOnDisc(eDiscRecordingMode mode) override;
    const std::vector<uint32_t>& GetAvailableWriteSpeedsKbps() override;
    int SetWriteSpeed(uint32_t kbps) override;
    int StartBurnDataDvd(const CUdfFileList& list) override;
    int StartBurnAudioCD(const AudioCDAlbumTrackList& list) override;
    int32_t GetCurrentBurnStatus() override;
    int StartEraseDisc(bool quick) override;
    bool IsProcessing() override;
    void Cancel() override;
    void EjectDisc() override;
    float GetBurnProgressPercent() override;
    float GetEraseProgressPercent() override;
    int GetLastProcessErrorCode() override;
    const wchar_t* GetLastProcessErrorMessage() override;

    // The open drive's wrapper (none when no drive is open).
    OpenDiscDevice* GetOpenDevice() { return m_open.get(); }

private:
    std::vector<CDDrive> m_drives;
    std::vector<std::shared_ptr<platform::DRDevice>> m_devices;
    std::unique_ptr<OpenDiscDevice> m_open;
    std::vector<uint32_t> m_speeds;
};
