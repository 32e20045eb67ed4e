#include "CoreAudioIODeviceType.h"

#include "AudioIODeviceCombiner.h"
#include "AudioObjectProperties.h"
#include "CoreAudioIODevice.h"

namespace juce {
namespace CoreAudioClasses {

using namespace platform;

namespace {

AudioObjectPropertyAddress deviceListAddress() {
    return PropertyAddress(kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeWildcard,
                           kAudioObjectPropertyElementWildcard);
}

// The device's name as the system lists it (a zero-terminated text of at most 1024 bytes).
String deviceName(AudioObjectID device) {
    char text[1024] = {};
    UInt32 size = sizeof text;
    const auto address = PropertyAddress(kAudioDevicePropertyDeviceName);
    if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, text) != noErr)
        return {};
    text[sizeof text - 1] = 0;
    return String::fromUTF8(text);
}

bool isAggregate(AudioObjectID device) {
    UInt32 transport = 0;
    return GetPropertyValue(device, PropertyAddress(kAudioDevicePropertyTransportType), transport) == noErr &&
           transport == kAudioDeviceTransportTypeAggregate;
}

// The device id of a sub-device's UID (0 when the system does not know it).
AudioObjectID deviceOfUid(CFStringRef uid) {
    const auto address = PropertyAddress(kAudioHardwarePropertyTranslateUIDToDevice);
    AudioObjectID id = kAudioObjectUnknown;
    UInt32 size = sizeof id;
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, sizeof uid, &uid, &size, &id) != noErr)
        return kAudioObjectUnknown;
    return id;
}

}  // namespace

CoreAudioIODeviceType::CoreAudioIODeviceType(TevoAudioIODeviceCallback* aggregateTarget)
    : TevoAudioIODeviceType("CoreAudio"), m_aggregateTarget(aggregateTarget) {
    const auto address = deviceListAddress();
    AudioObjectAddPropertyListener(kAudioObjectSystemObject, &address, hardwareListenerProc, this);
}

CoreAudioIODeviceType::~CoreAudioIODeviceType() {
    const auto address = deviceListAddress();
    AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &address, hardwareListenerProc, this);
    cancelPendingUpdate();
}

OSStatus CoreAudioIODeviceType::hardwareListenerProc(AudioObjectID, UInt32, const AudioObjectPropertyAddress*,
                                                     void* client) {
    // The lists belong to the message thread, where the framework also reacts to the change.
    static_cast<CoreAudioIODeviceType*>(client)->triggerAsyncUpdate();
    return noErr;
}

void CoreAudioIODeviceType::handleAsyncUpdate() { rescanDeviceList(); }

void CoreAudioIODeviceType::rescanDeviceList() {
    scanForDevices();
    callDeviceChangeListeners();  // from the last listener to the first
}

void CoreAudioIODeviceType::scanForDevices() {
    m_hasScanned = true;
    m_inputDeviceNames.clear();
    m_outputDeviceNames.clear();
    m_inputIds.clear();
    m_outputIds.clear();
    m_info = CoreAudioInterfaceAggregateInfo();

    Array<AudioObjectID> aggregates;
    for (AudioObjectID device : GetPropertyArray<AudioObjectID>(kAudioObjectSystemObject, PropertyAddress(kAudioHardwarePropertyDevices))) {
        const String name = deviceName(device);
        const int ins = getNumChannels(device, true);
        const int outs = getNumChannels(device, false);
        // An input is offered only together with an output (the device plays as well).
        if (ins > 0 && outs > 0) {
            m_inputDeviceNames.add(name);
            m_inputIds.add(device);
        }
        if (outs > 0) {
            m_outputDeviceNames.add(name);
            m_outputIds.add(device);
        }
        if (isAggregate(device))
            aggregates.add(device);
    }
    m_inputDeviceNames.appendNumbersToDuplicates(false, true);
    m_outputDeviceNames.appendNumbersToDuplicates(false, true);

    m_aggregates.clear();
    for (AudioObjectID aggregate : aggregates) {
        String listed;
        if (const int i = m_inputIds.indexOf(aggregate); i >= 0)
            listed = m_inputDeviceNames[i];
        else if (const int o = m_outputIds.indexOf(aggregate); o >= 0)
            listed = m_outputDeviceNames[o];
        else
            continue;
        StringArray& subNames = m_aggregates[listed];
        subNames.clear();
        const auto uids = GetPropertyArray<CFStringRef>(aggregate, PropertyAddress(kAudioAggregateDevicePropertyFullSubDeviceList));
        for (CFStringRef uid : uids) {
            const AudioObjectID sub = uid ? deviceOfUid(uid) : kAudioObjectUnknown;
            if (uid)
                CFRelease(uid);
            const String subName = getObjectName(sub);
            subNames.add(subName);
            if (subName.contains(TevoIlo1DeviceName)) {
                m_info.interfaceInAggregate = true;
                m_info.interfaceAggregateIds.addIfNotAlreadyThere(aggregate);
                m_info.interfaceSubDeviceIds.addIfNotAlreadyThere(sub);
            }
        }
    }
}

