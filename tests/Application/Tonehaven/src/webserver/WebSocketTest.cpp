// The parameter protocol on "/ws" against python3-websockets (tests/.../scripts/ws_plan.py run
// as a child): registrations, reads, sets through the job thread, string sets, pushes, bad
// input, origins, limits and the quit at the last close.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <filesystem>
#include <future>
#include <iostream>
#include <random>
#include <sstream>

#include "ParameterJobManager.h"
#include "THParameterManager.h"
#include "WebServerTestSupport.h"
#include "WsPlan.h"
#include "WebSocketRequestHandler.h"
#include "application/DialogUtil.h"
#include "commands/CommandManager.h"

using Tonehaven::CommandManager;
using Fields = std::vector<std::string>;

namespace {

// Holds an ellipsis and two CJK characters, spelled as UTF-8 bytes so that the encoding of the
// source file plays no part. SetUp stores it in ProgressWindow/Title, and the first test expects
// the same bytes back from the client.
const char* const kTitle = "Exportieren \xe2\x80\xa6 \xe6\x97\xa5\xe6\x9c\xac";

// Writes the text as a JSON string literal. Only the quote, the backslash and bytes below 0x20 are
// escaped; bytes from 0x80 up pass through unchanged, so the input has to be UTF-8 already. Bytes
// that are not go through Hex instead.
std::string Json(const std::string& text)
{
    std::string out = "\"";
    // Unsigned matters here: where plain char is signed, a UTF-8 byte such as 0xc3 would be
    // negative, pass the test for being below 0x20 and be escaped as a control character.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string Json(const Fields& fields)
{
    std::string out = "[";
    // The comma goes before each element but the first, so an empty list gives [] and a single
    // field has no trailing comma, which JSON would not accept.
    for (size_t i = 0; i < fields.size(); ++i)
        out += (i ? "," : "") + Json(fields[i]);
    return out + "]";
}

// Two lowercase digits for each byte, high half first, so 0xc3 0x28 gives c328. This is how bytes
// that are not valid text travel inside the JSON plan.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes)
        hex += {digits[c >> 4], digits[c & 15]};
    return hex;
}

// The steps of one run of the client script.
class Plan {
public:
    // Appends one JSON object and returns the plan for chaining. The text in more is pasted in as
    // it stands, so it must be complete members with their quotes but without braces: "n":120 on
    // connection a gives {"op":"recv_n","conn":"a","n":120}. An empty text adds no comma.
    Plan& step(const std::string& op, const std::string& more = "", const std::string& conn = "a")
    {
        m_steps.push_back("{\"op\":" + Json(op) + ",\"conn\":" + Json(conn) + (more.empty() ? "" : "," + more) + "}");
        return *this;
    }
    Plan& connect(const std::string& conn = "a") { return step("connect", "", conn); }
    Plan& send(const Fields& fields, const std::string& conn = "a") { return step("send", "\"fields\":" + Json(fields), conn); }
    Plan& recv(const Fields& fields, const std::string& conn = "a") { return step("recv", "\"fields\":" + Json(fields), conn); }
    Plan& recvUntil(const Fields& fields, const std::string& conn = "a")
    {
        return step("recv_until", "\"fields\":" + Json(fields), conn);
    }
    // Registers the address and reads the replies up to "registered".
    Plan& regist(const std::string& address, const std::string& letter, const std::string& conn = "a")
    {
        // The server answers a registration with type, min, max and then registered. Reading up to
        // registered leaves the value message that follows for the caller to read; execute
        // parameters send none.
        send({"registparam", address}, conn);
        return recvUntil({"registered", address, letter, "0"}, conn);
    }
    // This and waitFile are the rendezvous between the client process and the test: the client
    // touches a file the test waits for, or waits for a file the test writes. Steps after waitFile
    // therefore run only once the test has done its part.
    Plan& touch(const std::string& path) { return step("touch", "\"path\":" + Json(path)); }
    Plan& waitFile(const std::string& path) { return step("wait_file", "\"path\":" + Json(path)); }
    Plan& close(const std::string& conn = "a") { return step("close", "", conn); }

