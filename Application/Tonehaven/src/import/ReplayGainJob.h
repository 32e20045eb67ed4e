#pragma once
// The ReplayGain analysis of a list of songs (by SongID) on the analysis pool: title values of
// each song and, for an album, album values over all of them. So far the job carries its
// request (the songs and whether they form an album) and its size and progress; the analysis
// itself is still to come, so it finishes at once and writes nothing.
#include <Poco/Types.h>

#include <vector>

#include "import/ThreadPoolJobWithProgress.h"

namespace Tonehaven {

class ReplayGainJob : public ThreadPoolJobWithProgress {
public:
    ReplayGainJob(std::vector<Poco::UInt64> songIDs, bool album);

    int doJob() override;
    float getSizeInUnits() const override { return float(m_songIDs.size()); }
    float getProgressInUnits() const override { return m_done.load(); }

    const std::vector<Poco::UInt64>& getSongIDs() const { return m_songIDs; }
    bool isAlbum() const { return m_album; }

private:
    const std::vector<Poco::UInt64> m_songIDs;
    const bool m_album;
    std::atomic<float> m_done{0.0f};
};

}  // namespace Tonehaven
