/*
 * Connects one kernel audio engine to a capture and a render stream. Open maps the shared position
 * record, gives the kernel a message port and starts a thread on it; that thread carries each
 * message through Receive, which checks it, to HandleNotification, which acts on the streams and
 * answers the kernel through m_engine. Close undoes this with the thread first, because the
 * thread's handler uses the streams and the mapping. Parameter calls and NotifyDevice reach the
 * same streams from the outside, and one process-wide observer can watch the checked messages of
 * all devices.
 */
#include "ItfAudioPlugIn_Device.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ItfAudioPlugIn_Driver.h"

using namespace platform;

namespace {
// Guards s_observer, which all devices share: it may be replaced by one thread while a run loop
// reads it.
std::mutex s_observerMutex;
std::function<void(ItfAudioPlugIn_Device&, const ItfUsbNotification&)> s_observer;

constexpr int kReceiveSliceMs = 1000;
// Real-time priority of the notification thread: above the workers it wakes (80), below the
// device clock (90).
constexpr int kNotificationRealtimePriority = 85;
}  // namespace

// ---- run loop ---------------------------------------------------------------------------
bool ItfAudioPlugIn_RunLoop::Start(mach_port_t port, Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second Start is refused rather than queued, since one object keeps one thread and one
    // port.
    if (m_thread.joinable())
        return false;
    m_port = port;
    // Cleared before the thread exists; cleared later, the new thread could find the flag still
    // true and leave its loop at once.
    m_stop = false;
    try {
        m_thread = std::thread([this, port, handler = std::move(handler)] {
            // The kernel's data-ready notifications wake the workers through this thread: it
            // is on the audio path as they are.
            ItfAudioPlugIn_RequestRealtime(kNotificationRealtimePriority);
            // One buffer serves the whole loop, so the pointer a handler gets is good only until
            // that handler returns.
            std::vector<UInt8> message;
            while (!m_stop.load()) {
                // Slices, so that a stop is seen even when the port stays quiet.
                if (MachPortReceive(port, message, kReceiveSliceMs) && !m_stop.load())
                    handler(message.data(), message.size());
            }
        });
    } catch (...) {
        m_stop = true;
        return false;
    }
    m_threadID = m_thread.get_id();
    return true;
}

void ItfAudioPlugIn_RunLoop::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set before the port is destroyed: when the receive then returns, the loop condition already
    // reads true and the thread ends instead of receiving on a dead port.
    m_stop = true;
    if (m_port != MACH_PORT_NULL)
        MachPortDestroy(m_port);  // wakes the receive at once
    m_port = MACH_PORT_NULL;
    if (m_thread.joinable()) {
        // A thread that joins itself would deadlock, so a Stop made from inside the handler takes
        // the other branch and does not wait.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();  // stopped from its own handler: it ends when the handler returns
        else
            m_thread.join();
    }
}

// ---- device -----------------------------------------------------------------------------
ItfAudioPlugIn_Device::ItfAudioPlugIn_Device(AudioObjectID objectID, io_object_t service)
    : ItfAudioPlugIn_Object(objectID, kAudioDeviceClassID, kAudioObjectClassID, kAudioObjectPlugInObject),
      m_engine(service) {
    // The device needs a reference of its own, because AttachEngines releases the service it
    // passed in once the attach is done.
    m_engine.Retain();
    CFStringRef text = nullptr;
    // The property is optional: without it m_uniqueID stays empty, and CopyDeviceByIOObject then
    // does not match this device. A copied string belongs to the caller, hence the release.
    if (m_engine.CopyProperty_CFString("IOAudioEngineGlobalUniqueID", text)) {
        m_uniqueID = CFStringGetUtf8(text);
        CFRelease(text);
    }
    if (m_engine.CopyProperty_CFString("IOAudioEngineDescription", text)) {
        m_description = CFStringGetUtf8(text);
        CFRelease(text);
    }
    // Both streams receive the address of m_engine and the library, so those members must outlive
    // them. They are made after the description is read because they take it as an argument.
    m_capture = std::make_unique<ItfAudioPlugIn_CaptureStream>(&m_engine, m_library, m_description);
    m_render = std::make_unique<ItfAudioPlugIn_RenderStream>(&m_engine, m_library, m_description);
}

ItfAudioPlugIn_Device::~ItfAudioPlugIn_Device() {
    // Needed even after Deactivate, as a device can be destroyed without one. On a link already
    // closed the run loop has no thread or port left and the position pointer is null.
    Close();
    // Render first, then capture; each stores its preferences and gives its handle back.
    m_render.reset();
    m_capture.reset();
}

void ItfAudioPlugIn_Device::Activate() {
    // Open throws on failure, so the object does not become active without a working link.
    Open();
    ItfAudioPlugIn_Object::Activate();
}

void ItfAudioPlugIn_Device::Deactivate() {
    // The object goes inactive while the link still exists, the reverse of Activate.
    ItfAudioPlugIn_Object::Deactivate();
    Close();
}

