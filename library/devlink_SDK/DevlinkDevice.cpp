/*
 * Manages one user-client connection from opening to teardown, carries method calls over it and
 * hands queue messages to a receiver. Open builds the connection in steps and undoes them all if
 * one fails. The typed requests go through Call, which holds m_mutex for the whole driver call so
 * that Close cannot remove the connection beneath it. Messages take another path: the port source
 * runs DrainQueue, which reads the mapped queue without that lock. Close therefore has to end the
 * source before it unmaps the queue.
 */
#include "DevlinkDevice.h"

#include <cstring>

using namespace platform;

DevlinkDevice::DevlinkDevice(DevlinkDriver* driver, const DevlinkDeviceID& id, std::string vendorName,
                             std::string productName)
    : m_id(id), m_driver(driver), m_vendorName(std::move(vendorName)), m_productName(std::move(productName)) {}

// Virtual dispatch stops at this class during destruction, so this runs DevlinkDevice::Close even
// if a derived class overrides it.
DevlinkDevice::~DevlinkDevice() { Close(); }

bool DevlinkDevice::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connection != 0;
}

IOReturn DevlinkDevice::Open(io_service_t service, uint32_t clientCode, SerialQueue* runLoop) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Opens are counted but not balanced: a single Close ends the connection however often it was
    // opened.
    if (m_connection != 0) {
        ++m_repeatedOpens;  // already open: nothing is registered again
        return kDevlinkSuccess;
    }
    if (service == IO_OBJECT_NULL)
        return kDevlinkError;
    IOReturn status = IOServiceOpen(service, mach_task_self(), kDevlinkUserClientType, &m_connection);
    if (status != kIOReturnSuccess) {
        m_connection = 0;
        return status;
    }
    m_port = IODataQueueAllocateNotificationPort();
    if (m_port == MACH_PORT_NULL) {
        CloseLocked();
        return kDevlinkError;
    }
    status = IOConnectSetNotificationPort(m_connection, 0, m_port, 0);
    if (status == kIOReturnSuccess)
        status = IOConnectMapMemory64(m_connection, 0, mach_task_self(), &m_queueAddress, &m_queueSize, kIOMapAnywhere);
    if (status != kIOReturnSuccess) {
        CloseLocked();
        return status;
    }
    m_portSource = MachPortSourceCreate(m_port, runLoop, &DevlinkDevice::QueueCallback, this);
    if (!m_portSource) {
        CloseLocked();
        return kDevlinkError;
    }
    // The client is registered only after the port, the mapping and the source exist, so messages
    // that follow can be drained.
    const uint64_t code = clientCode;
    status = IOConnectCallMethod(m_connection, kDevlinkMethodOpenClient, &code, 1, nullptr, 0, nullptr, nullptr,
                                 nullptr, nullptr);
    tagGenericDriverInfo info{};
    size_t size = sizeof info;
    if (status == kIOReturnSuccess)
        status = IOConnectCallMethod(m_connection, kDevlinkMethodDriverInfo, nullptr, 0, nullptr, 0, nullptr, nullptr,
                                     &info, &size);
    // A short answer would leave the remaining words at their initial zeros, which must not pass
    // for driver data.
    if (status == kIOReturnSuccess && size < sizeof info)
        status = kDevlinkError;
    // Word 0 must be zero and word 1 must reach the minimum version. With the minimum of 80, a
    // word 1 of 79 is refused and 80 passes, but no version helps if word 0 is nonzero.
    if (status == kIOReturnSuccess && (info.words[0] != 0 || info.words[1] < kDevlinkMinimumDriverVersion))
        status = kDevlinkDriverVersionRefused;
    if (status != kIOReturnSuccess)
        CloseLocked();
    return status;
}

