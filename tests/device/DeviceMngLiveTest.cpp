// CDeviceMng against the drive simulator over loopback TCP (and a
// pseudo-terminal for RTU): every type through the wire and back, block
// transfers with the callback's answers, and the failures a drive or a
// network causes, each with its error code and without a hang.
#include "device/DeviceMng.h"
#include "tests/device/DeviceTestSupport.h"

#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimRtuServer.h"
#include "tools/drivesim/DriveSimTcpServer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <set>
#include <vector>

using ulvek::drivesim::DriveSimCore;
using ulvek::drivesim::DriveSimRtuServer;
using ulvek::drivesim::DriveSimTcpServer;
using ulvek::drivesim::Fault;
using ulvek::drivesim::FaultKind;
using ulvek::drivesim::LogEntry;
using ulvek::drivesim::Parameter;

namespace {

// The link's time-out wherever a reply is expected: generous, so that a
// loaded machine running the sanitizer build never turns an answer into a
// time-out. A case that checks a time-out sets kShortTimeOutMs for that call
// only, against a drive that stays silent far longer.
constexpr int kTimeOutMs = 5000;
constexpr int kShortTimeOutMs = 100;

Parameter numberPar(int index, int type, double number)
{
    Parameter p;
    p.index = index;
    p.type = type;
    p.number = number;
    return p;
}

Parameter textPar(int index, int type, const QString& text, int length)
{
    Parameter p;
    p.index = index;
    p.type = type;
    p.text = text;
    p.length = length;
    return p;
}

// Records each exchange and answers with a policy.
class RecordingCallback : public IMultipleParsCallback {
public:
    struct Call {
        int first, count, total, status;
    };
    std::function<int32_t(const Call&)> policy;
    std::vector<Call> calls;

    int32_t OnMultipleParsResult(
        int32_t first, int32_t count, int32_t total, int32_t status, const Variant&, int32_t* answer) override
    {
        calls.push_back({ first, count, total, status });
        *answer = policy ? policy(calls.back()) : GoOn;
        return 0;
    }
    std::vector<int> statuses() const
    {
        std::vector<int> v;
        for (const Call& c : calls)
            v.push_back(c.status);
        return v;
    }
    std::vector<int> firsts() const
    {
        std::vector<int> v;
        for (const Call& c : calls)
            v.push_back(c.first);
        return v;
    }
};

class DeviceLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<DriveSimTcpServer>(core);
        ASSERT_TRUE(server->start(0)) << server->errorString().toStdString();
        ASSERT_TRUE(dev.Open(connection(1))) << dev.GetErrorCode();
        dev.SetMsgOn(false);
    }
    void TearDown() override
    {
        dev.Close();
        server->stop();
    }
    QString connection(int node) const
    {
        return QStringLiteral("ModbusTCP:%1,%2#TCPIP:127.0.0.1,%3")
            .arg(node)
            .arg(kTimeOutMs)
            .arg(server->port());
    }
    void place(const std::vector<Parameter>& params)
    {
        QStringList errors;
        ASSERT_TRUE(core.setParameters(params, &errors)) << errors.join(QLatin1Char('\n')).toStdString();
    }
    // Function code, address and quantity of each request the drive got.
    std::vector<std::vector<int>> requests() const
    {
        std::vector<std::vector<int>> v;
        for (const LogEntry& e : core.log())
            v.push_back({ e.functionCode(), e.address(), e.quantity() });
        return v;
    }

    DriveSimCore core;
    std::unique_ptr<DriveSimTcpServer> server;
    CDeviceMng dev;
};

// --- every type through the wire

struct TypeRow {
    const char* what;
    int dataType; // the simulator's (template) type code
    int vartype; // what the document passes for it
    int length; // strings
    double number;
    QString text;
    Variant expected;
    Variant written;
    double writtenNumber;
    QString writtenText;
};

void PrintTo(const TypeRow& r, std::ostream* os)
{
    *os << r.what;
}

class DeviceTypes : public DeviceLive, public ::testing::WithParamInterface<TypeRow> { };

TEST_P(DeviceTypes, ReadsWhatTheDriveHoldsAndWritesWhatItGets)
{
    const TypeRow& r = GetParam();
    const int index = 300;
    place(
        { r.length ? textPar(index, r.dataType, r.text, r.length) : numberPar(index, r.dataType, r.number) });

    const Variant v = dev.GetPar(index, r.length, r.vartype);
    ASSERT_TRUE(dev.GetSuccess()) << dev.GetErrorCode();
    EXPECT_EQ(v, r.expected) << VariantToCString(v).toStdString();

    ASSERT_TRUE(dev.SetPar(r.written, index, r.length, r.vartype)) << dev.GetErrorCode();
    EXPECT_TRUE(dev.GetSuccess());
    if (r.length) {
        EXPECT_EQ(core.parameterText(index, r.dataType, r.length).value_or(QStringLiteral("<none>")),
            r.writtenText);
    } else {
        EXPECT_EQ(core.parameterNumber(index, r.dataType).value_or(-999999), r.writtenNumber);
    }
    // ... and the library reads back what it wrote.
    const int readType = r.vartype == VT_EMPTY && r.written.vt() == VT_BSTR ? VT_BSTR : r.vartype;
    const Variant back = dev.GetPar(index, r.length ? r.length : 4, readType);
    ASSERT_TRUE(dev.GetSuccess());
    Variant expectedBack;
    ASSERT_TRUE(r.written.changeType(back.vt(), expectedBack));
    EXPECT_EQ(back, expectedBack);
}

