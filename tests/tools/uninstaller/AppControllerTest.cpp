// The uninstaller's controller over the test job back end, which runs the real removal script
// with /bin/sh in a temporary install root: the launch check, the sequence of requests, the
// results table, the restart answers, and the faults: refused authorisation, a script that is
// not the program's own, a job that is not taken, a script that hangs, odd module paths.
#include <gtest/gtest.h>

#include "UninstallerTestSupport.h"

using namespace uninstallertest;
using platform::JobState;

namespace {

struct Harness {
    Layout layout;
    RecordingView view;
    platform::TestPrivilegedJob job;
    CountingRestart restart;
    double now = 1000;
    AppController controller{view, job, restart, [this] { return now; }};
};

std::vector<std::string> Keys(const UninstallerAlert& a) {
    std::vector<std::string> keys{a.title, a.message};
    keys.insert(keys.end(), a.buttons.begin(), a.buttons.end());
    return keys;
}

}  // namespace

TEST(Uninstaller, LaunchCheck) {
    struct Case {
        std::set<int> installed;
        bool warning;
        bool restart;
    };
    const std::vector<Case> cases{
        {{}, true, false}, {{1}, false, true}, {{2}, false, true}, {{3}, false, false},
        {{4}, false, false}, {{3, 4}, false, false}, {{2, 4}, false, true}, {{1, 2, 3, 4}, false, true},
    };
    for (const auto& c : cases) {
        Harness h;
        h.layout.install(c.installed);
        h.controller.applicationDidFinishLaunching();
        EXPECT_EQ(h.controller.isRestart(), c.restart) << c.installed.size();
        if (!c.warning) {
            EXPECT_TRUE(h.view.alerts.empty());
            EXPECT_EQ(h.view.quits, 0);
            continue;
        }
        ASSERT_EQ(h.view.alerts.size(), 1u);
        EXPECT_EQ(Keys(h.view.alerts[0]),
                  (std::vector<std::string>{"PanelTitle_Warning", "Message_NotInstalledDriver", "Button_OK"}));
        EXPECT_TRUE(h.view.alerts[0].critical);
        EXPECT_EQ(h.view.quits, 0);
        h.view.answer(0);
        EXPECT_EQ(h.view.quits, 1);
        h.controller.doOK();  // no way back to uninstalling after the warning
        EXPECT_TRUE(h.layout.requests().empty());
    }
    Harness h;
    h.layout.install({4});
    h.controller.applicationDidFinishLaunching();
    h.controller.doCancel();
    EXPECT_EQ(h.view.quits, 1);
    EXPECT_TRUE(h.layout.requests().empty());
}

// Every module and a sentinel beside each: the requests in order, the script's work, the job
// removed only once it ended.
TEST(Uninstaller, SequenceRemovesEveryModuleAndNothingElse) {
    Harness h;
    h.layout.install({1, 2, 3, 4});
    const std::vector<std::string> sentinels{
        "etc/udev/rules.d/99-other.rules", "usr/lib/tonehaven/audio-server/plugins/Other.driver/x",
        "usr/lib/tonehaven/audio-server/plugins/TEVO/Other Device/x", "usr/lib/tonehaven/Tonehaven/x"};
    for (const auto& s : sentinels)
        WriteText(h.layout.root() + "/" + s, "keep");
    EXPECT_FALSE(AppController::deleteSettings());  // no server: fails quietly
    h.controller.applicationDidFinishLaunching();
    h.controller.doOK();
    EXPECT_TRUE(h.controller.isRunning());
    EXPECT_TRUE(h.view.inert);
    EXPECT_EQ(h.view.pollingMs, 500);
    h.controller.doCancel();  // the window is inert: nothing quits meanwhile
    EXPECT_EQ(h.view.quits, 0);
    ASSERT_TRUE(RunToResult(h.controller));
    EXPECT_FALSE(h.view.inert);
    EXPECT_EQ(h.view.pollingMs, 0);
    for (int n = 1; n <= 4; ++n)
        EXPECT_FALSE(h.layout.present(n)) << n;
    for (const auto& s : sentinels)
        EXPECT_EQ(ReadText(h.layout.root() + "/" + s), "keep") << s;
    EXPECT_EQ(h.layout.requests(), (std::vector<std::string>{"authorise", "remove " + kLabel,
                                                             "submit " + kLabel + " /bin/sh " + h.layout.script(),
                                                             "remove " + kLabel}));
    ASSERT_EQ(h.view.alerts.size(), 1u);
    EXPECT_EQ(Keys(h.view.alerts[0]), (std::vector<std::string>{"PanelTitle_Result", "Question_RestartSystem",
                                                                 "Button_Restart", "Button_Quit"}));
    h.view.answer(0);
    EXPECT_EQ(h.restart.requests, 1);
    EXPECT_EQ(h.view.quits, 1);
}

