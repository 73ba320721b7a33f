// The GDB link's packet reader (gdb::takeNext) and its reply checks. The
// first two input bytes pick the packet length limit and how the rest, the
// bytes off the line, is cut into the pieces a serial read returns. Rules:
// the reader gives the same acknowledgements and packets, in the same order,
// with the same bytes left over, whether the bytes come whole, one at a time
// or in the input's pieces; a packet's data never holds its end mark and
// never exceeds the limit; a memory reply is
// taken only as exactly the bytes asked for, in hex.
#include "FuzzSupport.h"

#include "device/GdbRemote.h"
#include "device/ModbusLayout.h"

#include <vector>

using namespace ulvek::device;

namespace ulvek::device::gdb {
// Found by the comparisons of scan lists below.
bool operator==(const Scan& a, const Scan& b)
{
    return a.kind == b.kind && a.data == b.data && a.checksumOk == b.checksumOk;
}
} // namespace ulvek::device::gdb

namespace {

struct Read {
    std::vector<gdb::Scan> scans;
    QByteArray left;
};

// Feeds the stream in pieces of the given lengths (cycled; 0 stands for all
// that is left), taking whatever the reader gives after each.
Read Feed(const QByteArray& stream, const std::vector<int>& cuts, int maxData)
{
    Read r;
    qsizetype at = 0;
    size_t c = 0;
    while (at < stream.size()) {
        const int piece = cuts[c++ % cuts.size()];
        const qsizetype n = piece == 0 ? stream.size() - at : std::min<qsizetype>(piece, stream.size() - at);
        r.left.append(stream.mid(at, n));
        at += n;
        for (;;) {
            gdb::Scan s = gdb::takeNext(r.left, maxData);
            if (s.kind == gdb::Scan::NeedMore)
                break;
            r.scans.push_back(std::move(s));
        }
    }
    return r;
}

void CheckReplies(const QByteArray& data)
{
    const int ok = gdb::okReply(data);
    FUZZ_CHECK(ok == ErrNone || ok == ErrRefused || ok == ErrMalformedReply);
    FUZZ_CHECK((ok == ErrNone) == (data == "OK"));
    for (const int size : { 1, int(data.size() / 2) }) {
        if (size < 1)
            continue;
        std::vector<uint8_t> out(size_t(size), 0);
        const int rc = gdb::memoryReply(data, size, out.data());
        FUZZ_CHECK(rc == ErrNone || rc == ErrRefused || rc == ErrMalformedReply);
        if (rc == ErrNone) {
            FUZZ_CHECK(data.size() == 2 * size);
            FUZZ_CHECK(gdb::toHex(out.data(), size) == data.toLower());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Small limits too, so that over-long packets are met.
    const int maxData = data[0] < 128 ? data[0] % 64 : 2 * gdb::kMaxMemoryBytes + 64;
    const uint8_t cutSeed = data[1];
    const QByteArray stream = fuzz::bytes(data + 2, size - 2);

    const Read whole = Feed(stream, { 0 }, maxData);
    for (const gdb::Scan& s : whole.scans) {
        if (s.kind != gdb::Scan::Packet)
            continue;
        FUZZ_CHECK(!s.data.contains('#'));
        FUZZ_CHECK(s.data.size() <= maxData);
        CheckReplies(s.data);
    }

    const Read single = Feed(stream, { 1 }, maxData);
    FUZZ_CHECK(single.scans == whole.scans);
    FUZZ_CHECK(single.left == whole.left);

    std::vector<int> cuts;
    for (int i = 0; i < 8; ++i)
        cuts.push_back(1 + ((cutSeed >> i) & 1) * (1 + (cutSeed * (i + 3)) % 29));
    const Read pieces = Feed(stream, cuts, maxData);
    FUZZ_CHECK(pieces.scans == whole.scans);
    FUZZ_CHECK(pieces.left == whole.left);
    return 0;
}
