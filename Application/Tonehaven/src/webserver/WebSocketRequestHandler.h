#pragma once
// One connection of the browser interface on "/ws": upgrades the request to a WebSocket, then
// answers the parameter protocol's requests (WebEditMessage.h) on its server thread and pushes
// every later change of the parameters the page registered, from whichever thread made it.
// Values set by the page are handed to the parameter job thread.
//
// Guarded where the protocol leaves it open: sends on one connection are serialised with each
// other and with closing; the set of live handlers and each handler's registrations are locked;
// only upgrades from a page of this server (or with no Origin: a local program) are accepted,
// and at most "WebSocketMaxConnections" at once; messages are joined from their frames up to
// "WebSocketMaxMessageBytes" (beyond: close 1009); pings are answered; malformed messages are
// logged and ignored, and the connection lives on. When the last upgraded connection closes,
// the application is asked to quit (command 4097): at once after the quit handshake, otherwise
// only when no page has connected again within a short grace (a reload of the page).
#include <Poco/Net/HTTPRequestHandler.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/PowerStateBroadcaster.h"
#include "ParameterBase.h"

namespace Poco::Net {
class WebSocket;
}

class WebSocketRequestHandler : public Poco::Net::HTTPRequestHandler, public PowerStateListener {
public:
    // Listens to one registered parameter for one connection and pushes its changes.
    class WSParameterListenerAndParameter : public ParameterBase::Listener {
    public:
        WSParameterListenerAndParameter(const std::string& address, WebSocketRequestHandler* handler,
                                        ParameterBase* parameter);
        // Removes itself from the parameter while the registry exists.
        ~WSParameterListenerAndParameter() override;

        void ParameterValueChanged(ParameterBase*) override;
        void ParameterMinValueChanged(ParameterBase*) override;
        void ParameterMaxValueChanged(ParameterBase*) override;
        void ParameterMeaningChanged(ParameterBase*) override;
        void ParameterExecuted(ParameterBase*) override;

        const std::string address;
        WebSocketRequestHandler* const handler;
        ParameterBase* const parameter;
    };

    // While one lives on a thread, the pushes and replies that thread sends are collected per
    // connection as the frames they would have been, and each connection's frames are written
    // at once when the outermost one ends: a timer tick that changes several values wakes the
    // page once instead of once per value. The frames, and the order in which the socket gets
    // them, stay those of sending each at once: anything else sent on a connection (another
    // thread's push, a reply, a pong, the close) first writes what is collected there. Code
    // that waits for an answer of the page while one lives must open a Pause first.
    class PushBatch {
    public:
        PushBatch();
        ~PushBatch();
        PushBatch(const PushBatch&) = delete;
        PushBatch& operator=(const PushBatch&) = delete;

        // Sends what this thread's batch collected and sends at once until it ends (a modal
        // wait inside a batched tick must show its box to the page).
        class Pause {
        public:
            Pause();
            ~Pause();
            Pause(const Pause&) = delete;
            Pause& operator=(const Pause&) = delete;

        private:
            int m_depth;
        };

        // Whether the calling thread collects its pushes now.
        static bool isCollecting();
    };

    // The command posted when the last connection closes.
    static constexpr int kQuitCommand = 4097;
    // Default of the setting "WebSocketReconnectGraceMilliseconds": how long the application
    // waits, after its last connection closed without the quit handshake, for a page to
    // connect again (a reload) before it quits; 0 quits at once.
    static constexpr int kDefaultReconnectGraceMilliseconds = 3000;
    // Defaults of the settings "WebSocketMaxMessageBytes" and "WebSocketSendTimeoutSecond" (a
    // peer that reads nothing for that long is dropped, so a push never stalls the thread that
    // changed the value); "WebSocketMaxConnections" is the server's.
    static constexpr int kDefaultMaxMessageBytes = 1 << 20;
    static constexpr int kDefaultSendTimeoutSeconds = 10;

