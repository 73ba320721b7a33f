// Framing against known answers from elsewhere: CRC vectors of the Modbus
// serial-line documents and the CRC catalogue, MBAP as the TCP guide lays it.
#include "tools/drivesim/ModbusFrame.h"

#include "DriveSimTestSupport.h"

#include <gtest/gtest.h>

using namespace ulvek::drivesim;

// Feeds literal bytes to the framing functions and compares the results, with no socket or serial
// line. The CRC vectors come from outside the program, and the RTU tests build on them: the stream
// cases make their input with makeRtuFrame. The two stream readers split the work differently:
// parseMbapFrame reports a frame's size and leaves the buffer to its caller, while takeRtuFrame
// removes what it has dealt with.
struct CrcRow {
    const char* bytes;
    uint16_t crc; // as a number; on the wire low byte first
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in CrcRow's namespace;
// without it a failing row is printed as raw bytes.
void PrintTo(const CrcRow& c, std::ostream* os)
{
    *os << c.bytes;
}

class CrcVectors : public ::testing::TestWithParam<CrcRow> { };

TEST_P(CrcVectors, MatchesPublishedValue)
{
    const QByteArray data = hex(GetParam().bytes);
    EXPECT_EQ(crc16Modbus(data), GetParam().crc) << GetParam().bytes;
}

INSTANTIATE_TEST_SUITE_P(Published, CrcVectors,
    ::testing::Values(
        // Read 10 holding registers of slave 1: frame ends C5 CD.
        CrcRow { "01 03 00 00 00 0A", 0xCDC5 },
        // Read one holding register of slave 1: frame ends 84 0A.
        CrcRow { "01 03 00 00 00 01", 0x0A84 },
        // The Modicon protocol guide's example, slave 17 registers 40108..40110: 76 87.
        CrcRow { "11 03 00 6B 00 03", 0x8776 },
        // CRC-16/MODBUS check value of the CRC catalogue ("123456789").
        CrcRow { "31 32 33 34 35 36 37 38 39", 0x4B37 }));

TEST(RtuFrame, PutsCrcLowByteFirstAndParsesBack)
{
    const QByteArray frame = makeRtuFrame(0x01, hex("03 00 00 00 0A"));
    // The CRC is the number 0xCDC5, so its low byte C5 goes out first.
    EXPECT_EQ(toHex(frame), "01 03 00 00 00 0a c5 cd");
    uint8_t unit = 0;
    QByteArray pdu;
    ASSERT_EQ(parseRtuFrame(frame, &unit, &pdu), RtuCheck::Ok);
    EXPECT_EQ(unit, 1);
    EXPECT_EQ(toHex(pdu), "03 00 00 00 0a");
}

TEST(RtuFrame, RefusesBadCrcAndTornFrames)
{
    uint8_t unit = 0;
    QByteArray pdu;
    EXPECT_EQ(parseRtuFrame(hex("01 03 00 00 00 0A CD C5"), &unit, &pdu), RtuCheck::BadCrc); // bytes swapped
    EXPECT_EQ(parseRtuFrame(hex("01 03 00 00 00 0B C5 CD"), &unit, &pdu), RtuCheck::BadCrc); // one data bit
    // Three bytes leave nothing between unit and CRC; the shortest frame needs a function code as
    // well, four bytes in total.
    EXPECT_EQ(parseRtuFrame(hex("01 C5 CD"), &unit, &pdu), RtuCheck::TooShort);
}

TEST(RtuFrame, RequestLengthFollowsFunctionCode)
{
    // The length is that of the whole frame, CRC included. Function 10h with byte count 4 has 7
    // bytes up to the count, 4 of data and 2 of CRC: 13. A 0 asks for more bytes, -1 says the
    // function code gives no length.
    struct Row {
        const char* head;
        int length;
    } rows[] = {
        { "01", 0 }, // cannot tell yet
        { "01 03", 8 }, { "01 05 00", 8 }, { "01 10 00 00 00 02", 0 }, // byte count not yet there
        { "01 10 00 00 00 02 04", 13 }, { "01 0F 00 00 00 0A 02", 11 },
        { "01 17 00 00 00 01 00 05 00 01 02", 15 }, { "01 2B 0E", -1 }, // unknown: wait for silence
    };
    for (const Row& r : rows)
        EXPECT_EQ(rtuRequestLength(hex(r.head)), r.length) << r.head;
}

TEST(MbapFrame, BuildsHeaderAsTheTcpGuideSays)
{
    // Transaction 0x1501, protocol 0, length 6 (unit + 5 PDU bytes), unit 0xFF.
    EXPECT_EQ(
        toHex(makeMbapFrame(0x1501, 0xFF, hex("03 00 04 00 01"))), "15 01 00 00 00 06 ff 03 00 04 00 01");
}

TEST(MbapFrame, CutsFramesOutOfAStream)
{
    // Two whole frames of 12 bytes, then the first 4 bytes of a third. The length field 6 counts
    // from the unit on, after 6 bytes of header.
    const QByteArray stream = hex("00 07 00 00 00 06 01 03 00 00 00 02"
                                  "00 08 00 00 00 06 01 06 00 01 12 34"
                                  "00 09 00 00");
    MbapHeader h;
    QByteArray pdu;
    int size = 0;
    ASSERT_EQ(parseMbapFrame(stream, &h, &pdu, &size), MbapCheck::Ok);
    EXPECT_EQ(h.transactionId, 7);
    EXPECT_EQ(h.unitId, 1);
    EXPECT_EQ(toHex(pdu), "03 00 00 00 02");
    ASSERT_EQ(size, 12);
    ASSERT_EQ(parseMbapFrame(stream.mid(12), &h, &pdu, &size), MbapCheck::Ok);
    EXPECT_EQ(h.transactionId, 8);
    EXPECT_EQ(toHex(pdu), "06 00 01 12 34");
    EXPECT_EQ(parseMbapFrame(stream.mid(24), &h, &pdu, &size), MbapCheck::NeedMore);
    // The header is complete and promises 5 PDU bytes, but only 2 have come.
    EXPECT_EQ(parseMbapFrame(hex("00 07 00 00 00 06 01 03 00"), &h, &pdu, &size), MbapCheck::NeedMore);
}

TEST(MbapFrame, RefusesHeadersThatLoseTheStream)
{
    MbapHeader h;
    QByteArray pdu;
    int size = 0;
    EXPECT_EQ(
        parseMbapFrame(hex("00 01 00 01 00 06 01 03 00 00 00 01"), &h, &pdu, &size), MbapCheck::BadHeader)
        << "protocol id 1";
    EXPECT_EQ(parseMbapFrame(hex("00 01 00 00 00 01 01"), &h, &pdu, &size), MbapCheck::BadHeader)
        << "no function";
    // The length counts the unit byte too: FF is 255, so 254 for the PDU, one above the limit. The
    // header is refused at once, without waiting for the body.
    EXPECT_EQ(parseMbapFrame(hex("00 01 00 00 00 FF 01"), &h, &pdu, &size), MbapCheck::BadHeader)
        << "254-byte PDU";
    EXPECT_EQ(parseMbapFrame(hex("00 01 00 00 00 FE 01"), &h, &pdu, &size), MbapCheck::NeedMore)
        << "253 is allowed";
}

TEST(RtuFrame, TakeFindsFramesBehindNoise)
{
    const QByteArray good = makeRtuFrame(1, hex("03 00 04 00 01"));
    QByteArray corrupted = makeRtuFrame(1, hex("06 00 04 55 55"));
    // Flips one bit after the CRC was computed, so the frame has the right length but fails its
    // check.
    corrupted[3] = static_cast<char>(corrupted[3] ^ 0x10);

    // quiet says that the line has gone silent. Only then can half a frame be given up, or a frame
    // of unknown function be taken as complete.
    struct Row {
        const char* why;
        QByteArray buffer;
        bool quiet;
        std::vector<QByteArray> frames;
        qsizetype left;
    } rows[] = {
        { "whole frame", good, false, { good }, 0 },
        { "two frames at once", good + good, false, { good, good }, 0 },
        { "half a frame waits", good.left(5), false, {}, 5 },
        { "half a frame dropped once quiet", good.left(5), true, {}, 0 },
        { "corrupted frame then a good one, once quiet", corrupted + good, true, { good }, 0 },
        { "noise byte before a frame", hex("FF") + good, false, { good }, 0 },
        { "unknown function waits for quiet", makeRtuFrame(1, hex("2B 0E 01 00")), false, {}, 7 },
        { "unknown function taken when quiet", makeRtuFrame(1, hex("2B 0E 01 00")), true,
            { makeRtuFrame(1, hex("2B 0E 01 00")) }, 0 },
    };
    // Not const, because takeRtuFrame eats from the buffer; the loop runs until it returns
    // nothing, and left is what must still wait there.
    for (Row& r : rows) {
        std::vector<QByteArray> got;
        while (const auto f = takeRtuFrame(r.buffer, r.quiet))
            got.push_back(*f);
        EXPECT_EQ(got, r.frames) << r.why;
        EXPECT_EQ(r.buffer.size(), r.left) << r.why;
    }
}
