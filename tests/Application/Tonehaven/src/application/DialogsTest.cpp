// The interface's windows seen from the application: message boxes through the "Alert/"
// parameters (answered from the parameter job thread, from python3-websockets run as a child,
// and never by a stray click), the progress window and its Cancel button with the export
// manager, the browser shell's launch and the end of the quit handshake.
#include <juce_gui_basics/juce_gui_basics.h>
#include <sys/stat.h>

#include <future>
#include <sstream>

#include "ParameterJobManager.h"
#include "THParameterManager.h"
#include "WebServerTestSupport.h"
#include "WsPlan.h"
#include "WebSocketRequestHandler.h"
#include "application/CommonProgressDialog.h"
#include "application/THPreferences.h"
#include "application/WebBrowserProcess.h"
#include "commands/CommandManager.h"
#include "dialogs/DialogManager.h"
#include "export/ExportManager.h"
#include "gui/ProcessControlQuit.h"
#include "module/ParameterModules.h"
#include "devices/THAudioDeviceManager.h"
#include "gfc/GfcPreferences.h"
#include "platform/hal/SimHal.h"
#include "platform/system/Launcher.h"
#include "util/MakerIds.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/JuceTestSupport.h"

using namespace Tonehaven;
using Icon = juce::MessageBoxIconType;
using Strings = std::vector<std::string>;

namespace {

// Looks the parameter up afresh on each call, so a test can go on using it after the manager has
// been deleted and its parameters made anew. The result is used unchecked by the helpers below:
// the address must already have been set up.
THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
int Int(const std::string& address) { return P(address)->GetValue().intValue; }
// Gives "" for a parameter that holds no string as well as for an empty text, so a comparison with
// "" cannot tell the two apart.
std::string Text(const std::string& address)
{
    const ParameterValue v = P(address)->GetValue();
    return v.tag == ParameterValue::VALUE_STRING ? v.stringValue : "";
}
Strings Choices(const std::string& address)
{
    Strings choices;
    P(address)->GetTextChoices(choices);
    return choices;
}

// Records which parameters changed, in order ("Alert/ShowAlertWindow=1" for on/off and clicks).
struct Recorder : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* p) override { add(p, true); }
    void ParameterMeaningChanged(ParameterBase* p) override { add(p, false); }
    // The cast holds only while the recorder listens to THParameter objects. The entry is built
    // before the lock is taken, so no parameter is read under the mutex.
    void add(ParameterBase* p, bool withValue)
    {
        std::string entry = static_cast<THParameter*>(p)->address;
        // Just these two addresses carry their value, because the expected order has to tell the
        // showing (=1) from the hiding (=0) and name the button clicked.
        if (withValue && p->GetValue().tag == ParameterValue::VALUE_INTEGER &&
            (entry == AlertParameter::kID_ShowAlertWindow || entry == AlertParameter::kID_ButtonClick))
            entry += "=" + std::to_string(p->GetValue().intValue);
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(entry);
    }
    // Hands the entries over and leaves an empty list behind, in one step under the lock, so no
    // change arriving from another thread is lost or seen twice.
    Strings take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(seen, {});
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
    // Guards the list because changes arrive from the thread that shows the box and from the
    // parameter job thread while the test polls size().
    std::mutex mutex;
    Strings seen;
};

// The first command target: records the quit commands performed.
class QuitTarget : public juce::ApplicationCommandTarget {
public:
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& ids) override
    {
        ids.add(kFrameworkQuitCommand);
        ids.add(ProcessControlParameter::kQuitSafelyCommand);
    }
    // Flags of 0 leave the command enabled, so JUCE will let it be invoked.
    void getCommandInfo(juce::CommandID, juce::ApplicationCommandInfo& info) override { info.setInfo("Quit", "", "", 0); }
    bool perform(const InvocationInfo& info) override
    {
        performed.push_back(info.commandID);
        return true;
    }
    // Has no lock: the commands are performed while the test thread, made the message thread in
    // SetUp, pumps messages, and the same thread reads and clears the list.
    std::vector<int> performed;
};

// The click stays last: the Python client registers the addresses in this order and takes the
// answer for the last one as the sign that all its registrations are through.
const Strings kAlertAddresses = {AlertParameter::kID_IconType,       AlertParameter::kID_Title,
                                 AlertParameter::kID_Message,        AlertParameter::kID_ButtonText,
                                 AlertParameter::kID_CheckBoxText,   AlertParameter::kID_CheckBoxVisible,
                                 AlertParameter::kID_CheckBoxState,  AlertParameter::kID_ShowAlertWindow,
                                 AlertParameter::kID_ButtonClick};

