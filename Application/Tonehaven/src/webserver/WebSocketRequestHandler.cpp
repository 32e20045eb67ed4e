/*
 * Carries the parameter protocol over WebSockets, with one handler for each connection.
 * handleRequest upgrades the request and runs messageLoop, which joins frames into messages and
 * passes text to receiveMsg. Parameters registered there push their changes back through
 * listeners. Replies and pushes meet in sendFields, where m_sendMutex keeps frames whole and a
 * PushBatch on the calling thread collects them for one write. The live handlers and the count of
 * upgraded connections, shared under InstancesMutex, decide whether a connection is admitted and
 * when closing the last one quits the application.
 */
#include "WebSocketRequestHandler.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Net/WebSocketImpl.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>

#include "MLogger.h"
#include "ParameterJobManager.h"
#include "RequestHandlerFactory.h"
#include "THParameterManager.h"
#include "WebEditMessage.h"
#include "WebEditServer.h"
#include "WebEditServerConfig.h"
#include "HandlerSlot.h"
#include "commands/CommandManager.h"
#include "commands/KeyCommandUtil.h"
#include "module/ParameterModules.h"
#include "platform/system/SystemString.h"

using Poco::Net::WebSocket;

std::atomic<bool> WebSocketRequestHandler::enableSocket{true};

namespace {

// A text frame must be UTF-8, or the browser drops the connection. A file name that is not
// UTF-8 travels inside the program with each odd byte as a character U+DC80..U+DCFF (three
// bytes ED B2/B3 xx in the framework's strings); such a character, and any other byte that is
// not part of valid UTF-8, is sent as the replacement character U+FFFD, as the name is shown.
void MakeValidUtf8(std::string& text)
{
    if (text.empty() || platform::isWellFormedUtf8(text))
        return;
    std::string out;
    out.reserve(text.size() + 8);
    const std::string_view in(text);
    for (size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        // The lead byte tells the sequence's length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4,
        // and 0 stands for a byte that cannot start one. The whole sequence is then checked, so C3
        // A9 is copied as it is, while a lone C3 at the end of the text fails the length test and
        // is replaced.
        const size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length != 0 && i + length <= in.size() && platform::isWellFormedUtf8(in.substr(i, length))) {
            out.append(in.substr(i, length));
            i += length;
            continue;
        }
        out += "\xEF\xBF\xBD";
        // The mask 0xFE accepts both B2 and B3 as second byte. The three bytes are skipped
        // together so that one odd byte of a name shows as one replacement character, not three.
        // Other bad bytes advance by one, so that a valid character right behind them is still
        // found.
        const bool escapedByte = c == 0xED && i + 2 < in.size() &&
                                 (static_cast<unsigned char>(in[i + 1]) & 0xFE) == 0xB2 &&
                                 (static_cast<unsigned char>(in[i + 2]) & 0xC0) == 0x80;
        i += escapedByte ? 3 : 1;
    }
    text.swap(out);
}

// The live handlers and how many of them hold an upgraded connection.
std::mutex& InstancesMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Holds plain pointers. The constructor adds the handler and the destructor removes it before
// anything else, so a pointer found here can be used for as long as InstancesMutex is held.
std::set<WebSocketRequestHandler*>& Instances()
{
    static std::set<WebSocketRequestHandler*> instances;
    return instances;
}

int upgradedCount = 0;  // under InstancesMutex

// The whole text has to be a number: "30s" gives the fallback, and so does a value below least,
// which is not raised to it. With a least of 125, "100" therefore yields the fallback and not 125.
// The upper bound of 2^30 keeps the cast to int in range.
int Setting(const char* key, int fallback, int least)
{
    const std::string text = WebEditServer::config()->get(key);
    if (text.empty())
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value < least || value > (1L << 30))
        return fallback;
    return int(value);
}

MLogger& Log() { return *WebEditServer::logger(); }

// The interface texts arrive as UTF-8; anything else is a broken or hostile peer.
bool IsUtf8(const std::string& text)
{
    return juce::CharPointer_UTF8::isValidString(text.data(), int(text.size()));
}

// A short, printable sample of a rejected message for the log.
std::string Sample(const std::string& message)
{
    // A message of 250 bytes is logged as its first 200 and "...", 203 in all, which leaves room
    // for the words around it within the 1023 bytes logf can hold.
    constexpr size_t kMax = 200;
    return message.size() <= kMax ? message : message.substr(0, kMax) + "...";
}

// The calling thread's batch (PushBatch): how deep its scopes are nested and the connections
// on which it collected frames.
struct Batch {
    int depth = 0;
    // A handler may be deleted while it is listed here, so flushCollected looks each pointer up in
    // the live set before using it.
    std::vector<WebSocketRequestHandler*> touched;
};

Batch& ThisThreadsBatch()
{
    // Being the thread's own, the batch needs no lock, and an open batch on one thread does not
    // make other threads collect.
    thread_local Batch batch;
    return batch;
}

}  // namespace

// ---- the listener -----------------------------------------------------------------------

