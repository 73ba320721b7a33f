// One Modbus request and the check of its reply, with no I/O. ModbusLink hands
// rawRequest() to libmodbus, which adds the MBAP header or the CRC and sends
// it; ModbusLink then reads the reply bytes itself and lets checkReply()
// decide what they are. Pure, so that tests and fuzz targets feed byte
// buffers straight in (docs/device-protocol.md, sections 7 and 8).
//
// A reply is accepted only when everything in it answers the request: the
// unit id, the function code, the byte count of a read, the echo of a write
// (address and value of a single write, address and quantity of a multiple
// write), the byte count of a packet's reply, and on TCP the transaction id, protocol id 0 and a length field
// that matches the frame; on RTU the CRC. Anything else is ErrMalformedReply,
// never a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ulvek::device {

enum class Framing { Rtu, Tcp };

// The function codes the library sends.
enum ModbusFunction : uint8_t {
    FnReadCoils = 1,
    FnReadDiscreteInputs = 2,
    FnReadHoldingRegisters = 3,
    FnReadInputRegisters = 4,
    FnWriteSingleCoil = 5,
    FnWriteSingleRegister = 6,
    FnWriteMultipleRegisters = 16,
    // User-defined codes that carry the boot-loader packets of kinds 512 and
    // 513: a byte count and that many bytes, both ways (section 13).
    FnPacket512 = 0x41,
    FnPacket513 = 0x42,
};

constexpr int kMaxPacketBytes = 251; // function code + byte count + 251 = the largest PDU

constexpr int kMbapHeaderLength = 7; // transaction, protocol, length, unit id
constexpr int kRtuCrcLength = 2;

struct ModbusRequest {
    uint8_t unit = 1;
    uint8_t function = FnReadHoldingRegisters;
    uint16_t address = 0;
    uint16_t count = 1; // registers or bits; 1 for the single writes
    uint16_t value = 0; // single writes: the register, or 0xFF00 / 0x0000 for a coil
    std::vector<uint16_t> values; // function 16: `count` registers
    uint16_t transactionId = 0; // Modbus TCP
    std::vector<uint8_t> payload; // packets: the bytes sent
    int replyBytes = 0; // packets: the byte count the reply must carry

    bool isPacket() const { return function == FnPacket512 || function == FnPacket513; }

    static ModbusRequest read(uint8_t unit, uint8_t function, uint16_t address, uint16_t count);
    static ModbusRequest writeRegister(uint8_t unit, uint16_t address, uint16_t value);
    static ModbusRequest writeCoil(uint8_t unit, uint16_t address, bool on);
    static ModbusRequest writeRegisters(
        uint8_t unit, uint16_t address, const uint16_t* values, uint16_t count);
    static ModbusRequest packet(
        uint8_t unit, uint8_t function, const uint8_t* data, int size, int replyBytes);
};

// Unit id followed by the PDU: what modbus_send_raw_request() takes.
std::vector<uint8_t> rawRequest(const ModbusRequest& request);

// CRC-16/MODBUS (polynomial 0xA001 reflected, initial 0xFFFF); on the wire the
// low byte goes first.
uint16_t crc16Modbus(const uint8_t* data, size_t size);

// How long the whole reply frame is (MBAP header, or unit id and CRC,
// included), as far as its first `size` bytes tell:
//   > 0                the frame's length;
//   kReplyNeedsMore    read on: at least up to replyHeaderLength() bytes, then
//                      one byte at a time until the length is known;
//   kReplyMalformed    these bytes cannot begin a reply to this request (a
//                      function code that is neither the request's nor its
//                      exception, a TCP header no reply can have): stop
//                      reading, checkReply() gives the error.
constexpr int kReplyNeedsMore = 0;
constexpr int kReplyMalformed = -1;
int replyFrameLength(Framing framing, const ModbusRequest& request, const uint8_t* data, size_t size);
int replyHeaderLength(Framing framing);

struct ReplyCheck {
    // ErrNone, ErrMalformedReply or ErrExceptionBase + the exception code.
    int error = 0;
    std::vector<uint16_t> values; // registers read, or one 0 / 1 per bit read
    std::vector<uint8_t> bytes; // a packet's reply bytes
};

// Checks a complete reply frame against its request.
ReplyCheck checkReply(Framing framing, const ModbusRequest& request, const uint8_t* frame, size_t size);

} // namespace ulvek::device
