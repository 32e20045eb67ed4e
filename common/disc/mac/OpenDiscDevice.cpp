#include "OpenDiscDevice.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "AudioCDAlbumTrackList.h"
#include "UdfFileList.h"
#include "platform/system/Unicode.h"
#include "platform/system/Volumes.h"

using namespace platform;

bool OpenDiscDevice::isOnLeopardOrLater = false;

namespace {

constexpr size_t kMessageCapacity = 1024;  // with the terminator
constexpr size_t kRootPathCapacity = 1025;

struct DiscType {
    const char* mediaType;
    int32_t code;
};
// The order in which media types are compared.
const DiscType DiscTypeTable[] = {
    {kDRDeviceMediaTypeUnknown, kDiscTypeUnknown},   {kDRDeviceMediaTypeCDR, kDiscTypeCDR},
    {kDRDeviceMediaTypeCDROM, kDiscTypeCDROM},       {kDRDeviceMediaTypeCDRW, kDiscTypeCDRW},
    {kDRDeviceMediaTypeDVDR, kDiscTypeDVDR},         {kDRDeviceMediaTypeDVDRAM, kDiscTypeDVDRAM},
    {kDRDeviceMediaTypeDVDROM, kDiscTypeDVDROM},     {kDRDeviceMediaTypeDVDRW, kDiscTypeDVDRW},
    {kDRDeviceMediaTypeDVDPlusR, kDiscTypeDVDPlusR}, {kDRDeviceMediaTypeDVDPlusRW, kDiscTypeDVDPlusRW},
    {kDRDeviceMediaTypeDVDPlusRDoubleLayer, kDiscTypeDVDPlusRDoubleLayer},
    {"DRDeviceMediaTypeDVDRDualLayer", kDiscTypeDVDRDualLayer},
};

std::string toUtf8(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        const auto cp = static_cast<uint32_t>(c);
        appendUtf8(out, cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) ? 0xFFFD : cp);
    }
    return out;
}

std::wstring fromUtf8(const std::string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        uint32_t cp = n <= 0 ? c : c & (0x3F >> n);
        bool ok = n >= 0;
        for (int k = 1; ok && k <= n; ++k) {
            const size_t j = i + static_cast<size_t>(k);
            ok = j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80;
            if (ok) cp = (cp << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
        }
        if (!ok) {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += static_cast<size_t>(n) + 1;
    }
    return out;
}

bool isLatin1(const std::wstring& text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<uint32_t>(c) <= 0xFF; });
}

void copyField(char (&field)[1024], const std::optional<std::string>& text) {
    if (!text) return;
    size_t n = 0;
    for (char c : *text) {
        if (n + 1 >= sizeof field) break;
        if (static_cast<unsigned char>(c) >= 0x80) {  // not ASCII: the name does not convert
            n = 0;
            break;
        }
        field[n++] = c;
    }
    field[n] = 0;
}

bool ended(const std::string& state) { return state == kDRStatusStateDone || state == kDRStatusStateFailed; }

}  // namespace

