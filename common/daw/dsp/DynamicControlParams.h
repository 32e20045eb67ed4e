#pragma once

// The level settings of a song, as the song model and the editing actions apply them to a
// level chain.
class CDynamicControlParams {
public:
    virtual ~CDynamicControlParams() = default;

    virtual void SetGaindB(float gaindB) = 0;
    virtual void SetPan(float pan) = 0;
    virtual void SetDcCutMode(int mode) = 0;
    virtual void SetFadeParams(int fadeInType, float fadeInSeconds, int fadeOutType, float fadeOutSeconds) = 0;
    virtual void SetPhonoEQType(int type) = 0;
    virtual void SetInvert(bool invert) = 0;
    virtual float GetGaindB() const = 0;
    virtual float GetPan() const = 0;
    virtual int GetDcCutMode() const = 0;
    // The fade types and the effective fade times.
    virtual void GetFadeParams(int& fadeInType, float& fadeInSeconds, int& fadeOutType, float& fadeOutSeconds) const = 0;
    virtual int GetPhonoEQType() const = 0;
    virtual bool GetInvert() const = 0;
};
