#pragma once
// Starts the browser shell that shows the application's interface: the program
// "tonehaven-browser" (looked up in the programs folder, then on PATH, by platform::Launcher),
// given one argument, the parameter server's port in decimal. The object publishes the
// application's process ID for the interface; it keeps no handle of the started shell and
// never ends it.
class WebBrowserProcess {
public:
    static constexpr const char* kBrowserProgram = "tonehaven-browser";

    // Sets "ProcessControl/TonehavenPID" to this process's ID.
    WebBrowserProcess();
    ~WebBrowserProcess() = default;
    WebBrowserProcess(const WebBrowserProcess&) = delete;
    WebBrowserProcess& operator=(const WebBrowserProcess&) = delete;

    // True when the shell was started; false when it is missing or its start failed.
    bool launch();
};