INSTANTIATE_TEST_SUITE_P(Every, DeviceTypes,
    ::testing::Values(
        TypeRow { "short", 1, VT_I2, 0, -1234, {}, Variant(int16_t(-1234)), Variant(int16_t(321)), 321, {} },
        TypeRow { "int", 2, VT_I4, 0, -123456789, {}, Variant(int32_t(-123456789)),
            Variant(int32_t(987654321)), 987654321, {} },
        TypeRow { "unsignedShort", 3, VT_UI2, 0, 54321, {}, Variant(uint16_t(54321)),
            Variant(uint16_t(40000)), 40000, {} },
        TypeRow { "unsignedInt", 4, VT_UI4, 0, 4000000000.0, {}, Variant(uint32_t(4000000000u)),
            Variant(uint32_t(3000000000u)), 3000000000.0, {} },
        TypeRow { "float", 5, VT_R4, 0, -2.5, {}, Variant(-2.5f), Variant(1234.5f), 1234.5, {} },
        TypeRow { "boolean", 6, VT_I2, 0, 1, {}, Variant(int16_t(1)), Variant(int16_t(0)), 0, {} },
        TypeRow { "byte", 8, VT_I1, 0, -100, {}, Variant(int8_t(-100)), Variant(int8_t(-5)), -5, {} },
        TypeRow {
            "unsignedByte", 9, VT_UI1, 0, 200, {}, Variant(uint8_t(200)), Variant(uint8_t(17)), 17, {} },
        TypeRow { "analog input, the library's own type", 12, VT_EMPTY, 0, 1000, {}, Variant(uint16_t(1000)),
            Variant(uint16_t(77)), 77, {} },
        TypeRow { "analog output", 13, VT_EMPTY, 0, 2000, {}, Variant(uint16_t(2000)), Variant(uint16_t(9)),
            9, {} },
        TypeRow { "string4", 7, VT_BSTR, 4, 0, QStringLiteral("ABCD"), Variant(u"ABCD"), Variant(u"WXY"), 0,
            QStringLiteral("WXY") },
        TypeRow { "stringex10", 20, VT_BSTR, 10, 0, QStringLiteral("Pump 7"), Variant(u"Pump 7"),
            Variant(u"Fan \u00e912"), 0, QStringLiteral("Fan \u00e912") },
        TypeRow { "stringex10 full", 20, VT_BSTR, 10, 0, QStringLiteral("0123456789"), Variant(u"0123456789"),
            Variant(u""), 0, QString() }));

TEST_F(DeviceLive, TypedCallsUseTheDocumentedLayout)
{
    place({ numberPar(5, 5, 0), numberPar(6, 4, 0), numberPar(7, 3, 0), numberPar(8, 1, 0) });
    ASSERT_TRUE(dev.SetParFloat(1.0f, 5, 0));
    // Known answer: IEEE 754 1.0f is 0x3F800000, high word first at register 2 x 5.
    EXPECT_EQ(core.holdingRegister(10).value_or(0), 0x3F80);
    EXPECT_EQ(core.holdingRegister(11).value_or(1), 0x0000);
    EXPECT_FLOAT_EQ(dev.GetParFloat(5, 0), 1.0f);

    ASSERT_TRUE(dev.SetParDWord(0x12345678ul, 6, 0));
    EXPECT_EQ(core.holdingRegister(12).value_or(0), 0x1234);
    EXPECT_EQ(core.holdingRegister(13).value_or(0), 0x5678);
    EXPECT_EQ(dev.GetParDWord(6, 0), 0x12345678ul);

    ASSERT_TRUE(dev.SetParWord(0xFB2E, 7, 0));
    EXPECT_EQ(dev.GetParWord(7, 0), 0xFB2E);
    EXPECT_EQ(dev.GetParInt(7, 0), -1234); // the same register read signed

    // A 32-bit value does not fit the interface's DWORD: refused, nothing sent.
    const size_t before = core.log().size();
    EXPECT_FALSE(dev.SetParDWord(0x100000000ul, 6, 0));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    EXPECT_EQ(core.log().size(), before);
}

TEST_F(DeviceLive, DigitalInputsAndOutputsAreDiscreteInputsAndCoils)
{
    place({ numberPar(40, 10, 1), numberPar(41, 11, 0) });
    EXPECT_TRUE(dev.GetInputD(40, 0));
    EXPECT_TRUE(dev.GetSuccess());
    EXPECT_FALSE(dev.GetOutputD(41, 0));
    EXPECT_TRUE(dev.GetSuccess());
    ASSERT_TRUE(dev.SetOutputD(true, 41, 0));
    EXPECT_EQ(core.coil(41).value_or(false), true);
    EXPECT_TRUE(dev.GetOutputD(41, 0));
    const std::vector<std::vector<int>> expected = {
        { 2, 40, 1 }, // read discrete input 40
        { 1, 41, 1 }, // read coil 41
        { 5, 41, -1 }, // write single coil
        { 1, 41, 1 },
    };
    std::vector<std::vector<int>> got = requests();
    for (auto& r : got)
        if (r[0] == 5)
            r[2] = -1; // the quantity of a single write is not ours to assert
    EXPECT_EQ(got, expected);
}

