#include "ReplayGainJob.h"

namespace Tonehaven {

ReplayGainJob::ReplayGainJob(std::vector<Poco::UInt64> songIDs, bool album)
    : ThreadPoolJobWithProgress("ReplayGain"), m_songIDs(std::move(songIDs)), m_album(album)
{
}

int ReplayGainJob::doJob()
{
    m_done = getSizeInUnits();
    return 0;
}

}  // namespace Tonehaven