void ItfAudioPlugIn_Device::Open() {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    // Both streams get this call before the port is connected, thus before a message can reach
    // them.
    m_capture->SetPreferences();
    m_render->SetPreferences();
    try {
        m_engine.OpenConnection(kItfUsbUserClientType);
        UInt32 size = 0;
        void* positions = m_engine.MapMemory(kItfUsbMemoryBufferPointer, kIOMapAnywhere | kIOMapReadOnly, size);
        // A mapping shorter than the record would be read past its end. It is released here while
        // m_positions is still null, so the outer catch does not release it a second time.
        if (!positions || size < sizeof(ItfUsbBufferPointer)) {
            m_engine.ReleaseMemory(positions, kItfUsbMemoryBufferPointer);
            throw CAException(kAudioHardwareIllegalOperationError);
        }
        m_positions = static_cast<ItfUsbBufferPointer*>(positions);
        const mach_port_t port = MachPortCreate();
        // The port is not yet in the run loop's hands, so this inner handler has to destroy it;
        // the outer one knows nothing of it.
        try {
            m_engine.SetConnectionNotificationPort(0, port, 0);
        } catch (...) {
            MachPortDestroy(port);
            throw;
        }
        // Started last: a start message may be handled at once and passes m_positions to the
        // streams. Messages sent since the port was set wait in its queue until this thread
        // receives them.
        if (!m_runLoop.Start(port, [this](const UInt8* message, size_t size) { Receive(message, size); })) {
            MachPortDestroy(port);
            throw CAException(kAudioHardwareUnspecifiedError);
        }
    } catch (...) {
        // Leave nothing half open.
        m_engine.SetConnectionNotificationPort(0, MACH_PORT_NULL, 0);
        if (m_positions)
            m_engine.ReleaseMemory(m_positions, kItfUsbMemoryBufferPointer);
        // Nulled so that a later Close does not release the same mapping again.
        m_positions = nullptr;
        m_engine.CloseConnection();
        throw;
    }
}

void ItfAudioPlugIn_Device::Close() {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    // First, so that no late message can start a worker again after the streams are stopped below.
    m_runLoop.Stop();
    if (m_engine.IsConnectionOpen())
        m_engine.SetConnectionNotificationPort(0, MACH_PORT_NULL, 0);
    // The workers were started with m_positions, so both must have stopped before the record is
    // unmapped.
    m_capture->Stop();
    m_render->Stop();
    if (m_positions && m_engine.IsConnectionOpen())
        m_engine.ReleaseMemory(m_positions, kItfUsbMemoryBufferPointer);
    m_positions = nullptr;
    m_engine.CloseConnection();
}

void ItfAudioPlugIn_Device::Receive(const UInt8* message, size_t size) {
    // The message comes from outside the process: check it before believing it.
    auto refuse = [&](const char* why) {
        std::fprintf(stderr, "TEVO_QX_AUDIO_Plugin: engine %s: a notification ignored (%s)\n", m_uniqueID.c_str(), why);
    };
    if (size < sizeof(ItfUsbNotification))
        return refuse("too short");
    // Copied out because the bytes carry no alignment promise for this struct, and the handler
    // then works on a copy that outlives the buffer.
    ItfUsbNotification notification;
    std::memcpy(&notification, message, sizeof notification);
    if (notification.type < kItfUsbNotificationStart || notification.type > kItfUsbNotificationRenderData)
        return;  // not one of ours: ignored as the kernel may add kinds
    if (notification.type == kItfUsbNotificationCaptureFormat || notification.type == kItfUsbNotificationRenderFormat) {
        const UInt32 bits = notification.bitsPerSample;
        // Passes 1 to 8 channels of 16, 24 or 32 bits at a nonzero rate. With 9 channels or 20
        // bits the message is logged and dropped, and neither stream sees it.
        if (notification.channels == 0 || notification.channels > 8 || (bits != 16 && bits != 24 && bits != 32) ||
            notification.sampleRate == 0)
            return refuse("impossible format");
    }
    HandleNotification(notification);
}