TEST_F(DeviceLive, StringsFollowTheByteOrderOfFeatureFour)
{
    core.setStringLittleEndian(true);
    place({ textPar(60, 20, QStringLiteral("ABC"), 4) });
    EXPECT_EQ(core.holdingRegister(120).value_or(0), 0x4241);

    // Read big-endian, the same words 0x4241 0x0043 give "BA" and end at the NUL.
    EXPECT_EQ(dev.GetPar(60, 4, VT_BSTR), Variant(u"BA"));
    ASSERT_TRUE(dev.put_Feature(CDeviceMng::FeatureStringLittleEndian, Variant(true)));
    EXPECT_EQ(dev.GetPar(60, 4, VT_BSTR), Variant(u"ABC"));
    // The communication address form: flag 8 marks a string of subindex characters.
    EXPECT_EQ(dev.GetPar(CCommAddr { 60, 4, -1, CCommAddr::kString }, VT_EMPTY), Variant(u"ABC"));
    ASSERT_TRUE(dev.SetPar(Variant(u"xyz"), CCommAddr { 60, 4, -1, CCommAddr::kString }, VT_EMPTY));
    EXPECT_EQ(core.holdingRegister(120).value_or(0), 0x7978);
    EXPECT_EQ(core.holdingRegister(121).value_or(0), 0x007A);
}

TEST_F(DeviceLive, StatusWordComesFromInputRegisterZero)
{
    core.setStatusWord(0x0081);
    EXPECT_EQ(dev.GetDeviceStatus(), 0x81);
    EXPECT_TRUE(dev.GetSuccess());
    EXPECT_EQ(requests().back(), (std::vector<int> { 4, 0, 1 }));

    core.addFault(Fault::exception(4));
    EXPECT_EQ(dev.GetDeviceStatus(), -1);
    EXPECT_FALSE(dev.GetSuccess());
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrExceptionBase + 4);
}

TEST_F(DeviceLive, ANodeOfTheAddressGoesToThatNodeOnlyForThatRequest)
{
    place({ numberPar(3, 3, 11) });
    ASSERT_TRUE(dev.SetTimeOut(kShortTimeOutMs));
    EXPECT_EQ(dev.GetAddress(), 1);
    // Node 9 does not answer; the request carried its unit id.
    dev.GetPar(CCommAddr { 3, 0, 9, 0 }, VT_UI2);
    EXPECT_FALSE(dev.GetSuccess());
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrTimeout);
    // Node-relative: the link's own node plus 3.
    dev.GetPar(CCommAddr { 3, 0, 3, CCommAddr::kNodeRelative }, VT_UI2);
    // The drive logs a request as it takes it: on a loaded machine after the
    // call has given up, and each silent request had a connection of its own.
    ASSERT_TRUE(core.waitForLog(2, 5000));
    std::multiset<int> units;
    for (const LogEntry& e : core.log())
        units.insert(e.unit);
    EXPECT_EQ(units, (std::multiset<int> { 4, 9 }));
    EXPECT_EQ(dev.GetAddress(), 1);
    // The link's node still answers (with a time-out that waits for it).
    ASSERT_TRUE(dev.SetTimeOut(kTimeOutMs));
    EXPECT_EQ(dev.GetPar(3, 0, VT_UI2), Variant(uint16_t(11)));

    ASSERT_TRUE(dev.SetAddress(7));
    EXPECT_EQ(dev.GetAddress(), 7);
    EXPECT_FALSE(dev.SetAddress(256));
    EXPECT_FALSE(dev.SetAddress(-2));
    EXPECT_EQ(dev.GetAddress(), 7);
}

// --- failures

TEST_F(DeviceLive, AnExceptionOfTheDriveIsItsCodeAndKeepsTheLink)
{
    place({ numberPar(1, 3, 5) });
    dev.GetParWord(100, 0); // nothing at index 100
    EXPECT_FALSE(dev.GetSuccess());
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrExceptionBase + 2);
    core.addFault(Fault::exception(3, 2, 3));
    EXPECT_FALSE(dev.SetParWord(9, 1, 0));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrExceptionBase + 3);
    core.clearFaults();
    EXPECT_EQ(dev.GetParWord(1, 0), 5);
    EXPECT_TRUE(dev.GetSuccess());
    EXPECT_EQ(server->acceptedCount(), 1);
}

TEST_F(DeviceLive, ADriveThatDoesNotAnswerIsATimeOutAndTheNextCallWorks)
{
    place({ numberPar(1, 3, 5) });
    ASSERT_TRUE(dev.SetTimeOut(kShortTimeOutMs));
    core.addFault(Fault::noReply());
    EXPECT_EQ(dev.GetParWord(1, 0), 0);
    EXPECT_FALSE(dev.GetSuccess());
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrTimeout);
    EXPECT_TRUE(dev.GetActive());

    core.clearFaults();
    ASSERT_TRUE(dev.SetTimeOut(kTimeOutMs));
    EXPECT_EQ(dev.GetParWord(1, 0), 5);
    EXPECT_TRUE(dev.GetSuccess());
}

