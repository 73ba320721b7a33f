// The firmware loader task against the drive simulator, per family: a clean
// download leaves exactly the image in the simulator's flash; each fault of
// the line ends with its result, the drive still in its loader and the flash
// marked as touched, never as completed; compare finds a planted difference;
// the Ozd hardware release and the Yub question. Images come from srec_cat.
#include "service/FwLoader.h"
#include "service/EjdProtocol.h"
#include "service/FwLoaderOzd.h"
#include "service/FwLoaderYub.h"
#include "service/IqfProtocol.h"
#include "service/OzdProtocol.h"
#include "service/YubProtocol.h"
#include "tests/service/ServiceTestSupport.h"

#include "device/DeviceMng.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

using namespace ulvek::drivesim;

namespace {

// Records the pauses and waits a millisecond for each, so that a loop that
// polls through it lets other threads run.
class TestClock : public ITargetClock {
public:
    void Sleep(int ms) override
    {
        {
            // The lock covers the list only and is released before the pause below, so that
            // Sleeps() need not wait for it. The pauses made while a question is open are left
            // out: their number depends on how soon the test answers, and the tests compare the
            // list exactly.
            std::lock_guard lock(mutex);
            if (ms != CFwLoader::QuestionPollMs)
                sleeps.push_back(ms);
        }
        // One real millisecond whatever `ms` says, so a recorded pause of 1500 ms does not slow
        // the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Returns a copy taken under the lock, as the loader's worker may be adding to the list.
    std::vector<int> Sleeps()
    {
        std::lock_guard lock(mutex);
        return sleeps;
    }
    std::mutex mutex;
    std::vector<int> sleeps;
};

// Because 7 is odd, 256 bytes in a row are all different (3, 0Ah, 11h and so on) before the
// pattern repeats. Data written a few bytes off its place therefore shows up in a comparison.
QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return b;
}

// The usual order in a test is start() with the family's settings, a protocol on `device`, a
// loader given the clock and the protocol, LoadFile() and then run(). Faults and old flash
// contents are set on `core` before run(), and the results are read from the loader and from
// `core` after it.
class FwSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        srecCat = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
        // A missing tool fails the test instead of skipping it. This also holds for a test that
        // writes its image itself, as they share this set-up.
        ASSERT_FALSE(srecCat.isEmpty()) << "srec_cat missing (Debian srecord)";
    }
    void TearDown() override
    {
        // The device lets go of the serial line before the simulator takes the line away.
        device.Close();
        rtu.stop();
    }
    void start(TargetSettings settings)
    {
        // The target is set before the line starts, so the simulator serves the right family from
        // the first request. The path of the line is known only once it has started, so the device
        // is opened last.
        core.setTarget(settings);
        ASSERT_TRUE(rtu.start());
        device.SetMsgOn(false);
        ASSERT_TRUE(device.Open(QStringLiteral("Modbus:1,300#COM:%1,19200,E,8,1").arg(rtu.slavePath())));
    }
    // An S-record image of `bin` at `base` with a hole, our header and one
    // erase block, written by srec_cat.
    QString image(const QByteArray& bin, uint32_t base, uint32_t erase, const QString& header)
    {
        QFile in(dir.filePath(QStringLiteral("in.bin")));
        EXPECT_TRUE(in.open(QIODevice::WriteOnly));
        in.write(bin);
        // Closed so that the whole file is on disk before the other process reads it.
        in.close();
        // The name is the same on each call, so a second image replaces the first. A test may also
        // load the file again by this name, as the compare after the Ejd download does.
        const QString out = dir.filePath(QStringLiteral("fw.sre"));
        const auto hex = [](uint32_t v) { return QStringLiteral("0x%1").arg(v, 0, 16); };
        QProcess p;
        // The range to exclude is given in target addresses, after the offset: with base 4000h it
        // is 4100h up to but not including 4180h, 80h bytes. The execution start address carries
        // the block to erase. In the header, %00 and the like are srec_cat's escapes for single
        // bytes.
        p.start(srecCat,
            { in.fileName(), QStringLiteral("-binary"), QStringLiteral("-offset"), hex(base),
                QStringLiteral("-exclude"), hex(base + 0x100), hex(base + 0x180),
                QStringLiteral("-address-length=4"), QStringLiteral("-header"), header,
                QStringLiteral("-execution-start-address"), hex(erase), QStringLiteral("-o"), out });
        EXPECT_TRUE(p.waitForFinished(30000));
        // This does not stop the test: the path is returned even after a failure, and LoadFile()
        // then meets a missing or old file.
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return out;
    }
    // What the flash must hold: the image with its hole erased.
    static QByteArray expected(QByteArray bin)
    {
        // No record covers these 80h bytes, so after the erase nothing is written to them and they
        // keep the FFh of empty flash.
        for (int i = 0x100; i < 0x180; ++i)
            bin[i] = '\xFF';
        return bin;
    }
    // Runs the task to its end.
    static void run(CFwLoader& loader)
    {
        // An assertion that fails here returns from run() alone; the calling test goes on and sees
        // the result of an unfinished task. The loader must have its protocol and its file by now.
        ASSERT_TRUE(loader.Start());
        ASSERT_TRUE(waitUntil([&] { return !loader.IsRunning(); }, 30000));
        loader.WaitEnd(1, 0, false);
    }

    QTemporaryDir dir;
    QString srecCat;
    // Comes before the line and the device so that it outlives them; the tests' loaders and
    // protocols are locals and are gone before TearDown().
    DriveSimCore core;
    DriveSimRtuServer rtu { core };
    CDeviceMng device;
    TestClock clock;
};

