#include "CoreAudioDeviceFamily.h"

#include <chrono>
#include <string>
#include <thread>

#include "MakerIds.h"

namespace juce {

const String TevoDevlinkDeviceName("TEVO USB Audio Device Driver");
const String TevoConv7DeviceName("TEVO 2ch 1bit Audio Device");
const String TevoIlo1DeviceName("TEVO Qx Audio Device");

namespace CoreAudioClasses {

using namespace platform;

namespace {

void retryPause() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// Calls attempt once more after 100 ms when it fails; the answer of the last attempt.
template <class Attempt>
bool withOneRetry(Attempt attempt) {
    if (attempt())
        return true;
    retryPause();
    return attempt();
}

struct IteratorGuard {
    io_object_t object = IO_OBJECT_NULL;
    ~IteratorGuard() {
        if (object != IO_OBJECT_NULL)
            IOObjectRelease(object);
    }
};

// The first entry an iterator yields that passes the test; the others are released.
template <class Test>
io_object_t firstMatching(io_iterator_t iterator, Test test) {
    IteratorGuard guard{iterator};
    while (io_object_t entry = IOIteratorNext(iterator)) {
        if (test(entry))
            return entry;
        IOObjectRelease(entry);
    }
    return IO_OBJECT_NULL;
}

}  // namespace

const char* audioServerPlugInBundleId() {
    // Built in place: GCC's inlining of a moved temporary string (operator+ on an rvalue) makes
    // it see a copy past the small-string buffer that never happens.
    static const std::string id = [] {
        std::string text(MakerIds::kReverseDnsPrefix);
        text += ".qxaudiodevice.audio-plugin";
        return text;
    }();
    return id.c_str();
}

bool isAudioServerPlugInRegistered() {
    const AudioObjectPropertyAddress address{kAudioHardwarePropertyTranslateBundleIDToPlugIn,
                                             kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    CFStringRef bundleId = CFStringCreateWithUtf8(audioServerPlugInBundleId());
    AudioObjectID plugIn = kAudioObjectUnknown;
    UInt32 size = sizeof plugIn;
    const OSStatus status = AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, sizeof bundleId, &bundleId,
                                                       &size, &plugIn);
    CFRelease(bundleId);
    return status == noErr && plugIn != kAudioObjectUnknown;
}

CoreAudioDeviceFamily getDeviceFamily(const String& deviceName) {
    if (deviceName.contains(TevoConv7DeviceName))
        return CoreAudioDeviceFamily::Dac;
    if (deviceName.contains(TevoIlo1DeviceName))
        return isAudioServerPlugInRegistered() ? CoreAudioDeviceFamily::InterfaceWithPlugIn
                                               : CoreAudioDeviceFamily::InterfaceWithoutPlugIn;
    if (deviceName.contains(TevoDevlinkDeviceName))
        return CoreAudioDeviceFamily::InHouseDriver;
    return CoreAudioDeviceFamily::Other;
}

CoreAudioDSDProcessorPair createDsdProcessors(CoreAudioDeviceFamily family, int numOutputChannels) {
    CoreAudioDSDProcessorPair pair;
    switch (family) {
        case CoreAudioDeviceFamily::Dac:
        case CoreAudioDeviceFamily::InterfaceWithoutPlugIn:
            pair.output = std::make_unique<CoreAudioDSDOutputProcessorDsdToNative16bitFrames>();
            pair.input = std::make_unique<CoreAudioDSDInputProcessorDsdNative16bitFramesToDsd>();
            break;
        case CoreAudioDeviceFamily::InterfaceWithPlugIn:
            pair.output = std::make_unique<CoreAudioDSDOutputProcessorDsdToNative32bitIntegerFrames>();
            pair.input = std::make_unique<CoreAudioDSDInputProcessorDsdNative32bitIntegerFramesToDsd>();
            break;
        case CoreAudioDeviceFamily::InHouseDriver:
            pair.output = std::make_unique<CoreAudioDSDOutputProcessorDsdToDoPFramesWithoutDsdMarker>();
            pair.input = std::make_unique<CoreAudioDSDInputProcessorDoPFramesToDsd>();
            break;
        case CoreAudioDeviceFamily::Other:
            pair.output = std::make_unique<CoreAudioDSDOutputProcessorDsdToDoPFrames>(numOutputChannels);
            pair.input = std::make_unique<CoreAudioDSDInputProcessorDoPFramesToDsd>();
            break;
    }
    return pair;
}

PhysicalFormatRequest getPhysicalFormatRequest(CoreAudioDeviceFamily family, bool dsdRate) {
    switch (family) {
        case CoreAudioDeviceFamily::Dac:
        case CoreAudioDeviceFamily::InterfaceWithoutPlugIn:
            return dsdRate ? PhysicalFormatRequest{16, true, false} : PhysicalFormatRequest{32, true, false};
        case CoreAudioDeviceFamily::InterfaceWithPlugIn:
            return dsdRate ? PhysicalFormatRequest{32, true, true} : PhysicalFormatRequest{32, true, false};
        case CoreAudioDeviceFamily::InHouseDriver:
            return {24, true, false};
        case CoreAudioDeviceFamily::Other:
            break;
    }
    return {32, false, false};
}

double getCarrierRate(double dsdRate, int dsdSamplesPerFrame) {
    return dsdSamplesPerFrame > 0 ? dsdRate / dsdSamplesPerFrame : 0.0;
}

bool setPhysicalFormat(AudioObjectID device, double rate, uint32_t bits, bool exact, bool nonMixable, bool input) {
    const AudioObjectPropertyScope scope = input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
    AudioObjectPropertyAddress address{kAudioDevicePropertyStreams, scope, kAudioObjectPropertyElementMain};
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size) != noErr || size < sizeof(AudioStreamID))
        return false;
    std::vector<AudioStreamID> streams(size / sizeof(AudioStreamID));
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, streams.data()) != noErr ||
        size < sizeof(AudioStreamID))
        return false;
    const AudioStreamID stream = streams[0];

    address = {kAudioStreamPropertyAvailablePhysicalFormats, kAudioObjectPropertyScopeGlobal,
               kAudioObjectPropertyElementMain};
    if (AudioObjectGetPropertyDataSize(stream, &address, 0, nullptr, &size) != noErr)
        return false;
    std::vector<AudioStreamRangedDescription> formats(size / sizeof(AudioStreamRangedDescription));
    if (formats.empty() || AudioObjectGetPropertyData(stream, &address, 0, nullptr, &size, formats.data()) != noErr)
        return false;
    formats.resize(size / sizeof(AudioStreamRangedDescription));

    auto isCandidate = [&](const AudioStreamRangedDescription& d) {
        if (d.mFormat.mFormatID != kAudioFormatLinearPCM)
            return false;
        return d.mFormat.mSampleRate == rate ||
               (d.mFormat.mSampleRate == 0 && d.mSampleRateRange.mMinimum <= rate && rate <= d.mSampleRateRange.mMaximum);
    };
    // The best candidate with all the flags: the wanted bits, else the fewest bits above,
    // else the most below; more channels between equal depths; the earlier on a tie.
    auto choose = [&](AudioFormatFlags flags, uint32_t wanted) -> const AudioStreamRangedDescription* {
        const AudioStreamRangedDescription* best = nullptr;
        auto rank = [&](const AudioStreamRangedDescription& d) {
            const uint32_t b = d.mFormat.mBitsPerChannel;
            const int cls = b == wanted ? 0 : b > wanted ? 1 : 2;
            const uint32_t distance = b > wanted ? b - wanted : wanted - b;
            return std::make_tuple(cls, distance, -int64_t(d.mFormat.mChannelsPerFrame));
        };
        for (const auto& d : formats)
            if (isCandidate(d) && (d.mFormat.mFormatFlags & flags) == flags && (!best || rank(d) < rank(*best)))
                best = &d;
        return best;
    };
    const AudioStreamRangedDescription* choice = nullptr;
    if (nonMixable)
        choice = choose(kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsNonMixable, bits);
    if (!choice)
        choice = choose(kAudioFormatFlagIsSignedInteger, bits);
    if (!choice)
        choice = choose(kAudioFormatFlagIsFloat, 32);
    // An exact request is met only by the very bit depth asked for (a float stand-in would
    // carry native DSD bytes wrongly).
    if (!choice || (exact && choice->mFormat.mBitsPerChannel != bits))
        return false;

    AudioStreamBasicDescription format = choice->mFormat;
    if (format.mSampleRate == 0)
        format.mSampleRate = rate;
    address = {kAudioStreamPropertyPhysicalFormat, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    return withOneRetry(
        [&] { return AudioObjectSetPropertyData(stream, &address, 0, nullptr, sizeof format, &format) == noErr; });
}