bool OpenDiscDevice::deviceToCDDrive(const DRDevice& device, CDDrive& record) {
    std::memset(&record, 0, sizeof record);
    const auto info = device.info();
    if (!info) return false;
    copyField(record.vendorName, info->vendorName);
    copyField(record.productName, info->productName);
    copyField(record.firmwareRevision, info->firmwareRevision);
    if (!info->writeCapabilities) return false;
    const auto& caps = *info->writeCapabilities;
    const auto flag = [&](const char* key) {
        auto it = caps.find(key);
        return it != caps.end() && it->second;
    };
    record.canTestWriteCD = flag(kDRDeviceCanTestWriteCDKey);
    record.canTestWriteDVD = flag(kDRDeviceCanTestWriteDVDKey);
    record.canWriteCDR = flag(kDRDeviceCanWriteCDRKey);
    record.canWriteCDRW = flag(kDRDeviceCanWriteCDRWKey);
    record.canWriteDVDR = flag(kDRDeviceCanWriteDVDRKey);
    record.canWriteDVDRW = flag(kDRDeviceCanWriteDVDRWKey);
    record.canWriteDVDRDualLayer = flag("DRDeviceCanWriteDVDRDualLayerKey");
    record.canWriteDVDRWDualLayer = flag("DRDeviceCanWriteDVDRWDualLayerKey");
    record.canWriteDVDRAM = flag(kDRDeviceCanWriteDVDRAMKey);
    record.canWriteDVDPlusR = flag(kDRDeviceCanWriteDVDPlusRKey);
    record.canWriteDVDPlusRW = flag(kDRDeviceCanWriteDVDPlusRWKey);
    record.canWriteDVDPlusRDoubleLayer = flag(kDRDeviceCanWriteDVDPlusRDoubleLayerKey);
    record.canWriteDVDPlusRWDoubleLayer = flag("DRDeviceCanWriteDVDPlusRWDoubleLayerKey");
    return true;
}

OpenDiscDevice::OpenDiscDevice(std::shared_ptr<DRDevice> device) : m_device(std::move(device)) {
    // Notifications go to the message thread when there is one; else they are delivered on
    // the thread that reports the change.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        m_center = std::make_unique<DRNotificationCenter>([](std::function<void()> f) { juce::MessageManager::callAsync(std::move(f)); });
    else
        m_center = std::make_unique<DRNotificationCenter>();
    m_device->acquireMediaReservation();
    isOnLeopardOrLater = true;
}

OpenDiscDevice::~OpenDiscDevice() {
    uint64_t observer;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_processType = 1;
        observer = m_observer;
        m_observer = 0;
    }
    // Not under the lock: an observer running on another thread may be waiting for it.
    if (observer) m_center->removeObserver(observer);
    std::shared_ptr<DRBurn> burn;
    std::shared_ptr<DRErase> erase;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_device->releaseMediaReservation();
        burn = std::move(m_burn);
        erase = std::move(m_erase);
        m_layout.reset();
        m_cdTextBlocks.reset();
        m_device->releaseExclusiveAccess();
        m_locked = false;
    }
}

bool OpenDiscDevice::lock() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_locked = m_device->acquireExclusiveAccess();
    return m_locked;
}

void OpenDiscDevice::unlock() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_device->releaseExclusiveAccess();
    m_locked = false;
}

namespace {
bool capability(const DRDevice& device, const char* key) {
    const auto info = device.info();
    if (!info || !info->writeCapabilities) return false;
    auto it = info->writeCapabilities->find(key);
    return it != info->writeCapabilities->end() && it->second;
}
}  // namespace

bool OpenDiscDevice::canBurnGaplessAudioCD() const {
    return capability(*m_device, kDRDeviceCanWriteCDRawKey) || capability(*m_device, kDRDeviceCanWriteCDSAOKey);
}

bool OpenDiscDevice::canBurnCDText() const { return capability(*m_device, kDRDeviceCanWriteCDTextKey); }

bool OpenDiscDevice::audioCdGapSettingsMayFail() const {
    if (capability(*m_device, kDRDeviceCanWriteCDRawKey)) return false;
    return !capability(*m_device, kDRDeviceCanWriteCDSAOKey);
}

int OpenDiscDevice::reloadDisc() const { return m_device->mediaIsPresent() ? 0 : 1; }

int32_t OpenDiscDevice::insertedDiscType() const {
    const DRDeviceStatus status = m_device->status();
    if (status.mediaState == kDRDeviceMediaStateInTransition) return kDiscTypeInTransition;
    if (!m_device->mediaIsPresent()) return kDiscTypeNone;
    const std::string type = m_device->mediaType();
    for (const auto& entry : DiscTypeTable)
        if (type == entry.mediaType) return entry.code;
    return kDiscTypeUnknown;
}