class DialogsTest : public webtest::ServerFixture {
protected:
    // The folders come first, so whatever is created afterwards reads the test's own resources and
    // preferences. The temporary folder is used before the base SetUp runs and so has to be usable
    // from construction. The dialog manager follows the alert parameters, the same order the
    // restart test repeats.
    void SetUp() override
    {
        testsupport::useAsMessageThread();
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        platform::Preferences::setFolder(temp.file("preferences"));
        commands = CommandManager::CreateInstance();
        commands->setFirstCommandTarget(&quits);
        WebSocketRequestHandler::install();
        ServerFixture::SetUp();
        AlertParameter::setup();
        ProgressWindowParameter::setup();
        ProcessControlParameter::setup();
        dialogs = DialogManager::CreateInstance();
        jobs = ParameterJobManager::getInstance();
    }
    // Takes things down from the outside in: no more clients, then no more queued jobs, then the
    // dialog manager and the quit timers, and the parameters last. Queued clicks carry parameter
    // pointers, so the queue must be empty before the parameters go.
    void TearDown() override
    {
        server.reset();
        EXPECT_TRUE(webtest::WaitFor([] { return WebSocketRequestHandler::numConnections() == 0; }));
        EXPECT_TRUE(jobs->waitUntilIdle(30000));
        DialogManager::ReleaseInstance();
        // A test that calls aboutToQuit without pumping messages afterwards leaves its timer
        // running, and it must not tick into the next test.
        deleteQuitTimers();
        THParameterManager::deleteInstance();
        // The target is a member of this fixture and the command manager does not own it, so it is
        // taken off before the fixture is destroyed.
        commands->setFirstCommandTarget(nullptr);
        CommandManager::ReleaseInstance();
        // aboutToQuit clears this static flag. Without setting it back, the tests that follow in
        // the same process would start with the sockets disabled.
        WebSocketRequestHandler::enableSocket = true;
        platform::Preferences::setFolder("");
        platform::setResourcesFolder("");
    }

    // What the interface does: a text set through the parameter job thread.
    void Click(const std::string& value, const std::string& address = AlertParameter::kID_ButtonClick)
    {
        // The value travels as text, which is what lets a test send "x" or "1.0" as a click. The
        // call only queues the job: to see the effect, wait for the queue to be idle, for the
        // answer or for the window to go.
        jobs->setValue(P(address), address, value);
    }
    static bool Shown() { return Int(AlertParameter::kID_ShowAlertWindow) == 1; }
    // Runs the showing call on a thread of its own.
    template <class F>
    auto Ask(F&& show)
    {
        // The explicit async policy gives the call a real thread at once. A deferred call would
        // run only when asked for its result, so the box would never appear for the test to click.
        return std::async(std::launch::async, std::forward<F>(show));
    }
    template <class T>
    static bool Ready(std::future<T>& f, int seconds = 0)
    {
        // With the default of 0 seconds this is a plain poll, used to show that a box is still
        // unanswered. It leaves the result in the future, which get() may take once.
        return f.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
    }
    // Plays the plan with python3-websockets; the received messages.
    std::vector<Strings> Peer(const std::string& planJson)
    {
        // The number keeps a second plan in the same test from overwriting the first. The counter
        // is not atomic and is raised on the peer's thread, so run one peer at a time.
        const std::string file = temp.file("plan" + std::to_string(plans++) + ".json");
        EXPECT_TRUE(testsupport::writeFile(file, planJson));
        const auto result = webtest::RunPlan(port, file);
        EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
        return webtest::ReceivedMessages(result.output);
    }
    // Step("connect") gives {"op":"connect"}; a second argument is appended after a comma, inside
    // the braces. Nothing is escaped, so that argument must already be valid JSON members.
    static std::string Step(const std::string& op, const std::string& more = "")
    {
        return "{\"op\":\"" + op + "\"" + (more.empty() ? "" : "," + more) + "}";
    }
    static std::string Fields(const Strings& fields)
    {
        std::string out = "\"fields\":[";
        // The comma goes in front of every field but the first: a and b give "fields":["a","b"],
        // ready to be passed to Step as its second argument.
        for (size_t i = 0; i < fields.size(); ++i)
            out += (i ? ",\"" : "\"") + fields[i] + "\"";
        return out + "]";
    }

    QuitTarget quits;
    CommandManager* commands = nullptr;
    DialogManager* dialogs = nullptr;
    ParameterJobManager* jobs = nullptr;
    int plans = 0;
};

// ---- boxes --------------------------------------------------------------------------------

