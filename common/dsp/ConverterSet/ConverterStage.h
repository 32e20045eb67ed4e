#pragma once
#include <climits>

#include "Sdm5thCIFB.h"
#include "SignalProcessor.h"

// What the chain bases ask of their stages and modulators, with a stage that is missing
// taken as a neutral one (ratio 1, no delay) and counts kept within what a stage can take.
namespace converter_stage {

inline unsigned Decimation(SignalProcessor* s) { return s != nullptr ? s->GetDecimationRate() : 1; }
inline unsigned Oversampling(SignalProcessor* s) { return s != nullptr ? s->GetOversamplingRate() : 1; }
inline unsigned Delay(SignalProcessor* s) { return s != nullptr ? s->GetDelayOffsetInputSamples() : 0; }
// A stage's output rate over its input rate (1 for a missing stage).
inline double Ratio(SignalProcessor* s) { return s != nullptr && s->GetDecimationRate() != 0 ? double(s->GetOversamplingRate()) / s->GetDecimationRate() : 1.0; }
inline double Ratio(CSdm5thCIFB* m) { return m != nullptr && m->GetDecimationRate() != 0 ? double(m->GetOversamplingRate()) / m->GetDecimationRate() : 1.0; }
inline unsigned Decimation(CSdm5thCIFB* m) { return m != nullptr ? unsigned(m->GetDecimationRate()) : 1; }
inline unsigned Oversampling(CSdm5thCIFB* m) { return m != nullptr ? unsigned(m->GetOversamplingRate()) : 1; }
inline unsigned Delay(CSdm5thCIFB* m) { return m != nullptr ? unsigned(m->GetDelayOffsetInputSamples()) : 0; }

// A stage's or modulator's Process; a negative result counts as nothing produced.
inline unsigned Run(SignalProcessor& stage, float* const* in, float* const* out, unsigned count)
{
    const int made = stage.Process(in, out, count > unsigned(INT_MAX) ? INT_MAX : int(count));
    return made > 0 ? unsigned(made) : 0;
}
inline unsigned Run(CSdm5thCIFB& sdm, const float* const* in, uint8_t* const* out, unsigned count)
{
    const int made = sdm.Process(in, out, count > unsigned(INT_MAX) ? INT_MAX : int(count));
    return made > 0 ? unsigned(made) : 0;
}

}  // namespace converter_stage