bool OpenDiscDevice::isErasableDisc() const { return m_device->mediaIsErasable(); }
bool OpenDiscDevice::isBlankDisc() const { return m_device->mediaIsBlank(); }
uint64_t OpenDiscDevice::freeBlocks() const { return m_device->mediaSpaceFree(); }
uint64_t OpenDiscDevice::usedBlocks() const { return m_device->mediaSpaceUsed(); }

std::vector<float> OpenDiscDevice::burnSpeedsKBps() const {
    const DRDeviceStatus status = m_device->status();
    std::vector<float> speeds;
    if (status.mediaInfo) speeds = status.mediaInfo->burnSpeedsKBps;
    std::sort(speeds.begin(), speeds.end());
    return speeds;
}

bool OpenDiscDevice::setBurnSpeed(uint32_t kbps) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (kbps == 0) {
        m_burnSpeedKBps = 0;
        return true;
    }
    for (float speed : burnSpeedsKBps()) {
        if (static_cast<uint32_t>(speed) == kbps) {
            m_burnSpeedKBps = kbps;
            return true;
        }
    }
    m_burnSpeedKBps = 0;
    return false;
}

uint32_t OpenDiscDevice::burnSpeed() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_burnSpeedKBps;
}

const wchar_t* OpenDiscDevice::volumeRootPath() {
    const DRDeviceStatus status = m_device->status();
    if (!status.mediaInfo) return nullptr;
    // The volumes of the volumes root stand for the mounted file systems; a volume's
    // device name is its folder name.
    for (const std::string& volume : mountedVolumes()) {
        const std::string name = std::filesystem::path(volume).filename().string();
        if (name != status.mediaInfo->bsdName) continue;
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_volumeRootPath = fromUtf8(composeNfc(volume));
        if (m_volumeRootPath.size() >= kRootPathCapacity) m_volumeRootPath.resize(kRootPathCapacity - 1);
        return m_volumeRootPath.c_str();
    }
    return nullptr;
}

void OpenDiscDevice::releaseLayout() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_layout.reset();
    m_cdTextBlocks.reset();
    m_layoutError.clear();
}

void OpenDiscDevice::constructDataLayout(const CUdfFileList& list) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    releaseLayout();
    DRDataTrack track;
    track.rootName = toUtf8(list.GetVolumeLabelName());
    for (const std::wstring& wide : list.GetFilePathList()) {
        // A folder given with a trailing "/" is still added under its own name.
        std::string path = toUtf8(wide);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        if (std::filesystem::is_directory(status)) track.children.push_back({path, true});
        else if (std::filesystem::exists(status)) track.children.push_back({path, false});
        else if (m_layoutError.empty()) m_layoutError = path;
    }
    track.explicitFilesystemMask = kDRFilesystemInclusionMaskISO9660 | kDRFilesystemInclusionMaskUDF;
    track.properties["DRUDFWriteVersion"] = kDRUDFVersion102;
    m_layout = std::make_unique<DRLayout>(std::move(track));
}

void OpenDiscDevice::constructAudioLayout(const AudioCDAlbumTrackList& list) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    releaseLayout();
    DRAudioLayout tracks;
    for (const auto& t : list.tracks) tracks.push_back(DRAudioTrack {toUtf8(t.filePath), t.preGapFrames});
    if (canBurnCDText()) constructCDTextBlocks(list);
    m_layout = std::make_unique<DRLayout>(std::move(tracks));
}

void OpenDiscDevice::constructCDTextBlocks(const AudioCDAlbumTrackList& list) {
    CdTextBlock block;
    block.languageCode = cdTextLanguageCode("en");
    // A text that ISO Latin-1 cannot hold goes to the disc empty.
    const auto add = [](std::map<int, std::string>& values, int track, const std::wstring& text) {
        values[track] = isLatin1(text) ? toUtf8(text) : std::string();
    };
    add(block.performers, 0, list.albumPerformer);
    add(block.titles, 0, list.albumTitle);
    for (size_t i = 0; i < list.tracks.size(); ++i) {
        add(block.performers, static_cast<int>(i + 1), list.tracks[i].performer);
        add(block.titles, static_cast<int>(i + 1), list.tracks[i].title);
    }
    m_cdTextBlocks = std::make_unique<std::vector<CdTextBlock>>(1, std::move(block));
}