    std::string json() const
    {
        std::string out = "[\n";
        for (size_t i = 0; i < m_steps.size(); ++i)
            out += (i ? ",\n" : "") + m_steps[i];
        return out + "\n]\n";
    }

private:
    std::vector<std::string> m_steps;
};

// Each test describes the client's side as a Plan, runs it in a child process against the
// fixture's server, and checks the parameters, the connection count, the pending quits and the log
// from inside this process. Tests that must act in the middle of a plan run it with RunAsync and
// meet it through flag files. The parameter registry, the command manager and the socket switch
// are shared by the whole process, so TearDown puts them back for the next test.
class WebSocketTest : public webtest::ServerFixture {
protected:
    void SetUp() override
    {
        // The call creates JUCE's message manager if there is none yet, which makes the thread
        // running the test the message thread.
        juce::MessageManager::getInstance();
        commands = CommandManager::CreateInstance();
        // The server's log, kept for the checks of what bad input writes.
        savedErr = std::cerr.rdbuf(log.rdbuf());
        WebSocketRequestHandler::install();
        ServerFixture::SetUp();
        // The last close quits at once here; the test of the reconnect grace sets its own.
        WebEditServer::config()->set("WebSocketReconnectGraceMilliseconds", "0");
        auto* registry = THParameterManager::getInstance();
        title = registry->CreateStringParameter("ProgressWindow/Title", kTitle);
        execute = registry->CreateExecuteParameter("Test/Execute");
        slider = registry->CreateFloatParameter("Test/Float", 0.0f, 1.0f, 0.0f);
        onOff = registry->CreateOnOffParameter("Test/OnOff", true);
        // The three labels go with the index range 0 to 2 and the starting index 1, so a page that
        // registers this parameter reads min 0, max 2 and value 1.
        choice = registry->RegistParameter(new THParameter("Test/Choice", {"Low", "Mid", "High"}, 0, 2, 1));
        text = registry->CreateStringParameter("Test/Text", "");
        stringSet = registry->CreateStringSetParameter("Test/Set");
        stringSet->AddListener(&sets);
    }
    void TearDown() override
    {
        // The order matters. The server goes first, then the handlers are waited for, then the job
        // thread that carries out their sets; only after that can the listener and the parameters
        // go, because until then one of those threads could still reach them.
        server.reset();
        EXPECT_TRUE(webtest::WaitFor([] { return WebSocketRequestHandler::numConnections() == 0; }));
        EXPECT_TRUE(Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(30000));
        stringSet->RemoveListener(&sets);
        THParameterManager::deleteInstance();
        CommandManager::ReleaseInstance();
        // The stream must get its own buffer back before the fixture is destroyed, since log is a
        // member and std::cerr would otherwise write into a dead buffer. It comes late so that
        // messages from the shutdown are still collected.
        std::cerr.rdbuf(savedErr);
        // Two tests clear this static switch; left off, it would end the connections of the tests
        // that follow.
        WebSocketRequestHandler::enableSocket = true;
    }

    // Runs the plan to its end; the received messages in order.
    std::vector<Fields> Run(const Plan& plan)
    {
        // The counter gives each run in a test its own plan file, so a second plan does not
        // overwrite the first.
        const std::string file = temp.file("plan" + std::to_string(runs++) + ".json");
        EXPECT_TRUE(testsupport::writeFile(file, plan.json()));
        const auto result = webtest::RunPlan(port, file);
        // The output is cut in the failure message because some plans receive messages of a
        // mebibyte.
        EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
        return webtest::ReceivedMessages(result.output);
    }
    std::future<std::vector<Fields>> RunAsync(const Plan& plan)
    {
        // The plan is copied into the task, but the fixture is used through this. A future from
        // std::async waits in its destructor, so even a test that a failed ASSERT ends early does
        // not reach TearDown while the client is still running.
        return std::async(std::launch::async, [this, plan] { return Run(plan); });
    }
    std::string Log()
    {
        // Every handler has written its last line once none is left.
        EXPECT_TRUE(webtest::WaitFor([] { return WebSocketRequestHandler::numConnections() == 0; }));
        return log.str();
    }
    std::string Flag(const std::string& name) { return temp.file(name); }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
    // Counts whatever requests are pending, without looking at their kind. The tests read it as
    // the number of quits posted, so a test that posted another command would have to allow for
    // it.
    int Quits() const { return commands->getNumPendingRequests(); }

    // Stands in for the owner of the string set: it records what pages set and answers reads with
    // a fixed list. The answer does not depend on what was set, which is why the first test reads
    // two members back right after setting none.
    struct SetListener : ParameterBase::Listener {
        void ParameterReceiveStringSet(ParameterBase*, std::vector<std::string>& texts) override
        {
            // Sets arrive on another thread than the one that runs the test, so both sides take
            // the mutex around received.
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(texts);
        }
        void ParameterGetStringSet(ParameterBase*, std::vector<std::string>& texts) override
        {
            texts = {"/music/a.flac", "/music/b \xc3\xa9.dsf"};
        }
        std::mutex mutex;
        std::vector<std::vector<std::string>> received;
    } sets;

