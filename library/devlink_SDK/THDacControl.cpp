/*
 * Turns the control calls into custom commands for the current device and passes device changes on
 * to the listeners. Each call looks the device up anew and holds its shared pointer until it is
 * done, so an unplugged device stays alive during the call. Setters and queries build a request
 * with a type and one body byte; Query does the sending and retrying for both getters, which then
 * check the range of the byte.
 */
#include "THDacControl.h"

namespace {
constexpr size_t kReplyWithFirstByte = 5;  // the type and body[0]
}

CTHDacControl::CTHDacControl(bool noThread) : CDevlinkDeviceControlBase(L"TEVO USB Audio Device Driver", noThread) {}

CTHDacControl::~CTHDacControl() {
    // No notification may reach this object once its own members are gone.
    m_controller->RemoveListener(this);
}

void CTHDacControl::OnDeviceStatusChanged() {
    for (CDevlinkControlListener* listener : GetControlListeners()) {
        if (!listener)
            continue;
        // Rate and streaming state are read afresh for each listener.
        listener->OnSampleRateChanged(GetCurrentSampleRate());
        listener->OnDeviceStatusChanged();
        listener->OnStreamingStateChanged(GetStreamingState());
    }
}

void CTHDacControl::SetSignalType(eSignalType type) {
    auto device = m_controller->LookupCurrentDevice();
    if (!device)
        return;
    tagDEVLINK_Message request{}, reply{};
    SetMessageType(401, &request);
    SetMessageBody(type == kSignalType1 ? 24 : 23, &request);
    size_t replySize = sizeof reply;
    CCriticalSectionLocker lock(m_commandLock);
    device->CustomCommand(&request, &reply, sizeof request, &replySize);
}

int CTHDacControl::Query(uint8_t argument) {
    auto device = m_controller->LookupCurrentDevice();
    if (!device)
        return -1;
    tagDEVLINK_Message request{};
    SetMessageType(402, &request);
    SetMessageBody(argument, &request);
    // Held over all the attempts, so no other command of this object comes between a query and its
    // retries.
    CCriticalSectionLocker lock(m_commandLock);
    for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
        // Reply and size start fresh on each attempt, so nothing from a failed one can pass for an
        // answer.
        tagDEVLINK_Message reply{};
        size_t replySize = sizeof reply;
        // A reply too short to hold body[0] carries no answer: it counts as a failed call.
        if (device->CustomCommand(&request, &reply, sizeof request, &replySize) == kDevlinkSuccess &&
            replySize >= kReplyWithFirstByte)
            return reply.body[0];
    }
    return -1;
}

uint32_t CTHDacControl::GetSignalType() {
    const int value = Query(87);
    // Both a failed query (-1) and an unexpected byte such as 5 give 238.
    return value == 0 || value == 1 ? uint32_t(value) : kSignalTypeFailure;
}

uint32_t CTHDacControl::GetMemberID() {
    const int value = Query(88);
    // The failure value is 0 too, so a caller cannot tell it from an answer of 0.
    return value >= 0 && value <= 2 ? uint32_t(value) : kMemberIDFailure;
}

void CTHDacControl::SetSignalStatus(tagDEVLINK_SignalStatus status, uint32_t value) {
    if (auto device = m_controller->LookupCurrentDevice())
        device->SetSignalStatus(status, value);
}
