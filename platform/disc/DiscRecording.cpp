/*
 * Carries status reports from burns and erases to their observers, and gathers the drives a caller
 * can choose from. Each setStatus stores the status under the object's own mutex, releases it and
 * calls post, which goes through a process-wide list of weakly held centre states. A state either
 * delivers at once on the posting thread or passes a closure to its dispatcher. The media helpers
 * at the end answer from a status() snapshot taken anew on each call.
 */
#include "DiscRecording.h"

#include <algorithm>
#include <vector>

#include "DiscBackend.h"
#include "DiscImageDrive.h"
#include "OpticalDrive.h"

namespace platform {

// ---- notifications ----

struct DRNotificationCenter::State {
    Dispatcher dispatcher;
    // Guards observers only. It is never held while an observer runs, so an observer can add or
    // remove others.
    std::mutex mutex;
    struct Entry {
        std::string name;
        // Compared by address and never dereferenced here.
        const void* object;
        Observer observer;
        // Held while this observer runs, so that removing it waits for the call to end;
        // recursive so that an observer can remove itself. One per observer: a lock shared by
        // all of them would make a status posted under a caller's own lock wait for another
        // burn's observer, which may itself be waiting for that caller's lock.
        std::shared_ptr<std::recursive_mutex> call;
    };
    std::map<uint64_t, Entry> observers;

    // Works from a list of tokens and looks each one up again just before its call. If tokens 3
    // and 5 match and observer 3 removes 5, the second lookup fails and 5 is skipped. An observer
    // added during the delivery misses this notification.
    void deliver(const DRNotification& n) {
        std::vector<std::pair<uint64_t, std::shared_ptr<std::recursive_mutex>>> targets;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& [token, e] : observers)
                if (e.name == n.name && e.object == n.object) targets.emplace_back(token, e.call);
        }
        for (const auto& [token, callMutex] : targets) {
            // Taken before mutex, the same order as in remove; the reverse order in one of them
            // could deadlock.
            std::lock_guard<std::recursive_mutex> call(*callMutex);
            Observer observer;
            {
                std::lock_guard<std::mutex> lock(mutex);
                auto it = observers.find(token);
                if (it == observers.end()) continue;  // removed meanwhile
                // A copy, because an observer that removes itself erases its map entry while it is
                // still running.
                observer = it->second.observer;
            }
            observer(n);
        }
    }

    // Removes the observer once it is not running (on another thread).
    void remove(uint64_t token) {
        // Shared ownership keeps the lock alive after erase has destroyed the entry that held it.
        std::shared_ptr<std::recursive_mutex> callMutex;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = observers.find(token);
            if (it == observers.end()) return;
            callMutex = it->second.call;
        }
        std::lock_guard<std::recursive_mutex> call(*callMutex);
        std::lock_guard<std::mutex> lock(mutex);
        observers.erase(token);
    }
};

namespace {
std::mutex g_centersMutex;
// The list is built on first use, so a centre constructed during static initialisation finds it
// ready. Callers hold g_centersMutex.
std::vector<std::weak_ptr<DRNotificationCenter::State>>& centers() {
    static std::vector<std::weak_ptr<DRNotificationCenter::State>> list;
    return list;
}
// One counter serves all centres, so a token from one centre matches nothing in another.
std::atomic<uint64_t> g_nextToken {1};
std::atomic<bool> g_imageDrivesListed {true};
}  // namespace

DRNotificationCenter::DRNotificationCenter(Dispatcher dispatcher) : m_state(std::make_shared<State>()) {
    m_state->dispatcher = std::move(dispatcher);
    std::lock_guard<std::mutex> lock(g_centersMutex);
    auto& list = centers();
    // Expired states are dropped only here; post merely skips them.
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
    list.push_back(m_state);
}

DRNotificationCenter::~DRNotificationCenter() {
    std::vector<uint64_t> tokens;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (const auto& entry : m_state->observers) tokens.push_back(entry.first);
    }
    // Waits for observers running on other threads. The tokens were copied first because remove
    // locks the same mutex itself.
    for (uint64_t token : tokens) m_state->remove(token);
}

