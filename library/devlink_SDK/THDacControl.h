#pragma once
// The TH-DAC's control through the maker's USB driver ("TEVO USB Audio Device Driver"): its
// signal type, member ID and custom driver version through 516-byte custom commands (one at a
// time), and the signal status and rate of the stream (method 28). Without a device the setters
// do nothing and the queries give their failure values.
#include "CriticalSection.h"
#include "DevlinkDeviceControlBase.h"

class CTHDacControl : public CDevlinkDeviceControlBase {
public:
    static constexpr uint32_t kSignalTypeFailure = 238;
    static constexpr uint32_t kMemberIDFailure = 0;
    static constexpr int kQueryAttempts = 10;

    explicit CTHDacControl(bool noThread);
    ~CTHDacControl() override;

    void OnDeviceStatusChanged() override;
    // Command 401: body 24 for signal type 1, else 23; sent once, its result not examined.
    void SetSignalType(eSignalType type) override;
    // Command 402/87, up to 10 sends: 0 or 1, else 238.
    uint32_t GetSignalType() override;
    // Command 402/88, up to 10 sends: 0 to 2, else 0.
    uint32_t GetMemberID() override;
    // Method 28 with (status, value).
    void SetSignalStatus(tagDEVLINK_SignalStatus status, uint32_t value) override;

private:
    // Sends the query until one call answers with at least the type and body[0]; the byte, or
    // -1 when every attempt failed.
    int Query(uint8_t argument);

    CCriticalSection m_commandLock;
};