void DevlinkDevice::Close() {
    // The drain ends before the connection goes; it never takes the connection's lock, so
    // waiting for it here cannot deadlock.
    MachPortSource* source;
    {
        // Taking the pointer out under the lock gives the source to one caller only, and
        // CloseLocked then finds null. The lock is released before the wait because a receiver run
        // by the drain may call a method that needs it.
        std::lock_guard<std::mutex> lock(m_mutex);
        source = m_portSource;
        m_portSource = nullptr;
    }
    MachPortSourceDestroy(source);
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseLocked();
}

// The caller holds m_mutex. Each resource is tested and its field reset, so this works after an
// Open that failed at any step and does nothing when repeated.
void DevlinkDevice::CloseLocked() {
    if (m_portSource) {  // only on a failed open, from the opening thread: no drain has run yet
        MachPortSourceDestroy(m_portSource);
        m_portSource = nullptr;
    }
    // The close call and the unmapping both need the connection, so IOServiceClose comes last.
    if (m_connection != 0)
        IOConnectCallMethod(m_connection, kDevlinkMethodCloseClient, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
                            nullptr);
    if (m_queueAddress != 0 && m_connection != 0)
        IOConnectUnmapMemory64(m_connection, 0, mach_task_self(), m_queueAddress);
    m_queueAddress = 0;
    m_queueSize = 0;
    if (m_port != MACH_PORT_NULL)
        MachPortDestroy(m_port);
    m_port = MACH_PORT_NULL;
    if (m_connection != 0)
        IOServiceClose(m_connection);
    m_connection = 0;
}

IOReturn DevlinkDevice::Call(uint32_t selector, const uint64_t* input, uint32_t inputCount, const void* inputStruct,
                             size_t inputStructSize, void* outputStruct, size_t* outputStructSize) {
    // Calls from several threads run one after another, and a slow one delays the others as well
    // as Close.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connection == 0)
        return kDevlinkNotOpen;
    return IOConnectCallMethod(m_connection, selector, input, inputCount, inputStruct, inputStructSize, nullptr,
                               nullptr, outputStruct, outputStructSize);
}

IOReturn DevlinkDevice::GetDriverInfo(tagGenericDriverInfo* info) {
    // Filled locally and copied only on success, so a failure leaves the caller's record as it
    // was.
    tagGenericDriverInfo record{};
    size_t size = sizeof record;
    IOReturn status = Call(kDevlinkMethodDriverInfo, nullptr, 0, nullptr, 0, &record, &size);
    if (status == kIOReturnSuccess && size < sizeof record)
        status = kDevlinkError;
    if (status == kIOReturnSuccess && info)
        *info = record;
    return status;
}

IOReturn DevlinkDevice::GetStatusInfo(tagDEVLINK_StatusInfo* info) {
    tagDEVLINK_StatusInfo record{};
    size_t size = sizeof record;
    IOReturn status = Call(kDevlinkMethodStatus, nullptr, 0, nullptr, 0, &record, &size);
    // An answer may stop where the reserved part begins; whatever it did not fill stays zero from
    // the initializer.
    if (status == kIOReturnSuccess && size < offsetof(tagDEVLINK_StatusInfo, reserved))
        status = kDevlinkError;
    if (status == kIOReturnSuccess && info)
        *info = record;
    return status;
}

IOReturn DevlinkDevice::CustomCommand(const void* request, void* reply, size_t requestSize, size_t* replySize) {
    size_t size = replySize ? *replySize : 0;
    const IOReturn status =
        Call(kDevlinkMethodCustomCommand, nullptr, 0, request, requestSize, reply, &size);
    // A failed command reports 0 bytes, so the caller never takes its own buffer size for a reply
    // length.
    if (replySize)
        *replySize = status == kIOReturnSuccess ? size : 0;
    return status;
}

IOReturn DevlinkDevice::SetSignalStatus(tagDEVLINK_SignalStatus status, uint32_t value) {
    // The order is part of the call: the signal type goes first, then its value, for which the
    // controller passes the sample rate.
    const uint64_t scalars[2] = {status, value};
    return Call(kDevlinkMethodSetSignalStatus, scalars, 2, nullptr, 0, nullptr, nullptr);
}

