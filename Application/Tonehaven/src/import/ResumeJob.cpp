#include "ResumeJob.h"

#include "import/ImportManager.h"
#include "models/WaveformRepository.h"

namespace Tonehaven {

int ResumeJob::doJob()
{
    std::vector<Poco::UInt64> ids;
    WaveformRepository::getInstance()->getAllIncompleteRecordIDs(ids);
    for (Poco::UInt64 id : ids) {
        if (shouldExit())
            break;
        ImportManager::getInstance()->generateWaveform(id);
    }
    return 0;
}

}  // namespace Tonehaven
