// The firmware image readers: the lines a file is refused for (with the
// line and reason), the header layouts, the headerless move and erase
// blocks, and the Yub binary's lengths. Images with valid records come from
// srec_cat (Debian srecord), and our reader must give the bytes srec_cat's
// binary output gives; srec_info must agree on ranges and header. The
// malformed-line table also runs through srec_cat, which refuses the same
// lines where the format itself is broken. A check fails, never skips, when
// srecord is missing (scripts/install-deps.sh installs it).
#include "service/SreFile.h"
#include "service/SreFileOzd.h"
#include "service/YubImage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace {

class SrecTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        srecCat = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
        srecInfo = QStandardPaths::findExecutable(QStringLiteral("srec_info"));
        ASSERT_FALSE(srecCat.isEmpty()) << "srec_cat missing (Debian srecord)";
        ASSERT_FALSE(srecInfo.isEmpty()) << "srec_info missing (Debian srecord)";
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    QString writeFile(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }

    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };
    static Run run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.start(program, args);
        Run r;
        if (!p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    // srec_cat from a binary file placed at `offset` into `name`.
    QString srecFromBinary(
        const QString& name, const QByteArray& bin, uint32_t offset, const QStringList& extra)
    {
        const QString in = writeFile(name + QStringLiteral(".in"), bin);
        QStringList args { in, QStringLiteral("-binary"), QStringLiteral("-offset"),
            QStringLiteral("0x%1").arg(offset, 0, 16) };
        args << extra << QStringLiteral("-o") << path(name);
        const Run r = run(srecCat, args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return path(name);
    }

    // The image's bytes from srec_cat: holes filled with FFh from `low` to
    // `high` (exclusive), which becomes address 0 of the output.
    QByteArray srecBinary(const QStringList& inputs, uint32_t low, uint32_t high)
    {
        QStringList args { QStringLiteral("(") };
        args << inputs << QStringLiteral(")") << QStringLiteral("-fill") << QStringLiteral("0xFF")
             << QStringLiteral("0x%1").arg(low, 0, 16) << QStringLiteral("0x%1").arg(high, 0, 16)
             << QStringLiteral("-offset") << QStringLiteral("-0x%1").arg(low, 0, 16) << QStringLiteral("-o")
             << path(QStringLiteral("out.bin")) << QStringLiteral("-binary");
        const Run r = run(srecCat, args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QFile f(path(QStringLiteral("out.bin")));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QTemporaryDir dir;
    QString srecCat;
    QString srecInfo;
};

// Everything NextData hands on, as address -> byte.
std::map<uint32_t, uint8_t> readAll(CSreFile& file)
{
    std::map<uint32_t, uint8_t> bytes;
    uint8_t buffer[CSreFile::MaxDataBytes];
    for (;;) {
        uint32_t address = 0;
        int length = sizeof buffer;
        EXPECT_TRUE(file.NextData(&address, &length, buffer)) << file.ErrorText().toStdString();
        if (length <= 0)
            break;
        for (int i = 0; i < length; ++i)
            EXPECT_TRUE(bytes.emplace(address + static_cast<uint32_t>(i), buffer[i]).second);
    }
    return bytes;
}

QByteArray render(const std::map<uint32_t, uint8_t>& bytes, uint32_t low, uint32_t high)
{
    QByteArray out(static_cast<qsizetype>(high - low), '\xFF');
    for (const auto& [a, b] : bytes) {
        EXPECT_TRUE(a >= low && a < high) << std::hex << a;
        if (a >= low && a < high)
            out[a - low] = static_cast<char>(b);
    }
    return out;
}

// A binary with holes: three runs of distinct bytes.
QByteArray binaryWithHoles()
{
    QByteArray bin(0x900, '\0');
    for (int i = 0; i < bin.size(); ++i)
        bin[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bin;
}

// The srec_cat options that cut holes into binaryWithHoles at `offset`.
QStringList holes(uint32_t offset)
{
    const auto hex = [](uint32_t v) { return QStringLiteral("0x%1").arg(v, 0, 16); };
    return { QStringLiteral("-exclude"), hex(offset + 0x100), hex(offset + 0x180), QStringLiteral("-exclude"),
        hex(offset + 0x421), hex(offset + 0x600) };
}

const QString kOurHeader = QStringLiteral("DRV1%00%00%00%00%00%00%01%02FWNAME%00");

TEST_F(SrecTools, HeaderedImageGivesTheBytesSrecCatGives)
{
    const uint32_t base = 0x00100000;
    const QString file = srecFromBinary(QStringLiteral("img.sre"), binaryWithHoles(), base,
        holes(base) << QStringLiteral("-address-length=4") << QStringLiteral("-header") << kOurHeader
                    << QStringLiteral("-execution-start-address") << QStringLiteral("0x00120000"));
    CSreFile sre;
    ASSERT_TRUE(sre.Open(file)) << sre.ErrorText().toStdString();
    EXPECT_FALSE(sre.IsHeaderless());
    EXPECT_EQ(sre.ModuleId(), QStringLiteral("DRV1"));
    EXPECT_EQ(sre.FirmwareName(), QStringLiteral("FWNAME"));
    EXPECT_EQ(sre.ReleaseMajor(), 1);
    EXPECT_EQ(sre.ReleaseMinor(), 2);
    EXPECT_EQ(sre.GetEraseAddress(0), 0x00120000u);
    EXPECT_EQ(sre.GetEraseAddress(1), CSreFile::NoErase);
    const auto bytes = readAll(sre);
    EXPECT_EQ(sre.CountDataBytes(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(render(bytes, base, base + 0x900), srecBinary({ file }, base, base + 0x900));

    // srec_info: the same header and the same runs of data.
    const Run info = run(srecInfo, { file });
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    const QString headerLine = QStringLiteral("Header: ") + QLatin1Char(0x22) + QStringLiteral("DRV1");
    EXPECT_TRUE(info.out.contains(headerLine)) << info.out.toStdString();
    QStringList ranges;
    uint32_t runStart = 0, last = 0;
    bool open = false;
    for (const auto& [a, b] : bytes) {
        if (open && a == last + 1) {
            last = a;
            continue;
        }
        if (open)
            ranges << QStringLiteral("%1 - %2")
                          .arg(runStart, 8, 16, QLatin1Char('0'))
                          .arg(last, 8, 16, QLatin1Char('0'));
        runStart = last = a;
        open = true;
    }
    ranges << QStringLiteral("%1 - %2")
                  .arg(runStart, 8, 16, QLatin1Char('0'))
                  .arg(last, 8, 16, QLatin1Char('0'));
    QStringList infoRanges;
    static const QRegularExpression kRange(QStringLiteral("([0-9A-Fa-f]{4,8}) - ([0-9A-Fa-f]{4,8})"));
    for (auto it = kRange.globalMatch(info.out); it.hasNext();) {
        const auto m = it.next();
        infoRanges << QStringLiteral("%1 - %2")
                          .arg(m.captured(1).toUInt(nullptr, 16), 8, 16, QLatin1Char('0'))
                          .arg(m.captured(2).toUInt(nullptr, 16), 8, 16, QLatin1Char('0'));
    }
    EXPECT_EQ(ranges, infoRanges) << info.out.toStdString();
}

// Without an S0 the data move up (below 20000h by 80000h, else by 84000h)
// and the blocks at 80000h and A0000h are erased in place of the S7.
TEST_F(SrecTools, HeaderlessImageMovesAsTheDriveLoadsIt)
{
    QByteArray bin(0x40, '\0');
    for (int i = 0; i < bin.size(); ++i)
        bin[i] = static_cast<char>(0xA0 + i);
    // Around 20000h: the first half below, the second above.
    const QString low = srecFromBinary(QStringLiteral("low.sre"), bin.left(0x20), 0x1FFE0,
        { QStringLiteral("-address-length=4"), QStringLiteral("-disable=header"),
            QStringLiteral("-disable=data-count") });
    const QString high = srecFromBinary(QStringLiteral("high.sre"), bin.mid(0x20), 0x20000,
        { QStringLiteral("-address-length=4"), QStringLiteral("-disable=header"),
            QStringLiteral("-disable=data-count"), QStringLiteral("-execution-start-address"),
            QStringLiteral("0x00120000") });
    QFile a(low), b(high);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QString file = writeFile(QStringLiteral("headerless.sre"), a.readAll() + b.readAll());

    CSreFile sre;
    ASSERT_TRUE(sre.Open(file)) << sre.ErrorText().toStdString();
    EXPECT_TRUE(sre.IsHeaderless());
    EXPECT_EQ(sre.ModuleId(), QString());
    EXPECT_EQ(sre.GetEraseAddress(0), 0x80000u);
    EXPECT_EQ(sre.GetEraseAddress(1), 0xA0000u);
    EXPECT_EQ(sre.GetEraseAddress(2), CSreFile::NoErase);
    const auto bytes = readAll(sre);
    ASSERT_EQ(bytes.size(), 0x40u);
    // srec_cat moves the two halves as the drive does.
    const QByteArray expected
        = srecBinary({ file, QStringLiteral("-crop"), QStringLiteral("0"), QStringLiteral("0x20000"),
                         QStringLiteral("-offset"), QStringLiteral("0x80000"), file, QStringLiteral("-crop"),
                         QStringLiteral("0x20000"), QStringLiteral("0x100000"), QStringLiteral("-offset"),
                         QStringLiteral("0x84000") },
            0x9FFE0, 0xA4020);
    EXPECT_EQ(render(bytes, 0x9FFE0, 0xA4020), expected);
    EXPECT_EQ(bytes.count(0xA0000), 0u) << "the block at A0000h holds no moved byte";
}

// A headerless record across 20000h: each byte moves by the rule of its own
// address (below 20000h by 80000h, from 20000h on by 84000h), as srec_cat
// moves the cropped halves.
TEST_F(SrecTools, HeaderlessRecordAcross20000hIsSplit)
{
    QByteArray bin(0x60, '\0');
    for (int i = 0; i < bin.size(); ++i)
        bin[i] = static_cast<char>(0x30 + i);
    // 32-byte records from 1FFF0h: the first holds 1FFF0h .. 2000Fh.
    const QString file = srecFromBinary(QStringLiteral("across.sre"), bin, 0x1FFF0,
        { QStringLiteral("-address-length=4"), QStringLiteral("-disable=header"),
            QStringLiteral("-disable=data-count"), QStringLiteral("-output-block-size=32") });
    CSreFile sre;
    ASSERT_TRUE(sre.Open(file)) << sre.ErrorText().toStdString();
    ASSERT_TRUE(sre.IsHeaderless());
    EXPECT_EQ(sre.CountDataBytes(), bin.size());
    const QByteArray expected
        = srecBinary({ file, QStringLiteral("-crop"), QStringLiteral("0"), QStringLiteral("0x20000"),
                         QStringLiteral("-offset"), QStringLiteral("0x80000"), file, QStringLiteral("-crop"),
                         QStringLiteral("0x20000"), QStringLiteral("0x100000"), QStringLiteral("-offset"),
                         QStringLiteral("0x84000") },
            0x9FFF0, 0xA4050);
    // Twice: Rewind drops a piece left over from the last pass.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        sre.Rewind();
        const auto bytes = readAll(sre);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(bin.size()));
        EXPECT_EQ(render(bytes, 0x9FFF0, 0xA4050), expected);
        EXPECT_EQ(bytes.at(0xA4000), 0x40) << "the byte of 20000h";
        EXPECT_EQ(bytes.count(0xA0000), 0u) << "nothing lands in the block at A0000h";
    }
}

// Records behind a byte-order mark or blanks. A mark at the start of the
// file (an editor's "UTF-8 with BOM") is dropped and the S0 read, so nothing
// moves; a record that does not begin in column 1 anywhere else is refused
// with its line, since skipping it would lose the header or data.
TEST_F(SrecTools, ByteOrderMarkAndRecordsOutOfColumnOne)
{
    const QByteArray header = "S0150000445256310000000000000102464E414D450063\n";
    const QByteArray data = "S30A001000000102030405D6\n";
    const QByteArray erase = "S70500100000EA\n";
    const QByteArray bom = "\xEF\xBB\xBF";
    {
        const QString file = writeFile(QStringLiteral("bom.sre"), bom + header + data + erase);
        CSreFile sre;
        ASSERT_TRUE(sre.Open(file)) << sre.ErrorText().toStdString();
        EXPECT_FALSE(sre.IsHeaderless());
        EXPECT_EQ(sre.ModuleId(), QStringLiteral("DRV1"));
        EXPECT_EQ(sre.ReleaseMajor(), 1);
        EXPECT_EQ(sre.FirmwareName(), QStringLiteral("FNAME"));
        EXPECT_EQ(sre.GetEraseAddress(0), 0x100000u);
        EXPECT_EQ(render(readAll(sre), 0x100000, 0x100005), QByteArray::fromHex("0102030405"));
        // The Ozd header and its release demand come through the mark too.
        const QByteArray ozdLine = "S0184F5A44370000000046572D4F5A4400000000000001030206\n";
        const QString fl2 = writeFile(QStringLiteral("bom.fl2"), bom + ozdLine + data + erase);
        CSreFileOzd ozd;
        ASSERT_TRUE(ozd.Open(fl2)) << ozd.ErrorText().toStdString();
        EXPECT_EQ(ozd.ModuleId(), QStringLiteral("OZD7"));
        EXPECT_TRUE(ozd.HardwareReleaseDemanded());
        EXPECT_EQ(ozd.ReleaseMajor(), 3);
    }
    struct Row {
        const char* name;
        QByteArray text;
        int line;
        const char* reason;
    };
    const Row rows[] = {
        { "blanks before the S0", "  " + header + data + erase, 1, "S0 record in column 3" },
        { "tab before data", header + "\t" + data + erase, 2, "S3 record in column 2" },
        { "mark before a later S3", header + data + bom + "S30A00100040010203040596\n" + erase, 3,
            "S3 record in column 4" },
        { "mark and blank before the S0", bom + " " + header + data + erase, 1, "S0 record in column 2" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = writeFile(QStringLiteral("column.sre"), row.text);
        for (bool ozdReader : { false, true }) {
            std::unique_ptr<CSreFile> sre
                = ozdReader ? std::make_unique<CSreFileOzd>() : std::make_unique<CSreFile>();
            EXPECT_FALSE(sre->Open(file));
            EXPECT_TRUE(sre->ErrorText().startsWith(file + QStringLiteral(":%1: ").arg(row.line)))
                << sre->ErrorText().toStdString();
            EXPECT_TRUE(sre->ErrorText().contains(QLatin1String(row.reason)))
                << sre->ErrorText().toStdString();
        }
    }
    // Lines that are no records stay skipped, blanks or not.
    const QString notes
        = writeFile(QStringLiteral("notes.sre"), "  built by hand\n" + header + "\t# notes\n" + data + erase);
    CSreFile sre;
    EXPECT_TRUE(sre.Open(notes)) << sre.ErrorText().toStdString();
}

// Erase blocks: every S7 in file order; a header without S7 erases nothing.
TEST_F(SrecTools, EraseBlocksInFileOrder)
{
    const QByteArray bin(0x10, '\x11');
    const QString one = srecFromBinary(QStringLiteral("one.sre"), bin, 0x100000,
        { QStringLiteral("-address-length=4"), QStringLiteral("-header"), kOurHeader,
            QStringLiteral("-execution-start-address"), QStringLiteral("0x00140000") });
    const QString two = srecFromBinary(QStringLiteral("two.sre"), bin, 0x100000,
        { QStringLiteral("-address-length=4"), QStringLiteral("-disable=header"),
            QStringLiteral("-disable=data-count"), QStringLiteral("-execution-start-address"),
            QStringLiteral("0x00100000") });
    QFile f1(one), f2(two);
    ASSERT_TRUE(f1.open(QIODevice::ReadOnly) && f2.open(QIODevice::ReadOnly));
    QByteArray text = f1.readAll();
    QByteArray s7;
    for (const QByteArray& l : f2.readAll().split('\n'))
        if (l.startsWith("S7"))
            s7 = l.trimmed();
    ASSERT_FALSE(s7.isEmpty());
    text += s7 + "\n";
    CSreFile sre;
    ASSERT_TRUE(sre.Open(writeFile(QStringLiteral("two-blocks.sre"), text))) << sre.ErrorText().toStdString();
    EXPECT_EQ(sre.GetEraseAddress(0), 0x00140000u);
    EXPECT_EQ(sre.GetEraseAddress(1), 0x00100000u);
    EXPECT_EQ(sre.GetEraseAddress(2), CSreFile::NoErase);

    const QString none = srecFromBinary(QStringLiteral("none.sre"), bin, 0x100000,
        { QStringLiteral("-address-length=4"), QStringLiteral("-header"), kOurHeader,
            QStringLiteral("-disable=exec-start-address") });
    CSreFile noErase;
    ASSERT_TRUE(noErase.Open(none)) << noErase.ErrorText().toStdString();
    EXPECT_EQ(noErase.GetEraseAddress(0), CSreFile::NoErase);
}

// The Ozd header counts from the record's first byte: srec_cat's S0 address
// 0000 makes the module identifier empty, and the header text starts at 2.
TEST_F(SrecTools, OzdHeaderLayout)
{
    struct Row {
        const char* header;
        const char* module;
        const char* name;
        bool demand;
        int major;
        int minor;
    };
    const Row rows[] = {
        // 2..7 pad, 8 name, 20 demand, 21 major, 22 minor
        { "%00%00%00%00%00%00FW-OZD%00%00%00%00%00%00%01%03%FE", "", "FW-OZD", true, 3, -2 },
        { "%00%00%00%00%00%00FW-OZD%00%00%00%00%00%00%00%05%01", "", "FW-OZD", false, 5, 1 },
        // The record ends inside the name: the text stops there, the
        // fields after it read as zero.
        { "%00%00%00%00%00%00SHORT", "", "SHORT", false, 0, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header);
        const QString file = srecFromBinary(QStringLiteral("ozd.fl2"), QByteArray(0x20, '\x5A'), 0x8000,
            { QStringLiteral("-address-length=4"), QStringLiteral("-header"),
                QString::fromLatin1(row.header) });
        CSreFileOzd ozd;
        ASSERT_TRUE(ozd.Open(file)) << ozd.ErrorText().toStdString();
        EXPECT_FALSE(ozd.IsHeaderless());
        EXPECT_EQ(ozd.ModuleId(), QString::fromLatin1(row.module));
        EXPECT_EQ(ozd.FirmwareName(), QString::fromLatin1(row.name));
        EXPECT_EQ(ozd.HardwareReleaseDemanded(), row.demand);
        EXPECT_EQ(ozd.ReleaseMajor(), row.major);
        EXPECT_EQ(ozd.ReleaseMinor(), row.minor);
        const auto bytes = readAll(ozd);
        EXPECT_EQ(render(bytes, 0x8000, 0x8020), srecBinary({ file }, 0x8000, 0x8020));
    }
    // No S0: no demand, nothing moved (the Ozd file is never headerless).
    const QString bare = srecFromBinary(QStringLiteral("bare.fl2"), QByteArray(0x20, '\x5A'), 0x8000,
        { QStringLiteral("-address-length=4"), QStringLiteral("-disable=header") });
    CSreFileOzd ozd;
    ASSERT_TRUE(ozd.Open(bare)) << ozd.ErrorText().toStdString();
    EXPECT_FALSE(ozd.HardwareReleaseDemanded());
    EXPECT_EQ(readAll(ozd).begin()->first, 0x8000u);
    EXPECT_EQ(ozd.GetEraseAddress(0), CSreFile::NoErase);
}

// A header whose texts run to the record's end without a zero byte.
TEST_F(SrecTools, HeaderTextsStopAtTheRecordsEnd)
{
    const QString file = srecFromBinary(QStringLiteral("h.sre"), QByteArray(4, '\1'), 0x100000,
        { QStringLiteral("-address-length=4"), QStringLiteral("-header"),
            QStringLiteral("MODULEID%00%00%07%09NAMEWITHOUTEND") });
    CSreFile sre;
    ASSERT_TRUE(sre.Open(file)) << sre.ErrorText().toStdString();
    EXPECT_EQ(sre.ModuleId(), QStringLiteral("MODULEID"));
    EXPECT_EQ(sre.ReleaseMajor(), 7);
    EXPECT_EQ(sre.ReleaseMinor(), 9);
    EXPECT_EQ(sre.FirmwareName(), QStringLiteral("NAMEWITHOUTEND"));
}

// Lines written as other tools write them: lower-case hex, CR LF, trailing
// blanks, no checksum after the last data byte, S5/S8/S9 skipped.
TEST_F(SrecTools, AcceptedSpellings)
{
    const QByteArray text = "S00600004844521B\r\n"
                            "s30a001000000102030405d6  \r\n"
                            "S30A00100005060708090A\r\n"
                            "S5030002FA\r\n"
                            "S804000000FB\n"
                            "S9030000FC";
    CSreFile sre;
    ASSERT_TRUE(sre.Open(writeFile(QStringLiteral("spell.sre"), text))) << sre.ErrorText().toStdString();
    EXPECT_EQ(sre.CountDataBytes(), 10);
    const auto bytes = readAll(sre);
    EXPECT_EQ(render(bytes, 0x100000, 0x10000A), QByteArray::fromHex("0102030405060708090A"));
}

// The malformed-line table: our reader names the line and the reason; srec_cat
// refuses the same line where the S-record format itself is broken, and
// accepts the rows where this loader is stricter than the format.
struct BadLine {
    const char* name;
    const char* line; // placed as line 3, after an S0 and one good S3
    const char* reason;
    bool srecCatRefuses; // false: our rule, stricter than the format
};

const BadLine kBadLines[] = {
    { "bad checksum", "S30A00100010010203040500", "checksum 00h where the record's bytes give C6h", true },
    { "non-hex character", "S30A001000100102G3040500", "no hex digit in column 17", true },
    { "shorter than its count", "S30A0010001001020304", "shorter than its count", true },
    { "odd length", "S30A001000100102030405FF0", "longer than its count", true },
    { "overlapping data", "S30A001000020102030405D4", "overlap data of an earlier record", true },
    { "S3 count below 4", "S3040010FFEC", "count 4 too small", true },
    { "S7 count below 4", "S7040010FFEC", "count 4 too small", true },
    // Stricter than the format: a record may hold at most 36 bytes of
    // address and data in this loader's buffer.
    { "count above 36", "S3260010005000000000000000000000000000000000000000000000000000000000000000000079",
        "count 37 above the 36 bytes", false },
    { "S0 count below 2", "S00200FD", "count 2 too small", false },
    { "empty data record", "S30500100030BA", "data record without data", false },
    { "empty line", "", "empty line", false },
    { "S1 data", "S1051000010203E3", "write the image with 32-bit addresses (S3)", false },
    { "S2 data", "S207100000010203E2", "write the image with 32-bit addresses (S3)", false },
    { "beyond 32 bits", "S30AFFFFFFFE0102030405EB", "reach beyond 32-bit addresses", false },
};

void PrintTo(const BadLine& row, std::ostream* os)
{
    *os << row.name;
}

class MalformedLine : public SrecTools, public ::testing::WithParamInterface<BadLine> { };

TEST_P(MalformedLine, RefusedAtOpenWithItsLine)
{
    const BadLine& row = GetParam();
    const QByteArray text = QByteArray("S00600004844521B\n"
                                       "S30A001000000102030405D6\n")
        + row.line + "\nS30A00100040010203040596\nS70500100000EA\n";
    const QString file = writeFile(QStringLiteral("bad.sre"), text);
    CSreFile sre;
    EXPECT_FALSE(sre.Open(file));
    EXPECT_FALSE(sre.IsOpen());
    EXPECT_TRUE(sre.ErrorText().startsWith(file + QStringLiteral(":3: "))) << sre.ErrorText().toStdString();
    EXPECT_TRUE(sre.ErrorText().contains(QLatin1String(row.reason))) << sre.ErrorText().toStdString();
    CSreFileOzd ozd;
    EXPECT_FALSE(ozd.Open(file)) << "the Ozd reader refuses the same line";

    const Run r = run(srecCat, { file, QStringLiteral("-o"), path(QStringLiteral("copy.sre")) });
    if (row.srecCatRefuses) {
        EXPECT_NE(r.exitCode, 0) << "srec_cat took the line";
        EXPECT_TRUE(r.err.contains(QStringLiteral("bad.sre: 3:"))) << r.err.toStdString();
    } else {
        // Where srec_cat stops at this line for its own reason (the empty
        // line), it agrees the line cannot be taken as written; otherwise
        // the format allows what this loader refuses.
        if (r.exitCode != 0) {
            EXPECT_TRUE(r.err.contains(QStringLiteral("bad.sre: 3:"))) << r.err.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedLine, ::testing::ValuesIn(kBadLines), [](const ::testing::TestParamInfo<BadLine>& info) {
        QString n = QString::fromLatin1(info.param.name);
        n.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
        return n.toStdString();
    });

// Images srec_cat writes with 16- or 24-bit addresses are refused at Open
// rather than loaded with their data left out.
TEST_F(SrecTools, ShortAddressImagesRefused)
{
    for (const char* length : { "-address-length=2", "-address-length=3" }) {
        SCOPED_TRACE(length);
        const QString file = srecFromBinary(QStringLiteral("short.sre"), QByteArray(0x40, '\x22'), 0x1000,
            { QString::fromLatin1(length), QStringLiteral("-header"), kOurHeader });
        CSreFile sre;
        EXPECT_FALSE(sre.Open(file));
        EXPECT_TRUE(sre.ErrorText().startsWith(file + QStringLiteral(":2: S")));
        EXPECT_TRUE(sre.ErrorText().contains(QStringLiteral("(S3)"))) << sre.ErrorText().toStdString();
    }
}

// Files with no S3 data at all: their other lines are skipped, so each would
// read as an image with nothing to write (headerless: two blocks erased) and
// end "completed". Both readers refuse them at Open.
TEST_F(SrecTools, FilesWithNothingToLoadAreRefused)
{
    const QString intel = path(QStringLiteral("fw.hex"));
    const Run r = run(srecCat,
        { writeFile(QStringLiteral("fw.bin"), QByteArray(0x40, '\x22')), QStringLiteral("-binary"),
            QStringLiteral("-o"), intel, QStringLiteral("-intel") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString text = writeFile(QStringLiteral("notes.sre"), "not an image\nat all\n");
    const QString eraseOnly = writeFile(QStringLiteral("erase.sre"), "S00600004844521B\nS70500100000EA\n");
    for (const QString& file : { intel, text, eraseOnly }) {
        SCOPED_TRACE(file.toStdString());
        CSreFile sre;
        EXPECT_FALSE(sre.Open(file));
        EXPECT_EQ(sre.ErrorText(),
            file + QStringLiteral(": no S3 data records, nothing to load (not an S-record image?)"));
        CSreFileOzd ozd;
        EXPECT_FALSE(ozd.Open(file));
        EXPECT_TRUE(ozd.ErrorText().contains(QStringLiteral("no S3 data records")))
            << ozd.ErrorText().toStdString();
    }
}

// Headerless data that the move carries beyond 32 bits.
TEST_F(SrecTools, HeaderlessMoveBeyond32BitsRefused)
{
    const QString file = srecFromBinary(QStringLiteral("top.sre"), QByteArray(0x10, '\x33'), 0xFFFFFF00,
        { QStringLiteral("-address-length=4"), QStringLiteral("-disable=header") });
    CSreFile sre;
    EXPECT_FALSE(sre.Open(file));
    EXPECT_TRUE(sre.ErrorText().contains(QStringLiteral("beyond 32-bit"))) << sre.ErrorText().toStdString();
}

TEST(YubImageTest, LengthsAndFields)
{
    struct Row {
        int length;
        bool accepted;
        const char* reason;
    };
    const Row rows[] = {
        { 0x3FFF, false, "no code" },
        { 0x4000, false, "no code" },
        { 0x4100, true, "" },
        { 0x4180, false, "no whole number of 256-byte pages" },
        { 0x4101, false, "no whole number of 256-byte pages" },
        { 0x100000, true, "" },
        { 0x100100, false, "longer than" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        QByteArray data(row.length, '\0');
        for (int i = 0; i < row.length; ++i)
            data[i] = static_cast<char>(i % 251);
        YubImage image;
        EXPECT_EQ(image.SetData(data, QStringLiteral("fw.bin")), row.accepted)
            << image.ErrorText().toStdString();
        if (!row.accepted) {
            EXPECT_TRUE(image.ErrorText().startsWith(QStringLiteral("fw.bin: ")));
            EXPECT_TRUE(image.ErrorText().contains(QLatin1String(row.reason)))
                << image.ErrorText().toStdString();
            EXPECT_EQ(image.CodeLength(), 0);
            continue;
        }
        EXPECT_EQ(image.CodeLength(), row.length - 0x4000);
        EXPECT_EQ(image.LoadAddress(), 0x100000u - static_cast<uint32_t>(row.length));
        const int v = row.length - 0x4000;
        EXPECT_EQ(image.Version(),
            QStringLiteral("V%1.%2.%3.%4")
                .arg(v % 251)
                .arg((v + 1) % 251)
                .arg((v + 2) % 251)
                .arg((v + 3) % 251));
        const int offsets[7] = { 33, 29, 21, 17, 13, 9, 5 };
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(image.IdBytes()[static_cast<size_t>(i)],
                static_cast<uint8_t>((row.length - offsets[i]) % 251));
    }
}

} // namespace