// Four bytes of module name padded with zeros to ten, then the release 1 and 2 in bytes 10 and 11,
// then the firmware's name ended by a zero.
const QString kHeader = QStringLiteral("DRV1%00%00%00%00%00%00%01%02FWNAME%00");

TEST_F(FwSim, EjdDownloadLeavesExactlyTheImageAndCompareFindsAPlantedDifference)
{
    start(TargetSettings::forFamily(Family::Ejd));
    core.setLoaderMode(true); // the dialog's synchronisation brought it there
    // Zeros are neither erased flash nor the image, so a hole that was not erased would stand out
    // as 00h where FFh is expected.
    ASSERT_TRUE(core.loadMemory(0x4000, QByteArray(0x900, '\0'))) << "old firmware";
    const QByteArray bin = pattern(0x900);
    EjdProtocol protocol(&device);
    {
        CFwLoader loader;
        loader.SetClock(&clock);
        loader.SetProtocol(&protocol);
        ASSERT_TRUE(loader.LoadFile(image(bin, 0x4000, 0x4000, kHeader))) << loader.ErrorText().toStdString();
        EXPECT_EQ(loader.ModuleId(), QStringLiteral("DRV1"));
        // The hole does not count as data: 900h less 80h is 880h, 2176 bytes.
        EXPECT_EQ(loader.TotalBytes(), 0x900 - 0x80);
        run(loader);
        EXPECT_EQ(loader.Result(), CFwLoader::ResultDone);
        EXPECT_EQ(loader.Phase(), CFwLoader::PhaseWriteDone);
        EXPECT_EQ(loader.BytesDone(), 0x900 - 0x80);
    }
    EXPECT_EQ(core.memory(0x4000, 0x900), expected(bin));
    EXPECT_FALSE(core.loaderMode()) << "the drive left its loader";
    // The last packet is the one after which the drive is out of its loader; anything sent later
    // would show here.
    EXPECT_EQ(packetCommands(core).back(), 0x20);

    // A byte changed in the drive behind the image's back.
    ASSERT_TRUE(core.loadMemory(0x4321, QByteArray(1, '\x00')));
    // A new loader on the same protocol, with the file that image() left in the directory. The
    // changed byte lies outside the hole, at offset 321h, where the pattern holds EAh, so the 00h
    // is a true difference.
    CFwLoader compare;
    compare.SetClock(&clock);
    compare.SetProtocol(&protocol);
    ASSERT_TRUE(compare.LoadFile(dir.filePath(QStringLiteral("fw.sre"))));
    compare.SetMode(CFwLoader::ModeCompare);
    run(compare);
    EXPECT_EQ(compare.Result(), CFwLoader::ResultMismatch);
    // The loader reports the differing byte itself and not the start of the block it was
    // comparing.
    EXPECT_EQ(compare.CurrentAddress(), 0x4321u);
}

TEST_F(FwSim, IqfDownloadGoesThroughItsGdbLinkAndEndsInTheApplication)
{
    start(TargetSettings::forFamily(Family::Iqf)); // the stub listens from the start
    core.setLoaderMode(true); // the dialog's synchronisation brought it there
    ASSERT_TRUE(core.loadMemory(0x4000, QByteArray(0x900, '\0'))) << "old firmware";
    const QByteArray bin = pattern(0x900);
    IqfProtocol protocol(&device);
    // This protocol takes a clock of its own besides the loader's, so that its pauses are
    // shortened too.
    protocol.SetClock(&clock);
    {
        CFwLoader loader;
        loader.SetClock(&clock);
        loader.SetProtocol(&protocol);
        ASSERT_TRUE(loader.LoadFile(image(bin, 0x4000, 0x4000, kHeader))) << loader.ErrorText().toStdString();
        // Cleared after the file is loaded, so the checks below see the traffic of the download
        // only.
        core.clearLog();
        run(loader);
        EXPECT_EQ(loader.Result(), CFwLoader::ResultDone);
        EXPECT_EQ(loader.BytesDone(), 0x900 - 0x80);
    }
    EXPECT_EQ(core.memory(0x4000, 0x900), expected(bin));
    // Everything went over the GDB link, which ended with the stub's run
    // command: the drive runs its application.
    QStringList gdb;
    for (const LogEntry& e : core.log()) {
        EXPECT_NE(e.functionCode(), 0x41) << "no Modbus packet";
        if (e.channel == u"gdb")
            gdb << QString::fromLatin1(e.request);
    }
    ASSERT_FALSE(gdb.isEmpty());
    EXPECT_TRUE(gdb.last().contains(QStringLiteral("QUlvek.Run"))) << gdb.last().toStdString();
    EXPECT_FALSE(core.loaderMode()) << "the drive left its loader";
    // The dialog's connection has its port back.
    EXPECT_GE(device.GetDeviceStatus(), 0) << device.GetErrorCode();
}

