// The simulator's Modbus framing and request handling: whatever arrives on
// the line, the RTU splitter and the MBAP parser take frames or wait for more,
// and the core answers every frame with a reply or an exception.
#include "FuzzSupport.h"

#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/ModbusFrame.h"

using namespace ulvek::drivesim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DriveSimCore& core = [] () -> DriveSimCore& {
        static DriveSimCore c;
        c.defineAll();
        c.setLogLimit(16);
        return c;
    }();
    const QByteArray input = fuzz::bytes(data, size);

    QByteArray rtu = input;
    for (int guard = 0; guard <= input.size(); ++guard) {
        const std::optional<QByteArray> frame = takeRtuFrame(rtu, guard == input.size());
        if (!frame)
            break;
        uint8_t unit = 0;
        QByteArray pdu;
        FUZZ_CHECK(parseRtuFrame(*frame, &unit, &pdu) == RtuCheck::Ok);
        (void)core.process(unit, pdu);
    }

    QByteArray tcp = input;
    for (;;) {
        MbapHeader header;
        QByteArray pdu;
        int frameSize = 0;
        if (parseMbapFrame(tcp, &header, &pdu, &frameSize) != MbapCheck::Ok)
            break;
        FUZZ_CHECK(frameSize > 0 && frameSize <= tcp.size());
        (void)core.process(header.unitId, pdu);
        tcp.remove(0, frameSize);
    }
    return 0;
}
