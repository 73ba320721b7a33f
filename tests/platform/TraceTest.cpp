/*
 * Checks the trace writer by the files it leaves. TraceStart takes the settings, the trace calls
 * append a line when the bit of their area is in the mask, and TraceStop ends the run, after which
 * the tests read the lines back. Tracing is shared by the whole program, so the fixture stops it
 * after each test and gives each its own folder. The last test only checks how settings are read
 * from a profile.
 */
#include "platform/Trace.h"
#include "platform/Profile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

class TraceFile : public ::testing::Test {
protected:
    // Runs even when an ASSERT has left the test early, and before dir_ is destroyed, so tracing
    // has ended when the folder is removed.
    void TearDown() override { TraceStop(); }

    TraceSettings settings(uint32_t mask = 0xffff, int sizeKb = 2048, bool time = false) const
    {
        TraceSettings s;
        s.enable = true;
        s.mask = mask;
        s.sizeKb = sizeKb;
        s.time = time;
        s.filePath = dir_.filePath("ULVEK_NOMIRA.trace");
        return s;
    }

    // Returns the lines of a trace file without their line ends, or an empty list if it cannot be
    // opened. The split leaves an empty text after the final line end, which is why empty rows are
    // removed.
    static QStringList lines(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray data = f.readAll();
        EXPECT_TRUE(data.isEmpty() || data.endsWith('\n')) << "last line cut in " << path.toStdString();
        QStringList rows = QString::fromUtf8(data).split(u'\n');
        rows.removeAll(QString());
        return rows;
    }

    QStringList current() const { return lines(dir_.filePath("ULVEK_NOMIRA.trace")); }

    QTemporaryDir dir_;
};

} // namespace

TEST_F(TraceFile, MaskKeepsOnlyItsAreas)
{
    ASSERT_TRUE(TraceStart(settings(TraceComm | TraceXml)));
    // Walks through nine single-bit areas, 1 to 256. The mask lets 4 and 16 through, and the
    // prefix shows the area as three hex digits, so 16 appears as 010.
    for (uint32_t area = 1; area <= 256; area <<= 1)
        Trace(area, QStringLiteral("area %1").arg(area));
    // The new mask replaces the old one rather than adding to it, so the communication line that
    // follows is dropped.
    SetTraceMask(TraceBase);
    Trace(TraceComm, "comm after the mask changed");
    Trace(TraceBase, "base after the mask changed");
    TraceStop();
    EXPECT_EQ(current(), QStringList({ "004 area 4", "010 area 16", "001 base after the mask changed" }));
}

TEST_F(TraceFile, NothingIsWrittenUnlessStarted)
{
    Trace(TraceBase, "before the start");
    // Each of the three settings differs from a working one in a single point: switched off, an
    // empty mask or a size of 0. Each alone must refuse the start.
    TraceSettings off = settings();
    off.enable = false;
    EXPECT_FALSE(TraceStart(off));
    TraceSettings noMask = settings(0);
    EXPECT_FALSE(TraceStart(noMask));
    TraceSettings noSize = settings(0xffff, 0);
    EXPECT_FALSE(TraceStart(noSize));
    EXPECT_FALSE(TraceOn(TraceBase));
    Trace(TraceBase, "still not started");

    ASSERT_TRUE(TraceStart(settings()));
    Trace(TraceBase, "started");
    TraceStop();
    Trace(TraceBase, "after the stop");
    EXPECT_EQ(current(), QStringList({ "001 started" }));
}

TEST_F(TraceFile, AWriteThatFailsStopsTracing)
{
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/dev/full")));
    TraceSettings full = settings();
    full.filePath = QStringLiteral("/dev/full"); // opens; every write fails as on a full disk
    ASSERT_TRUE(TraceStart(full));
    EXPECT_TRUE(TraceOn(TraceBase));
    Trace(TraceBase, "this line cannot be written");
    EXPECT_FALSE(TraceOn(TraceBase)) << "tracing goes on failing on every line";
}

TEST_F(TraceFile, TextIsNotBuiltWhenTheAreaIsOff)
{
    ASSERT_TRUE(TraceStart(settings(TraceBase)));
    int built = 0;
    const auto text = [&] {
        ++built;
        return QStringLiteral("costly");
    };
    // The macro evaluates its text only if the area is on, so the first call must not run the
    // lambda.
    ULVEK_TRACE(TraceScripts, text());
    ULVEK_TRACE(TraceBase, text());
    EXPECT_EQ(built, 1);
    // The second argument holds a place marker of its own, so all arguments must be filled in at
    // one go. With chained arg calls, 1.5 would land in that "%1" and leave "%3" unfilled.
    TraceF(TraceBase, "Parameter %1 %2 forced: %3", 12, QStringLiteral("%1 rpm"), 1.5);
    TraceStop();
    EXPECT_EQ(current(), QStringList({ "001 costly", "001 Parameter 12 %1 rpm forced: 1.5" }));
}