    CommandManager* commands = nullptr;
    std::stringstream log;
    std::streambuf* savedErr = nullptr;
    // Filled in by SetUp and owned by the registry, not by the fixture: they are not deleted here
    // and must not be used after deleteInstance.
    THParameter *title, *execute, *slider, *onOff, *choice, *text, *stringSet;
    int runs = 0;
};

TEST_F(WebSocketTest, RegistrationsReadsSetsAndPushes)
{
    const std::string T = "ProgressWindow/Title";
    Plan plan;
    plan.connect()
        .send({"registparam", T})
        .recv({"type", T, "s", "0"})
        .recv({"min", T, "s", ""})
        .recv({"max", T, "s", ""})
        .recv({"registered", T, "s", "0"})
        .recv({"value", T, "s", kTitle})
        // Unknown: nothing. Execute: no value, then a value push per execution.
        .send({"registparam", "No/Such"})
        .send({"registparam", "Test/Execute"})
        .recv({"type", "Test/Execute", "e", "0"})
        .recv({"min", "Test/Execute", "e", "0"})
        .recv({"max", "Test/Execute", "e", "1"})
        .recv({"registered", "Test/Execute", "e", "0"})
        .send({"gettype", "Test/Execute"})
        .recv({"type", "Test/Execute", "e", "0"})
        .send({"setvalue", "Test/Execute", "e", ""})
        .recv({"value", "Test/Execute", "e", "0"})
        .send({"registparam", "Test/OnOff"})
        .recv({"type", "Test/OnOff", "o", "off", "on"})
        .recvUntil({"value", "Test/OnOff", "o", "1"})
        .send({"registparam", "Test/Choice"})
        .recv({"type", "Test/Choice", "l", "Low", "Mid", "High"})
        .recv({"min", "Test/Choice", "l", "0"})
        .recv({"max", "Test/Choice", "l", "2"})
        .recv({"registered", "Test/Choice", "l", "0"})
        .recv({"value", "Test/Choice", "l", "1"})
        // A set that changes nothing pushes nothing: the next push is the later change.
        .regist("Test/Float", "f")
        .recv({"value", "Test/Float", "f", "0.000000"})
        .send({"setvalue", "Test/Float", "f", "0.5"})
        .recv({"value", "Test/Float", "f", "0.500000"})
        .send({"setvalue", "Test/Float", "f", "0.5"})
        .send({"setvalue", "Test/Float", "f", "0.25"})
        .recv({"value", "Test/Float", "f", "0.250000"})
        .send({"getmax", "Test/Float"})
        .recv({"max", "Test/Float", "f", "1.000000"})
        // String sets: members, none, and the members read back.
        .regist("Test/Set", "t")
        .recv({"value", "Test/Set", "t", "0"})
        .send({"setvalue", "Test/Set", "t", "/music/a.flac", "/music/b \xc3\xa9.dsf"})
        .send({"setvalue", "Test/Set", "t"})
        .send({"getvalue", "Test/Set", "t"})
        .recv({"value", "Test/Set", "t", "/music/a.flac", "/music/b \xc3\xa9.dsf"})
        // Another connection reads nothing it did not register itself.
        .connect("b")
        .send({"getvalue", T}, "b")
        .send({"getvalue", "Test/Float"}, "b")
        .regist("Test/Text", "s", "b")
        .recv({"value", "Test/Text", "s", ""}, "b")
        .close("b")
        // New choices push type, min, max and value.
        .touch(Flag("registered"))
        .recv({"type", "Test/Choice", "l", "A", "B"})
        .recv({"min", "Test/Choice", "l", "0"})
        .recv({"max", "Test/Choice", "l", "1"})
        .recv({"value", "Test/Choice", "l", "0"})
        .close();
    // The plan runs on another thread because the test has to change the choices while the client
    // is connected and waiting for the pushes.
    auto run = RunAsync(plan);
    ASSERT_TRUE(webtest::WaitFor([&] { return Exists(Flag("registered")); }));
    // Must not happen before the flag: the pushes would then mix with the replies the earlier
    // steps expect. The range shrinks from 0..2 to 0..1 and the value goes from 1 to 0, which the
    // four expected messages show.
    choice->resetStringListMinMaxValue({"A", "B"});
    run.get();
    // The last of the three float sets wins. The pushes the client has read prove that the job
    // thread is through with them.
    EXPECT_FLOAT_EQ(slider->GetValue().floatValue, 0.25f);
    std::lock_guard<std::mutex> lock(sets.mutex);
    // Two sets reached the listener, one with two members and one with none. An empty set is a set
    // of its own, not a request to be dropped, and the read adds nothing here.
    EXPECT_EQ(sets.received, (std::vector<std::vector<std::string>>{{"/music/a.flac", "/music/b \xc3\xa9.dsf"}, {}}));
}

TEST_F(WebSocketTest, BadInputIsLoggedAndIgnoredAndTheConnectionLives)
{
    // The fixed seed makes the random frames the same on each run, so a failure can be repeated.
    std::mt19937 random(58);
    Plan plan;
    // This registration comes first so that the value read after the bad input proves that the
    // same connection, with its registration, is still working.
    plan.connect().regist("Test/Float", "f").recv({"value", "Test/Float", "f", "0.000000"});
    // In order: a word without an address, an unknown word, nothing but separators, a binary frame
    // of four bytes, and a text frame that is not UTF-8, as 0xc3 must be followed by a
    // continuation byte and 0x28 is none. None of them may bring a reply, or the next recv would
    // read that instead of the value.
    plan.step("send_text", "\"text\":\"getvalue\"")
        .step("send_text", "\"text\":\"bogus\\u001fTest/Float\"")
        .step("send_text", "\"text\":\"\\u001f\\u001f\\u001f\"")
        .step("send_bytes", "\"hex\":\"00ff1f41\"")
        .step("send_raw_text_hex", "\"hex\":\"c328ff1f\"");
    for (int i = 0; i < 50; ++i) {
        // The remainder is 0 to 63, so a frame has 1 to 64 bytes and is not empty.
        std::string bytes(1 + random() % 64, '\0');
        for (char& c : bytes)
            c = char(random());
        plan.step("send_raw_text_hex", "\"hex\":\"" + Hex(bytes) + "\"");
    }
    // A flood of registrations for unknown addresses must leave nothing behind, which the check
    // for Unknown/5 samples. The fragments then cut a request inside its word and inside its
    // address; the value comes only if the server joins the pieces to getvalue, separator,
    // Test/Float.
    plan.step("send_many", "\"fields\":[\"registparam\",\"Unknown/\"],\"count\":100000")
        .step("send_fragments", "\"parts\":[\"getv\",\"alue\\u001fTest/Fl\",\"oat\"]")
        .recv({"value", "Test/Float", "f", "0.000000"})
        .step("ping", "\"data\":\"are you there\"")
        .send({"gettype", "Test/Float"})
        .recv({"type", "Test/Float", "f", "0"})
        .close();
    Run(plan);
    EXPECT_FALSE(WebSocketRequestHandler::isRegisteredParameter("Unknown/5"));
    EXPECT_FLOAT_EQ(slider->GetValue().floatValue, 0.0f);
    const std::string written = Log();
    // The second line shows the separator 0x1f written out as the four characters \x1F. The binary
    // message of 4 bytes is the one sent above as 00ff1f41.
    for (const char* line : {"receiveMsg getvalue: a request needs a word and an address; ignored",
                             "receiveMsg bogus\\x1FTest/Float: unknown request; ignored",
                             "WebSocket binary message of 4 bytes ignored", "bytes that are not UTF-8 text ignored"})
        EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written.substr(0, 2000);
    // No line of the log was forged by a received byte.
    EXPECT_EQ(written.find("\x1f"), std::string::npos);
    EXPECT_EQ(Quits(), 1);
}

TEST_F(WebSocketTest, OnlyThisServersPagesConnectAndTheLastCloseQuits)
{
    const std::string p = std::to_string(port);
    EXPECT_EQ(Get("/ws").status, 400);  // no upgrade: counts for nothing
    Plan plan;
    // The second origin begins with the server's own origin and goes on as another host name, so a
    // comparison of prefixes would let it in. The third differs in the scheme alone. Each must be
    // refused with 403 before a WebSocket exists.
    for (const std::string& origin : Fields{"http://evil.example", "http://127.0.0.1:" + p + ".evil.example",
                                     "https://127.0.0.1:" + p, "null"})
        plan.step("connect", "\"origin\":" + Json(origin) + ",\"expect_status\":403", "x");
    plan.step("connect", "\"origin\":" + Json("http://localhost:" + p), "a")
        .connect("b")
        .step("connect", "\"origin\":" + Json("http://127.0.0.1:" + p), "c")
        .touch(Flag("three"))
        .waitFile(Flag("checked"))
        .close("b")
        .close("c")
        .touch(Flag("one"))
        .waitFile(Flag("checked2"))
        .close("a");
    auto run = RunAsync(plan);
    ASSERT_TRUE(webtest::WaitFor([&] { return Exists(Flag("three")); }));
    // The four refused upgrades are not counted; only a, b and c are.
    EXPECT_EQ(WebSocketRequestHandler::numConnections(), 3);
    EXPECT_EQ(Quits(), 0);
    ASSERT_TRUE(testsupport::writeFile(Flag("checked"), std::string()));
    ASSERT_TRUE(webtest::WaitFor([&] { return Exists(Flag("one")); }));
    // The client may touch its flag before the server's handlers for b and c have finished, so the
    // count is waited for and not read once. After that, one page is left and no quit may have
    // been posted.
    ASSERT_TRUE(webtest::WaitFor([] { return WebSocketRequestHandler::numConnections() == 1; }));
    EXPECT_EQ(Quits(), 0);
    ASSERT_TRUE(testsupport::writeFile(Flag("checked2"), std::string()));
    run.get();
    ASSERT_TRUE(webtest::WaitFor([] { return WebSocketRequestHandler::numConnections() == 0; }));
    // The count drops before the closing connection posts its quit: wait for the post.
    EXPECT_TRUE(webtest::WaitFor([this] { return Quits() >= 1; }));
    EXPECT_EQ(Quits(), 1);
    EXPECT_NE(Log().find("WebSocket upgrade refused: Origin \"http://evil.example\" is not this server"), std::string::npos);
}

TEST_F(WebSocketTest, AfterTheLastCloseAPageThatComesBackInTheGraceKeepsTheApplication)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kGraceMs = 2000;
    // Replaces the 0 from SetUp, and has to be set before the plan starts, because its first close
    // already opens the grace.
    WebEditServer::config()->set("WebSocketReconnectGraceMilliseconds", std::to_string(kGraceMs));
    // A reload: the page's connection closes and a new one opens at once.
    Plan plan;
    plan.connect("a")
        .close("a")
        .connect("b")
        .touch(Flag("back"))
        .waitFile(Flag("checked"))
        .close("b");
    auto run = RunAsync(plan);
    ASSERT_TRUE(webtest::WaitFor([&] { return Exists(Flag("back")); }));
    // Past the end of the grace the application is still there.
    const auto back = Clock::now();
    // The moment is taken after the second page was seen, hence after the first one closed. 2500
    // ms from here is therefore past the 2000 ms that began with that close, and a quit still to
    // come from it would have been posted.
    ASSERT_TRUE(webtest::WaitFor([&] { return Clock::now() - back > std::chrono::milliseconds(kGraceMs + 500); }));
    EXPECT_EQ(Quits(), 0);
    EXPECT_EQ(WebSocketRequestHandler::numConnections(), 1);
    // The page goes for good: the quit comes once the grace has passed, not before. The page
    // closes only after the flag is written, so the quit cannot come earlier than the grace after
    // that moment; a loaded machine may delay what the test sees, never the other way round.
    const auto released = Clock::now();
    // 200 ms are taken off for timer tolerance, so a quit counts as too early when it comes less
    // than 1800 ms after the release.
    const auto grace = std::chrono::milliseconds(kGraceMs - 200);
    ASSERT_TRUE(testsupport::writeFile(Flag("checked"), std::string()));
    run.get();
    ASSERT_TRUE(webtest::WaitFor([] { return WebSocketRequestHandler::numConnections() == 0; }));
    // The quits are read before the clock. If the clock then still shows less than 1800 ms, the
    // reading was surely made inside the grace and must be 0; on a slower run the check is
    // skipped, as the quit may rightly be there.
    const int quitsAtClose = Quits();
    if (Clock::now() - released < grace) {
        EXPECT_EQ(quitsAtClose, 0);
    }
    ASSERT_TRUE(webtest::WaitFor([this] { return Quits() >= 1; }));
    EXPECT_GE(Clock::now() - released, grace);
    EXPECT_EQ(Quits(), 1);
    EXPECT_NE(Log().find("quitting unless a page connects within 2000 ms"), std::string::npos);
}

