#include "VividControl.h"

#include <cstring>

#include "CFValues.h"
#include "MacOSUtil.h"
#include "MakerIds.h"

using namespace platform;

const char* const VividControl::DeviceFamilyName = "TEVO Qx Audio Device";

const std::string& VividControl::BundleIdentifier() {
    static const std::string id = std::string(MakerIds::kReverseDnsPrefix) + ".qxaudiodevice.audio-plugin";
    return id;
}

namespace {
// A reference released at the end of the scope.
template <class T>
struct Held {
    explicit Held(T v = nullptr) : value(v) {}
    ~Held() { CFRelease(value); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T value;
};
}  // namespace

VividControl::VividControl(PropertyForm form) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_useCFProperties = form == PropertyForm::System && MacOSUtil::isOperatingSystemAtLeastMajarVersion(10, 11, 0);
    m_pluginObjectID = 0;
    m_selectedDeviceIndex = 0;
    m_lastGetType = 0;
    searchDriver();
}

VividControl::Address VividControl::PlugInAddress(const char (&selector)[5]) {
    return {FourCC(selector), kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
}

bool VividControl::searchDriver() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_deviceNames.clear();
    m_pluginObjectID = 0;

    const Address translate{kAudioHardwarePropertyTranslateBundleIDToPlugIn, kAudioObjectPropertyScopeGlobal,
                            kAudioObjectPropertyElementMaster};
    Held<CFStringRef> bundle(CFStringCreateWithUtf8(BundleIdentifier()));
    AudioObjectID plugIn = 0;
    UInt32 size = sizeof plugIn;
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &translate, sizeof bundle.value, &bundle.value, &size,
                                   &plugIn) != noErr ||
        plugIn == kAudioObjectUnknown)
        return false;
    m_pluginObjectID = plugIn;
    // Another plug-in object, or the same one behind a server that started anew, holds no
    // selection of ours: the next receive selects again.
    const UInt64 connection = AudioObjectServerConnection(plugIn);
    if (plugIn != m_searchedObjectID || connection != m_searchedConnection)
        m_lastGetType = 0;
    m_searchedObjectID = plugIn;
    m_searchedConnection = connection;

    const Address devices{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                          kAudioObjectPropertyElementMaster};
    UInt32 listSize = 0;
    if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &devices, 0, nullptr, &listSize) != noErr)
        return false;
    std::vector<AudioObjectID> ids(listSize / sizeof(AudioObjectID));
    UInt32 readSize = UInt32(ids.size() * sizeof(AudioObjectID));
    if (!ids.empty() &&
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &devices, 0, nullptr, &readSize, ids.data()) != noErr)
        return false;
    // The list may have shrunk between the two calls.
    ids.resize(readSize / sizeof(AudioObjectID));

    const Address nameAddress{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal,
                              kAudioObjectPropertyElementMaster};
    for (AudioObjectID device : ids) {
        Held<CFStringRef> name;
        UInt32 nameSize = sizeof name.value;
        if (AudioObjectGetPropertyData(device, &nameAddress, 0, nullptr, &nameSize, &name.value) != noErr)
            return false;  // names kept so far stay
        const std::string text = CFStringGetUtf8(name.value);
        if (text.find(DeviceFamilyName) != std::string::npos)
            m_deviceNames.push_back(text);
    }
    return !m_deviceNames.empty();
}

bool VividControl::foundDriver() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return !m_deviceNames.empty();
}

std::vector<std::string> VividControl::deviceNames() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_deviceNames;
}

bool VividControl::deviceName(std::string& name) const {
    if (m_deviceNames.empty() || m_selectedDeviceIndex >= m_deviceNames.size())
        return false;
    name = m_deviceNames[m_selectedDeviceIndex];
    return true;
}

bool VividControl::macRomanName(const std::string& name, char (&buffer)[128], UInt32& length) {
    Held<CFStringRef> text(CFStringCreateWithUtf8(name));
    std::memset(buffer, 0, sizeof buffer);
    // The terminator needs the last byte: a longer name, or a character outside Mac Roman,
    // fails rather than being cut or replaced (it would address another device, or none).
    if (!text.value || !CFStringGetCString(text.value, buffer, CFIndex(sizeof buffer), kCFStringEncodingMacRoman))
        return false;
    length = UInt32(std::strlen(buffer));
    return length == UInt32(CFStringGetLength(text.value));
}

