#pragma once
// Between the registry (IOKit.cpp) and the simulated engines (SimAudioEngine.cpp): not for
// callers of the registry.
#include <map>
#include <memory>
#include <string>

#include "IOKitUserClient.h"

namespace platform::sim {
class SimAudioEngine;
class SimUserClientService;
}

namespace platform::usbregistry {

// Enters an engine's entry (below a USB interface and device, with its two streams) and tells
// the first-publish notifications of its class. The returned entry stands for it.
std::shared_ptr<void> AddEngine(const std::shared_ptr<sim::SimAudioEngine>& engine, const std::string& className,
                                const std::map<std::string, IORegistryValue>& properties,
                                const std::map<std::string, bool>& booleans);
// Enters a driver's service that user clients open, three levels below a USB device with the
// given properties (device, interface, the driver's nub, the service), and tells the
// publication notifications of its class.
std::shared_ptr<void> AddDriverService(const std::shared_ptr<sim::SimUserClientService>& service,
                                       const std::string& className,
                                       const std::map<std::string, IORegistryValue>& usbProperties);
// Tells the entry's interest notifications of its termination, takes it out, then tells the
// termination notifications of its class.
void TerminateEngine(const std::shared_ptr<void>& entry);
// Takes the entry out without telling anyone (the engine object is gone).
void RemoveEngine(const std::shared_ptr<void>& entry);
// Whether a scripted failure of IONotificationPortCreate is due (takes it).
bool TakeNotificationPortFailure();

}  // namespace platform::usbregistry