WebSocketRequestHandler::WSParameterListenerAndParameter::WSParameterListenerAndParameter(
    const std::string& address_, WebSocketRequestHandler* handler_, ParameterBase* parameter_)
    : address(address_), handler(handler_), parameter(parameter_)
{
}

WebSocketRequestHandler::WSParameterListenerAndParameter::~WSParameterListenerAndParameter()
{
    // Once the registry is gone, so are its parameters.
    if (parameter != nullptr && THParameterManager::hasInstance())
        parameter->RemoveListener(this);
}

void WebSocketRequestHandler::WSParameterListenerAndParameter::ParameterValueChanged(ParameterBase*)
{
    handler->sendValueByListener(address, parameter);
}

void WebSocketRequestHandler::WSParameterListenerAndParameter::ParameterMinValueChanged(ParameterBase*)
{
    handler->sendMinValueByListener(address, parameter);
}

void WebSocketRequestHandler::WSParameterListenerAndParameter::ParameterMaxValueChanged(ParameterBase*)
{
    handler->sendMaxValueByListener(address, parameter);
}

// The choices of a string list travel in its type message, so that goes first and the page has the
// new choices before the value that refers to them. Min, max and value follow in the order
// registParameter uses. Other types stop at the check.
void WebSocketRequestHandler::WSParameterListenerAndParameter::ParameterMeaningChanged(ParameterBase*)
{
    if (parameter == nullptr || parameter->GetParameterType() != ParameterDescriptor::TYPE_STRINGLIST)
        return;
    handler->sendTypeByListener(address, parameter);
    handler->sendMinValueByListener(address, parameter);
    handler->sendMaxValueByListener(address, parameter);
    handler->sendValueByListener(address, parameter);
}

// A run reaches the page as an ordinary value message. registParameter leaves that message out for
// this type, so that registering does not look like a run.
void WebSocketRequestHandler::WSParameterListenerAndParameter::ParameterExecuted(ParameterBase*)
{
    if (parameter != nullptr && parameter->GetParameterType() == ParameterDescriptor::TYPE_EXECUTE)
        handler->sendValueByListener(address, parameter);
}

// ---- statics ----------------------------------------------------------------------------

