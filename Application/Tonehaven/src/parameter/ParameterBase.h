#pragma once
// The observable value behind every published parameter: a typed current value with a minimum
// and a maximum, an optional list of choice texts, a validating descriptor and an ordered list
// of listeners told synchronously, on the setting thread, about every change. THParameter adds
// the integer ID of its address, under which THParameterManager files it.
//
// Threads: server threads add and remove listeners while the message thread, the job thread and
// workers set values. The value, the bounds and the choices are guarded by `lock`; the listener
// list by a mutex of its own that is never held while a listener runs. A notification walks a
// snapshot of the list taken when it starts, in insertion order, and skips a listener removed
// meanwhile; RemoveListener returns only once no other thread is inside a call to that
// listener, so a listener may be deleted as soon as its removal returns. The price of that
// promise: a listener must not, while it runs, remove a listener that another thread's
// notification of the same parameter may be calling at that moment, nor may anyone remove a
// listener while holding a lock that the listener takes.
#include <Poco/RWLock.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ParameterValue.h"

class ParameterBase : public ParameterDescriptor {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void ParameterValueAboutToChange(ParameterBase*) {}
        virtual void ParameterValueChanged(ParameterBase*) {}
        virtual void ParameterMinValueChanged(ParameterBase*) {}
        virtual void ParameterMaxValueChanged(ParameterBase*) {}
        virtual void ParameterMeaningChanged(ParameterBase*) {}
        virtual void ParameterEnablementChanged(ParameterBase*) {}
        virtual void ParameterExecuted(ParameterBase*) {}
        virtual void ParameterReceiveStringSet(ParameterBase*, std::vector<std::string>&) {}
        virtual void ParameterGetStringSet(ParameterBase*, std::vector<std::string>&) {}
    };

    ParameterBase() = default;
    // Deletes the retained listeners, in order; the others must have removed themselves.
    ~ParameterBase() override;
    ParameterBase(const ParameterBase&) = delete;
    ParameterBase& operator=(const ParameterBase&) = delete;

    // The range clamp: an integer or float below min becomes min, else above max becomes max
    // (a NaN becomes min); texts and empty values are left alone.
    void ValidateValue(ParameterValue& value) override;
    void ValidateStringList(std::vector<std::string>&) override {}

    // Validates through the descriptor; unless the result equals the current value (same tag
    // and bytes) and alwaysNotify is off, stores it and then calls ParameterValueChanged on
    // every listener, in order, on the calling thread with no lock held. A listener may set
    // this parameter again (the nested notification runs inside the outer one).
    virtual void SetValue(ParameterValue newValue);
    // Calls ParameterExecuted on every listener for an execute parameter; nothing otherwise.
    virtual void Execute();
    virtual ParameterType GetParameterType() const { return type; }
    // Store a differing bound and tell the listeners; the value is not re-checked.
    virtual void SetMinValue(ParameterValue bound);
    virtual void SetMaxValue(ParameterValue bound);

    // Copies taken under the read lock.
    ParameterValue GetValue() const;
    ParameterValue GetMinValue() const;
    ParameterValue GetMaxValue() const;

    // Appends a copy of every choice text, in order.
    void GetTextChoices(std::vector<std::string>& choices) const;
    // Replaces the choices silently (at creation); the bounds stay.
    void setupValueStrList(const std::vector<std::string>& choices);
    // For a choice list only (nothing at all for other types): stores the bounds, the value
    // (not clamped) and the choices, then calls ParameterMeaningChanged on every listener.
    void resetStringListMinMaxValue(const std::vector<std::string>& choices, ParameterValue min, ParameterValue max,
                                    ParameterValue value);
    // The same with min 0, max the number of choices - 1 (-1 when empty) and value 0.
    void resetStringListMinMaxValue(const std::vector<std::string>& choices);

    // Passes the texts through the descriptor, then to every listener in order; each listener
    // sees what the earlier ones left. Nothing is stored.
    void ReceiveStringSet(std::vector<std::string>& texts);
    // Lets every listener, in order, fill the texts. Nothing is stored.
    void GetStringSet(std::vector<std::string>& texts);

    // Appends the listener unless it is already there.
    void AddListener(Listener* listener) const;
    // Removes its first occurrence; an absent listener is ignored. On return no other thread
    // is inside a call to it (see the header's comment).
    void RemoveListener(Listener* listener) const;
    // AddListener, and the parameter owns the listener from now on.
    void RetainListener(Listener* listener);

    ParameterType type = TYPE_INTEGER;
    // The bounds and the value are guarded by lock.
    ParameterValue minValue{0};
    ParameterValue maxValue{0};
    ParameterValue value{0};
    ParameterDescriptor* descriptor = this;
    bool alwaysNotify = false;
    mutable Poco::RWLock lock;

private:
    struct Walk;
    struct WalkScope;
    // Calls f on every listener of a snapshot of the list, in order, skipping those removed
    // since the snapshot.
    template <class F>
    void Notify(F&& f);
    // Whether a notification on another thread is inside a call to the listener. Under
    // m_listenerMutex.
    bool CalledElsewhere(const Listener* listener) const;

    // Guarded by lock.
    std::vector<std::string> m_valueStrList;

    mutable std::mutex m_listenerMutex;
    mutable std::condition_variable m_callEnded;
    // Guarded by m_listenerMutex.
    mutable std::vector<Listener*> m_listeners;
    std::vector<Listener*> m_retainedListeners;
    mutable Walk* m_walks = nullptr;
    // Changed under m_listenerMutex, read without it by notifications.
    mutable std::atomic<unsigned> m_removals{0};
    mutable std::atomic<int> m_waitingRemovers{0};
};

class THParameter : public ParameterBase {
public:
    // Copies min, max and value unchanged (no clamp, no notification).
    THParameter(const std::string& address, ParameterType parameterType, ParameterValue min, ParameterValue max,
                ParameterValue initial);
    // A choice list: the same with TYPE_STRINGLIST, then the choices.
    THParameter(const std::string& address, const std::vector<std::string>& choices, ParameterValue min,
                ParameterValue max, ParameterValue initial);

    // THParameterManager::addressToID of the address.
    const int id;
    // The address, kept so that the registry can name both sides of a collision of IDs.
    const std::string address;
};
