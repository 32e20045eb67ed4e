#pragma once
// The disc-recording service: drives, their media, layouts to burn, burns, erases and
// their status notifications, with the service's own names for media types, states and
// keys. The image drives that write a burn as disc image files (DiscImageDrive.h) are always
// there; with them come the machine's optical drives (OpticalDrive.h), or with
// TONEHAVEN_DISC=sim the simulated drives that tests script (SimDiscDrive.h).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "CdText.h"

namespace platform {

// Media types, as texts comparable with what a device reports.
inline constexpr const char* kDRDeviceMediaTypeUnknown = "DRDeviceMediaTypeUnknown";
inline constexpr const char* kDRDeviceMediaTypeCDR = "DRDeviceMediaTypeCDR";
inline constexpr const char* kDRDeviceMediaTypeCDROM = "DRDeviceMediaTypeCDROM";
inline constexpr const char* kDRDeviceMediaTypeCDRW = "DRDeviceMediaTypeCDRW";
inline constexpr const char* kDRDeviceMediaTypeDVDR = "DRDeviceMediaTypeDVDR";
inline constexpr const char* kDRDeviceMediaTypeDVDRAM = "DRDeviceMediaTypeDVDRAM";
inline constexpr const char* kDRDeviceMediaTypeDVDROM = "DRDeviceMediaTypeDVDROM";
inline constexpr const char* kDRDeviceMediaTypeDVDRW = "DRDeviceMediaTypeDVDRW";
inline constexpr const char* kDRDeviceMediaTypeDVDPlusR = "DRDeviceMediaTypeDVDPlusR";
inline constexpr const char* kDRDeviceMediaTypeDVDPlusRW = "DRDeviceMediaTypeDVDPlusRW";
inline constexpr const char* kDRDeviceMediaTypeDVDPlusRDoubleLayer = "DRDeviceMediaTypeDVDPlusRDoubleLayer";
inline constexpr const char* kDRDeviceMediaTypeDVDRDualLayer = "DRDeviceMediaTypeDVDRDualLayer";

// Medium states of the device status.
inline constexpr const char* kDRDeviceMediaStateMediaPresent = "DRDeviceMediaStateMediaPresent";
inline constexpr const char* kDRDeviceMediaStateInTransition = "DRDeviceMediaStateInTransition";
inline constexpr const char* kDRDeviceMediaStateNone = "DRDeviceMediaStateNone";

// Write-capability keys of the device information.
inline constexpr const char* kDRDeviceCanTestWriteCDKey = "DRDeviceCanTestWriteCDKey";
inline constexpr const char* kDRDeviceCanTestWriteDVDKey = "DRDeviceCanTestWriteDVDKey";
inline constexpr const char* kDRDeviceCanWriteCDRKey = "DRDeviceCanWriteCDRKey";
inline constexpr const char* kDRDeviceCanWriteCDRWKey = "DRDeviceCanWriteCDRWKey";
inline constexpr const char* kDRDeviceCanWriteDVDRKey = "DRDeviceCanWriteDVDRKey";
inline constexpr const char* kDRDeviceCanWriteDVDRWKey = "DRDeviceCanWriteDVDRWKey";
inline constexpr const char* kDRDeviceCanWriteDVDRAMKey = "DRDeviceCanWriteDVDRAMKey";
inline constexpr const char* kDRDeviceCanWriteDVDPlusRKey = "DRDeviceCanWriteDVDPlusRKey";
inline constexpr const char* kDRDeviceCanWriteDVDPlusRWKey = "DRDeviceCanWriteDVDPlusRWKey";
inline constexpr const char* kDRDeviceCanWriteDVDPlusRDoubleLayerKey = "DRDeviceCanWriteDVDPlusRDoubleLayerKey";
inline constexpr const char* kDRDeviceCanWriteCDTextKey = "DRDeviceCanWriteCDTextKey";
inline constexpr const char* kDRDeviceCanWriteCDRawKey = "DRDeviceCanWriteCDRawKey";
inline constexpr const char* kDRDeviceCanWriteCDSAOKey = "DRDeviceCanWriteCDSAOKey";

// Burn and erase states.
inline constexpr const char* kDRStatusStatePreparing = "DRStatusStatePreparing";
inline constexpr const char* kDRStatusStateSessionOpen = "DRStatusStateSessionOpen";
inline constexpr const char* kDRStatusStateTrackOpen = "DRStatusStateTrackOpen";
inline constexpr const char* kDRStatusStateTrackWrite = "DRStatusStateTrackWrite";
inline constexpr const char* kDRStatusStateTrackClose = "DRStatusStateTrackClose";
inline constexpr const char* kDRStatusStateSessionClose = "DRStatusStateSessionClose";
inline constexpr const char* kDRStatusStateFinishing = "DRStatusStateFinishing";
inline constexpr const char* kDRStatusStateVerifying = "DRStatusStateVerifying";
inline constexpr const char* kDRStatusStateDone = "DRStatusStateDone";
inline constexpr const char* kDRStatusStateFailed = "DRStatusStateFailed";
inline constexpr const char* kDRStatusStateErasing = "DRStatusStateErasing";

inline constexpr const char* kDRBurnStatusChangedNotification = "DRBurnStatusChangedNotification";
inline constexpr const char* kDREraseStatusChangedNotification = "DREraseStatusChangedNotification";

inline constexpr const char* kDRBurnCompletionActionMount = "DRBurnCompletionActionMount";
inline constexpr const char* kDRBurnCompletionActionEject = "DRBurnCompletionActionEject";
inline constexpr const char* kDRUDFVersion102 = "DRUDFVersion102";
inline constexpr const char* kDREraseTypeQuick = "DREraseTypeQuick";
inline constexpr const char* kDREraseTypeComplete = "DREraseTypeComplete";

// The requested speed that stands for the drive's fastest.
inline constexpr float kDRDeviceBurnSpeedMax = 65535.0f;

// File systems of a data layout's explicit mask.
enum : uint32_t { kDRFilesystemInclusionMaskISO9660 = 1, kDRFilesystemInclusionMaskJoliet = 2,
                  kDRFilesystemInclusionMaskUDF = 4, kDRFilesystemInclusionMaskHFSPlus = 8 };

// The information dictionary of a device.
struct DRDeviceInfo {
    std::optional<std::string> vendorName;
    std::optional<std::string> productName;
    std::optional<std::string> firmwareRevision;
    // The write capabilities by key; none when the device gives no such part.
    std::optional<std::map<std::string, bool>> writeCapabilities;
};

// What the status dictionary tells of an inserted medium.
struct DRMediaInfo {
    bool blank = true;
    bool erasable = false;
    uint64_t freeSectors = 0;
    uint64_t usedSectors = 0;
    std::string mediaType = kDRDeviceMediaTypeUnknown;
    std::vector<float> burnSpeedsKBps;  // in the order the device gives them
    std::string bsdName;
};

struct DRDeviceStatus {
    std::string mediaState = kDRDeviceMediaStateNone;
    std::optional<DRMediaInfo> mediaInfo;  // present while a medium is
};

struct DRErrorStatus {
    std::string errorString;      // UTF-8
    std::string errorInfoString;  // additional information, may be empty
};

// The status of a burn or an erase.
struct DRStatus {
    std::string state;              // one of the kDRStatusState... texts (or another one)
    double percentComplete = 0.0;   // 0 to 1
    std::optional<DRErrorStatus> error;
};

// A data track: a virtual root folder holding real folders (with all they hold) and files.
struct DRFolderChild {
    std::string path;
    bool isFolder = false;
};
struct DRDataTrack {
    std::string rootName;  // the volume label
    std::vector<DRFolderChild> children;
    uint32_t explicitFilesystemMask = 0;
    std::map<std::string, std::string> properties;  // e.g. "DRUDFWriteVersion"
};
// An audio track: an AIFF file of 44.1 kHz 16-bit stereo and its pre-gap in frames (1/75 s).
struct DRAudioTrack {
    std::string file;
    uint32_t preGapFrames = 0;
};
using DRAudioLayout = std::vector<DRAudioTrack>;
using DRLayout = std::variant<DRDataTrack, DRAudioLayout>;

// The properties of a burn.
struct DRBurnProperties {
    bool testing = false;
    bool verifyDisc = true;
    std::string completionAction = kDRBurnCompletionActionMount;
    float requestedSpeedKBps = kDRDeviceBurnSpeedMax;
    // CD-TEXT blocks (texts in UTF-8); none for a burn without CD-TEXT.
    std::optional<std::vector<CdTextBlock>> cdText;
};

// A notification of the service: its name, the object it is about and the status.
struct DRNotification {
    std::string name;
    const void* object = nullptr;
    DRStatus info;
};

// Delivers the service's notifications to observers. Each centre hands a notification to
// its dispatcher (for the message thread, a posting function); a centre without one calls
// its observers on the thread that reports the change.
class DRNotificationCenter {
public:
    using Dispatcher = std::function<void(std::function<void()>)>;
    using Observer = std::function<void(const DRNotification&)>;

