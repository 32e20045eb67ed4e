#include "DsdDiscBurn.h"

const std::vector<int32_t>& CDsdDiscBurn::GetSupportedDiscType() const {
    static const std::vector<int32_t> types = {kDiscTypeDVDR, kDiscTypeDVDRW, kDiscTypeDVDPlusR, kDiscTypeDVDPlusRW};
    return types;
}
