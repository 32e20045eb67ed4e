#pragma once
// One connection to a device of the maker's USB audio driver: the user client of the driver's
// Devlink service with its shared message queue and the method calls, among them the 516-byte
// custom command.
//
// Threads: the queue is drained on the driver's device run loop; the method calls come from any
// thread that holds the device (the list hands devices out as shared pointers, so a device
// stays alive while it is called); a call and Close exclude each other.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "DevlinkTypes.h"

class DevlinkDriver;

// What a connection tells about the driver's queue messages; the application sets none.
class DevlinkDeviceReceiver {
public:
    virtual ~DevlinkDeviceReceiver() = default;
    virtual void OnMidiReceived(const uint8_t* data, size_t size) {}
    virtual void OnMixerConfigurationChanged() {}
    virtual void OnMixerOutputVolumeChanged() {}
    virtual void OnMixerConnectionsChanged() {}
};

class DevlinkDevice {
public:
    // The names may be empty (the USB device had none).
    DevlinkDevice(DevlinkDriver* driver, const DevlinkDeviceID& id, std::string vendorName, std::string productName);
    virtual ~DevlinkDevice();  // closes the connection
    DevlinkDevice(const DevlinkDevice&) = delete;
    DevlinkDevice& operator=(const DevlinkDevice&) = delete;

    // Opens the user client on the service and checks the driver: 0, or the failing step's
    // status (kDevlinkDriverVersionRefused for a driver older than version 80), with the
    // connection closed again. The queue is drained on the given queue (the device run loop).
    virtual platform::IOReturn Open(platform::io_service_t service, uint32_t clientCode,
                                    platform::SerialQueue* runLoop);
    virtual void Close();

    // Methods 2, 6, 29 and 28; kDevlinkNotOpen without a connection. A record the driver
    // answers shorter than asked is a failure (kDevlinkError).
    platform::IOReturn GetDriverInfo(tagGenericDriverInfo* info);
    platform::IOReturn GetStatusInfo(tagDEVLINK_StatusInfo* info);
    // replySize: the reply buffer's size in, the returned size out; null sends a size of 0.
    platform::IOReturn CustomCommand(const void* request, void* reply, size_t requestSize, size_t* replySize);
    platform::IOReturn SetSignalStatus(tagDEVLINK_SignalStatus status, uint32_t value);

    const DevlinkDeviceID& GetID() const { return m_id; }
    const std::string& GetVendorName() const { return m_vendorName; }
    const std::string& GetProductName() const { return m_productName; }
    bool IsPresent() const { return m_present.load(); }
    void SetPresent(bool present) { m_present.store(present); }
    bool IsOpen() const;
    void SetReceiver(DevlinkDeviceReceiver* receiver) { m_receiver.store(receiver); }
    // Second and later opens of an open connection, which register nothing again.
    int GetRepeatedOpenCount() const { return m_repeatedOpens.load(); }

protected:
    virtual void IndicateMidiRecvMesg(const uint8_t* data, size_t size);
    virtual void IndicateMixerConfigurationChangedMesg();
    virtual void IndicateMixerOutputVolumeChangedMesg();
    virtual void IndicateMixerConnectionsChangedMesg();

private:
    static void QueueCallback(void* info, const void* message, size_t size);
    void DrainQueue();
    platform::IOReturn Call(uint32_t selector, const uint64_t* input, uint32_t inputCount, const void* inputStruct,
                            size_t inputStructSize, void* outputStruct, size_t* outputStructSize);
    void CloseLocked();

    const DevlinkDeviceID m_id;
    std::atomic<bool> m_present{true};
    DevlinkDriver* const m_driver;
    const std::string m_vendorName, m_productName;
    platform::MachPortSource* m_portSource = nullptr;
    platform::mach_port_t m_port = platform::MACH_PORT_NULL;
    platform::mach_vm_address_t m_queueAddress = 0;
    platform::mach_vm_size_t m_queueSize = 0;
    std::atomic<DevlinkDeviceReceiver*> m_receiver{nullptr};
    platform::io_connect_t m_connection = 0;
    mutable std::mutex m_mutex;  // the connection: its calls, open and close
    std::atomic<int> m_repeatedOpens{0};
};