namespace {

HandlerSlot<std::function<void()>>& LastCloseSlot()
{
    static HandlerSlot<std::function<void()>> slot;
    return slot;
}

// After the last connection closed without the quit handshake (a reload of the page, or the
// window closed), waits for a page to connect again before the application is asked to quit:
// a reload must not end a running playback or export. A connection upgraded in the meantime
// disarms it. One thread, started on first use, waits for all of them.
class ReconnectGrace {
public:
    ~ReconnectGrace()
    {
        {
            // The flag is set under the mutex so that the thread cannot miss it between testing
            // m_stop and starting to wait. The join is required too: destroying a std::thread that
            // is still joinable terminates the process.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Arming again replaces both the deadline and the callback, and the notification makes the
    // waiting thread measure against the new deadline. A thread started here first blocks on
    // m_mutex until arm returns, so it sees the fields complete. The steady clock keeps the wait
    // independent of changes to the system time.
    void arm(int milliseconds, std::function<void()> expired)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        m_expired = std::move(expired);
        m_armed = true;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_changed.notify_all();
    }

    // Does not stop a callback that run has already taken out and is about to call. That is why
    // the callback armed by the handler's destructor counts the connections again itself.
    void disarm()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_armed = false;
        m_expired = nullptr;
        m_changed.notify_all();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Each wake-up returns to the top of the loop, so a spurious one, a new deadline, a disarm
        // and the stop flag are all handled by the same tests.
        while (!m_stop) {
            if (!m_armed) {
                m_changed.wait(lock);
                continue;
            }
            if (std::chrono::steady_clock::now() < m_deadline) {
                m_changed.wait_until(lock, m_deadline);
                continue;
            }
            // Disarmed before the call, so the callback runs once and an arm made meanwhile stays
            // in force.
            m_armed = false;
            std::function<void()> expired = std::move(m_expired);
            m_expired = nullptr;
            // The callback runs unlocked because it takes InstancesMutex through numConnections,
            // while upgrade holds InstancesMutex when it calls disarm, which takes m_mutex.
            // Calling it with m_mutex held would take the two locks in opposite orders and could
            // deadlock.
            lock.unlock();
            if (expired)
                expired();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    std::chrono::steady_clock::time_point m_deadline;
    std::function<void()> m_expired;
    bool m_armed = false;
    bool m_stop = false;
};

ReconnectGrace& TheReconnectGrace()
{
    static ReconnectGrace grace;
    return grace;
}

// The quit of the last close: the command, then the observers (no page is left to answer a box).
void QuitAfterLastClose()
{
    if (auto* commands = Tonehaven::CommandManager::GetInstance())
        commands->invokeInMessageThread(WebSocketRequestHandler::kQuitCommand);
    LastCloseSlot().call();
}

}  // namespace

std::function<void()> WebSocketRequestHandler::setLastCloseObserver(std::function<void()> observer)
{
    return LastCloseSlot().exchange(std::move(observer));
}

// Until this has run, "/ws" is looked up as a file. The command manager is fetched anew for each
// command rather than captured here, so a command posted while there is none is dropped.
void WebSocketRequestHandler::install()
{
    ProcessControlParameter::setCommandPoster([](int command) {
        if (auto* commands = Tonehaven::CommandManager::GetInstance())
            commands->invokeInMessageThread(command);
    });
    ShortcutKeyParameter::setKeyCommandHandler([](const std::string& text) { Tonehaven::dispatchKeyCommandText(text); });
    RequestHandlerFactory::setWebSocketHandlerMaker(
        [](const Poco::Net::HTTPServerRequest&) -> Poco::Net::HTTPRequestHandler* { return new WebSocketRequestHandler(); });
}

void WebSocketRequestHandler::cancelReconnectGrace() { TheReconnectGrace().disarm(); }

// InstancesMutex is held throughout, which keeps the handlers from being destroyed during the
// walk. The lock order is InstancesMutex first, then a handler's own mutex, as in flushCollected;
// code that holds a handler's mutex must not ask for InstancesMutex.
bool WebSocketRequestHandler::isRegisteredParameter(const std::string& address)
{
    std::lock_guard<std::mutex> guard(InstancesMutex());
    for (WebSocketRequestHandler* handler : Instances()) {
        std::lock_guard<std::mutex> registeredGuard(handler->m_registeredMutex);
        const auto found = handler->registered.find(address);
        if (found != handler->registered.end() && found->second->parameter != nullptr)
            return true;
    }
    return false;
}

int WebSocketRequestHandler::numConnections()
{
    std::lock_guard<std::mutex> guard(InstancesMutex());
    return upgradedCount;
}

const std::string& WebSocketRequestHandler::typeLetter(int parameterType)
{
    using namespace WebEditMessage;
    // The order follows the parameter type's number, so type 4 picks "l". A number outside 0 to 6
    // gets the integer letter instead of an index past the array.
    static const std::string* const letters[] = {&PTYPE_INTEGER,    &PTYPE_FLOAT, &PTYPE_STRING,  &PTYPE_STRINGSET,
                                                 &PTYPE_STRINGLIST, &PTYPE_ONOFF, &PTYPE_EXECUTE};
    if (parameterType < 0 || parameterType > 6)
        return PTYPE_INTEGER;
    return *letters[parameterType];
}

// Each separator adds a field, so n separators give n + 1 fields and a trailing one gives an empty
// last field. An empty message gives no fields at all. The byte searched for has to stay the same
// as FIELD_SEPARATOR, with which sendFields joins.
std::vector<std::string> WebSocketRequestHandler::splitFields(const std::string& message)
{
    std::vector<std::string> fields;
    if (message.empty())
        return fields;
    size_t start = 0;
    for (;;) {
        const size_t at = message.find('\x1f', start);
        if (at == std::string::npos) {
            fields.push_back(message.substr(start));
            return fields;
        }
        fields.push_back(message.substr(start, at - start));
        start = at + 1;
    }
}

// ---- life ---------------------------------------------------------------------------------

WebSocketRequestHandler::WebSocketRequestHandler()
{
    // Being in the live set does not count as a connection; upgradedCount goes up in upgrade.
    std::lock_guard<std::mutex> guard(InstancesMutex());
    Instances().insert(this);
}

// The order of the steps matters. The handler first leaves the live set, so other threads no
// longer find it, then its listeners go, so no parameter pushes into it, then the socket is closed
// under the send lock. The count is lowered last, because reaching zero can quit the application.
WebSocketRequestHandler::~WebSocketRequestHandler()
{
    {
        std::lock_guard<std::mutex> guard(InstancesMutex());
        Instances().erase(this);
    }
    // Each listener's removal waits out a push in progress, so none runs past this point.
    decltype(registered) listeners;
    decltype(m_dragFlagsHeld) dragFlags;
    {
        // The maps are emptied under the lock but destroyed after it, so a listener's removal,
        // which may have to wait, does not hold up a thread that needs m_registeredMutex.
        std::lock_guard<std::mutex> guard(m_registeredMutex);
        listeners.swap(registered);
        dragFlags.swap(m_dragFlagsHeld);
    }
    // A drag this page began and never ended ends with it, behind the values it sent.
    if (THParameterManager::hasInstance())
        for (const auto& [address, parameter] : dragFlags)
            Tonehaven::ParameterJobManager::getInstance()->setValue(parameter, address, "0");
    // Runs the listeners' destructors here rather than at the end of the function, so no push
    // arrives while the socket is being closed and reset.
    listeners.clear();

    bool hadSocket = false;
    {
        std::lock_guard<std::mutex> guard(m_sendMutex);
        if (socket) {
            hadSocket = true;
            try {
                // What a batch collected here was sent before the close.
                if (!m_closeSent && !m_sendFailed && writeCollectedLocked())
                    socket->sendFrame(nullptr, 0, int(WebSocket::FRAME_FLAG_FIN) | int(WebSocket::FRAME_OP_CLOSE));
            } catch (const Poco::Exception&) {
                // The peer is gone already.
            }
            m_closeSent = true;
            try {
                socket->close();
            } catch (const Poco::Exception&) {
            }
            socket.reset();
        }
    }
    if (hadSocket)
        Log().log("WebSocket connection closed.");

    bool last = false;
    // A refused handler was not counted, so it neither lowers the count nor passes for the last
    // one. The decrement and the test for zero share one lock, so of two connections closing
    // together just one is the last.
    if (m_counted) {
        std::lock_guard<std::mutex> guard(InstancesMutex());
        last = --upgradedCount == 0;
    }
    // Closing the last page of the interface quits the application: at once after the quit
    // handshake, else once no page has connected again within the grace (a reload).
    if (last) {
        const int grace = Setting("WebSocketReconnectGraceMilliseconds", kDefaultReconnectGraceMilliseconds, 0);
        if (!enableSocket || grace == 0) {
            QuitAfterLastClose();
        } else {
            Log().logf("Last WebSocket connection closed: quitting unless a page connects within %d ms", grace);
            TheReconnectGrace().arm(grace, [] {
                // Asked again at expiry, since a page may have connected just as the wait ended.
                if (numConnections() == 0)
                    QuitAfterLastClose();
            });
        }
    }
}

// ---- the connection ---------------------------------------------------------------------

WebSocketRequestHandler::Upgrade WebSocketRequestHandler::upgrade(Poco::Net::HTTPServerRequest& request,
                                                                  Poco::Net::HTTPServerResponse& response)
{
    using Poco::Net::HTTPResponse;
    // A page of another site must not drive the application through the visitor's browser:
    // only this server's own pages (or a local program, which sends no Origin) may connect.
    if (request.has("Origin")) {
        const std::string port = std::to_string(request.serverAddress().port());
        const std::string& origin = request.get("Origin");
        if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
            Log().logf("WebSocket upgrade refused: Origin \"%s\" is not this server", Sample(origin).c_str());
            response.setStatusAndReason(HTTPResponse::HTTP_FORBIDDEN);
            response.setContentLength(0);
            response.send();
            return Upgrade::kRefused;
        }
    }
    {
        // The test and the increment share one lock, so two upgrades at the same moment cannot
        // both take the last place. With a limit of 16 and 16 open, the next one gets status 503.
        // The place is taken before the handshake and given back below if that throws a
        // WebSocketException.
        std::lock_guard<std::mutex> guard(InstancesMutex());
        const int limit = Setting("WebSocketMaxConnections", WebEditServer::kDefaultWebSocketConnections, 1);
        if (upgradedCount >= limit) {
            m_counted = false;
        } else {
            ++upgradedCount;
            m_counted = true;
            TheReconnectGrace().disarm();
        }
    }
    if (!m_counted) {
        Log().log("WebSocket upgrade refused: too many connections");
        response.setStatusAndReason(HTTPResponse::HTTP_SERVICE_UNAVAILABLE);
        response.setContentLength(0);
        response.send();
        return Upgrade::kRefused;
    }
    try {
        // The constructor performs the handshake and sends the response; it throws when the
        // request is not a valid upgrade.
        auto upgraded = std::make_unique<WebSocket>(request, response);
        // Pushes are small frames sent back to back (a tick's meters, position and status):
        // without this, each waits for the peer's delayed acknowledgement of the one before.
        try {
            upgraded->setNoDelay(true);
        } catch (const Poco::Exception&) {
        }
        // sendFields and sendControl test socket under this mutex, so it is set under it as well.
        std::lock_guard<std::mutex> guard(m_sendMutex);
        socket = std::move(upgraded);
        return Upgrade::kUpgraded;
    } catch (const Poco::Net::WebSocketException& e) {
        // Not an upgrade after all: it counts for nothing, and quits nothing.
        {
            std::lock_guard<std::mutex> guard(InstancesMutex());
            --upgradedCount;
            m_counted = false;
        }
        Log().log(e);
        if (!response.sent()) {
            // The protocol wants a server that refuses a version to name the one it speaks.
            if (e.code() == WebSocket::WS_ERR_HANDSHAKE_UNSUPPORTED_VERSION)
                response.set("Sec-WebSocket-Version", WebSocket::WEBSOCKET_VERSION);
            response.setStatusAndReason(HTTPResponse::HTTP_BAD_REQUEST);
            response.setContentLength(0);
            response.send();
        }
        return Upgrade::kRefused;
    }
}

void WebSocketRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response)
{
    if (suspended)
        return;
    if (upgrade(request, response) != Upgrade::kUpgraded)
        return;
    // Bounds how long a write can hold m_sendMutex, and with it the pushing thread, when a page
    // does not read. The time-out then counts as a failed send and the peer is dropped.
    const int sendTimeout = Setting("WebSocketSendTimeoutSecond", kDefaultSendTimeoutSeconds, 0);
    socket->setSendTimeout(Poco::Timespan(sendTimeout, 0));
    // Zero waits without limit: a page that sends nothing for a long time is still a healthy
    // connection.
    socket->setReceiveTimeout(Poco::Timespan(0, 0));
    Log().log("WebSocket connection established.");
    try {
        messageLoop();
    } catch (const Poco::Exception& e) {
        Log().log(e);
    } catch (const std::exception& e) {
        Log().logf("WebSocket connection: %s", e.what());
    }
}

