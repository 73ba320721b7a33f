// The GDB link (docs/device-protocol.md, section 16): GDB's remote serial
// protocol on a serial port, for the memory of a target whose debug stub
// listens there.
//
// The framing (checksum, packets, hex) is pure, in namespace gdb, so that
// tests feed it bytes directly; GdbLink is the client on a SerialPort. It
// holds its port exclusively in the port registry (section 12): opening it
// takes the port from a Modbus RTU connection of the process, and
// closePort() gives it back. Not thread-safe: CDeviceMng, its owner, is used
// by one thread at a time.
#pragma once

#include "device/SerialPort.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace ulvek::device {

namespace gdb {

constexpr int kMaxMemoryBytes = 4096; // per m or M packet
constexpr int kTries = 3; // sends of one packet, and reads of one reply

// Sum of the bytes modulo 256.
uint8_t checksum(const QByteArray& data);
// "$" data "#" and the checksum as two lower-case hex digits.
QByteArray packet(const QByteArray& data);
// Lower-case hex of the bytes; the bytes of hex text of either case (false
// for an odd length or a character that is no hex digit).
QByteArray toHex(const uint8_t* data, int size);
bool fromHex(const QByteArray& text, std::vector<uint8_t>& out);

// The requests of the library's calls.
QByteArray readMemoryRequest(uint32_t address, int size); // m<a>,<n>
QByteArray writeMemoryRequest(uint32_t address, const uint8_t* data, int size); // M<a>,<n>:<hex>
QByteArray eraseRequest(uint32_t address); // QUlvek.Erase:<a>
QByteArray flashNextRequest(); // QUlvek.Flash (packet kind 1)
QByteArray runRequest(); // QUlvek.Run (packet kind 2)

// What a reply that should be "OK" is: ErrNone, ErrRefused for "Enn",
// ErrMalformedReply otherwise.
int okReply(const QByteArray& reply);
// A memory reply of exactly `size` bytes into out: ErrNone, ErrRefused or
// ErrMalformedReply.
int memoryReply(const QByteArray& reply, int size, uint8_t* out);

// Reading packets out of a byte stream.
struct Scan {
    enum Kind {
        NeedMore, // no whole packet yet (stray bytes before a '$' were dropped)
        Packet, // `data` holds the packet's data, `checksumOk` whether it added up
        Ack, // '+'
        Nak, // '-'
    };
    Kind kind = NeedMore;
    QByteArray data;
    bool checksumOk = false;
};
// Takes the next acknowledgement or packet off the front of `buffer`; bytes
// that begin neither are dropped. A packet longer than `maxData` is dropped
// as noise.
Scan takeNext(QByteArray& buffer, int maxData = 2 * kMaxMemoryBytes + 64);

} // namespace gdb

class GdbLink {
public:
    GdbLink(const QString& devicePath, const SerialSettings& settings, int timeoutMs);
    ~GdbLink();
    GdbLink(const GdbLink&) = delete;
    GdbLink& operator=(const GdbLink&) = delete;

    // Takes the port (ErrPortInUse when another raw or GDB link holds it)
    // and opens it (ErrOpenFailed, ErrBadArgument).
    int open();
    // Closes the port and gives it back; the next request opens it again.
    void closePort();
    void setTimeout(int ms) { timeoutMs_ = ms; }

    // One request and its reply packet's data: ErrNone, ErrTimeout,
    // ErrMalformedReply (three wrong checksums or refusals of the request),
    // ErrConnectionLost, or the error of opening the port.
    int request(const QByteArray& data, QByteArray& reply);

    int readMemory(uint32_t address, int size, uint8_t* out);
    int writeMemory(uint32_t address, int size, const uint8_t* data);
    int eraseFlash(uint32_t address);
    int flashNext();
    int run();

private:
    int ensureOpen();
    // The next acknowledgement or packet, each within the time-out.
    int next(gdb::Scan& scan, SerialPort::Clock::time_point deadline);
    int send(const QByteArray& bytes);

    QString devicePath_;
    QString portKey_;
    SerialSettings settings_;
    int timeoutMs_ = 1000;
    SerialPort port_;
    bool held_ = false;
    QByteArray buffer_;
};

} // namespace ulvek::device
