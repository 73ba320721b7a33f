// Parameters placed at their documented Modbus addresses and layouts
// (docs/device-protocol.md, sections 3 and 4), and read back.
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/ValueLayout.h"

#include "DriveSimTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ulvek::drivesim;

namespace {

// Places parameters in a core and reads them back as Modbus replies, so that the register layout
// is checked byte by byte, not just through the core's own getters. A register parameter with
// index i starts at address 2i and fills whole slots of two registers; digital ones are single
// bits at address i. The table covers one value per row, the later tests cover neighbours, padding
// and bad entries. The mover tests set the time themselves, by tick() or an injected clock, so
// their values don't depend on how fast they run.
struct LayoutRow {
    const char* name;
    int type;
    double number;
    const char* text;
    int length;
    bool littleEndian;
    const char* registers; // from register 2 x index over the whole slot span; "" = refused
};

void PrintTo(const LayoutRow& row, std::ostream* os)
{
    *os << row.name;
}

// Patches address and count into a function 3 request and returns the reply PDU as it is,
// exceptions included. The count fills just its low byte, which is enough because one read may ask
// for at most 125 registers.
QByteArray readRegisters(DriveSimCore& core, int first, int count)
{
    QByteArray req = hex("03 0000 0000");
    req[1] = static_cast<char>(first >> 8);
    req[2] = static_cast<char>(first & 0xFF);
    req[4] = static_cast<char>(count);
    return core.process(1, req).pdu;
}

} // namespace

class LayoutTable : public ::testing::TestWithParam<LayoutRow> { };

TEST_P(LayoutTable, PlacesValueAndReadsItBack)
{
    const LayoutRow& row = GetParam();
    DriveSimCore core;
    core.setStringLittleEndian(row.littleEndian);
    Parameter p;
    // Index 21 puts the value at register 42, the address used in the reads below.
    p.index = 21;
    p.type = row.type;
    p.number = row.number;
    p.text = QString::fromUtf8(row.text);
    p.length = row.length;
    QString error;
    const bool placed = core.setParameter(p, &error);
    const QByteArray want = hex(row.registers);
    // An empty register column marks a row the core must refuse, with an error that names the
    // index.
    if (want.isEmpty()) {
        EXPECT_FALSE(placed);
        EXPECT_TRUE(error.contains("index 21")) << error.toStdString();
        EXPECT_EQ(readRegisters(core, 42, 1), hex("83 02")) << "a refused value leaves no map behind";
        return;
    }
    ASSERT_TRUE(placed) << error.toStdString();
    // Two bytes per register: "4142 4344 4500 0000" is 8 bytes, a span of 4 registers or two
    // slots.
    const int span = static_cast<int>(want.size() / 2);
    EXPECT_EQ(
        toHex(readRegisters(core, 42, span)), toHex(hex("03") + QByteArray(1, char(want.size())) + want));
    // One register too many fails the whole read, so this finds the exact end of the map.
    EXPECT_EQ(readRegisters(core, 42, span + 1), hex("83 02")) << "the map ends with the slots";
    if (isStringType(row.type)) {
        EXPECT_EQ(core.parameterText(21, row.type, row.length), p.text);
    } else {
        const std::optional<double> back = core.parameterNumber(21, row.type);
        ASSERT_TRUE(back);
        // A boolean comes back as 0 or 1, so the row that stores 5 expects 1.
        const double expect = row.type == TypeBoolean ? (row.number != 0 ? 1 : 0) : row.number;
        // Compared as 32-bit floats, since a float parameter keeps no more. That is coarse for
        // large integers, but the register bytes above have already been compared exactly.
        EXPECT_FLOAT_EQ(static_cast<float>(*back), static_cast<float>(expect));
    }
}