// Joins frames into messages: a text frame "ab" without the FIN flag and a continuation "cd" with
// it reach receiveMsg as "abcd". Ping and pong frames may come in between and leave the
// half-joined message alone. Returning ends the connection, as handleRequest returns after it.
void WebSocketRequestHandler::messageLoop()
{
    const size_t maxMessage = size_t(Setting("WebSocketMaxMessageBytes", kDefaultMaxMessageBytes, 125));
    std::string message;
    int messageOpcode = -1;  // the opcode of the message being joined, -1 between messages
    Poco::Buffer<char> frame(0);
    for (;;) {
        // receiveFrame appends to the buffer, so it has to be emptied before each frame.
        frame.resize(0, false);
        int flags = 0;
        int n = 0;
        // Bounds the whole message, not only its frame; control frames carry at most 125 bytes.
        socket->setMaxPayloadSize(int(std::max<size_t>(maxMessage - message.size(), 125)));
        try {
            // The catches below run from special to general: WebSocketException is a NetException,
            // which is an IOException. In another order the protocol errors, which are logged,
            // would end as silently as an ordinary disconnect.
            n = socket->receiveFrame(frame, flags);
        } catch (const Poco::Net::WebSocketException& e) {
            if (e.code() == WebSocket::WS_ERR_PAYLOAD_TOO_BIG) {
                Log().logf("WebSocket message longer than %zu bytes: connection closed", maxMessage);
                sendClose(WebSocket::WS_PAYLOAD_TOO_BIG);
            } else {
                Log().log(e);
            }
            return;
        } catch (const Poco::TimeoutException&) {
            return;
        } catch (const Poco::Net::NetException&) {
            return;  // reset or aborted by the peer
        } catch (const Poco::IOException&) {
            return;
        }
        // An empty but real frame still carries its opcode or FIN flag, for example 0x81 for an
        // empty text, so it is not mistaken for the end.
        if (n == 0 && flags == 0)
            return;  // the peer closed the connection
        const int opcode = flags & WebSocket::FRAME_OP_BITMASK;
        const std::string payload(frame.begin(), frame.size());
        switch (opcode) {
        case WebSocket::FRAME_OP_PING:
            // A pong has to return the ping's payload.
            sendControl(WebSocket::FRAME_OP_PONG, payload);
            break;
        case WebSocket::FRAME_OP_PONG:
            break;
        case WebSocket::FRAME_OP_CLOSE:
            // Answered with the peer's own status, as the protocol asks.
            sendControl(WebSocket::FRAME_OP_CLOSE, payload.substr(0, std::min<size_t>(payload.size(), 2)));
            return;
        case WebSocket::FRAME_OP_TEXT:
        case WebSocket::FRAME_OP_BINARY:
        case WebSocket::FRAME_OP_CONT:
            // A continuation needs an open message, and a text or binary frame needs that there is
            // none; the two sides differ exactly when that rule is broken.
            if ((opcode == WebSocket::FRAME_OP_CONT) != (messageOpcode != -1)) {
                Log().log(opcode == WebSocket::FRAME_OP_CONT ? "WebSocket continuation frame without a message: connection closed"
                                                             : "WebSocket message started inside another: connection closed");
                sendClose(WebSocket::WS_PROTOCOL_ERROR);
                return;
            }
            // The first frame alone tells text from binary; continuations carry the opcode 0.
            if (messageOpcode == -1)
                messageOpcode = opcode;
            // Needed beside the payload limit above, whose floor is 125 bytes. With a maximum of
            // 1000 and 950 bytes joined, a frame of 125 gets through there and is refused here at
            // 1075. The check also keeps message.size() within maxMessage, without which the
            // subtraction above would wrap around.
            if (message.size() + payload.size() > maxMessage) {
                Log().logf("WebSocket message longer than %zu bytes: connection closed", maxMessage);
                sendClose(WebSocket::WS_PAYLOAD_TOO_BIG);
                return;
            }
            message += payload;
            if (flags & WebSocket::FRAME_FLAG_FIN) {
                if (messageOpcode == WebSocket::FRAME_OP_BINARY)
                    Log().logf("WebSocket binary message of %zu bytes ignored: the protocol is text", message.size());
                else
                    receiveMsg(message);
                message.clear();
                messageOpcode = -1;
            }
            break;
        default:
            Log().logf("WebSocket frame of unknown opcode %d: connection closed", opcode);
            sendClose(WebSocket::WS_PROTOCOL_ERROR);
            return;
        }
        // Read after each handled frame, so a flag cleared while receiveMsg ran closes this
        // connection at once. Another connection notices it after its own next frame.
        if (!enableSocket) {
            sendClose(WebSocket::WS_ENDPOINT_GOING_AWAY);
            return;
        }
    }
}

