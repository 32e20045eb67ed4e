/*
 * Builds the job, the restart and the window at start-up and takes them down in reverse, with quit
 * signals routed to the same check as a system quit.
 */
#include "UninstallerApplication.h"

#include "QuitSignals.h"

void UninstallerApplication::initialise(const juce::String&) {
    m_job = platform::PrivilegedJob::Create();
    m_restart = platform::SystemRestart::Create();
    m_window = std::make_unique<Uninstaller::MainWindow>(*m_job, *m_restart, [] { quit(); });
    Tonehaven::QuitSignals::install([this](int, int) { systemRequestedQuit(); });
    // Deferred until the message loop runs; the window is tested because shutdown may have come
    // first.
    juce::MessageManager::callAsync([this] {
        if (m_window)
            m_window->controller().applicationDidFinishLaunching();
    });
}

void UninstallerApplication::shutdown() {
    Tonehaven::QuitSignals::uninstall();
    m_window.reset();
    m_restart.reset();
    m_job.reset();
}

void UninstallerApplication::systemRequestedQuit() {
    // While the removal runs the program stays, so that the result is seen.
    if (m_window && m_window->controller().isRunning())
        return;
    quit();
}