TEST_F(DialogsTest, BoxesWriteTheAlertParametersInOrderAndAnswerTheClick)
{
    // Declared before the guard that detaches it, so it is destroyed after the guard has run.
    Recorder recorder;
    for (const auto& address : kAlertAddresses)
        P(address)->AddListener(&recorder);
    // Detached on every way out, once the job thread has let go of the click it was passing on:
    // a failed assertion must not leave the parameters calling a recorder that is gone.
    struct Detach {
        Recorder& recorder;
        ~Detach()
        {
            ParameterJobManager::getInstance()->waitUntilIdle(30000);
            for (const auto& address : kAlertAddresses)
                P(address)->RemoveListener(&recorder);
        }
    } detach{recorder};

    auto answer = Ask([] {
        return DialogManager::showOkCancelBoxWithCheckBox(Icon::WarningIcon, juce::String::fromUTF8("Titel \xc3\xa9"), "Message", "Ask again", "",
                                                           "", "More", true);
    });
    ASSERT_TRUE(webtest::WaitFor(Shown));
    // The parameter carries JUCE's own numbering of the icons: none 0, question 1, warning 2, info
    // 3.
    EXPECT_EQ(Int(AlertParameter::kID_IconType), 2);
    EXPECT_EQ(Text(AlertParameter::kID_Title), "Titel \xc3\xa9");
    // The additional text is joined to the message by a blank line; with no additional text the
    // message stands alone, as the loop below checks.
    EXPECT_EQ(Text(AlertParameter::kID_Message), "Message\n\nMore");
    // Cancel is listed first, so click 0 cancels and click 1 confirms. Captions passed as empty
    // strings come out as the standard ones.
    EXPECT_EQ(Choices(AlertParameter::kID_ButtonText), (Strings{"Cancel", "OK"}));
    // The highest button index, one less than the number of captions: 2 captions give 1, and a
    // window without buttons gives -1.
    EXPECT_EQ(P(AlertParameter::kID_ButtonText)->GetMaxValue().intValue, 1);
    EXPECT_EQ(Text(AlertParameter::kID_CheckBoxText), "Ask again");
    EXPECT_EQ(Int(AlertParameter::kID_CheckBoxVisible), 1);
    EXPECT_TRUE(DialogManager::isCheckBoxChecked());
    // The interface writes the check box, then the click.
    Click("0", AlertParameter::kID_CheckBoxState);
    // Both writes go through the same job queue in this order, so the new check box state is in
    // place by the time the answer is returned.
    Click("1");
    ASSERT_TRUE(Ready(answer, 30));
    EXPECT_TRUE(answer.get());
    EXPECT_FALSE(DialogManager::isCheckBoxChecked());
    EXPECT_FALSE(Shown());
    // The box in its eight steps, the interface's two writes; the click's other listeners and
    // the waiter's hiding run on two threads, in either order, so the answer can come back
    // before the job thread has passed the click on to every listener.
    ASSERT_TRUE(webtest::WaitFor([&] { return recorder.size() >= 11; }));
    Strings seen = recorder.take();
    ASSERT_EQ(seen.size(), 11u);
    // Only the last two entries are sorted, which puts the click before the hiding whichever
    // thread came first. The nine before them must match in the order they were recorded.
    std::sort(seen.end() - 2, seen.end());
    EXPECT_EQ(seen, (Strings{AlertParameter::kID_IconType, AlertParameter::kID_Title, AlertParameter::kID_Message,
                             AlertParameter::kID_ButtonText, AlertParameter::kID_CheckBoxText,
                             AlertParameter::kID_CheckBoxVisible, AlertParameter::kID_CheckBoxState,
                             AlertParameter::kID_ShowAlertWindow + "=1", AlertParameter::kID_CheckBoxState,
                             AlertParameter::kID_ButtonClick + "=1", AlertParameter::kID_ShowAlertWindow + "=0"}));

    // Each click's answer; captions given and localised; the message alone without more text.
    const std::vector<std::pair<std::string, bool>> clicks = {{"0", false}, {"1", true}, {"2", true}};
    // The value 2 lies above the two captions' highest index of 1 and still answers true, whereas
    // 5 is dropped in the next test. Only 0 means Cancel.
    for (const auto& [click, expected] : clicks) {
        auto ok = Ask([] { return DialogManager::showOkCancelBox(Icon::QuestionIcon, "T", "Only", "Yes", "", ""); });
        ASSERT_TRUE(webtest::WaitFor(Shown));
        EXPECT_EQ(Choices(AlertParameter::kID_ButtonText), (Strings{"Cancel", "Yes"}));
        EXPECT_EQ(Text(AlertParameter::kID_Message), "Only");
        EXPECT_EQ(Int(AlertParameter::kID_CheckBoxVisible), 0);
        Click(click);
        ASSERT_TRUE(Ready(ok, 30)) << click;
        EXPECT_EQ(ok.get(), expected) << click;
    }
    // A plain message box has a single caption, so its only button is index 0, and it returns no
    // answer to check.
    auto box = Ask([] { DialogManager::showMessageBox(Icon::InfoIcon, "T", "M"); });
    ASSERT_TRUE(webtest::WaitFor(Shown));
    EXPECT_EQ(Choices(AlertParameter::kID_ButtonText), (Strings{"OK"}));
    EXPECT_EQ(Int(AlertParameter::kID_IconType), 3);
    Click("0");
    ASSERT_TRUE(Ready(box, 30));
}