    WebSocketRequestHandler();
    ~WebSocketRequestHandler() override;
    WebSocketRequestHandler(const WebSocketRequestHandler&) = delete;
    WebSocketRequestHandler& operator=(const WebSocketRequestHandler&) = delete;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
    void systemWillSuspend(PowerStateBroadcaster*) override { suspended = true; }
    void systemDidResume(PowerStateBroadcaster*) override { suspended = false; }

    // Makes the web edit server hand "/ws" to a new handler of this kind, and the interface's
    // quit request post its command through the command manager.
    static void install();
    // Told each time the last upgraded connection has closed and the quit command is posted
    // (on the closing connection's thread, or on the grace's after a grace with no new page).
    // Returns the previous observer.
    static std::function<void()> setLastCloseObserver(std::function<void()> observer);
    // Drops a quit still waiting for a page to connect again (the server is stopping).
    static void cancelReconnectGrace();
    // Whether any live connection registered the address (and its parameter is known).
    static bool isRegisteredParameter(const std::string& address);
    // Connections upgraded and not yet closed.
    static int numConnections();
    // Cleared when the application is about to quit: every loop ends after its next message.
    static std::atomic<bool> enableSocket;

    // The protocol's type letter of a parameter type ("i" for any unknown type).
    static const std::string& typeLetter(int parameterType);
    // Splits at every separator, keeping empty fields.
    static std::vector<std::string> splitFields(const std::string& message);

    // The listener's pushes; nothing when the parameter is null or the registry is gone.
    void sendValueByListener(const std::string& address, ParameterBase* parameter);
    void sendMinValueByListener(const std::string& address, ParameterBase* parameter);
    void sendMaxValueByListener(const std::string& address, ParameterBase* parameter);
    void sendTypeByListener(const std::string& address, ParameterBase* parameter);

private:
    enum class Upgrade { kRefused, kUpgraded };
    Upgrade upgrade(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void messageLoop();
    void receiveMsg(const std::string& message);
    void registParameter(const std::string& address);
    // The parameter this connection registered under the address, or null.
    ParameterBase* registeredParameter(const std::string& address) const;
    void receiveStringSet(const std::string& address, std::vector<std::string> members);
    void sendStringSet(const std::string& address, ParameterBase* parameter);

    // Joins the fields and sends them as one text frame; before the handshake, after closing
    // or on a dropped peer it does nothing; send errors are swallowed.
    void sendFields(const std::vector<std::string>& fields);
    // A control frame (pong, close) under the same lock as the messages.
    void sendControl(int opcode, const std::string& payload);
    void sendClose(int status);
    // Appends one frame as POCO's sendFrame would write it (server frames are not masked).
    static void appendFrame(std::string& out, int flags, const char* payload, size_t size);
    // Writes the collected frames in one go; false (and the peer dropped) on a failed write.
    // Under m_sendMutex, with the socket open.
    bool writeCollectedLocked();
    void dropPeerLocked();
    // Writes what the thread's batch collected on each connection it touched.
    static void flushCollected(std::vector<WebSocketRequestHandler*>& touched);

    std::unique_ptr<Poco::Net::WebSocket> socket;
    mutable std::mutex m_registeredMutex;
    std::unordered_map<std::string, std::unique_ptr<WSParameterListenerAndParameter>> registered;
    std::atomic<bool> suspended{false};

    // Guards every write on the socket and its release.
    std::mutex m_sendMutex;
    bool m_closeSent = false;
    bool m_sendFailed = false;
    // Frames of a batch (PushBatch) not yet written, in the order they were sent; the bytes
    // of the last write are kept to reuse their memory. Under m_sendMutex.
    std::string m_collected;
    std::string m_writing;
    // Counted among the live connections (from the upgrade's acceptance to the close).
    bool m_counted = false;
    // The drag flags ("/IsDragging") this connection set to 1 and has not set back: a page
    // that goes away in the middle of a drag must not leave the control dragging, or every
    // later value would be applied without its own undo step. Guarded by m_registeredMutex.
    std::unordered_map<std::string, ParameterBase*> m_dragFlagsHeld;
};