void ItfAudioPlugIn_Device::HandleNotification(const ItfUsbNotification& notification) {
    std::function<void(ItfAudioPlugIn_Device&, const ItfUsbNotification&)> observer;
    {
        // The observer is copied under the lock and called without it, so it may itself replace
        // the observer without a deadlock.
        std::lock_guard<std::mutex> lock(s_observerMutex);
        observer = s_observer;
    }
    if (observer)
        observer(*this, notification);
    switch (notification.type) {
    case kItfUsbNotificationStart:
        m_capture->Start(m_positions);
        m_render->Start(m_positions);
        break;
    case kItfUsbNotificationStop:
        m_capture->Stop();
        m_render->Stop();
        // Sent after both Stop calls have returned, so the kernel hears of the stop when the
        // streams have carried it out.
        m_engine.CallMethod(kItfUsbMethodStopDone, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        break;
    case kItfUsbNotificationCaptureFormat:
        // The order matters: the stream takes the new format, AnswerFormat reports the block that
        // results, and FollowRate then compares the other direction with the updated rates.
        m_capture->FormatChangeNotification(notification);
        AnswerFormat(*m_capture, kItfUsbMethodSetCaptureFormat);
        FollowRate(*m_capture, *m_render, kItfUsbMethodSetRenderFormat);
        break;
    case kItfUsbNotificationRenderFormat:
        m_render->FormatChangeNotification(notification);
        AnswerFormat(*m_render, kItfUsbMethodSetRenderFormat);
        FollowRate(*m_render, *m_capture, kItfUsbMethodSetCaptureFormat);
        break;
    case kItfUsbNotificationCaptureData:
        m_capture->Wake();
        break;
    case kItfUsbNotificationRenderData:
        m_render->Wake();
        break;
    default:
        break;
    }
}

void ItfAudioPlugIn_Device::AnswerFormat(ItfAudioPlugIn_Stream& stream, UInt32 selector) {
    const ItfUsbFormatBlock block = stream.FormatBlock();
    ItfAudioPlugIn_Driver* driver = ItfAudioPlugIn_Driver::GetInstance();
    // Travels as the one scalar argument beside the format block. The value is 1 when there is no
    // driver object; a sample offset of 2 is sent as 2.
    const UInt64 offset = UInt64(SInt64(driver ? driver->GetSampleOffset() : 1));  // sign-extended
    m_engine.CallMethod(selector, &offset, 1, &block, sizeof block, nullptr, nullptr, nullptr, nullptr);
}

void ItfAudioPlugIn_Device::FollowRate(ItfAudioPlugIn_Stream& changed, ItfAudioPlugIn_Stream& other, UInt32 selector) {
    // The kernel runs both directions at one rate. Writing the new rates into the other
    // direction's records would leave its library and its worker's blocks at the old ones, so
    // the other direction is set up again for the new rate instead (unless it already is).
    if (!other.HasHostFormat())
        return;
    // Both rates must agree to skip the work. With capture now at 96000 and render still at 48000,
    // render is set up for 96000 and its block is sent with the render selector.
    if (other.HostRate() == changed.HostRate() && other.DeviceRate() == changed.DeviceRate())
        return;
    // The kernel is told only when the setup succeeded; otherwise it gets no new block for this
    // direction.
    if (other.SetUpForHostRate(changed.HostRate()))
        AnswerFormat(other, selector);
}

void ItfAudioPlugIn_Device::NotifyDevice(UInt32 message) {
    // Runs on the caller's thread, not the run loop's: a property client's for settings, the
    // logout watcher's for a logout.
    if (message == kMessageLogout) {
        m_render->GetPreferences();
        m_capture->GetPreferences();
    } else if (message == kMessageSettingsChanged) {
        if (m_engine.IsConnectionOpen() && m_engine.IsServiceAlive())
            m_engine.CallMethod(kItfUsbMethodSettingsChanged, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                nullptr);
    }
}

ItfAudioPlugIn_Stream* ItfAudioPlugIn_Device::StreamFor(UInt32 direction) {
    if (direction == LIBTONECRAFT_DIRECTION_CAPTURE)
        return m_capture.get();
    if (direction == LIBTONECRAFT_DIRECTION_RENDER)
        return m_render.get();
    // An unknown direction gives null, which the three parameter methods below turn into false.
    return nullptr;
}

bool ItfAudioPlugIn_Device::GetParameterSize(const std::string& qualifier, UInt32& size, UInt32 direction) {
    ItfAudioPlugIn_Stream* stream = StreamFor(direction);
    return stream && stream->GetParameterSize(qualifier, size);
}

bool ItfAudioPlugIn_Device::GetParameter(const std::string& qualifier, CFDataRef& data, UInt32 direction) {
    // Cleared first, so a false return leaves no stale reference for the caller to release.
    data = nullptr;
    ItfAudioPlugIn_Stream* stream = StreamFor(direction);
    return stream && stream->GetParameter(qualifier, data);
}

bool ItfAudioPlugIn_Device::SetParameter(const std::string& qualifier, const UInt8* bytes, UInt32 size,
                                         UInt32 direction) {
    ItfAudioPlugIn_Stream* stream = StreamFor(direction);
    // A null pointer is refused even when size is 0, so an empty record has to come with a valid
    // address.
    return stream && bytes && stream->SetParameter(qualifier, bytes, size);
}

void ItfAudioPlugIn_Device::SetNotificationObserver(
    std::function<void(ItfAudioPlugIn_Device&, const ItfUsbNotification&)> observer) {
    // An empty function ends the watching. A run loop that has already taken its copy may still
    // call the old observer after this returns.
    std::lock_guard<std::mutex> lock(s_observerMutex);
    s_observer = std::move(observer);
}
