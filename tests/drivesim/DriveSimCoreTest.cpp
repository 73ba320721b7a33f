// The core's answer to each function code, its exceptions, unit ids and the
// request log, without any socket.
#include "tools/drivesim/DriveSimCore.h"

#include "DriveSimTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace ulvek::drivesim;

namespace {

// Holding registers 0..9 = 0x1000 + address; coils 0..19 with 0, 2, 3, 9
// on; discrete inputs 0..9 with 1 and 7 on; nothing else exists.
void fillModel(DriveSimCore& core)
{
    // Setting a register also makes its address exist, so registers need no define call here, and
    // address 10 is the first one past the map.
    for (int a = 0; a < 10; ++a)
        core.setHoldingRegister(a, static_cast<uint16_t>(0x1000 + a));
    // Bits are packed lowest address first. Coils 0, 2 and 3 give 1 + 4 + 8 = 0x0D in the first
    // byte, and coil 9 is bit 1 of the second, so reading ten coils returns 0D 02.
    core.defineCoils(0, 20);
    for (int a : { 0, 2, 3, 9 })
        core.setCoil(a, true);
    core.defineDiscreteInputs(0, 10);
    // Inputs 1 and 7 give 0x02 + 0x80 = 0x82, the byte expected by the discrete input row.
    core.setDiscreteInput(1, true);
    core.setDiscreteInput(7, true);
}

// Both texts are bare PDUs in hex, from the function code on, without unit id, length or checksum.
// Spaces only group the fields for the reader.
struct Step {
    const char* request;
    const char* reply;
};

struct PduRow {
    const char* name;
    std::vector<Step> steps; // later steps read back what earlier ones wrote
};

void PrintTo(const PduRow& row, std::ostream* os)
{
    *os << row.name;
}

} // namespace

// gtest builds a new fixture for each row, so a write in one row cannot change what another row
// reads.
class PduTable : public ::testing::TestWithParam<PduRow> {
protected:
    void SetUp() override { fillModel(core); }
    DriveSimCore core;
};

TEST_P(PduTable, AnswersAsTheProtocolSays)
{
    // All steps of a row use the same core, which lets a later read prove that a write took effect
    // or that a refused one changed nothing.
    for (const Step& s : GetParam().steps) {
        const Response r = core.process(1, hex(s.request));
        ASSERT_EQ(r.action, Response::Action::Reply) << s.request;
        // The expected text is converted to bytes and back, so its spacing need not match what
        // toHex prints.
        EXPECT_EQ(toHex(r.pdu), toHex(hex(s.reply))) << "request " << s.request;
    }
}

