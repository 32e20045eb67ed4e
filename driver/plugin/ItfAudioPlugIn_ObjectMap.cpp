#include "ItfAudioPlugIn_ObjectMap.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <pthread.h>
#include <unordered_map>
#include <vector>

#include "SerialQueue.h"

using namespace platform;

struct ItfAudioPlugIn_ObjectMapAccess {
    static std::atomic<void*>& Entry(ItfAudioPlugIn_Object* object) { return object->m_mapEntry; }
};

namespace {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

struct Entry {
    ItfAudioPlugIn_Object* object = nullptr;
    // Changed under the shared lock by lookups and releases (compare-and-swap), so that the
    // server's threads do not queue behind each other on every property call. Once it reaches
    // 0 it never rises again, and the thread that brought it there removes the entry.
    std::atomic<uint64_t> count{1};
    std::vector<AudioObjectID> ids;
};

thread_local int t_holding = 0;

class Map {
public:
    Map() {
        // Writers first: under a steady stream of lookups from the server's threads, a removal
        // must still get its turn.
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&m_mutex, &attributes);
        pthread_rwlockattr_destroy(&attributes);
        m_byID.reserve(256);
        m_byObject.reserve(256);
    }

    AudioObjectID next() {
        Exclusive lock(m_mutex);
        return m_nextObjectID++;
    }

    bool map(AudioObjectID id, ItfAudioPlugIn_Object* object) {
        if (id == 0 || !object)
            return false;
        Exclusive lock(m_mutex);
        if (m_byID.count(id))
            return false;
        auto found = m_byObject.find(object);
        Entry* entry;
        if (found != m_byObject.end()) {
            entry = found->second.get();
            if (entry->count.load() == 0)
                return false;  // on its way to destruction
        } else {
            auto fresh = std::make_unique<Entry>();
            fresh->object = object;
            entry = fresh.get();
            m_byObject.emplace(object, std::move(fresh));
            ItfAudioPlugIn_ObjectMapAccess::Entry(object).store(entry, std::memory_order_release);
        }
        entry->ids.push_back(id);
        m_byID.emplace(id, entry);
        return true;
    }

    void unmap(AudioObjectID id, ItfAudioPlugIn_Object* object) {
        if (id == 0 || !object)
            return;
        Exclusive lock(m_mutex);
        auto found = m_byID.find(id);
        if (found == m_byID.end() || found->second->object != object)
            return;
        Entry* entry = found->second;
        m_byID.erase(found);
        entry->ids.erase(std::remove(entry->ids.begin(), entry->ids.end(), id), entry->ids.end());
        // The mapping's own reference goes with the last ID; a caller still holding the object
        // keeps it alive until it releases it.
        if (entry->ids.empty() && drop(*entry))
            remove(object);
    }

    ItfAudioPlugIn_Object* copy(AudioObjectID id) {
        if (id == 0)
            return nullptr;
        Shared lock(m_mutex);
        auto found = m_byID.find(id);
        if (found == m_byID.end())
            return nullptr;
        Entry* entry = found->second;
        uint64_t count = entry->count.load(std::memory_order_relaxed);
        do {
            if (count == 0 || count == kSaturated)
                return nullptr;
        } while (!entry->count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel));
        return entry->object;
    }

    void retain(ItfAudioPlugIn_Object* object) {
        if (!object)
            return;
        Shared lock(m_mutex);
        auto found = m_byObject.find(object);
        if (found == m_byObject.end())
            return;
        auto& counter = found->second->count;
        uint64_t count = counter.load(std::memory_order_relaxed);
        do {
            if (count == 0 || count == kSaturated)
                return;
        } while (!counter.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel));
    }

    // The caller gives back a reference it holds, so the entry stays until this returns: no
    // lock is needed unless this was the last reference.
    void release(ItfAudioPlugIn_Object* object) {
        if (!object)
            return;
        auto* entry = static_cast<Entry*>(ItfAudioPlugIn_ObjectMapAccess::Entry(object).load(std::memory_order_acquire));
        if (!entry || !drop(*entry))
            return;
        Exclusive lock(m_mutex);
        remove(object);
    }

    size_t size() {
        Shared lock(m_mutex);
        return m_byObject.size();
    }

    void dump() { Exclusive lock(m_mutex); }

private:
    struct Exclusive {
        explicit Exclusive(pthread_rwlock_t& m) : mutex(m) {
            pthread_rwlock_wrlock(&mutex);
            ++t_holding;
        }
        ~Exclusive() {
            --t_holding;
            pthread_rwlock_unlock(&mutex);
        }
        pthread_rwlock_t& mutex;
    };
    struct Shared {
        explicit Shared(pthread_rwlock_t& m) : mutex(m) {
            pthread_rwlock_rdlock(&mutex);
            ++t_holding;
        }
        ~Shared() {
            --t_holding;
            pthread_rwlock_unlock(&mutex);
        }
        pthread_rwlock_t& mutex;
    };

    // Gives back one reference; true when that was the last one.
    static bool drop(Entry& entry) {
        uint64_t count = entry.count.load(std::memory_order_relaxed);
        do {
            if (count == 0)
                return false;
        } while (!entry.count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
        return count == 1;
    }

    // Under the exclusive lock: takes the entry of an object whose count reached 0 out of the
    // map and queues its destruction.
    void remove(ItfAudioPlugIn_Object* object) {
        auto found = m_byObject.find(object);
        if (found == m_byObject.end())
            return;
        for (AudioObjectID id : found->second->ids)
            m_byID.erase(id);
        ItfAudioPlugIn_ObjectMapAccess::Entry(object).store(nullptr, std::memory_order_release);
        m_byObject.erase(found);
        GlobalSerialQueue().async([object] { ItfAudioPlugIn_ObjectMap::DestroyObject(object); });
    }

    pthread_rwlock_t m_mutex;  // kMutexName
    AudioObjectID m_nextObjectID = ItfAudioPlugIn_ObjectMap::kFirstObjectID;
    std::unordered_map<AudioObjectID, Entry*> m_byID;
    std::unordered_map<const ItfAudioPlugIn_Object*, std::unique_ptr<Entry>> m_byObject;
};

Map& TheMap() {
    // Created on first use and never destroyed: destructors queued at exit may still use it.
    static Map* map = new Map;
    return *map;
}

}  // namespace

AudioObjectID ItfAudioPlugIn_ObjectMap::GetNextObjectID() { return TheMap().next(); }
bool ItfAudioPlugIn_ObjectMap::MapObject(AudioObjectID id, ItfAudioPlugIn_Object* object) {
    return TheMap().map(id, object);
}
void ItfAudioPlugIn_ObjectMap::UnmapObject(AudioObjectID id, ItfAudioPlugIn_Object* object) {
    TheMap().unmap(id, object);
}
ItfAudioPlugIn_Object* ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(AudioObjectID id) { return TheMap().copy(id); }
void ItfAudioPlugIn_ObjectMap::RetainObject(ItfAudioPlugIn_Object* object) { TheMap().retain(object); }
void ItfAudioPlugIn_ObjectMap::ReleaseObject(ItfAudioPlugIn_Object* object) { TheMap().release(object); }
void ItfAudioPlugIn_ObjectMap::DestroyObject(ItfAudioPlugIn_Object* object) { delete object; }
void ItfAudioPlugIn_ObjectMap::Dump() { TheMap().dump(); }
bool ItfAudioPlugIn_ObjectMap::MutexHeldByCurrentThread() { return t_holding > 0; }
size_t ItfAudioPlugIn_ObjectMap::CountOfObjects() { return TheMap().size(); }
