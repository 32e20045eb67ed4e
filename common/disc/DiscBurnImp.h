#pragma once
// The platform burner: the optical drives, the open drive, its medium and the burns and
// erases it runs. Results: 0 success, 1 failure; false, -1, 0 or null for queries.
#include <cstdint>
#include <vector>

class AudioCDAlbumTrackList;
class CUdfFileList;

// Disc type codes of an inserted medium (and of the burners' supported lists).
enum : int32_t {
    kDiscTypeInTransition = -2,
    kDiscTypeNone = -1,
    kDiscTypeUnknown = 0,
    kDiscTypeCDROM = 1,
    kDiscTypeCDR = 2,
    kDiscTypeCDRW = 3,
    kDiscTypeDVDROM = 4,
    kDiscTypeDVDR = 5,
    kDiscTypeDVDRAM = 6,
    kDiscTypeDVDRW = 7,
    kDiscTypeDVDPlusRW = 8,
    kDiscTypeDVDPlusR = 12,
    kDiscTypeDVDPlusRDoubleLayer = 13,
    kDiscTypeDVDRDualLayer = 14,
};

// Burn status codes of GetCurrentBurnStatus.
enum : int32_t {
    kBurnStatusNone = 0,
    kBurnStatusPreparing = 1,
    kBurnStatusWriting = 2,
    kBurnStatusClosing = 3,
    kBurnStatusVerifying = 4,
};

// The sector size of disc space: audio 2352 bytes, data 2048.
enum eDiscRecordingMode { eDiscRecordingModeData = 0, eDiscRecordingModeAudio = 1 };

// One drive of the drive list.
struct CDDrive {
    char vendorName[1024];
    char productName[1024];
    char firmwareRevision[1024];
    bool canTestWriteCD;
    bool canTestWriteDVD;
    bool canWriteCDR;
    bool canWriteCDRW;
    bool canWriteDVDR;
    bool canWriteDVDRW;
    bool canWriteDVDRDualLayer;
    bool canWriteDVDRWDualLayer;
    bool canWriteDVDRAM;
    bool canWriteDVDPlusR;
    bool canWriteDVDPlusRW;
    bool canWriteDVDPlusRDoubleLayer;
    bool canWriteDVDPlusRWDoubleLayer;
};

class CDiscBurnImp {
public:
    virtual ~CDiscBurnImp() = default;
    virtual const std::vector<CDDrive>& GetAvailableCDDrives() = 0;
    virtual void RefreshCDDriveList() = 0;
    virtual int OpenDrive(uint64_t index) = 0;
    virtual void CloseDrive() = 0;
    virtual const wchar_t* GetCurrentDriveRootPath() = 0;
    virtual bool CanBurnGaplessAudioCD() = 0;
    virtual bool CanBurnCDText() = 0;
    virtual bool CanControlAudioCDPreGaps() = 0;
    virtual bool AudioCdGapSettingsMayFail() = 0;
    virtual int ReloadDisc() = 0;
    virtual int32_t GetInsertedDiscType() = 0;
    virtual bool IsErasableDisc() = 0;
    virtual bool IsBlankDisc() = 0;
    virtual int64_t GetFreeSizeOnDisc(eDiscRecordingMode mode) = 0;
    virtual int64_t GetUsedSizeOnDisc(eDiscRecordingMode mode) = 0;
    virtual const std::vector<uint32_t>& GetAvailableWriteSpeedsKbps() = 0;
    virtual int SetWriteSpeed(uint32_t kbps) = 0;
    virtual int StartBurnDataDvd(const CUdfFileList& list) = 0;
    virtual int StartBurnAudioCD(const AudioCDAlbumTrackList& list) = 0;
    virtual int32_t GetCurrentBurnStatus() = 0;
    virtual int StartEraseDisc(bool quick) = 0;
    virtual bool IsProcessing() = 0;
    virtual void Cancel() = 0;
    virtual void EjectDisc() = 0;
    virtual float GetBurnProgressPercent() = 0;
    virtual float GetEraseProgressPercent() = 0;
    virtual int GetLastProcessErrorCode() = 0;
    virtual const wchar_t* GetLastProcessErrorMessage() = 0;
};