TEST_F(WebSocketTest, AfterTheQuitHandshakeTheLastCloseQuitsAtOnce)
{
    // With a grace of a minute, a quit that shows up soon after the close cannot have waited for
    // it.
    WebEditServer::config()->set("WebSocketReconnectGraceMilliseconds", "60000");
    Plan plan;
    plan.connect().touch(Flag("open")).waitFile(Flag("checked")).close();
    auto run = RunAsync(plan);
    ASSERT_TRUE(webtest::WaitFor([&] { return Exists(Flag("open")); }));
    // Cleared while the client is held at its waitFile step, so the connection was opened with
    // sockets enabled and closes with them disabled.
    WebSocketRequestHandler::enableSocket = false;
    ASSERT_TRUE(testsupport::writeFile(Flag("checked"), std::string()));
    run.get();
    EXPECT_TRUE(webtest::WaitFor([this] { return Quits() >= 1; }));
    EXPECT_EQ(Quits(), 1);
}

TEST_F(WebSocketTest, DisabledSocketsEndAfterTheirNextMessage)
{
    Plan plan;
    plan.connect().connect("b").touch(Flag("open")).waitFile(Flag("disabled"));
    // The address is unknown so that the request brings no reply; the next thing each client sees
    // is the close with code 1001, going away. Clearing the switch does not by itself end a
    // connection, it takes this message to do so.
    for (const std::string conn : {"a", "b"})
        plan.send({"gettype", "No/Such"}, conn).step("expect_close", "\"code\":1001", conn);
    auto run = RunAsync(plan);
    ASSERT_TRUE(webtest::WaitFor([&] { return Exists(Flag("open")); }));
    WebSocketRequestHandler::enableSocket = false;
    ASSERT_TRUE(testsupport::writeFile(Flag("disabled"), std::string()));
    run.get();
    EXPECT_TRUE(webtest::WaitFor([] { return WebSocketRequestHandler::numConnections() == 0; }));
}