// Little-endian strings swap the two characters within a register: "ABC" is 4142 4300 or 4241
// 0043. The UTF-8 pair C3 A9 becomes the single character E9, so that text fits length 3, while
// the euro sign has no ISO 8859-1 code and is refused. The row names become test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Types, LayoutTable,
    ::testing::Values(
        // One-register values: register 2i, padding 2i+1 reads 0.
        LayoutRow { "short_negative", TypeShort, -2, "", 0, false, "FFFE 0000" },
        LayoutRow { "unsigned_short_max", TypeUnsignedShort, 65535, "", 0, false, "FFFF 0000" },
        LayoutRow { "short_out_of_range", TypeShort, 70000, "", 0, false, "" },
        LayoutRow { "boolean_any_nonzero_is_one", TypeBoolean, 5, "", 0, false, "0001 0000" },
        LayoutRow { "byte_sign_extended", TypeByte, -1, "", 0, false, "FFFF 0000" },
        LayoutRow { "unsigned_byte_low_byte", TypeUnsignedByte, 200, "", 0, false, "00C8 0000" },
        LayoutRow { "byte_out_of_range", TypeByte, 300, "", 0, false, "" },
        LayoutRow { "analog_input_unsigned", TypeAnalogInput, 1234, "", 0, false, "04D2 0000" },
        LayoutRow { "selector_one_register", 31, 3, "", 0, false, "0003 0000" },
        // Two-register values, high word first: the document's own examples.
        LayoutRow { "int_high_word_first", TypeInt, 0x12345678, "", 0, false, "1234 5678" },
        LayoutRow { "int_negative", TypeInt, -2, "", 0, false, "FFFF FFFE" },
        LayoutRow { "unsigned_int_max", TypeUnsignedInt, 4294967295.0, "", 0, false, "FFFF FFFF" },
        LayoutRow { "unsigned_int_overflow", TypeUnsignedInt, 4294967296.0, "", 0, false, "" },
        LayoutRow { "float_one", TypeFloat, 1.0, "", 0, false, "3F80 0000" },
        LayoutRow { "float_minus_two_and_a_half", TypeFloat, -2.5, "", 0, false, "C020 0000" },
        LayoutRow { "float_nan", TypeFloat, std::numeric_limits<double>::quiet_NaN(), "", 0, false, "" },
        // Strings: two ISO 8859-1 characters per register, slots of four.
        LayoutRow { "string_big_endian", TypeString, 0, "ABC", 4, false, "4142 4300" },
        LayoutRow { "string_little_endian", TypeString, 0, "ABC", 4, true, "4241 0043" },
        LayoutRow { "string4", TypeString4, 0, "AB", 0, false, "4142 0000" },
        LayoutRow { "string_odd_length_pads_slot", TypeString, 0, "ABCDE", 5, false, "4142 4344 4500 0000" },
        LayoutRow { "string_latin1", TypeString, 0, "\xC3\xA9t\xC3\xA9", 3, false, "E974 E900" },
        LayoutRow { "string_longer_than_length", TypeString, 0, "ABCDE", 4, false, "" },
        LayoutRow { "string_outside_latin1", TypeString, 0, "\xE2\x82\xAC", 4, false, "" },
        LayoutRow { "virtual_has_no_device_value", TypeVirtual, 1, "", 0, false, "" }),
    [](const ::testing::TestParamInfo<LayoutRow>& info) { return std::string(info.param.name); });

TEST(ParameterLayout, PaddingReadsZeroAndIgnoresWrites)
{
    DriveSimCore core;
    ASSERT_TRUE(core.setParameter({ 5, TypeShort, 7, {}, 0 }));
    // Index 5 owns registers 10 and 11. The value goes to 10; the 1234 meant for the padding is
    // dropped without an error.
    const Response w = core.process(1, hex("10 000A 0002 04 0001 1234"));
    EXPECT_EQ(toHex(w.pdu), "10 00 0a 00 02") << "a block write across the slot is accepted";
    EXPECT_EQ(toHex(core.process(1, hex("03 000A 0002")).pdu), "03 04 00 01 00 00");
    EXPECT_EQ(core.parameterNumber(5, TypeShort), 1.0);
}

TEST(ParameterLayout, NeighbouringSlotsFormOneMapWithoutOverlap)
{
    // Consecutive ipas of mixed widths, as the slot scheme promises.
    DriveSimCore core;
    QStringList errors;
    ASSERT_TRUE(core.setParameters({ { 10, TypeShort, -1, {}, 0 }, { 11, TypeFloat, 1.0, {}, 0 },
                                       { 12, TypeUnsignedShort, 9, {}, 0 }, { 13, TypeString, 0, "Hi", 2 } },
        &errors));
    // Register 14h is 20, the start of index 10. Eight registers cover four slots: -1 and padding,
    // 1.0 in two registers, 9 and padding, then "Hi" and two zero bytes.
    EXPECT_EQ(toHex(core.process(1, hex("03 0014 0008")).pdu),
        "03 10 ff ff 00 00 3f 80 00 00 00 09 00 00 48 69 00 00");
}