    explicit DRNotificationCenter(Dispatcher dispatcher = {});
    ~DRNotificationCenter();
    DRNotificationCenter(const DRNotificationCenter&) = delete;
    DRNotificationCenter& operator=(const DRNotificationCenter&) = delete;

    // Registers an observer of the notifications of that name about that object; the token
    // removes it. Once removeObserver returns, the observer is not running on another thread
    // and is never called again (an observer may remove itself).
    uint64_t addObserver(const std::string& name, const void* object, Observer observer);
    void removeObserver(uint64_t token);

    // Hands a notification to every centre's observers of its name and object.
    static void post(const DRNotification& notification);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

class DRBurn {
public:
    virtual ~DRBurn() = default;
    DRBurnProperties properties() const;
    void setProperties(const DRBurnProperties& properties);
    // Starts writing the layout; the burn goes on by itself and reports by status and
    // notification.
    virtual void writeLayout(const DRLayout& layout) = 0;
    DRStatus status() const;
    virtual void abort() = 0;

protected:
    // Sets the status and posts kDRBurnStatusChangedNotification.
    void setStatus(const DRStatus& status);

    mutable std::mutex m_mutex;
    DRBurnProperties m_properties;
    DRStatus m_status;
};

class DRErase {
public:
    virtual ~DRErase() = default;
    void setEraseType(const std::string& type);
    std::string eraseType() const;
    virtual void start() = 0;
    DRStatus status() const;

protected:
    void setStatus(const DRStatus& status);