TEST_F(WebSocketTest, MessagesUpToTheLimitArriveWholeAndLongerOnesClose)
{
    // 1 << 20 is 1048576 bytes, counted over the whole message and not just the value.
    constexpr int kLimit = 1 << 20;
    // The word, the address, the type letter and their three separators take 8 + 1 + 9 + 1 + 1 + 1
    // = 21 bytes, which leaves 1048555 for the value.
    const int fits = kLimit - int(std::string("setvalue\x1fTest/Text\x1fs\x1f").size());
    Plan plan;
    // The first long message is exactly 1048576 bytes and must come back whole as a push. The
    // second is one byte longer and must end the connection with 1009, message too big.
    plan.connect()
        .regist("Test/Text", "s")
        .recv({"value", "Test/Text", "s", ""})
        .step("send", "\"fields\":[\"setvalue\",\"Test/Text\",\"s\"],\"fill\":[\"x\"," + std::to_string(fits) + "]")
        .recv({"value", "Test/Text", "s", std::string(size_t(fits), 'x')})
        .step("send", "\"fields\":[\"setvalue\",\"Test/Text\",\"s\"],\"fill\":[\"y\"," + std::to_string(fits + 1) + "]")
        .step("expect_close", "\"code\":1009");
    Run(plan);
    // The refused value was one byte longer, so this size shows that the text still holds the
    // first one.
    EXPECT_EQ(text->GetValue().ToString().size(), size_t(fits));
}

TEST_F(WebSocketTest, ConnectionsAreBoundedWhileFilesAreStillServed)
{
    Plan plan;
    for (int i = 0; i < WebEditServer::kDefaultWebSocketConnections; ++i)
        plan.connect("c" + std::to_string(i));
    // One connection beyond the limit is answered with 503. The others stay open until the test
    // has fetched a file, because their closes come after waitFile.
    plan.step("connect", "\"expect_status\":503", "over").touch(Flag("full")).waitFile(Flag("served"));
    for (int i = 0; i < WebEditServer::kDefaultWebSocketConnections; ++i)
        plan.close("c" + std::to_string(i));
    auto run = RunAsync(plan);
    ASSERT_TRUE(webtest::WaitFor([&] { return Exists(Flag("full")); }));
    EXPECT_EQ(WebSocketRequestHandler::numConnections(), WebEditServer::kDefaultWebSocketConnections);
    // Fetched while the allowed connections are all in use: they must not take up the threads that
    // serve plain requests.
    const auto index = Get("/index.html");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<html>index</html>");
    ASSERT_TRUE(testsupport::writeFile(Flag("served"), std::string()));
    run.get();
}