TEST(ParameterLayout, BadEntriesAreReportedAndTheRestPlaced)
{
    DriveSimCore core;
    QStringList errors;
    // Index 32768 would start at register 65536, one past the last 16-bit address. The result is
    // false as soon as one entry is bad, although the good ones are placed.
    EXPECT_FALSE(core.setParameters({ { 1, TypeShort, 1, {}, 0 }, { 32768, TypeShort, 1, {}, 0 },
                                        { 2, TypeString, 0, "too long", 3 }, { 3, TypeShort, 3, {}, 0 } },
        &errors));
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].contains("32768")) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].contains("index 2")) << errors[1].toStdString();
    EXPECT_EQ(core.parameterNumber(1, TypeShort), 1.0);
    EXPECT_EQ(core.parameterNumber(3, TypeShort), 3.0);
}

TEST(ParameterLayout, DigitalInputsAndOutputsAreBitsAtTheIndex)
{
    DriveSimCore core;
    ASSERT_TRUE(
        core.setParameters({ { 7, TypeDigitalOutput, 1, {}, 0 }, { 300, TypeDigitalInput, 1, {}, 0 } }));
    // The address is the index itself, not doubled: 7 for the coil and 012Ch = 300 for the input.
    EXPECT_EQ(toHex(core.process(1, hex("01 0007 0001")).pdu), "01 01 01");
    EXPECT_EQ(toHex(core.process(1, hex("02 012C 0001")).pdu), "02 01 01");
    EXPECT_EQ(toHex(core.process(1, hex("05 0007 0000")).pdu), "05 00 07 00 00");
    EXPECT_EQ(core.parameterNumber(7, TypeDigitalOutput), 0.0);
    // Register 0Eh is 14, where index 7 would start if it were a register parameter.
    EXPECT_EQ(toHex(core.process(1, hex("03 000E 0001")).pdu), "83 02") << "no register behind a bit";
}

TEST(Movers, RampAndSineFollowInjectedTime)
{
    DriveSimCore core;
    // The last three numbers are offset, amplitude and period in milliseconds. After 250 of 1000
    // ms the ramp is at 0 + 1000 x 0.25 = 250, and the sine is at its peak.
    core.addMover({ 3, TypeUnsignedShort, Mover::Shape::Ramp, 0, 1000, 1000 });
    core.addMover({ 4, TypeShort, Mover::Shape::Sine, 0, 1000, 1000 });
    core.tick(250);
    EXPECT_EQ(core.parameterNumber(3, TypeUnsignedShort), 250.0);
    EXPECT_EQ(core.parameterNumber(4, TypeShort), 1000.0);
    // tick() takes the time itself, not a step: 1750 is 750 ms into the second period, so the ramp
    // gives 750 and the sine its lowest point.
    core.tick(1750);
    EXPECT_EQ(core.parameterNumber(3, TypeUnsignedShort), 750.0);
    EXPECT_EQ(core.parameterNumber(4, TypeShort), -1000.0);
}

TEST(Movers, ClockIsAskedBeforeEachRequest)
{
    DriveSimCore core;
    int64_t now = 0;
    // The lambda refers to now, so changing the variable moves the simulator's time with no call
    // to tick().
    core.setClock([&now] { return now; });
    core.addMover({ 0, TypeFloat, Mover::Shape::Ramp, 10, 100, 2000 });
    now = 500;
    // 500 of 2000 ms is a quarter of the ramp: 10 + 100 x 0.25 = 35. At 1000 ms it is half: 10 +
    // 50 = 60.
    EXPECT_EQ(toHex(core.process(1, hex("03 0000 0002")).pdu), "03 04 42 0c 00 00"); // 35.0f
    now = 1000;
    EXPECT_EQ(toHex(core.process(1, hex("03 0000 0002")).pdu), "03 04 42 70 00 00"); // 60.0f
}

TEST(Movers, ValuesAreClampedToTheType)
{
    DriveSimCore core;
    core.addMover({ 0, TypeUnsignedShort, Mover::Shape::Sine, 0, 1000, 1000 });
    core.tick(750); // -1000 on a sine
    // The value stops at the type's lower limit; wrapped into 16 bits, -1000 would read 64536.
    EXPECT_EQ(core.parameterNumber(0, TypeUnsignedShort), 0.0);
}
