// The one place where the device library meets libmodbus: a Modbus RTU or TCP
// link that sends one request and gives back the device library's error code
// (docs/device-protocol.md, section 7). libmodbus makes the connection, frames
// the request and sends it; the reply is read here from the connection's
// descriptor against one deadline per exchange and judged by checkReply()
// (ModbusExchange.h), since libmodbus waits per byte and does not check a TCP
// reply's unit or protocol id. It alone reads errno, right after each system
// or libmodbus call, and it alone decides when a connection is dropped and
// made again, and when an RTU line is waited out (section 8).
//
// Threads: its owner, CDeviceMng, uses it from one thread at a time. An RTU
// link also lends its port to a raw or GDB link that takes it
// (PortRegistry.h, section 12): that link's thread closes this link's
// descriptor, after the exchange in progress, under the link's own mutex,
// and the next request opens the port again once it is free (ErrPortInUse
// until then).
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace ulvek::device {

struct LinkSettings {
    bool tcp = true;
    QString host; // TCP
    int tcpPort = 502;
    QString devicePath; // RTU
    int baud = 19200;
    char parity = 'E';
    int dataBits = 8;
    int stopBits = 1;
    int timeoutMs = 1000;
};

class ModbusLink {
public:
    explicit ModbusLink(const LinkSettings& settings);
    ~ModbusLink();
    ModbusLink(const ModbusLink&) = delete;
    ModbusLink& operator=(const ModbusLink&) = delete;

    // Opens the port or makes the TCP connection now. ErrNone or an error code.
    int open();
    // Why the last open() failed, in libmodbus's words for the errno of the
    // failing call ("Connection refused"); empty after a successful open.
    QString openFailure() const;
    void close();
    bool isConnected() const;
    void setTimeout(int ms);

    // Each request makes the connection first when it is down (once), then
    // sends. ErrNone or an error code; the out values are set only on ErrNone.
    int readHoldingRegisters(int unit, int address, int count, uint16_t* out);
    int readInputRegisters(int unit, int address, int count, uint16_t* out);
    int writeRegister(int unit, int address, uint16_t value);
    int writeRegisters(int unit, int address, int count, const uint16_t* values);
    int readCoil(int unit, int address, bool& on);
    int readDiscreteInput(int unit, int address, bool& on);
    int writeCoil(int unit, int address, bool on);
    // A packet of a user-defined function code (FnPacket512, FnPacket513):
    // `size` bytes out, exactly `replyBytes` back into `reply`.
    int packet(int unit, uint8_t function, const uint8_t* data, int size, uint8_t* reply, int replyBytes);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace ulvek::device
