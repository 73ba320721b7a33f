// Memprobe: its commands and dumps as tables, and its dialog on the
// offscreen platform against the simulator for each drive family.
#include "service/memprobe/MemprobeApp.h"
#include "service/memprobe/MemprobeCommand.h"
#include "service/memprobe/MemprobeDlg.h"
#include "tests/service/ServiceTestSupport.h"

#include "device/DeviceMng.h"
#include "platform/ResourceString.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

using namespace ulvek::drivesim;
using memprobe::CommandKind;
using memprobe::Width;

namespace {

// --- commands

struct CommandRow {
    const char* text;
    CommandKind kind;
    uint32_t address;
    // Compared for Read and InvalidLength only; the other rows carry 0.
    int length;
    std::vector<uint8_t> bytes;
};

// gtest finds this overload by argument lookup and uses it to print the parameter. The quotes make
// the empty and the blank command visible.
void PrintTo(const CommandRow& r, std::ostream* os)
{
    *os << '"' << r.text << '"';
}

class MemprobeCommands : public ::testing::TestWithParam<CommandRow> { };

TEST_P(MemprobeCommands, AreReadWhole)
{
    const CommandRow& r = GetParam();
    const memprobe::Command c = memprobe::ParseCommand(QString::fromLatin1(r.text));
    // The scoped enum is cast to int so that a failure prints plain numbers.
    EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(r.kind));
    // A wrong kind has been reported already, so its fields are not compared as well. For Invalid
    // and Empty the test asks nothing of the fields.
    if (c.kind == r.kind && r.kind != CommandKind::Invalid && r.kind != CommandKind::Empty) {
        EXPECT_EQ(c.address, r.address);
        if (r.kind == CommandKind::Read || r.kind == CommandKind::InvalidLength) {
            EXPECT_EQ(c.length, r.length);
        }
        // This also runs for Read, InvalidLength and Erase, whose byte list has to stay empty.
        EXPECT_EQ(c.bytes, r.bytes);
    }
}

// Addresses are hexadecimal with or without 0x and have to fit 32 bits. Lengths are decimal: 127
// is accepted, 128 and 65535 give InvalidLength with the number kept, and 65536 is Invalid. Data
// bytes are hexadecimal, so 10 means 16, and 17 of them are accepted but not 18. Command letters
// count only in upper case. Some Invalid rows hold the letter O in place of a zero.
INSTANTIATE_TEST_SUITE_P(Cases, MemprobeCommands,
    ::testing::Values(CommandRow { "", CommandKind::Empty, 0, 0, {} },
        CommandRow { "   \t ", CommandKind::Empty, 0, 0, {} },
        CommandRow { "R 1000 20", CommandKind::Read, 0x1000, 20, {} },
        CommandRow { "R  0x1000   127", CommandKind::Read, 0x1000, 127, {} },
        CommandRow { "R FFFFFFFF 1", CommandKind::Read, 0xFFFFFFFFu, 1, {} },
        CommandRow { "R 1000 128", CommandKind::InvalidLength, 0x1000, 128, {} },
        CommandRow { "R 1000 65535", CommandKind::InvalidLength, 0x1000, 65535, {} },
        CommandRow { "r 1000 20", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "R 1000", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "R 1000 20 3", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "R 1000 65536", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "R 1000 2O", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "R 1000 -1", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "R 1000 0x10", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "R 100000000 1", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "R 10G0 1", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "W 2000 1 2 3", CommandKind::Write, 0x2000, 0, { 1, 2, 3 } },
        CommandRow { "W 2000 ff 0xA5 00", CommandKind::Write, 0x2000, 0, { 0xFF, 0xA5, 0 } },
        CommandRow { "W 2000", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "W 2000 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", CommandKind::Write, 0x2000, 0,
            { 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17 } },
        CommandRow { "W 2000 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "W 2000 1FF", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "W 2000 1 x", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "F 4000 0F", CommandKind::Flash, 0x4000, 0, { 0x0F } },
        CommandRow { "E 80000", CommandKind::Erase, 0x80000, 0, {} },
        CommandRow { "E 8OOOO", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "E 0x", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "E 4000 1", CommandKind::Invalid, 0, 0, {} },
        CommandRow { "X 4000", CommandKind::Invalid, 0, 0, {} }));

// --- dumps

struct DumpRow {
    // This becomes the name of the test case, so it has to be unique and made of letters, digits
    // and underscores.
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t address;
    Width width;
    bool hex;
    QStringList lines;
};

void PrintTo(const DumpRow& r, std::ostream* os)
{
    *os << r.what;
}

class MemprobeDumps : public ::testing::TestWithParam<DumpRow> { };

TEST_P(MemprobeDumps, ShowTheLines)
{
    const DumpRow& r = GetParam();
    // The length passed is the number of bytes, not of elements. The row without bytes passes 0,
    // and then the pointer must not be read.
    EXPECT_EQ(
        memprobe::FormatDump(r.bytes.data(), r.address, static_cast<int>(r.bytes.size()), r.width, r.hex),
        r.lines);
}

// Gives the bytes 0 to n-1, so that each byte in a dump tells its own offset. Beyond 256 the
// values would start again at 0.
std::vector<uint8_t> counting(int n)
{
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<uint8_t>(i));
    return v;
}