// Fields go by position: word, address, type letter, then the value or the members of a set, as in
// setvalue, /A, f, 0.5. An address that this connection has not registered gets no answer, except
// that registparam registers it if such a parameter exists.
void WebSocketRequestHandler::receiveMsg(const std::string& received)
{
    using namespace WebEditMessage;
    // The text ends at its first NUL.
    const std::string message = received.substr(0, std::strlen(received.c_str()));
    if (message.empty())
        return;
    if (!IsUtf8(message)) {
        Log().logf("receiveMsg: %zu bytes that are not UTF-8 text ignored", message.size());
        return;
    }
    const std::vector<std::string> fields = splitFields(message);
    if (fields.size() < 2) {
        Log().logf("receiveMsg %s: a request needs a word and an address; ignored", Sample(message).c_str());
        return;
    }
    const std::string& word = fields[0];
    const std::string& address = fields[1];
    const std::string letter = fields.size() > 2 ? fields[2] : std::string();
    if (word == OP_R_REGISTPARAM) {
        registParameter(address);
    } else if (word == OP_R_SETVALUE) {
        if (letter == PTYPE_STRINGSET) {
            // The letter matched, so there are at least three fields and begin() + 3 is at most
            // end(). A request without members passes an empty set on.
            receiveStringSet(address, std::vector<std::string>(fields.begin() + 3, fields.end()));
            return;
        }
        ParameterBase* parameter = registeredParameter(address);
        if (parameter == nullptr || !THParameterManager::hasInstance())
            return;
        // A request that stops after the letter sets the empty text.
        const std::string text = fields.size() > 3 ? fields[3] : std::string();
        static const std::string kDragFlag = "/IsDragging";
        // Addresses ending in "/IsDragging" are remembered while their value is anything but "0",
        // so that the destructor can send the missing "0" if the page goes away in the middle of a
        // drag. The size test keeps the subtraction from wrapping on short addresses and excludes
        // the bare suffix.
        if (address.size() > kDragFlag.size() &&
            address.compare(address.size() - kDragFlag.size(), kDragFlag.size(), kDragFlag) == 0) {
            std::lock_guard<std::mutex> guard(m_registeredMutex);
            if (text == "0")
                m_dragFlagsHeld.erase(address);
            else
                m_dragFlagsHeld[address] = parameter;
        }
        Tonehaven::ParameterJobManager::getInstance()->setValue(parameter, address, text);
    } else if (word == OP_R_GETVALUE) {
        ParameterBase* parameter = registeredParameter(address);
        if (parameter == nullptr)
            return;
        if (letter == PTYPE_STRINGSET)
            sendStringSet(address, parameter);
        else
            sendValueByListener(address, parameter);
    } else if (word == OP_R_GETTYPE) {
        sendTypeByListener(address, registeredParameter(address));
    } else if (word == OP_R_GETMIN) {
        sendMinValueByListener(address, registeredParameter(address));
    } else if (word == OP_R_GETMAX) {
        sendMaxValueByListener(address, registeredParameter(address));
    } else {
        Log().logf("receiveMsg %s: unknown request; ignored", Sample(message).c_str());
    }
}