bool VividControl::sendRemasteringParameter(REMASTER_PARAMETER parameter, bool render) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::string name;
    if (!deviceName(name))
        return false;
    if (m_useCFProperties) {
        const Address address = PlugInAddress(render ? "TVO6" : "TVO8");
        Held<CFStringRef> qualifier(CFStringCreateWithUtf8(name));
        Held<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&parameter), sizeof parameter));
        return AudioObjectSetPropertyData(m_pluginObjectID, &address, sizeof qualifier.value, &qualifier.value,
                                          sizeof data.value, &data.value) == noErr;
    }
    const Address address = PlugInAddress(render ? "TVO7" : "TVO9");
    char qualifier[128];
    UInt32 length = 0;
    if (!macRomanName(name, qualifier, length))
        return false;
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(m_pluginObjectID, &address, length, qualifier, &size) != noErr)
        return false;
    return AudioObjectSetPropertyData(m_pluginObjectID, &address, length, qualifier, sizeof parameter, &parameter) ==
           noErr;
}

bool VividControl::receiveRemasteringParameter(REMASTER_PARAMETER* parameter, bool render) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!parameter)
        return false;
    std::string name;
    if (!deviceName(name))
        return false;
    const int32_t type = int32_t(REMASTER_PARAMETER_GetParameterType(parameter));
    // A server that was connected anew since the last select has none of ours.
    if (type != m_lastGetType || AudioObjectServerConnection(m_pluginObjectID) != m_selectConnection) {
        m_lastGetType = type;
        REMASTER_PARAMETER select{};
        REMASTER_PARAMETER_SetParameterType(REMASTER_PARAMETER_TYPE(type), &select);
        if (!sendRemasteringParameter(select, true)) {
            // Whether the plug-in noted the type is unknown: select again next time.
            m_lastGetType = 0;
            return false;
        }
        m_selectConnection = AudioObjectServerConnection(m_pluginObjectID);
    }

    REMASTER_PARAMETER answer{};
    if (m_useCFProperties) {
        const Address address = PlugInAddress(render ? "TVO6" : "TVO8");
        Held<CFStringRef> qualifier(CFStringCreateWithUtf8(name));
        Held<CFTypeRef> data;
        UInt32 size = sizeof data.value;
        if (AudioObjectGetPropertyData(m_pluginObjectID, &address, sizeof qualifier.value, &qualifier.value, &size,
                                       &data.value) != noErr ||
            size != sizeof data.value || !data.value || CFGetTypeID(data.value) != kCFDataTypeID)
            return false;
        // Only a whole record is an answer: a longer or shorter block is none.
        auto block = static_cast<CFDataRef>(data.value);
        if (CFDataGetLength(block) != CFIndex(sizeof answer))
            return false;
        std::memcpy(&answer, CFDataGetBytePtr(block), sizeof answer);
    } else {
        const Address address = PlugInAddress(render ? "TVO7" : "TVO9");
        char qualifier[128];
        UInt32 length = 0;
        if (!macRomanName(name, qualifier, length))
            return false;
        UInt32 size = 0;
        if (AudioObjectGetPropertyDataSize(m_pluginObjectID, &address, length, qualifier, &size) != noErr)
            return false;
        size = sizeof answer;
        if (AudioObjectGetPropertyData(m_pluginObjectID, &address, length, qualifier, &size, &answer) != noErr ||
            size != sizeof answer)
            return false;
    }
    std::memcpy(parameter, &answer, sizeof answer);
    return true;
}

int VividControl::getRemasteringState() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const Address address = PlugInAddress("TVO2");
    Held<CFTypeRef> value;
    UInt32 size = sizeof value.value;
    if (AudioObjectGetPropertyData(m_pluginObjectID, &address, 0, nullptr, &size, &value.value) != noErr ||
        size != sizeof value.value || CFGetTypeID(value.value) != kCFBooleanTypeID)
        return 0;
    return CFBooleanGetValue(static_cast<CFBooleanRef>(value.value)) ? 1 : 0;
}

int VividControl::setRemasteringState(RemasteringState state) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const Address address = PlugInAddress("TVO2");
    CFBooleanRef value = state == RemasteringStateOn ? kCFBooleanTrue : kCFBooleanFalse;
    if (AudioObjectSetPropertyData(m_pluginObjectID, &address, 0, nullptr, sizeof value, &value) != noErr)
        return 1;
    if (state == RemasteringStateOff) {
        REMASTER_PARAMETER reset{};
        REMASTER_PARAMETER_SetParameterType(REMASTER_PARAMETER_TYPE_RESET, &reset);
        sendRemasteringParameter(reset, true);
    }
    return 0;
}

int8_t VividControl::getDriverSampleOffset() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const Address address = PlugInAddress("TVO3");
    Held<CFTypeRef> value;
    UInt32 size = sizeof value.value;
    int8_t offset = -1;
    if (AudioObjectGetPropertyData(m_pluginObjectID, &address, 0, nullptr, &size, &value.value) != noErr ||
        size != sizeof value.value || CFGetTypeID(value.value) != kCFNumberTypeID ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value.value), kCFNumberSInt8Type, &offset))
        return -1;
    return offset;
}

void VividControl::setDriverSampleOffset(int8_t offset) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const Address address = PlugInAddress("TVO3");
    Held<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt8Type, &offset));
    AudioObjectSetPropertyData(m_pluginObjectID, &address, 0, nullptr, sizeof number.value, &number.value);
}