TEST_F(DeviceLive, ALateReplyIsNeverTakenForTheNextAnswer)
{
    place({ numberPar(1, 3, 5), numberPar(2, 3, 6) });
    // The reply comes far later than the time-out, so that a loaded machine
    // never sees it in time.
    ASSERT_TRUE(dev.SetTimeOut(kShortTimeOutMs));
    core.clearLog();
    core.addFault(Fault::delayReply(1500));
    EXPECT_EQ(dev.GetParWord(1, 0), 0);
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrTimeout);
    // The drive must have taken the request while the fault stood: on a
    // loaded machine it may take it after the call has given up.
    ASSERT_TRUE(core.waitForLog(1, 5000));
    core.clearFaults();
    ASSERT_TRUE(dev.SetTimeOut(kTimeOutMs));
    EXPECT_EQ(dev.GetParWord(2, 0), 6); // not index 1's late 5
    EXPECT_TRUE(dev.GetSuccess());
}

TEST_F(DeviceLive, ADroppedConnectionFailsOneCallAndTheNextReconnects)
{
    place({ numberPar(1, 3, 5) });
    core.addFault(Fault::dropAfter(1));
    EXPECT_EQ(dev.GetParWord(1, 0), 5);
    dev.GetParWord(1, 0);
    EXPECT_FALSE(dev.GetSuccess());
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrConnectionLost);
    EXPECT_TRUE(dev.GetActive());

    EXPECT_EQ(dev.GetParWord(1, 0), 5);
    EXPECT_TRUE(dev.GetSuccess());
    EXPECT_EQ(server->acceptedCount(), 2);
}

TEST_F(DeviceLive, AServerThatIsGoneFailsEveryCallWithoutAHang)
{
    place({ numberPar(1, 3, 5) });
    EXPECT_EQ(dev.GetParWord(1, 0), 5);
    server->stop();
    for (int i = 0; i < 3; ++i) {
        Variant results;
        dev.GetPar(1, 0, VT_UI2);
        EXPECT_FALSE(dev.GetSuccess());
        EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrConnectionLost) << "call " << i;
    }
    EXPECT_TRUE(dev.GetActive());
    dev.Close();
    EXPECT_FALSE(dev.GetActive());
    dev.GetParWord(1, 0);
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotConnected);
}

struct FramingRow {
    FaultKind fault;
    int expectedError; // ErrNone: the reply is good after all
};

void PrintTo(const FramingRow& r, std::ostream* os)
{
    *os << ulvek::drivesim::faultKindName(r.fault).toStdString();
}

class DeviceFraming : public DeviceLive, public ::testing::WithParamInterface<FramingRow> { };

TEST_P(DeviceFraming, AFaultyReplyIsReportedAndTheLinkRecovers)
{
    place({ numberPar(1, 3, 5) });
    core.addFault(Fault::simple(GetParam().fault));
    const unsigned short v = dev.GetParWord(1, 0);
    EXPECT_EQ(dev.GetErrorCode(), GetParam().expectedError);
    EXPECT_EQ(dev.GetSuccess(), GetParam().expectedError == CDeviceMng::ErrNone);
    EXPECT_EQ(v, dev.GetSuccess() ? 5 : 0);
    core.clearFaults();
    EXPECT_EQ(dev.GetParWord(1, 0), 5);
    EXPECT_TRUE(dev.GetSuccess());
}

INSTANTIATE_TEST_SUITE_P(Tcp, DeviceFraming,
    ::testing::Values(FramingRow { FaultKind::WrongTransactionId, CDeviceMng::ErrMalformedReply },
        // a reply for another unit is not this drive's answer
        FramingRow { FaultKind::WrongUnitId, CDeviceMng::ErrMalformedReply },
        // protocol id 0x0001: not Modbus, even though its high byte is 0
        FramingRow { FaultKind::WrongProtocolId, CDeviceMng::ErrMalformedReply },
        // the MBAP length ends the frame; its byte count promises a byte more
        FramingRow { FaultKind::ShortFrame, CDeviceMng::ErrMalformedReply },
        FramingRow { FaultKind::ByteByByte, CDeviceMng::ErrNone }));

// A peer that dribbles its reply one byte at a time cannot stretch a call:
// the whole reply must be there within the time-out from the request.
TEST_F(DeviceLive, AByteByByteReplySlowerThanTheTimeOutEndsAtTheTimeOut)
{
    place({ textPar(20, 20, QStringLiteral("a reply of 49 bytes in all"), 40) });
    ASSERT_TRUE(dev.SetTimeOut(kShortTimeOutMs));
    // 49 bytes 60 ms apart take about three seconds; each byte comes within
    // the time-out of the one before.
    constexpr int gapMs = 60;
    core.addFault(Fault::byteByByte(gapMs));
    QElapsedTimer clock;
    clock.start();
    const Variant v = dev.GetPar(20, 40, VT_BSTR);
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrTimeout) << VariantToCString(v).toStdString();
    EXPECT_TRUE(v.isEmpty());
    // Far short of the whole reply: a bound, not a measurement.
    EXPECT_LT(elapsed, 49 * gapMs * 2 / 3) << "the call waited for the whole reply";

    core.clearFaults();
    ASSERT_TRUE(dev.SetTimeOut(kTimeOutMs));
    EXPECT_EQ(dev.GetPar(20, 40, VT_BSTR), Variant(u"a reply of 49 bytes in all"));
}

