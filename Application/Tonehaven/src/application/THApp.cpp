#include "THApp.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <vector>
#include <iostream>

#include "HighcrestFileUtil.h"
#include "PortScanner.h"
#include "SQLiteConnection.h"
#include "THParameterManager.h"
#include "WebEditServer.h"
#include "WebEditServerConfig.h"
#include "WebSocketRequestHandler.h"
#include "application/CommonProgressDialog.h"
#include "application/DialogUtil.h"
#include "platform/system/InstanceChannel.h"
#include "tevo_juce/QuitSignals.h"
#include "application/PowerStateBroadcaster.h"
#include "platform/system/Power.h"
#include "application/THHost.h"
#include "application/THHostEngines.h"
#include "application/THPreferences.h"
#include "application/WebBrowserProcess.h"
#include "commands/CommandManager.h"
#include "commands/ShortcutFunctions.h"
#include "devices/DeviceChangeBroadcaster.h"
#include "devices/THAudioDeviceConnectionDetector.h"
#include "devices/THAudioDeviceManager.h"
#include "export/ExportManager.h"
#include "export/ExportParameterHolder.h"
#include "export/sessions/DiscBurnSession.h"
#include "export/sessions/OutputExportSessionBase.h"
#include "file/TemporaryFileJournal.h"
#include "gui/ActionManager.h"
#include "gui/CTHLookAndFeel.h"
#include "gui/CTHMainWindow.h"
#include "gui/dialogs/DialogManager.h"
#include "import/DiscLoader.h"
#include "import/ImportJournal.h"
#include "import/ImportManager.h"
#include "models/PlaylistManager.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Resources.h"
#include "tevo_juce/TJEResource.h"

namespace {

CTHApp::StepObserver& stepObserver()
{
    static CTHApp::StepObserver observer;
    return observer;
}

}  // namespace

void CTHApp::setStepObserver(StepObserver observer) { stepObserver() = std::move(observer); }

namespace {
platform::InstanceChannel* s_instanceChannel = nullptr;
}

void CTHApp::setInstanceChannel(platform::InstanceChannel* channel) { s_instanceChannel = channel; }

CTHApp::CTHApp() = default;

CTHApp::~CTHApp()
{
    cancelPendingUpdate();
    stopTimer(kRestoreTimer);
}

void CTHApp::step(Phase phase, int item)
{
    if (stepObserver())
        stepObserver()(phase, item);
}

void CTHApp::fail(const juce::String& message)
{
    std::cerr << "Tonehaven: " << message << std::endl;
    m_failed = true;
    setApplicationReturnValue(1);
    requestQuit();
}

// --- layout ---

juce::File CTHApp::perUserFolder()
{
    return juce::File(juce::String::fromUTF8(platform::userDataFolder(kApplicationName).c_str()));
}

juce::File CTHApp::bundleFolder()
{
    return juce::File(juce::String::fromUTF8(platform::executableFolder().c_str()));
}

juce::File CTHApp::serverConfigFile()
{
    return bundleFolder().getParentDirectory().getChildFile(kServerConfigFileName);
}

// --- start-up ---

void CTHApp::startOpeningLibrary()
{
    // Only where the library will be loaded: a folder that cannot hold it is reported by the
    // start instead, and never waited on here.
    const juce::File folder = Tonehaven::PlaylistManager::getDatabaseFolder();
    const std::string path = folder.getFullPathName().toStdString();
    if (m_libraryOpening.valid() || !folder.isDirectory() || ::access(path.c_str(), R_OK | W_OK | X_OK) != 0)
        return;
    // The same path as the library's loading names, so that it finds this connection open.
    const std::string file =
        folder.getChildFile(Tonehaven::PlaylistManager::kLibraryFileName).getFullPathName().toStdString();
    m_libraryOpening = std::async(std::launch::async, [file]() -> std::shared_ptr<Brightwell::SQLiteConnection> {
        try {
            return Brightwell::SQLiteConnection::Open(file);
        } catch (...) {
            // The loading opens the file again and reports what is wrong with it.
            return nullptr;
        }
    });
}

void CTHApp::finishOpeningLibrary()
{
    if (m_libraryOpening.valid())
        m_libraryOpening.get();
}

