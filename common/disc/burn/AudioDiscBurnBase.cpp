/*
 * Forwards the calls of a disc burner to the platform burner created in the constructor, and adds
 * a stored write speed and the check made before a burn. The derived burners build the disc's
 * contents, call CheckDiscBeforeBurn and then start the burn through m_imp. Opening, closing and
 * reloading a drive, and asking for the disc type or blankness through this class, hold m_cs while
 * they forward.
 */
#include "AudioDiscBurnBase.h"

#include <algorithm>

#include "mac/DiscBurnImpMac.h"

CAudioDiscBurnBase::CAudioDiscBurnBase() : m_imp(std::make_unique<CDiscBurnImpMac>()) {}
CAudioDiscBurnBase::~CAudioDiscBurnBase() = default;

void CAudioDiscBurnBase::RefreshCDDriveList() { m_imp->RefreshCDDriveList(); }
const std::vector<CDDrive>& CAudioDiscBurnBase::GetAvailableCDDrives() { return m_imp->GetAvailableCDDrives(); }

int CAudioDiscBurnBase::OpenDrive(uint64_t index) {
    CCriticalSectionLocker lock(m_cs);
    return m_imp->OpenDrive(index);
}

void CAudioDiscBurnBase::CloseDrive() {
    CCriticalSectionLocker lock(m_cs);
    m_imp->CloseDrive();
}

const wchar_t* CAudioDiscBurnBase::GetCurrentDriveRootPath() { return m_imp->GetCurrentDriveRootPath(); }
bool CAudioDiscBurnBase::CanBurnCDText() { return m_imp->CanBurnCDText(); }
bool CAudioDiscBurnBase::AudioCdGapSettingsMayFail() { return m_imp->AudioCdGapSettingsMayFail(); }

int CAudioDiscBurnBase::ReloadDisc() {
    CCriticalSectionLocker lock(m_cs);
    return m_imp->ReloadDisc();
}

int32_t CAudioDiscBurnBase::GetInsertedDiscType() {
    CCriticalSectionLocker lock(m_cs);
    return m_imp->GetInsertedDiscType();
}

bool CAudioDiscBurnBase::IsErasableDisc() { return m_imp->IsErasableDisc(); }

bool CAudioDiscBurnBase::IsBlankDisc() {
    CCriticalSectionLocker lock(m_cs);
    return m_imp->IsBlankDisc();
}

// Needs no open drive and succeeds for any value; the drive gets the speed only through
// SetOptimizedWriteSpeed, before an erase or a burn.
int CAudioDiscBurnBase::SetWriteSpeed(uint32_t kbps) {
    m_writeSpeed = kbps;
    return 0;
}

int CAudioDiscBurnBase::SetOptimizedWriteSpeed() {
    uint32_t speed = m_writeSpeed;
    // The first and last entries serve as the lowest and highest speed, so the list has to be
    // ascending. With 4000 to 16000, a request of 2000 becomes 4000, 20000 becomes 16000, and 5000
    // passes unchanged even if it is not listed. A request of 0 or an empty list skips the limits.
    const std::vector<uint32_t>& speeds = m_imp->GetAvailableWriteSpeedsKbps();
    if (speed != 0 && !speeds.empty()) {
        if (speed < speeds.front()) speed = speeds.front();
        else speed = std::min(speed, speeds.back());
    }
    return m_imp->SetWriteSpeed(speed);
}

int CAudioDiscBurnBase::StartEraseDisc(bool quick) {
    if (SetOptimizedWriteSpeed() != 0) return 1;
    return m_imp->StartEraseDisc(quick);
}

const std::vector<uint32_t>& CAudioDiscBurnBase::GetAvailableWriteSpeedsKbps() { return m_imp->GetAvailableWriteSpeedsKbps(); }
bool CAudioDiscBurnBase::IsProcessing() { return m_imp->IsProcessing(); }
void CAudioDiscBurnBase::Cancel() { m_imp->Cancel(); }
void CAudioDiscBurnBase::EjectDisc() { m_imp->EjectDisc(); }
float CAudioDiscBurnBase::GetBurnProgressPercent() { return m_imp->GetBurnProgressPercent(); }
float CAudioDiscBurnBase::GetEraseProgressPercent() { return m_imp->GetEraseProgressPercent(); }
int32_t CAudioDiscBurnBase::GetCurrentBurnStatus() { return m_imp->GetCurrentBurnStatus(); }

int CAudioDiscBurnBase::CheckDiscBeforeBurn() {
    // The reload comes before the questions about the medium; with no drive open the Mac burner
    // already fails here.
    if (m_imp->ReloadDisc() != 0) return 1;
    if (!m_imp->IsBlankDisc()) return 1;
    const std::vector<int32_t>& supported = GetSupportedDiscType();
    // The derived class supplies the accepted codes, so a blank disc of a type it does not list
    // still fails.
    if (std::find(supported.begin(), supported.end(), m_imp->GetInsertedDiscType()) == supported.end()) return 1;
    if (SetOptimizedWriteSpeed() != 0) return 1;
    return 0;
}