uint64_t DRNotificationCenter::addObserver(const std::string& name, const void* object, Observer observer) {
    const uint64_t token = g_nextToken++;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->observers[token] =
        State::Entry {name, object, std::move(observer), std::make_shared<std::recursive_mutex>()};
    return token;
}

void DRNotificationCenter::removeObserver(uint64_t token) { m_state->remove(token); }

void DRNotificationCenter::post(const DRNotification& notification) {
    std::vector<std::shared_ptr<State>> live;
    {
        std::lock_guard<std::mutex> lock(g_centersMutex);
        for (const auto& w : centers())
            if (auto s = w.lock()) live.push_back(std::move(s));
    }
    // Runs after g_centersMutex is released, so an observer may post or create a centre itself.
    for (auto& state : live) {
        if (state->dispatcher) {
            // A queued closure must not keep a destroyed centre's state alive; it then finds the
            // pointer expired and does nothing.
            std::weak_ptr<State> weak = state;
            state->dispatcher([weak, notification] {
                if (auto s = weak.lock()) s->deliver(notification);
            });
        } else {
            state->deliver(notification);
        }
    }
}

// ---- burns and erases ----

DRBurnProperties DRBurn::properties() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_properties;
}

void DRBurn::setProperties(const DRBurnProperties& properties) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_properties = properties;
}

DRStatus DRBurn::status() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

void DRBurn::setStatus(const DRStatus& status) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = status;
    }
    // Posted after unlocking, since an observer may call status(), which locks the same
    // non-recursive mutex.
    DRNotificationCenter::post(DRNotification {kDRBurnStatusChangedNotification, this, status});
}

void DRErase::setEraseType(const std::string& type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eraseType = type;
}

std::string DRErase::eraseType() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eraseType;
}

DRStatus DRErase::status() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

void DRErase::setStatus(const DRStatus& status) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = status;
    }
    DRNotificationCenter::post(DRNotification {kDREraseStatusChangedNotification, this, status});
}

// ---- devices ----

std::vector<std::shared_ptr<DRDevice>> simulatedDrives();  // SimDiscDrive.cpp

std::vector<std::shared_ptr<DRDevice>> DRDevice::devices() {
    std::vector<std::shared_ptr<DRDevice>> list;
    if (g_imageDrivesListed) {
        list.push_back(cdImageDrive());
        list.push_back(dvdImageDrive());
    }
    for (auto& d : discSimulated() ? simulatedDrives() : opticalDrives()) list.push_back(std::move(d));
    return list;
}

void setImageDrivesListed(bool listed) { g_imageDrivesListed = listed; }

bool DRDevice::mediaIsPresent() const {
    // One snapshot, so that the state and the media information belong to the same moment.
    const DRDeviceStatus s = status();
    return s.mediaState == kDRDeviceMediaStateMediaPresent && s.mediaInfo.has_value();
}

bool DRDevice::mediaIsBlank() const {
    const DRDeviceStatus s = status();
    return s.mediaInfo && s.mediaInfo->blank;
}

bool DRDevice::mediaIsErasable() const {
    const DRDeviceStatus s = status();
    return s.mediaInfo && s.mediaInfo->erasable;
}

// Gives 0 for a full disc and also when there is no medium.
uint64_t DRDevice::mediaSpaceFree() const {
    const DRDeviceStatus s = status();
    return s.mediaInfo ? s.mediaInfo->freeSectors : 0;
}

uint64_t DRDevice::mediaSpaceUsed() const {
    const DRDeviceStatus s = status();
    return s.mediaInfo ? s.mediaInfo->usedSectors : 0;
}

// Empty without a medium, unlike kDRDeviceMediaTypeUnknown, the default type of one that is
// present.
std::string DRDevice::mediaType() const {
    const DRDeviceStatus s = status();
    return s.mediaInfo ? s.mediaInfo->mediaType : std::string();
}

}  // namespace platform
