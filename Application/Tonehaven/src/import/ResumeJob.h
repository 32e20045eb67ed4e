#pragma once
// Takes up the background analysis left undone (by a stop or by the last run): queues a
// waveform job for every waveform-list row whose peak files are not complete, in row order.
#include "import/ThreadPoolJobWithProgress.h"

namespace Tonehaven {

class ResumeJob : public ThreadPoolJobWithProgress {
public:
    ResumeJob() : ThreadPoolJobWithProgress("Resume") {}
    int doJob() override;
    float getProgressInUnits() const override { return 1.0f; }
};

}  // namespace Tonehaven