TEST_F(WebSocketTest, PushesFromThreeThreadsArriveWhole)
{
    constexpr int kSets = 40;
    constexpr size_t kLength = 256 * 1024;  // more than a socket send takes at once: sends split
    std::vector<THParameter*> texts;
    Plan plan;
    plan.connect();
    for (int t = 0; t < 3; ++t) {
        const std::string address = "Test/Push" + std::to_string(t);
        texts.push_back(THParameterManager::getInstance()->CreateStringParameter(address, ""));
        plan.regist(address, "s").recv({"value", address, "s", ""});
    }
    // Three threads with 40 sets each make 120 pushes, about 30 MiB for this one client to read.
    plan.touch(Flag("registered")).step("recv_n", "\"n\":" + std::to_string(3 * kSets)).close();
    auto run = RunAsync(plan);
    ASSERT_TRUE(webtest::WaitFor([&] { return Exists(Flag("registered")); }));
    std::vector<std::thread> setters;
    for (int t = 0; t < 3; ++t)
        setters.emplace_back([&, t] {
            // The leading number makes each value differ from the one before, as a set that
            // changes nothing is not pushed. Thread 1 sends 0, 1, 2 and so on, each followed by
            // 262144 letters b, so a piece of another thread's push inside it would show. t is
            // captured by value because the loop goes on changing it.
            for (int n = 0; n < kSets; ++n)
                texts[t]->SetValue(ParameterValue((std::to_string(n) + std::string(kLength, char('a' + t))).c_str()));
        });
    for (auto& s : setters)
        s.join();
    const auto received = run.get();
    // For each thread, the number its next push must begin with. The threads may interleave with
    // each other in any way; only the order within one thread is fixed.
    std::vector<int> next(3, 0);
    int pushes = 0;
    for (const Fields& f : received) {
        // Leaves out the replies to the registrations and the empty starting values, so that only
        // the pushes are counted.
        if (f.size() != 4 || f[0] != "value" || f[1].rfind("Test/Push", 0) != 0 || f[3].empty())
            continue;
        // The last character of the address is the thread's number, which works as long as there
        // are fewer than ten threads.
        const int t = f[1].back() - '0';
        ++pushes;
        // Each thread's pushes whole and in the order it made them.
        EXPECT_EQ(f[3], std::to_string(next[t]++) + std::string(kLength, char('a' + t)));
    }
    EXPECT_EQ(pushes, 3 * kSets);
}