TEST_F(DialogsTest, StrayAndMalformedClicksAnswerNothingAndLoseNoAnswer)
{
    // The count is static and may already have been raised by earlier tests in the process, so it
    // is compared with its value at the start and not with 0.
    const uint64_t strayBefore = DialogManager::getNumStrayClicks();
    for (int i = 0; i < 1000; ++i)
        Click(std::to_string(i % 3));
    ASSERT_TRUE(jobs->waitUntilIdle(30000));
    EXPECT_GT(DialogManager::getNumStrayClicks(), strayBefore);

    auto answer = Ask([] { return DialogManager::showOkCancelBox(Icon::NoIcon, "T", "M"); });
    ASSERT_TRUE(webtest::WaitFor(Shown));
    // Taken anew once the box is up, since the clicks above have raised the count.
    const uint64_t stray = DialogManager::getNumStrayClicks();
    // Not buttons: dropped, neither clamped onto a button nor counted.
    for (const char* bad : {"5", "-1", "x", "1.0", ""}) {
        // Two kinds of bad input: whole numbers that stand for no button, and texts that are not
        // whole numbers, the empty one included. Each is let through the queue before the next is
        // sent.
        Click(bad);
        ASSERT_TRUE(jobs->waitUntilIdle(30000));
    }
    // This poll proves something only because the queue is idle: every bad click has been dealt
    // with and the box is still waiting.
    EXPECT_FALSE(Ready(answer));
    EXPECT_EQ(DialogManager::getNumStrayClicks(), stray);
    // The last click sent before the box was 999 % 3 = 0, so 0 is also what the parameter holds if
    // none of the bad values was written to it.
    EXPECT_EQ(Int(AlertParameter::kID_ButtonClick), 0);
    Click("1");
    ASSERT_TRUE(Ready(answer, 30));
    EXPECT_TRUE(answer.get());
}

TEST_F(DialogsTest, AnAsynchronousBoxClosesOnItsClickAndWakesNoLaterBox)
{
    DialogManager::showMessageBoxAsync(Icon::InfoIcon, "Done", "Saved", "", "");
    // No waiting here: the asynchronous call returns only once the box is up, and it returns
    // without an answer.
    EXPECT_TRUE(Shown());
    Click("0");
    ASSERT_TRUE(webtest::WaitFor([] { return !Shown(); }));

    auto answer = Ask([] { return DialogManager::showOkCancelBox(Icon::NoIcon, "T", "M"); });
    ASSERT_TRUE(webtest::WaitFor(Shown));
    // Makes sure the first box's click has passed through every listener before the new box is
    // checked for not having been answered by it.
    ASSERT_TRUE(jobs->waitUntilIdle(30000));
    EXPECT_FALSE(Ready(answer));
    // The earlier click was 0, which would answer false. Sending 2 and expecting true shows that
    // the answer comes from this click.
    Click("2");
    ASSERT_TRUE(Ready(answer, 30));
    EXPECT_TRUE(answer.get());
}

TEST_F(DialogsTest, ABoxOverAnOpenOneEndsTheFirstWithCancel)
{
    auto first = Ask([] { return DialogManager::showOkCancelBox(Icon::NoIcon, "First", "M"); });
    // The second box is asked for only when the first is up; otherwise the two threads could show
    // them in either order.
    ASSERT_TRUE(webtest::WaitFor(Shown));
    auto second = Ask([] { return DialogManager::showOkCancelBox(Icon::NoIcon, "Second", "M"); });
    ASSERT_TRUE(Ready(first, 30));
    EXPECT_FALSE(first.get());
    // The shown state alone could still be the first box's, so the title is checked with it before
    // clicking.
    ASSERT_TRUE(webtest::WaitFor([] { return Text(AlertParameter::kID_Title) == "Second" && Shown(); }));
    Click("1");
    ASSERT_TRUE(Ready(second, 30));
    EXPECT_TRUE(second.get());
}

TEST_F(DialogsTest, NoBoxIsWaitedForOnTheParameterJobThread)
{
    struct Asker : ParameterBase::Listener {
        void ParameterExecuted(ParameterBase*) override
        {
            // Starts at -1 and becomes 0 or 1 here, so the 0 expected below proves that the
            // listener ran and got Cancel, not merely that nothing happened.
            answer = DialogManager::showOkCancelBox(Icon::QuestionIcon, "Asked from the job thread", "M") ? 1 : 0;
        }
        std::atomic<int> answer{-1};
    } asker;
    THParameter* ask = THParameterManager::getInstance()->CreateExecuteParameter("Test/Ask");
    ask->AddListener(&asker);
    Click("", "Test/Ask");
    // A box that waited here would block the one thread that delivers clicks, so no click could
    // ever end it and this wait would run into its limit.
    ASSERT_TRUE(jobs->waitUntilIdle(30000));
    EXPECT_EQ(asker.answer.load(), 0);
    EXPECT_FALSE(Shown());
    ask->RemoveListener(&asker);
}