TEST_F(DeviceLive, BadArgumentsAreRefusedBeforeAnythingIsSent)
{
    place({ numberPar(1, 3, 5) });
    const size_t before = core.log().size();
    struct Bad {
        int index, subindex, vartype;
    };
    for (const Bad& b : { Bad { -1, 0, VT_UI2 }, Bad { 32768, 0, VT_UI2 }, Bad { 1, 0, VT_R8 },
             Bad { 1, 0, VT_BSTR }, Bad { 1, 247, VT_BSTR }, Bad { 32767, 8, VT_BSTR } }) {
        dev.GetPar(b.index, b.subindex, b.vartype);
        EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument)
            << b.index << "/" << b.subindex << "/" << b.vartype;
    }
    EXPECT_FALSE(dev.SetPar(Variant(70000.0), 1, 0, VT_UI2));
    EXPECT_FALSE(dev.SetPar(Variant(), 1, 0, VT_UI2));
    EXPECT_FALSE(dev.SetPar(Variant(u"too long"), 1, 4, VT_BSTR));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    EXPECT_FALSE(dev.GetInputD(70000, 0));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    EXPECT_EQ(core.log().size(), before);
    EXPECT_FALSE(dev.SetTimeOut(0));
    EXPECT_FALSE(dev.SetTimeOut(60001));
    EXPECT_EQ(dev.GetTimeOut(), kTimeOutMs);
}

TEST(DeviceMng, WithoutAnOpenLinkEveryAccessFailsAsNotConnected)
{
    CDeviceMng dev;
    EXPECT_TRUE(dev.IsReady());
    EXPECT_FALSE(dev.GetActive());
    EXPECT_EQ(dev.GetAddress(), -1);
    EXPECT_EQ(dev.GetPort(), -1);
    EXPECT_TRUE(dev.GetPortName().isEmpty());
    EXPECT_TRUE(dev.GetProtocol().isEmpty());
    EXPECT_TRUE(dev.GetPar(1, 0, VT_UI2).isEmpty());
    EXPECT_FALSE(dev.GetSuccess());
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotConnected);
    EXPECT_EQ(dev.GetDeviceStatus(), -1);
    EXPECT_FALSE(dev.ReadMultiplePars_Init());
    EXPECT_FALSE(dev.ReadMultiplePars_Add(1, 0, VT_UI2));
    Variant results;
    EXPECT_FALSE(dev.ReadMultiplePars_Execute(Variant(), results));
    EXPECT_EQ(dev.GetDeviceLink2Dispatch(), nullptr);
}

TEST(DeviceMng, OpenRefusesWhatItCannotServe)
{
    CDeviceMng dev;
    dev.SetMsgOn(false);
    EXPECT_FALSE(dev.Open(QStringLiteral("Profibus:1,1000#COM:/dev/ulvek-no-such-tty,38400,N,8,1")));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotSupported);
    EXPECT_FALSE(dev.Open(QStringLiteral("GDB:1,1000#TCPIP:127.0.0.1,502"))) << "a GDB link is serial";
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotSupported);
    EXPECT_FALSE(dev.Open(QStringLiteral("GDB:1,1000#COM:/dev/ulvek-no-such-tty,38400,N,8,1")));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrOpenFailed);
    EXPECT_FALSE(dev.Open(QStringLiteral("ModbusTCP:1,1000#COM:1")));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotSupported);
    EXPECT_FALSE(dev.Open(QStringLiteral("Modbus:0,1000#COM:1"))); // RTU broadcast node
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    EXPECT_FALSE(dev.Open(QStringLiteral("ModbusTCP:1,1000#TCPIP:127.0.0.1,0")));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    EXPECT_FALSE(dev.Open(QStringLiteral("Modbus:1,100#COM:/dev/ulvek-no-such-tty")));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrOpenFailed);
    EXPECT_FALSE(dev.GetActive());
    // Nothing open: memory and packets have no link to go over.
    EXPECT_FALSE(dev.ReadMemory(0, 4, nullptr));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotConnected);
    EXPECT_FALSE(dev.Packet(512, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrNotConnected);
}

TEST(DeviceMng, OpeningAPortWhereNoServerListensFails)
{
    // A port the OS gave a server that is stopped again: nothing listens there.
    DriveSimCore core;
    DriveSimTcpServer server(core);
    ASSERT_TRUE(server.start(0));
    const int port = server.port();
    server.stop();
    CDeviceMng dev;
    dev.SetMsgOn(false);
    EXPECT_FALSE(dev.Open(QStringLiteral("ModbusTCP:1,200#TCPIP:127.0.0.1,%1").arg(port)));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrOpenFailed);
    EXPECT_FALSE(dev.GetActive());
}

