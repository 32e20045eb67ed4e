// tonehaven-audio-server: hosts the plug-ins installed under the suite's install prefix
// (TONEHAVEN_INSTALL_ROOT's "usr", else the prefix the server is installed under, else "/usr";
// InstallLayout.h) and serves them on $XDG_RUNTIME_DIR/tonehaven/audio-server.sock
// (TONEHAVEN_AUDIO_SERVER_SOCKET names another socket). The hardware layer's back end follows
// TONEHAVEN_HAL.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "AudioServer.h"
#include "InstallLayout.h"
#include "RemotePlugIn.h"
#include "platform/system/ProcessSignals.h"

int main() {
    // A file-size limit makes a write of the plug-ins' settings fail (and be reported)
    // instead of ending the server.
    platform::ignoreFileSizeLimitSignal();
    // Before any thread starts, so that every thread leaves SIGTERM and SIGINT to the server's
    // signal descriptor.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const std::string socketPath = platform::RemotePlugIn::SocketPath();
    if (socketPath.empty()) {
        std::fprintf(stderr,
                     "tonehaven-audio-server: no socket: set XDG_RUNTIME_DIR (or TONEHAVEN_AUDIO_SERVER_SOCKET)\n");
        return 1;
    }
    const std::string storage = platform::audioserver::DefaultStorageFolder();
    if (storage.empty()) {
        std::fprintf(stderr, "tonehaven-audio-server: no settings folder: set XDG_CONFIG_HOME or HOME\n");
        return 1;
    }
    platform::audioserver::AudioServer server(InstallLayout::InstallRoot(), storage);
    server.setPlugInsFolder(InstallLayout::PlugInsFolder());
    if (!server.loadPlugIns())
        std::fprintf(stderr, "tonehaven-audio-server: no plug-in loaded; serving none\n");
    const int status = server.run(socketPath);
    // The plug-ins' threads run until the process ends: no static destruction under them.
    std::fflush(nullptr);
    _exit(status);
}
