#pragma once
// One optical drive of the disc-recording service, opened for burning: its description,
// the inserted medium, the layout to write (a data folder or audio tracks with CD-TEXT), the
// burn or erase it runs and the outcome of the last one. Status changes arrive on the message
// thread when the GUI framework's message manager exists.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DiscBurnImp.h"
#include "platform/disc/DiscRecording.h"

class OpenDiscDevice {
public:
    // Fills the record from the device's description; false when the device gives none or
    // has no write capabilities.
    static bool deviceToCDDrive(const platform::DRDevice& device, CDDrive& record);

    // Keeps the device and reserves its medium.
    explicit OpenDiscDevice(std::shared_ptr<platform::DRDevice> device);
    // Ends the reservation and exclusive access and lets go of the burn and erase objects.
    ~OpenDiscDevice();
    OpenDiscDevice(const OpenDiscDevice&) = delete;
    OpenDiscDevice& operator=(const OpenDiscDevice&) = delete;

    bool lock();
    void unlock();

    bool canBurnGaplessAudioCD() const;
    bool canBurnCDText() const;
    bool canControlAudioCDPreGaps() const { return true; }
    bool audioCdGapSettingsMayFail() const;

    int reloadDisc() const;
    int32_t insertedDiscType() const;
    bool isErasableDisc() const;
    bool isBlankDisc() const;
    uint64_t freeBlocks() const;
    uint64_t usedBlocks() const;
    std::vector<float> burnSpeedsKBps() const;
    bool setBurnSpeed(uint32_t kbps);
    uint32_t burnSpeed() const;
    const wchar_t* volumeRootPath();

    void constructDataLayout(const CUdfFileList& list);
    void constructAudioLayout(const AudioCDAlbumTrackList& list);
    void releaseLayout();
    bool hasCDTextBlocks() const;

    int startBurnDisc();
    int startEraseDisc(bool quick);
    int32_t currentBurnStatus() const;
    bool isProcessing();
    void cancel();
    void ejectDisc();
    float burnProgressPercent() const;
    float eraseProgressPercent() const;
    int lastProcessErrorCode() const;
    const wchar_t* lastProcessErrorMessage();

    // The burn's or erase's status notification; true when it ended the process.
    bool checkEndOfProcess(const platform::DRStatus& status);

    // Set at every construction: whether CD-TEXT values go in as texts (else as Latin-1
    // bytes). Always true here.
    static bool isOnLeopardOrLater;

private:
    void constructCDTextBlocks(const AudioCDAlbumTrackList& list);
    void burnNotification(const platform::DRNotification& n);
    void eraseNotification(const platform::DRNotification& n);
    void endProcess(const platform::DRStatus& status);
    void setMessage(const std::string& utf8);

    std::shared_ptr<platform::DRDevice> m_device;
    std::unique_ptr<platform::DRNotificationCenter> m_center;
    mutable std::recursive_mutex m_mutex;
    std::shared_ptr<platform::DRBurn> m_burn;
    std::shared_ptr<platform::DRErase> m_erase;
    std::unique_ptr<platform::DRLayout> m_layout;
    std::unique_ptr<std::vector<platform::CdTextBlock>> m_cdTextBlocks;
    std::string m_layoutError;  // a data-layout path that does not exist
    uint64_t m_observer = 0;
    int m_processType = 0;
    uint32_t m_burnSpeedKBps = 0;
    bool m_locked = false;
    int m_lastProcessErrorCode = 0;
    std::wstring m_lastProcessErrorMessage;
    std::wstring m_volumeRootPath;
};