// ---- the queue ----------------------------------------------------------------------------
void DevlinkDevice::QueueCallback(void* info, const void*, size_t) { static_cast<DevlinkDevice*>(info)->DrainQueue(); }

void DevlinkDevice::DrainQueue() {
    // The mapping stays until the source that runs this drain is gone (Close).
    auto* queue = reinterpret_cast<IODataQueueMemory*>(m_queueAddress);
    // A mapping smaller than the queue header cannot even be asked whether it holds data.
    if (!queue || m_queueSize < DATA_QUEUE_MEMORY_HEADER_SIZE)
        return;
    // Runs until the queue is empty. The shared size is read again on each pass and added in 64
    // bits, since a value near the 32-bit limit would otherwise wrap round to a small sum and pass
    // the check.
    while (IODataQueueDataAvailable(queue)) {
        // The kernel shares the header: an area it claims beyond the mapping is not read.
        if (uint64_t(__atomic_load_n(&queue->queueSize, __ATOMIC_ACQUIRE)) + DATA_QUEUE_MEMORY_HEADER_SIZE >
            m_queueSize)
            return;
        uint8_t entry[kDevlinkQueueEntryMaximum];
        // Holds the buffer's capacity going in and the entry's length coming out, so it is set
        // again for each entry.
        uint32_t size = sizeof entry;
        const IOReturn status = IODataQueueDequeue(queue, entry, &size);
        if (status == kIOReturnNoSpace) {
            // An entry longer than any message would stay in front of every later one: drop it.
            if (IODataQueueDequeue(queue, nullptr, nullptr) != kIOReturnSuccess)
                return;
            continue;
        }
        if (status != kIOReturnSuccess)
            return;
        // Too short to hold the type word; it is already dequeued, so skipping it loses nothing
        // else.
        if (size < 4)
            continue;
        uint32_t type;
        // Copied because a byte array need not be aligned for a 32-bit read.
        std::memcpy(&type, entry, 4);
        switch (type) {
            case kDevlinkQueueEnd:
                return;  // later entries wait for the next notification
            case kDevlinkQueueMidiReceived:
                // The payload follows the type word: a 10-byte entry passes on 6 bytes. It points
                // into the local buffer, so a receiver must copy what it wants to keep.
                IndicateMidiRecvMesg(entry + 4, size - 4);
                break;
            case kDevlinkQueueMixerConfigurationChanged:
                IndicateMixerConfigurationChangedMesg();
                break;
            case kDevlinkQueueMixerOutputVolumeChanged:
                IndicateMixerOutputVolumeChangedMesg();
                break;
            case kDevlinkQueueMixerConnectionsChanged:
                IndicateMixerConnectionsChangedMesg();
                break;
            default:
                break;
        }
    }
}

void DevlinkDevice::IndicateMidiRecvMesg(const uint8_t* data, size_t size) {
    // Loaded once, so the test and the call use the same pointer even if SetReceiver changes it in
    // between. SetReceiver does not wait for a call under way, so the old receiver must outlive
    // it.
    if (DevlinkDeviceReceiver* receiver = m_receiver.load())
        receiver->OnMidiReceived(data, size);
}
void DevlinkDevice::IndicateMixerConfigurationChangedMesg() {
    if (DevlinkDeviceReceiver* receiver = m_receiver.load())
        receiver->OnMixerConfigurationChanged();
}
void DevlinkDevice::IndicateMixerOutputVolumeChangedMesg() {
    if (DevlinkDeviceReceiver* receiver = m_receiver.load())
        receiver->OnMixerOutputVolumeChanged();
}
void DevlinkDevice::IndicateMixerConnectionsChangedMesg() {
    if (DevlinkDeviceReceiver* receiver = m_receiver.load())
        receiver->OnMixerConnectionsChanged();
}