// An exception reply is the function code with its top bit set, then the code: 03 becomes 83, with
// 02 for an address and 03 for a bad quantity, length or value. Quantity is checked before
// address: 126 registers from 0 also run past the map, yet answer 03. A refused block write
// changes nothing, not even the part inside the map, so register 9 still reads 1009. Function 17
// writes before it reads. After coil 1 is set and coil 0 cleared, coils 0 to 3 read 2 + 4 + 8 =
// 0x0E.
INSTANTIATE_TEST_SUITE_P(Functions, PduTable,
    ::testing::Values(PduRow { "read_holding",
                          { { "03 0000 0002", "03 04 1000 1001" }, { "03 0008 0002", "03 04 1008 1009" } } },
        PduRow { "read_holding_past_map", { { "03 0009 0002", "83 02" } } },
        PduRow { "read_holding_past_address_space", { { "03 FFFF 0002", "83 02" } } },
        PduRow { "read_holding_quantity_zero", { { "03 0000 0000", "83 03" } } },
        PduRow { "read_holding_quantity_126", { { "03 0000 007E", "83 03" } } },
        PduRow { "read_holding_short_pdu", { { "03 0000", "83 03" } } },
        PduRow { "read_holding_long_pdu", { { "03 0000 0001 00", "83 03" } } },
        PduRow { "read_status_word", { { "04 0000 0001", "04 02 0001" } } },
        PduRow { "read_input_register_beyond_status",
            { { "04 0001 0001", "84 02" }, { "04 0000 0002", "84 02" } } },
        PduRow { "read_coils", { { "01 0000 000A", "01 02 0D 02" }, { "01 0002 0002", "01 01 03" } } },
        PduRow { "read_coils_2001", { { "01 0000 07D1", "81 03" } } },
        PduRow { "read_coils_past_map", { { "01 0010 0005", "81 02" } } },
        PduRow { "read_discrete_inputs", { { "02 0000 0008", "02 01 82" } } },
        PduRow { "read_discrete_inputs_past_map", { { "02 000A 0001", "82 02" } } },
        PduRow { "write_single_coil",
            { { "05 0001 FF00", "05 0001 FF00" }, { "05 0000 0000", "05 0000 0000" },
                { "01 0000 0004", "01 01 0E" } } },
        PduRow {
            "write_single_coil_bad_value", { { "05 0001 1234", "85 03" }, { "01 0001 0001", "01 01 00" } } },
        PduRow { "write_single_coil_past_map", { { "05 0014 FF00", "85 02" } } },
        PduRow { "write_single_register",
            { { "06 0003 ABCD", "06 0003 ABCD" }, { "03 0003 0001", "03 02 ABCD" } } },
        PduRow { "write_single_register_past_map", { { "06 0020 0001", "86 02" } } },
        PduRow { "write_multiple_registers",
            { { "10 0001 0002 04 AAAA BBBB", "10 0001 0002" },
                { "03 0000 0004", "03 08 1000 AAAA BBBB 1003" } } },
        PduRow { "write_multiple_registers_byte_count_wrong",
            { { "10 0001 0002 03 AAAA BB", "90 03" }, { "03 0001 0001", "03 02 1001" } } },
        PduRow { "write_multiple_registers_124", { { "10 0000 007C F8", "90 03" } } },
        PduRow { "write_multiple_registers_past_map",
            { { "10 0009 0002 04 AAAA BBBB", "90 02" }, { "03 0009 0001", "03 02 1009" } } },
        PduRow { "write_multiple_coils",
            { { "0F 0000 000A 02 F0 01", "0F 0000 000A" }, { "01 0000 000A", "01 02 F0 01" },
                { "01 000A 0001", "01 01 00" } } },
        PduRow { "write_multiple_coils_byte_count_wrong", { { "0F 0000 000A 01 FF", "8F 03" } } },
        PduRow { "read_write_registers",
            { { "17 0000 0002 0005 0001 02 5555", "17 04 1000 1001" }, { "03 0005 0001", "03 02 5555" } } },
        PduRow {
            "read_write_registers_writes_first", { { "17 0004 0001 0004 0001 02 7777", "17 02 7777" } } },
        PduRow { "read_write_registers_past_map", { { "17 0000 0001 0010 0001 02 7777", "97 02" } } },
        PduRow {
            "unknown_function", { { "07", "87 01" }, { "2B 0E 01 00", "AB 01" }, { "41 00", "C1 01" } } }),
    [](const ::testing::TestParamInfo<PduRow>& info) { return std::string(info.param.name); });

TEST(DriveSimCore, AnswersOnlyItsUnitIdOnALine)
{
    DriveSimCore core;
    fillModel(core);
    core.setUnitId(7);
    EXPECT_EQ(core.process(7, hex("03 0000 0001")).action, Response::Action::Reply);
    EXPECT_EQ(core.process(1, hex("03 0000 0001")).action, Response::Action::NoReply);
    // The overload without a Session behaves like a serial line, where 255 is just another unit.
    EXPECT_EQ(core.process(0xFF, hex("03 0000 0001")).action, Response::Action::NoReply)
        << "255 is a TCP rule";
    Session tcp;
    tcp.tcp = true;
    // Over TCP the core takes 0xFF as well as its own id. Other ids, such as 8 below, stay
    // unanswered.
    EXPECT_EQ(core.process(tcp, 0xFF, hex("03 0000 0001")).action, Response::Action::Reply);
    EXPECT_EQ(core.process(tcp, 8, hex("03 0000 0001")).action, Response::Action::NoReply);
    // Of the five requests only those for unit 7 and for 0xFF over TCP count.
    EXPECT_EQ(core.requestCount(), 2u) << "requests for other units are not taken";
}

TEST(DriveSimCore, CarriesOutBroadcastWritesWithoutAnswer)
{
    DriveSimCore core;
    fillModel(core);
    const Response r = core.process(0, hex("06 0002 BEEF"));
    EXPECT_EQ(r.action, Response::Action::NoReply);
    // NoReply is also what a foreign unit gets, so only the changed register proves that the
    // broadcast was carried out.
    EXPECT_EQ(core.holdingRegister(2), 0xBEEF);
    EXPECT_EQ(core.log().back().outcome, "broadcast");
}

