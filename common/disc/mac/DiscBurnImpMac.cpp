/*
 * Lists the usable drives and passes each request to the wrapper of the one open drive. OpenDrive
 * must come first: without it, queries answer with false, zero, null or a "none" code, actions
 * that return a result fail with 1, and Cancel and EjectDisc do nothing.
 */
#include "DiscBurnImpMac.h"

#include "OpenDiscDevice.h"
#include "platform/disc/DiscRecording.h"

CDiscBurnImpMac::CDiscBurnImpMac() { RefreshCDDriveList(); }

CDiscBurnImpMac::~CDiscBurnImpMac() {
    // The wrapper was made from one of the listed devices, so it goes before the list is released.
    CloseDrive();
    m_devices.clear();
}

// m_devices and m_drives are filled in step, so a position in the public drive list is also the
// index OpenDrive expects. A device that cannot be described is left out of both. An index taken
// before a refresh may name another drive afterwards, while the open drive is not closed by it.
void CDiscBurnImpMac::RefreshCDDriveList() {
    m_devices.clear();
    m_drives.clear();
    for (const auto& device : platform::DRDevice::devices()) {
        if (!device || !device->isValid()) continue;
        CDDrive drive;
        if (!OpenDiscDevice::deviceToCDDrive(*device, drive)) continue;
        m_devices.push_back(device);
        m_drives.push_back(drive);
    }
}

int CDiscBurnImpMac::OpenDrive(uint64_t index) {
    // The old drive is closed before the index is checked, so a failed call leaves no drive open.
    CloseDrive();
    if (index >= m_devices.size() || !m_devices[index]->isValid()) return 1;
    m_open = std::make_unique<OpenDiscDevice>(m_devices[index]);
    return 0;
}

void CDiscBurnImpMac::CloseDrive() { m_open.reset(); }

const wchar_t* CDiscBurnImpMac::GetCurrentDriveRootPath() { return m_open ? m_open->volumeRootPath() : nullptr; }
bool CDiscBurnImpMac::CanBurnGaplessAudioCD() { return m_open && m_open->canBurnGaplessAudioCD(); }
bool CDiscBurnImpMac::CanBurnCDText() { return m_open && m_open->canBurnCDText(); }
bool CDiscBurnImpMac::CanControlAudioCDPreGaps() { return m_open && m_open->canControlAudioCDPreGaps(); }
bool CDiscBurnImpMac::AudioCdGapSettingsMayFail() { return m_open && m_open->audioCdGapSettingsMayFail(); }
int CDiscBurnImpMac::ReloadDisc() { return m_open ? m_open->reloadDisc() : 1; }
int32_t CDiscBurnImpMac::GetInsertedDiscType() { return m_open ? m_open->insertedDiscType() : kDiscTypeNone; }
bool CDiscBurnImpMac::IsErasableDisc() { return m_open && m_open->isErasableDisc(); }
bool CDiscBurnImpMac::IsBlankDisc() { return m_open && m_open->isBlankDisc(); }

namespace {
// Audio sectors carry 2352 bytes and data sectors 2048, so 1000 free blocks are 2352000 bytes for
// audio but 2048000 for data. The 64-bit type matters for DVDs: 2000000 data blocks make
// 4096000000 bytes, more than a signed 32-bit number holds.
int64_t sectorBytes(eDiscRecordingMode mode) { return mode == eDiscRecordingModeAudio ? 2352 : 2048; }
}  // namespace

int64_t CDiscBurnImpMac::GetFreeSizeOnDisc(eDiscRecordingMode mode) {
    return m_open ? static_cast<int64_t>(m_open->freeBlocks()) * sectorBytes(mode) : 0;
}

int64_t CDiscBurnImpMac::GetUsedSizeOnDisc(eDiscRecordingMode mode) {
    return m_open ? static_cast<int64_t>(m_open->usedBlocks()) * sectorBytes(mode) : 0;
}

const std::vector<uint32_t>& CDiscBurnImpMac::GetAvailableWriteSpeedsKbps() {
    // The list is rebuilt in a member at each call, so a reference from an earlier call shows the
    // new contents. Fractions are cut off: 1385.5 becomes 1385. With no open drive the list is
    // empty.
    m_speeds.clear();
    if (m_open)
        for (float speed : m_open->burnSpeedsKBps()) m_speeds.push_back(static_cast<uint32_t>(speed));
    return m_speeds;
}

int CDiscBurnImpMac::SetWriteSpeed(uint32_t kbps) { return m_open && m_open->setBurnSpeed(kbps) ? 0 : 1; }

int CDiscBurnImpMac::StartBurnDataDvd(const CUdfFileList& list) {
    if (!m_open) return 1;
    // The layout has to be in place before the burn starts, as startBurnDisc is given no list of
    // its own; the audio variant keeps the same order.
    m_open->constructDataLayout(list);
    return m_open->startBurnDisc();
}

int CDiscBurnImpMac::StartBurnAudioCD(const AudioCDAlbumTrackList& list) {
    if (!m_open) return 1;
    m_open->constructAudioLayout(list);
    return m_open->startBurnDisc();
}

int32_t CDiscBurnImpMac::GetCurrentBurnStatus() { return m_open ? m_open->currentBurnStatus() : kBurnStatusNone; }
int CDiscBurnImpMac::StartEraseDisc(bool quick) { return m_open ? m_open->startEraseDisc(quick) : 1; }
bool CDiscBurnImpMac::IsProcessing() { return m_open && m_open->isProcessing(); }

void CDiscBurnImpMac::Cancel() {
    if (m_open) m_open->cancel();
}

void CDiscBurnImpMac::EjectDisc() {
    if (m_open) m_open->ejectDisc();
}

float CDiscBurnImpMac::GetBurnProgressPercent() { return m_open ? m_open->burnProgressPercent() : 0.0f; }
float CDiscBurnImpMac::GetEraseProgressPercent() { return m_open ? m_open->eraseProgressPercent() : 0.0f; }
// With no open drive the code is 1, an error, but the message is null, so callers must test the
// pointer before using it.
int CDiscBurnImpMac::GetLastProcessErrorCode() { return m_open ? m_open->lastProcessErrorCode() : 1; }
const wchar_t* CDiscBurnImpMac::GetLastProcessErrorMessage() { return m_open ? m_open->lastProcessErrorMessage() : nullptr; }
