#pragma once
// The process-wide map from object IDs to reference-counted objects, the only owner of every
// addressable object. IDs handed out start at 32 and are never reused; an object may have
// several IDs. Lookups add a reference that the caller releases (ItfAudioPlugIn_ObjectReleaser);
// when the last reference goes, the object is destroyed on the process-wide serial queue, one
// destructor at a time, never on the releasing thread and never under the map's lock.
#include <cstddef>

#include "ItfAudioPlugIn_Object.h"

class ItfAudioPlugIn_ObjectMap {
public:
    static platform::AudioObjectID GetNextObjectID();
    // False for ID 0, a null object or an ID that already names an object. The first mapping of
    // an object holds one reference, which the removal of its last ID gives back.
    static bool MapObject(platform::AudioObjectID objectID, ItfAudioPlugIn_Object* object);
    static void UnmapObject(platform::AudioObjectID objectID, ItfAudioPlugIn_Object* object);
    static ItfAudioPlugIn_Object* CopyObjectByObjectID(platform::AudioObjectID objectID);
    static void RetainObject(ItfAudioPlugIn_Object* object);
    // Gives back a reference the caller holds (one from CopyObjectByObjectID or RetainObject).
    static void ReleaseObject(ItfAudioPlugIn_Object* object);
    static void DestroyObject(ItfAudioPlugIn_Object* object);
    static void Dump();

    // Whether the calling thread is inside one of the map's locked sections (for checks).
    static bool MutexHeldByCurrentThread();
    // Objects with a live entry (mapped, or still referenced after their last ID went).
    static size_t CountOfObjects();

    static constexpr const char* kMutexName = "ItfAudioPlugIn_ObjectMap Mutex";
    static constexpr platform::AudioObjectID kFirstObjectID = 32;
};
