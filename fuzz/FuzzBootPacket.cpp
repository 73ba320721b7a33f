// Replies to boot-loader packets (kinds 512 and 513: Modbus function codes
// 41h and 42h with a byte count) as the device library reads them off the
// line: ask how long the frame is, read no further than that, then check the
// frame (ModbusLink's receive loop, without the socket). The first five input
// bytes pick the framing, the kind, the unit, the reply length the request
// expects, the transaction id and how the rest, the bytes off the line, is
// cut into the pieces a read returns. Rules: the frame read and its verdict
// are the same whether the bytes come as the reader asks for them, one at a
// time or in the input's pieces; the reader never takes more than one frame
// can be; an accepted reply carries exactly the bytes the request expects,
// and they are the frame's.
#include "FuzzSupport.h"

#include "device/ModbusExchange.h"
#include "device/ModbusLayout.h"

#include <algorithm>
#include <vector>

using namespace ulvek::device;

namespace {

constexpr size_t kMaxFrame = 260; // MBAP header + 253-byte PDU, or unit + PDU + CRC

struct Received {
    bool whole = false; // false: the line went quiet first (a time-out)
    std::vector<uint8_t> frame;
    ReplyCheck check;
};

// The receive loop; each read returns at most the next piece's length (0:
// as much as asked for), and the line holds `stream`.
Received Receive(Framing framing, const ModbusRequest& request, const std::vector<uint8_t>& stream,
    const std::vector<int>& pieces)
{
    Received r;
    size_t at = 0;
    size_t p = 0;
    for (;;) {
        const int need = replyFrameLength(framing, request, r.frame.data(), r.frame.size());
        FUZZ_CHECK(need <= int(kMaxFrame));
        if (need == kReplyMalformed || (need > 0 && r.frame.size() >= size_t(need))) {
            r.whole = true;
            break;
        }
        const int header = replyHeaderLength(framing);
        int want = need > 0 ? need - int(r.frame.size()) : std::max(header - int(r.frame.size()), 1);
        want = std::min(want, int(kMaxFrame));
        FUZZ_CHECK(want > 0);
        if (at >= stream.size())
            break;
        const int piece = pieces[p++ % pieces.size()];
        const size_t got
            = std::min({ size_t(want), piece == 0 ? size_t(want) : size_t(piece), stream.size() - at });
        r.frame.insert(r.frame.end(), stream.begin() + qsizetype(at), stream.begin() + qsizetype(at + got));
        at += got;
        FUZZ_CHECK(r.frame.size() <= kMaxFrame);
    }
    if (r.whole)
        r.check = checkReply(framing, request, r.frame.data(), r.frame.size());
    return r;
}

bool Same(const Received& a, const Received& b)
{
    return a.whole == b.whole && a.frame == b.frame && a.check.error == b.check.error
        && a.check.bytes == b.check.bytes && a.check.values == b.check.values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHead = 5;
    if (size < kHead)
        return 0;
    const Framing framing = data[0] & 1 ? Framing::Tcp : Framing::Rtu;
    const uint8_t function = data[0] & 2 ? FnPacket513 : FnPacket512;
    const int replyBytes = 1 + data[2] % kMaxPacketBytes;
    static const uint8_t kRead[7] = { 0x02, 0x00, 0x10, 0x00, 0x00, 0x04, 0x00 }; // read 4 bytes at 1000h
    ModbusRequest request = ModbusRequest::packet(data[1], function, kRead, 7, replyBytes);
    request.transactionId = uint16_t(data[3] & 0x0F); // mostly 0, as the library sends
    const uint8_t cutSeed = data[4];
    const std::vector<uint8_t> stream(data + kHead, data + size);

    const Received asked = Receive(framing, request, stream, { 0 });
    if (asked.whole && asked.check.error == ErrNone) {
        FUZZ_CHECK(asked.check.bytes.size() == size_t(replyBytes));
        FUZZ_CHECK(asked.check.values.empty());
        // The reply's bytes are the frame's, after the byte count.
        const size_t from = framing == Framing::Tcp ? kMbapHeaderLength + 2 : 3;
        FUZZ_CHECK(asked.frame.size() >= from + size_t(replyBytes));
        FUZZ_CHECK(std::equal(
            asked.check.bytes.begin(), asked.check.bytes.end(), asked.frame.begin() + qsizetype(from)));
    }

    FUZZ_CHECK(Same(Receive(framing, request, stream, { 1 }), asked));
    std::vector<int> cuts;
    for (int i = 0; i < 8; ++i)
        cuts.push_back(((cutSeed >> i) & 1) ? 1 + (cutSeed * (i + 5)) % 13 : 0);
    FUZZ_CHECK(Same(Receive(framing, request, stream, cuts), asked));
    return 0;
}
