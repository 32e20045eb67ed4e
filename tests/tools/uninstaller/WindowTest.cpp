// The uninstaller's window on the virtual X server, with the audio server hosting the plug-in
// in a process of its own: the texts, the welcome document, the Uninstall button running the
// real script through the test job back end, the plug-in's stored DoP setting reset only after
// the authorisation, the result alert and its Restart button; texts shown as they are.
#include <algorithm>
#include <fcntl.h>
#include <cmath>
#include <signal.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include "CFValues.h"
#include "support/ChildProcess.h"
#include "support/GuiTestSupport.h"
#include "MainWindow.h"
#include "RemotePlugIn.h"
#include "SimHal.h"
#include "UninstallerTestSupport.h"

using namespace uninstallertest;
using namespace platform;
namespace gui = testsupport::gui;

namespace {

constexpr const char* kBundle = "org.tonehaven.qxaudiodevice.audio-plugin";
constexpr const char* kDoPKey = "ItfAudioPlugIn_DoPDetect";

void Copy(const std::string& from, const std::string& to, mode_t mode) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    chmod(to.c_str(), mode);
}

// The audio server over the layout's install root (it loads the plug-in from there), with its
// settings in a folder of the test.
class Server {
public:
    explicit Server(Layout& layout) : m_layout(layout), m_socket(layout.file("server.sock")) {
        const std::string driver = layout.modulePath(2);
        Copy(TH_PLUGIN_MODULE, driver + "/TEVO_QX_AUDIO_Plugin.so", 0755);
        Copy(TH_PLUGIN_INFO, driver + "/Info.xml", 0644);
        const std::string library = InstallLayout::LibTonecraftPath();
        Copy(TH_LIBTONECRAFT, library, 0755);
        const fs::path response = fs::path(TH_LIBTONECRAFT).parent_path() / "libtonecraftG.bin";
        if (fs::exists(response))
            Copy(response.string(), (fs::path(library).parent_path() / "libtonecraftG.bin").string(), 0644);
        for (auto& e : fs::recursive_directory_iterator(layout.root()))
            if (e.is_directory())
                chmod(e.path().c_str(), 0755);
        const testsupport::TestChild child;
        m_pid = fork();
        if (m_pid == 0) {
            child.tie(open(layout.file("server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
            setenv("TONEHAVEN_HAL", "sim", 1);
            setenv("TONEHAVEN_HAL_DEVICES", "interface-plugin", 1);
            setenv("XDG_CONFIG_HOME", layout.file("config").c_str(), 1);
            setenv("TONEHAVEN_AUDIO_SERVER_SOCKET", m_socket.c_str(), 1);
            execl(TH_AUDIO_SERVER, TH_AUDIO_SERVER, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Server() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& socket() const { return m_socket; }
    // Waits until the plug-in answers, then turns DoP on, which stores its key.
    bool storeDoP() {
        RemotePlugIn client(m_socket);
        AudioObjectID plugIn = 0;
        for (int i = 0; i < 3000 && !(plugIn = client.TranslateBundleID(kBundle)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!plugIn)
            return false;
        CFTypeRef on = kCFBooleanTrue;
        return client.SetPropertyData(plugIn, {FourCC("TVO5"), kAudioObjectPropertyScopeGlobal, 0}, 0, nullptr,
                                      sizeof on, &on) == noErr &&
               storesDoP();
    }
    bool storesDoP() const {
        return ReadText(m_layout.file(std::string("config/tonehaven/audio-server/") + kBundle + ".xml"))
                   .find(kDoPKey) != std::string::npos;
    }
    std::string log() const { return ReadText(m_layout.file("server.log")); }

private:
    Layout& m_layout;
    std::string m_socket;
    pid_t m_pid = -1;
};

class UninstallerWindow : public gui::GuiFixture {
protected:
    void SetUp() override {
        gui::GuiFixture::SetUp();
        Copy(TH_UNINSTALLER_STRINGS, m_layout.resources() + "/LocalizableStrings", 0644);
        WriteText(m_layout.resources() + "/Welcome.rtf", "Welcome, ümlaut.\n");
    }
    Layout m_layout;
    TestPrivilegedJob m_job;
    CountingRestart m_restart;
    int m_quits = 0;
};

juce::Component* Button(juce::Component& root, const char* text) { return gui::find(root, text); }

}  // namespace

// The process-wide client of the audio server keeps the socket it first connected to, so this
// case, like every case under ctest, wants a process of its own.
TEST_F(UninstallerWindow, UninstallsResetsAfterAuthorisingAndOffersARestart) {
    m_layout.install({1, 3, 4});
    // A remastering record the plug-in stored earlier: the server holds it while it runs.
    const std::string settings = m_layout.file(std::string("config/tonehaven/audio-server/") + kBundle + ".xml");
    WriteText(settings, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preferences>\n"
                        "  <string key=\"RTEVO Qx Audio Device\" encoding=\"base64\">QUJD</string>\n"
                        "</preferences>\n");
    Server server(m_layout);
    ASSERT_TRUE(server.storeDoP()) << server.log();
    ScopedEnv socket("TONEHAVEN_AUDIO_SERVER_SOCKET", server.socket().c_str());
    sim::SimHal& hal = sim::SimHal::Install();
    hal.registerPlugIn(kBundle);

    // A refused authorisation: the program quits and the settings stay.
    {
        ScopedEnv refuse("TONEHAVEN_TEST_AUTHORISE", "refuse");
        Uninstaller::MainWindow window(m_job, m_restart, [this] { ++m_quits; });
        window.controller().applicationDidFinishLaunching();
        gui::click(window.okButton());
        EXPECT_EQ(m_quits, 1);
        EXPECT_TRUE(server.storesDoP());
        EXPECT_EQ(window.openAlert(), nullptr);
    }
    m_quits = 0;
    Uninstaller::MainWindow window(m_job, m_restart, [this] { ++m_quits; });
    EXPECT_EQ(window.getName(), "Ilo I Uninstaller");
    EXPECT_EQ(window.okButton().getButtonText(), "Uninstall");
    EXPECT_EQ(window.cancelButton().getButtonText(), "Cancel");
    EXPECT_FALSE(window.mainText().getText().isEmpty());
    // The hint line stands out from the window's ground as clearly as the welcome text from its own.
    const auto contrast = [](juce::Colour a, juce::Colour b) {
        const auto luminance = [](juce::Colour c) {
            const auto linear = [](float v) { return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
            return 0.2126f * linear(c.getFloatRed()) + 0.7152f * linear(c.getFloatGreen()) +
                   0.0722f * linear(c.getFloatBlue());
        };
        const float x = luminance(a), y = luminance(b);
        return (std::max(x, y) + 0.05f) / (std::min(x, y) + 0.05f);
    };
    const float hint = contrast(window.mainText().findColour(juce::Label::textColourId), window.getBackgroundColour());
    const float welcome = contrast(window.welcome().findColour(juce::TextEditor::textColourId),
                                   window.welcome().findColour(juce::TextEditor::backgroundColourId));
    EXPECT_GE(hint, 7.0f) << "hint " << hint << ", welcome " << welcome;
    EXPECT_GE(hint, welcome * 0.9f) << "hint " << hint << ", welcome " << welcome;
    EXPECT_EQ(window.welcome().getText(), juce::String::fromUTF8("Welcome, ümlaut.\n"));
    window.controller().applicationDidFinishLaunching();
    EXPECT_EQ(window.openAlert(), nullptr);

    gui::click(window.okButton());
    EXPECT_FALSE(server.storesDoP()) << server.log();  // 'TVO1' reset it
    EXPECT_TRUE(window.controller().isRunning());
    EXPECT_FALSE(window.getContentComponent()->isEnabled());
    ASSERT_TRUE(gui::runTurnsUntil([&] { return window.openAlert() != nullptr; }, 20000));
    for (int n = 1; n <= 4; ++n)
        EXPECT_FALSE(m_layout.present(n)) << n;
    juce::AlertWindow& alert = *window.openAlert();
    EXPECT_EQ(alert.getName(), "Uninstall");
    // The record the running server holds is not claimed as removed: the result names its file.
    const auto& kept = window.controller().keptRecords();
    EXPECT_NE(std::find(kept.begin(), kept.end(), "RTEVO Qx Audio Device"), kept.end());
    EXPECT_TRUE(alert.getDescription().contains(window.text("Message_RemasteringRecordsKept")))
        << alert.getDescription();
    EXPECT_TRUE(alert.getDescription().endsWith("\n" + juce::String::fromUTF8(settings.c_str())))
        << alert.getDescription();
    juce::Component* restart = Button(alert, "Restart");
    ASSERT_NE(restart, nullptr);
    ASSERT_NE(Button(alert, "Quit"), nullptr);
    gui::click(*restart);
    ASSERT_TRUE(gui::runTurnsUntil([&] { return m_quits > 0; }));
    EXPECT_EQ(m_restart.requests, 1);
    EXPECT_EQ(m_quits, 1);
    hal.unregisterPlugIn(kBundle);
}

// Nothing installed: the warning, whose texts are shown as they stand ("%s%n" is no format).
TEST_F(UninstallerWindow, NothingInstalledWarnsAndQuits) {
    WriteText(m_layout.resources() + "/LocalizableStrings",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LocalizableStrings>\n"
              "  <PanelTitle_Warning Text=\"%s%n\"/>\n  <Message_NotInstalledDriver Text=\"%s%n%n\"/>\n"
              "  <Button_OK Text=\"%n\"/>\n</LocalizableStrings>\n");
    Uninstaller::MainWindow window(m_job, m_restart, [this] { ++m_quits; });
    EXPECT_EQ(window.welcome().getText(), juce::String::fromUTF8("Welcome, ümlaut.\n"));
    window.controller().applicationDidFinishLaunching();
    ASSERT_NE(window.openAlert(), nullptr);
    EXPECT_EQ(window.openAlert()->getName(), "%s%n");
    EXPECT_EQ(window.text("Message_NotInstalledDriver"), "%s%n%n");
    juce::Component* ok = Button(*window.openAlert(), "%n");
    ASSERT_NE(ok, nullptr);
    gui::click(*ok);
    ASSERT_TRUE(gui::runTurnsUntil([&] { return m_quits > 0; }));
    EXPECT_EQ(m_quits, 1);
    EXPECT_TRUE(m_layout.requests().empty());
}