// A batch of pushes (a timer tick) on two python3-websockets pages: every value the batch set
// arrives whole and in the order it was set, texts of every frame-length form (7-, 16- and
// 64-bit); nothing of the batch leaves before it ends, except where another thread pushes on
// the same connection in the middle (what was collected goes first, then that push), where a
// pause opens, or where a nested batch ends (which sends nothing yet).
TEST_F(WebSocketTest, ABatchsPushesArriveInOrderWholeAndOnlyAtItsEnd)
{
    auto* registry = THParameterManager::getInstance();
    THParameter* other = registry->CreateStringParameter("Test/Other", "");
    // The order in which the batch sets the values, as the pages must receive them.
    std::vector<Fields> sent;
    // Sets the value and notes the message it must cause. It is also called from the second thread
    // below; sent has no lock and relies on the join right after that call.
    auto setText = [&](THParameter* parameter, const std::string& value) {
        parameter->SetValue(ParameterValue(value.c_str()));
        sent.push_back({"value", parameter->address, "s", value});
    };
    // The expected text is made by the parameter's own formatting, so 0.25 is expected as
    // 0.250000.
    auto setFloat = [&](float value) {
        slider->SetValue(ParameterValue(value));
        sent.push_back({"value", "Test/Float", "f", ParameterValue(value).ToString()});
    };
    const std::vector<std::string> addresses = {"Test/Float", "Test/Text", "Test/Other"};
    // The number of setText and setFloat calls below, the one from the other thread included. A
    // new call has to be counted here too, since recv_n waits for exactly this many messages on
    // each page.
    constexpr int kPushes = 13;
    Plan plan;
    for (const char* conn : {"a", "b"}) {
        plan.connect(conn);
        plan.regist("Test/Float", "f", conn).recv({"value", "Test/Float", "f", "0.000000"}, conn);
        plan.regist("Test/Text", "s", conn).recv({"value", "Test/Text", "s", ""}, conn);
        plan.regist("Test/Other", "s", conn).recv({"value", "Test/Other", "s", ""}, conn);
    }
    plan.touch(Flag("registered"));
    for (const char* conn : {"a", "b"})
        plan.step("recv_n", "\"n\":" + std::to_string(kPushes), conn);
    plan.close("a").close("b");
    auto run = RunAsync(plan);
    ASSERT_TRUE(webtest::WaitFor([&] { return Exists(Flag("registered")); }));

    // A page of this process's own, to see when bytes leave.
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws", Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    Poco::Net::WebSocket own(session, request, response);
    // A push that does not come ends the test with a timeout after 30 seconds instead of blocking
    // it for good.
    own.setReceiveTimeout(Poco::Timespan(30, 0));
    auto receive = [&own] {
        // This form of receiveFrame enlarges the buffer to the size of the frame, so the text of
        // 70000 bytes needs no size set beforehand.
        Poco::Buffer<char> buffer(0);
        int flags = 0;
        own.receiveFrame(buffer, flags);
        return WebSocketRequestHandler::splitFields(std::string(buffer.begin(), buffer.size()));
    };
    const std::string registration = std::string("registparam\x1f") + "Test/Text";
    own.sendFrame(registration.data(), int(registration.size()));
    // Reads away the replies to the registration, up to and including the starting value, so that
    // anything found later is a push.
    for (Fields f = receive(); f[0] != "value"; f = receive()) {
    }
    // Looks without waiting, so it tells only whether bytes are there at this moment.
    auto nothingArrived = [&own] { return !own.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ); };

    // Longer than 65535 bytes, the most a 16-bit frame length can state.
    const std::string longest(70000, 'L');
    {
        // Collecting lasts as long as this object lives; the closing brace of the block is what
        // sends the rest.
        const WebSocketRequestHandler::PushBatch tick;
        EXPECT_TRUE(WebSocketRequestHandler::PushBatch::isCollecting());
        setFloat(0.25f);
        setText(text, "tick \xc3\xa9 1");
        setText(text, std::string(300, 'm'));  // 16-bit length
        setFloat(0.5f);
        EXPECT_TRUE(nothingArrived());
        // Another thread's push on the same connections: behind what the batch collected.
        std::thread([&] { setText(other, "from another thread"); }).join();
        setText(text, longest);  // 64-bit length
        {
            const WebSocketRequestHandler::PushBatch nested;
            setFloat(0.75f);
            setText(text, "nested");
        }
        // The other thread's push did not let anything out to this connection either: it
        // registered only Test/Text, while that push was for Test/Other and went to the pages a
        // and b.
        EXPECT_TRUE(nothingArrived()) << "a nested batch's end sends nothing";
        setFloat(1.0f);
        {
            // Opening the pause sends what was collected, and sets made during it go out at once.
            // Its end returns to collecting for the batch that is still open.
            const WebSocketRequestHandler::PushBatch::Pause pause;
            EXPECT_FALSE(WebSocketRequestHandler::PushBatch::isCollecting());
            // Nine values have been set by now, but this connection receives only the four of
            // Test/Text: the floats and Test/Other are not registered on it.
            EXPECT_EQ(receive(), Fields({"value", "Test/Text", "s", "tick \xc3\xa9 1"}));
            EXPECT_EQ(receive(), Fields({"value", "Test/Text", "s", std::string(300, 'm')}));
            EXPECT_EQ(receive(), Fields({"value", "Test/Text", "s", longest}));
            EXPECT_EQ(receive(), Fields({"value", "Test/Text", "s", "nested"}));
            setText(text, "paused");
            EXPECT_EQ(receive(), Fields({"value", "Test/Text", "s", "paused"}));
        }
        EXPECT_TRUE(WebSocketRequestHandler::PushBatch::isCollecting());
        setText(text, "last \xe6\x97\xa5");
        setText(other, "end");
        setFloat(0.0f);
        EXPECT_TRUE(nothingArrived());
    }
    EXPECT_FALSE(WebSocketRequestHandler::PushBatch::isCollecting());
    EXPECT_EQ(receive(), Fields({"value", "Test/Text", "s", "last \xe6\x97\xa5"}));
    own.shutdown();
    // Guards the hand-counted constant: were it wrong, the two ranges taken from the end of the
    // received messages would be shifted.
    ASSERT_EQ(sent.size(), size_t(kPushes));

    const auto received = run.get();
    // Without this check the iterators below could be moved to before the first message.
    ASSERT_GE(received.size(), size_t(2 * kPushes));
    // The last lines: page a's pushes, then page b's, each exactly as sent.
    const std::vector<Fields> a(received.end() - 2 * kPushes, received.end() - kPushes), b(received.end() - kPushes, received.end());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(a[i], sent[i]) << i;
        EXPECT_EQ(b[i], sent[i]) << i;
    }
}