void CTHApp::initialise(const juce::String& commandLine)
{
    // The system's quit requests reach the quit decision on the message thread.
    // A second signal while the quit question is open answers it Yes: whoever sends signals
    // twice means it, and the box may have nobody to answer it.
    Tonehaven::QuitSignals::install([this](int, int count) {
        if (count >= 2 && Tonehaven::DialogManager::answerOpenBox(1))
            return;
        systemRequestedQuit();
    });
    // Later starts hand their command lines over; each is read here as a second launch.
    if (s_instanceChannel != nullptr) {
        const bool listening = s_instanceChannel->listen([](std::string line) {
            juce::MessageManager::callAsync([line = std::move(line)] {
                if (auto* app = dynamic_cast<CTHApp*>(juce::JUCEApplicationBase::getInstance()))
                    app->anotherInstanceStarted(juce::String::fromUTF8(line.data(), int(line.size())));
            });
        });
        if (!listening)
            std::cerr << "Tonehaven: " << s_instanceChannel->error() << "; later starts cannot hand over their files"
                      << std::endl;
    }
    // The host's engines and the library's opening (which checks the whole file) need nothing
    // of the steps between here and their use: they are made meanwhile on other threads.
    THHostEngines::prepare();
    step(Phase::initialise, 1);
    // A folder that cannot be made is reported by whatever needs it (the library).
    platform::makeUserDataFolder(perUserFolder().getFullPathName().toStdString());
    startOpeningLibrary();
    step(Phase::initialise, 2);
    HighcrestFileUtil::InitializeLibraries();
    step(Phase::initialise, 3);
    CTJEResource::CreateInstance();
    step(Phase::initialise, 4);
    CTHPreferences::CreateInstance();
    step(Phase::initialise, 5);
    CTHAudioDeviceConnectionDetector::CreateInstance();
    m_singletonsCreated = true;
    step(Phase::initialise, 6);
    THParameterManager::setupParameters();
    step(Phase::initialise, 7);
    parseCommandLine(commandLine);
    step(Phase::initialise, 8);
    DiscLoader::CreateInstance();
    step(Phase::initialise, 9);
    triggerAsyncUpdate();
}