// Elements are read low byte first: 78 56 34 12 shows as 12345678. A line holds 16 bytes, but only
// 8 in 8-bit decimal, so the second line there starts at 20h + 8 = 28h. Bytes that do not fill an
// element are left out: 7 bytes give three 16-bit elements, and 3 bytes give no 32-bit line at
// all. Decimal is unsigned at 16 bits and signed at 32, so all ones read 65535 and -1. Each
// element is followed by a blank, the last one too.
INSTANTIATE_TEST_SUITE_P(Cases, MemprobeDumps,
    ::testing::Values(
        DumpRow { "hex8_20_bytes_two_lines", counting(20), 0x1000, Width::Bits8, true,
            { "00001000 - 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ", "00001010 - 10 11 12 13 " } },
        DumpRow { "dec8_8_a_line", { 0, 5, 255, 10, 1, 2, 3, 4, 9 }, 0x20, Width::Bits8, false,
            { "00000020 -    0    5  255   10    1    2    3    4 ", "00000028 -    9 " } },
        DumpRow { "hex16_7_bytes_three_elements", counting(7), 0xABC, Width::Bits16, true,
            { "00000ABC - 0100 0302 0504 " } },
        DumpRow { "dec16_unsigned", { 0xFF, 0xFF, 0x34, 0x12 }, 0, Width::Bits16, false,
            { "00000000 -  65535   4660 " } },
        DumpRow { "hex32_shows_the_bits", { 0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12 }, 0x100000,
            Width::Bits32, true, { "00100000 - FFFFFFFF 12345678 " } },
        DumpRow { "dec32_signed", { 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 1, 0, 0, 0 }, 0,
            Width::Bits32, false, { "00000000 -           -1  -2147483648            1 " } },
        DumpRow { "hex32_four_a_line", counting(20), 0x10, Width::Bits32, true,
            { "00000010 - 03020100 07060504 0B0A0908 0F0E0D0C ", "00000020 - 13121110 " } },
        DumpRow { "too_short_for_one_element", { 1, 2, 3 }, 0, Width::Bits32, true, {} },
        DumpRow { "nothing", {}, 0, Width::Bits8, true, {} }),
    [](const auto& info) { return std::string(info.param.what); });

// --- the dialog against each family

struct FamilyRow {
    const char* target;
    // Chooses the simulated drive only. The dialog is given the target name, so the two have to
    // belong together in a row.
    Family family;
    bool tcp;
    bool flashWorks; // F and E
};

void PrintTo(const FamilyRow& r, std::ostream* os)
{
    *os << r.target;
}

class MemprobeDialog : public ::testing::TestWithParam<FamilyRow> {
protected:
    void SetUp() override
    {
        // The string table is loaded before the dialog is built; the test compares the dialog's
        // messages word for word.
        LoadResourceStringTable(QStringLiteral("Memprobe"));
        const FamilyRow& r = GetParam();
        core.setTarget(TargetSettings::forFamily(r.family));
        if (r.tcp) {
            // Port 0 lets the system choose a free port, so the number can be asked for only after
            // the start.
            ASSERT_TRUE(tcp.start(0));
            connection = QStringLiteral("ModbusTCP:1,300#TCPIP:127.0.0.1,%1").arg(tcp.port());
        } else {
            ASSERT_TRUE(rtu.start());
            connection = QStringLiteral("Modbus:1,300#COM:%1,19200,E,8,1").arg(rtu.slavePath());
        }
        dlg = std::make_unique<CMemprobeDlg>(QString::fromLatin1(r.target), connection, prompt);
        // A fatal failure in SetUp() makes gtest skip the test body, so the tests can use dlg
        // without checking it. TearDown() still runs.
        ASSERT_TRUE(dlg->Init());
    }
    void TearDown() override
    {
        // The dialog goes first, while the server at the other end still runs. If SetUp() failed
        // early, dlg is empty and the reset does nothing. Both servers are stopped, though a row
        // starts just one.
        dlg.reset();
        rtu.stop();
        tcp.stop();
    }
    QString run(const QString& command)
    {
        dlg->CommandEdit()->setText(command);
        // click() runs the connected slots before it returns, so the output can be read straight
        // away. The text returned is the answer to this command alone, since each command replaces
        // what the one before it showed.
        dlg->ExecuteButton()->click();
        return dlg->Output()->toPlainText();
    }