StringArray CoreAudioIODeviceType::getDeviceNames(bool wantInputNames) const {
    return wantInputNames ? m_inputDeviceNames : m_outputDeviceNames;
}

bool CoreAudioIODeviceType::isAggregateDevice(String name) const { return m_aggregates.count(name) != 0; }

StringArray CoreAudioIODeviceType::getAggregateDeviceNames(String name) const {
    auto it = m_aggregates.find(name);
    return it != m_aggregates.end() ? it->second : StringArray();
}

int CoreAudioIODeviceType::getDefaultDeviceIndex(bool forInput) const {
    AudioObjectID id = kAudioObjectUnknown;
    const auto selector = forInput ? kAudioHardwarePropertyDefaultInputDevice : kAudioHardwarePropertyDefaultOutputDevice;
    if (GetPropertyValue(kAudioObjectSystemObject, PropertyAddress(selector), id) != noErr)
        return 0;
    const Array<AudioObjectID>& ids = forInput ? m_inputIds : m_outputIds;
    for (int i = ids.size(); --i >= 0;)
        if (ids[i] == id)
            return i;
    return 0;
}

int CoreAudioIODeviceType::getIndexOfDevice(AudioIODevice* device, bool asInput) const {
    if (device == nullptr)
        return -1;
    if (auto* d = dynamic_cast<CoreAudioIODevice*>(device))
        return asInput ? d->getInputIndex() : d->getOutputIndex();
    if (auto* combiner = dynamic_cast<AudioIODeviceCombiner*>(device)) {
        for (AudioIODevice* wrapped : combiner->getDevices()) {
            const int index = getIndexOfDevice(wrapped, asInput);
            if (index >= 0)
                return index;
        }
    }
    return -1;
}

AudioIODevice* CoreAudioIODeviceType::createDevice(const String& outputDeviceName, const String& inputDeviceName) {
    const int inputIndex = m_inputDeviceNames.indexOf(inputDeviceName);
    const int outputIndex = m_outputDeviceNames.indexOf(outputDeviceName);
    const AudioObjectID inputId = isPositiveAndBelow(inputIndex, m_inputIds.size()) ? m_inputIds[inputIndex] : 0;
    const AudioObjectID outputId = isPositiveAndBelow(outputIndex, m_outputIds.size()) ? m_outputIds[outputIndex] : 0;
    if (inputId == 0 && outputId == 0)
        return nullptr;
    const String name = outputDeviceName.isEmpty() ? inputDeviceName : outputDeviceName;

    auto made = [this](const String& deviceName, AudioObjectID in, int inIndex, AudioObjectID out, int outIndex) {
        auto device = std::make_unique<CoreAudioIODevice>(deviceName, in, inIndex, out, outIndex, m_info);
        device->setAggregateChangeTarget(m_aggregateTarget);
        return device;
    };
    if (inputId == outputId)
        return made(name, inputId, inputIndex, outputId, outputIndex).release();

    std::unique_ptr<CoreAudioIODevice> input, output;
    if (inputId != 0)
        input = made(inputDeviceName, inputId, inputIndex, 0, -1);
    if (outputId != 0)
        output = made(outputDeviceName, 0, -1, outputId, outputIndex);
    if (input == nullptr)
        return output.release();
    if (output == nullptr)
        return input.release();

    auto combiner = std::make_unique<AudioIODeviceCombiner>(name);
    combiner->setAggregateChangeTarget(m_aggregateTarget);
    combiner->addDevice(input.release(), true, false);
    combiner->addDevice(output.release(), false, true);
    return combiner.release();
}

}  // namespace CoreAudioClasses
}  // namespace juce