void CTHApp::handleAsyncUpdate()
{
    m_asyncStarted = true;
    step(Phase::asyncUpdate, 1);
    CTHLookAndFeel::CreateInstance();
    step(Phase::asyncUpdate, 2);
    Tonehaven::DialogManager::CreateInstance();
    step(Phase::asyncUpdate, 3);
    CTHAudioDeviceManager* devices = CTHAudioDeviceManager::getInstance();
    devices->initialize();
    devices->readPreferences();
    step(Phase::asyncUpdate, 4);
    Tonehaven::ExportManager::CreateInstance();
    Tonehaven::CommandManager::CreateInstance();
    // The broadcasters the host registers with as it is made: the mounted volumes' and the
    // power state's, whose notices come from logind's sleep signal.
    DeviceChangeBroadcaster::getInstance();
    PowerStateBroadcaster::getInstance();
    platform::SleepWakeSource::start(kApplicationName);
    CTHHost* host = CTHHost::CreateInstance();
    Tonehaven::ExportParameterHolder* holder = Tonehaven::ExportParameterHolder::CreateInstance();
    step(Phase::asyncUpdate, 5);
    m_host = host;
    m_host->ReadPreferences();
    step(Phase::asyncUpdate, 6);
    {
        // The database layer keeps retrying a file it cannot open for a minute: a folder that
        // cannot hold the library is reported at once instead.
        const juce::File folder = Tonehaven::PlaylistManager::getDatabaseFolder();
        folder.createDirectory();
        const std::string path = folder.getFullPathName().toStdString();
        if (!folder.isDirectory() || ::access(path.c_str(), R_OK | W_OK | X_OK) != 0) {
            fail("the per-user folder " + folder.getFullPathName() + " cannot hold the library (" +
                 juce::String::fromUTF8(std::strerror(folder.isDirectory() ? errno : ENOTDIR)) + ").");
            return;
        }
    }
    // The connection opened ahead is kept until the loading has found it.
    try {
        Tonehaven::PlaylistManager::getInstance()->loadDatabase();
        finishOpeningLibrary();
    } catch (const std::exception& e) {
        finishOpeningLibrary();
        // A damaged or unreachable library is left as it is; without it nothing can run.
        fail(juce::String("the library cannot be opened (") + juce::String::fromUTF8(e.what()) + "); it was left as it is.");
        return;
    }
    step(Phase::asyncUpdate, 7);
    // The stored export settings first: the clean-up below must look where the last run put
    // its temporary files, not only in the defaults.
    holder->getCommonParameter()->readPreferences();
    const juce::String discTempFolder =
        holder->getCommonParameter()->getParameterText(Tonehaven::CommonExportParameter::kTempDirectory);
    step(Phase::asyncUpdate, 8);
    m_mainWindow = new CTHMainWindow(m_host);
    step(Phase::asyncUpdate, 9);
    THParameterManager::refreshParameters();
    // The import manager installs the handler of "Import/FilePath": it must be in place before
    // the server lets an interface ask for an import, or that request would be dropped.
    Tonehaven::ImportManager::getInstance();
    step(Phase::asyncUpdate, 10);
    {
        const juce::File config = serverConfigFile();
        // Without the file the server gets its path anyway: it then reads nothing, rather
        // than a "webeditor.conf" that happens to lie in the working directory.
        m_server = new WebEditServer(config.getFullPathName().toRawUTF8());
        if (config.existsAsFile()) {
            WebEditServer::config()->set("BaseDir", config.getParentDirectory().getFullPathName().toStdString());
        } else {
            WebEditServer::config()->set("BaseDir", platform::resourcesFolder());
            WebEditServer::config()->set("ServerRoot", "html");
        }
        WebSocketRequestHandler::install();
        m_server->run();
        // Where the interface is: for a browser opened by hand, and for scripts.
        if (m_server->isRunning())
            std::cout << "Tonehaven: http://127.0.0.1:" << PortScanner::getInstance()->port() << "/" << std::endl;
        else
            std::cerr << "Tonehaven: the parameter server could not be started" << std::endl;
    }
    step(Phase::asyncUpdate, 11);
    if (!m_launchedByBrowser) {
        m_browserProcess = new WebBrowserProcess();
        if (!m_browserProcess->launch())
            if (Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance())
                commands->invokeInMessageThread(kQuitCommand);
    }
    step(Phase::asyncUpdate, 12);
    if (DiscLoader* loader = DiscLoader::GetInstance()) {
        loader->setBurnerSource([]() -> CAudioDiscBurnBase* {
            Tonehaven::ExportManager* exports = Tonehaven::ExportManager::GetInstance();
            return exports != nullptr ? exports->getDiscBurner().GetInstance() : nullptr;
        });
        loader->startLoading();
    }
    step(Phase::asyncUpdate, 13);
    ImeUtil::setEnabled(m_mainWindow, false);
    step(Phase::asyncUpdate, 14);
    if (CTHPreferences* preferences = CTHPreferences::GetInstance()) {
        if (preferences->ReadInteger(kNormallyQuitKey, 1) != 0) {
            preferences->WriteInteger(kNormallyQuitKey, 0);
            preferences->Synchronize();
        } else {
            // The folders used before, and the one in use now: a first run that crashed has
            // no history yet, but its conversions left their files in the current folder.
            juce::StringArray tempFolders = holder->getCommonParameter()->getTempDirectoryHistory();
            tempFolders.addIfNotAlreadyThere(
                holder->getCommonParameter()->getParameterText(Tonehaven::CommonExportParameter::kTempDirectory));
            cleanUpAfterCrash(discTempFolder, tempFolders);
        }
    }
    step(Phase::asyncUpdate, 15);
    if (!m_pendingPaths.isEmpty()) {
        Tonehaven::ImportManager::getInstance()->import(m_pendingPaths);
        m_pendingPaths.clear();
    }
    step(Phase::asyncUpdate, 16);
    if (!THTEVODeviceUtil::openIloIDevice())
        THTEVODeviceUtil::openPxConv7Device();
    step(Phase::asyncUpdate, 17);
    startTimer(kRestoreTimer, kRestoreIntervalMs);
    step(Phase::asyncUpdate, 18);
    m_started = true;
    step(Phase::asyncUpdate, 19);
    if (m_host->getAutoUpdate())
        Tonehaven::CheckForUpdates(false);
    step(Phase::asyncUpdate, 20);
    Tonehaven::ImportManager::getInstance()->resumePostProcess();
    // An import that a crash cut short is told about, and offered again.
    Tonehaven::ImportJournal::offerUnfinishedImports();
}

