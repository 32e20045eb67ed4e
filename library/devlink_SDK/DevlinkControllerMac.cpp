/*
 * Follows the device the driver reported last and turns its changes into listener notifications.
 * AddDevice stores an id, and the getters resolve it afresh through LookupCurrentDevice, giving
 * zeros or an empty list when the device is gone. UpdateStatus, run by the thread loop or called
 * directly, compares new readings with the last ones kept under m_pollMutex. The id has its own
 * lock, so lookups work inside a poll and AddDevice need not wait for one.
 */
#include "DevlinkControllerMac.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

using namespace platform;

namespace {
constexpr int kStopTimeoutMs = 5000;
std::atomic<bool> s_reportedNoDevice{false};

bool IsZero(const CDevlinkControllerImpMac::DriverInformation& information) {
    static const CDevlinkControllerImpMac::DriverInformation zero{};
    return std::memcmp(&information, &zero, sizeof information) == 0;
}
}  // namespace

CDevlinkControllerMac::CDevlinkControllerMac(std::wstring driverName, bool noThread)
    : m_driver(GetDevlinkDriver()), m_driverName(std::move(driverName)) {
    // Registered before Open, so that a device reported while the driver opens already reaches
    // AddDevice and the lookup below can find it.
    m_driver.SetCallbackInterface(this);
    SerialQueue& runLoop = GetDevlinkRunLoop();
    if (m_driver.Open(&runLoop, &runLoop, kClientCode) == kDevlinkSuccess) {
        m_opened = true;
        std::lock_guard<std::mutex> lock(m_pollMutex);
        m_currentDevice = LookupCurrentDevice();
        // Once per process: a machine without the maker's driver has no service to find.
        if (!m_currentDevice && m_driver.GetDeviceList().GetCount() == 0 && !s_reportedNoDevice.exchange(true))
            std::fprintf(stderr, "DEVLINK: no device of the maker's USB driver found\n");
    }
    // Started last, because the first poll needs the driver and the members above. With noThread,
    // polls happen only when UpdateStatus is called.
    if (!noThread)
        StartThread(0);
}

// The order matters: the polling thread uses the driver, so it is stopped first, then the
// callbacks end, and the driver is closed last, only if Open succeeded.
CDevlinkControllerMac::~CDevlinkControllerMac() {
    try {
        StopThread(kStopTimeoutMs);
    } catch (const Velna::CThreadException&) {
        std::fprintf(stderr, "DEVLINK Event: the thread did not stop in time and was left running\n");
    }
    m_driver.ClearCallbackInterface(this);
    if (m_opened)
        m_driver.Close();
}

void CDevlinkControllerMac::Run() {
    pthread_setname_np(pthread_self(), "DEVLINK Event");
    while (!ThreadShouldExit()) {
        UpdateStatus();
        Wait(kPollIntervalMs);
    }
}

void CDevlinkControllerMac::AddDevice(const DevlinkDeviceID& id) {
    std::lock_guard<std::mutex> lock(m_idMutex);
    m_currentDeviceID = id;
}

// The id stays current; lookups give null once the driver's list no longer holds the device.
void CDevlinkControllerMac::RemoveDevice(const DevlinkDeviceID&) {}

DevlinkDeviceID CDevlinkControllerMac::GetCurrentDevlinkDeviceID() const {
    std::lock_guard<std::mutex> lock(m_idMutex);
    return m_currentDeviceID;
}

std::shared_ptr<DevlinkDevice> CDevlinkControllerMac::LookupCurrentDevice() const {
    return m_driver.LookupDevice(GetCurrentDevlinkDeviceID());
}

void CDevlinkControllerMac::UpdateStatus() {
    std::unique_lock<std::mutex> lock(m_pollMutex);
    m_currentDevice = LookupCurrentDevice();
    bool notify = false;
    // State and rate are stored before the information is compared, so a poll in which all of them
    // change still gives one notification and leaves nothing over for the next.
    if (m_currentDevice) {
        const int32_t state = GetStreamingState();
        const uint64_t rate = GetCurrentSampleRate();
        const bool changed = state != m_lastState || rate != m_lastRate;
        m_lastState = state;
        m_lastRate = rate;
        DriverInformation information;
        GetDriverInformation(&information);
        if (std::memcmp(&information, &m_lastInfo, sizeof information) != 0) {
            m_lastInfo = information;
            notify = true;
        } else {
            notify = changed;
        }
    } else {
        // Only values that are not yet zero count as a change, so a lost device is reported once.
        // With a last state of 3 and rate of 48000, the getters now give 0 and listeners are told;
        // the next poll finds zeros and stays quiet.
        bool changed = false;
        if (m_lastRate != 0) {
            m_lastRate = GetCurrentSampleRate();
            changed = true;
        }
        if (m_lastState != 0) {
            m_lastState = GetStreamingState();
            changed = true;
        }
        if (!IsZero(m_lastInfo)) {
            std::memset(&m_lastInfo, 0, sizeof m_lastInfo);
            changed = true;
        }
        notify = changed;
    }
    // m_pollMutex is not recursive: a listener that called UpdateStatus while it was held would
    // deadlock.
    lock.unlock();
    if (notify)
        NotifyDeviceStatusChanged();
}

