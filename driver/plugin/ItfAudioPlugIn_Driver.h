#pragma once
// The plug-in object (object ID 1, class 'aplg'), the one object the audio server and its
// clients see. It holds the host interface the server gives the plug-in, finds the Ilo I's
// kernel audio engines while it is active (a device per engine, attached at publication and
// removed at termination), keeps the list of attached devices, watches the user's logout (the
// streams then store their settings) and answers the custom properties 'TVO1'-'TVO9' through
// which the control panel and the uninstaller steer remastering.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <map>

#include "IOKitUserClient.h"
#include "ItfAudioPlugIn_Device.h"
#include "ItfAudioPlugIn_Object.h"
#include "SerialQueue.h"

class ItfAudioPlugIn_Driver : public ItfAudioPlugIn_Object {
public:
    // The one instance, made and mapped under ID 1 on first use; null when that failed.
    static ItfAudioPlugIn_Driver* GetInstance();

    // Keeps the host and reads the stored DoP detection flag.
    void SetHost(platform::AudioServerPlugInHostRef host);
    platform::AudioServerPlugInHostRef GetHost() const { return m_host.load(); }

    // Starts engine discovery (engines present now are attached at once); 'what' when the
    // notification port cannot be made. Deactivate stops it and removes every device.
    void Activate() override;
    void Deactivate() override;

    bool HasProperty(platform::AudioObjectID objectID, pid_t clientPID,
                     const platform::AudioObjectPropertyAddress& address) const override;
    bool IsPropertySettable(platform::AudioObjectID objectID, pid_t clientPID,
                            const platform::AudioObjectPropertyAddress& address) const override;
    platform::UInt32 GetPropertyDataSize(platform::AudioObjectID objectID, pid_t clientPID,
                                         const platform::AudioObjectPropertyAddress& address,
                                         platform::UInt32 qualifierDataSize, const void* qualifierData) const override;
    void GetPropertyData(platform::AudioObjectID objectID, pid_t clientPID,
                         const platform::AudioObjectPropertyAddress& address, platform::UInt32 qualifierDataSize,
                         const void* qualifierData, platform::UInt32 dataSize, platform::UInt32& outDataSize,
                         void* outData) const override;
    void SetPropertyData(platform::AudioObjectID objectID, pid_t clientPID,
                         const platform::AudioObjectPropertyAddress& address, platform::UInt32 qualifierDataSize,
                         const void* qualifierData, platform::UInt32 dataSize, const void* data) override;

    // Every device in list order: settings changed (method 2) or logout (store preferences).
    void NotifyDevices(platform::UInt32 message);
    // Parameter routing by qualifier text and direction; false when no stream matched.
    bool GetParameterSize(const std::string& qualifier, platform::UInt32& size, platform::UInt32 direction);
    bool GetParameter(const std::string& qualifier, platform::CFDataRef& data, platform::UInt32 direction);
    bool SetParameter(const std::string& qualifier, const platform::UInt8* bytes, platform::UInt32 size,
                      platform::UInt32 direction);
    // The logout notification reached the watch: every stream stores its preferences.
    void LogoutCallBack(const platform::UInt8* message, size_t size);
    bool IsWatchingLogout() const { return m_logoutRunLoop.IsRunning(); }

    struct DeviceInfo {
        platform::AudioObjectID deviceID;
        platform::io_object_t interestNotification;
    };
    // Registers the interest notification of the device's engine and lists it.
    void AddDevice(ItfAudioPlugIn_Device* device);
    void RemoveDevice(ItfAudioPlugIn_Device* device);
    // The device whose unique ID equals the service's, with an added reference; null when none.
    ItfAudioPlugIn_Device* CopyDeviceByIOObject(platform::io_object_t service);
    std::vector<platform::AudioObjectID> DeviceIDs() const;

    // The notification callbacks (on the plug-in's dispatch queue); the reference is the plug-in
    // object's ID.
    static void IOServiceMatchingHandler(void* reference, platform::io_iterator_t iterator);
    static void IOServiceInterestHandler(void* reference, platform::io_service_t service, platform::UInt32 messageType,
                                         void* argument);
    platform::SerialQueue& DispatchQueue() { return m_dispatchQueue; }

    // The settings every device reads at its next format change. They are plain atomics: any
    // local client may change them, as the plug-in object's properties are open to every
    // program of the user.
    bool IsRemasteringOn() const { return m_remasteringOn.load(); }
    void SetRemasteringOn(bool on) { m_remasteringOn.store(on); }
    bool IsDoPDetect() const { return m_dopDetect.load(); }
    void SetDoPDetect(bool on) { m_dopDetect.store(on); }
    int8_t GetSampleOffset() const { return m_sampleOffset.load(); }
    void SetSampleOffset(int8_t offset) { m_sampleOffset.store(offset); }

    // Host storage, under the host mutex; '!obj' without a host, else the host's answer.
    platform::OSStatus Host_CopyFromStorage(const std::string& key, platform::CFPropertyListRef* data);
    platform::OSStatus Host_WriteToStorage(const std::string& key, platform::CFPropertyListRef data);
    platform::OSStatus Host_DeleteFromStorage(const std::string& key);

private:
    ItfAudioPlugIn_Driver();
    static void StaticInitializer();
    void AttachEngines(platform::io_iterator_t iterator);
    void StartLogoutNotifications();
    void StopLogoutNotifications();
    // The raw qualifier of 'TVO7'/'TVO9' for this client: a new one replaces what the client
    // gave before; none reuses it ('!dev' when the client never gave one).
    std::string RawQualifier(pid_t clientPID, platform::UInt32 qualifierDataSize, const void* qualifierData) const;
    void DetachEngine(platform::io_service_t service);

    std::atomic<platform::AudioServerPlugInHostRef> m_host{nullptr};
    std::mutex m_discoveryMutex;  // Activate and Deactivate one at a time
    platform::IONotificationPortRef m_notificationPort = nullptr;
    platform::io_iterator_t m_matchingIterator = 0;
    platform::SerialQueue m_dispatchQueue{"ItfAudioPlugIn_Driver DispatchQueue"};
    mutable std::mutex m_deviceListMutex;  // "ItfAudioPlugIn_Driver DeviceListMutex"
    std::vector<DeviceInfo> m_devices;
    mutable std::mutex m_hostMutex;  // "ItfAudioPlugIn_Driver HostMutex"
    std::atomic<bool> m_remasteringOn{false};
    std::atomic<bool> m_dopDetect{false};
    std::atomic<int8_t> m_sampleOffset{1};
    ItfAudioPlugIn_RunLoop m_logoutRunLoop;
    std::atomic<int> m_logoutToken{0};
    // Each client process keeps its own raw qualifier, so one client never steers another's
    // device through a qualifier it left behind.
    mutable std::mutex m_qualifierMutex;
    mutable std::map<pid_t, std::string> m_lastQualifiers;
};
