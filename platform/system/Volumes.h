#pragma once
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The folder in which removable volumes and discs appear, one sub-folder each (the stand-in
// for /Volumes): $TONEHAVEN_VOLUMES when set (tests), else /media/<user>.
std::string volumesRoot();

// The volumes mounted now: full paths of the root's sub-folders, sorted by name.
std::vector<std::string> mountedVolumes();

// Reports volumes that appear in or leave the volumes root, on a thread of its own.
class VolumeWatcher {
public:
    // Called on the watcher's thread with the volume's full path; appeared is false when
    // it left. The callback must return promptly: stop waits for it.
    using Callback = std::function<void(const std::string& volume, bool appeared)>;

    explicit VolumeWatcher(Callback callback);
    ~VolumeWatcher();
    VolumeWatcher(const VolumeWatcher&) = delete;
    VolumeWatcher& operator=(const VolumeWatcher&) = delete;

    // Starts watching the volumes root as it is now; false when it cannot be watched (it
    // does not exist, for example). Starting a running watcher does nothing.
    bool start();
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

private:
    void run();

    Callback m_callback;
    std::string m_root;
    int m_inotify = -1;
    int m_wake = -1;
    std::thread m_thread;
};

}  // namespace platform
