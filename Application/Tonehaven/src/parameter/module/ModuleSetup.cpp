#include "ModuleSetup.h"

void RegisterRows(const std::vector<ParameterRow>& rows)
{
    THParameterManager* manager = THParameterManager::getInstance();
    for (const ParameterRow& row : rows) {
        THParameter* parameter =
            row.type == ParameterDescriptor::TYPE_STRINGLIST
                ? new THParameter(row.address, row.choices, row.min, row.max, row.value)
                : new THParameter(row.address, row.type, row.min, row.max, row.value);
        parameter->alwaysNotify = row.alwaysNotify;
        manager->RegistParameter(parameter);
    }
}
