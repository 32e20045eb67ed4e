#pragma once
// The desktop's own dialog for picking one folder. First the XDG desktop portal
// (org.freedesktop.portal.FileChooser's OpenFile with "directory" on the session bus; its answer
// comes as the Response signal of the request object, a "file://" URI), then `zenity
// --file-selection --directory` when no portal answers the call; with neither, the request is
// answered `unavailable`. TONEHAVEN_FOLDER_CHOOSER=portal|zenity|none asks for one back end
// only (tests).
//
// The dialog lives as long as the person keeps it open, so it runs on a thread of its own: the
// caller starts it and hears the answer through a callback on that thread. One dialog at a time
// per chooser; closing the chooser closes an open dialog (the portal's Request.Close, or the
// end of the zenity process) and waits for its thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class FolderChooser {
public:
    enum class Backend { automatic, portal, zenity, none };
    enum class Outcome {
        chosen,       // path holds the folder
        cancelled,    // the person closed the dialog without a folder, or it was closed
        unavailable,  // no dialog could be shown; detail says why
    };
    struct Answer {
        Outcome outcome = Outcome::unavailable;
        std::string path;
        // Which dialog answered ("portal", "zenity"), or why none could.
        std::string detail;
    };
    struct Request {
        std::string title;
        // Where the dialog starts, when it is an existing folder.
        std::string startFolder;
    };
    using Callback = std::function<void(const Answer&)>;

    FolderChooser();
    // Closes an open dialog and waits for its thread.
    ~FolderChooser();
    FolderChooser(const FolderChooser&) = delete;
    FolderChooser& operator=(const FolderChooser&) = delete;

    // Shows the dialog on a new thread and returns at once; the callback runs on that thread
    // once, with the answer. False (nothing started, no callback) while a dialog is open. A
    // start from the callback itself is refused too (it would wait for its own thread).
    bool start(Request request, Callback callback, Backend backend = Backend::automatic);
    // True from start until the dialog has answered (before its callback runs).
    bool isOpen() const;
    // Closes an open dialog (its answer is `cancelled`, unless the person answered first) and
    // waits until its callback has returned. Must not be called from the callback.
    void close();

    // The blocking form: shows the dialog and answers once it is closed. stopFd, when not -1,
    // is a descriptor that closes the dialog when it becomes readable.
    static Answer choose(const Request& request, Backend backend = Backend::automatic, int stopFd = -1);
    // The back end named by TONEHAVEN_FOLDER_CHOOSER, `automatic` when unset or unknown.
    static Backend backendFromEnvironment();
    // The local path of a "file://" URI (percent escapes decoded, an empty or "localhost"
    // host only); empty for anything else, or for a path that is not absolute or holds a NUL.
    static std::string pathFromFileUri(const std::string& uri);

private:
    mutable std::mutex m_mutex;
    std::thread m_thread;
    bool m_open = false;
    int m_stopFd = -1;
};

}  // namespace platform
