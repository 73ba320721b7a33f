// Modbus TCP front end of the drive simulator: cuts MBAP frames out of each
// client's stream, hands the PDUs to the core and sends its answers, with the
// framing faults the core asks for (delay, wrong transaction, protocol or
// unit id, short frame, byte by byte, dropped connection).
//
// Threads: start() and stop() belong to the owner's thread. The server runs
// one thread of its own that does every socket operation; it touches the
// core only through the core's thread-safe members. stop() (and the
// destructor) joins that thread, so the core must outlive the server.
#pragma once

#include "tools/drivesim/DriveSimCore.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>

namespace ulvek::drivesim {

class DriveSimTcpServer {
public:
    explicit DriveSimTcpServer(DriveSimCore& core);
    ~DriveSimTcpServer();
    DriveSimTcpServer(const DriveSimTcpServer&) = delete;
    DriveSimTcpServer& operator=(const DriveSimTcpServer&) = delete;

    // Listens on bindAddress (a numeric IPv4 or IPv6 address) and port; port
    // 0 takes a free port, which port() then gives. False with
    // errorString() when the address cannot be used or the server runs.
    bool start(uint16_t port = 0, const QString& bindAddress = QStringLiteral("127.0.0.1"));
    // Closes every connection and joins the thread; harmless when stopped.
    void stop();
    bool isRunning() const { return thread_.joinable(); }
    uint16_t port() const { return port_; }
    QString errorString() const { return error_; }
    // Connections open at the moment (for tests that wait for a drop).
    int clientCount() const { return clients_.load(); }
    // Connections accepted over the server's life.
    int acceptedCount() const { return accepted_.load(); }

    // More clients than this are accepted and closed at once.
    static constexpr int kMaxClients = 64;

private:
    void run();

    DriveSimCore& core_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    QString error_;
    std::atomic<int> clients_ { 0 };
    std::atomic<int> accepted_ { 0 };
    std::thread thread_;
};

// The name the other test suites use.
using DriveSimServer = DriveSimTcpServer;

} // namespace ulvek::drivesim