TEST(Uninstaller, ResultsTable) {
    const std::string removeAll = ReadText(TH_UNINSTALL_SCRIPT);
    std::string body = removeAll;
    body.erase(body.rfind("exit $status"));
    // Scripts that leave one module in place, or remove all and still fail.
    auto leaving = [&](int n) {
        const auto& m = InstallLayout::kIloModules[n - 1];
        return "#!/bin/sh\nkeep=\"${TONEHAVEN_INSTALL_ROOT}/" + std::string(m.folder) + "/" + m.name +
               "\"\nmv \"$keep\" \"$keep.kept\"\n" + body.substr(body.find("set -u")) +
               "\nmv \"$keep.kept\" \"$keep\"\n";
    };
    const std::string failing = body + "exit 1\n";
    struct Case {
        std::set<int> installed;
        std::string script;
        std::string message;
        int button;  // chosen in the result alert
        int restarts;
    };
    const std::vector<Case> cases{
        {{4}, removeAll, "Message_CompleteUninstall", 0, 0},
        {{1}, removeAll, "Question_RestartSystem", 1, 0},  // "Quit": no restart
        {{1, 4}, removeAll, "Question_RestartSystem", 0, 1},
        {{2, 3}, leaving(2), "Question_RestartSystemWithFailed", 0, 1},
        {{1, 2, 3, 4}, leaving(2), "Question_RestartSystemWithFailed", 1, 0},
        {{3, 4}, leaving(4), "Message_CompleteUninstallWithFailed", 0, 0},
        {{4}, failing, "Message_CompleteUninstallWithFailed", 0, 0},  // all gone, but it failed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + " " + std::to_string(c.installed.size()));
        Harness h;
        h.layout.install(c.installed);
        h.layout.setScript(c.script);
        h.controller.applicationDidFinishLaunching();
        h.controller.doOK();
        ASSERT_TRUE(RunToResult(h.controller));
        ASSERT_EQ(h.view.alerts.size(), 1u);
        const auto& alert = h.view.alerts[0];
        EXPECT_EQ(alert.title, "PanelTitle_Result");
        EXPECT_EQ(alert.message, c.message);
        const bool question = c.message.rfind("Question", 0) == 0;
        const std::vector<std::string> buttons =
            question ? std::vector<std::string>{"Button_Restart", "Button_Quit"} : std::vector<std::string>{"Button_OK"};
        EXPECT_EQ(alert.buttons, buttons);
        h.view.answer(c.button);
        EXPECT_EQ(h.restart.requests, c.restarts);
        EXPECT_EQ(h.view.quits, 1);
    }
}

TEST(Uninstaller, RefusedAuthorisationQuitsBeforeAnything) {
    Harness h;
    h.layout.install({1, 2, 3, 4});
    ScopedEnv refuse("TONEHAVEN_TEST_AUTHORISE", "refuse");
    h.controller.applicationDidFinishLaunching();
    h.controller.doOK();
    EXPECT_EQ(h.view.quits, 1);
    EXPECT_TRUE(h.view.alerts.empty());
    EXPECT_FALSE(h.controller.isRunning());
    EXPECT_EQ(h.layout.requests(), std::vector<std::string>{"authorise"});
    for (int n = 1; n <= 4; ++n)
        EXPECT_TRUE(h.layout.present(n));
}

