#pragma once
// Takes up the background analysis left undone (by a stop or by the last run): queues a
// waveform job for every waveform-list row whose peak files are not complete, in row order,
// then ReplayGain jobs for the library songs that lack values: one album job per album (songs
// with album text grouped by their album signature, in signature order) and one title job per
// song without album text. The jobs queue behind this one on the analysis pool; asked to
// exit, it stops between songs or albums and the next resume job picks up the rest.
#include "import/ThreadPoolJobWithProgress.h"

namespace Tonehaven {

class ResumeJob : public ThreadPoolJobWithProgress {
public:
    ResumeJob() : ThreadPoolJobWithProgress("Resume") {}
    int doJob() override;
    float getProgressInUnits() const override { return 1.0f; }
};

}  // namespace Tonehaven
