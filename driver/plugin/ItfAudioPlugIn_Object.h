#pragma once
// The base of every object the audio server may address by an object ID: its identity (ID,
// class, base class, owner), its activation, and the properties every object answers.
#include <atomic>

#include "AudioServerPlugIn.h"

class ItfAudioPlugIn_Object {
public:
    ItfAudioPlugIn_Object(platform::AudioObjectID objectID, platform::UInt32 classID, platform::UInt32 baseClassID,
                          platform::AudioObjectID owner);
    virtual ~ItfAudioPlugIn_Object();
    ItfAudioPlugIn_Object(const ItfAudioPlugIn_Object&) = delete;
    ItfAudioPlugIn_Object& operator=(const ItfAudioPlugIn_Object&) = delete;

    platform::AudioObjectID GetObjectID() const { return m_objectID; }
    platform::UInt32 GetClassID() const { return m_classID; }
    platform::UInt32 GetBaseClassID() const { return m_baseClassID; }
    platform::AudioObjectID GetOwnerObjectID() const { return m_owner; }
    bool IsActive() const { return m_active; }

    virtual void Activate();
    virtual void Deactivate();

    // Failures are thrown as platform::CAException carrying the status.
    virtual bool HasProperty(platform::AudioObjectID objectID, pid_t clientPID,
                             const platform::AudioObjectPropertyAddress& address) const;
    virtual bool IsPropertySettable(platform::AudioObjectID objectID, pid_t clientPID,
                                    const platform::AudioObjectPropertyAddress& address) const;
    virtual platform::UInt32 GetPropertyDataSize(platform::AudioObjectID objectID, pid_t clientPID,
                                                 const platform::AudioObjectPropertyAddress& address,
                                                 platform::UInt32 qualifierDataSize, const void* qualifierData) const;
    virtual void GetPropertyData(platform::AudioObjectID objectID, pid_t clientPID,
                                 const platform::AudioObjectPropertyAddress& address,
                                 platform::UInt32 qualifierDataSize, const void* qualifierData,
                                 platform::UInt32 dataSize, platform::UInt32& outDataSize, void* outData) const;
    virtual void SetPropertyData(platform::AudioObjectID objectID, pid_t clientPID,
                                 const platform::AudioObjectPropertyAddress& address,
                                 platform::UInt32 qualifierDataSize, const void* qualifierData,
                                 platform::UInt32 dataSize, const void* data);

protected:
    // Stores one 32-bit value, or throws '!siz' when the buffer is smaller.
    static void PutUInt32(platform::UInt32 value, platform::UInt32 dataSize, platform::UInt32& outDataSize,
                          void* outData);

    const platform::AudioObjectID m_objectID;
    const platform::UInt32 m_classID;
    const platform::UInt32 m_baseClassID;
    const platform::AudioObjectID m_owner;
    bool m_active = false;

private:
    // The object map's record of this object while it is in the map, so that a holder of a
    // reference can give it back without a lookup.
    friend struct ItfAudioPlugIn_ObjectMapAccess;
    std::atomic<void*> m_mapEntry{nullptr};
};
