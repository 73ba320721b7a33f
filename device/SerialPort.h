// A serial port set raw with termios, read and written with poll() time-outs:
// the raw link of CDeviceMng and the GDB link stand on it
// (docs/device-protocol.md, sections 11 and 16). It alone reads errno for
// them, right after each system call, and answers the device library's error
// codes. Not thread-safe: its owner uses it from one thread at a time.
//
// It does not ask the port registry (PortRegistry.h): its owner claims the
// port before open() and gives it back after close().
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <termios.h>

namespace ulvek::device {

struct SerialSettings {
    int baud = 38400;
    char parity = 'N'; // 'N', 'E' or 'O'
    int dataBits = 8; // 7 or 8
    int stopBits = 1; // 1 or 2
};

// The termios speed of a baud rate of the connection strings; nullopt for
// any other rate.
std::optional<speed_t> baudSpeed(int baud);

class SerialPort {
public:
    using Clock = std::chrono::steady_clock;

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // ErrNone; ErrBadArgument for settings termios cannot take; ErrOpenFailed
    // when the device cannot be opened or set. Input waiting from before is
    // dropped: it belongs to nobody now.
    int open(const QString& devicePath, const SerialSettings& settings);
    // Puts the settings back as open() found them and closes. Harmless when closed.
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Every byte handed to the port before `deadline`: ErrNone, ErrTimeout,
    // or ErrConnectionLost when the device is gone.
    int writeAll(const uint8_t* data, int size, Clock::time_point deadline);
    // Exactly `size` bytes, returning as soon as they came: ErrNone;
    // ErrTimeout at the deadline (*got tells how many came);
    // ErrConnectionLost on a hung-up line.
    int readExactly(uint8_t* data, int size, Clock::time_point deadline, int* got);
    // At least one byte, at most `size`: ErrNone with *got > 0, ErrTimeout
    // or ErrConnectionLost.
    int readSome(uint8_t* data, int size, Clock::time_point deadline, int* got);
    // Drops what waits in both directions.
    void flushBoth();
    void flushInput();

private:
    // Waits for `events` until the deadline: ErrNone, ErrTimeout or ErrConnectionLost.
    int waitFor(short events, Clock::time_point deadline);

    int fd_ = -1;
    termios saved_ {};
    bool restore_ = false;
};

} // namespace ulvek::device