std::unique_ptr<IOUSBInterfaceInterface> SearchInterface(AudioObjectID device) {
    const AudioObjectPropertyAddress address{kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    CFStringRef uidRef = nullptr;
    UInt32 size = sizeof uidRef;
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &uidRef) != noErr || !uidRef)
        return nullptr;
    const std::string uid = CFStringGetUtf8(uidRef);
    CFRelease(uidRef);

    io_iterator_t engines = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices("IOAudioEngine", &engines) != KERN_SUCCESS)
        return nullptr;
    IteratorGuard engine{firstMatching(engines, [&](io_object_t e) {
        const auto id = IORegistryEntryGetProperty(e, "IOAudioEngineGlobalUniqueID");
        return id && std::holds_alternative<std::string>(*id) && std::get<std::string>(*id) == uid;
    })};
    if (engine.object == IO_OBJECT_NULL)
        return nullptr;

    io_iterator_t children = IO_OBJECT_NULL;
    if (IORegistryEntryGetChildIterator(engine.object, kIOServicePlane, &children) != KERN_SUCCESS)
        return nullptr;
    IteratorGuard stream{firstMatching(children, [](io_object_t c) {
        if (!IOObjectConformsTo(c, "IOAudioStream"))
            return false;
        const auto direction = IORegistryEntryGetProperty(c, "IOAudioStreamDirection");
        return direction && std::holds_alternative<int64_t>(*direction) && std::get<int64_t>(*direction) == 0;
    })};
    if (stream.object == IO_OBJECT_NULL)
        return nullptr;

    io_iterator_t parents = IO_OBJECT_NULL;
    if (IORegistryEntryGetParentIterator(stream.object, kIOServicePlane, &parents) != KERN_SUCCESS)
        return nullptr;
    IteratorGuard usbInterface{firstMatching(parents, [](io_object_t p) { return IOObjectConformsTo(p, "IOUSBInterface"); })};
    if (usbInterface.object == IO_OBJECT_NULL)
        return nullptr;
    std::unique_ptr<IOUSBInterfaceInterface> interface;
    if (IOCreateUSBInterfaceInterface(usbInterface.object, &interface) != kIOReturnSuccess)
        return nullptr;
    return interface;
}

