// Requests and the checking of replies, on frames worked out by hand. The RTU
// CRCs are those printed in the Modbus reference guide's examples and in
// widely published frames (checked with a separate script), never computed
// with crc16Modbus, so that a mistake in it cannot hide here.
#include "device/ModbusExchange.h"
#include "device/ModbusLayout.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <ostream>
#include <vector>

namespace ulvek::device {
namespace {

// Checks how requests are laid out, how replies are matched to the request they answer, and how
// the length of a reply is told from its first bytes. Frames are written as hex text, turned into
// bytes by this helper, and handed to the functions under test as a pointer and a size. The cases
// sit in tables whose rows pair an input with the expected result, and parameterised tests run
// over them; the reply test serves both the RTU and the TCP table. Rows share no state, so one can
// be added without touching the others.
std::vector<uint8_t> bytes(const char* hexText)
{
    // The spaces only help the reader of the tables. fromHex skips characters that are not hex
    // digits, so a mistyped digit gives a different frame here, not an error.
    const QByteArray b = QByteArray::fromHex(QByteArray(hexText).replace(' ', ""));
    // QByteArray holds char, which may be signed. The conversion to uint8_t is modulo 256, so CD
    // held as -51 still comes out as 205.
    return { b.begin(), b.end() };
}

// --- CRC

struct CrcRow {
    const char* what;
    const char* message;
    const char* wire; // the two CRC bytes as sent, low byte first
};

// googletest finds this through the type of its argument, so it has to stay in the namespace of
// CrcRow. Without it a failing row would be shown as raw bytes.
void PrintTo(const CrcRow& c, std::ostream* os)
{
    *os << c.what;
}

class Crc : public ::testing::TestWithParam<CrcRow> { };

// The CRC is one 16-bit number. For 02 07 the wire bytes 41 12 stand for 0x1241: its low byte 0x41
// is compared with w[0] and its high byte 0x12 with w[1].
TEST_P(Crc, MatchesThePublishedValue)
{
    const std::vector<uint8_t> m = bytes(GetParam().message);
    const std::vector<uint8_t> w = bytes(GetParam().wire);
    const uint16_t crc = crc16Modbus(m.data(), m.size());
    EXPECT_EQ(crc & 0xFF, w[0]);
    EXPECT_EQ(crc >> 8, w[1]);
}

// Test names may hold only letters, digits and underscores, so the rows are named by index, row0
// to row3, and their text is left to PrintTo.
INSTANTIATE_TEST_SUITE_P(Vectors, Crc,
    ::testing::Values(CrcRow { "reference guide: the CRC example on 02 07", "02 07", "41 12" },
        CrcRow { "reference guide: read registers 108-110 of slave 17", "11 03 00 6B 00 03", "76 87" },
        CrcRow { "read one register of slave 1", "01 03 00 00 00 01", "84 0A" },
        CrcRow { "read ten registers of slave 1", "01 03 00 00 00 0A", "C5 CD" }),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// --- requests

TEST(RawRequest, IsUnitAndPduAsTheProtocolLaysThemOut)
{
    // The expected bytes hold neither a CRC nor a TCP header. Addresses count from 0 and numbers
    // go high byte first: register 108 is address 107, sent as 00 6B, and the quantity follows as
    // 00 03.
    EXPECT_EQ(
        rawRequest(ModbusRequest::read(0x11, FnReadHoldingRegisters, 0x006B, 3)), bytes("11 03 00 6B 00 03"));
    EXPECT_EQ(rawRequest(ModbusRequest::read(1, FnReadCoils, 0x0013, 0x25)), bytes("01 01 00 13 00 25"));
    EXPECT_EQ(rawRequest(ModbusRequest::writeRegister(1, 1, 3)), bytes("01 06 00 01 00 03"));
    // A coil is written with a full 16-bit value: FF 00 turns it on and 00 00 turns it off.
    EXPECT_EQ(rawRequest(ModbusRequest::writeCoil(1, 0xAC, true)), bytes("01 05 00 AC FF 00"));
    EXPECT_EQ(rawRequest(ModbusRequest::writeCoil(1, 0xAC, false)), bytes("01 05 00 AC 00 00"));
    // Two registers give the quantity 00 02 and then a byte count of 04, twice the quantity,
    // before the data.
    const uint16_t values[] = { 0x000A, 0x0102 };
    // The application protocol's example of function 16.
    EXPECT_EQ(rawRequest(ModbusRequest::writeRegisters(1, 1, values, 2)),
        bytes("01 10 00 01 00 02 04 00 0A 01 02"));
}

// --- replies

struct ReplyRow {
    const char* what;
    Framing framing;
    ModbusRequest request;
    const char* reply;
    // ErrNone, ErrMalformedReply, or ErrExceptionBase plus the exception code in the reply.
    int error;
    // Left out by failing rows and by writes; the echo of a write has to pass with an empty list.
    std::vector<uint16_t> values = {};
};

void PrintTo(const ReplyRow& r, std::ostream* os)
{
    *os << r.what;
}

// Changes its own copy, so a table row can set the id inside its initialiser. Rows that do without
// it expect id 0 in the header.
ModbusRequest withTransaction(ModbusRequest r, uint16_t id)
{
    r.transactionId = id;
    return r;
}

// Function 16 is answered with address and quantity only, so these values do not show up in a
// reply. What matters to the rows is that there are two here and three below.
const uint16_t kTwoRegisters[] = { 0x000A, 0x0102 };
const uint16_t kThreeRegisters[] = { 1, 2, 3 };

class Reply : public ::testing::TestWithParam<ReplyRow> { };

// Tests the verdict on the whole frame, then the refusal of each shorter start of it, then the
// length told from each start. Rows expected to be malformed skip the last step, because
// replyFrameLength may give kReplyMalformed for them.
TEST_P(Reply, IsCheckedAgainstItsRequest)
{
    const ReplyRow& r = GetParam();
    const std::vector<uint8_t> frame = bytes(r.reply);
    const ReplyCheck check = checkReply(r.framing, r.request, frame.data(), frame.size());
    EXPECT_EQ(check.error, r.error);
    if (r.error == ErrNone)
        EXPECT_EQ(check.values, r.values);
    else
        EXPECT_TRUE(check.values.empty()) << "a failed check gives no value";

    // No part of a frame passes, whatever it is.
    for (size_t n = 0; n < frame.size(); ++n)
        EXPECT_NE(checkReply(r.framing, r.request, frame.data(), n).error, ErrNone)
            << n << " bytes of " << frame.size();

    // An answer is read to its last byte and no further: every start of it
    // asks for more or names the whole length.
    if (r.error != ErrMalformedReply) {
        // For 01 03 02 00 01 79 84 two bytes still ask for more; from the third, the byte count,
        // the answer is 7. Too large a length would leave a reader waiting for bytes that do not
        // come, too small a one would leave bytes behind.
        for (size_t n = 0; n <= frame.size(); ++n) {
            // The length counts from the first byte of the frame, header or CRC included; it is
            // not the number of bytes still to be read.
            const int length = replyFrameLength(r.framing, r.request, frame.data(), n);
            EXPECT_TRUE(length == kReplyNeedsMore || length == static_cast<int>(frame.size()))
                << n << " bytes give " << length;
        }
        // With the whole frame at hand, asking for more is no longer accepted.
        EXPECT_EQ(replyFrameLength(r.framing, r.request, frame.data(), frame.size()),
            static_cast<int>(frame.size()));
    }
}

// Many failing rows reuse a frame that passes in another row and change only the request, so the
// CRC is right and the mismatch alone must cause the refusal. An exception carries the function
// code with its top bit set: 03 becomes 83, and code 02 is reported as ErrExceptionBase + 2. A
// coil read has to bring exactly (quantity + 7) / 8 bytes, so nine coils need two.
INSTANTIATE_TEST_SUITE_P(Rtu, Reply,
    ::testing::Values(ReplyRow { "reference guide: registers 108-110 of slave 17", Framing::Rtu,
                          ModbusRequest::read(0x11, FnReadHoldingRegisters, 0x006B, 3),
                          "11 03 06 02 2B 00 00 00 64 C8 BA", ErrNone, { 0x022B, 0x0000, 0x0064 } },
        ReplyRow { "one register", Framing::Rtu, ModbusRequest::read(1, FnReadHoldingRegisters, 0, 1),
            "01 03 02 00 01 79 84", ErrNone, { 1 } },
        ReplyRow { "one register of input register 0", Framing::Rtu,
            ModbusRequest::read(1, FnReadInputRegisters, 0, 1), "01 03 02 00 01 79 84", ErrMalformedReply },
        ReplyRow { "CRC off by one bit", Framing::Rtu, ModbusRequest::read(1, FnReadHoldingRegisters, 0, 1),
            "01 03 02 00 01 79 85", ErrMalformedReply },
        ReplyRow { "a reply of slave 1 to a request for slave 2", Framing::Rtu,
            ModbusRequest::read(2, FnReadHoldingRegisters, 0, 1), "01 03 02 00 01 79 84", ErrMalformedReply },
        ReplyRow { "a late one-register reply taken for a two-register read", Framing::Rtu,
            ModbusRequest::read(1, FnReadHoldingRegisters, 0, 2), "01 03 02 00 01 79 84", ErrMalformedReply },
        ReplyRow { "exception 2", Framing::Rtu, ModbusRequest::read(1, FnReadHoldingRegisters, 0, 1),
            "01 83 02 C0 F1", ErrExceptionBase + 2 },
        ReplyRow { "an exception to another function", Framing::Rtu,
            ModbusRequest::read(1, FnReadInputRegisters, 0, 1), "01 83 02 C0 F1", ErrMalformedReply },
        ReplyRow { "the echo of a single write", Framing::Rtu, ModbusRequest::writeRegister(1, 1, 3),
            "01 06 00 01 00 03 98 0B", ErrNone },
        ReplyRow { "the echo of a write of another value", Framing::Rtu,
            ModbusRequest::writeRegister(1, 1, 4), "01 06 00 01 00 03 98 0B", ErrMalformedReply },
        ReplyRow { "the echo of a write to another register", Framing::Rtu,
            ModbusRequest::writeRegister(1, 2, 3), "01 06 00 01 00 03 98 0B", ErrMalformedReply },
        ReplyRow { "coil 0 on", Framing::Rtu, ModbusRequest::writeCoil(1, 0, true), "01 05 00 00 FF 00 8C 3A",
            ErrNone },
        ReplyRow { "coil 0 on, echoed to a request to turn it off", Framing::Rtu,
            ModbusRequest::writeCoil(1, 0, false), "01 05 00 00 FF 00 8C 3A", ErrMalformedReply },
        ReplyRow { "the echo of function 16", Framing::Rtu,
            ModbusRequest::writeRegisters(1, 1, kTwoRegisters, 2), "01 10 00 01 00 02 10 08", ErrNone },
        ReplyRow { "function 16 echoing another quantity", Framing::Rtu,
            ModbusRequest::writeRegisters(1, 1, kThreeRegisters, 3), "01 10 00 01 00 02 10 08",
            ErrMalformedReply },
        ReplyRow { "reference guide: coils 20-56 of slave 17", Framing::Rtu,
            ModbusRequest::read(0x11, FnReadCoils, 0x0013, 10), "11 01 05 CD 6B B2 0E 1B 45 E6",
            ErrMalformedReply }, // ten coils take two bytes, not five
        ReplyRow { "one coil", Framing::Rtu, ModbusRequest::read(1, FnReadCoils, 0, 1), "01 01 01 01 90 48",
            ErrNone, { 1 } },
        ReplyRow { "nine coils answered with one byte", Framing::Rtu,
            ModbusRequest::read(1, FnReadCoils, 0, 9), "01 01 01 01 90 48", ErrMalformedReply },
        ReplyRow { "a coil read answered as a discrete input read", Framing::Rtu,
            ModbusRequest::read(1, FnReadDiscreteInputs, 0, 1), "01 01 01 01 90 48", ErrMalformedReply }));

// Thirty-seven coils take (37 + 7) / 8 = 5 bytes: four full ones, and a fifth with 5 coils and
// three bits of padding.
TEST(ReplyBits, ComeLeastSignificantFirst)
{
    // The reference guide's coils 20-56 of slave 17: CD = 1100 1101, so
    // coil 20 is on, 21 off, 22 and 23 on, ... and the last byte holds five.
    const std::vector<uint8_t> frame = bytes("11 01 05 CD 6B B2 0E 1B 45 E6");
    const ReplyCheck check = checkReply(
        Framing::Rtu, ModbusRequest::read(0x11, FnReadCoils, 0x0013, 37), frame.data(), frame.size());
    ASSERT_EQ(check.error, ErrNone);
    // The iterators below reach as far as element 37, so a wrong count must end the test here.
    ASSERT_EQ(check.values.size(), 37u);
    EXPECT_EQ(std::vector<uint16_t>(check.values.begin(), check.values.begin() + 8),
        (std::vector<uint16_t> { 1, 0, 1, 1, 0, 0, 1, 1 }));
    // These values come from the fifth byte, read from its right end; its three upper bits are
    // padding and must not appear as values.
    EXPECT_EQ(std::vector<uint16_t>(check.values.begin() + 32, check.values.end()),
        (std::vector<uint16_t> { 1, 1, 0, 1, 1 }))
        << "1B = 0001 1011";
}

// The length field counts the unit id and what follows: 01 03 02 00 01 is 5 bytes, and with the
// six before them the frame has 11. Protocol id 1 is tried in either byte, so that a check of just
// one of them fails. In the row with length 4 the header agrees with the frame, and only the byte
// count of 2, with one data byte present, gives it away.
INSTANTIATE_TEST_SUITE_P(Tcp, Reply,
    ::testing::Values(
        ReplyRow { "one register", Framing::Tcp, ModbusRequest::read(1, FnReadHoldingRegisters, 0, 1),
            "00 00 00 00 00 05 01 03 02 00 01", ErrNone, { 1 } },
        ReplyRow { "its transaction id echoed", Framing::Tcp,
            withTransaction(ModbusRequest::read(1, FnReadHoldingRegisters, 0, 1), 0x1234),
            "12 34 00 00 00 05 01 03 02 00 01", ErrNone, { 1 } },
        ReplyRow { "another transaction id", Framing::Tcp,
            withTransaction(ModbusRequest::read(1, FnReadHoldingRegisters, 0, 1), 0x1234),
            "12 35 00 00 00 05 01 03 02 00 01", ErrMalformedReply },
        ReplyRow { "protocol id 0x0001", Framing::Tcp, ModbusRequest::read(1, FnReadHoldingRegisters, 0, 1),
            "00 00 00 01 00 05 01 03 02 00 01", ErrMalformedReply },
        ReplyRow { "protocol id 0x0100", Framing::Tcp, ModbusRequest::read(1, FnReadHoldingRegisters, 0, 1),
            "00 00 01 00 00 05 01 03 02 00 01", ErrMalformedReply },
        ReplyRow { "a reply for unit 2 to a request for unit 1", Framing::Tcp,
            ModbusRequest::read(1, FnReadHoldingRegisters, 0, 1), "00 00 00 00 00 05 02 03 02 00 01",
            ErrMalformedReply },
        ReplyRow { "unit 255 answered as unit 255", Framing::Tcp,
            ModbusRequest::read(255, FnReadHoldingRegisters, 0, 1), "00 00 00 00 00 05 FF 03 02 00 01",
            ErrNone, { 1 } },
        ReplyRow { "a length field longer than the frame", Framing::Tcp,
            ModbusRequest::read(1, FnReadHoldingRegisters, 0, 1), "00 00 00 00 00 06 01 03 02 00 01",
            ErrMalformedReply },
        ReplyRow { "a byte count the frame does not hold", Framing::Tcp,
            ModbusRequest::read(1, FnReadHoldingRegisters, 0, 1), "00 00 00 00 00 04 01 03 02 00",
            ErrMalformedReply },
        ReplyRow { "exception 4", Framing::Tcp, ModbusRequest::writeRegister(1, 1, 3),
            "00 00 00 00 00 03 01 86 04", ErrExceptionBase + 4 },
        ReplyRow { "exception code 0 does not exist", Framing::Tcp, ModbusRequest::writeRegister(1, 1, 3),
            "00 00 00 00 00 03 01 86 00", ErrMalformedReply },
        ReplyRow { "the echo of function 16", Framing::Tcp,
            ModbusRequest::writeRegisters(1, 1, kTwoRegisters, 2), "00 00 00 00 00 06 01 10 00 01 00 02",
            ErrNone },
        ReplyRow { "function 16 echoing another address", Framing::Tcp,
            ModbusRequest::writeRegisters(1, 2, kTwoRegisters, 2), "00 00 00 00 00 06 01 10 00 01 00 02",
            ErrMalformedReply }));

// --- how much to read

struct LengthRow {
    const char* what;
    Framing framing;
    ModbusRequest request;
    const char* start; // the bytes read so far
    // The length of the whole frame, or kReplyNeedsMore or kReplyMalformed.
    int expected;
};

void PrintTo(const LengthRow& r, std::ostream* os)
{
    *os << r.what;
}

class FrameLength : public ::testing::TestWithParam<LengthRow> { };

// The row with no bytes passes a size of 0, and data() of an empty vector may be null, so the
// function must look at the size before it reads.
TEST_P(FrameLength, IsToldByTheFirstBytes)
{
    const LengthRow& r = GetParam();
    const std::vector<uint8_t> start = bytes(r.start);
    EXPECT_EQ(replyFrameLength(r.framing, r.request, start.data(), start.size()), r.expected);
}

// The right answer to this request has 7 bytes in RTU (unit, function, byte count, two of data,
// two of CRC) and 11 in TCP.
const ModbusRequest kReadOne = ModbusRequest::read(1, FnReadHoldingRegisters, 0, 1);

// The TCP length field ends with the sixth byte, yet a length is given only once the seventh, the
// unit id, is there. Length 0x0100 is 256, while a unit id and the largest PDU make 1 + 253 = 254.
// In RTU the function code decides: an exception has 5 bytes, a write echo 8, and a read 3 + byte
// count + 2. Function 04 answers no request for 03, so reading ends at once.
INSTANTIATE_TEST_SUITE_P(Rows, FrameLength,
    ::testing::Values(LengthRow { "TCP: nothing yet", Framing::Tcp, kReadOne, "", kReplyNeedsMore },
        LengthRow {
            "TCP: six bytes of the header", Framing::Tcp, kReadOne, "00 00 00 00 00 05", kReplyNeedsMore },
        LengthRow { "TCP: the header's length field", Framing::Tcp, kReadOne, "00 00 00 00 00 05 01", 11 },
        LengthRow { "TCP: protocol id 1 ends the reading", Framing::Tcp, kReadOne, "00 00 00 01 00 05 01",
            kReplyMalformed },
        LengthRow { "TCP: a length no PDU can have", Framing::Tcp, kReadOne, "00 00 00 00 01 00 01",
            kReplyMalformed },
        LengthRow { "TCP: length 1 leaves no function code", Framing::Tcp, kReadOne, "00 00 00 00 00 01 01",
            kReplyMalformed },
        LengthRow { "RTU: the unit id alone", Framing::Rtu, kReadOne, "01", kReplyNeedsMore },
        LengthRow { "RTU: a read needs its byte count", Framing::Rtu, kReadOne, "01 03", kReplyNeedsMore },
        LengthRow { "RTU: byte count 2", Framing::Rtu, kReadOne, "01 03 02", 7 },
        LengthRow { "RTU: an exception", Framing::Rtu, kReadOne, "01 83", 5 },
        LengthRow { "RTU: the echo of a single write", Framing::Rtu, ModbusRequest::writeRegister(1, 1, 3),
            "01 06", 8 },
        LengthRow { "RTU: the echo of function 16", Framing::Rtu,
            ModbusRequest::writeRegisters(1, 1, kTwoRegisters, 2), "01 10", 8 },
        LengthRow { "RTU: another function code", Framing::Rtu, kReadOne, "01 04", kReplyMalformed }));

} // namespace
} // namespace ulvek::device
