// Replies from a Modbus peer, fed to the device library's reply check without
// a socket. The first bytes pick the framing and the request; the rest is
// what arrived. Rules: the frame length the reader would wait for never
// exceeds what one Modbus frame can be; a reply is accepted only with as many
// values as the request asked for.
#include "FuzzSupport.h"

#include "device/ModbusExchange.h"
#include "device/ModbusLayout.h"

using namespace ulvek::device;

namespace {

constexpr size_t kMaxFrame = 260; // MBAP header + 253-byte PDU, or unit + PDU + CRC

ModbusRequest requestOf(const uint8_t* p)
{
    const uint8_t unit = p[1];
    const uint16_t address = uint16_t(p[2] << 8 | p[3]);
    const uint16_t count = uint16_t(1 + p[4] % 125);
    static const uint16_t kValues[125] = {};
    switch (p[0] % 6) {
    case 0:
        return ModbusRequest::read(unit, FnReadHoldingRegisters, address, count);
    case 1:
        return ModbusRequest::read(unit, FnReadInputRegisters, address, count);
    case 2:
        return ModbusRequest::read(unit, p[4] & 1 ? FnReadCoils : FnReadDiscreteInputs, address, count);
    case 3:
        return ModbusRequest::writeRegister(unit, address, uint16_t(p[4] << 8 | p[5]));
    case 4:
        return ModbusRequest::writeCoil(unit, address, p[5] & 1);
    default:
        return ModbusRequest::writeRegisters(unit, address, kValues, uint16_t(1 + p[4] % 123));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHead = 7;
    if (size < kHead)
        return 0;
    const Framing framing = data[6] & 1 ? Framing::Tcp : Framing::Rtu;
    ModbusRequest request = requestOf(data);
    const uint8_t* reply = data + kHead;
    const size_t n = size - kHead;

    // What the reader does: ask how long the frame is as bytes arrive.
    for (size_t have = 0; have <= n; ++have) {
        const int length = replyFrameLength(framing, request, reply, have);
        FUZZ_CHECK(length <= int(kMaxFrame));
        if (length != kReplyNeedsMore)
            break;
    }
    const ReplyCheck check = checkReply(framing, request, reply, n);
    if (check.error == ErrNone) {
        const bool read = request.function <= FnReadInputRegisters;
        FUZZ_CHECK(read ? check.values.size() == request.count : check.values.empty());
    }
    return 0;
}
