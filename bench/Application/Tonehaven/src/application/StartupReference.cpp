// The start-up benchmark's reference program: POCO's HTTP server alone, on the port the
// program's own port scan chooses (the same scan, the same held socket), answering WebSocket
// upgrades on "/ws". It prints the address line the program prints and runs until SIGTERM.
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <signal.h>

#include <iostream>

#include "PortScanner.h"

namespace {

// Factory creates one of these for "/ws"; it completes the upgrade and then holds the connection
// until the client leaves.
class WebSocketHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        try {
            // The constructor checks the upgrade request and sends the 101 answer, which is the
            // moment the benchmark waits for. A request that is no valid handshake throws.
            Poco::Net::WebSocket socket(request, response);
            char buffer[1024];
            int flags = 0;
            // Frames are read and dropped; a closed connection gives 0 and a close frame ends the
            // loop too.
            while (socket.receiveFrame(buffer, sizeof buffer, flags) > 0 &&
                   (flags & Poco::Net::WebSocket::FRAME_OP_BITMASK) != Poco::Net::WebSocket::FRAME_OP_CLOSE) {
            }
        } catch (const Poco::Exception&) {
        }
    }
};

class NotFoundHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override
    {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentLength(0);
        response.send();
    }
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    // The match is exact, so "/ws?x=1" gets the 404. The server deletes the returned handler.
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override
    {
        if (request.getURI() == "/ws")
            return new WebSocketHandler;
        return new NotFoundHandler;
    }
};

}  // namespace

int main()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Must come before the server starts its threads: they inherit the mask, which leaves SIGTERM
    // to sigwait below.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const PortScanner scanner(PortScanner::kFirstPort, PortScanner::kLastPort);
    if (scanner.port() == 0)
        return 1;
    // The server takes ownership of the factory and the parameters.
    Poco::Net::HTTPServer server(new Factory, scanner.socket(), new Poco::Net::HTTPServerParams);
    server.start();
    // std::endl flushes; on a pipe the line would otherwise stay in the buffer while the benchmark
    // waits for it.
    std::cout << "Tonehaven: http://127.0.0.1:" << scanner.port() << "/" << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    server.stop();
    return 0;
}
