// The remastering page's property traffic to the audio server, idle and while a knob is
// dragged (a value every 20 ms), against the traffic its timers imply: one search (one
// translation) every 500 ms, one level read every 100 ms, and while dragging one set and one
// bypass read per change plus a select whenever the read type changes (twice per level read).
// Requests are counted on the page's connection to the server: each is one call the server
// answers. Five runs of 2 s each; prints median, min and max of requests per second and the
// ratio ours / implied (target: at most 1.2). Its own report: no benchmark JSON.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "InstallLayout.h"
#include "RemotePlugIn.h"
#include "SimHal.h"
#include "VividViewComponent.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// The probe in main asks the server to translate this ID until the answer is non-zero, which it
// takes as the sign that the plug-in is loaded.
constexpr const char* kBundle = "org.tonehaven.qxaudiodevice.audio-plugin";

// Creates the missing parent folders and replaces an earlier copy. The explicit chmod gives the
// wanted mode whatever the build's file or the umask had.
void Copy(const std::string& from, const std::string& to, mode_t mode) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    chmod(to.c_str(), mode);
}

struct Figures {
    double median, min, max;
};

// Takes its own copy, so sorting leaves the caller's run order alone. The vector must not be
// empty; with five runs, index 5 / 2 = 2 is the third smallest, the true median.
Figures Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// Plays the hand on the knob. As a JUCE timer it ticks only while main runs the dispatch loop, on
// the same thread, so the event count needs no lock.
class Dragger : public juce::Timer {
public:
    explicit Dragger(juce::Slider& knob) : m_knob(knob) {}
    void timerCallback() override {
        // Each tick gives a value different from the last, so none is a repeat: from 0 it climbs
        // to 9.25 at the 25th tick, then jumps to -9.0 and climbs again.
        m_value = m_value >= 9.0 ? -9.0 : m_value + 0.37;
        // Synchronous notification runs the slider's listeners inside this call, not in a later
        // message that could fall outside the measured time.
        m_knob.setValue(m_value, juce::sendNotificationSync);
        ++events;
    }
    int events = 0;

private:
    juce::Slider& m_knob;
    double m_value = 0;
};

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("vivid-traffic-" + std::to_string(getpid()));
    const std::string root = (dir / "root").string();
    const std::string driver = root + "/usr/lib/tonehaven/audio-server/plugins/TEVO_QX_AUDIO_Plugin.driver";
    Copy(TH_PLUGIN_MODULE, driver + "/TEVO_QX_AUDIO_Plugin.so", 0755);
    Copy(TH_PLUGIN_INFO, driver + "/Info.xml", 0644);
    // Set before the fork, like the socket and the XDG folders below, so that the server inherits
    // the same values as this process.
    setenv("TONEHAVEN_INSTALL_ROOT", root.c_str(), 1);
    const std::string library = InstallLayout::LibTonecraftPath();
    Copy(TH_LIBTONECRAFT, library, 0755);
    const fs::path response = fs::path(TH_LIBTONECRAFT).parent_path() / "libtonecraftG.bin";
    if (fs::exists(response))
        Copy(response.string(), (fs::path(library).parent_path() / "libtonecraftG.bin").string(), 0644);
    // Walks up from the library's folder and stops at the temporary folder, opening each level to
    // other users whatever the umask; the next line does the same for the temporary folder itself.
    for (fs::path p = fs::path(library).parent_path(); p.string().size() > dir.string().size(); p = p.parent_path())
        chmod(p.c_str(), 0755);
    chmod(dir.c_str(), 0755);
    const std::string socket = (dir / "server.sock").string();
    setenv("TONEHAVEN_AUDIO_SERVER_SOCKET", socket.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

    // Forked before JUCE starts here. The two settings made in the child reach the server alone.
    const pid_t server = fork();
    if (server == 0) {
        setenv("TONEHAVEN_HAL", "sim", 1);
        setenv("TONEHAVEN_HAL_DEVICES", "interface-plugin", 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(TH_AUDIO_SERVER, TH_AUDIO_SERVER, static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit leaves without running the exit handlers copied from
        // the parent.
        _exit(127);
    }
    int status = 0;
    {
        RemotePlugIn probe(socket);
        // Giving up after 30 s is no error here: a plug-in still missing shows as foundDriver()
        // being false below.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (probe.TranslateBundleID(kBundle) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the plug-in attaches its engine
    }

    sim::SimHal::Install().addDevice(sim::DeviceSpec::Interface(true));
    {
        juce::ScopedJuceInitialiser_GUI gui;
        auto control = std::make_shared<VividControl>();
        if (!control->foundDriver()) {
            std::fprintf(stderr, "VividTrafficBench: the plug-in was not found through the server\n");
            status = 1;
        } else {
            auto page = std::make_unique<VividViewComponent>(control);
            control->setRemasteringState(VividControl::RemasteringStateOn);
            page->timerCallback(VividViewComponent::TimerID_RestoreVividUI);
            auto& mm = *juce::MessageManager::getInstance();
            // Lets the start-up requests pass before counting; 600 ms is longer than the 500 ms
            // search period.
            mm.runDispatchLoopUntil(600);
            constexpr double kSeconds = 2.0;
            std::vector<double> idleRate, idleRatio, dragRate, dragRatio;
            for (int run = 0; run < 5; ++run) {
                UInt64 before = RemotePlugIn::Shared().Requests();
                auto start = std::chrono::steady_clock::now();
                mm.runDispatchLoopUntil(int(kSeconds * 1000));
                // The time really elapsed, since the dispatch loop can overrun its 2 s; the
                // implied count scales with it.
                double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                double requests = double(RemotePlugIn::Shared().Requests() - before);
                idleRate.push_back(requests / seconds);
                // Two searches and ten level reads a second: 24 requests in 2 s, so 30 counted
                // would give 1.25.
                idleRatio.push_back(requests / (seconds * (2 + 10)));

                Dragger drag(page->knob(0));
                before = RemotePlugIn::Shared().Requests();
                start = std::chrono::steady_clock::now();
                drag.startTimer(20);
                mm.runDispatchLoopUntil(int(kSeconds * 1000));
                drag.stopTimer();
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                requests = double(RemotePlugIn::Shared().Requests() - before);
                // Uses the ticks that really fired, as late timers give fewer. With 100 in 2 s: 24
                // + 200 + 40 = 264 requests.
                const double implied = seconds * (2 + 10) + drag.events * 2.0 + seconds * 10 * 2;
                dragRate.push_back(requests / seconds);
                dragRatio.push_back(requests / implied);
            }
            page.reset();
            const auto print = [](const char* what, const std::vector<double>& rate, const std::vector<double>& ratio) {
                const Figures r = Summarise(rate), q = Summarise(ratio);
                // A median above 1.2 only marks the printed line; the exit status stays 0.
                std::printf("%-28s %7.1f requests/s [%.1f-%.1f] | ratio ours/implied %.2f [%.2f-%.2f]%s\n", what,
                            r.median, r.min, r.max, q.median, q.min, q.max, q.median <= 1.2 ? "" : "  (above 1.2)");
            };
            print("remastering page idle", idleRate, idleRatio);
            print("remastering page knob drag", dragRate, dragRatio);
        }
    }
    kill(server, SIGTERM);
    // Waits for the server to end before its files are removed. A failed removal is ignored and
    // leaves the status as it was.
    waitpid(server, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return status;
}
