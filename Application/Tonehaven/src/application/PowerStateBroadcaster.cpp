#include "PowerStateBroadcaster.h"

#include "platform/system/Power.h"

namespace {

// logind lets a delay inhibitor hold a sleep back for 5 s by default.
constexpr int kWillSleepWaitMs = 4000;

// The platform side: registered with the system's sleep and wake notices for as long as it
// lives. A notice that comes on another thread is handed to the message thread and dropped
// there when the observer has gone meanwhile.
class PowerStateObserver : public juce::ReferenceCountedObject {
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PowerStateObserver>;

    static Ptr initWithOwner(PowerStateBroadcaster::InternalHandle* owner) { return new PowerStateObserver(owner); }

    ~PowerStateObserver() override
    {
        platform::PowerNotifications::removeObserver(m_token);
        *m_alive = nullptr;
    }

    void workspaceWillSleep();
    void workspaceDidWake();

private:
    explicit PowerStateObserver(PowerStateBroadcaster::InternalHandle* owner)
        : m_owner(owner), m_alive(std::make_shared<PowerStateObserver*>(this))
    {
        m_token = platform::PowerNotifications::addObserver(
            [alive = std::weak_ptr<PowerStateObserver*>(m_alive)](platform::PowerNotice notice) {
                const auto deliver = [alive, notice] {
                    if (auto self = alive.lock(); self && *self != nullptr) {
                        if (notice == platform::PowerNotice::willSleep)
                            (*self)->workspaceWillSleep();
                        else
                            (*self)->workspaceDidWake();
                    }
                };
                if (juce::MessageManager::existsAndIsCurrentThread()) {
                    deliver();
                    return;
                }
                // The system waits for the will-sleep notice to return before it sleeps (a
                // delay inhibitor is held meanwhile): it returns once the listeners have run on
                // the message thread, or after a bound within the system's own delay limit.
                auto done = std::make_shared<juce::WaitableEvent>();
                const bool posted = juce::MessageManager::callAsync([deliver, done] {
                    deliver();
                    done->signal();
                });
                if (posted && notice == platform::PowerNotice::willSleep)
                    done->wait(kWillSleepWaitMs);
            });
    }

    PowerStateBroadcaster::InternalHandle* m_owner;
    // Cleared when the observer goes (on the message thread), so a notice on its way is dropped.
    std::shared_ptr<PowerStateObserver*> m_alive;
    uint64_t m_token = 0;
};

}  // namespace

class PowerStateBroadcaster::InternalHandle {
public:
    explicit InternalHandle(PowerStateBroadcaster* owner) : m_owner(owner), m_observer(PowerStateObserver::initWithOwner(this)) {}
    ~InternalHandle() { m_observer = nullptr; }  // ends the registration with the notices

    PowerStateBroadcaster* getOwner() const { return m_owner; }

private:
    PowerStateBroadcaster* m_owner;
    PowerStateObserver::Ptr m_observer;
};

void PowerStateObserver::workspaceWillSleep() { m_owner->getOwner()->workspaceWillSleep(); }
void PowerStateObserver::workspaceDidWake() { m_owner->getOwner()->workspaceDidWake(); }

PowerStateBroadcaster* PowerStateBroadcaster::_singletonInstance = nullptr;

PowerStateBroadcaster* PowerStateBroadcaster::getInstance()
{
    if (_singletonInstance == nullptr)
        _singletonInstance = new PowerStateBroadcaster;
    return _singletonInstance;
}

void PowerStateBroadcaster::deleteInstance()
{
    PowerStateBroadcaster* broadcaster = _singletonInstance;
    _singletonInstance = nullptr;
    delete broadcaster;
}

PowerStateBroadcaster::PowerStateBroadcaster() : m_handle(std::make_unique<InternalHandle>(this)) {}

PowerStateBroadcaster::~PowerStateBroadcaster()
{
    m_handle.reset();
    // Deleted with the framework's deleted-at-shutdown objects without deleteInstance.
    if (_singletonInstance == this)
        _singletonInstance = nullptr;
}

void PowerStateBroadcaster::workspaceWillSleep()
{
    CallListeners([this](PowerStateListener* listener) { listener->systemWillSuspend(this); });
}

void PowerStateBroadcaster::workspaceDidWake()
{
    CallListeners([this](PowerStateListener* listener) { listener->systemDidResume(this); });
}
