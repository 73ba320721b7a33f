// The alarm history: its cells (a field read from its place in the 32-byte
// record, scaled, rounded and converted by its display type, and shown
// through DisplayFormat, whatever the template's `form` holds) and its
// upload against the simulator.
#include "service/EjdProtocol.h"
#include "service/faultlog/AlarmHistoryColumn.h"
#include "service/faultlog/AlarmHistoryUpload.h"
#include "tests/service/ServiceTestSupport.h"

#include "device/DeviceMng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

struct CellRow {
    const char* name;
    int fieldType;
    int offset;
    double offs;
    double scale;
    int displayType;
    const char* form;
    const char* cell;
};

// The record: bytes 0-1 hold 1234 (unsigned short), 2-3 1235, 4-5 1236,
// 8-11 -7 (int), 12-15 the float 1.5e20, 16-19 a NaN float, 20 a byte 7,
// 24-27 FFFFFFFEh, 28-31 the float -2.25.
std::array<uint8_t, 32> Record()
{
    std::array<uint8_t, 32> r {};
    const auto put16 = [&](int at, uint16_t v) {
        r[static_cast<size_t>(at)] = static_cast<uint8_t>(v);
        r[static_cast<size_t>(at) + 1] = static_cast<uint8_t>(v >> 8);
    };
    const auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            r[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    const auto putFloat = [&](int at, float f) {
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        put32(at, bits);
    };
    put16(0, 1234);
    put16(2, 1235);
    put16(4, 1236);
    put32(8, static_cast<uint32_t>(-7));
    putFloat(12, 1.5e20f);
    putFloat(16, std::nanf(""));
    r[20] = 7;
    put32(24, 0xFFFFFFFEu);
    putFloat(28, -2.25f);
    return r;
}

const CellRow kCells[] = {
    // (raw - offs) / scale, then +-0.45555555 and cut, then the display type.
    { "103_4_rounds_down", 3, 0, 200, 10, 2, "", "103" },
    { "103_5_rounds_down", 3, 2, 200, 10, 2, "", "103" },
    { "103_6_rounds_up", 3, 4, 200, 10, 2, "", "104" },
    { "float_display_keeps_the_fraction", 3, 4, 200, 10, 5, "", "103.6" },
    { "negative_minus_then_cut", 2, 8, 0, 2, 2, "", "-3" }, // -3.5 - 0.4556, cut toward 0
    { "scale_zero_is_one", 3, 0, 0, 0, 2, "", "1234" },
    { "unsigned_int_default_u", 4, 24, 0, 1, 4, "", "4294967294" },
    { "signed_16_display", 4, 24, 0, 1, 1, "", "-2" },
    { "low_8_bits", 3, 0, 0, 1, 9, "", "210" },
    { "signed_8_bits", 3, 0, 0, 1, 8, "", "-46" },
    { "boolean_byte", 6, 20, 0, 1, 2, "", "1" },
    { "float_field_beyond_32_bits_held", 5, 12, 0, 1, 2, "", "2147483647" },
    { "nan_field_is_0", 5, 16, 0, 1, 2, "", "0" },
    { "float_with_form", 5, 28, 0, 1, 5, "%.1f A", "-2.2 A" },
    { "hex_form", 3, 0, 0, 1, 2, "0x%04X", "0x04D2" },
    // Fields that do not lie inside the record: nothing outside it is read.
    { "offset_negative", 3, -2, 0, 1, 2, "", "" },
    { "int_across_the_end", 2, 30, 0, 1, 2, "", "" },
    { "short_at_the_end", 3, 30, 0, 1, 2, "", "49168" }, // the high half of -2.25f
    { "offset_40", 3, 40, 0, 1, 2, "", "" },
    // Hostile forms fall back to the plain number, never reach printf.
    { "form_s", 3, 0, 0, 1, 2, "%s", "1234" },
    { "form_n", 3, 0, 0, 1, 2, "%n", "1234" },
    { "form_two_conversions", 3, 0, 0, 1, 2, "%d%d%s", "1234" },
    { "form_huge_width", 3, 0, 0, 1, 2, "%999999999d", "1234" },
    { "form_float_s", 5, 28, 0, 1, 5, "%s%s%s%s", "-2.25" },
};

class HistoryCell : public ::testing::TestWithParam<CellRow> { };

void PrintTo(const CellRow& row, std::ostream* os)
{
    *os << row.name;
}

TEST_P(HistoryCell, ShowsTheFieldAsTheTemplateSays)
{
    const CellRow& row = GetParam();
    AlarmHistoryColumn column;
    column.fieldType = row.fieldType;
    column.offset = row.offset;
    column.offs = row.offs;
    column.scale = row.scale;
    column.displayType = row.displayType;
    column.form = QString::fromUtf8(row.form);
    column.Prepare();
    const auto record = Record();
    EXPECT_EQ(column.Cell(record.data()), QString::fromUtf8(row.cell));
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryCell, ::testing::ValuesIn(kCells),
    [](const ::testing::TestParamInfo<CellRow>& info) { return std::string(info.param.name); });

TEST(HistoryTypes, NamesMapToTheirCodes)
{
    EXPECT_EQ(HistoryTypeCode(QStringLiteral("unsignedShort")), 3);
    EXPECT_EQ(HistoryTypeCode(QStringLiteral("float")), 5);
    EXPECT_EQ(HistoryTypeCode(QStringLiteral("ckSelector")), 32);
    EXPECT_EQ(HistoryTypeCode(QStringLiteral("Float")), 0) << "names are compared with case";
    EXPECT_EQ(HistoryTypeCode(QString()), 0);
}

} // namespace

