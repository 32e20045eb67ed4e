// The parameter record's accessors: a file of their own, so that programs which only build and
// read records (the control panel) link them without the remastering chain.
#include <algorithm>
#include <cstring>

#include "libtonecraft.h"

void REMASTER_PARAMETER_SetParameterType(REMASTER_PARAMETER_TYPE type, REMASTER_PARAMETER* parameter)
{
    if (parameter != nullptr)
        std::memcpy(&parameter->type, &type, sizeof type);
}

REMASTER_PARAMETER_TYPE REMASTER_PARAMETER_GetParameterType(const REMASTER_PARAMETER* parameter)
{
    if (parameter == nullptr)
        return 0;
    REMASTER_PARAMETER_TYPE type;
    std::memcpy(&type, &parameter->type, sizeof type);
    return type;
}

void REMASTER_PARAMETER_SetParameterBody(const void* source, uint32_t size, REMASTER_PARAMETER* parameter)
{
    if (source != nullptr && parameter != nullptr)
        std::memcpy(parameter->body, source, std::min<uint32_t>(size, sizeof parameter->body));
}

void REMASTER_PARAMETER_GetParameterBody(const REMASTER_PARAMETER* parameter, void* destination, uint32_t size)
{
    if (parameter != nullptr && destination != nullptr)
        std::memcpy(destination, parameter->body, std::min<uint32_t>(size, sizeof parameter->body));
}