void CDevlinkControllerMac::GetDriverInformation(DriverInformation* information) {
    // Also clears the padding after bit1. UpdateStatus compares whole records with memcmp, so
    // stray padding bytes would look like a change.
    std::memset(information, 0, sizeof *information);
    auto device = LookupCurrentDevice();
    tagGenericDriverInfo info{};
    if (!device || device->GetDriverInfo(&info) != kDevlinkSuccess)
        return;
    information->word2 = info.words[2];
    information->word3 = info.words[3];
    information->word4 = info.words[4];
    information->word0 = info.words[0];
    information->driverVersion = info.words[1];
    // Bit 0 is inverted and bit 1 is not: a word 5 of 2 gives bit0Clear 1 and bit1 1, while 3
    // gives 0 and 1.
    information->bit0Clear = (info.words[5] & 1u) ? 0 : 1;
    information->bit1 = uint8_t((info.words[5] >> 1) & 1u);
}

int32_t CDevlinkControllerMac::GetStreamingState() {
    static constexpr int32_t kStates[5] = {1, 3, 4, 5, 6};
    auto device = LookupCurrentDevice();
    tagDEVLINK_StatusInfo status{};
    if (!device || device->GetStatusInfo(&status) != kDevlinkSuccess)
        return 0;
    // The index comes from the driver, so it is range-checked before it selects a table entry; an
    // index of 5 gives 0, just as a missing device does.
    return status.statusIndex >= 0 && status.statusIndex <= 4 ? kStates[status.statusIndex] : 0;
}

uint64_t CDevlinkControllerMac::GetCurrentSampleRate() {
    auto device = LookupCurrentDevice();
    tagDEVLINK_StatusInfo status{};
    if (!device || device->GetStatusInfo(&status) != kDevlinkSuccess)
        return 0;
    return status.sampleRate;
}

void CDevlinkControllerMac::GetAvailableSampleRates(std::vector<uint64_t>& rates) {
    rates.clear();
    // A fixed list, not asked of the device. Its last two entries lie above the 192000 limit at
    // which SetSampleRate switches to DSD.
    if (LookupCurrentDevice())
        rates = {44100, 48000, 88200, 96000, 176400, 192000, 2822400, 5644800};
}

void CDevlinkControllerMac::SetSampleRate(uint64_t rate) {
    if (rate == GetCurrentSampleRate())
        return;
    // The call's result is dropped; a rate that took effect shows up in the next poll. For
    // example, 192000 is sent as PCM and 2822400 as DSD.
    if (auto device = LookupCurrentDevice())
        device->SetSignalStatus(rate > 192000 ? kDevlinkSignalDSD : kDevlinkSignalPCM, uint32_t(rate));
}

void CDevlinkControllerMac::GetInputChannelInformation(ChannelInformation* information, uint32_t) {
    std::memset(information, 0, sizeof *information);
}

void CDevlinkControllerMac::GetOutputChannelInformation(ChannelInformation* information, uint32_t) {
    std::memset(information, 0, sizeof *information);
}

void CDevlinkControllerMac::GetCustomDriverVersion(uint8_t version[3]) {
    // Cleared first, so a missing device, a failed command or an empty reply reads as 0, 0, 0.
    version[0] = version[1] = version[2] = 0;
    auto device = LookupCurrentDevice();
    if (!device)
        return;
    tagDEVLINK_Message request{}, reply{};
    SetMessageType(404, &request);
    SetMessageBody(0, &request);
    size_t replySize = sizeof reply;
    if (device->CustomCommand(&request, &reply, sizeof request, &replySize) == kDevlinkSuccess && replySize != 0)
        GetMessageBody(&reply, version, 3);  // bytes the reply did not reach stay zero
}

bool CDevlinkControllerMac::ExecuteCommand(const void* request, void* reply, size_t requestSize, size_t* replySize) {
    auto device = LookupCurrentDevice();
    if (!device)
        return false;
    // At most 4 reply bytes are requested whatever *replySize holds on entry, so the reply buffer
    // needs room for 4. *replySize serves only as output.
    size_t size = 4;
    const bool ok = device->CustomCommand(request, reply, requestSize, &size) == kDevlinkSuccess;
    if (replySize)
        *replySize = ok ? size : 0;
    return ok;
}
