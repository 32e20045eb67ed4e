#include "ItfAudioPlugIn_Driver.h"

#include <mutex>

#include "ItfAudioPlugIn_ObjectMap.h"

using namespace platform;

namespace {
ItfAudioPlugIn_Driver* s_instance = nullptr;
std::once_flag s_once;
}  // namespace

ItfAudioPlugIn_Driver::ItfAudioPlugIn_Driver()
    : ItfAudioPlugIn_Object(kAudioObjectPlugInObject, kAudioPlugInClassID, kAudioObjectClassID, 0) {}

void ItfAudioPlugIn_Driver::StaticInitializer() {
    try {
        auto* driver = new ItfAudioPlugIn_Driver;
        if (ItfAudioPlugIn_ObjectMap::MapObject(kAudioObjectPlugInObject, driver))
            s_instance = driver;
        else
            delete driver;
    } catch (...) {
        s_instance = nullptr;
    }
}

ItfAudioPlugIn_Driver* ItfAudioPlugIn_Driver::GetInstance() {
    std::call_once(s_once, StaticInitializer);
    return s_instance;
}

void ItfAudioPlugIn_Driver::SetHost(AudioServerPlugInHostRef host) { m_host.store(host); }