TEST(Uninstaller, JobNotTakenIsReported) {
    Harness h;
    h.layout.install({4});
    ScopedEnv fail("TONEHAVEN_TEST_SUBMIT", "fail");
    h.controller.doOK();
    ASSERT_EQ(h.view.alerts.size(), 1u);
    EXPECT_EQ(Keys(h.view.alerts[0]),
              (std::vector<std::string>{"PanelTitle_Result", "Message_CompleteUninstallWithFailed", "Button_OK"}));
    EXPECT_EQ(h.view.quits, 0);
    h.view.answer(0);
    EXPECT_EQ(h.view.quits, 1);
    EXPECT_TRUE(h.layout.present(4));
}

// Without a running audio server nothing would write the plug-in's settings again: its whole
// settings file goes, remastering records and all, and the result has no note. An unreadable
// file that cannot be removed is named in the result.
TEST(Uninstaller, StoredRemasteringRecordsAreRemovedWhenNoServerHoldsThem) {
    Harness h;
    h.layout.install({4});
    const std::string file = h.layout.file("config") + "/tonehaven/audio-server/" + AppController::PlugInBundleId() +
                             ".xml";
    EXPECT_EQ(AppController::settingsFile(), file);
    WriteText(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preferences>\n"
                    "  <string key=\"ItfAudioPlugIn_DoPDetect\">1</string>\n"
                    "  <string key=\"RTEVO Qx Audio Device out\" encoding=\"base64\">QUJD</string>\n"
                    "  <string key=\"CTEVO Qx Audio Device in\" encoding=\"base64\">QUJD</string>\n"
                    "</preferences>\n");
    EXPECT_EQ(AppController::storedRecords(),
              (std::vector<std::string>{"CTEVO Qx Audio Device in", "RTEVO Qx Audio Device out"}));
    EXPECT_FALSE(AppController::isPlugInRunning());
    h.controller.doOK();
    ASSERT_TRUE(RunToResult(h.controller));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(h.controller.keptRecords().empty());
    ASSERT_EQ(h.view.alerts.size(), 1u);
    EXPECT_EQ(h.view.alerts[0].message, "Message_CompleteUninstall");
    EXPECT_EQ(h.view.alerts[0].noteKey, "");

    // A running server keeps them: they are named, not claimed as removed.
    WriteText(file, "<preferences><string key=\"Rdev\">x</string></preferences>");
    EXPECT_EQ(AppController::removeStoredRecords(true), std::vector<std::string>{"Rdev"});
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(AppController::removeStoredRecords(false).empty());
    EXPECT_FALSE(fs::exists(file));
}

