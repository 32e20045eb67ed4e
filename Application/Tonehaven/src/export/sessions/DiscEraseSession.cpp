/*
 * Erases the inserted disc by starting the burner and polling it with a timer until it stops
 * processing. The same disc check serves both the early query and the preparation. The end is
 * reported from the timer alone; listeners then ask isSucceeded and getLastErrorMessage for the
 * outcome.
 */
#include "DiscEraseSession.h"

#include "application/MiscUtil.h"
#include "burn/AudioDiscBurnBase.h"

namespace Tonehaven {

DiscEraseSession::DiscEraseSession(CAudioDiscBurnBase& burner, const DiscBurnParameter& parameters)
    : m_burner(burner), m_discParameters(parameters)
{
}

DiscEraseSession::~DiscEraseSession() { stopTimer(); }

const char* DiscEraseSession::reason()
{
    const int type = m_burner.GetInsertedDiscType();
    // A disc in transition is answered like an empty drive, before erasability is asked.
    if (type == kDiscTypeNone || type == kDiscTypeInTransition)
        return kErrorDiscNotFoundKey;
    if (!m_burner.IsErasableDisc())
        return kErrorNotErasableDiscKey;
    return nullptr;
}

const char* DiscEraseSession::getPotentialErrorKey(std::vector<uint64_t>& songIDs)
{
    songIDs.clear();
    return reason();
}

bool DiscEraseSession::doPrepare()
{
    if (const char* key = reason()) {
        notifyError(key, {}, {});
        return false;
    }
    return true;
}

bool DiscEraseSession::start()
{
    notifyStart();
    m_burner.SetWriteSpeed(static_cast<uint32_t>(m_discParameters.getWriteSpeed()));
    // Non-zero means the erase did not start. The timer runs even then, so the session still ends
    // through timerCallback.
    m_startFailed = m_burner.StartEraseDisc(m_discParameters.getEraseMode() == 0) != 0;
    startTimer(kPollMs);
    return true;
}

void DiscEraseSession::timerCallback()
{
    if (!m_burner.IsProcessing()) {
        stopTimer();
        // False even after a failed erase: only isSucceeded tells the difference.
        notifyEnd(false);
        return;
    }
    notifyProgress(m_burner.GetEraseProgressPercent(), kStatusEraseKey, {});
}

bool DiscEraseSession::isSucceeded()
{
    if (m_startFailed)
        return false;
    CDiscBurnImp* imp = m_burner.GetDiscBurnImp();
    return imp != nullptr && imp->GetLastProcessErrorCode() == 0;
}

juce::String DiscEraseSession::getLastErrorMessage()
{
    CDiscBurnImp* imp = m_burner.GetDiscBurnImp();
    const wchar_t* message = imp != nullptr ? imp->GetLastProcessErrorMessage() : nullptr;
    if (message != nullptr && *message != 0)
        return juce::String(message);
    return MiscUtil::getLocalizedString(kFailedKey);
}

}  // namespace Tonehaven