TEST_F(WebSocketTest, APeerVanishingMidFrameEndsOnlyItsConnection)
{
    auto socket = webtest::Connect(port);
    ASSERT_TRUE(webtest::SendAll(socket, "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                         "Sec-WebSocket-Version: 13\r\n\r\n"));
    std::string response;
    char buffer[1024];
    // The reply may come in several pieces, so it is read up to the blank line that ends its
    // header. A closed connection gives 0 bytes and ends the test here instead of looping.
    while (response.find("\r\n\r\n") == std::string::npos) {
        const int n = socket.receiveBytes(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        response.append(buffer, size_t(n));
    }
    EXPECT_EQ(webtest::StatusOf(response), 101);
    ASSERT_TRUE(webtest::WaitFor([] { return WebSocketRequestHandler::numConnections() == 1; }));
    // A masked text frame announcing 4096 bytes, of which 10 come.
    ASSERT_TRUE(webtest::SendAll(socket, std::string("\x81\xfe\x10\x00" "abcd" "0123456789", 18)));
    // The frame sent is 18 bytes: 2 of header, 2 of length (0x1000 is 4096), 4 of mask and 10 of
    // content. The handler is left expecting 4086 more when the socket closes, and must treat that
    // as the end of the connection.
    socket.close();
    ASSERT_TRUE(webtest::WaitFor([] { return WebSocketRequestHandler::numConnections() == 0; }));
    // The count drops before the closing connection posts its quit: wait for the post.
    EXPECT_TRUE(webtest::WaitFor([this] { return Quits() >= 1; }));
    EXPECT_EQ(Quits(), 1);
    // The server has to go on accepting pages and answering them after the broken connection.
    Plan plan;
    plan.connect().regist("Test/Float", "f").recv({"value", "Test/Float", "f", "0.000000"}).close();
    Run(plan);
}

}  // namespace

// The interface's windows: each "Show" parameter alone opens the set, whatever non-zero value
// it holds; and the start-up waits until a connection has registered all seven sort
// parameters (six are not enough), while the client is still connected.
TEST_F(WebSocketTest, DialogStateAndTheSortParametersTheInterfaceRegistered)
{
    using Tonehaven::DialogUtil;
    using Tonehaven::ParameterStartUpUtil;
    // The order counts: the loop below takes index 2 for the disc burn window, 3 for export, 4 for
    // the info editor and 5 for the preferences.
    const std::vector<std::string> windows = {
        "AboutWindow/ShowAboutWindow",     "Alert/ShowAlertWindow",           "DiscBurn/ShowDiscBurnWindow",
        "Export/ShowExportWindow",         "InfoEditor/ShowInfoEditorWindow", "Preferences/ShowPreferencesWindow",
        "ProgressWindow/ShowProgressWindow", "ShortcutKey/ShowListOfShortcutKeysWindow"};
    auto* registry = THParameterManager::getInstance();
    std::vector<THParameter*> shows;
    // The range up to 5 leaves room for a value other than 0 and 1, so that a window shown with 5
    // is tested as well.
    for (const std::string& address : windows)
        shows.push_back(registry->RegistParameter(
            new THParameter(address, ParameterDescriptor::TYPE_INTEGER, ParameterValue(0), ParameterValue(5), ParameterValue(0))));
    EXPECT_FALSE(DialogUtil::isAnyDialogsOpened());
    for (size_t i = 0; i < shows.size(); ++i) {
        // Even entries get 1 and odd ones 5. Each is set back to 0 at the end of its turn, so that
        // one parameter alone decides the answers.
        shows[i]->SetValue(ParameterValue(i % 2 == 0 ? 1 : 5));
        EXPECT_TRUE(DialogUtil::isAnyDialogsOpened()) << windows[i];
        EXPECT_EQ(DialogUtil::isDiscBurnWindowOpened(), i == 2) << windows[i];
        EXPECT_EQ(DialogUtil::isExportWindowOpened(), i == 3) << windows[i];
        EXPECT_EQ(DialogUtil::isInfoEditorWindowOpened(), i == 4) << windows[i];
        EXPECT_EQ(DialogUtil::isPreferencesWindowOpened(), i == 5) << windows[i];
        shows[i]->SetValue(ParameterValue(0));
    }
    shows[0]->SetValue(ParameterValue(1));
    shows[6]->SetValue(ParameterValue(1));
    EXPECT_TRUE(DialogUtil::isAnyDialogsOpened());
    shows[0]->SetValue(ParameterValue(0));
    shows[6]->SetValue(ParameterValue(0));
    EXPECT_FALSE(DialogUtil::isAnyDialogsOpened());

    const std::vector<std::string> sorts = {"SongListControl/SortByPlayOrder", "SongListControl/SortByTitle",
                                            "SongListControl/SortByArtist",    "SongListControl/SortByAlbum",
                                            "SongListControl/SortByTime",      "SongListControl/SortByGenre",
                                            "SongListControl/SortByFormat"};
    for (const std::string& address : sorts)
        registry->CreateExecuteParameter(address);
    // The parameters exist in the registry at this point, but no connection has registered them,
    // and that is what the check asks for.
    EXPECT_FALSE(ParameterStartUpUtil::hasAllSortParameterRegistered()) << "no interface yet";
    Plan plan;
    plan.connect();
    // Stops one short of the end, so the first six are registered here and the seventh only after
    // the test has checked that six do not suffice.
    for (size_t i = 0; i + 1 < sorts.size(); ++i)
        plan.regist(sorts[i], "e");
    plan.touch(Flag("six")).waitFile(Flag("checked six")).regist(sorts.back(), "e");
    plan.touch(Flag("seven")).waitFile(Flag("checked seven")).close();
    auto run = RunAsync(plan);
    ASSERT_TRUE(webtest::WaitFor([&] { return Exists(Flag("six")); }));
    EXPECT_FALSE(ParameterStartUpUtil::hasAllSortParameterRegistered());
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // client, which waits for it, goes on.
    std::ofstream(Flag("checked six")).put('x');
    ASSERT_TRUE(webtest::WaitFor([&] { return Exists(Flag("seven")); }));
    // Checked while the client is held at its last waitFile, because the registrations count only
    // as long as its connection is open.
    EXPECT_TRUE(ParameterStartUpUtil::hasAllSortParameterRegistered());
    std::ofstream(Flag("checked seven")).put('x');
    run.get();
}
