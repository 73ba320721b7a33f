// Modbus RTU front end of the drive simulator on a pseudo-terminal: a client
// opens slavePath() as it would a serial port. Frames are cut by the length
// their function code implies (packets by their byte count), and by the line
// going quiet for the others. A frame with a bad CRC is ignored, as on a
// real line. With a drive family set, the bytes of the boot synchronisation
// and of the GDB stub go to them, never to the Modbus cutter; the line's
// speed is read from the terminal as the client set it.
//
// Threads: as DriveSimTcpServer, one thread of its own, joined by stop();
// the core must outlive the server. A serial line has no connection to
// drop: the DropAfter fault makes the simulator fall silent instead.
#pragma once

#include "tools/drivesim/DriveSimCore.h"

#include <QString>

#include <atomic>
#include <thread>

namespace ulvek::drivesim {

class DriveSimRtuServer {
public:
    explicit DriveSimRtuServer(DriveSimCore& core);
    ~DriveSimRtuServer();
    DriveSimRtuServer(const DriveSimRtuServer&) = delete;
    DriveSimRtuServer& operator=(const DriveSimRtuServer&) = delete;

    // Opens a pseudo-terminal pair; false with errorString() on failure.
    bool start();
    void stop();
    bool isRunning() const { return thread_.joinable(); }
    // The terminal a client opens, such as /dev/pts/7.
    QString slavePath() const { return slavePath_; }
    QString errorString() const { return error_; }
    // Holds each reply back as a serial line would: the request's and the
    // reply's bytes x 10 bits / the speed the client set (none when it is
    // unknown). For benchmarks that compare a transfer with the time its
    // bytes need on the wire.
    void setPacing(bool on) { pacing_ = on; }

    // Silence that ends a frame whose length its function code does not tell.
    static constexpr int kFrameGapMs = 20;
    static constexpr int kMaxBuffered = 1024;

private:
    void run();
    int lineBaud() const; // the speed the client set, 0 when unknown
    void hangUp();

    DriveSimCore& core_;
    int masterFd_ = -1;
    int slaveFd_ = -1; // kept open so the master never sees a hang-up
    int wakeFd_ = -1;
    QString slavePath_;
    QString error_;
    std::thread thread_;
    std::atomic<bool> pacing_ { false };
};

} // namespace ulvek::drivesim
