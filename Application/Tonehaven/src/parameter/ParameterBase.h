#pragma once
// The observable value behind every published parameter: a typed current value with a minimum
// and a maximum, a validating descriptor and an ordered list of listeners told synchronously,
// on the setting thread, about every change. THParameter adds the integer ID of its address,
// under which THParameterManager files it.
#include <Poco/RWLock.h>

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
    // Deletes the retained listeners; the others must have removed themselves.
    ~ParameterBase() override;
    ParameterBase(const ParameterBase&) = delete;
    ParameterBase& operator=(const ParameterBase&) = delete;

    // The range clamp: an integer or float below min becomes min, else above max becomes max
    // (a NaN becomes min); texts and empty values are left alone.
    void ValidateValue(ParameterValue& value) override;
    void ValidateStringList(std::vector<std::string>&) override {}

    // Validates, and unless the value equals the current one (and alwaysNotify is off) stores
    // it under the write lock and then calls ParameterValueChanged on every listener, in order,
    // on the calling thread with no lock held.
    virtual void SetValue(ParameterValue newValue);
    // Calls ParameterExecuted on every listener for an execute parameter; nothing otherwise.
    virtual void Execute();
    virtual ParameterType GetParameterType() const { return type; }
    // Store a differing bound and tell the listeners; neither validated nor locked.
    virtual void SetMinValue(ParameterValue bound);
    virtual void SetMaxValue(ParameterValue bound);

    // The current value, copied under the read lock.
    ParameterValue GetValue() const;

    // Appends the listener unless it is already there.
    void AddListener(Listener* listener) const;
    // Removes its first occurrence; an absent listener is ignored.
    void RemoveListener(Listener* listener) const;
    // AddListener, and the parameter owns the listener from now on.
    void RetainListener(Listener* listener);

    ParameterType type = TYPE_INTEGER;
    ParameterValue minValue{0};
    ParameterValue maxValue{0};
    // Guarded by lock.
    ParameterValue value{0};
    ParameterDescriptor* descriptor = this;
    bool alwaysNotify = false;
    mutable Poco::RWLock lock;

private:
    // Calls f on every listener in order; the end of the list is read anew after each call,
    // and the list is never held while a listener runs.
    template <class F>
    void Notify(F&& f);

    mutable std::mutex m_listenerMutex;
    mutable std::vector<Listener*> m_listeners;
    std::vector<Listener*> m_retainedListeners;
};

class THParameter : public ParameterBase {
public:
    // Copies min, max and value unchanged (no clamp, no notification).
    THParameter(const std::string& address, ParameterType parameterType, ParameterValue min, ParameterValue max,
                ParameterValue initial);

    // THParameterManager::addressToID of the address.
    const int id;
};