TEST_F(DialogsTest, ABoxOnTheMessageThreadKeepsDispatchingSoAJobThreadLockCannotDeadlockIt)
{
    // Ahead of the click, the job thread takes the message-manager lock: with a message thread
    // blocked in its wait this order never ends.
    struct Locker : ParameterBase::Listener {
        void ParameterExecuted(ParameterBase*) override
        {
            // Waits for the box so that the lock is asked for while the message thread is inside
            // the box's wait. If the box never shows, locked stays false and the check below
            // fails.
            if (!webtest::WaitFor(Shown))
                return;
            // Blocks until the message thread dispatches the request for the lock, so it is
            // granted only if the waiting box keeps handling messages.
            const juce::MessageManagerLock lock;
            locked = lock.lockWasGained();
        }
        std::atomic<bool> locked{false};
    } locker;
    THParameter* gate = THParameterManager::getInstance()->CreateExecuteParameter("Test/Gate");
    gate->AddListener(&locker);
    Click("", "Test/Gate");
    // Both jobs are queued before the box is opened. The click sits behind the gate on the same
    // thread and gets through only once the lock has been gained and released.
    Click("1");
    std::atomic<bool> posted{false};
    // An ordinary message posted beforehand. It can only run inside the box's wait, since this
    // thread does not pump messages anywhere else before the check.
    juce::MessageManager::callAsync([&] { posted = true; });
    EXPECT_TRUE(DialogManager::showOkCancelBox(Icon::WarningIcon, "On the message thread", "M"));
    EXPECT_TRUE(locker.locked.load());
    EXPECT_TRUE(posted.load());
    gate->RemoveListener(&locker);

    // The timer variant waits on the message thread too, after the caller returned.
    dialogs->showMessageBoxAndWaitInThread(Icon::InfoIcon, "Later", "M");
    EXPECT_TRUE(Shown());
    Click("0");
    // Pumps instead of just waiting: this box is waited for on the message thread, which is the
    // thread running the test.
    ASSERT_TRUE(testsupport::pumpUntil([] { return !Shown(); }, 30000));
}

TEST_F(DialogsTest, WaitsEndWithCancelWhenTheLastConnectionClosesOrTheApplicationQuits)
{
    // The interface vanishes mid-question: the box ends once the grace for a reload is over.
    const webtest::ScopedReconnectGrace grace(100);
    // The client creates this file once its registration has been answered. The box is opened only
    // after that, so there is a connection whose closing can end it.
    const std::string flag = temp.file("shown");
    auto peer = std::async(std::launch::async, [&] {
        return Peer("[" + Step("connect") + "," + Step("send", Fields({"registparam", AlertParameter::kID_ShowAlertWindow})) +
                    "," + Step("recv_until", Fields({"value", AlertParameter::kID_ShowAlertWindow, "o", "0"})) + "," +
                    Step("touch", "\"path\":\"" + flag + "\"") + "," +
                    Step("recv_until", Fields({"value", AlertParameter::kID_ShowAlertWindow, "o", "1"})) + "," +
                    Step("close") + "]");
    });
    ASSERT_TRUE(webtest::WaitFor([&] { return std::filesystem::exists(flag); }));
    // Nobody clicks in this part. The client leaves as soon as it sees the box, and that alone has
    // to produce the Cancel.
    auto answer = Ask([] { return DialogManager::showOkCancelBox(Icon::NoIcon, "T", "M"); });
    ASSERT_TRUE(Ready(answer, 30));
    EXPECT_FALSE(answer.get());
    peer.get();

    // Quitting answers the open box and every later one at once.
    auto open = Ask([] { return DialogManager::showOkCancelBox(Icon::NoIcon, "T", "M"); });
    ASSERT_TRUE(webtest::WaitFor(Shown));
    ProcessControlParameter::aboutToQuit();
    ASSERT_TRUE(Ready(open, 30));
    EXPECT_FALSE(open.get());
    // Called directly on the test's thread with no click to follow, so it returns only because a
    // box asked for after the quit has begun is not waited for.
    EXPECT_FALSE(DialogManager::showOkCancelBox(Icon::NoIcon, "After", "M"));
}

