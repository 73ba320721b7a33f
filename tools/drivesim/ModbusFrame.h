// Modbus framing shared by the simulator's front ends: the MBAP header of
// Modbus TCP and the address + CRC-16 envelope of Modbus RTU. Pure functions
// on byte buffers, so that tests and fuzzers feed them directly.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace ulvek::drivesim {

// The largest PDU the protocol allows (function code + 252 data bytes).
constexpr int kMaxPduSize = 253;
constexpr int kMbapHeaderSize = 7;

// CRC-16/MODBUS (polynomial 0xA001 reflected, initial 0xFFFF). On the wire the
// low byte goes first.
uint16_t crc16Modbus(const uint8_t* data, size_t size);
uint16_t crc16Modbus(const QByteArray& data);

// Unit address, PDU, CRC (low byte first).
QByteArray makeRtuFrame(uint8_t unit, const QByteArray& pdu);

enum class RtuCheck {
    Ok,
    TooShort, // fewer than address + function code + CRC
    BadCrc,
};
// Splits a complete RTU frame into unit and PDU after checking its CRC.
RtuCheck parseRtuFrame(const QByteArray& frame, uint8_t* unit, QByteArray* pdu);

// How many bytes the RTU request at the start of buf needs in all, derived
// from its function code and byte count: 0 when more bytes are needed to
// tell, -1 when the function code does not tell (the caller then falls back
// to the line going silent).
int rtuRequestLength(const QByteArray& buf);

// Takes the next CRC-valid request frame off the front of buf. Bytes that
// cannot start one (noise, the rest of a torn or corrupted frame) are
// dropped one at a time until a frame lines up. A frame whose length its
// function code does not tell is taken only when the line is quiet (the
// whole buffer then being the frame). nullopt: nothing to take yet, or the
// front byte is `foreign` (the boot synchronisation's or the GDB stub's):
// those are never dropped as noise.
std::optional<QByteArray> takeRtuFrame(
    QByteArray& buf, bool quiet, const std::function<bool(uint8_t)>& foreign = {});

// The GDB stub's units on a serial line: an acknowledgement '+' or '-', the
// interrupt 03h, or a whole packet "$...#cs". nullopt: the front byte begins
// none of them, or a packet is not whole yet (once the line is quiet, or
// beyond kMaxGdbPacket bytes, its start is dropped as noise).
constexpr int kMaxGdbPacket = 2 * 4096 + 64;
std::optional<QByteArray> takeGdbUnit(QByteArray& buf, bool quiet);

struct MbapHeader {
    uint16_t transactionId = 0;
    uint16_t protocolId = 0;
    uint16_t length = 0; // unit id + PDU
    uint8_t unitId = 0;
};

enum class MbapCheck {
    NeedMore, // not yet a whole frame in the buffer
    Ok,
    BadHeader, // protocol id not 0 or a length no PDU can have: the stream is lost
};
// Looks at the start of buf; on Ok, header and pdu are filled and *frameSize
// tells how many bytes the frame took.
MbapCheck parseMbapFrame(const QByteArray& buf, MbapHeader* header, QByteArray* pdu, int* frameSize);

QByteArray makeMbapFrame(uint16_t transactionId, uint8_t unit, const QByteArray& pdu);

} // namespace ulvek::drivesim