void VividControl::sendValue(int32_t type, const void* body, uint32_t size, bool render) {
    REMASTER_PARAMETER parameter{};
    REMASTER_PARAMETER_SetParameterType(REMASTER_PARAMETER_TYPE(type), &parameter);
    REMASTER_PARAMETER_SetParameterBody(body, size, &parameter);
    sendRemasteringParameter(parameter, render);
}

bool VividControl::receiveValue(int32_t type, void* body, uint32_t size) {
    REMASTER_PARAMETER parameter{};
    REMASTER_PARAMETER_SetParameterType(REMASTER_PARAMETER_TYPE(type), &parameter);
    REMASTER_PARAMETER_SetParameterBody(body, size, &parameter);
    if (!receiveRemasteringParameter(&parameter, true))
        return false;
    REMASTER_PARAMETER_GetParameterBody(&parameter, body, size);
    return true;
}

void VividControl::setPreset(CorvanaRemasteringPresetType preset) {
    const int32_t value = preset;
    sendValue(REMASTER_PARAMETER_TYPE_SET_PRESET, &value, sizeof value, true);
}

int32_t VividControl::getPreset() {
    int32_t value = 0;
    return receiveValue(REMASTER_PARAMETER_TYPE_GET_PRESET, &value, sizeof value) ? value : kNoPreset;
}

void VividControl::setInputLeveldB(float dB) { sendValue(REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL, &dB, sizeof dB, true); }

float VividControl::getInputLeveldB() {
    float value = 0;
    return receiveValue(REMASTER_PARAMETER_TYPE_GET_INPUT_LEVEL, &value, sizeof value) ? value : 0.0f;
}

void VividControl::setEqLowGain(float dB) { sendValue(REMASTER_PARAMETER_TYPE_SET_EQ_LOW, &dB, sizeof dB, true); }

float VividControl::getEqLowGain() {
    float value = 0;
    return receiveValue(REMASTER_PARAMETER_TYPE_GET_EQ_LOW, &value, sizeof value) ? value : 0.0f;
}

void VividControl::setEqTone1Gain(float dB) { sendValue(REMASTER_PARAMETER_TYPE_SET_EQ_TONE1, &dB, sizeof dB, true); }

float VividControl::getEqTone1Gain() {
    float value = 0;
    return receiveValue(REMASTER_PARAMETER_TYPE_GET_EQ_TONE1, &value, sizeof value) ? value : 0.0f;
}

void VividControl::setEqHighGain(float dB) { sendValue(REMASTER_PARAMETER_TYPE_SET_EQ_HIGH, &dB, sizeof dB, true); }

float VividControl::getEqHighGain() {
    float value = 0;
    return receiveValue(REMASTER_PARAMETER_TYPE_GET_EQ_HIGH, &value, sizeof value) ? value : 0.0f;
}

float VividControl::getPeakLeveldB(uint16_t channel) {
    if (channel > 1)
        return 0.0f;
    float levels[2];
    getPeakLevelsdB(levels);
    return levels[channel];
}

void VividControl::getPeakLevelsdB(float (&levels)[2]) {
    levels[0] = levels[1] = kNoPeakLeveldB;
    REMASTER_PARAMETER parameter{};
    REMASTER_PARAMETER_SetParameterType(REMASTER_PARAMETER_TYPE_GET_PEAK_LEVEL, &parameter);
    REMASTER_PARAMETER_SetParameterBody(levels, sizeof levels, &parameter);
    if (receiveRemasteringParameter(&parameter, true))
        REMASTER_PARAMETER_GetParameterBody(&parameter, levels, sizeof levels);
}

void VividControl::setOutputSampleRate(VividOutputSampleRate rate) {
    const int32_t value = rate;
    // Both sides, the second whatever became of the first.
    sendValue(REMASTER_PARAMETER_TYPE_SET_OUTPUT_SAMPLE_RATE, &value, sizeof value, true);
    sendValue(REMASTER_PARAMETER_TYPE_SET_OUTPUT_SAMPLE_RATE, &value, sizeof value, false);
}

int32_t VividControl::getOutputSampleRate() {
    int32_t value = 0;
    return receiveValue(REMASTER_PARAMETER_TYPE_GET_OUTPUT_SAMPLE_RATE, &value, sizeof value) ? value : 0;
}

void VividControl::setBypassRemastering(VividBypassRemastering bypass) {
    const int32_t value = bypass;
    sendValue(REMASTER_PARAMETER_TYPE_SET_BYPASS, &value, sizeof value, true);
}

int32_t VividControl::getBypassRemastering() {
    int32_t value = 0;
    return receiveValue(REMASTER_PARAMETER_TYPE_GET_BYPASS, &value, sizeof value) ? value : 0;
}