// Only the program's own script runs: one that others can change (or that is missing, or no
// file) shows a message, and nothing is asked or run.
TEST(Uninstaller, OnlyATrustedScriptRuns) {
    {
        Layout layout;
        std::string why;
        EXPECT_TRUE(AppController::isTrustedScript(layout.script(), &why)) << why;
    }
    struct Case {
        std::string what;
        std::function<void(Layout&)> spoil;
    };
    const std::vector<Case> cases{
        {"script writable by the group", [](Layout& l) { chmod(l.script().c_str(), 0664); }},
        {"script writable by all", [](Layout& l) { chmod(l.script().c_str(), 0646); }},
        {"folder writable by all", [](Layout& l) { chmod(l.resources().c_str(), 0777); }},
        {"folder above writable by the group", [](Layout& l) { chmod(l.file("").c_str(), 0775); }},
        {"missing", [](Layout& l) { std::filesystem::remove(l.script()); }},
        {"a folder", [](Layout& l) {
             std::filesystem::remove(l.script());
             std::filesystem::create_directory(l.script());
         }},
        {"a link to a script others can change", [](Layout& l) {
             WriteText(l.file("loose.sh"), "#!/bin/sh\n", 0666);
             std::filesystem::remove(l.script());
             std::filesystem::create_symlink(l.file("loose.sh"), l.script());
         }},
        {"another user's", [](Layout& l) {
             if (geteuid() == 0)
                 [[maybe_unused]] int r = chown(l.script().c_str(), 65534, 65534);
             else
                 chmod(l.script().c_str(), 0666);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.layout.install({2, 4});
        c.spoil(h.layout);
        EXPECT_FALSE(AppController::isTrustedScript(h.layout.script()));
        h.controller.doOK();
        ASSERT_EQ(h.view.alerts.size(), 1u);
        EXPECT_EQ(h.view.alerts[0].message, "Message_UninstallScriptNotTrusted");
        EXPECT_TRUE(h.layout.requests().empty());
        h.view.answer(0);
        EXPECT_EQ(h.view.quits, 1);
        EXPECT_TRUE(h.layout.present(2));
    }
    EXPECT_FALSE(AppController::isTrustedScript("relative/Uninstall.sh"));
    EXPECT_FALSE(AppController::isTrustedScript(""));
}

// A script that hangs: the window waits 120 s on the clock, reports a failure, and the job is
// never removed while it runs.
TEST(Uninstaller, HangingScriptEndsInFailureWithoutRemovingTheJob) {
    Harness h;
    h.layout.install({3, 4});
    const std::string go = h.layout.file("go");
    h.layout.setScript("#!/bin/sh\nn=0\nwhile [ ! -e '" + go + "' ] && [ $n -lt 1500 ]; do sleep 0.02; n=$((n+1)); done\nexit 0\n");
    h.controller.doOK();
    ASSERT_TRUE(h.controller.isRunning());
    for (double t : {0.5, 60.0, 119.9}) {
        h.now = 1000 + t;
        h.controller.poll();
        EXPECT_TRUE(h.controller.isRunning()) << t;
        EXPECT_TRUE(h.view.alerts.empty());
    }
    h.now = 1120;
    h.controller.poll();
    EXPECT_FALSE(h.controller.isRunning());
    ASSERT_EQ(h.view.alerts.size(), 1u);
    EXPECT_EQ(h.view.alerts[0].message, "Message_CompleteUninstallWithFailed");
    const auto requests = h.layout.requests();
    ASSERT_EQ(requests.size(), 3u);  // authorise, remove before, submit: no remove after
    EXPECT_EQ(requests.back().rfind("submit ", 0), 0u);
    EXPECT_EQ(h.job.status(kLabel).state, JobState::Running);
    WriteText(go, "");
    for (int i = 0; i < 2000 && h.job.status(kLabel).state == JobState::Running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(h.job.status(kLabel).state, JobState::Ended);
}

// Module paths as a user may find them: a file where a folder belongs, a link (kept target),
// a broken link, a folder that cannot be read.
TEST(Uninstaller, OddModulePaths) {
    Harness h;
    WriteText(h.layout.modulePath(2), "a file, not a folder");
    WriteText(h.layout.file("elsewhere/Ilo Audio Device/libtonecraft.so"), "keep");
    std::filesystem::create_directories(std::filesystem::path(h.layout.modulePath(3)).parent_path());
    std::filesystem::create_symlink(h.layout.file("elsewhere/Ilo Audio Device"), h.layout.modulePath(3));
    std::filesystem::create_directories(std::filesystem::path(h.layout.modulePath(4)).parent_path());
    std::filesystem::create_symlink(h.layout.file("nowhere"), h.layout.modulePath(4));
    EXPECT_TRUE(AppController::checkInstalledModuleWithPath(InstallLayout::Path("usr/lib/tonehaven"),
                                                            "Ilo I Control Panel"));  // broken link
    EXPECT_FALSE(AppController::checkInstalledModuleWithPath("", "x"));
    EXPECT_FALSE(AppController::checkInstalledModuleWithPath(h.layout.root(), ""));
    EXPECT_FALSE(AppController::checkInstalledModuleWithPath(h.layout.modulePath(2), "below a file"));
    h.controller.applicationDidFinishLaunching();
    EXPECT_TRUE(h.controller.isRestart());
    h.controller.doOK();
    ASSERT_TRUE(RunToResult(h.controller));
    for (int n = 1; n <= 4; ++n)
        EXPECT_FALSE(h.layout.present(n)) << n;
    EXPECT_EQ(ReadText(h.layout.file("elsewhere/Ilo Audio Device/libtonecraft.so")), "keep");
    ASSERT_EQ(h.view.alerts.size(), 1u);
    EXPECT_EQ(h.view.alerts[0].message, "Question_RestartSystem");

    if (geteuid() != 0) {  // root reads every folder
        Layout layout;
        layout.install({4});
        const std::string folder = InstallLayout::Path("usr/lib/tonehaven");
        chmod(folder.c_str(), 0);
        EXPECT_TRUE(AppController::checkInstalledModuleWithPath(folder, "Ilo I Control Panel"));
        chmod(folder.c_str(), 0755);
    }
}

// A module's folder reached through a symbolic link: the script resolves every folder first and
// removes only what lies inside the install root; a link that leads out of it is refused, and
// what it leads to stays whole.
TEST(Uninstaller, LinkedModuleFoldersStayInsideTheRoot) {
    const std::string tevo = "usr/lib/tonehaven/audio-server/plugins/TEVO";
    struct Case {
        const char* what;
        std::string linkAt;        // a folder of the layout, relative to the root, made a link
        std::string linkTo;        // its target: relative to the test folder (outside the root)
                                   // with "out:", to the root with "in:", or as written with "raw:"
        std::set<int> removed;     // modules gone afterwards
        int exitCode;
        bool rootThroughLink;      // the install root itself named through a link
    };
    const std::vector<Case> cases{
        {"plug-in folder linked outside", tevo, "out:elsewhere/TEVO", {1, 2, 4}, 1, false},
        {"program folder linked outside", "usr/lib/tonehaven", "out:elsewhere/tonehaven", {1}, 1, false},
        {"relative link climbing out", tevo, "raw:../../../../../../elsewhere/TEVO", {1, 2, 4}, 1, false},
        {"plug-in folder linked inside the root", tevo, "in:opt/TEVO", {1, 2, 3, 4}, 0, false},
        {"the root named through a link", "", "", {1, 2, 3, 4}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Layout layout;
        layout.install({1, 2, 3, 4});
        std::string keep;  // a file the script must leave alone
        if (!c.linkAt.empty()) {
            const std::string at = layout.root() + "/" + c.linkAt;
            const std::string kind = c.linkTo.substr(0, c.linkTo.find(':') + 1);
            const std::string rest = c.linkTo.substr(kind.size());
            const std::string target = kind == "out:" ? layout.file(rest)
                                       : kind == "in:" ? layout.root() + "/" + rest
                                                       : (fs::path(at).parent_path() / rest).lexically_normal().string();
            // The folder's contents move to the link's target, with a file of the user's beside them.
            fs::create_directories(fs::path(target).parent_path());
            fs::rename(at, target);
            fs::create_symlink(kind == "raw:" ? rest : target, at);
            keep = target + "/user's file.txt";
            WriteText(keep, "keep");
        }
        const std::string root = c.rootThroughLink ? layout.file("root link") : layout.root();
        if (c.rootThroughLink)
            fs::create_symlink(layout.root(), root);
        const testsupport::CommandResult r = testsupport::run(
            "env -i TONEHAVEN_INSTALL_ROOT=" + testsupport::shellQuote(root) + " /bin/sh " +
            testsupport::shellQuote(TH_UNINSTALL_SCRIPT) + " 2>&1");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        for (int n = 1; n <= 4; ++n)
            EXPECT_EQ(layout.present(n), c.removed.count(n) == 0) << n << "\n" << r.output;
        if (!keep.empty()) {
            EXPECT_EQ(ReadText(keep), "keep");
        }
        if (c.exitCode != 0) {
            EXPECT_NE(r.output.find("refused"), std::string::npos) << r.output;
        } else {
            EXPECT_EQ(r.output, "");
        }
    }
}
