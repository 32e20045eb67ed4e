#include "AudioRefreshParameters.h"

#include "HandlerSlot.h"

namespace {
HandlerSlot<std::function<void()>> g_rateMenu, g_audioParameters, g_playerQuarity;
}  // namespace

void DeviceSampleRateMenuParameter::refresh() { g_rateMenu.call(); }
DeviceSampleRateMenuParameter::Handler DeviceSampleRateMenuParameter::setRefreshHandler(Handler h) {
    return g_rateMenu.exchange(std::move(h));
}

void PreferencesParameter::refreshAudioParameters() { g_audioParameters.call(); }
void PreferencesParameter::refreshPlayerQuarity() { g_playerQuarity.call(); }
PreferencesParameter::Handler PreferencesParameter::setAudioParametersHandler(Handler h) {
    return g_audioParameters.exchange(std::move(h));
}
PreferencesParameter::Handler PreferencesParameter::setPlayerQuarityHandler(Handler h) {
    return g_playerQuarity.exchange(std::move(h));
}