    // The servers are built on core and the dialog is given prompt, so both are declared before
    // their users. Destruction in reverse order then takes the dialog first.
    DriveSimCore core;
    DriveSimRtuServer rtu { core };
    DriveSimTcpServer tcp { core };
    QString connection;
    RecordingPrompt prompt;
    std::unique_ptr<CMemprobeDlg> dlg;
};

TEST_P(MemprobeDialog, ReadsWritesAndErasesThroughTheFamilysProtocol)
{
    const FamilyRow& r = GetParam();
    EXPECT_EQ(dlg->Family(), FamilyOfTarget(QString::fromLatin1(r.target)));
    EXPECT_TRUE(QFontInfo(dlg->Output()->font()).fixedPitch());

    EXPECT_EQ(run(QStringLiteral("W 100010 de ad be ef")), QStringLiteral("Data succesfully written"));
    // The simulator's memory is read directly, which checks the write without relying on the
    // dialog's own R command.
    EXPECT_EQ(core.memory(0x100010, 4), QByteArray::fromHex("deadbeef"));
    EXPECT_EQ(run(QStringLiteral("R 100010 4")), QStringLiteral("00100010 - DE AD BE EF "));
    dlg->DecimalButton()->setChecked(true);
    // Button 2 selects 32-bit elements. DE AD BE EF is then read low byte first as EFBEADDEh,
    // which as a signed number is -272716322.
    dlg->WidthButton(2)->setChecked(true);
    EXPECT_EQ(run(QStringLiteral("R 100010 4")), QStringLiteral("00100010 -   -272716322 "));

    // The bytes are put straight into the simulator's memory. The 00 matters: it can take the
    // value 0F only if the erase has first set its bits.
    ASSERT_TRUE(core.loadMemory(0x4000, QByteArray::fromHex("00ff")));
    // Both commands run before the branch, erase first, so that each family sees the same sequence
    // and only the expected results differ.
    const QString erased = run(QStringLiteral("E 4000"));
    const QString flashed = run(QStringLiteral("F 4000 0f f0"));
    if (r.flashWorks) {
        EXPECT_EQ(erased, QStringLiteral("Flash sector erased"));
        EXPECT_EQ(flashed, QStringLiteral("Data succesfully written"));
        EXPECT_EQ(core.memory(0x4000, 2), QByteArray::fromHex("0ff0"));
        // Flash without an erase: the bits cannot come back.
        EXPECT_EQ(run(QStringLiteral("F 4000 ff")), QStringLiteral("Command failed"));
    } else {
        EXPECT_EQ(erased, QStringLiteral("Command failed"));
        EXPECT_EQ(flashed, QStringLiteral("Command failed"));
        // The original bytes prove that a refused command left the flash as it was, not just that
        // it reported a failure.
        EXPECT_EQ(core.memory(0x4000, 2), QByteArray::fromHex("00ff"));
    }

    EXPECT_EQ(run(QStringLiteral("R 200000 4")), QStringLiteral("Command failed")) << "no memory there";
    // The command is well formed but asks for more than 127 bytes, so it gets a message of its
    // own, unlike the two malformed ones after it.
    EXPECT_EQ(run(QStringLiteral("R 1000 128")), QStringLiteral("Invalid lenght"));
    EXPECT_EQ(run(QStringLiteral("r 1000 20")), QStringLiteral("Invalid command"));
    EXPECT_EQ(run(QStringLiteral("E 8OOOO")), QStringLiteral("Invalid command"));
    // An empty command is no error. It leaves the output empty, so the message of the command
    // before it is gone.
    EXPECT_EQ(run(QString()), QString());
    // The failures above were all reported in the output field, and none of them opened a message
    // box.
    EXPECT_TRUE(prompt.boxes.empty());
}

