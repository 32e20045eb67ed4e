#pragma once
// The simulated devices a program names in TONEHAVEN_HAL_DEVICES, which a test can pull out and
// plug in again from outside the program, as a person does with a USB device: while
// TONEHAVEN_HAL_UNPLUGGED names a file, the presets that file names (separated by commas or
// line ends) are unplugged, and a name taken out of the file plugs its device in again (a new
// device object with the same name and UID, as a device plugged in anew is). The file is looked
// at ten times a second; a missing file names nothing.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SimHal.h"

namespace platform::sim {

// The preset of a name ("builtin", "dac", "interface", "interface-plugin", "inhouse", "dop-dac",
// "input-only"); false for any other name.
bool PresetNamed(const std::string& name, DeviceSpec& spec);

// The names of a list (commas or line ends between them, blanks around them ignored).
std::set<std::string> ParsePresetNames(const std::string& text);

class NamedPresets {
public:
    // Adds the presets of the list (unknown names are passed over; none: the built-in device).
    NamedPresets(SimHal& hal, const char* names);
    ~NamedPresets();
    NamedPresets(const NamedPresets&) = delete;
    NamedPresets& operator=(const NamedPresets&) = delete;

    // Unplugs the presets named and plugs the others in again where they were unplugged.
    void apply(const std::set<std::string>& unplugged);
    // Follows the file from now on (its names applied at once).
    void watch(const std::string& path);

private:
    void watchRun(std::string path);

    struct Entry {
        std::string name;
        DeviceSpec spec;
        std::shared_ptr<SimDevice> device;  // null while unplugged
    };
    SimHal& m_hal;
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
    bool m_stop = false;
    std::thread m_watcher;
};

}  // namespace platform::sim