// Answers with type, min, max, "registered" and then the value, so the page knows the parameter's
// shape before "registered" arrives. The listener is added before these replies, so a change made
// meanwhile is pushed rather than lost, though that push may overtake some of them.
void WebSocketRequestHandler::registParameter(const std::string& address)
{
    THParameter* parameter = THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
    // The ID is a hash: an address that only shares another's ID is not that parameter.
    if (parameter == nullptr || parameter->address != address)
        return;
    {
        std::lock_guard<std::mutex> guard(m_registeredMutex);
        auto& slot = registered[address];
        // Registering the same address again adds no second listener, which would double every
        // push, but the replies are sent again.
        if (!slot) {
            slot = std::make_unique<WSParameterListenerAndParameter>(address, this, parameter);
            parameter->AddListener(slot.get());
        }
    }
    const std::string& letter = typeLetter(parameter->GetParameterType());
    sendTypeByListener(address, parameter);
    sendMinValueByListener(address, parameter);
    sendMaxValueByListener(address, parameter);
    sendFields({WebEditMessage::OP_S_REGISTERED, address, letter, "0"});
    if (parameter->GetParameterType() != ParameterDescriptor::TYPE_EXECUTE)
        sendValueByListener(address, parameter);
}

// Looks at this connection's registrations alone: a page has to register an address itself before
// it can read or set it, even if another page already has.
ParameterBase* WebSocketRequestHandler::registeredParameter(const std::string& address) const
{
    std::lock_guard<std::mutex> guard(m_registeredMutex);
    const auto found = registered.find(address);
    return found == registered.end() ? nullptr : found->second->parameter;
}

void WebSocketRequestHandler::receiveStringSet(const std::string& address, std::vector<std::string> members)
{
    ParameterBase* parameter = registeredParameter(address);
    if (parameter == nullptr || !THParameterManager::hasInstance())
        return;
    Log().logf("receiveStringSetFromClient: pname = %s", address.c_str());
    for (const std::string& member : members)
        Log().logf("\t%s", member.c_str());
    parameter->ReceiveStringSet(members);
}

