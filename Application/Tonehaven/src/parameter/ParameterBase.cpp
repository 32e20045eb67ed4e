#include "ParameterBase.h"

#include <algorithm>

#include "THParameterManager.h"

ParameterBase::~ParameterBase()
{
    for (Listener* listener : m_retainedListeners)
        delete listener;
}

void ParameterBase::ValidateValue(ParameterValue& v)
{
    if (v.tag == ParameterValue::VALUE_FLOAT) {
        if (!(v.floatValue >= minValue.floatValue))
            v.Set(minValue);
        else if (v.floatValue > maxValue.floatValue)
            v.Set(maxValue);
    } else if (v.tag == ParameterValue::VALUE_INTEGER) {
        if (v.intValue < minValue.intValue)
            v.Set(minValue);
        else if (v.intValue > maxValue.intValue)
            v.Set(maxValue);
    }
}

template <class F>
void ParameterBase::Notify(F&& f)
{
    for (std::size_t i = 0;; ++i) {
        Listener* listener = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_listenerMutex);
            if (i >= m_listeners.size())
                return;
            listener = m_listeners[i];
        }
        f(listener);
    }
}

void ParameterBase::SetValue(ParameterValue newValue)
{
    descriptor->ValidateValue(newValue);
    if (GetValue().SameAs(newValue) && !alwaysNotify)
        return;
    {
        Poco::ScopedWriteRWLock guard(lock);
        value.Set(newValue);
    }
    Notify([this](Listener* l) { l->ParameterValueChanged(this); });
}

void ParameterBase::Execute()
{
    if (type == TYPE_EXECUTE)
        Notify([this](Listener* l) { l->ParameterExecuted(this); });
}

void ParameterBase::SetMinValue(ParameterValue bound)
{
    if (minValue.SameAs(bound))
        return;
    minValue.Set(bound);
    Notify([this](Listener* l) { l->ParameterMinValueChanged(this); });
}

void ParameterBase::SetMaxValue(ParameterValue bound)
{
    if (maxValue.SameAs(bound))
        return;
    maxValue.Set(bound);
    Notify([this](Listener* l) { l->ParameterMaxValueChanged(this); });
}

ParameterValue ParameterBase::GetValue() const
{
    Poco::ScopedReadRWLock guard(lock);
    return value;
}

void ParameterBase::AddListener(Listener* listener) const
{
    std::lock_guard<std::mutex> guard(m_listenerMutex);
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void ParameterBase::RemoveListener(Listener* listener) const
{
    std::lock_guard<std::mutex> guard(m_listenerMutex);
    const auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (found != m_listeners.end())
        m_listeners.erase(found);
}

void ParameterBase::RetainListener(Listener* listener)
{
    AddListener(listener);
    std::lock_guard<std::mutex> guard(m_listenerMutex);
    if (std::find(m_retainedListeners.begin(), m_retainedListeners.end(), listener) == m_retainedListeners.end())
        m_retainedListeners.push_back(listener);
}

THParameter::THParameter(const std::string& address, ParameterType parameterType, ParameterValue min,
                         ParameterValue max, ParameterValue initial)
    : id(THParameterManager::addressToID(address))
{
    type = parameterType;
    minValue.Set(min);
    maxValue.Set(max);
    value.Set(initial);
}
