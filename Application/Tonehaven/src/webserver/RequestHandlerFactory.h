#pragma once
// Chooses the handler of each request: the WebSocket of the parameter protocol for the URI
// "/ws" exactly (once that protocol's handler is installed), the file handler for any other.
#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <functional>

class RequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    using WebSocketHandlerMaker = std::function<Poco::Net::HTTPRequestHandler*(const Poco::Net::HTTPServerRequest&)>;

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

    // Installs the maker of the "/ws" handler (before the server runs); without one, "/ws"
    // is looked up as a file.
    static void setWebSocketHandlerMaker(WebSocketHandlerMaker maker);
};