// The owner polls the task's state from its own thread while the worker
// writes: the ThreadSanitizer pass runs this case (scripts/run-tsan.sh).
// The image is written here, not by srec_cat: a process that forks while
// threads run is refused under ThreadSanitizer.
class FwThreads : public FwSim { };

TEST_F(FwThreads, TheOwnerPollsTheTaskWhileItsWorkerDownloads)
{
    const QByteArray bin = pattern(0x1000);
    // The header is put together from pieces because in one literal the F of FWNAME would be read
    // as a further hexadecimal digit of \x02. It has the same layout as kHeader.
    QByteArray text
        = sreLine('0', 0, 2, QByteArray("DRV1") + QByteArray(6, '\0') + QByteArray("\x01\x02") + "FWNAME");
    // 1000h bytes in records of 32 make 128 lines without a hole, so the byte count and the flash
    // are compared with the full size.
    for (int at = 0; at < bin.size(); at += 32)
        text += sreLine('3', 0x4000 + static_cast<uint32_t>(at), 4, bin.mid(at, 32));
    // The closing record holds the start address, which the loader takes as the block to erase.
    text += sreLine('7', 0x4000, 4, {});
    QFile file(dir.filePath(QStringLiteral("threads.sre")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    start(TargetSettings::forFamily(Family::Ejd));
    core.setLoaderMode(true);
    EjdProtocol protocol(&device);
    CFwLoader loader;
    loader.SetClock(&clock);
    loader.SetProtocol(&protocol);
    ASSERT_TRUE(loader.LoadFile(file.fileName())) << loader.ErrorText().toStdString();
    ASSERT_TRUE(loader.Start());
    // Kept from one poll to the next: the worker's count may stand still between two polls but
    // must not fall.
    int64_t last = 0;
    bool monotonic = true;
    while (loader.IsRunning()) {
        const int64_t done = loader.BytesDone();
        monotonic = monotonic && done >= last;
        last = done;
        (void)loader.Phase();
        (void)loader.CurrentAddress();
        (void)loader.Result();
        // Short against the time of a download, so the loop reads the state many times while the
        // worker changes it. The values read above and not used matter for the reading itself.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Called before the final checks, so that they look at a task that has ended.
    ASSERT_TRUE(loader.WaitEnd(1, 0, false));
    EXPECT_TRUE(monotonic) << "the byte count never goes back";
    EXPECT_EQ(loader.Result(), CFwLoader::ResultDone);
    EXPECT_EQ(loader.ReleaseMajor(), 1);
    EXPECT_EQ(loader.FirmwareName(), QStringLiteral("FWNAME"));
    EXPECT_EQ(loader.BytesDone(), 0x1000);
    EXPECT_EQ(core.memory(0x4000, 0x1000), bin);
}

// An erase the drive refuses (03h: not the start of a block) erased
// nothing: the flash is not touched, and the loader says what was refused.
TEST_F(FwSim, ARefusedEraseTouchesNothing)
{
    start(TargetSettings::forFamily(Family::Ejd));
    core.setLoaderMode(true);
    EjdProtocol protocol(&device);
    CFwLoader loader;
    loader.SetClock(&clock);
    loader.SetProtocol(&protocol);
    // The image still starts at 4000h, but the block to erase is given as 4100h, which is inside a
    // block.
    ASSERT_TRUE(loader.LoadFile(image(pattern(0x900), 0x4000, 0x4100, kHeader)));
    run(loader);
    EXPECT_EQ(loader.Result(), CFwLoader::ResultEraseFailed);
    EXPECT_EQ(loader.CurrentAddress(), 0x4100u);
    // A refusal is a definite answer that nothing was done. An erase that gets no answer in time
    // is different: EjdFaults expects the flash to count as touched, because the drive may have
    // begun.
    EXPECT_FALSE(loader.FlashTouched());
    EXPECT_EQ(loader.Refusal(), 0x03);
    EXPECT_EQ(loader.ErrorText(),
        QStringLiteral("The drive refused the request at 00004100h: the address is not the start of a flash "
                       "block."));
    // 04h is the erase, so it was sent once, not repeated, and followed by no write.
    EXPECT_EQ(packetCommands(core), std::vector<int>({ 0x04 })) << "nothing written after the refusal";
    EXPECT_TRUE(core.loaderMode());
}

// With SetVerify the download reads the flash back before the drive leaves
// its loader: equal, Verified; a byte the drive stored wrong, the mismatch at
// its address and the drive kept in its loader; a protocol that cannot read
// back, done but not Verified.
class NoReadBackProtocol : public EjdProtocol {
public:
    using EjdProtocol::EjdProtocol;
    // Everything else is inherited, so the download itself runs as for the Ejd family and only the
    // reading back is withheld.
    bool CanReadBack() const override { return false; }
};

TEST_F(FwSim, ADownloadWithVerifyReadsTheFlashBack)
{
    const QByteArray bin = pattern(0x900);
    struct Row {
        const char* name;
        bool fault;
        bool readBack;
        int result;
        bool verified;
    };
    for (const Row& row : { Row { "agrees", false, true, CFwLoader::ResultDone, true },
             Row { "differs", true, true, CFwLoader::ResultMismatch, false },
             Row { "cannot read back", false, false, CFwLoader::ResultDone, false } }) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh line on the same simulator, so whatever the last row left in it
        // has to be reset as well: the log, the planted faults and the loader mode.
        rtu.stop();
        device.Close();
        start(TargetSettings::forFamily(Family::Ejd));
        core.clearLog();
        core.clearTargetFaults();
        core.setLoaderMode(true);
        if (row.fault) // the write that holds 4040h stores its first byte wrong
            core.addTargetFault({ TargetFaultKind::VerifyMismatch, 0, 0x4040, 0x4040, 0 });
        // Declared before the loader, which holds a plain pointer to it, so the loader is
        // destroyed first.
        std::unique_ptr<EjdProtocol> protocol = row.readBack ? std::make_unique<EjdProtocol>(&device)
                                                             : std::make_unique<NoReadBackProtocol>(&device);
        CFwLoader loader;
        loader.SetClock(&clock);
        loader.SetProtocol(protocol.get());
        loader.SetVerify(true);
        ASSERT_TRUE(loader.LoadFile(image(bin, 0x4000, 0x4000, kHeader)));
        run(loader);
        EXPECT_EQ(loader.Result(), row.result);
        EXPECT_EQ(loader.Verified(), row.verified);
        const std::vector<int> packets = packetCommands(core);
        // 02h is the packet that reads memory. It must appear exactly in the rows whose protocol
        // can read back, whatever the result.
        const bool read = std::find(packets.begin(), packets.end(), 0x02) != packets.end();
        EXPECT_EQ(read, row.readBack);
        if (row.fault) {
            // The write that covers 4040h may begin below it, and its first byte is the wrong one.
            // The address is therefore searched for in the flash and not assumed. If the memory
            // cannot be had, `held` is empty and the assertion after the loop fails.
            const QByteArray held = core.memory(0x4000, 0x100).value_or(QByteArray()); // before the hole
            qsizetype first = 0;
            while (first < held.size() && held[first] == bin[first])
                ++first;
            ASSERT_LT(first, held.size()) << "the fault stored a wrong byte";
            EXPECT_EQ(loader.CurrentAddress(), 0x4000u + static_cast<uint32_t>(first));
            // The task stopped inside the comparison and never came to the step that makes the
            // drive leave its loader.
            EXPECT_EQ(loader.Phase(), CFwLoader::PhaseCompare);
            EXPECT_TRUE(loader.FlashTouched());
            EXPECT_TRUE(core.loaderMode()) << "a flash that differs keeps the drive in its loader";
        } else {
            EXPECT_EQ(loader.Phase(), CFwLoader::PhaseWriteDone);
            EXPECT_FALSE(core.loaderMode());
        }
    }
}

struct FaultRow {
    const char* name;
    // After its kind, a fault gives how many matching exchanges pass before it strikes, then the
    // first and last address it applies to, with -1 for no limit, and last a time in milliseconds
    // for the slow erase.
    TargetFault fault;
    int eraseTimeoutMs;
    int result;
    // The pauses the loader is to make, in order and complete. An erase that fails makes none.
    std::vector<int> pauses;
    int64_t address = -1; // the address reported, where the row knows it
};

class EjdFaults : public FwSim, public ::testing::WithParamInterface<FaultRow> { };

void PrintTo(const FaultRow& row, std::ostream* os)
{
    *os << row.name;
}

TEST_P(EjdFaults, EndWithTheirResultAndTheDriveInItsLoader)
{
    const FaultRow& row = GetParam();
    start(TargetSettings::forFamily(Family::Ejd));
    core.setLoaderMode(true);
    core.addTargetFault(row.fault);
    EjdProtocol protocol(&device);
    TargetTiming timing;
    // Set per row so that the slow erase can outlast it: 900 ms against 300 ms.
    timing.eraseTimeoutMs = row.eraseTimeoutMs;
    protocol.SetTiming(timing);
    CFwLoader loader;
    loader.SetClock(&clock);
    loader.SetProtocol(&protocol);
    ASSERT_TRUE(loader.LoadFile(image(pattern(0x900), 0x4000, 0x4000, kHeader)));
    run(loader);
    EXPECT_EQ(loader.Result(), row.result);
    EXPECT_NE(loader.Phase(), CFwLoader::PhaseWriteDone);
    // Each fault strikes once an erase has been sent, so the old firmware can no longer be relied
    // on, even where the erase itself was never confirmed.
    EXPECT_TRUE(loader.FlashTouched());
    EXPECT_TRUE(core.loaderMode());
    // A write that keeps failing is paused for twice, 1500 ms each time, before the loader gives
    // up. The exact list also proves that nothing else paused.
    EXPECT_EQ(clock.Sleeps(), row.pauses);
    if (row.address >= 0) {
        EXPECT_EQ(loader.CurrentAddress(), static_cast<uint32_t>(row.address));
    }
}

// The erase is exchange 1; the writes follow.
const FaultRow kFaultRows[] = {
    { "first_write_no_reply", { TargetFaultKind::NoReply, 1, 0x4000, 0x401F, 0 }, 1000,
        CFwLoader::ResultWriteFailed, { 1500, 1500 }, 0x4000 },
    { "garbled", { TargetFaultKind::Garbled, 3, -1, -1, 0 }, 1000, CFwLoader::ResultWriteFailed,
        { 1500, 1500 } },
    { "bad_checksum", { TargetFaultKind::BadChecksum, 3, -1, -1, 0 }, 1000, CFwLoader::ResultWriteFailed,
        { 1500, 1500 } },
    { "drop_mid_download", { TargetFaultKind::DropAfter, 10, -1, -1, 0 }, 1000, CFwLoader::ResultWriteFailed,
        { 1500, 1500 } },
    { "erase_past_its_time_out", { TargetFaultKind::SlowErase, 0, -1, -1, 900 }, 300,
        CFwLoader::ResultEraseFailed, {} },
};
// A count of 3 lets the erase and two writes through and strikes the third write; a count of 10
// falls later in the download, with part of the image already stored. The row's name becomes the
// test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, EjdFaults, ::testing::ValuesIn(kFaultRows),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

TEST_F(FwSim, ASlowEraseWithinItsTimeOutCompletes)
{
    start(TargetSettings::forFamily(Family::Ejd));
    core.setLoaderMode(true);
    // The counterpart of the row that fails: the erase takes 200 ms, and the loader waits for up
    // to 1500 ms.
    core.addTargetFault({ TargetFaultKind::SlowErase, 0, -1, -1, 200 });
    EjdProtocol protocol(&device);
    TargetTiming timing;
    timing.eraseTimeoutMs = 1500;
    protocol.SetTiming(timing);
    CFwLoader loader;
    loader.SetClock(&clock);
    loader.SetProtocol(&protocol);
    const QByteArray bin = pattern(0x900);
    ASSERT_TRUE(loader.LoadFile(image(bin, 0x4000, 0x4000, kHeader)));
    run(loader);
    EXPECT_EQ(loader.Result(), CFwLoader::ResultDone);
    EXPECT_EQ(core.memory(0x4000, 0x900), expected(bin));
}

TEST_F(FwSim, OzdChecksTheHardwareReleaseBeforeAnyErase)
{
    struct Row {
        const char* name;
        bool readable;
        int driveMajor;
        int result;
    };
    // The image demands release major 3 (byte 20 set, 21 = 3).
    const Row rows[] = {
        { "matching", true, 3, CFwLoader::ResultDone },
        { "other major", true, 4, CFwLoader::ResultInvalidImage },
        { "unreadable", false, 3, CFwLoader::ResultReleaseUnreadable },
    };
    start(TargetSettings::forFamily(Family::Ozd));
    const QByteArray bin = pattern(0x900);
    // Six zeros, the six letters of the name, six more zeros, then 01h for "demanded" and 03h for
    // the major release.
    const QString file
        = image(bin, 0x8000, 0x8000, QStringLiteral("%00%00%00%00%00%00FW-OZD%00%00%00%00%00%00%01%03%00"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The simulator is shared by all rows, so an exception planted by one row would otherwise
        // make the release unreadable for the next.
        core.clearFaults();
        // The drive starts in its application, as the task itself has to read the release and then
        // bring the drive into its loader.
        core.setLoaderMode(false);
        // The major release is the high byte of the register: 3 gives 0300h and 4 gives 0400h.
        core.setHoldingRegister(2, static_cast<uint16_t>(row.driveMajor << 8));
        ASSERT_TRUE(core.loadMemory(0x8000, QByteArray(0x900, '\0')));
        OzdProtocol protocol(&device);
        protocol.SetClock(&clock);
        CFwLoaderOzd loader;
        loader.SetClock(&clock);
        loader.SetProtocol(&protocol);
        ASSERT_TRUE(loader.LoadFile(file)) << loader.ErrorText().toStdString();
        EXPECT_TRUE(loader.HardwareReleaseDemanded());
        // Covers the register of the release, so reading it is answered with an exception. This
        // must end in a result of its own and not pass for a release that does not match.
        if (!row.readable)
            core.addFault(Fault::exception(2, 2, 3));
        core.clearLog();
        run(loader);
        EXPECT_EQ(loader.Result(), row.result);
        if (row.result == CFwLoader::ResultDone) {
            EXPECT_EQ(core.memory(0x8000, 0x900), expected(bin));
            EXPECT_FALSE(core.loaderMode()) << "the drive left its loader";
        } else {
            EXPECT_FALSE(loader.FlashTouched());
            // Zeros were put there before the run, and an erase would have left FFh.
            EXPECT_EQ(core.memory(0x8000, 1), QByteArray(1, '\0')) << "nothing erased";
        }
    }
}

class YubSim : public FwSim {
protected:
    // A 5000h-byte image: 1000h bytes of code for FB000h .. FBFFFh.
    QString yubImage(QByteArray* code)
    {
        QByteArray bin = pattern(0x5000);
        // The version follows the code directly, at offset 1000h. That is address FC000h when the
        // image starts at FB000h, so it is read from the file but lies outside the pages that are
        // written.
        bin[0x1000] = 2; // version 2.7.1.0
        bin[0x1001] = 7;
        bin[0x1002] = 1;
        bin[0x1003] = 0;
        *code = bin.left(0x1000);
        QFile f(dir.filePath(QStringLiteral("fw.bin")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bin);
        // Distances from the image's end to the seven bytes of the M16C's ID code. The first is at
        // 5000h - 33 = 4FDFh, which is address FFFDFh with the image starting at FB000h. The
        // simulated drive must be given the same seven bytes.
        const int offsets[7] = { 33, 29, 21, 17, 13, 9, 5 };
        for (int i = 0; i < 7; ++i)
            id[static_cast<size_t>(i)] = static_cast<uint8_t>(bin[bin.size() - offsets[i]]);
        return f.fileName();
    }
    // Filled by yubImage(), so a test copies it into the target's settings after that call and
    // before start().
    std::array<uint8_t, 7> id {};
};

TEST_F(YubSim, DownloadWritesThePagesBelowTheBootArea)
{
    QByteArray code;
    const QString file = yubImage(&code);
    TargetSettings s = TargetSettings::forFamily(Family::Yub);
    s.m16cId = id;
    start(s);
    YubProtocol protocol(&device);
    protocol.SetClock(&clock);
    CFwLoaderYub loader;
    loader.SetClock(&clock);
    loader.SetProtocol(&protocol);
    ASSERT_TRUE(loader.LoadFile(file)) << loader.ErrorText().toStdString();
    EXPECT_EQ(loader.ModuleId(), QStringLiteral("V2.7.1.0"));
    // A plain binary has no header with a name in it, so the file's own name is used, and the
    // version takes the place of the module name.
    EXPECT_EQ(loader.FirmwareName(), QStringLiteral("fw.bin"));
    // Of the image's 5000h bytes only the 1000h of code are to be written.
    EXPECT_EQ(loader.TotalBytes(), 0x1000);
    run(loader);
    EXPECT_EQ(loader.Result(), CFwLoader::ResultDone);
    EXPECT_EQ(core.memory(0xFB000, 0x1000), code);
    // The image has its version bytes 2, 7, 1, 0 at this address, so a page written too far would
    // change the FFh.
    EXPECT_EQ(core.memory(0xFC000, 16), QByteArray(16, '\xFF')) << "the boot area is not written";
    EXPECT_FALSE(core.m16cRunning());
    EXPECT_FALSE(core.loaderMode());
}

// The M16C loader has no page read: compare says "differs" at once and asks
// the drive nothing.
TEST_F(YubSim, CompareAnswersWithoutAskingTheDrive)
{
    QByteArray code;
    const QString file = yubImage(&code);
    TargetSettings s = TargetSettings::forFamily(Family::Yub);
    s.m16cId = id;
    start(s);
    YubProtocol protocol(&device);
    protocol.SetClock(&clock);
    CFwLoaderYub loader;
    loader.SetClock(&clock);
    loader.SetProtocol(&protocol);
    ASSERT_TRUE(loader.LoadFile(file));
    loader.SetMode(CFwLoader::ModeCompare);
    core.clearLog();
    run(loader);
    EXPECT_EQ(loader.Result(), CFwLoader::ResultMismatch);
    // The comparison counts as finished, unlike a difference found while reading back, which
    // leaves the phase at PhaseCompare.
    EXPECT_EQ(loader.Phase(), CFwLoader::PhaseCompareDone);
    EXPECT_FALSE(loader.FlashTouched());
    EXPECT_TRUE(core.log().empty());
}

TEST_F(YubSim, TheQuestionAnsweredYesOrNo)
{
    // 7 stands for any answer other than yes.
    for (const int answer : { CFwLoader::AnswerYes, 7 }) {
        SCOPED_TRACE(answer);
        rtu.stop();
        device.Close();
        QByteArray code;
        const QString file = yubImage(&code);
        TargetSettings s = TargetSettings::forFamily(Family::Yub);
        s.m16cId = id;
        start(s);
        // The drive's application refuses the switch request.
        core.addTargetFault({ TargetFaultKind::Refusal, 0, -1, -1, 0 });
        YubProtocol protocol(&device);
        protocol.SetClock(&clock);
        // Short time-outs, as the drive does not answer as a loader until it is in boot mode, and
        // each silent request would otherwise cost its full wait.
        protocol.M16c().SetTimeouts({ 300, 300, 300, 300, 300, 1000, 300, 300, 300 });
        CFwLoaderYub loader;
        loader.SetClock(&clock);
        loader.SetProtocol(&protocol);
        ASSERT_TRUE(loader.LoadFile(file));
        // Started by hand and not through run(), because the task stays running at its question
        // until Answer() is called.
        ASSERT_TRUE(loader.Start());
        ASSERT_TRUE(waitUntil([&] { return loader.Result() == CFwLoader::ResultQuestion; }, 10000));
        EXPECT_EQ(loader.Phase(), CFwLoader::PhaseQuestion);
        // Taken back while the worker is still waiting, so the request that follows a yes is not
        // refused again and the second row starts without a leftover.
        core.clearTargetFaults();
        if (answer == CFwLoader::AnswerYes)
            core.startM16cLoader(); // the user put the drive into boot mode
        // The last step: the worker goes on as soon as it has the answer, so the drive must
        // already be in boot mode.
        loader.Answer(answer);
        ASSERT_TRUE(waitUntil([&] { return !loader.IsRunning(); }, 30000));
        loader.WaitEnd(1, 0, false);
        if (answer == CFwLoader::AnswerYes) {
            EXPECT_EQ(loader.Result(), CFwLoader::ResultDone);
            EXPECT_EQ(core.memory(0xFB000, 0x1000), code);
        } else {
            EXPECT_EQ(loader.Result(), CFwLoader::ResultNotEntered);
            EXPECT_FALSE(loader.FlashTouched());
        }
    }
}

// The other families meet the faults of their lines as the Ejd loader does:
// each ends with its result, the drive still in its loader and the flash
// marked as touched; an erase slower than the line's own time-out but within
// the erase time-out completes.
struct FamilyFaultRow {
    const char* name;
    Family family;
    // Addresses are relative to the image, and the test adds the family's base to them. A first
    // address of -1 stays as it is and means no limit.
    TargetFault fault;
    int eraseTimeoutMs;
    int result;
};

// Built on YubSim so that the Yub rows have its image and ID code; the other families use only
// what it inherits from FwSim.
class FamilyFaults : public YubSim, public ::testing::WithParamInterface<FamilyFaultRow> { };

void PrintTo(const FamilyFaultRow& row, std::ostream* os)
{
    *os << row.name;
}

TEST_P(FamilyFaults, EndWithTheirResultAndTheDriveInItsLoader)
{
    const FamilyFaultRow& row = GetParam();
    TargetSettings settings = TargetSettings::forFamily(row.family);
    QString file;
    QByteArray code;
    uint32_t base = 0;
    // Held through base pointers because the family is known only at run time. The protocol comes
    // first, so the loader that points to it is destroyed before it.
    std::unique_ptr<CTargetProtocol> protocol;
    std::unique_ptr<CFwLoader> loader;
    TargetTiming timing;
    timing.eraseTimeoutMs = row.eraseTimeoutMs;
    // Each case starts the simulator itself, since the Yub settings need the ID code from the
    // image before start(). `code` is what the flash must hold at `base` after a good download.
    switch (row.family) {
    case Family::Yub:
        file = yubImage(&code);
        settings.m16cId = id;
        base = 0xFB000;
        start(settings);
        protocol = std::make_unique<YubProtocol>(&device);
        // These time-outs belong to the M16C link and are set apart from SetTiming(). The sixth is
        // the one for the erase, so it takes the row's value.
        static_cast<YubProtocol*>(protocol.get())
            ->M16c()
            .SetTimeouts({ 300, 300, 300, 300, 300, row.eraseTimeoutMs, 300, 300, 300 });
        loader = std::make_unique<CFwLoaderYub>();
        break;
    case Family::Ozd:
        base = 0x8000;
        code = expected(pattern(0x900));
        // The header ends after the name and lacks the 01h and 03h of the release test, so the
        // outcome depends on the planted fault alone.
        file = image(pattern(0x900), base, base, QStringLiteral("%00%00%00%00%00%00FW-OZD%00"));
        start(settings);
        protocol = std::make_unique<OzdProtocol>(&device);
        loader = std::make_unique<CFwLoaderOzd>();
        break;
    default:
        base = 0x4000;
        code = expected(pattern(0x900));
        file = image(pattern(0x900), base, base, kHeader);
        start(settings);
        core.setLoaderMode(true); // the dialog's synchronisation brought it there
        protocol = std::make_unique<IqfProtocol>(&device);
        // The GDB link's own reply time-out, shorter than any erase's here.
        protocol->SetLoadConnection(QStringLiteral("GDB:1,200#COM:1,38400,N,8,1"));
        loader = std::make_unique<CFwLoader>();
        break;
    }
    // Set for all families in one place, after the switch has made the protocol.
    protocol->SetTiming(timing);
    protocol->SetClock(&clock);
    loader->SetClock(&clock);
    loader->SetProtocol(protocol.get());
    ASSERT_TRUE(loader->LoadFile(file)) << loader->ErrorText().toStdString();
    // Copied because the row is constant and its addresses have to be moved: 0 to 1Fh become 8000h
    // to 801Fh for Ozd.
    TargetFault fault = row.fault;
    if (fault.firstAddress >= 0) { // the rows count from the image's start
        fault.firstAddress += base;
        fault.lastAddress += base;
    }
    core.addTargetFault(fault);
    run(*loader);
    EXPECT_EQ(loader->Result(), row.result);
    if (row.result == CFwLoader::ResultDone) {
        EXPECT_EQ(core.memory(base, static_cast<int>(code.size())), code);
        EXPECT_FALSE(core.loaderMode()) << "the drive left its loader";
        // The checks below are for downloads that failed; a finished one has left the loader and
        // would not meet them.
        return;
    }
    EXPECT_NE(loader->Phase(), CFwLoader::PhaseWriteDone);
    EXPECT_TRUE(loader->FlashTouched());
    EXPECT_TRUE(core.loaderMode()) << "the drive stays in its loader";
    // For this family the loader mode alone is not enough: the M16C's own loader must still be
    // running, so that the download can be tried again.
    if (row.family == Family::Yub) {
        EXPECT_TRUE(core.m16cRunning());
    }
}

// Addresses count from the image's start; the erase is the first exchange
// that touches it, so the write faults let one pass.
const FamilyFaultRow kFamilyFaultRows[] = {
    { "ozd_first_write_no_reply", Family::Ozd, { TargetFaultKind::NoReply, 1, 0, 0x1F, 0 }, 1000,
        CFwLoader::ResultWriteFailed },
    { "ozd_garbled", Family::Ozd, { TargetFaultKind::Garbled, 1, 0, 0x1F, 0 }, 1000,
        CFwLoader::ResultWriteFailed },
    { "ozd_bad_checksum", Family::Ozd, { TargetFaultKind::BadChecksum, 1, 0, 0x1F, 0 }, 1000,
        CFwLoader::ResultWriteFailed },
    { "ozd_drop_mid_download", Family::Ozd, { TargetFaultKind::DropAfter, 3, 0, 0x8FF, 0 }, 1000,
        CFwLoader::ResultWriteFailed },
    { "ozd_erase_past_its_time_out", Family::Ozd, { TargetFaultKind::SlowErase, 0, -1, -1, 900 }, 300,
        CFwLoader::ResultEraseFailed },
    { "ozd_erase_within_its_time_out", Family::Ozd, { TargetFaultKind::SlowErase, 0, -1, -1, 600 }, 3000,
        CFwLoader::ResultDone },
    { "iqf_first_write_no_reply", Family::Iqf, { TargetFaultKind::NoReply, 1, 0, 0x1F, 0 }, 1000,
        CFwLoader::ResultWriteFailed },
    { "iqf_garbled", Family::Iqf, { TargetFaultKind::Garbled, 1, 0, 0x1F, 0 }, 1000,
        CFwLoader::ResultWriteFailed },
    { "iqf_bad_checksum", Family::Iqf, { TargetFaultKind::BadChecksum, 1, 0, 0x1F, 0 }, 1000,
        CFwLoader::ResultWriteFailed },
    { "iqf_drop_mid_download", Family::Iqf, { TargetFaultKind::DropAfter, 3, 0, 0x8FF, 0 }, 1000,
        CFwLoader::ResultWriteFailed },
    { "iqf_erase_past_its_time_out", Family::Iqf, { TargetFaultKind::SlowErase, 0, -1, -1, 900 }, 300,
        CFwLoader::ResultEraseFailed },
    // Longer than the GDB link's own reply time-out.
    { "iqf_erase_within_its_time_out", Family::Iqf, { TargetFaultKind::SlowErase, 0, -1, -1, 600 }, 3000,
        CFwLoader::ResultDone },
    { "yub_first_page_no_reply", Family::Yub, { TargetFaultKind::NoReply, 0, 0, 0xFF, 0 }, 1000,
        CFwLoader::ResultWriteFailed },
    { "yub_garbled", Family::Yub, { TargetFaultKind::Garbled, 0, 0, 0xFF, 0 }, 1000,
        CFwLoader::ResultWriteFailed },
    { "yub_drop_mid_download", Family::Yub, { TargetFaultKind::DropAfter, 2, 0, 0xFFF, 0 }, 1000,
        CFwLoader::ResultWriteFailed },
    { "yub_erase_past_its_time_out", Family::Yub, { TargetFaultKind::SlowErase, 0, -1, -1, 900 }, 300,
        CFwLoader::ResultEraseFailed },
    { "yub_erase_within_its_time_out", Family::Yub, { TargetFaultKind::SlowErase, 0, -1, -1, 600 }, 3000,
        CFwLoader::ResultDone },
};
// The slow erases come in pairs: 900 ms against a limit of 300 ms must fail, 600 ms against 3000
// ms must complete. The Yub faults on pages let no exchange pass and so strike the first page
// itself, while the Ozd and Iqf ones first let the erase through.
INSTANTIATE_TEST_SUITE_P(Table, FamilyFaults, ::testing::ValuesIn(kFamilyFaultRows),
    [](const ::testing::TestParamInfo<FamilyFaultRow>& info) { return std::string(info.param.name); });

} // namespace