// Each member becomes a field of its own behind the type letter: a set of A and B gives value,
// address, letter, A, B, and an empty set stops after the letter.
void WebSocketRequestHandler::sendStringSet(const std::string& address, ParameterBase* parameter)
{
    if (parameter == nullptr || !THParameterManager::hasInstance())
        return;
    std::vector<std::string> members;
    parameter->GetStringSet(members);
    std::vector<std::string> fields{WebEditMessage::OP_S_VALUE, address, typeLetter(parameter->GetParameterType())};
    fields.insert(fields.end(), members.begin(), members.end());
    sendFields(fields);
}

void WebSocketRequestHandler::sendValueByListener(const std::string& address, ParameterBase* parameter)
{
    if (parameter == nullptr || !THParameterManager::hasInstance())
        return;
    sendFields({WebEditMessage::OP_S_VALUE, address, typeLetter(parameter->GetParameterType()),
                parameter->GetValue().ToString()});
}

// receiveMsg passes the result of registeredParameter on unchecked, so the null test here is what
// drops a getmin for an unregistered address. The same holds for max and type.
void WebSocketRequestHandler::sendMinValueByListener(const std::string& address, ParameterBase* parameter)
{
    if (parameter == nullptr || !THParameterManager::hasInstance())
        return;
    sendFields({WebEditMessage::OP_S_MIN, address, typeLetter(parameter->GetParameterType()),
                parameter->GetMinValue().ToString()});
}

void WebSocketRequestHandler::sendMaxValueByListener(const std::string& address, ParameterBase* parameter)
{
    if (parameter == nullptr || !THParameterManager::hasInstance())
        return;
    sendFields({WebEditMessage::OP_S_MAX, address, typeLetter(parameter->GetParameterType()),
                parameter->GetMaxValue().ToString()});
}

// An on/off parameter is described by the fields type, address, o, off, on, and an integer by
// type, address, i, 0. For a string list the parameter supplies its own choices.
void WebSocketRequestHandler::sendTypeByListener(const std::string& address, ParameterBase* parameter)
{
    if (parameter == nullptr || !THParameterManager::hasInstance())
        return;
    const int type = parameter->GetParameterType();
    std::vector<std::string> fields{WebEditMessage::OP_S_TYPE, address, typeLetter(type)};
    if (type == ParameterDescriptor::TYPE_STRINGLIST) {
        parameter->GetTextChoices(fields);
    } else if (type == ParameterDescriptor::TYPE_ONOFF) {
        fields.push_back("off");
        fields.push_back("on");
    } else {
        fields.push_back("0");
    }
    sendFields(fields);
}

// A message takes one of three ways: collected while this thread is in a batch, written together
// with frames already collected, or sent directly. Joining and cleaning happen before the lock, so
// they delay no other sender. Without a usable socket the message is dropped silently.
void WebSocketRequestHandler::sendFields(const std::vector<std::string>& fields)
{
    std::string payload;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i != 0)
            payload += WebEditMessage::FIELD_SEPARATOR;
        payload += fields[i];
    }
    MakeValidUtf8(payload);
    Batch& batch = ThisThreadsBatch();
    std::lock_guard<std::mutex> guard(m_sendMutex);
    if (!socket || m_closeSent || m_sendFailed)
        return;
    if (batch.depth > 0) {
        appendFrame(m_collected, WebSocket::FRAME_TEXT, payload.data(), payload.size());
        // Listed once however many frames it collects, so the flush visits each connection once.
        if (std::find(batch.touched.begin(), batch.touched.end(), this) == batch.touched.end())
            batch.touched.push_back(this);
        return;
    }
    // Frames can be waiting here though this thread has no batch open, because another thread's
    // batch left them. Sending directly would overtake them. That batch's own flush then finds
    // nothing left and does no harm.
    if (!m_collected.empty()) {
        // Behind what a batch collected here, in the same write.
        appendFrame(m_collected, WebSocket::FRAME_TEXT, payload.data(), payload.size());
        writeCollectedLocked();
        return;
    }
    try {
        socket->sendFrame(payload.data(), int(payload.size()), WebSocket::FRAME_TEXT);
    } catch (const Poco::Exception&) {
        // A peer that does not read (time-out) or is gone gets nothing more; its loop ends.
        dropPeerLocked();
    }
}

// The caller holds m_sendMutex. Shutting down the receiving side wakes messageLoop from
// receiveFrame, so the connection ends on its own thread. The socket is not closed here because
// that thread may still be using it.
void WebSocketRequestHandler::dropPeerLocked()
{
    m_sendFailed = true;
    m_collected.clear();
    try {
        socket->shutdownReceive();
    } catch (const Poco::Exception&) {
    }
}

void WebSocketRequestHandler::appendFrame(std::string& out, int flags, const char* payload, size_t size)
{
    // RFC 6455 5.2, as POCO writes a frame of a server: the flags and opcode, the length in 7
    // bits, or 126 and 16 bits, or 127 and 64 bits (network order), no mask, the payload.
    out += char(flags & 0xff);
    // A text of 5 bytes gets the length byte 5. One of 300 bytes, 0x012C, gets 126, 0x01, 0x2C.
    if (size < 126) {
        out += char(size);
    } else if (size < 65536) {
        out += char(126);
        out += char(size >> 8);
        out += char(size & 0xff);
    } else {
        out += char(127);
        // For 70000 bytes, 0x11170, this writes five zero bytes and then 01 11 70.
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((uint64_t(size) >> shift) & 0xff);
    }
    out.append(payload, size);
}

