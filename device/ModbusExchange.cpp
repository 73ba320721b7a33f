/*
 * Builds the bytes of one Modbus request and judges the bytes that come back. A request made by
 * one of the static factories goes through rawRequest(). As reply bytes arrive, replyFrameLength()
 * is asked again with the growing buffer until it knows the frame's length, and checkReply() then
 * strips the RTU or TCP framing and hands the PDU to checkPdu(). The request is passed along at
 * each step because the same bytes can be a good reply to one request and a malformed one to
 * another. Nothing is remembered between calls.
 */
#include "device/ModbusExchange.h"

#include "device/ModbusLayout.h"

namespace ulvek::device {

namespace {

constexpr uint8_t kExceptionBit = 0x80;
constexpr int kMaxPduLength = 253; // function code + 252 data bytes

// Modbus fields are big-endian. The caller must have made sure that two bytes are there.
int u16(const uint8_t* p)
{
    return (p[0] << 8) | p[1];
}

void putU16(std::vector<uint8_t>& out, int v)
{
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
}

// Relies on the four read codes being the contiguous values 1 to 4.
bool isRead(uint8_t function)
{
    return function >= FnReadCoils && function <= FnReadInputRegisters;
}

bool readsBits(uint8_t function)
{
    return function == FnReadCoils || function == FnReadDiscreteInputs;
}

// The byte count a read reply must carry.
int expectedByteCount(const ModbusRequest& r)
{
    // Bits are packed and rounded up to whole bytes: 10 coils need (10 + 7) / 8 = 2 bytes, 10
    // registers need 20.
    return readsBits(r.function) ? (r.count + 7) / 8 : 2 * r.count;
}

// Length of the PDU a reply to `r` has, judged from its first bytes (pdu[0]
// is the function code); kReplyNeedsMore or kReplyMalformed as for frames.
int pduLength(const ModbusRequest& r, const uint8_t* pdu, size_t size)
{
    if (size < 1)
        return kReplyNeedsMore;
    // Tested before the mismatch below, which would otherwise reject exceptions: function 3 fails
    // as 0x83 plus one code byte, whatever a good reply's length would be.
    if (pdu[0] == (r.function | kExceptionBit))
        return 2;
    if (pdu[0] != r.function)
        return kReplyMalformed;
    if (r.isPacket()) {
        if (size < 2)
            return kReplyNeedsMore;
        return 2 + pdu[1];
    }
    if (!isRead(r.function))
        return 5; // the echo: function, address, value or quantity
    if (size < 2)
        return kReplyNeedsMore;
    // The count is taken as the reply states it; whether it suits the request is left to
    // checkPdu(). Two registers give 2 + 4 = 6.
    return 2 + pdu[1];
}

ReplyCheck malformed()
{
    return ReplyCheck { ErrMalformedReply, {}, {} };
}

ReplyCheck checkPdu(const ModbusRequest& r, const uint8_t* pdu, size_t size)
{
    // Every acceptable PDU has at least two bytes, so pdu[1] may be read from here on.
    if (size < 2)
        return malformed();
    if (pdu[0] == (r.function | kExceptionBit)) {
        // Exception code 0 does not exist; any other is the drive's answer.
        if (size != 2 || pdu[1] == 0)
            return malformed();
        // Exception code 2 is reported as 102, which keeps the drive's own answers apart from the
        // library's errors.
        return ReplyCheck { ErrExceptionBase + pdu[1], {}, {} };
    }
    if (pdu[0] != r.function)
        return malformed();
    ReplyCheck ok { ErrNone, {}, {} };
    if (r.isPacket()) {
        // A reply of another length is no answer to this request, even when
        // the frame around it is sound.
        const int bytes = pdu[1];
        if (bytes != r.replyBytes || size != static_cast<size_t>(2 + bytes))
            return malformed();
        ok.bytes.assign(pdu + 2, pdu + 2 + bytes);
        return ok;
    }
    if (isRead(r.function)) {
        const int bytes = pdu[1];
        // Both tests together bound the loops below: the count matches what the request asked for,
        // and the buffer really holds that many bytes.
        if (bytes != expectedByteCount(r) || size != static_cast<size_t>(2 + bytes))
            return malformed();
        // Bit 9 of a read, for example, is bit 1 of the second data byte, pdu[3].
        if (readsBits(r.function)) {
            // Bits come least significant first, eight to a byte.
            for (int i = 0; i < r.count; ++i)
                ok.values.push_back(static_cast<uint16_t>((pdu[2 + i / 8] >> (i % 8)) & 1));
        } else {
            for (int i = 0; i < r.count; ++i)
                ok.values.push_back(static_cast<uint16_t>(u16(pdu + 2 + 2 * i)));
        }
        return ok;
    }
    // What remains are the writes, whose reply repeats the address and one more word. The size
    // test also covers the reads at pdu + 1 and pdu + 3.
    if (size != 5 || u16(pdu + 1) != r.address)
        return malformed();
    const int echoed = u16(pdu + 3);
    if (r.function == FnWriteMultipleRegisters ? echoed != r.count : echoed != r.value)
        return malformed();
    return ok;
}

} // namespace

// Also the base of the register and coil write factories. No range is checked here; ModbusLink
// does that before it narrows its int arguments.
ModbusRequest ModbusRequest::read(uint8_t unit, uint8_t function, uint16_t address, uint16_t count)
{
    ModbusRequest r;
    r.unit = unit;
    r.function = function;
    r.address = address;
    r.count = count;
    return r;
}

ModbusRequest ModbusRequest::writeRegister(uint8_t unit, uint16_t address, uint16_t value)
{
    // The count of 1 is not sent: rawRequest() puts the value in its place for single writes.
    ModbusRequest r = read(unit, FnWriteSingleRegister, address, 1);
    r.value = value;
    return r;
}

ModbusRequest ModbusRequest::writeCoil(uint8_t unit, uint16_t address, bool on)
{
    ModbusRequest r = read(unit, FnWriteSingleCoil, address, 1);
    r.value = on ? 0xFF00 : 0x0000;
    return r;
}

ModbusRequest ModbusRequest::writeRegisters(
    uint8_t unit, uint16_t address, const uint16_t* values, uint16_t count)
{
    ModbusRequest r = read(unit, FnWriteMultipleRegisters, address, count);
    // Copied, so the caller's array need not outlive this call.
    r.values.assign(values, values + count);
    return r;
}

// The function must be one of the two packet codes, since isPacket() looks at nothing else; with
// another code the payload would be ignored. Address and count keep their defaults and are not
// sent.
ModbusRequest ModbusRequest::packet(
    uint8_t unit, uint8_t function, const uint8_t* data, int size, int replyBytes)
{
    ModbusRequest r;
    r.unit = unit;
    r.function = function;
    r.payload.assign(data, data + size);
    r.replyBytes = replyBytes;
    return r;
}

std::vector<uint8_t> rawRequest(const ModbusRequest& r)
{
    std::vector<uint8_t> out { r.unit, r.function };
    if (r.isPacket()) {
        // The count is a single byte on the wire; ModbusLink::packet() keeps the payload within
        // kMaxPacketBytes, so it fits.
        out.push_back(static_cast<uint8_t>(r.payload.size()));
        out.insert(out.end(), r.payload.begin(), r.payload.end());
        return out;
    }
    // Reading 2 holding registers from address 16 of unit 1 gives 01 03 00 10 00 02.
    putU16(out, r.address);
    switch (r.function) {
    case FnWriteSingleCoil:
    case FnWriteSingleRegister:
        putU16(out, r.value);
        break;
    case FnWriteMultipleRegisters:
        putU16(out, r.count);
        // At the limit of 123 registers this is 246, which still fits the byte.
        out.push_back(static_cast<uint8_t>(2 * r.values.size()));
        for (uint16_t v : r.values)
            putU16(out, v);
        break;
    default:
        putU16(out, r.count);
        break;
    }
    return out;
}

uint16_t crc16Modbus(const uint8_t* data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        // The reflected form works from the low end: the byte enters the low half and bits leave
        // to the right. With no data the result is the initial 0xFFFF.
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

int replyHeaderLength(Framing framing)
{
    return framing == Framing::Tcp ? kMbapHeaderLength : 2; // RTU: unit id and function code
}

int replyFrameLength(Framing framing, const ModbusRequest& request, const uint8_t* data, size_t size)
{
    if (framing == Framing::Tcp) {
        if (size < static_cast<size_t>(kMbapHeaderLength))
            return kReplyNeedsMore;
        // The length field counts the unit id and the PDU. A header no reply
        // can have ends the reading now instead of at the deadline.
        const int length = u16(data + 4);
        // The smallest length is a unit id and a function code; the largest is 1 + 253 = 254.
        if (u16(data + 2) != 0 || length < 2 || length > 1 + kMaxPduLength)
            return kReplyMalformed;
        // The six bytes up to and including the length field are not counted by it. A reply with
        // two registers has length 7 and is 13 bytes long.
        return 6 + length;
    }
    if (size < 1)
        return kReplyNeedsMore;
    const int pdu = pduLength(request, data + 1, size - 1);
    // RTU has no length field, so the length follows from the PDU: two registers give 1 + 6 + 2 =
    // 9. The two special results are not positive and pass through unchanged.
    return pdu > 0 ? 1 + pdu + kRtuCrcLength : pdu;
}

ReplyCheck checkReply(Framing framing, const ModbusRequest& request, const uint8_t* frame, size_t size)
{
    if (framing == Framing::Tcp) {
        if (size < static_cast<size_t>(kMbapHeaderLength) + 1)
            return malformed();
        // The length field must account for the whole buffer, so a frame with bytes missing or
        // left over is refused.
        if (u16(frame) != request.transactionId || u16(frame + 2) != 0
            || static_cast<size_t>(u16(frame + 4)) != size - 6 || frame[6] != request.unit)
            return malformed();
        return checkPdu(request, frame + kMbapHeaderLength, size - kMbapHeaderLength);
    }
    if (size < static_cast<size_t>(2 + kRtuCrcLength))
        return malformed();
    const size_t body = size - kRtuCrcLength;
    // Low byte first, unlike the other 16-bit fields, so u16() would swap it.
    const uint16_t wire = static_cast<uint16_t>(frame[body] | (frame[body + 1] << 8));
    // The CRC covers the unit id and the PDU but not its own two bytes.
    if (crc16Modbus(frame, body) != wire || frame[0] != request.unit)
        return malformed();
    return checkPdu(request, frame + 1, body - 1);
}

} // namespace ulvek::device