bool OpenDiscDevice::hasCDTextBlocks() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_cdTextBlocks != nullptr;
}

namespace {
// Removes an observer and lets go of a replaced burn or erase once the wrapper's lock is
// no longer held (an observer on another thread may be waiting for that lock).
struct Leftovers {
    explicit Leftovers(DRNotificationCenter* c) : center(c) {}
    DRNotificationCenter* center;
    uint64_t observer = 0;
    std::shared_ptr<DRBurn> burn;
    std::shared_ptr<DRErase> erase;
    ~Leftovers() {
        if (observer) center->removeObserver(observer);
    }
};
}  // namespace

int OpenDiscDevice::startBurnDisc() {
    Leftovers leftovers(m_center.get());
    std::unique_lock<std::recursive_mutex> guard(m_mutex);
    int result = 1;
    m_lastProcessErrorMessage.clear();
    bool acquired = false;
    if (m_processType != 1 && !isProcessing() && m_layout) {
        if (!m_layoutError.empty()) {
            setMessage("A folder or file to burn does not exist:\n" + m_layoutError);
        } else if ((acquired = lock()) && m_device->mediaIsPresent()) {
            m_processType = 1;
            leftovers.observer = m_observer;
            m_observer = 0;
            leftovers.burn = std::move(m_burn);
            leftovers.erase = std::move(m_erase);
            m_burn = m_device->burnForDevice();
            DRBurnProperties properties = m_burn->properties();
            properties.testing = false;
            properties.verifyDisc = false;
            properties.completionAction = kDRBurnCompletionActionMount;
            setBurnSpeed(m_burnSpeedKBps);
            properties.requestedSpeedKBps = m_burnSpeedKBps == 0 ? kDRDeviceBurnSpeedMax : static_cast<float>(m_burnSpeedKBps);
            if (m_cdTextBlocks && canBurnCDText() && std::holds_alternative<DRAudioLayout>(*m_layout))
                properties.cdText = *m_cdTextBlocks;
            else
                properties.cdText.reset();
            m_burn->setProperties(properties);
            const DRBurn* current = m_burn.get();
            m_observer = m_center->addObserver(kDRBurnStatusChangedNotification, current,
                                               [this](const DRNotification& n) { burnNotification(n); });
            m_processType = 2;
            result = 0;
            m_burn->writeLayout(*m_layout);
        }
    }
    if (result != 0 && acquired) {
        // A start that fails lets go of the drive again.
        m_device->releaseExclusiveAccess();
        m_locked = false;
    }
    m_lastProcessErrorCode = result;
    if (result == 0) m_lastProcessErrorMessage.clear();
    return result;
}

int OpenDiscDevice::startEraseDisc(bool quick) {
    Leftovers leftovers(m_center.get());
    std::unique_lock<std::recursive_mutex> guard(m_mutex);
    if (m_processType == 1 || isProcessing() || !lock()) return 1;
    m_processType = 1;
    leftovers.observer = m_observer;
    m_observer = 0;
    leftovers.burn = std::move(m_burn);
    leftovers.erase = std::move(m_erase);
    m_erase = m_device->eraseForDevice();
    m_erase->setEraseType(quick ? kDREraseTypeQuick : kDREraseTypeComplete);
    m_observer = m_center->addObserver(kDREraseStatusChangedNotification, m_erase.get(),
                                       [this](const DRNotification& n) { eraseNotification(n); });
    m_processType = 3;
    m_lastProcessErrorCode = 0;
    m_lastProcessErrorMessage.clear();
    m_erase->start();
    return 0;
}