TEST_F(DialogsTest, APythonWebSocketClientSeesTheBoxInOrderAndItsClickIsTheAnswer)
{
    const std::string flag = temp.file("registered");
    std::string plan = "[" + Step("connect");
    for (const auto& address : kAlertAddresses)
        plan += "," + Step("send", Fields({"registparam", address}));
    plan += "," + Step("recv_until", Fields({"registered", AlertParameter::kID_ButtonClick, "i", "0"}));
    plan += "," + Step("recv_until", Fields({"value", AlertParameter::kID_ButtonClick, "i", "0"}));
    plan += "," + Step("touch", "\"path\":\"" + flag + "\"");
    plan += "," + Step("recv_until", Fields({"value", AlertParameter::kID_ShowAlertWindow, "o", "1"}));
    // The client sends the click itself, after seeing the box shown; the test never calls Click
    // here, so a true answer can only have come over the socket.
    plan += "," + Step("send", Fields({"setvalue", AlertParameter::kID_ButtonClick, "i", "1"}));
    plan += "," + Step("recv_until", Fields({"value", AlertParameter::kID_ShowAlertWindow, "o", "0"}));
    plan += "," + Step("close") + "]";
    auto peer = std::async(std::launch::async, [&] { return Peer(plan); });
    ASSERT_TRUE(webtest::WaitFor([&] { return std::filesystem::exists(flag); }));
    const bool ok = DialogManager::showOkCancelBoxWithCheckBox(Icon::QuestionIcon, "Replace?", "a.wav", "All", "", "",
                                                               "", true);
    EXPECT_TRUE(ok);
    const auto received = peer.get();
    // After the registrations: the box's pushes in the order they were written.
    const Strings lastRegistration = {"value", AlertParameter::kID_ButtonClick, "i", "0"};
    // Everything up to this message answers the registrations and is left out of the order.
    const auto start = std::find(received.begin(), received.end(), lastRegistration);
    ASSERT_NE(start, received.end());
    Strings order;
    for (auto it = start + 1; it != received.end(); ++it) {
        // One parameter may push several messages in a row, such as its type and its value; these
        // count once. Only neighbours are merged, so the window's showing and hiding, with the
        // click between them, both stay in the list.
        if (it->size() >= 2 && (order.empty() || order.back() != (*it)[1]))
            order.push_back((*it)[1]);
    }
    EXPECT_EQ(order, (Strings{AlertParameter::kID_IconType, AlertParameter::kID_Title, AlertParameter::kID_Message,
                              AlertParameter::kID_ButtonText, AlertParameter::kID_CheckBoxText,
                              AlertParameter::kID_CheckBoxVisible, AlertParameter::kID_CheckBoxState,
                              AlertParameter::kID_ShowAlertWindow,
                              AlertParameter::kID_ButtonClick, AlertParameter::kID_ShowAlertWindow}));
    bool cancelCaption = false;
    // The captions are fields 3 and 4 of the type message, so the client, too, sees Cancel as
    // button 0 and OK as button 1.
    for (const auto& fields : received)
        cancelCaption |= fields.size() == 5 && fields[0] == "type" && fields[1] == AlertParameter::kID_ButtonText &&
                         fields[3] == "Cancel" && fields[4] == "OK";
    EXPECT_TRUE(cancelCaption);
}

TEST_F(DialogsTest, FileChooserFoldersSurviveARestartInThePreferenceFile)
{
    // One folder for each chooser, so the list must be at least as long as the number of choosers.
    // It includes accented UTF-8 and a relative path, which must come back unchanged.
    const Strings folders = {"/music/lists", "/music/\xc3\xa9t\xc3\xa9", "relative/folder", "/pictures"};
    for (int i = 0; i < DialogManager::kNumFileChooserPaths; ++i)
        P(DialogManager::kFileChooserAddresses[i])->SetValue(ParameterValue(folders[size_t(i)].c_str()));
    // Released before the file is read, because the check is on what is on disk once the manager
    // has gone.
    DialogManager::ReleaseInstance();

    const auto bytes = testsupport::readFile(platform::Preferences::fileOf(CTHPreferences::kDomain));
    const std::string file(bytes.begin(), bytes.end());
    for (int i = 0; i < DialogManager::kNumFileChooserPaths; ++i) {
        EXPECT_NE(file.find(DialogManager::fileChooserPreferenceKey(i).toStdString()), std::string::npos) << i;
        // Searches the raw bytes, so the accented folder has to be stored as plain UTF-8 without
        // any escaping.
        EXPECT_NE(file.find(folders[size_t(i)]), std::string::npos) << i;
    }
    // A new run: nothing held in memory, the parameters made anew from the file.
    platform::Preferences::setFolder(temp.file("preferences"));
    THParameterManager::deleteInstance();
    AlertParameter::setup();
    // Assigned again because the old pointer went with the release above; TearDown then releases
    // this new instance.
    dialogs = DialogManager::CreateInstance();
    for (int i = 0; i < DialogManager::kNumFileChooserPaths; ++i)
        EXPECT_EQ(Text(DialogManager::kFileChooserAddresses[i]), folders[size_t(i)]) << i;
}

// ---- progress window and export manager ------------------------------------------------------

// A session that runs until it is told to end; counts what it is asked.
class FakeSession : public ExportSession {
public:
    // The counter belongs to the test because the manager deletes the sessions given to start; a
    // count kept in the session would be gone with it.
    FakeSession(const char* key, bool preparable, std::atomic<int>* cancels) : m_key(key), m_preparable(preparable), m_cancels(cancels) {}
    const char* getSessionNameKey() override { return m_key; }
    bool start() override { return true; }
    // Only counts. The session never reports an end of its own, so the test has to call
    // exportEnded itself.
    void cancel() override { ++*m_cancels; }

private:
    bool doPrepare() override { return m_preparable; }
    const char* m_key;
    bool m_preparable;
    std::atomic<int>* m_cancels;
};

