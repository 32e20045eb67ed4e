#pragma once

#include "BiquadIIRFilter64IPP.h"
#include "TonecraftEqualizerCoefficient.h"

// The equalisers' bridge between the coefficient calculator, which adds its feedback terms,
// and the biquad filter, which subtracts them.
namespace corvana {

inline constexpr BiquadIIRFilter64IPP::BiquadFilterCoeffs kFlatBiquad = {1.0, 0.0, 0.0, 0.0, 0.0};

inline BiquadIIRFilter64IPP::BiquadFilterCoeffs ToBiquad(const Tonecraft::CEqualizerCoefficient::EQCoefficients& c)
{
    return {c.c0, c.c1, c.c2, -c.c3, -c.c4};
}

}  // namespace corvana
