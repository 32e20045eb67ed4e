#include "THParameterManager.h"

#include <Poco/Types.h>

#include "application/MiscUtil.h"

namespace {

std::mutex& InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

THParameterManager*& Instance()
{
    static THParameterManager* instance = nullptr;
    return instance;
}

}  // namespace

THParameterManager* THParameterManager::getInstance()
{
    std::lock_guard<std::mutex> guard(InstanceMutex());
    if (!Instance())
        Instance() = new THParameterManager();
    return Instance();
}

void THParameterManager::deleteInstance()
{
    THParameterManager* instance = nullptr;
    {
        std::lock_guard<std::mutex> guard(InstanceMutex());
        std::swap(instance, Instance());
    }
    delete instance;
}

THParameterManager::~THParameterManager()
{
    // In ascending ID order, then those no longer filed.
    for (auto& [id, parameter] : m_parameters) {
        m_owned.erase(parameter);
        delete parameter;
    }
    for (THParameter* parameter : m_owned)
        delete parameter;
    delete textDescriptor;
}

void PrecomposedTextDescriptor::ValidateValue(ParameterValue& value)
{
    if (value.tag != ParameterValue::VALUE_STRING)
        return;
    const std::string composed = MiscUtil::convertToPrecomposedUnicode(std::string(value.stringValue));
    value.Set(ParameterValue(composed.c_str()));
}

void PrecomposedTextDescriptor::ValidateStringList(std::vector<std::string>& texts)
{
    for (std::string& text : texts)
        text = MiscUtil::convertToPrecomposedUnicode(text);
}

int THParameterManager::addressToID(const std::string& address)
{
    Poco::UInt64 h = 0;
    for (const char c : address)
        h ^= (h << 6) + (h >> 2) + 0x9e3779b9ULL + Poco::UInt64(Poco::Int64(static_cast<signed char>(c)));
    return int(Poco::Int32(Poco::UInt32(h)));
}

THParameter* THParameterManager::RegistParameter(THParameter* parameter)
{
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    m_parameters[parameter->id] = parameter;
    m_owned.insert(parameter);
    return parameter;
}

THParameter* THParameterManager::GetParameter(int id) const
{
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    const auto found = m_parameters.find(id);
    return found == m_parameters.end() ? nullptr : found->second;
}

THParameter* THParameterManager::CreateFloatParameter(const std::string& address, float min, float max, float value)
{
    return RegistParameter(new THParameter(address, ParameterDescriptor::TYPE_FLOAT, min, max, value));
}

THParameter* THParameterManager::CreateStringParameter(const std::string& address, const char* text)
{
    return RegistParameter(new THParameter(address, ParameterDescriptor::TYPE_STRING, "", "", text));
}

THParameter* THParameterManager::CreateStringSetParameter(const std::string& address)
{
    return RegistParameter(new THParameter(address, ParameterDescriptor::TYPE_STRINGSET, 0, 0, 0));
}

THParameter* THParameterManager::CreateOnOffParameter(const std::string& address, bool on)
{
    return RegistParameter(new THParameter(address, ParameterDescriptor::TYPE_ONOFF, 0, 1, on ? 1 : 0));
}

THParameter* THParameterManager::CreateExecuteParameter(const std::string& address)
{
    return RegistParameter(new THParameter(address, ParameterDescriptor::TYPE_EXECUTE, 0, 1, 0));
}
