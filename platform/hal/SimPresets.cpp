/*
 * Adds simulated devices to a SimHal from a comma-separated list of preset names, then keeps them
 * in step with a text file naming those to be unplugged. A watcher thread polls the file and
 * passes each changed text through ParsePresetNames to apply, which removes or re-adds only the
 * devices whose state differs. The SimHal is held by reference, so it must outlive the
 * NamedPresets.
 */
#include "SimPresets.h"

#include <chrono>
#include <fstream>
#include <sstream>

namespace platform::sim {

bool PresetNamed(const std::string& name, DeviceSpec& spec) {
    if (name == "builtin")
        spec = DeviceSpec::BuiltIn();
    else if (name == "dac")
        spec = DeviceSpec::Dac();
    else if (name == "interface")
        spec = DeviceSpec::Interface(false);
    else if (name == "interface-plugin")
        spec = DeviceSpec::Interface(true);
    else if (name == "inhouse")
        spec = DeviceSpec::InHouseDriver();
    else if (name == "dop-dac")
        spec = DeviceSpec::DopDac();
    else if (name == "input-only")
        spec = DeviceSpec::InputOnly();
    else
        return false;
    // Reached only on a match; for an unknown name spec is left as it was.
    return true;
}

std::set<std::string> ParsePresetNames(const std::string& text) {
    std::set<std::string> names;
    std::string name;
    auto take = [&] {
        // Trimming "\r" as well lets files with CRLF line ends work; an item of blanks alone adds
        // nothing.
        const size_t first = name.find_first_not_of(" \t\r");
        if (first != std::string::npos)
            names.insert(name.substr(first, name.find_last_not_of(" \t\r") - first + 1));
        name.clear();
    };
    for (char c : text) {
        if (c == ',' || c == '\n')
            take();
        else
            name += c;
    }
    // The last name may have no separator after it.
    take();
    return names;
}

NamedPresets::NamedPresets(SimHal& hal, const char* names) : m_hal(hal) {
    // Null gives the built-in device, but an empty string gives none.
    std::stringstream list(names ? names : "builtin");
    std::string name;
    while (std::getline(list, name, ',')) {
        Entry e;
        if (!PresetNamed(name, e.spec))
            continue;
        e.name = name;
        e.device = m_hal.addDevice(e.spec);
        m_entries.push_back(std::move(e));
    }
}

NamedPresets::~NamedPresets() {
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        // Set under the mutex so the watcher cannot miss it between testing m_stop and going to
        // sleep.
        m_stop = true;
    }
    m_stopWake.notify_all();
    if (m_watcher.joinable())
        m_watcher.join();
}

void NamedPresets::apply(const std::set<std::string>& unplugged) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Entry& e : m_entries) {
        // Presets listed twice share a name, so they go out and come back together.
        const bool out = unplugged.count(e.name) != 0;
        if (out && e.device) {
            e.device->unplug();
            e.device.reset();
        } else if (!out && !e.device) {
            e.device = m_hal.addDevice(e.spec);
        }
    }
}

void NamedPresets::watch(const std::string& path) {
    if (m_watcher.joinable() || path.empty())
        return;
    // The first reading is applied on the new thread, possibly after watch has returned.
    m_watcher = std::thread([this, path] { watchRun(path); });
}

void NamedPresets::watchRun(std::string path) {
    std::string last;
    bool first = true;
    for (;;) {
        std::string text;
        if (std::ifstream in(path, std::ios::binary); in) {
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        }
        // The first pass applies even an empty text, since last starts out empty too.
        if (first || text != last) {
            apply(ParsePresetNames(text));
            last = std::move(text);
            first = false;
        }
        std::unique_lock<std::mutex> lock(m_stopMutex);
        if (m_stopWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; }))
            return;
    }
}

}  // namespace platform::sim