TEST_F(TraceFile, LineBreaksStayInsideOneLineAndTimeIsStamped)
{
    ASSERT_TRUE(TraceStart(settings(0xffff, 2048, true)));
    Trace(TraceBase, "two\nlines\r\n");
    TraceStop();
    const QStringList rows = current();
    ASSERT_EQ(rows.size(), 1);
    // Each line break character becomes one blank, so the closing CR LF leaves the two blanks
    // before the end of the pattern.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} 001 two lines  $)")
                    .match(rows[0])
                    .hasMatch())
        << rows[0].toStdString();
}

TEST_F(TraceFile, SizeBoundKeepsTheNewestLines)
{
    const int sizeKb = 4;
    ASSERT_TRUE(TraceStart(settings(0xffff, sizeKb)));
    // A line takes 42 bytes, so 2000 lines make 84000 bytes, about twenty times the bound of 4096.
    // The older part must be dropped many times over.
    const int count = 2000;
    for (int i = 0; i < count; ++i)
        Trace(
            TraceComm, QStringLiteral("line %1 of the communication trace").arg(i, 5, 10, QLatin1Char('0')));
    TraceStop();

    const QString path = dir_.filePath("ULVEK_NOMIRA.trace");
    // The bound covers the current file and the .old file together.
    const qint64 total = QFileInfo(path).size() + QFileInfo(path + ".old").size();
    EXPECT_LE(total, sizeKb * 1024);
    EXPECT_GT(total, sizeKb * 1024 / 2); // the older half is kept, not thrown away

    QStringList rows = lines(path + ".old") + current();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.back(),
        QStringLiteral("004 line %1 of the communication trace").arg(count - 1, 5, 10, QLatin1Char('0')));
    // What is kept is an unbroken run of the newest lines.
    const int first = count - int(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i],
            QStringLiteral("004 line %1 of the communication trace").arg(first + i, 5, 10, QLatin1Char('0')));
}

TEST_F(TraceFile, ARestartAppendsWithinTheBound)
{
    // The second start must not empty the file that the first run left.
    ASSERT_TRUE(TraceStart(settings()));
    Trace(TraceBase, "first run");
    TraceStop();
    ASSERT_TRUE(TraceStart(settings()));
    Trace(TraceBase, "second run");
    TraceStop();
    EXPECT_EQ(current(), QStringList({ "001 first run", "001 second run" }));
}

TEST_F(TraceFile, ConcurrentWritersKeepLinesWhole)
{
    // The 2400 lines of under 50 bytes each stay far below 8192 KB, so the size bound cannot drop
    // a line and the count below is exact.
    ASSERT_TRUE(TraceStart(settings(0xffff, 8192)));
    const int threads = 6;
    const int perThread = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                TraceF(TraceThreads, "writer %1 line %2 padding-padding-padding", t, i);
        });
    }
    // The mask may change while others write.
    for (int i = 0; i < 100; ++i)
        SetTraceMask(0xffff);
    for (auto& w : writers)
        w.join();
    TraceStop();

    const QStringList rows = current();
    ASSERT_EQ(rows.size(), threads * perThread);
    std::set<QString> seen(rows.begin(), rows.end());
    // A set drops duplicates, so its full size shows that no line written twice hides one that was
    // lost.
    EXPECT_EQ(int(seen.size()), threads * perThread);
    for (int t = 0; t < threads; ++t)
        EXPECT_TRUE(seen.count(
            QStringLiteral("040 writer %1 line %2 padding-padding-padding").arg(t).arg(perThread - 1)));
}

TEST(TraceSettingsFromProfile, ReadsTheTraceSection)
{
    // An empty profile shows the defaults: tracing off, all 16 mask bits set and 2048 KB.
    CProfile p;
    EXPECT_FALSE(ReadTraceSettings(p, "/tmp", "ULVEK_NOMIRA").enable);
    EXPECT_EQ(ReadTraceSettings(p, "/tmp", "ULVEK_NOMIRA").mask, 0xffffu);
    EXPECT_EQ(ReadTraceSettings(p, "/tmp", "ULVEK_NOMIRA").sizeKb, 2048);

    // Names are spelled in mixed case on purpose. The mask 0x24 is 0x04 for TraceComm plus 0x20
    // for TraceParDb.
    p.loadFromData("[trace]\nTraceEnable=1\nTRACEMASK=0x24\nTracesize=64\nTracetime=1\n");
    const TraceSettings s = ReadTraceSettings(p, "/var/log/ulvek", "ULVEK_NOMIRA");
    EXPECT_TRUE(s.enable);
    EXPECT_EQ(s.mask, uint32_t(TraceComm | TraceParDb));
    EXPECT_EQ(s.sizeKb, 64);
    EXPECT_TRUE(s.time);
    EXPECT_EQ(s.filePath, QStringLiteral("/var/log/ulvek/ULVEK_NOMIRA.trace"));
}
