#pragma once
// Chooses the web edit server's port: the first port from 49152 to 65535 that binds on
// 127.0.0.1 and that no one answers on. The chosen port's socket stays bound (and listening,
// backlog 64) for the life of the process, so that no other program can take the port
// between the choice and the server's start, and two programs started together get
// different ports. The server serves on that very socket.
#include <Poco/Net/ServerSocket.h>

#include <cstdint>
#include <iostream>
#include <optional>

class PortScanner {
public:
    static constexpr uint16_t kFirstPort = 49152;
    static constexpr uint16_t kLastPort = 65535;

    // The process's scanner (of the whole range), created on first use, which chooses the
    // port at once; never deleted.
    static PortScanner* getInstance();

    // Scans first..last at once. Taken ports are passed over silently; only when none of them
    // can be used is one line written to err, naming the range and the last port's refusal.
    PortScanner(uint16_t first, uint16_t last, std::ostream& err = std::cerr);
    PortScanner(const PortScanner&) = delete;
    PortScanner& operator=(const PortScanner&) = delete;

    // The chosen port, or 0 when none was free.
    uint16_t port() const { return m_port; }
    // The chosen port's listening socket; only when port() is not 0.
    Poco::Net::ServerSocket socket() const { return *m_socket; }

private:
    void scan(uint16_t first, uint16_t last, std::ostream& err);

    uint16_t m_port = 0;
    std::optional<Poco::Net::ServerSocket> m_socket;
};
