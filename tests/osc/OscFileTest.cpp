// The oscilloscope files: both encodings round trip, every malformed form
// is refused with its reason (never half read), and a reader written in
// Python from docs/oscilloscope-files.md alone agrees with ours both ways.
#include "osc/OscFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>

using namespace osc;

namespace {

// The values are picked to expose a lossy writer or reader. Other tests rely on them too: the
// Python test checks several sheet fields as literal numbers, so a change here must be repeated
// there.
File sampleFile()
{
    File f;
    f.sheet.msPerDiv = 123.25;
    f.sheet.bufferSize = 700;
    f.sheet.timeBase = TimeBase::Absolute;
    f.sheet.lineType = LineType::Straight;
    f.sheet.grid = false;
    f.sheet.samples = true;
    f.sheet.measureBars = true;
    f.sheet.split = true;
    // Needs more than 32 bits, yet stays below 2^53, so a JSON number, which is a double, still
    // carries it exactly.
    f.sheet.startMsSinceEpoch = 1765980000123;
    Track a;
    a.name = QStringLiteral("Motor speed");
    a.unit = QStringLiteral("rpm");
    // The quotes, angle brackets and ampersand must be escaped in an XML attribute. The umlaut
    // takes two bytes in UTF-8, so a length counted in characters would be one short.
    a.note = QStringLiteral("Quotes \" and <tags> & \u00fcmlauts");
    a.scale = 100;
    a.offset = -500;
    // Two samples share the time 100.2: time may stand still, only going back is refused. 0.1 and
    // 100.2 have no exact binary form, so the XML must print enough digits to get the same double
    // back. -1e300 and 5e-324, the smallest positive double, test the ends of the range.
    a.samples = { { 0, 1480 }, { 100.2, 0.1 }, { 100.2, -1e300 }, { 300, 5e-324 } };
    Track b;
    b.name = QStringLiteral("Current");
    b.unit = QStringLiteral("A");
    b.scale = 0.3;
    // One third has no short decimal form; printing it with six digits, for example, would load as
    // another number.
    b.offset = 1.0 / 3.0;
    b.visible = false;
    b.samples = { { 0, 2 }, { 300, 3 } }; // a gap where a reading failed
    Track c; // a track without samples
    c.name = QStringLiteral("Empty");
    f.tracks = { a, b, c };
    return f;
}

// Runs each of its tests once per encoding, with GetParam() as the encoding to write.
class OscRoundTrip : public ::testing::TestWithParam<Encoding> { };

TEST_P(OscRoundTrip, WhatIsSavedLoadsTheSame)
{
    const File f = sampleFile();
    const QByteArray bytes = Encode(f, GetParam());
    const ReadResult r = Decode(bytes);
    ASSERT_TRUE(r.ok) << r.reason.toStdString();
    EXPECT_EQ(r.encoding, GetParam()); // by content: the bytes carry no name
    EXPECT_TRUE(r.file == f);
    // Encoding the loaded file again must give the very same bytes, so saving an unchanged file
    // does not alter it.
    EXPECT_EQ(Encode(r.file, GetParam()), bytes);
}

// The upper limits are inclusive: a buffer of kMaxBuffer samples must load, in the binary form in
// all of the kMaxTracks tracks at once. At 16 bytes a sample, 800,000 samples are 12.8 million
// bytes, well under the file limit of 64 MiB.
TEST_P(OscRoundTrip, FullBuffersLoad)
{
    File f;
    f.sheet.bufferSize = kMaxBuffer;
    // XML of 800,000 samples takes seconds to write and read: one full track
    // shows the limit there.
    const int full = GetParam() == Encoding::Binary ? kMaxTracks : 1;
    for (int t = 0; t < full; ++t) {
        Track tr;
        tr.name = QStringLiteral("T%1").arg(t);
        for (int i = 0; i < kMaxBuffer; ++i)
            tr.samples.push_back({ i * 100.0, std::sin(i * 0.01 + t) });
        f.tracks.push_back(std::move(tr));
    }
    const ReadResult r = Decode(Encode(f, GetParam()));
    ASSERT_TRUE(r.ok) << r.reason.toStdString();
    EXPECT_TRUE(r.file == f);
}

// Cuts the file at every length from 0 bytes up, so each field is at some point the one that is
// missing or incomplete. No prefix may pass as a shorter but valid file.
TEST_P(OscRoundTrip, EveryCutOffPrefixIsRefused)
{
    File f = sampleFile();
    // Leaves out the empty track. Every byte of the file costs one more Decode below, so the
    // length of the file weighs heavily on the run time.
    f.tracks.resize(2);
    const QByteArray bytes = Encode(f, GetParam());
    // XML ends in blanks the parser may do without; cut before the root's end.
    const qsizetype last = GetParam() == Encoding::Xml ? bytes.lastIndexOf("</oscilloscope>") : bytes.size();
    // n stays below last, so the longest XML prefix lacks the whole closing root tag and the
    // longest binary prefix lacks one byte.
    for (qsizetype n = 0; n < last; ++n) {
        const ReadResult r = Decode(bytes.left(n));
        // Fatal, so the first accepted prefix ends the test instead of reporting every later one
        // too.
        ASSERT_FALSE(r.ok) << "accepted the first " << n << " bytes";
        EXPECT_FALSE(r.reason.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, OscRoundTrip, ::testing::Values(Encoding::Binary, Encoding::Xml),
    [](const auto& info) { return info.param == Encoding::Binary ? "osc" : "oscx"; });

// ---- malformed files

// A valid binary file with one track of `samples` samples, for patching.
QByteArray binary(int tracks = 1, int samples = 3, int buffer = 500)
{
    // Sample i has time i and value i, which makes the effect of a patch easy to foresee: the
    // third sample is at 2 ms, after one at 1 ms. The default buffer of 500 is the smallest size
    // allowed.
    File f;
    f.sheet.bufferSize = buffer;
    for (int t = 0; t < tracks; ++t) {
        Track tr;
        tr.name = QStringLiteral("A");
        for (int i = 0; i < samples; ++i)
            tr.samples.push_back({ double(i), double(i) });
        f.tracks.push_back(tr);
    }
    return Encode(f, Encoding::Binary);
}

// Offsets in the one-track file of binary(): name "A", empty unit and note.
constexpr int kTrack0 = 40;
// Past the name's length (4) and its one byte "A", then the lengths of the empty unit and note (4
// each): 40 + 13 = 53. Another name or a filled unit would move this and all offsets after it.
constexpr int kScale0 = kTrack0 + 4 + 1 + 4 + 4;
// Past the scale and the offset, 8 bytes each, and the one-byte visible flag: 53 + 17 = 70.
constexpr int kCount0 = kScale0 + 8 + 8 + 1;
// 70 + 4 = 74. A sample is two doubles, time then value, so sample i has its time at 74 + 16i and
// its value 8 bytes later: the third time is at 106.
constexpr int kSample0 = kCount0 + 4;

// Writes sizeof(T) bytes, so the type named in the call sets the width of the field: uint8_t for a
// flag, uint32_t for a count. The array is a copy, and the caller's stays as it was. at +
// sizeof(T) must lie within the array, as nothing here checks it.
template <typename T> QByteArray patched(QByteArray b, int at, T v)
{
    std::memcpy(b.data() + at, &v, sizeof v); // the test machine is little-endian, as the format
    return b;
}

QByteArray xml(const QString& tracks, const QString& sheet = {})
{
    // An empty sheet argument means the default sheet. To get a file with no sheet at all, pass a
    // blank: it is not empty, so it goes in as it is, which is how the row with the track before
    // the sheet is built.
    const QString s = sheet.isEmpty()
        ? QStringLiteral("<sheet msPerDiv='500' buffer='500' timeBase='0' lineType='0' "
                         "grid='1' trackList='1' timeBar='1' samples='0' "
                         "measureBars='0' split='0' start='0'/>")
        : sheet;
    return (QStringLiteral("<?xml version='1.0'?><oscilloscope version='1'>") + s + tracks
        + QStringLiteral("</oscilloscope>"))
        .toUtf8();
}

QString track(const QString& samples, const QString& scale = QStringLiteral("1"))
{
    // The form of arg() with two strings fills both places in one pass, so a percent sign within
    // the samples is not taken for a place to fill.
    return QStringLiteral("<track name='A' unit='' note='' scale='%1' offset='0' visible='1'>%2</track>")
        .arg(scale, samples);
}

// One thing is wrong in each row. The label shows up when a check fails, and the reason is
// searched for within the message, so the words around it may change freely.
struct Malformed {
    const char* what;
    QByteArray bytes;
    const char* reason; // a part of the message
};

std::vector<Malformed> malformed()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QString nineTracks;
    // One more than the 8 tracks allowed.
    for (int i = 0; i < 9; ++i)
        nineTracks += track({});
    QString tooMany;
    // One more than the 500 of the default sheet. The times rise from 0 to 500, so the order of
    // time gives no cause for a refusal.
    for (int i = 0; i < 501; ++i)
        tooMany += QStringLiteral("<s t='%1' v='0'/>").arg(i);
    // Header fields patched below: version at byte 8, ms/div at 12, buffer size at 20, time base
    // at 24, line type at 25, track count at 36. Rows with a count or length too high lack the
    // data to match, and the expected reason is the limit, not "cut off": a count must be checked
    // before what it counts is read. For "time goes back", the third sample's time becomes 0.5
    // after a second at 1.
    return {
        { "empty", {}, "empty" },
        { "neither encoding", "hello", "no oscilloscope file" },
        { "magic cut off", QByteArray("ULVK"), "cut off" },
        { "newer version", patched<uint32_t>(binary(), 8, 2), "newer version (2" },
        { "version 0", patched<uint32_t>(binary(), 8, 0), "version 0" },
        { "nine tracks", patched<uint32_t>(binary(), 36, 9), "9 tracks" },
        { "buffer below 500", patched<uint32_t>(binary(), 20, 499), "buffer size 499" },
        { "buffer above 100,000", patched<uint32_t>(binary(), 20, 100001), "buffer size 100001" },
        { "more samples than the buffer",
            binary(1, 0).left(kCount0) + patched<uint32_t>(QByteArray(4, 0), 0, 501),
            "501 samples, more than the buffer of 500" },
        { "a count of four billion", binary(1, 0).left(kCount0) + QByteArray(4, '\xff'),
            "more than the buffer" },
        { "NaN value", patched<double>(binary(), kSample0 + 8, nan), "not a finite number" },
        { "infinite time", patched<double>(binary(), kSample0 + 16, inf), "not a finite number" },
        { "NaN horizontal scale", patched<double>(binary(), 12, nan), "ms/div" },
        { "scale of 0", patched<double>(binary(), kScale0, 0.0), "a scale of 0" },
        { "infinite offset", patched<double>(binary(), kScale0 + 8, -inf), "not a finite number" },
        { "time goes back", patched<double>(binary(), kSample0 + 32, 0.5), "goes back in time" },
        { "negative time", patched<double>(binary(), kSample0, -1.0), "before the start" },
        { "unknown time base", patched<uint8_t>(binary(), 24, 3), "time base 3" },
        { "unknown line type", patched<uint8_t>(binary(), 25, 2), "line type 2" },
        { "bytes after the last track", binary() + "x", "1 bytes after the last track" },
        { "a control character in a unit (XML cannot carry it)",
            patched<uint8_t>(binary(), kTrack0 + 4, 0x12), "control character" },
        { "a name of 5000 bytes", patched<uint32_t>(binary(), kTrack0, 5000), "longer than 4096 bytes" },
        { "XML with a DTD",
            QByteArray("<?xml version='1.0'?><!DOCTYPE oscilloscope [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b "
                       "'&a;&a;&a;&a;&a;&a;'>]><oscilloscope version='1'/>"),
            "DTD" },
        { "XML newer version", QByteArray("<oscilloscope version='2'><sheet/></oscilloscope>"),
            "newer version (2" },
        { "XML nine tracks", xml(nineTracks), "more than 8 tracks" },
        { "XML more samples than the buffer", xml(track(tooMany)), "more samples than the buffer of 500" },
        { "XML NaN value", xml(track(QStringLiteral("<s t='0' v='nan'/>"))), "not a finite number" },
        { "XML infinite scale", xml(track({}, QStringLiteral("inf"))), "not a finite number" },
        { "XML comma decimal", xml(track(QStringLiteral("<s t='0' v='3,5'/>"))), "'3,5' is no number" },
        { "XML time goes back", xml(track(QStringLiteral("<s t='5' v='0'/><s t='4' v='0'/>"))),
            "goes back in time" },
        { "XML missing attribute", xml(track(QStringLiteral("<s t='5'/>"))), "attribute v is missing" },
        { "XML cut off", xml(track({})).left(80), "cut off" },
        { "XML other root", QByteArray("<html/>"), "no oscilloscope file" },
        { "XML track before sheet", xml(track({}), QStringLiteral(" ")), "<track> before <sheet>" },
        { "XML buffer out of range",
            xml({},
                QStringLiteral(
                    "<sheet msPerDiv='500' buffer='100' timeBase='0' lineType='0' grid='1' trackList='1' "
                    "timeBar='1' samples='0' measureBars='0' split='0' start='0'/>")),
            "buffer" },
        { "XML undeclared entity", xml(track(QStringLiteral("&x;"))), "line 1" },
    };
}

TEST(OscMalformed, EachIsRefusedWithItsReason)
{
    // The checks in this loop are not fatal, so one wrong row does not hide those after it.
    for (const Malformed& m : malformed()) {
        const ReadResult r = Decode(m.bytes);
        EXPECT_FALSE(r.ok) << m.what;
        EXPECT_TRUE(r.reason.contains(QLatin1String(m.reason))) << m.what << ": " << r.reason.toStdString();
        EXPECT_TRUE(r.file.tracks.empty()) << m.what << ": a refused file hands over nothing";
    }
}

// The control for the test above: since the unpatched files load, a refusal there comes from the
// patched bytes and not from how the helpers build a file.
TEST(OscMalformed, TheValidFilesThePatchesStartFromLoad)
{
    EXPECT_TRUE(Decode(binary()).ok);
    // Exponents and minus signs are valid numbers, and two samples may share the time 0.
    EXPECT_TRUE(Decode(xml(track(QStringLiteral("<s t='0' v='1.5e3'/><s t='0' v='-2'/>")))).ok);
    // The highest counts allowed are allowed.
    EXPECT_TRUE(Decode(binary(8, 500, 500)).ok);
}

TEST(OscMalformed, AFileOver64MiBIsRefusedBeforeItIsRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.osc"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A valid file stands at the front, so without the size check the reader would get through the
    // header and the track before anything looked wrong.
    f.write(binary());
    // One byte over the limit, the smallest size that must be refused.
    ASSERT_TRUE(f.resize(kMaxFileBytes + 1)); // sparse: costs no disk
    // Closing writes out what is still buffered before ReadFile opens the same path.
    f.close();
    const ReadResult r = ReadFile(path);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.reason.contains(QLatin1String("64 MiB"))) << r.reason.toStdString();
    // Bytes that are already in memory are refused at this length as well.
    EXPECT_FALSE(Decode(QByteArray(kMaxFileBytes + 1, '<')).ok);
}

// ---- the reader and writer of docs/oscilloscope-files.md in Python

QJsonObject runPython(const QStringList& args)
{
    // Needs python3 on the path of the test machine. The source folder comes from the build as a
    // string literal and joins with the script's path at compile time.
    QProcess p;
    p.start(QStringLiteral("python3"),
        QStringList { QStringLiteral(ULVEK_SOURCE_DIR "/tests/osc/osc_files.py") } + args);
    // Not fatal, because gtest's ASSERT macros return without a value and this function returns an
    // object. After a failure the output is usually no JSON, the object is empty and the caller's
    // own checks fail too.
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

class OscPython : public ::testing::TestWithParam<Encoding> { };

TEST_P(OscPython, ReadsWhatWeSave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(GetParam() == Encoding::Binary ? "a.osc" : "a.oscx");
    const File f = sampleFile();
    {
        // The block ends the life of the QFile, which closes it, so all bytes are on disk before
        // Python opens the path.
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(Encode(f, GetParam()));
    }
    const QJsonObject o = runPython({ QStringLiteral("read"), path });
    const QJsonObject sheet = o[QStringLiteral("sheet")].toObject();
    EXPECT_EQ(sheet[QStringLiteral("version")].toInt(), 1);
    EXPECT_EQ(sheet[QStringLiteral("msPerDiv")].toDouble(), 123.25);
    EXPECT_EQ(sheet[QStringLiteral("buffer")].toInt(), 700);
    // The number stored for TimeBase::Absolute. The document and the script know numbers, not our
    // enum, so the literal is checked here.
    EXPECT_EQ(sheet[QStringLiteral("timeBase")].toInt(), 2);
    EXPECT_EQ(sheet[QStringLiteral("split")].toInt(), 1);
    EXPECT_EQ(sheet[QStringLiteral("grid")].toInt(), 0);
    // Read as a double because the start time does not fit an int.
    EXPECT_EQ(sheet[QStringLiteral("start")].toDouble(), 1765980000123.0);
    const QJsonArray tracks = o[QStringLiteral("tracks")].toArray();
    // Fatal: the loop below indexes three tracks on both sides.
    ASSERT_EQ(tracks.size(), 3);
    for (int t = 0; t < 3; ++t) {
        const QJsonObject jt = tracks[t].toObject();
        const Track& want = f.tracks[size_t(t)];
        EXPECT_EQ(jt[QStringLiteral("name")].toString(), want.name);
        EXPECT_EQ(jt[QStringLiteral("unit")].toString(), want.unit);
        EXPECT_EQ(jt[QStringLiteral("note")].toString(), want.note);
        EXPECT_EQ(jt[QStringLiteral("scale")].toDouble(), want.scale);
        EXPECT_EQ(jt[QStringLiteral("offset")].toDouble(), want.offset);
        EXPECT_EQ(jt[QStringLiteral("visible")].toInt() != 0, want.visible);
        const QJsonArray s = jt[QStringLiteral("samples")].toArray();
        ASSERT_EQ(size_t(s.size()), want.samples.size());
        for (qsizetype i = 0; i < s.size(); ++i) {
            // Compared exactly, with no tolerance. Every double has to survive our writer,
            // Python's reader, its JSON output and Qt's JSON parser unchanged, 5e-324 included.
            EXPECT_EQ(s[i].toArray()[0].toDouble(), want.samples[size_t(i)].ms);
            EXPECT_EQ(s[i].toArray()[1].toDouble(), want.samples[size_t(i)].value);
        }
    }
}

// The opposite direction: the script writes a file of its own and ours reads it. The expected
// values below are held in the script as well, so the two must be changed together.
TEST_P(OscPython, WhatItWritesLoads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(GetParam() == Encoding::Binary ? "p.osc" : "p.oscx");
    runPython({ QStringLiteral("write"), path });
    const ReadResult r = ReadFile(path);
    ASSERT_TRUE(r.ok) << r.reason.toStdString();
    EXPECT_EQ(r.encoding, GetParam());
    const File& f = r.file;
    EXPECT_EQ(f.sheet.msPerDiv, 250.0);
    EXPECT_EQ(f.sheet.bufferSize, 600);
    EXPECT_EQ(f.sheet.timeBase, TimeBase::Relative);
    EXPECT_EQ(f.sheet.lineType, LineType::Straight);
    EXPECT_TRUE(f.sheet.samples && f.sheet.split && !f.sheet.timeBar);
    EXPECT_EQ(f.sheet.startMsSinceEpoch, 1765980000123);
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[0].name, QStringLiteral("From Python"));
    EXPECT_EQ(f.tracks[0].unit, QStringLiteral("Hz"));
    EXPECT_EQ(f.tracks[0].scale, 2.5);
    EXPECT_EQ(f.tracks[0].offset, -1.25);
    EXPECT_EQ(f.tracks[0].samples, (std::vector<Sample> { { 0, 1.5 }, { 100, -2.25 }, { 200.5, 3 } }));
    // A name outside ASCII shows that both sides agree on the text encoding.
    EXPECT_EQ(f.tracks[1].name, QStringLiteral("Zweite Spur \u00e4"));
    EXPECT_FALSE(f.tracks[1].visible);
    EXPECT_EQ(f.tracks[1].samples, (std::vector<Sample> { { 50, 42 } }));
}

// A parameterised fixture needs an instantiation of its own; without this one the Python tests
// would not run.
INSTANTIATE_TEST_SUITE_P(Encodings, OscPython, ::testing::Values(Encoding::Binary, Encoding::Xml),
    [](const auto& info) { return info.param == Encoding::Binary ? "osc" : "oscx"; });

} // namespace