    mutable std::mutex m_mutex;
    std::string m_eraseType = kDREraseTypeQuick;
    DRStatus m_status;
};

// One drive of the service.
class DRDevice : public std::enable_shared_from_this<DRDevice> {
public:
    virtual ~DRDevice() = default;

    // The attached burners in a stable order: the image drives (unless switched off), then
    // the machine's drives in libcdio's order, or the simulated drives in the order they
    // were added.
    static std::vector<std::shared_ptr<DRDevice>> devices();

    virtual bool isValid() const { return true; }
    virtual std::optional<DRDeviceInfo> info() const = 0;
    virtual DRDeviceStatus status() const = 0;

    virtual void acquireMediaReservation() = 0;
    virtual void releaseMediaReservation() = 0;
    // True when exclusive access was granted (also to the holder asking again).
    virtual bool acquireExclusiveAccess() = 0;
    virtual void releaseExclusiveAccess() = 0;
    virtual void ejectMedia() = 0;

    virtual std::shared_ptr<DRBurn> burnForDevice() = 0;
    virtual std::shared_ptr<DRErase> eraseForDevice() = 0;

    // Helpers over the status.
    bool mediaIsPresent() const;
    bool mediaIsBlank() const;
    bool mediaIsErasable() const;
    uint64_t mediaSpaceFree() const;  // sectors
    uint64_t mediaSpaceUsed() const;
    std::string mediaType() const;
};

// Whether devices() lists the two image drives (on by default; tests of the simulated drives
// switch them off).
void setImageDrivesListed(bool listed);

}  // namespace platform
