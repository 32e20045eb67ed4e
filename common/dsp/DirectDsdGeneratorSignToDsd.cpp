#include "DirectDsdGeneratorSignToDsd.h"

#include "util/DsdUtil.h"

void DirectDsdGeneratorProcessMultibitSignToDsdRunSSECodes(const DirectDsdGeneratorSignToDsdArgs* args)
{
    if (args == nullptr || args->input == nullptr || args->output == nullptr || args->count == 0)
        return;
    const float* const src[1] = {args->input};
    uint8_t* const dest[1] = {args->output};
    CDsdUtil::Quantize(src, dest, (args->count + 7) / 8, 1);
}