TEST_F(DialogsTest, TheProgressWindowsButtonsProgressAndCancel)
{
    const std::string buttons = ProgressWindowParameter::kID_ButtonText;
    CommonProgressDialog common;
    EXPECT_FALSE(common.isProcessing());
    // Progress is a fraction held within 0 to 1: 1.5 becomes 1 and -2 becomes 0.
    common.updateProgress(1.5f);
    EXPECT_FLOAT_EQ(P(ProgressWindowParameter::kID_Progress)->GetValue().floatValue, 1.0f);
    common.updateProgress(-2.0f);
    EXPECT_FLOAT_EQ(P(ProgressWindowParameter::kID_Progress)->GetValue().floatValue, 0.0f);

    ExportManager* manager = ExportManager::CreateInstance();
    std::atomic<int> cancels{0};
    ASSERT_TRUE(manager->start(new FakeSession(ExportSessionNameKeys::kFileExport, true, &cancels)));
    EXPECT_TRUE(manager->getProgressDialog()->isProcessing());
    EXPECT_EQ(Text(ProgressWindowParameter::kID_Title), "Export");
    EXPECT_EQ(Choices(buttons), (Strings{"Cancel"}));
    EXPECT_EQ(manager->getCurrentSessionClass(), ExportManager::kFileExport);
    // Any click under the Cancel type cancels, from the job thread.
    Click("0", ProgressWindowParameter::kID_ButtonClick);
    // No button has index 7. It is accepted all the same, because under this type the value of the
    // click is not looked at.
    Click("7", ProgressWindowParameter::kID_ButtonClick);
    ASSERT_TRUE(jobs->waitUntilIdle(30000));
    EXPECT_GE(cancels.load(), 1);

    // A common dialog shown meanwhile publishes no button.
    common.show("Removing");
    // Both dialogs write the same window parameters, so showing this one removes the Cancel
    // caption although the export is still running.
    EXPECT_EQ(Choices(buttons), Strings{});
    EXPECT_EQ(P(buttons)->GetMaxValue().intValue, -1);
    EXPECT_TRUE(common.isProcessing());

    // No button: none published, and a click does nothing.
    manager->getProgressDialog()->setDialogType(ExportProgressDialog::eDialogTypeNoButton);
    manager->getProgressDialog()->show("Erasing");
    EXPECT_EQ(Choices(buttons), Strings{});
    const int before = cancels.load();
    Click("0", ProgressWindowParameter::kID_ButtonClick);
    ASSERT_TRUE(jobs->waitUntilIdle(30000));
    EXPECT_EQ(cancels.load(), before);
    // The type is static and outlives this dialog, so it is put back to Cancel for the steps that
    // follow, and again at the end of the test.
    manager->getProgressDialog()->setDialogType(ExportProgressDialog::eDialogTypeCancel);

    // One session at a time: refused while the window shows (start deletes the refused one;
    // prepare leaves it to the caller).
    ExportSession* held = manager->getCurrentSession();
    EXPECT_FALSE(manager->start(new FakeSession(ExportSessionNameKeys::kNormalize, true, &cancels)));
    EXPECT_EQ(manager->getCurrentSession(), held);
    // May live on the stack because a refused prepare does not delete it; handing it to start
    // would.
    FakeSession second(ExportSessionNameKeys::kNormalize, true, &cancels);
    EXPECT_FALSE(manager->prepare(&second));
    manager->exportEnded(manager->getCurrentSession(), false);
    EXPECT_FALSE(manager->getProgressDialog()->isProcessing());
    EXPECT_EQ(manager->getCurrentSessionClass(), ExportManager::kNone);
    // The ended session is still held, although the class already reads as none. Do not take a
    // non-null session as a sign that an export is running.
    EXPECT_NE(manager->getCurrentSession(), nullptr);

    // A session that cannot be prepared is deleted and its window hidden again.
    EXPECT_FALSE(manager->start(new FakeSession(ExportSessionNameKeys::kDiscErase, false, &cancels)));
    EXPECT_EQ(manager->getCurrentSession(), nullptr);
    EXPECT_FALSE(manager->getProgressDialog()->isProcessing());
    EXPECT_TRUE(manager->exportShouldIgnoreWarning(nullptr, "Export_Warning", {}, {}));
    EXPECT_FALSE(manager->exportShouldRepeat(nullptr));

    // Progress reaches the bar and the message on the message thread; the burn's cancelling
    // status only removes the button.
    ASSERT_TRUE(manager->start(new FakeSession(ExportSessionNameKeys::kDiscBurn, true, &cancels)));
    // Progress comes in as a percentage, 40 giving 0.4 on the bar, and the status is a text key:
    // "Button_Cancel" is shown as "Cancel". That text has no place for the argument, which
    // therefore leaves no trace.
    manager->exportProgressUpdated(manager->getCurrentSession(), 40.0, "Button_Cancel", {"ignored"});
    ASSERT_TRUE(testsupport::pumpUntil([] { return Text(ProgressWindowParameter::kID_Message) == "Cancel"; }, 30000));
    EXPECT_FLOAT_EQ(P(ProgressWindowParameter::kID_Progress)->GetValue().floatValue, 0.4f);
    manager->exportProgressUpdated(manager->getCurrentSession(), 90.0, ExportSessionNameKeys::kDiscBurnCancelling, {});
    EXPECT_EQ(Choices(buttons), Strings{});
    EXPECT_EQ(ExportProgressDialog::getCurrentDialogType(), ExportProgressDialog::eDialogTypeNoButton);
    manager->getProgressDialog()->setDialogType(ExportProgressDialog::eDialogTypeCancel);
    // Released while the counter still exists, since the session the manager holds points to it.
    ExportManager::ReleaseInstance();
}