TEST_F(DeviceLive, LinkFieldsDescribeTheOpenConnection)
{
    EXPECT_TRUE(dev.GetActive());
    EXPECT_EQ(dev.GetProtocol(), QStringLiteral("ModbusTCP"));
    EXPECT_EQ(dev.GetPort(), server->port());
    EXPECT_EQ(dev.GetPortName(), QStringLiteral("127.0.0.1:%1").arg(server->port()));
    EXPECT_EQ(dev.GetTimeOut(), kTimeOutMs);
    EXPECT_EQ(dev.GetConfString(), connection(1));
    EXPECT_EQ(dev.GetDeviceLink2Dispatch(), &dev);
}

// --- block transfers

TEST_F(DeviceLive, ABlockReadGivesEveryTypeInTheOrderOfAdd)
{
    place({ numberPar(10, 1, -7), textPar(11, 20, QStringLiteral("Motor A"), 10), numberPar(14, 5, 0.5),
        numberPar(15, 4, 70000), numberPar(16, 9, 255) });
    ASSERT_TRUE(dev.ReadMultiplePars_Init());
    ASSERT_TRUE(dev.ReadMultiplePars_Add(10, 0, VT_I2));
    ASSERT_TRUE(dev.ReadMultiplePars_Add(11, 10, VT_BSTR));
    ASSERT_TRUE(dev.ReadMultiplePars_Add(14, 0, VT_R4));
    ASSERT_TRUE(dev.ReadMultiplePars_Add(15, 0, VT_UI4));
    ASSERT_TRUE(dev.ReadMultiplePars_Add(16, 0, VT_UI1));
    core.clearLog();
    RecordingCallback cb;
    Variant results;
    ASSERT_TRUE(dev.ReadMultiplePars_Execute(&cb, results));
    EXPECT_TRUE(dev.GetSuccess());
    ASSERT_TRUE(results.isArray());
    const std::vector<Variant> expected = { Variant(int16_t(-7)), Variant(u"Motor A"), Variant(0.5f),
        Variant(uint32_t(70000)), Variant(uint8_t(255)) };
    EXPECT_EQ(results.array(), expected);
    // One request from register 20 to the end of index 16's value (33).
    EXPECT_EQ(requests(), (std::vector<std::vector<int>> { { 3, 20, 13 } }));
    ASSERT_EQ(cb.calls.size(), 1u);
    EXPECT_EQ(cb.calls[0].first, 0);
    EXPECT_EQ(cb.calls[0].count, 5);
    EXPECT_EQ(cb.calls[0].total, 5);
    EXPECT_EQ(cb.calls[0].status, 0);
}

TEST_F(DeviceLive, ABlockReadKeepsToTheLimitsItIsGiven)
{
    std::vector<Parameter> params;
    for (int i = 0; i < 200; ++i)
        params.push_back(numberPar(i, 3, i));
    place(params);
    ASSERT_TRUE(dev.put_Feature(CDeviceMng::FeatureReadMaxRegs, Variant::fromInt(1000, VT_INT)));
    EXPECT_EQ(dev.get_Feature(CDeviceMng::FeatureReadMaxRegs).toInt(), 125);
    ASSERT_TRUE(dev.ReadMultiplePars_Init());
    for (int i = 0; i < 200; ++i) {
        if (i == 100)
            continue; // a hole of one slot: the default hole limit 0 cuts there
        ASSERT_TRUE(dev.ReadMultiplePars_Add(i, 0, VT_UI2));
    }
    core.clearLog();
    Variant results;
    ASSERT_TRUE(dev.ReadMultiplePars_Execute(Variant(), results));
    ASSERT_EQ(results.array().size(), 199u);
    for (int k = 0; k < 199; ++k) {
        const int i = k < 100 ? k : k + 1;
        EXPECT_EQ(results.array()[k], Variant(uint16_t(i))) << k;
    }
    EXPECT_EQ(requests(),
        (std::vector<std::vector<int>> { { 3, 0, 125 }, { 3, 126, 73 }, { 3, 202, 125 }, { 3, 328, 71 } }));

    ASSERT_TRUE(dev.put_Feature(CDeviceMng::FeatureReadMaxHoles, Variant::fromInt(2, VT_INT)));
    ASSERT_TRUE(dev.put_Feature(CDeviceMng::FeatureReadMaxRegs, Variant::fromInt(64, VT_INT)));
    core.clearLog();
    ASSERT_TRUE(dev.ReadMultiplePars_Execute(Variant(), results));
    for (const std::vector<int>& r : requests())
        EXPECT_LE(r[2], 64);
    EXPECT_EQ(requests().size(), 7u); // 399 registers in requests of at most 64, across the hole
    EXPECT_FALSE(dev.put_Feature(9, Variant(1)));
    EXPECT_FALSE(dev.put_Feature(CDeviceMng::FeatureReadMaxRegs, Variant(u"many")));
}