// The upload against the simulator: the requests as the drive receives them,
// and the counts and failures that give a message instead of rows.

namespace {

using namespace ulvek::drivesim;

// The lengths of the read requests the simulator logged.
std::vector<int> readLengths(const DriveSimCore& core)
{
    std::vector<int> out;
    for (const LogEntry& e : core.log())
        if (e.functionCode() == 0x41 && e.request.size() >= 9 && static_cast<uint8_t>(e.request[2]) == 0x02)
            out.push_back(static_cast<uint8_t>(e.request[7]) | (static_cast<uint8_t>(e.request[8]) << 8));
    return out;
}

struct UploadRow {
    const char* name;
    int count;
    bool noReplyOnSecond;
    std::vector<int> requests;
    const char* error; // "" for a clean upload
};

class HistoryUpload : public ::testing::TestWithParam<UploadRow> { };

void PrintTo(const UploadRow& row, std::ostream* os)
{
    *os << row.name;
}

TEST_P(HistoryUpload, ReadsTheRecordsOrSaysWhyNot)
{
    const UploadRow& row = GetParam();
    DriveSimCore core;
    core.setTarget(TargetSettings::forFamily(Family::Ejd));
    DriveSimRtuServer rtu(core);
    ASSERT_TRUE(rtu.start());
    CDeviceMng device;
    device.SetMsgOn(false);
    ASSERT_TRUE(device.Open(QStringLiteral("Modbus:1,200#COM:%1,19200,E,8,1").arg(rtu.slavePath())));
    QByteArray history(4 * 32, '\0');
    for (int i = 0; i < history.size(); ++i)
        history[i] = static_cast<char>(i + 1);
    ASSERT_TRUE(core.loadMemory(0x100200, history));
    if (row.noReplyOnSecond)
        core.addTargetFault({ TargetFaultKind::NoReply, 1, -1, -1, 0 });
    EjdProtocol protocol(&device);
    core.clearLog();
    const AlarmHistoryUpload up = UploadAlarmHistory(protocol, 0x100200, row.count);
    EXPECT_EQ(readLengths(core), row.requests);
    if (*row.error == '\0') {
        ASSERT_TRUE(up.ok) << up.error.toStdString();
        EXPECT_EQ(up.records, history.left(row.count * 32));
    } else {
        EXPECT_FALSE(up.ok);
        EXPECT_TRUE(up.records.isEmpty()) << "no rows from a failed upload";
        EXPECT_TRUE(up.error.contains(QString::fromUtf8(row.error))) << up.error.toStdString();
    }
    device.Close();
    rtu.stop();
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryUpload,
    ::testing::Values(UploadRow { "three_records_one_request", 3, false, { 96 }, "" },
        UploadRow { "four_records_100_and_28", 4, false, { 100, 28 }, "" },
        UploadRow { "none", 0, false, {}, "" },
        // The transfer length is 16 bits: 2048 records would not fit it.
        UploadRow { "count_2048", 2048, false, {}, "reports 2048 alarm history records" },
        UploadRow { "count_negative", -1, false, {}, "reports -1 alarm history records" },
        UploadRow { "second_request_unanswered", 4, true, { 100, 28 }, "failed at 00100264h" }),
    [](const ::testing::TestParamInfo<UploadRow>& info) { return std::string(info.param.name); });

} // namespace
