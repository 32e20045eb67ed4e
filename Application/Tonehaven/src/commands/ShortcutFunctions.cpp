#include "commands/ShortcutFunctions.h"

#include <juce_events/juce_events.h>

#include <atomic>

#include "application/THHost.h"
#include "parameter/ParameterJobManager.h"
#include "parameter/THParameterManager.h"
#include "parameter/module/ParameterModules.h"
#include "platform/system/Launcher.h"

namespace Tonehaven {

namespace {

// The host as the functions see it; without a host nothing can happen.
class RealShortcutHost : public ShortcutHost {
public:
    bool exporting() const override { return host() == nullptr || host()->getExportingMode() == 1; }
    bool hasCurrentSong() const override { return host() != nullptr && host()->GetCurrentRecordID() != 0; }
    int playerStatus() const override { return host() != nullptr ? host()->GetPlayerStatus() : CTHHost::kStopped; }
    void setPlayerStatus(int status) override
    {
        if (CTHHost* h = host())
            h->SetPlayerStatus(status);
    }
    int recorderStatus() const override { return host() != nullptr ? host()->GetRecorderStatus() : 0; }
    // Through the status parameter, like the transport controls and the interface: a
    // recording then starts only after the checks of the recorder's state machine, into a
    // file, and a stop imports it. Queued on the parameter thread, where the interface's
    // statuses run, so that no two transitions run at once.
    void setRecorderStatus(int status) override
    {
        THParameterManager* parameters = THParameterManager::hasInstance() ? THParameterManager::getInstance() : nullptr;
        THParameter* p = parameters != nullptr ? parameters->GetParameter(THParameterManager::addressToID(
                                                     RecorderInformationParameter::kID_RecorderStatus))
                                               : nullptr;
        if (p == nullptr || host() == nullptr)
            return;
        const ParameterValue current = p->GetValue();
        if (current.tag == ParameterValue::VALUE_INTEGER && current.intValue == status)
            return;
        ParameterJobManager::getInstance()->setValue(p, RecorderInformationParameter::kID_RecorderStatus,
                                                     std::to_string(status));
    }
    bool transportRecords() const override
    {
        bool records = false;
        if (const CTHHost* h = host())
            h->GetCaptureState(&records, nullptr);
        return records;
    }
    bool transportMonitors() const override
    {
        bool monitors = false;
        if (const CTHHost* h = host())
            h->GetCaptureState(nullptr, &monitors);
        return monitors;
    }
    int fromToStatus() const override { return host() != nullptr ? host()->GetFromToPlayStatus() : 0; }
    void setFromToStatus(int status) override
    {
        if (CTHHost* h = host())
            h->SetFromToPlayStatus(status);
    }
    void setSpeedStatus(int status) override
    {
        if (CTHHost* h = host())
            h->SetPlayerSpeedStatus(status);
    }
    void skipByWheel(double amount, bool stayInSong) override
    {
        if (CTHHost* h = host())
            h->SkipByWheel(amount, stayInSong);
    }
    bool editView() const override { return ViewMenuParameter::isEditView(); }

private:
    static CTHHost* host() { return CTHHost::GetInstance(); }
};

RealShortcutHost g_realHost;
std::atomic<ShortcutHost*> g_standIn{nullptr};

ShortcutHost& H()
{
    ShortcutHost* standIn = g_standIn.load();
    return standIn != nullptr ? *standIn : g_realHost;
}

// The wheel steps: not while exporting, during play-from/to, or while playing.
bool CanStep(ShortcutHost& h) { return !h.exporting() && h.fromToStatus() == 0 && h.playerStatus() != CTHHost::kPlaying; }

// The 1 ms step is the single-precision 0.01, widened.
constexpr double kShortStep = double(0.01f);

}  // namespace

ShortcutHost* setShortcutHost(ShortcutHost* host) { return g_standIn.exchange(host); }

void PlayPause()
{
    ShortcutHost& h = H();
    if (h.exporting() || !h.hasCurrentSong() || h.fromToStatus() != 0)
        return;
    h.setPlayerStatus(h.playerStatus() == CTHHost::kPlaying ? CTHHost::kPaused : CTHHost::kPlaying);
}

void RecPause()
{
    ShortcutHost& h = H();
    if (h.exporting())
        return;
    h.setRecorderStatus(h.recorderStatus() == 2 ? 1 : 2);
}

void Stop()
{
    ShortcutHost& h = H();
    if (h.exporting())
        return;
    if (!(h.transportRecords() || h.transportMonitors() || (h.hasCurrentSong() && h.fromToStatus() == 0)))
        return;
    h.setPlayerStatus(CTHHost::kStopped);
    h.setRecorderStatus(0);
}

void Skip()
{
    ShortcutHost& h = H();
    if (CanStep(h) && h.editView())
        h.skipByWheel(0.5, false);
}

void Rwd()
{
    ShortcutHost& h = H();
    if (CanStep(h) && h.editView())
        h.skipByWheel(-0.5, false);
}

void ShortSkip()
{
    ShortcutHost& h = H();
    if (CanStep(h))
        h.skipByWheel(kShortStep, false);
}

void ShortRwd()
{
    ShortcutHost& h = H();
    if (CanStep(h))
        h.skipByWheel(-kShortStep, false);
}

void LongSkip()
{
    ShortcutHost& h = H();
    if (CanStep(h))
        h.skipByWheel(10.0, false);
}

void LongRwd()
{
    ShortcutHost& h = H();
    if (CanStep(h))
        h.skipByWheel(-10.0, false);
}

void SpeedNormal()
{
    ShortcutHost& h = H();
    if (h.fromToStatus() != 0)
        return;
    const juce::MessageManagerLock lock;
    h.setSpeedStatus(0);
}

void FromPlay()
{
    ShortcutHost& h = H();
    if (!h.exporting() && h.fromToStatus() == 0 && h.playerStatus() == CTHHost::kPaused && h.editView())
        h.setFromToStatus(1);
}

void ToPlay()
{
    ShortcutHost& h = H();
    if (!h.exporting() && h.fromToStatus() == 0 && h.playerStatus() == CTHHost::kPaused && h.editView())
        h.setFromToStatus(2);
}

void Help() { platform::Launcher::launch(kDefaultBrowserOpener, {kUsersGuideAddress}); }

bool CheckForUpdates(bool verbose)
{
    return platform::Launcher::launch(kUpdaterProgram, {verbose ? kUpdaterArgumentVerbose : kUpdaterArgumentSilent});
}

}  // namespace Tonehaven
