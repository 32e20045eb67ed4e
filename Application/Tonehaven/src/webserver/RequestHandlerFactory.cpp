/*
 * Hands "/ws" requests to a maker installed at run time and every other request to the file
 * handler; one mutex guards the maker.
 */
#include "RequestHandlerFactory.h"

#include <Poco/Net/HTTPServerRequest.h>

#include <mutex>

#include "FileRequestHandler.h"

namespace {

std::mutex& MakerMutex()
{
    static std::mutex mutex;
    return mutex;
}

RequestHandlerFactory::WebSocketHandlerMaker& Maker()
{
    static RequestHandlerFactory::WebSocketHandlerMaker maker;
    return maker;
}

}  // namespace

void RequestHandlerFactory::setWebSocketHandlerMaker(WebSocketHandlerMaker maker)
{
    std::lock_guard<std::mutex> guard(MakerMutex());
    Maker() = std::move(maker);
}

Poco::Net::HTTPRequestHandler* RequestHandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest& request)
{
    if (request.getURI() == "/ws") {
        WebSocketHandlerMaker maker;
        {
            // Copied under the lock and called after it, so building a handler does not hold up
            // others.
            std::lock_guard<std::mutex> guard(MakerMutex());
            maker = Maker();
        }
        // Calling an empty std::function would throw.
        if (maker)
            return maker(request);
    }
    return new FileRequestHandler();
}