TEST(DriveSimCore, LogsEveryRequestAndReply)
{
    DriveSimCore core;
    fillModel(core);
    core.process(1, hex("03 0002 0003"));
    core.process(1, hex("06 0020 0001"));
    // The core answers unit 1 by default. A request for unit 5 still gets a log entry with an
    // empty reply, although requestCount leaves such requests out.
    core.process(5, hex("05 0001 FF00"));
    const std::vector<LogEntry> log = core.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].seq, 1u);
    EXPECT_EQ(log[0].functionCode(), 3);
    EXPECT_EQ(log[0].address(), 2);
    EXPECT_EQ(log[0].quantity(), 3);
    EXPECT_EQ(toHex(log[0].reply), "03 06 10 02 10 03 10 04");
    EXPECT_EQ(log[0].outcome, "ok");
    EXPECT_EQ(log[1].outcome, "exception 2");
    EXPECT_EQ(log[1].quantity(), 1);
    EXPECT_EQ(log[2].unit, 5);
    EXPECT_TRUE(log[2].reply.isEmpty());
    EXPECT_EQ(log[2].outcome, "other unit");
    // The fields are sequence number, session, unit, request, reply and outcome. Session 0 appears
    // because process was called without a Session.
    EXPECT_EQ(log[0].toText(), "1 s0 u1 > 03 00 02 00 03 < 03 06 10 02 10 03 10 04 ok");

    core.clearLog();
    EXPECT_TRUE(core.log().empty());
    core.process(1, hex("03 0000 0001"));
    // Three entries came before the clear, so the next is 4. Numbers stay unique for the life of
    // the core.
    EXPECT_EQ(core.log().front().seq, 4u) << "numbers go on after a clear";
}

TEST(DriveSimCore, LogKeepsTheNewestEntriesWithinItsLimit)
{
    DriveSimCore core;
    fillModel(core);
    core.setLogLimit(3);
    for (int i = 0; i < 5; ++i)
        core.process(1, hex("03 0000 0001"));
    const auto log = core.log();
    ASSERT_EQ(log.size(), 3u);
    // Five requests with room for three drop entries 1 and 2. The remaining ones keep their
    // numbers, so a gap at the front shows that something was discarded.
    EXPECT_EQ(log.front().seq, 3u);
}

TEST(DriveSimCore, WaitForLogWakesWhenAnotherThreadLogs)
{
    DriveSimCore core;
    fillModel(core);
    // A timeout of 0 only looks at the log and returns at once; it is still empty here.
    EXPECT_FALSE(core.waitForLog(1, 0));
    std::thread t([&] {
        for (int i = 0; i < 3; ++i)
            core.process(1, hex("03 0000 0001"));
    });
    // The 10000 ms are an upper bound, not a pause. EXPECT rather than ASSERT matters: leaving the
    // test here would destroy a joinable thread, which ends the process.
    EXPECT_TRUE(core.waitForLog(3, 10000));
    t.join();
}

TEST(DriveSimCore, ParallelSessionsKeepTheModelConsistent)
{
    // Each thread increments its own register; a lost update would show.
    DriveSimCore core;
    // The four threads share one core without any lock of their own, so the core has to guard its
    // registers, its counter and its log itself.
    core.defineHoldingRegisters(0, 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop goes on changing its own t while the
        // thread runs.
        threads.emplace_back([&core, t] {
            Session s;
            s.id = t;
            for (int i = 1; i <= 200; ++i) {
                // Byte 0 is the function code, bytes 1 and 2 the address, bytes 3 and 4 the value,
                // high byte first. Addresses stay below 4, so only the low address byte is filled
                // in.
                QByteArray pdu = hex("06 0000 0000");
                pdu[2] = static_cast<char>(t);
                pdu[3] = static_cast<char>(i >> 8);
                pdu[4] = static_cast<char>(i & 0xFF);
                core.process(s, 1, pdu);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Each thread writes 1 to 200 in order to its own register, so the last value must be 200.
    // Together they make 4 * 200 = 800 requests, all of which the default log limit has to hold.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(core.holdingRegister(t), 200);
    EXPECT_EQ(core.requestCount(), 800u);
    EXPECT_EQ(core.log().size(), 800u);
}