bool sendNativeDsdVendorRequest(AudioObjectID device, bool nativeDsd) {
    auto interface = SearchInterface(device);
    UInt8 number = 0;
    if (!interface || interface->GetInterfaceNumber(&number) != kIOReturnSuccess)
        return false;
    return withOneRetry([&] {
        IOUSBDevRequest request;
        request.bmRequestType = 0x41;  // host to device, vendor, interface
        request.bRequest = 0;
        request.wValue = nativeDsd ? 1 : 0;
        request.wIndex = number;
        request.wLength = 0;
        request.pData = nullptr;
        return interface->ControlRequest(0, &request) == kIOReturnSuccess;
    });
}

bool setIloIDsdNativeMode(AudioObjectID device, bool on) {
    if (!isAudioServerPlugInRegistered())
        return sendNativeDsdVendorRequest(device, on);
    const AudioObjectPropertyAddress address{kTevoNativeDsdSelector, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    const UInt32 value = on ? 1 : 0;
    return withOneRetry(
        [&] { return AudioObjectSetPropertyData(device, &address, 0, nullptr, sizeof value, &value) == noErr; });
}

bool switchNativeDsd(CoreAudioDeviceFamily family, const std::vector<AudioObjectID>& devices, bool nativeDsd) {
    bool all = true;
    for (AudioObjectID device : devices) {
        switch (family) {
            case CoreAudioDeviceFamily::Dac:
                all = sendNativeDsdVendorRequest(device, nativeDsd) && all;
                break;
            case CoreAudioDeviceFamily::InterfaceWithPlugIn:
            case CoreAudioDeviceFamily::InterfaceWithoutPlugIn:
                all = setIloIDsdNativeMode(device, nativeDsd) && all;
                break;
            default:
                break;
        }
    }
    return all;
}

}  // namespace CoreAudioClasses
}  // namespace juce
