// The shared object the audio server loads: everything comes from the plug-in's library (the
// link asks for the factory, which draws in the rest). Exported (TEVO_QX_AUDIO_Plugin.map):
// the factory, and the hooks through which the suite's own audio server gives the plug-in
// what the kernel would on a Mac: the engines of the interfaces it found, and the user's
// logout. The engines and the notification centre live inside this object, so the server
// reaches them only through these hooks.
#include <memory>

#include "ItfAudioPlugIn_Interface.h"
#include "SimAudioEngine.h"
#include "SystemNotify.h"

extern "C" {

// Publishes a simulated engine with the unique ID and description; the handle stands for it
// until ItfAudioPlugIn_HostTerminateEngine. Null on failure.
__attribute__((visibility("default"))) void* ItfAudioPlugIn_HostPublishEngine(const char* uniqueID,
                                                                             const char* description) {
    if (!uniqueID || !description)
        return nullptr;
    try {
        platform::sim::SimAudioEngine::Options options;
        options.uniqueID = uniqueID;
        options.description = description;
        options.regionSizes = {8, 65536, 65536, 65536, 131072};
        auto engine = platform::sim::SimAudioEngine::Publish(options);
        return new std::shared_ptr<platform::sim::SimAudioEngine>(std::move(engine));
    } catch (...) {
        return nullptr;
    }
}

__attribute__((visibility("default"))) void ItfAudioPlugIn_HostTerminateEngine(void* handle) {
    auto* engine = static_cast<std::shared_ptr<platform::sim::SimAudioEngine>*>(handle);
    if (!engine)
        return;
    (*engine)->Terminate();
    delete engine;
}

// Posts the user's logout to the plug-in's watch; 0 when posted.
__attribute__((visibility("default"))) int ItfAudioPlugIn_HostPostLogout() {
    return platform::notify_post(platform::kLogoutNoReturnNotification) == platform::NOTIFY_STATUS_OK ? 0 : 1;
}
}