void CTHApp::timerCallback(int timerID)
{
    if (timerID != kRestoreTimer)
        return;
    if (Tonehaven::ParameterStartUpUtil::hasAllSortParameterRegistered()) {
        stopTimer(kRestoreTimer);
        Tonehaven::ParameterStartUpUtil::processSetRecentSelectedSongList();
    }
}

void CTHApp::cleanUpAfterCrash(const juce::String& discTempFolder, const juce::StringArray& tempFolders)
{
    Tonehaven::DiscBurnSession::deleteTempDirectories(discTempFolder);
    // The hidden files the conversions of the crashed run were writing beside their outputs:
    // each was recorded before it was made, so these and no others are removed.
    TemporaryFileJournal::RemoveLeftovers(
        Tonehaven::OutputExportSessionBase::temporaryFileJournalFolder().getFullPathName().toStdString());
    for (const juce::String& folder : tempFolders) {
        if (folder.isEmpty())
            continue;
        std::error_code ec;
        const std::filesystem::path path(folder.toStdString());
        for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            // Only files directly inside: a folder of that name is neither removed nor entered.
            std::error_code typeError;
            if (it->is_directory(typeError) && !it->is_symlink(typeError))
                continue;
            const juce::String name = juce::String::fromUTF8(it->path().filename().string().c_str());
            if (name.matchesWildcard(kTempFilePattern, false)) {
                std::error_code removeError;
                std::filesystem::remove(it->path(), removeError);  // a failure is ignored
            }
        }
    }
}

// --- command lines ---

juce::StringArray CTHApp::tokenize(const juce::String& commandLine)
{
    juce::StringArray tokens;
    juce::String current;
    bool quoted = false;
    for (auto p = commandLine.getCharPointer(); !p.isEmpty(); ++p) {
        const juce::juce_wchar c = *p;
        if (c == '"')
            quoted = !quoted;
        if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (current.isNotEmpty())
                tokens.add(current);
            current.clear();
            continue;
        }
        current += c;
    }
    if (current.isNotEmpty())
        tokens.add(current);
    return tokens;
}