// ---- the browser shell and the quit --------------------------------------------------------

TEST_F(DialogsTest, TheBrowserShellGetsThePortAsItsOnlyArgument)
{
    WebBrowserProcess browser;
    EXPECT_EQ(Int(ProcessControlParameter::kID_TonehavenPID), int(::getpid()));
    // The space and the accented letter check that the program's path is passed on whole.
    const std::string programs = temp.file("programs \xc3\xa9");
    ASSERT_TRUE(std::filesystem::create_directories(programs));
    platform::Launcher::setProgramsFolder(programs);
    const std::string expectedPort = std::to_string(PortScanner::getInstance()->port());

    // Missing.
    EXPECT_FALSE(browser.launch());
    // Present: recorded, then really started with one argument.
    const std::string shell = programs + "/" + WebBrowserProcess::kBrowserProgram;
    const std::string out = temp.file("arguments");
    // The script writes the number of arguments and then each one on its own line. It writes to a
    // temporary name and renames it at the end, so the file the test waits for is complete as soon
    // as it exists.
    ASSERT_TRUE(testsupport::writeFile(shell, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out + ".tmp'\nmv '" + out +
                                                  ".tmp' '" + out + "'\n"));
    ::chmod(shell.c_str(), 0755);
    platform::Launcher::setRecording(true);
    platform::Launcher::clearRecordedRequests();
    EXPECT_TRUE(browser.launch());
    const auto requests = platform::Launcher::recordedRequests();
    platform::Launcher::setRecording(false);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].arguments, Strings{expectedPort});
    EXPECT_EQ(requests[0].path, shell);
    EXPECT_TRUE(browser.launch());
    ASSERT_TRUE(webtest::WaitFor([&] { return std::filesystem::exists(out); }));
    const auto written = testsupport::readFile(out);
    EXPECT_EQ(std::string(written.begin(), written.end()), "1\n" + expectedPort + "\n");

    // A file that cannot be executed: the exec fails, and so does the launch.
    ASSERT_TRUE(testsupport::writeFile(shell, std::string("\x7f" "ELF broken")));
    ::chmod(shell.c_str(), 0755);
    EXPECT_FALSE(browser.launch());
    platform::Launcher::setProgramsFolder("");
}

TEST_F(DialogsTest, AboutToQuitRepliesDisablesTheSocketsAndQuitsOnceTheInterfaceLetGo)
{
    // Reached twice (the interface's request and an export's end): still one timer, one quit.
    ProcessControlParameter::aboutToQuit();
    ProcessControlParameter::aboutToQuit();
    EXPECT_EQ(Int(ProcessControlParameter::kID_QuitReply), 1);
    EXPECT_FALSE(WebSocketRequestHandler::enableSocket.load());
    EXPECT_EQ(numRunningQuitTimers(), 1);
    // No connection holds QuitReply: the timer's first tick posts the quit once.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !quits.performed.empty(); }, 30000));
    EXPECT_EQ(numRunningQuitTimers(), 0);
    // Keeps pumping for a while after the first quit, so that a second one would arrive and fail
    // the exact comparison below.
    testsupport::pumpMessages(20);
    EXPECT_EQ(quits.performed, (std::vector<int>{kFrameworkQuitCommand}));

    // The interface's quit request asks for the safe quit (command 8) on the message thread.
    quits.performed.clear();
    Click("", ProcessControlParameter::kID_QuitRequest);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !quits.performed.empty(); }, 30000));
    EXPECT_EQ(quits.performed, (std::vector<int>{ProcessControlParameter::kQuitSafelyCommand}));
}

TEST_F(DialogsTest, AboutToQuitWritesTheDevicePreferencesAndClosesTheDevice)
{
    auto& hal = platform::sim::SimHal::Install();
    hal.reset();
    hal.addDevice(platform::sim::DeviceSpec::BuiltIn());
    CTHAudioDeviceManager* devices = CTHAudioDeviceManager::getInstance();
    devices->initialize();
    // open returns an error text, so an empty string means success. The 48000 asked for here is
    // the rate looked for in the stored preferences below.
    ASSERT_EQ(devices->open("Built-in Audio", "Built-in Audio", 48000, 0, 0, 256), "");
    ProcessControlParameter::aboutToQuit();
    EXPECT_EQ(devices->getCurrentDevice(), nullptr);
    EXPECT_FALSE(devices->isRunning());
    // Setting the folder again drops what is held in memory, so the rate is read back from the
    // file.
    platform::Preferences::setFolder(temp.file("preferences"));
    CGfcPreferences stored;
    ASSERT_TRUE(stored.Open(MakerIds::PreferenceDomain("Tonehaven").c_str()));
    const auto rate = stored.ReadString("AudioSampleRate");
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->utf8(), "48000");
    // The device manager goes before the simulated hardware it was using is reset.
    delete devices;
    hal.reset();
}

}  // namespace
