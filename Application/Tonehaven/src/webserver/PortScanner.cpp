#include "PortScanner.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <fcntl.h>

#include <string>

PortScanner* PortScanner::getInstance()
{
    static PortScanner* const theInstance = new PortScanner(kFirstPort, kLastPort);
    return theInstance;
}

PortScanner::PortScanner(uint16_t first, uint16_t last, std::ostream& err) { scan(first, last, err); }

void PortScanner::scan(uint16_t first, uint16_t last, std::ostream& err)
{
    // A taken port is the normal case (another program, an earlier run in TIME_WAIT): the scan
    // moves on without a word. Only a scan that finds no port at all says why, once.
    std::string lastRefusal;
    for (uint32_t p = first; p <= last; ++p) {
        const auto port = static_cast<uint16_t>(p);
        const Poco::Net::SocketAddress address("127.0.0.1", port);
        Poco::Net::ServerSocket socket;
        try {
            // Address reuse lets a port whose last connections linger in TIME_WAIT be taken;
            // port reuse would let a second program bind the same port, so it stays off.
            socket.bind(address, true, false);
        } catch (const Poco::Exception& e) {
            lastRefusal = "port " + std::to_string(port) + ": " + e.displayText();
            continue;
        }
        // Bound but not yet listening, our socket refuses connections itself: a connection
        // that succeeds reaches some other listener on the loopback address.
        bool answered = false;
        try {
            Poco::Net::StreamSocket probe;
            probe.connect(address, Poco::Timespan(2, 0));
            answered = true;
            probe.close();
        } catch (const Poco::Exception&) {
        }
        if (answered) {
            lastRefusal = "port " + std::to_string(port) + " is in use";
            continue;
        }
        try {
            socket.listen(64);
        } catch (const Poco::Exception& e) {
            lastRefusal = "port " + std::to_string(port) + ": " + e.displayText();
            continue;
        }
        // Programs this one starts (the browser shell) must not inherit the listening socket.
        ::fcntl(socket.impl()->sockfd(), F_SETFD, FD_CLOEXEC);
        m_socket = socket;
        m_port = port;
        return;
    }
    err << "No port from " << first << " to " << last << " on 127.0.0.1 can be used";
    if (!lastRefusal.empty())
        err << " (the last one: " << lastRefusal << ")";
    err << std::endl;
}