juce::String CTHApp::absolutePathOf(const juce::String& token)
{
    juce::String path = token;
    if (path.length() >= 2 && path.startsWithChar('"') && path.endsWithChar('"'))
        path = path.substring(1, path.length() - 1);
    if (path.startsWithChar('/'))
        return path;
    if (!path.startsWithChar('~'))
        return {};
    // "~" and "~/..." are below the user's home folder, "~name/..." below that user's.
    const int slash = path.indexOfChar('/');
    const juce::String user = path.substring(1, slash < 0 ? path.length() : slash);
    const juce::String rest = slash < 0 ? juce::String() : path.substring(slash);
    juce::String home;
    if (user.isEmpty()) {
        home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    } else {
        passwd entry {};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwnam_r(user.toRawUTF8(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
            found->pw_dir == nullptr || found->pw_dir[0] != '/')
            return {};
        home = juce::String::fromUTF8(found->pw_dir);
    }
    return home + rest;
}

void CTHApp::parseCommandLine(const juce::String& commandLine)
{
    const juce::StringArray tokens = tokenize(commandLine);
    if (tokens.isEmpty())
        return;
    if (tokens[0].equalsIgnoreCase(kBrowserToken)) {
        m_launchedByBrowser = true;
        return;
    }
    // The command line is not copied to the clipboard: that would throw away what the user
    // copied last.
    for (const juce::String& token : tokens) {
        const juce::String path = absolutePathOf(token);
        if (path.isNotEmpty())
            m_pendingPaths.add(path);
    }
    if (m_started && !m_pendingPaths.isEmpty()) {
        Tonehaven::ImportManager::getInstance()->import(m_pendingPaths);
        m_pendingPaths.clear();
    }
}

void CTHApp::anotherInstanceStarted(const juce::String& commandLine)
{
    parseCommandLine(commandLine);
    if (m_mainWindow != nullptr)
        m_mainWindow->toFrontForcibly();
}

// --- quitting ---

void CTHApp::systemRequestedQuit()
{
    Tonehaven::ExportManager* exports = Tonehaven::ExportManager::GetInstance();
    if (exports != nullptr && exports->getProgressDialog() != nullptr && exports->getProgressDialog()->isProcessing()) {
        // With no interface connected nobody could answer the question: the request (a signal,
        // or the last page closed) is taken as meant, except during an erase, which cannot be
        // cut short and only says so.
        if (WebSocketRequestHandler::numConnections() == 0 &&
            exports->getCurrentSessionClass() != Tonehaven::ExportManager::kDiscErase) {
            Tonehaven::ActionManager::cancelSessionAndQuit();
            return;
        }
        if (Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance()) {
            commands->invokeDirectly(kQuitSafelyCommand, false);
            return;
        }
    }
    requestQuit();
}

void CTHApp::shutdown()
{
    stopTimer(kRestoreTimer);
    cancelPendingUpdate();
    const bool built = m_asyncStarted;

    // Later starts find no one to hand over to once teardown begins.
    if (s_instanceChannel != nullptr)
        s_instanceChannel->close();

    step(Phase::shutdown, 1);
    delete m_browserProcess;
    m_browserProcess = nullptr;
    step(Phase::shutdown, 2);
    delete m_server;
    m_server = nullptr;
    step(Phase::shutdown, 3);
    delete m_mainWindow;
    m_mainWindow = nullptr;
    step(Phase::shutdown, 4);
    if (m_host != nullptr) {
        m_host->WritePreferences();
        // The song list shown now is the one the next start brings back.
        m_host->writeRecentTHPlaylistIndex();
    }
    step(Phase::shutdown, 5);
    if (Tonehaven::ImportManager* imports = Tonehaven::ImportManager::getInstanceWithoutCreating())
        imports->shutdown();
    step(Phase::shutdown, 6);
    if (built) {
        CTHHost::ReleaseInstance();
        m_host = nullptr;
    }
    step(Phase::shutdown, 7);
    if (built)
        Tonehaven::CommandManager::ReleaseInstance();
    step(Phase::shutdown, 8);
    // A run that could not open its library changed nothing a crash would have left behind.
    if (CTHPreferences* preferences = CTHPreferences::GetInstance(); preferences != nullptr && !m_failed)
        preferences->WriteInteger(kNormallyQuitKey, 1);
    step(Phase::shutdown, 9);
    if (built) {
        Tonehaven::ExportParameterHolder::ReleaseInstance();
        Tonehaven::ExportManager::ReleaseInstance();
    }
    step(Phase::shutdown, 10);
    if (CTHAudioDeviceManager* devices = CTHAudioDeviceManager::getInstanceWithoutCreating()) {
        devices->writePreferences();
        devices->uninitialize();
    }
    step(Phase::shutdown, 11);
    if (m_singletonsCreated)
        HighcrestFileUtil::UninitializeLibraries();
    step(Phase::shutdown, 12);
    if (built)
        Tonehaven::DialogManager::ReleaseInstance();
    step(Phase::shutdown, 13);
    THParameterManager::deleteInstance();
    step(Phase::shutdown, 14);
    if (built)
        CTHLookAndFeel::ReleaseInstance();
    if (m_singletonsCreated) {
        CTHPreferences::ReleaseInstance();
        CTJEResource::ReleaseInstance();
        CTHAudioDeviceConnectionDetector::ReleaseInstance();
        DiscLoader::ReleaseInstance();
        m_singletonsCreated = false;
    }
    step(Phase::shutdown, 15);
    platform::SleepWakeSource::stop();  // no notice comes once the broadcaster goes
    DeviceChangeBroadcaster::deleteInstance();
    PowerStateBroadcaster::deleteInstance();
    step(Phase::shutdown, 16);
    // What a start ended early had begun ahead.
    finishOpeningLibrary();
    THHostEngines::discardPrepared();
    juce::Logger::setCurrentLogger(nullptr);
    m_asyncStarted = false;
    Tonehaven::QuitSignals::uninstall();
}
