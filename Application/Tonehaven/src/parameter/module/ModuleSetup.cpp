/*
 * Turns parameter rows into parameters handed to the manager, and builds on that the common menu
 * shape: a list that carries the lines and an execute parameter that asks for them to be rebuilt.
 * Rows have to be registered first, because listeners are attached and lines published by looking
 * the address up. A lookup that finds nothing is skipped.
 */
#include "ModuleSetup.h"

void RegisterRows(const std::vector<ParameterRow>& rows)
{
    THParameterManager* manager = THParameterManager::getInstance();
    for (const ParameterRow& row : rows) {
        // Only a string list uses the row's choices; the other kinds take a constructor with the
        // type instead.
        THParameter* parameter =
            row.type == ParameterDescriptor::TYPE_STRINGLIST
                ? new THParameter(row.address, row.choices, row.min, row.max, row.value)
                : new THParameter(row.address, row.type, row.min, row.max, row.value);
        // Set before registration, so the flag is in place once others can find the parameter.
        parameter->alwaysNotify = row.alwaysNotify;
        manager->RegistParameter(parameter);
    }
}

namespace {

// Setting a menu list from the interface is heard and changes nothing.
class MenuListListener : public ParameterBase::Listener {
public:
    void ParameterValueChanged(ParameterBase*) override {}
};

class RefreshMenuListListener : public ParameterBase::Listener {
public:
    explicit RefreshMenuListListener(void (*refresh)()) : m_refresh(refresh) {}
    void ParameterExecuted(ParameterBase*) override
    {
        // A null refresh is allowed; executing the parameter then does nothing.
        if (m_refresh != nullptr)
            m_refresh();
    }

private:
    void (*const m_refresh)();
};

}  // namespace

void RegisterMenuListRows(const std::string& prefix, void (*refresh)())
{
    RegisterRows({ParameterRows::Pending(prefix + "MenuList", true), ParameterRows::Exec(prefix + "RefreshMenuList")});
    THParameterManager* manager = THParameterManager::getInstance();
    if (THParameter* list = manager->GetParameter(THParameterManager::addressToID(prefix + "MenuList")))
        list->RetainListener(new MenuListListener);
    if (THParameter* execute = manager->GetParameter(THParameterManager::addressToID(prefix + "RefreshMenuList")))
        execute->RetainListener(new RefreshMenuListListener(refresh));
}

void PublishMenuList(const std::string& address, const std::vector<std::string>& lines)
{
    if (THParameter* list = THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address)))
        list->resetStringListMinMaxValue(lines, ParameterValue(0), ParameterValue(int(lines.size()) - 1),
                                         ParameterValue(0));
}