TEST_F(DeviceLive, AConnectionDroppedInsideABlockFailsOnlyThatExchange)
{
    std::vector<Parameter> params;
    for (int i = 0; i < 6; ++i)
        params.push_back(numberPar(i, 2, -i));
    place(params);
    ASSERT_TRUE(dev.put_Feature(CDeviceMng::FeatureReadMaxRegs, Variant::fromInt(4, VT_INT)));
    ASSERT_TRUE(dev.ReadMultiplePars_Init());
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(dev.ReadMultiplePars_Add(i, 0, VT_I4));
    core.addFault(Fault::dropAfter(1)); // the connection closes on its second request
    RecordingCallback cb;
    Variant results;
    EXPECT_TRUE(dev.ReadMultiplePars_Execute(&cb, results));
    EXPECT_EQ(cb.statuses(), (std::vector<int> { 0, CDeviceMng::ErrConnectionLost, 0 }));
    const std::vector<Variant> expected = { Variant(int32_t(0)), Variant(int32_t(-1)), Variant(), Variant(),
        Variant(int32_t(-4)), Variant(int32_t(-5)) };
    EXPECT_EQ(results.array(), expected);
    EXPECT_EQ(server->acceptedCount(), 2); // the third exchange made the connection again
    EXPECT_FALSE(dev.GetSuccess());
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrConnectionLost);
}

// An unreadable address in the middle of a block: index 4's slot answers
// exception 2; with a limit of 4 registers the block is read two parameters
// at a time, so the third exchange (positions 4 and 5) fails.
class BlockFailure : public DeviceLive {
protected:
    void SetUp() override
    {
        DeviceLive::SetUp();
        std::vector<Parameter> params;
        for (int i = 0; i < 10; ++i)
            params.push_back(numberPar(i, 3, 100 + i));
        place(params);
        ASSERT_TRUE(dev.put_Feature(CDeviceMng::FeatureReadMaxRegs, Variant::fromInt(4, VT_INT)));
        ASSERT_TRUE(dev.put_Feature(CDeviceMng::FeatureWriteMaxRegs, Variant::fromInt(4, VT_INT)));
        core.addFault(Fault::exception(2, 8, 9));
        ASSERT_TRUE(dev.ReadMultiplePars_Init());
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(dev.ReadMultiplePars_Add(i, 0, VT_UI2));
        core.clearLog();
    }
    std::vector<bool> hasValue(const Variant& results) const
    {
        std::vector<bool> v;
        for (const Variant& r : results.array())
            v.push_back(!r.isNoValue());
        return v;
    }
};

TEST_F(BlockFailure, GoOnKeepsTheOtherExchanges)
{
    auto cb = std::make_shared<RecordingCallback>();
    Variant results;
    // The callback travels as VT_UNKNOWN, as the parameter task hands it over.
    EXPECT_TRUE(dev.ReadMultiplePars_Execute(Variant::fromObject(cb), results));
    EXPECT_EQ(cb->statuses(), (std::vector<int> { 0, 0, 102, 0, 0 }));
    EXPECT_EQ(cb->firsts(), (std::vector<int> { 0, 2, 4, 6, 8 }));
    EXPECT_EQ(hasValue(results),
        (std::vector<bool> { true, true, true, true, false, false, true, true, true, true }));
    EXPECT_EQ(results.array()[9], Variant(uint16_t(109)));
    EXPECT_FALSE(dev.GetSuccess());
    EXPECT_EQ(dev.GetErrorCode(), 102);
}

TEST_F(BlockFailure, RepeatSendsTheSameExchangeAgain)
{
    RecordingCallback cb;
    cb.policy = [&](const RecordingCallback::Call& c) {
        if (c.status == 0)
            return IMultipleParsCallback::GoOn;
        core.clearFaults(); // the user fixed the drive, then chose "retry"
        return IMultipleParsCallback::Repeat;
    };
    Variant results;
    EXPECT_TRUE(dev.ReadMultiplePars_Execute(&cb, results));
    EXPECT_EQ(cb.firsts(), (std::vector<int> { 0, 2, 4, 4, 6, 8 }));
    EXPECT_EQ(cb.statuses(), (std::vector<int> { 0, 0, 102, 0, 0, 0 }));
    EXPECT_EQ(hasValue(results), std::vector<bool>(10, true));
    EXPECT_EQ(results.array()[4], Variant(uint16_t(104)));
    EXPECT_TRUE(dev.GetSuccess());
    // Only the failed exchange went twice.
    EXPECT_EQ(requests(),
        (std::vector<std::vector<int>> {
            { 3, 0, 3 }, { 3, 4, 3 }, { 3, 8, 3 }, { 3, 8, 3 }, { 3, 12, 3 }, { 3, 16, 3 } }));
}

TEST_F(BlockFailure, AbortStopsAtTheFailedExchange)
{
    RecordingCallback cb;
    cb.policy = [](const RecordingCallback::Call& c) {
        return c.status == 0 ? IMultipleParsCallback::GoOn : IMultipleParsCallback::Abort;
    };
    Variant results;
    EXPECT_FALSE(dev.ReadMultiplePars_Execute(&cb, results));
    EXPECT_EQ(cb.calls.size(), 3u);
    EXPECT_EQ(hasValue(results),
        (std::vector<bool> { true, true, true, true, false, false, false, false, false, false }));
    EXPECT_EQ(requests().size(), 3u); // nothing after the abort
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrAborted);
}

