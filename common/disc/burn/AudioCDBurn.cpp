#include "AudioCDBurn.h"

const std::vector<int32_t>& CAudioCDBurn::GetSupportedDiscType() const {
    static const std::vector<int32_t> types = {kDiscTypeCDR, kDiscTypeCDRW};
    return types;
}
