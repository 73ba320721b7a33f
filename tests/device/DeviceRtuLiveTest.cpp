// CDeviceMng over Modbus RTU against the drive simulator's pseudo-terminal
// front end: replies that come late, for another unit, with a bad CRC or one
// byte at a time. A serial line has no connection to close, so a late reply
// is still on its way when the next request goes out; what the library takes
// for an answer must be the answer to that request, or an error, never the
// previous parameter's value.
#include "device/DeviceMng.h"
#include "tests/device/DeviceTestSupport.h"

#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimRtuServer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using ulvek::drivesim::DriveSimCore;
using ulvek::drivesim::DriveSimRtuServer;
using ulvek::drivesim::Fault;
using ulvek::drivesim::FaultKind;
using ulvek::drivesim::Parameter;

namespace {

// The line's time-out wherever a reply is expected: generous, so that a
// loaded machine running the sanitizer build never turns an answer into a
// time-out. A case that checks a time-out sets a short one for that call.
constexpr int kTimeOutMs = 5000;
constexpr int kShortTimeOutMs = 100;
constexpr int kTypeUnsignedShort = 3;
constexpr int kTypeString = 20;

Parameter par(int index, int type, double number, const QString& text = {}, int length = 0)
{
    Parameter p;
    p.index = index;
    p.type = type;
    p.number = number;
    p.text = text;
    p.length = length;
    return p;
}

class DeviceRtuLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        QStringList errors;
        ASSERT_TRUE(core.setParameters({ par(1, kTypeUnsignedShort, 5), par(2, kTypeUnsignedShort, 6),
                                           par(3, kTypeString, 0, QStringLiteral("slow"), 40) },
            &errors))
            << errors.join(u'\n').toStdString();
        dev.SetMsgOn(false);
        ASSERT_TRUE(dev.Open(
            QStringLiteral("Modbus:1,%1#COM:%2,19200,E,8,1").arg(kTimeOutMs).arg(server.slavePath())))
            << dev.GetErrorCode();
    }
    void TearDown() override
    {
        dev.Close();
        server.stop();
    }

    DriveSimCore core;
    DriveSimRtuServer server { core };
    CDeviceMng dev;
};

TEST_F(DeviceRtuLive, ALateReplyIsWaitedOutAndNotTakenForTheNextAnswer)
{
    // The reply to index 1 comes 3 s after its request, after the 2 s
    // time-out but within the time-out that follows it: a second of margin
    // on either side.
    ASSERT_TRUE(dev.SetTimeOut(2000));
    core.clearLog();
    core.addFault(Fault::delayReply(3000));
    EXPECT_EQ(dev.GetParWord(1, 0), 0);
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrTimeout);
    // The drive must have taken the request while the fault stood: on a
    // loaded machine it may take it after the call has given up.
    ASSERT_TRUE(core.waitForLog(1, 5000));
    core.clearFaults();
    ASSERT_TRUE(dev.SetTimeOut(kTimeOutMs));

    // Same function, same count: nothing in the late reply tells it apart.
    EXPECT_EQ(dev.GetParWord(2, 0), 6) << "not index 1's late 5";
    EXPECT_TRUE(dev.GetSuccess()) << dev.GetErrorCode();
}

TEST_F(DeviceRtuLive, AnEchoOfAnotherWriteIsAMalformedReply)
{
    // Far later than the line is waited out: the echo of the first write
    // arrives while the second one waits for its own.
    ASSERT_TRUE(dev.SetTimeOut(kShortTimeOutMs));
    core.clearLog();
    core.addFault(Fault::delayReply(1500));
    EXPECT_FALSE(dev.SetParWord(7, 1, 0));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrTimeout);
    // The drive must have taken the request while the fault stood: on a
    // loaded machine it may take it after the call has given up.
    ASSERT_TRUE(core.waitForLog(1, 5000));
    core.clearFaults();
    ASSERT_TRUE(dev.SetTimeOut(kTimeOutMs));

    // The echo says register 2 = 7; this write was register 4 = 9.
    EXPECT_FALSE(dev.SetParWord(9, 2, 0));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrMalformedReply);
    // Both writes reached the drive; the line is clean again afterwards.
    EXPECT_EQ(core.parameterNumber(1, kTypeUnsignedShort), 7.0);
    EXPECT_EQ(core.parameterNumber(2, kTypeUnsignedShort), 9.0);
    EXPECT_EQ(dev.GetParWord(2, 0), 9);
    EXPECT_TRUE(dev.GetSuccess()) << dev.GetErrorCode();
}

TEST_F(DeviceRtuLive, AByteByByteReplySlowerThanTheTimeOutEndsAtTheTimeOut)
{
    ASSERT_TRUE(dev.SetTimeOut(kShortTimeOutMs));
    // 45 bytes 60 ms apart: every byte within the time-out of the one
    // before, the whole reply nearly three seconds.
    constexpr int gapMs = 60;
    core.addFault(Fault::byteByByte(gapMs));
    QElapsedTimer clock;
    clock.start();
    const Variant v = dev.GetPar(3, 40, VT_BSTR);
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrTimeout) << VariantToCString(v).toStdString();
    // Far short of the whole reply: a bound, not a measurement.
    EXPECT_LT(elapsed, 45 * gapMs * 2 / 3) << "the call waited for the whole reply";
}

struct RtuFramingRow {
    FaultKind fault;
    int expectedError;
};

void PrintTo(const RtuFramingRow& r, std::ostream* os)
{
    *os << ulvek::drivesim::faultKindName(r.fault).toStdString();
}

class DeviceRtuFraming : public DeviceRtuLive, public ::testing::WithParamInterface<RtuFramingRow> { };

TEST_P(DeviceRtuFraming, AFaultyReplyIsReportedAndTheLineRecovers)
{
    // Short only where the time-out is what the row checks.
    ASSERT_TRUE(
        dev.SetTimeOut(GetParam().expectedError == CDeviceMng::ErrTimeout ? kShortTimeOutMs : kTimeOutMs));
    core.addFault(Fault::simple(GetParam().fault));
    const unsigned short v = dev.GetParWord(1, 0);
    EXPECT_EQ(dev.GetErrorCode(), GetParam().expectedError);
    EXPECT_EQ(v, dev.GetSuccess() ? 5 : 0);
    core.clearFaults();
    ASSERT_TRUE(dev.SetTimeOut(kTimeOutMs));
    EXPECT_EQ(dev.GetParWord(2, 0), 6);
    EXPECT_TRUE(dev.GetSuccess()) << dev.GetErrorCode();
}

INSTANTIATE_TEST_SUITE_P(Rtu, DeviceRtuFraming,
    ::testing::Values(RtuFramingRow { FaultKind::WrongUnitId, CDeviceMng::ErrMalformedReply },
        RtuFramingRow { FaultKind::BadCrc, CDeviceMng::ErrMalformedReply },
        // the byte count promises a byte that never comes
        RtuFramingRow { FaultKind::ShortFrame, CDeviceMng::ErrTimeout },
        RtuFramingRow { FaultKind::ByteByByte, CDeviceMng::ErrNone }));

} // namespace