// OLBEN2 stands in two rows, one for each transport, so the name needs the suffix to stay unique.
// The two targets on the Yub simulator are the ones where F and E have to fail.
INSTANTIATE_TEST_SUITE_P(Families, MemprobeDialog,
    ::testing::Values(FamilyRow { "ULV400", Family::Ejd, false, true },
        FamilyRow { "OLBEN2", Family::Ozd, true, true }, FamilyRow { "OLBEN2", Family::Ozd, false, true },
        FamilyRow { "IQF100", Family::Iqf, false, true }, FamilyRow { "YUB3", Family::Yub, false, false },
        FamilyRow { "ZORP3", Family::Yub, false, false }),
    [](const auto& info) { return std::string(info.param.target) + (info.param.tcp ? "_tcp" : "_rtu"); });

// Started with its switches as the Service menu starts it: the dialog works
// on the drive the switches name, the program ends with 0 once closed.
TEST(MemprobeStart, StartedWithItsSwitchesItWorksOnTheDrive)
{
    DriveSimCore core;
    core.setTarget(TargetSettings::forFamily(Family::Ozd));
    DriveSimTcpServer tcp { core };
    ASSERT_TRUE(tcp.start(0));
    const QString connection = QStringLiteral("ModbusTCP:1,300#TCPIP:127.0.0.1,%1").arg(tcp.port());
    // The ini path lies in a temporary directory, so the run stays away from real settings and the
    // directory is removed afterwards.
    QTemporaryDir dir;
    RecordingPrompt prompt;
    QString shown;
    // The action has to be set up before RunMemprobe(), which returns only when the dialog is
    // closed. The output is copied to shown because the dialog can no longer be asked after that.
    whenShown<CMemprobeDlg>([&](CMemprobeDlg& dlg) {
        dlg.CommandEdit()->setText(QStringLiteral("W 100010 de ad be ef"));
        dlg.ExecuteButton()->click();
        shown = dlg.Output()->toPlainText();
    });
    // The switches begin with either - or /. The connection string contains colons itself, so only
    // the first colon may separate the key from its value.
    EXPECT_EQ(RunMemprobe({ QStringLiteral("-target:OLBEN2"), QStringLiteral("/COMMSTRING:") + connection },
                  &prompt, dir.filePath(QStringLiteral("Ulvek_Nomira.ini"))),
        0);
    EXPECT_EQ(shown, QStringLiteral("Data succesfully written"));
    // The bytes in the simulator show that the switches led to this drive, not just that a success
    // message appeared.
    EXPECT_EQ(core.memory(0x100010, 4), QByteArray::fromHex("deadbeef"));
    EXPECT_TRUE(prompt.boxes.empty());
    tcp.stop();
}

TEST(MemprobeStart, CommandLineAndExitCodes)
{
    RecordingPrompt prompt;
    EXPECT_EQ(RunMemprobe({ QStringLiteral("--help") }, &prompt), 0);
    // This call lacks the target and the next one the connection string. Both are needed, and
    // leaving out either ends with 2.
    EXPECT_EQ(RunMemprobe({ QStringLiteral("/COMMSTRING:Modbus:1#COM:1") }, &prompt), 2);
    EXPECT_EQ(RunMemprobe({ QStringLiteral("/TARGET:IQF1") }, &prompt), 2);
    // Three calls but two boxes: the help run shows none. The ASSERT stops the test before
    // boxes[0] is read from an empty list.
    ASSERT_EQ(prompt.boxes.size(), 2u);
    EXPECT_EQ(prompt.boxes[0].caption, QStringLiteral("Memprobe"));
    EXPECT_EQ(prompt.boxes[0].text, QStringLiteral("Invalid command line parameters"));
    // Cleared so that the count below covers the failed connection alone.
    prompt.boxes.clear();
    // A device path that does not exist, so that the parameters are complete and the run fails
    // only when it connects. That gives 1, not the 2 of a bad command line, and the target name X
    // does not prevent it from getting that far.
    const QString bad = QStringLiteral("Modbus:1,100#COM:/dev/ulvek-no-such-tty");
    EXPECT_EQ(RunMemprobe({ QStringLiteral("/TARGET:X"), QStringLiteral("/commString:") + bad }, &prompt), 1)
        << "keys without regard to case";
    ASSERT_EQ(prompt.boxes.size(), 1u);
    // The box repeats the connection string exactly as given: only the key is matched without
    // regard to case, and the value is left as it is.
    EXPECT_EQ(prompt.boxes[0].text, QStringLiteral("Can not connect: ") + bad);
}

} // namespace