// The caller holds m_sendMutex and has checked that there is a socket. True means that nothing is
// left to write, which includes an empty buffer; after false the peer has been dropped and nothing
// more may be sent.
bool WebSocketRequestHandler::writeCollectedLocked()
{
    if (m_collected.empty())
        return true;
    // Swapping two member buffers leaves m_collected empty and lets both keep their memory for the
    // next batch.
    m_writing.clear();
    m_writing.swap(m_collected);
    // The frames are made already: they go to the connection's stream as they are, through
    // the stream socket's own send (the WebSocket's would frame them again).
    auto* stream = static_cast<Poco::Net::WebSocketImpl*>(socket->impl());
    const char* data = m_writing.data();
    size_t left = m_writing.size();
    try {
        // sendBytes takes an int length and may accept less than it is offered, so the rest is
        // offered again. A failure part way leaves a cut frame in the stream, after which the peer
        // could not make sense of further frames; hence it is dropped rather than retried.
        while (left > 0) {
            const int n = stream->Poco::Net::StreamSocketImpl::sendBytes(data, int(std::min<size_t>(left, INT_MAX / 2)));
            if (n <= 0)
                throw Poco::IOException("nothing written");
            data += n;
            left -= size_t(n);
        }
    } catch (const Poco::Exception&) {
        dropPeerLocked();
        return false;
    }
    return true;
}

void WebSocketRequestHandler::flushCollected(std::vector<WebSocketRequestHandler*>& touched)
{
    for (WebSocketRequestHandler* handler : touched) {
        // Only a handler still alive: its destructor leaves the live set before it closes,
        // and it closes under the send lock taken here before the live set is let go.
        std::unique_lock<std::mutex> live(InstancesMutex());
        // Compares the address without following it, as the handler may be gone. If a new handler
        // has been created at the same address, the worst that happens is that its own collected
        // frames are written early.
        if (Instances().count(handler) == 0)
            continue;
        std::lock_guard<std::mutex> guard(handler->m_sendMutex);
        // Let go before the write, which can last until the send time-out. Otherwise one slow page
        // would block connecting, closing and every other flush.
        live.unlock();
        if (handler->socket && !handler->m_closeSent && !handler->m_sendFailed)
            handler->writeCollectedLocked();
        else
            handler->m_collected.clear();
    }
    // The list belongs to the thread and serves its next batch, which must start empty.
    touched.clear();
}

// Goes out at once even when this thread is in a batch, but behind the collected frames, so the
// order of sending is kept.
void WebSocketRequestHandler::sendControl(int opcode, const std::string& payload)
{
    std::lock_guard<std::mutex> guard(m_sendMutex);
    if (!socket || m_closeSent || m_sendFailed)
        return;
    // What a batch collected was sent before this.
    if (!writeCollectedLocked())
        return;
    try {
        socket->sendFrame(payload.data(), int(payload.size()), WebSocket::FRAME_FLAG_FIN | opcode);
    } catch (const Poco::Exception&) {
        m_sendFailed = true;
    }
    // Nothing may follow a close frame. The flag makes later sends return early and keeps the
    // destructor from sending a second close; it is set even when the send failed.
    if (opcode == WebSocket::FRAME_OP_CLOSE)
        m_closeSent = true;
}

// The status travels high byte first: 1009, 0x03F1, becomes 03 F1.
void WebSocketRequestHandler::sendClose(int status)
{
    const char payload[2] = {char(status >> 8), char(status & 0xff)};
    sendControl(WebSocket::FRAME_OP_CLOSE, std::string(payload, 2));
}

// ---- batches of pushes -----------------------------------------------------------------------

WebSocketRequestHandler::PushBatch::PushBatch() { ++ThisThreadsBatch().depth; }

// Scopes nest, and the outermost one writes: going from depth 2 to 1 leaves the frames collected,
// going from 1 to 0 flushes them.
WebSocketRequestHandler::PushBatch::~PushBatch()
{
    Batch& batch = ThisThreadsBatch();
    if (--batch.depth == 0)
        flushCollected(batch.touched);
}

bool WebSocketRequestHandler::PushBatch::isCollecting() { return ThisThreadsBatch().depth > 0; }

// Suspends the thread's batches: what was collected goes out now, and messages sent during the
// pause are not collected. A PushBatch opened inside starts from depth 0 and flushes at its own
// end.
WebSocketRequestHandler::PushBatch::Pause::Pause() : m_depth(ThisThreadsBatch().depth)
{
    Batch& batch = ThisThreadsBatch();
    batch.depth = 0;
    flushCollected(batch.touched);
}

// Restores the saved depth, so the enclosing scopes count down to zero as if there had been no
// pause. This relies on batches opened during the pause having ended before it.
WebSocketRequestHandler::PushBatch::Pause::~Pause() { ThisThreadsBatch().depth = m_depth; }
