/*
 * Passes refresh requests on to callbacks installed at run time, held in three handler slots and
 * one mutex-guarded backend. Each setter swaps in the new callback and hands back the previous
 * one, so a caller can restore it.
 */
#include "AudioRefreshParameters.h"

#include <mutex>

#include "HandlerSlot.h"

namespace {
HandlerSlot<std::function<void()>> g_rateMenu, g_audioParameters, g_playerQuarity;

struct BackendSlot {
    std::mutex mutex;
    PreferencesParameter::Backend backend;
};

BackendSlot& Slot()
{
    static BackendSlot slot;
    return slot;
}
}  // namespace

// Returns a copy, so callbacks run without the mutex held and may call setBackend themselves.
PreferencesParameter::Backend PreferencesParameter::currentBackend()
{
    std::lock_guard<std::mutex> guard(Slot().mutex);
    return Slot().backend;
}

PreferencesParameter::Backend PreferencesParameter::setBackend(Backend backend)
{
    std::lock_guard<std::mutex> guard(Slot().mutex);
    return std::exchange(Slot().backend, std::move(backend));
}

void DeviceSampleRateMenuParameter::refresh() { g_rateMenu.call(); }
DeviceSampleRateMenuParameter::Handler DeviceSampleRateMenuParameter::setRefreshHandler(Handler h) {
    return g_rateMenu.exchange(std::move(h));
}

void PreferencesParameter::refresh()
{
    // The local name hides the method, so the call below runs the backend's function instead of
    // recursing. A backend with an empty refresh also takes the fallback.
    if (const auto refresh = currentBackend().refresh)
        refresh();
    else
        refreshAudioParameters();
}

void PreferencesParameter::refreshSampleRateList()
{
    if (const auto refresh = currentBackend().refreshSampleRateList)
        refresh();
}

void PreferencesParameter::refreshAudioParameters() { g_audioParameters.call(); }
void PreferencesParameter::refreshPlayerQuarity() { g_playerQuarity.call(); }
PreferencesParameter::Handler PreferencesParameter::setAudioParametersHandler(Handler h) {
    return g_audioParameters.exchange(std::move(h));
}
PreferencesParameter::Handler PreferencesParameter::setPlayerQuarityHandler(Handler h) {
    return g_playerQuarity.exchange(std::move(h));
}
