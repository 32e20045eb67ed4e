#pragma once

// The settings interface of a multi-band equaliser over one channel.
class CEQController {
public:
    virtual void SetCutoffFrequency(double frequency, int band) = 0;
    virtual void SetQ(double q, int band) = 0;
    virtual void SetGaindB(double gaindB, int band) = 0;
    virtual void SetBandType(int bandType, int band) = 0;
    virtual void SetShelvingType(int shelvingType, int band) = 0;
    // The equaliser's gain at a frequency, and at a frequency for given coefficients.
    virtual double GetGaindB(double frequency) = 0;
    virtual double GetGaindB(double frequency, const double* coefficients) = 0;
    virtual ~CEQController() = default;
    virtual void ResetBuffer() = 0;
};