TEST_F(BlockFailure, AWriteBlockStopsAtAnAbortAndWritesNothingAfterIt)
{
    ASSERT_TRUE(dev.WriteMultiplePars_Init());
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(dev.WriteMultiplePars_Add(i, 0, VT_UI2, Variant(double(500 + i))));
    RecordingCallback cb;
    cb.policy = [](const RecordingCallback::Call& c) {
        return c.status == 0 ? IMultipleParsCallback::GoOn : IMultipleParsCallback::Abort;
    };
    EXPECT_FALSE(dev.WriteMultiplePars_Execute(&cb));
    EXPECT_EQ(cb.statuses(), (std::vector<int> { 0, 0, 102 }));
    // Two parameters (4 registers: value, padding, value, padding... the
    // last padding is not sent) per request, with function 16.
    EXPECT_EQ(requests(), (std::vector<std::vector<int>> { { 16, 0, 3 }, { 16, 4, 3 }, { 16, 8, 3 } }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(core.parameterNumber(i, 3).value_or(-1), 500 + i);
    for (int i = 4; i < 10; ++i)
        EXPECT_EQ(core.parameterNumber(i, 3).value_or(-1), 100 + i);
}

TEST_F(DeviceLive, ABlockWriteSendsEveryTypeAndRefusesWhatDoesNotFit)
{
    place({ numberPar(0, 1, 0), textPar(1, 20, QString(), 6), numberPar(3, 5, 0), numberPar(4, 2, 0) });
    ASSERT_TRUE(dev.WriteMultiplePars_Init());
    ASSERT_TRUE(dev.WriteMultiplePars_Add(0, 0, VT_I2, Variant(-3.0)));
    ASSERT_TRUE(dev.WriteMultiplePars_Add(1, 6, VT_BSTR, Variant(u"Line 2")));
    ASSERT_TRUE(dev.WriteMultiplePars_Add(3, 0, VT_R4, Variant(12.25)));
    ASSERT_TRUE(dev.WriteMultiplePars_Add(4, 0, VT_I4, Variant(-100000.0)));
    EXPECT_FALSE(dev.WriteMultiplePars_Add(5, 0, VT_I2, Variant(40000.5 * 2)));
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    EXPECT_FALSE(dev.WriteMultiplePars_Add(5, 0, VT_I2, Variant(std::nan(""))));
    core.clearLog();
    RecordingCallback cb;
    ASSERT_TRUE(dev.WriteMultiplePars_Execute(&cb));
    EXPECT_TRUE(dev.GetSuccess());
    // The string fills its slots, so one request carries all four.
    EXPECT_EQ(requests(), (std::vector<std::vector<int>> { { 16, 0, 10 } }));
    ASSERT_EQ(cb.calls.size(), 1u);
    EXPECT_EQ(cb.calls[0].count, 4);
    EXPECT_EQ(core.parameterNumber(0, 1).value_or(0), -3);
    EXPECT_EQ(core.parameterText(1, 20, 6).value_or(QString()), QStringLiteral("Line 2"));
    EXPECT_EQ(core.parameterNumber(3, 5).value_or(0), 12.25);
    EXPECT_EQ(core.parameterNumber(4, 2).value_or(0), -100000);
}

// --- Modbus RTU on a pseudo-terminal

TEST(DeviceRtu, ValuesTravelOverASerialLineAndASilentDriveTimesOut)
{
    DriveSimCore core;
    DriveSimRtuServer server(core);
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    QStringList errors;
    Parameter f;
    f.index = 2;
    f.type = 5;
    f.number = -2.5;
    Parameter s;
    s.index = 3;
    s.type = 20;
    s.text = QStringLiteral("RTU");
    s.length = 8;
    ASSERT_TRUE(core.setParameters({ f, s }, &errors));

    CDeviceMng dev;
    dev.SetMsgOn(false);
    ASSERT_TRUE(
        dev.Open(QStringLiteral("Modbus:1,%1#COM:%2,19200,E,8,1").arg(kTimeOutMs).arg(server.slavePath())))
        << dev.GetErrorCode();
    EXPECT_EQ(dev.GetProtocol(), QStringLiteral("Modbus"));
    EXPECT_EQ(dev.GetPortName(), server.slavePath());
    EXPECT_FLOAT_EQ(dev.GetParFloat(2, 0), -2.5f);
    EXPECT_EQ(dev.GetPar(3, 8, VT_BSTR), Variant(u"RTU"));
    ASSERT_TRUE(dev.SetPar(Variant(u"serial"), 3, 8, VT_BSTR));
    EXPECT_EQ(core.parameterText(3, 20, 8).value_or(QString()), QStringLiteral("serial"));

    ASSERT_TRUE(dev.SetTimeOut(kShortTimeOutMs));
    core.addFault(Fault::noReply());
    dev.GetParFloat(2, 0);
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrTimeout);
    core.clearFaults();
    ASSERT_TRUE(dev.SetTimeOut(kTimeOutMs));
    EXPECT_FLOAT_EQ(dev.GetParFloat(2, 0), -2.5f);
    EXPECT_TRUE(dev.GetSuccess());

    core.addFault(Fault::simple(FaultKind::BadCrc));
    dev.GetParFloat(2, 0);
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrMalformedReply);
    core.clearFaults();
    EXPECT_FLOAT_EQ(dev.GetParFloat(2, 0), -2.5f);

    // RTU node 0 is the broadcast address: nothing would ever answer.
    ASSERT_TRUE(dev.SetAddress(0));
    dev.GetParFloat(2, 0);
    EXPECT_EQ(dev.GetErrorCode(), CDeviceMng::ErrBadArgument);
    dev.Close();
    server.stop();
}

} // namespace
