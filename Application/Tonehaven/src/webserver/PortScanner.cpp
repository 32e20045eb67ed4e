#include "PortScanner.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <fcntl.h>

PortScanner* PortScanner::getInstance()
{
    static PortScanner* const theInstance = new PortScanner(kFirstPort, kLastPort);
    return theInstance;
}

PortScanner::PortScanner(uint16_t first, uint16_t last, std::ostream& err) { scan(first, last, err); }

void PortScanner::scan(uint16_t first, uint16_t last, std::ostream& err)
{
    for (uint32_t p = first; p <= last; ++p) {
        const auto port = static_cast<uint16_t>(p);
        const Poco::Net::SocketAddress address("127.0.0.1", port);
        Poco::Net::ServerSocket socket;
        try {
            // Address reuse lets a port whose last connections linger in TIME_WAIT be taken;
            // port reuse would let a second program bind the same port, so it stays off.
            socket.bind(address, true, false);
        } catch (const Poco::Exception& e) {
            err << e.displayText() << std::endl;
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
            err << "Port " << port << " is in use" << std::endl;
            continue;
        }
        try {
            socket.listen(64);
        } catch (const Poco::Exception& e) {
            err << e.displayText() << std::endl;
            continue;
        }
        // Programs this one starts (the browser shell) must not inherit the listening socket.
        ::fcntl(socket.impl()->sockfd(), F_SETFD, FD_CLOEXEC);
        m_socket = socket;
        m_port = port;
        return;
    }
}