int32_t OpenDiscDevice::currentBurnStatus() const {
    std::shared_ptr<DRBurn> burn;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        burn = m_burn;
    }
    if (!burn) return kBurnStatusNone;
    const std::string state = burn->status().state;
    if (state == kDRStatusStatePreparing || state == kDRStatusStateSessionOpen) return kBurnStatusPreparing;
    if (state == kDRStatusStateTrackOpen || state == kDRStatusStateTrackWrite || state == kDRStatusStateTrackClose)
        return kBurnStatusWriting;
    if (state == kDRStatusStateSessionClose || state == kDRStatusStateFinishing) return kBurnStatusClosing;
    if (state == kDRStatusStateVerifying) return kBurnStatusVerifying;
    if (ended(state)) return kBurnStatusNone;
    std::fprintf(stderr, "Unknown Status\n%s\n", state.c_str());
    return kBurnStatusNone;
}

bool OpenDiscDevice::isProcessing() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_processType == 0) return false;
    if (m_processType == 1) return true;
    DRStatus status;
    if (m_processType == 2 && m_burn) status = m_burn->status();
    else if (m_processType == 3 && m_erase) status = m_erase->status();
    else status.state = kDRStatusStateFailed;
    if (!ended(status.state)) return true;
    // The end seen before its notification: the outcome is the same.
    endProcess(status);
    return false;
}

void OpenDiscDevice::cancel() {
    std::shared_ptr<DRBurn> burn;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (m_processType == 2) burn = m_burn;
    }
    if (burn) burn->abort();
}

void OpenDiscDevice::ejectDisc() { m_device->ejectMedia(); }

float OpenDiscDevice::burnProgressPercent() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_processType != 2 || !m_burn) return 0.0f;
    return static_cast<float>(m_burn->status().percentComplete * 100.0);
}

float OpenDiscDevice::eraseProgressPercent() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_processType != 3 || !m_erase) return 0.0f;
    return static_cast<float>(m_erase->status().percentComplete * 100.0);
}

int OpenDiscDevice::lastProcessErrorCode() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_lastProcessErrorCode;
}

const wchar_t* OpenDiscDevice::lastProcessErrorMessage() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_lastProcessErrorMessage.c_str();
}

void OpenDiscDevice::burnNotification(const DRNotification& n) {
    uint64_t observer = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (!m_burn || n.object != m_burn.get()) return;
        if (!checkEndOfProcess(n.info)) return;
        observer = m_observer;
        m_observer = 0;
    }
    if (observer) m_center->removeObserver(observer);
}

void OpenDiscDevice::eraseNotification(const DRNotification& n) {
    uint64_t observer = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (!m_erase || n.object != m_erase.get()) return;
        if (!checkEndOfProcess(n.info)) return;
        observer = m_observer;
        m_observer = 0;
    }
    if (observer) m_center->removeObserver(observer);
}

bool OpenDiscDevice::checkEndOfProcess(const DRStatus& status) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!ended(status.state)) return false;
    endProcess(status);
    return true;
}

void OpenDiscDevice::endProcess(const DRStatus& status) {
    if (m_processType == 0) return;  // already ended (seen by polling or the notification)
    m_processType = 0;
    m_device->releaseExclusiveAccess();
    m_locked = false;
    m_lastProcessErrorMessage.clear();
    if (status.state == kDRStatusStateDone) {
        m_lastProcessErrorCode = 0;
        return;
    }
    m_lastProcessErrorCode = 1;
    if (status.error && !status.error->errorString.empty()) {
        std::string text = status.error->errorString;
        if (!status.error->errorInfoString.empty()) text += ":\n" + status.error->errorInfoString;
        setMessage(text);
    }
}

void OpenDiscDevice::setMessage(const std::string& utf8) {
    m_lastProcessErrorMessage = fromUtf8(utf8);
    if (m_lastProcessErrorMessage.size() >= kMessageCapacity) m_lastProcessErrorMessage.resize(kMessageCapacity - 1);
}
