#pragma once
// One kernel audio engine of the Ilo I as the plug-in holds it: the engine service with its
// user-client connection, its own binding of libtonecraft, the capture and render streams, the
// mapped position record, and the thread that receives the engine's notification messages.
// Activate opens the link, Deactivate closes it; the messages of types 1 to 6 reach
// HandleNotification on that thread, which sets the directions up, starts and stops the
// workers and wakes them.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ItfAudioPlugIn_IOKitObject.h"
#include "ItfAudioPlugIn_KernelTypes.h"
#include "ItfAudioPlugIn_LibTonecraft.h"
#include "ItfAudioPlugIn_Object.h"
#include "ItfAudioPlugIn_Stream.h"

// The thread that receives one message port's messages and hands each to a callback.
class ItfAudioPlugIn_RunLoop {
public:
    using Handler = std::function<void(const platform::UInt8* message, size_t size)>;
    ~ItfAudioPlugIn_RunLoop() { Stop(); }
    // Takes the port (destroyed by Stop); false when the thread is already running.
    bool Start(platform::mach_port_t port, Handler handler);
    // Ends the thread (waits for a message being handled) and destroys the port.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }
    std::thread::id ThreadID() const { return m_threadID; }

private:
    std::mutex m_mutex;  // "ItfAudioPlugIn_RunLoop Mutex"
    std::thread m_thread;
    std::thread::id m_threadID;
    std::atomic<bool> m_stop{true};
    platform::mach_port_t m_port = platform::MACH_PORT_NULL;
};

class ItfAudioPlugIn_Device : public ItfAudioPlugIn_Object {
public:
    // Retains the service; reads the engine's unique ID and description.
    ItfAudioPlugIn_Device(platform::AudioObjectID objectID, platform::io_object_t service);
    ~ItfAudioPlugIn_Device() override;

    void Activate() override;    // opens the kernel link, then active
    void Deactivate() override;  // inactive, then closes the link

    const std::string& GetUniqueID() const { return m_uniqueID; }  // "" when the engine has none
    const std::string& GetDescription() const { return m_description; }
    ItfAudioPlugIn_IOKitObject& Engine() { return m_engine; }
    const ItfUsbBufferPointer* Positions() const { return m_positions; }
    std::thread::id RunLoopThreadID() const { return m_runLoop.ThreadID(); }

    // A checked message of type 1-6, on the run-loop thread.
    virtual void HandleNotification(const ItfUsbNotification& notification);

    enum Message : platform::UInt32 { kMessageSettingsChanged = 0, kMessageLogout = 1 };
    // Settings changed: method 2 to the kernel. Logout: both streams store their preferences.
    void NotifyDevice(platform::UInt32 message);

    // Parameter calls routed by direction (0 render, 1 capture); false when nothing matched.
    bool GetParameterSize(const std::string& qualifier, platform::UInt32& size, platform::UInt32 direction);
    bool GetParameter(const std::string& qualifier, platform::CFDataRef& data, platform::UInt32 direction);
    bool SetParameter(const std::string& qualifier, const platform::UInt8* bytes, platform::UInt32 size,
                      platform::UInt32 direction);

    ItfAudioPlugIn_LibTonecraft& Library() { return m_library; }
    ItfAudioPlugIn_CaptureStream& Capture() { return *m_capture; }
    ItfAudioPlugIn_RenderStream& Render() { return *m_render; }
    // Tests watch the messages that reach the handler.
    static void SetNotificationObserver(std::function<void(ItfAudioPlugIn_Device&, const ItfUsbNotification&)> observer);

private:
    void Open();
    void Close();
    void Receive(const platform::UInt8* message, size_t size);
    void AnswerFormat(ItfAudioPlugIn_Stream& stream, platform::UInt32 selector);
    // After one direction's format change: the other follows the kernel's common rate.
    void FollowRate(ItfAudioPlugIn_Stream& changed, ItfAudioPlugIn_Stream& other, platform::UInt32 selector);
    ItfAudioPlugIn_Stream* StreamFor(platform::UInt32 direction);

    ItfAudioPlugIn_IOKitObject m_engine;
    std::string m_uniqueID;
    std::string m_description;
    ItfAudioPlugIn_LibTonecraft m_library;
    ItfAudioPlugIn_RunLoop m_runLoop;
    std::unique_ptr<ItfAudioPlugIn_CaptureStream> m_capture;  // made first, destroyed last
    std::unique_ptr<ItfAudioPlugIn_RenderStream> m_render;
    ItfUsbBufferPointer* m_positions = nullptr;
    std::mutex m_linkMutex;  // open and close one at a time
};
