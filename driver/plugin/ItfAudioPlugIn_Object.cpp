/*
 * Answers the four properties that every addressable object shares: class, base class, owner and
 * owned objects. HasProperty, the size query and the read each switch over the same selectors, so
 * a selector added to one must be added to the others. Values come from identity fields fixed at
 * construction, and failures leave as CAException.
 */
#include "ItfAudioPlugIn_Object.h"

#include <cstring>

using namespace platform;

ItfAudioPlugIn_Object::ItfAudioPlugIn_Object(AudioObjectID objectID, UInt32 classID, UInt32 baseClassID,
                                             AudioObjectID owner)
    : m_objectID(objectID), m_classID(classID), m_baseClassID(baseClassID), m_owner(owner) {}

ItfAudioPlugIn_Object::~ItfAudioPlugIn_Object() = default;

void ItfAudioPlugIn_Object::Activate() { m_active = true; }
void ItfAudioPlugIn_Object::Deactivate() { m_active = false; }

bool ItfAudioPlugIn_Object::HasProperty(AudioObjectID, pid_t, const AudioObjectPropertyAddress& address) const {
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
    case kAudioObjectPropertyClass:
    case kAudioObjectPropertyOwner:
    case kAudioObjectPropertyOwnedObjects:
        return true;
    }
    return false;
}

bool ItfAudioPlugIn_Object::IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                                               const AudioObjectPropertyAddress& address) const {
    // An unknown selector throws, so a false result means known but read-only. HasProperty is
    // virtual, so selectors that an override adds are known here too.
    if (!HasProperty(objectID, clientPID, address))
        throw CAException(kAudioHardwareUnknownPropertyError);
    return false;
}

UInt32 ItfAudioPlugIn_Object::GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID,
                                                  const AudioObjectPropertyAddress& address, UInt32, const void*) const {
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass:
    case kAudioObjectPropertyClass:
    case kAudioObjectPropertyOwner:
        return sizeof(UInt32);
    case kAudioObjectPropertyOwnedObjects:
        // The list is known but empty: size 0 here, and the read touches no buffer, so a null or
        // zero-sized one is accepted for it.
        return 0;
    }
    throw CAException(kAudioHardwareUnknownPropertyError);
}

void ItfAudioPlugIn_Object::GetPropertyData(AudioObjectID, pid_t, const AudioObjectPropertyAddress& address, UInt32,
                                            const void*, UInt32 dataSize, UInt32& outDataSize, void* outData) const {
    switch (address.mSelector) {
    case kAudioObjectPropertyBaseClass: PutUInt32(m_baseClassID, dataSize, outDataSize, outData); return;
    case kAudioObjectPropertyClass: PutUInt32(m_classID, dataSize, outDataSize, outData); return;
    case kAudioObjectPropertyOwner: PutUInt32(m_owner, dataSize, outDataSize, outData); return;
    case kAudioObjectPropertyOwnedObjects: outDataSize = 0; return;
    }
    throw CAException(kAudioHardwareUnknownPropertyError);
}

void ItfAudioPlugIn_Object::SetPropertyData(AudioObjectID, pid_t, const AudioObjectPropertyAddress&, UInt32,
                                            const void*, UInt32, const void*) {
    throw CAException(kAudioHardwareUnknownPropertyError);
}

// Checks the size before the pointer, so a short buffer reports a size error even when it is null.
// A larger buffer is fine: with dataSize 16, four bytes are written and outDataSize becomes 4.
void ItfAudioPlugIn_Object::PutUInt32(UInt32 value, UInt32 dataSize, UInt32& outDataSize, void* outData) {
    if (dataSize < sizeof(UInt32))
        throw CAException(kAudioHardwareBadPropertySizeError);
    if (!outData)
        throw CAException(kAudioHardwareIllegalOperationError);
    // A byte copy, because outData carries no promise of alignment.
    std::memcpy(outData, &value, sizeof value);
    outDataSize = sizeof(UInt32);
}
