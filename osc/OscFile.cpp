/*
 * Turns an oscilloscope model into bytes and back, in a packed little-endian form or in XML.
 * Encode picks one of the two writers; ReadFile bounds the size and hands the bytes to Decode,
 * which picks the decoder from the first bytes. Both decoders build a local File, stop at the
 * first fault and return a reason through refuse, so a partly read model never leaves them. They
 * share checkTrack and finish with Validate, which puts the same limits on both forms. The order
 * of writes in each encoder is the order its decoder expects, so the two must change together.
 */
#include "osc/OscFile.h"

#include <QFile>
#include <QLocale>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <cstring>
#include <limits>

namespace osc {

namespace {

// "ULVKOSC" and a DOS end-of-file byte, so a text viewer stops early.
constexpr char kMagic[8] = { 'U', 'L', 'V', 'K', 'O', 'S', 'C', '\x1a' };

// These bit positions are part of the binary format: moving one would make existing files load
// with the wrong options. The XML form stores the same switches by name and does not use them.
enum SheetFlag : uint16_t {
    FlagGrid = 1 << 0,
    FlagTrackList = 1 << 1,
    FlagTimeBar = 1 << 2,
    FlagSamples = 1 << 3,
    FlagMeasureBars = 1 << 4,
    FlagSplit = 1 << 5,
};

// Writes the fewest digits that still read back to the same double, so 0.1 becomes "0.1" and a
// value survives a save and load in XML unchanged.
QString number(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// ---- binary: little-endian throughout, doubles as IEEE 754 binary64

class Writer {
public:
    void bytes(const void* p, size_t n) { out.append(static_cast<const char*>(p), qsizetype(n)); }
    // Callers name T explicitly, because T alone decides how many bytes go into the file, whatever
    // type the model's field has.
    template <typename T> void le(T v)
    {
        unsigned char b[sizeof(T)];
        // The bits are copied, not the value converted, so a double keeps its exact pattern. The
        // low byte goes first: version 1 as uint32_t is written 01 00 00 00.
        uint64_t u = 0;
        std::memcpy(&u, &v, sizeof(T));
        for (size_t i = 0; i < sizeof(T); ++i)
            b[i] = static_cast<unsigned char>(u >> (8 * i));
        bytes(b, sizeof(T));
    }
    void text(const QString& s)
    {
        const QByteArray u = s.toUtf8();
        // The length counts UTF-8 bytes, not characters, and no terminator follows: "µs" is
        // written as length 3 and three bytes.
        le<uint32_t>(uint32_t(u.size()));
        out.append(u);
    }
    QByteArray out;
};

// Every take checks what is left first: a short file is "cut off", never a
// read past the end.
class Reader {
public:
    explicit Reader(const QByteArray& in)
        : data(reinterpret_cast<const unsigned char*>(in.constData()))
        , size(size_t(in.size()))
    { }
    // Subtracting from size cannot wrap, because at never passes size, whereas at + n could wrap
    // for a huge n. Keep at <= size when setting at directly, as decodeBinary does.
    bool has(size_t n) const { return size - at >= n; }
    template <typename T> bool le(T& v)
    {
        // On a short read v and at stay untouched, so a caller can simply chain reads with || and
        // give up at the first false.
        if (!has(sizeof(T)))
            return false;
        uint64_t u = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            u |= uint64_t(data[at + i]) << (8 * i);
        std::memcpy(&v, &u, sizeof(T));
        at += sizeof(T);
        return true;
    }
    // false with tooLong set for a length beyond kMaxTextBytes.
    bool text(QString& s, bool& tooLong)
    {
        uint32_t n = 0;
        if (!le(n))
            return false;
        // The limit is tested before the remaining size, so an absurd length is reported as too
        // long and not as a file that is cut off.
        if (n > uint32_t(kMaxTextBytes)) {
            tooLong = true;
            return false;
        }
        if (!has(n))
            return false;
        s = QString::fromUtf8(reinterpret_cast<const char*>(data + at), qsizetype(n));
        at += n;
        return true;
    }
    const unsigned char* data;
    size_t size;
    size_t at = 0;
};

// Writes magic, version, sheet and track count, then each track with its samples. The fixed part
// takes 8 + 4 + 28 = 40 bytes, which is the whole file when there are no tracks. The model is not
// checked here.
QByteArray encodeBinary(const File& f)
{
    Writer w;
    w.bytes(kMagic, sizeof kMagic);
    w.le<uint32_t>(kVersion);
    const Sheet& s = f.sheet;
    w.le<double>(s.msPerDiv);
    w.le<uint32_t>(uint32_t(s.bufferSize));
    w.le<uint8_t>(uint8_t(s.timeBase));
    w.le<uint8_t>(uint8_t(s.lineType));
    uint16_t flags = 0;
    flags |= s.grid ? FlagGrid : 0;
    flags |= s.trackList ? FlagTrackList : 0;
    flags |= s.timeBar ? FlagTimeBar : 0;
    flags |= s.samples ? FlagSamples : 0;
    flags |= s.measureBars ? FlagMeasureBars : 0;
    flags |= s.split ? FlagSplit : 0;
    w.le<uint16_t>(flags);
    w.le<int64_t>(s.startMsSinceEpoch);
    w.le<uint32_t>(uint32_t(f.tracks.size()));
    for (const Track& t : f.tracks) {
        w.text(t.name);
        w.text(t.unit);
        w.text(t.note);
        w.le<double>(t.scale);
        w.le<double>(t.offset);
        w.le<uint8_t>(t.visible ? 1 : 0);
        w.le<uint32_t>(uint32_t(t.samples.size()));
        // A sample is two doubles, 16 bytes. Reserving once per track avoids repeated growth while
        // up to 100000 samples are appended.
        w.out.reserve(w.out.size() + qsizetype(t.samples.size() * 16));
        for (const Sample& p : t.samples) {
            w.le<double>(p.ms);
            w.le<double>(p.value);
        }
    }
    return w.out;
}

// The result is built fresh, so ok stays false and file stays at its defaults whatever the decoder
// had read so far.
ReadResult refuse(Encoding e, const QString& reason)
{
    ReadResult r;
    r.encoding = e;
    r.reason = reason;
    return r;
}

// Declared early because both decoders call it and its definition follows them.
QString checkTrack(const Track& t, int index, int bufferSize);

// Expects bytes that start with the whole magic, which Decode has compared. Counts and codes are
// checked as raw unsigned numbers before they are converted or used to size anything.
ReadResult decodeBinary(const QByteArray& bytes)
{
    const Encoding enc = Encoding::Binary;
    const QString cut = QStringLiteral("the file is cut off");
    Reader r(bytes);
    // Steps over the magic. Decode only comes here with at least these 8 bytes, which keeps at
    // within size.
    r.at = sizeof kMagic;
    uint32_t version = 0;
    if (!r.le(version))
        return refuse(enc, cut);
    // Tested before any further field is read, since a later version may lay out the rest
    // differently.
    if (version > uint32_t(kVersion))
        return refuse(enc,
            QStringLiteral("written by a newer version (%1; this program reads up to %2)")
                .arg(version)
                .arg(kVersion));
    if (version == 0)
        return refuse(enc, QStringLiteral("version 0 is no version"));
    File f;
    Sheet& s = f.sheet;
    uint32_t buffer = 0;
    uint8_t timeBase = 0, lineType = 0;
    uint16_t flags = 0;
    int64_t start = 0;
    uint32_t tracks = 0;
    // The short-circuit chain reads the fields in exactly the order encodeBinary writes them.
    // Swapping two would misread every field after them.
    if (!r.le(s.msPerDiv) || !r.le(buffer) || !r.le(timeBase) || !r.le(lineType) || !r.le(flags)
        || !r.le(start) || !r.le(tracks))
        return refuse(enc, cut);
    // The raw byte is checked before the cast, so the enum only ever holds one of its named
    // values.
    if (timeBase > 2)
        return refuse(enc, QStringLiteral("unknown time base %1").arg(timeBase));
    if (lineType > 1)
        return refuse(enc, QStringLiteral("unknown line type %1").arg(lineType));
    // Compared as unsigned: 4294967295 is refused here, while after a cast to int it would appear
    // as -1.
    if (buffer < uint32_t(kMinBuffer) || buffer > uint32_t(kMaxBuffer))
        return refuse(enc,
            QStringLiteral("buffer size %1 is outside %2 to %3").arg(buffer).arg(kMinBuffer).arg(kMaxBuffer));
    if (tracks > uint32_t(kMaxTracks))
        return refuse(enc, QStringLiteral("%1 tracks, more than %2").arg(tracks).arg(kMaxTracks));
    s.bufferSize = int(buffer);
    s.timeBase = TimeBase(timeBase);
    s.lineType = LineType(lineType);
    // Only the six named bits are looked at; other bits that are set do not make the file
    // unreadable.
    s.grid = flags & FlagGrid;
    s.trackList = flags & FlagTrackList;
    s.timeBar = flags & FlagTimeBar;
    s.samples = flags & FlagSamples;
    s.measureBars = flags & FlagMeasureBars;
    s.split = flags & FlagSplit;
    s.startMsSinceEpoch = start;
    for (uint32_t i = 0; i < tracks; ++i) {
        Track t;
        bool tooLong = false;
        uint8_t visible = 0;
        uint32_t count = 0;
        // tooLong separates the two ways a text can fail, an excessive length or missing bytes, so
        // the message below can name the right one.
        if (!r.text(t.name, tooLong) || !r.text(t.unit, tooLong) || !r.text(t.note, tooLong) || !r.le(t.scale)
            || !r.le(t.offset) || !r.le(visible) || !r.le(count))
            return refuse(enc,
                tooLong
                    ? QStringLiteral("track %1: a text longer than %2 bytes").arg(i + 1).arg(kMaxTextBytes)
                    : cut);
        t.visible = visible != 0;
        // Counted before anything is reserved: a count of four billion must
        // not make us ask for the memory.
        if (count > buffer)
            return refuse(enc,
                QStringLiteral("track %1: %2 samples, more than the buffer of %3")
                    .arg(i + 1)
                    .arg(count)
                    .arg(buffer));
        // The product cannot overflow: count is at most the buffer size, itself at most 100000, so
        // this asks for 1,600,000 bytes at most.
        if (!r.has(size_t(count) * 16))
            return refuse(enc, cut);
        t.samples.resize(count);
        // The results of le need no test here, because the check above covered all the samples at
        // once.
        for (Sample& p : t.samples) {
            r.le(p.ms);
            r.le(p.value);
        }
        // Checked track by track, so a bad track is reported before the next one is parsed.
        const QString bad = checkTrack(t, int(i), s.bufferSize);
        if (!bad.isEmpty())
            return refuse(enc, bad);
        f.tracks.push_back(std::move(t));
    }
    // Leftover bytes mean that the counts and the content disagree, so the file is refused rather
    // than loaded with a tail ignored.
    if (r.at != r.size)
        return refuse(enc, QStringLiteral("%1 bytes after the last track").arg(r.size - r.at));
    // Still needed after the per-track checks: the horizontal scale has not been tested until
    // here, and a NaN or a negative one would otherwise get through.
    const QString bad = Validate(f);
    if (!bad.isEmpty())
        return refuse(enc, bad);
    ReadResult ok;
    ok.ok = true;
    ok.encoding = enc;
    ok.file = std::move(f);
    return ok;
}

// ---- XML

QByteArray encodeXml(const File& f)
{
    // Writes one <sheet>, then the tracks with an empty <s> element for each sample. The texts
    // must already be free of the characters CleanText replaces, as XML cannot carry them and the
    // decoder refuses them.
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(1);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("oscilloscope"));
    w.writeAttribute(QStringLiteral("version"), QString::number(kVersion));
    const Sheet& s = f.sheet;
    // The sheet has to come first: decodeXml refuses a track before it, because it needs the
    // buffer size to limit the samples.
    w.writeEmptyElement(QStringLiteral("sheet"));
    w.writeAttribute(QStringLiteral("msPerDiv"), number(s.msPerDiv));
    w.writeAttribute(QStringLiteral("buffer"), QString::number(s.bufferSize));
    w.writeAttribute(QStringLiteral("timeBase"), QString::number(int(s.timeBase)));
    w.writeAttribute(QStringLiteral("lineType"), QString::number(int(s.lineType)));
    // Switches are written as "1" or "0", the two values that Attrs::flag takes back.
    auto flag = [&](const char* name, bool on) { w.writeAttribute(QLatin1String(name), on ? "1" : "0"); };
    flag("grid", s.grid);
    flag("trackList", s.trackList);
    flag("timeBar", s.timeBar);
    flag("samples", s.samples);
    flag("measureBars", s.measureBars);
    flag("split", s.split);
    w.writeAttribute(QStringLiteral("start"), QString::number(s.startMsSinceEpoch));
    for (const Track& t : f.tracks) {
        w.writeStartElement(QStringLiteral("track"));
        w.writeAttribute(QStringLiteral("name"), t.name);
        w.writeAttribute(QStringLiteral("unit"), t.unit);
        w.writeAttribute(QStringLiteral("note"), t.note);
        w.writeAttribute(QStringLiteral("scale"), number(t.scale));
        w.writeAttribute(QStringLiteral("offset"), number(t.offset));
        flag("visible", t.visible);
        for (const Sample& p : t.samples) {
            w.writeEmptyElement(QStringLiteral("s"));
            w.writeAttribute(QStringLiteral("t"), number(p.ms));
            w.writeAttribute(QStringLiteral("v"), number(p.value));
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

// One attribute of the element the reader stands on; the first failure
// names the element, the attribute and the line.
class Attrs {
public:
    // Copies the attributes, line and element name, but keeps a reference to the caller's error
    // text. Several Attrs in a row thus share one error, and the first one stands.
    Attrs(const QXmlStreamReader& x, QString& error)
        : a(x.attributes())
        , line(x.lineNumber())
        , element(x.name().toString())
        , err(error)
    { }
    QString text(const char* name, bool required = true)
    {
        const QLatin1String n(name);
        if (!a.hasAttribute(n)) {
            if (required)
                fail(name, QStringLiteral("is missing"));
            // A missing attribute yields an empty text. The number readers then fail to parse it,
            // but "is missing" remains the reason because an error is already set.
            return {};
        }
        const QString v = a.value(n).toString();
        if (v.toUtf8().size() > kMaxTextBytes)
            fail(name, QStringLiteral("is longer than %1 bytes").arg(kMaxTextBytes));
        return v;
    }
    double real(const char* name)
    {
        const QString v = text(name);
        bool ok = false;
        // C notation whatever the locale: QString::toDouble reads only that.
        const double d = v.trimmed().toDouble(&ok);
        if (!ok && err.isEmpty())
            fail(name, QStringLiteral("'%1' is no number").arg(v));
        return d;
    }
    qint64 integer(const char* name, qint64 lo, qint64 hi)
    {
        const QString v = text(name);
        bool ok = false;
        const qint64 n = v.trimmed().toLongLong(&ok);
        // After a failure the number returned may lie outside lo to hi. Callers may store it only
        // because the set error ends the parse and the model is dropped.
        if ((!ok || n < lo || n > hi) && err.isEmpty())
            fail(name, QStringLiteral("'%1' is no whole number from %2 to %3").arg(v).arg(lo).arg(hi));
        return n;
    }
    // Only 0 and 1 pass; a word such as "true" is refused as no whole number.
    bool flag(const char* name) { return integer(name, 0, 1) != 0; }

private:
    void fail(const char* name, const QString& what)
    {
        if (err.isEmpty())
            err = QStringLiteral("line %1: <%2> attribute %3 %4")
                      .arg(line)
                      .arg(element, QLatin1String(name), what);
    }
    QXmlStreamAttributes a;
    qint64 line;
    QString element;
    QString& err;
};

// Pulls tokens one by one, with sawRoot, sawSheet and track as the state that says which elements
// are welcome. Whatever sets err ends the loop, and err is looked at before the XML reader's own
// error.
ReadResult decodeXml(const QByteArray& bytes)
{
    const Encoding enc = Encoding::Xml;
    QXmlStreamReader x(bytes);
    QString err;
    File f;
    bool sawRoot = false, sawSheet = false;
    // Points at the open track inside f.tracks. It stays valid because a track is only appended
    // while this is null, so the vector cannot reallocate under it.
    Track* track = nullptr;
    while (!x.atEnd() && err.isEmpty()) {
        const auto token = x.readNext();
        if (token == QXmlStreamReader::DTD) {
            // Entities of a DTD could grow a small file without bound or
            // reach for other files: no DTD at all.
            return refuse(enc, QStringLiteral("line %1: a DTD is not allowed").arg(x.lineNumber()));
        }
        if (token == QXmlStreamReader::EntityReference)
            return refuse(
                enc, QStringLiteral("line %1: an entity reference is not allowed").arg(x.lineNumber()));
        // Closing a track lets the next one begin. Skipped elements never arrive here, as
        // skipCurrentElement consumes their end tag as well.
        if (token == QXmlStreamReader::EndElement) {
            if (x.name() == QLatin1String("track"))
                track = nullptr;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const auto name = x.name();
        // The first element must be the root, and its version is settled before anything inside it
        // is interpreted.
        if (!sawRoot) {
            if (name != QLatin1String("oscilloscope"))
                return refuse(enc,
                    QStringLiteral("line %1: <%2> is no oscilloscope file").arg(x.lineNumber()).arg(name));
            sawRoot = true;
            Attrs a(x, err);
            const qint64 version = a.integer("version", 1, std::numeric_limits<int>::max());
            if (!err.isEmpty())
                break;
            if (version > kVersion)
                return refuse(enc,
                    QStringLiteral("written by a newer version (%1; this program reads up to %2)")
                        .arg(version)
                        .arg(kVersion));
            continue;
        }
        if (name == QLatin1String("sheet") && !track) {
            // A second sheet could shrink the buffer size after samples were accepted under the
            // first, so just one is taken, ahead of the tracks.
            if (sawSheet || !f.tracks.empty()) {
                err = QStringLiteral("line %1: one <sheet> before the tracks").arg(x.lineNumber());
                break;
            }
            sawSheet = true;
            Attrs a(x, err);
            Sheet& s = f.sheet;
            s.msPerDiv = a.real("msPerDiv");
            // The bounds handed to integer make these casts lossless for accepted input.
            s.bufferSize = int(a.integer("buffer", kMinBuffer, kMaxBuffer));
            s.timeBase = TimeBase(a.integer("timeBase", 0, 2));
            s.lineType = LineType(a.integer("lineType", 0, 1));
            s.grid = a.flag("grid");
            s.trackList = a.flag("trackList");
            s.timeBar = a.flag("timeBar");
            s.samples = a.flag("samples");
            s.measureBars = a.flag("measureBars");
            s.split = a.flag("split");
            s.startMsSinceEpoch
                = a.integer("start", std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
        } else if (name == QLatin1String("track") && !track) {
            if (!sawSheet) {
                err = QStringLiteral("line %1: <track> before <sheet>").arg(x.lineNumber());
                break;
            }
            // Tested before the append: with 8 tracks held, the ninth <track> is refused.
            if (f.tracks.size() >= size_t(kMaxTracks))
                return refuse(enc, QStringLiteral("more than %1 tracks").arg(kMaxTracks));
            Attrs a(x, err);
            Track t;
            t.name = a.text("name");
            t.unit = a.text("unit");
            t.note = a.text("note");
            t.scale = a.real("scale");
            t.offset = a.real("offset");
            t.visible = a.flag("visible");
            f.tracks.push_back(std::move(t));
            track = &f.tracks.back();
        } else if (name == QLatin1String("s") && track) {
            // Tested before each append, so memory stays bounded by the sheet's buffer size: with
            // a buffer of 500, the 501st <s> is refused.
            if (track->samples.size() >= size_t(f.sheet.bufferSize))
                return refuse(enc,
                    QStringLiteral("track %1: more samples than the buffer of %2")
                        .arg(f.tracks.size())
                        .arg(f.sheet.bufferSize));
            Attrs a(x, err);
            Sample p;
            p.ms = a.real("t");
            p.value = a.real("v");
            track->samples.push_back(p);
        } else {
            // Elements of later versions are skipped (the version said
            // this program may read the file).
            x.skipCurrentElement();
        }
    }
    if (!err.isEmpty())
        return refuse(enc, err);
    if (x.hasError()) {
        // A document that merely stops early gets the same plain wording as a binary one, and not
        // the parser's text.
        if (x.error() == QXmlStreamReader::PrematureEndOfDocumentError)
            return refuse(enc, QStringLiteral("the file is cut off (line %1)").arg(x.lineNumber()));
        return refuse(enc, QStringLiteral("line %1: %2").arg(x.lineNumber()).arg(x.errorString()));
    }
    if (!sawRoot)
        return refuse(enc, QStringLiteral("the file is cut off"));
    if (!sawSheet)
        return refuse(enc, QStringLiteral("no <sheet>"));
    for (size_t i = 0; i < f.tracks.size(); ++i) {
        const QString bad = checkTrack(f.tracks[i], int(i), f.sheet.bufferSize);
        if (!bad.isEmpty())
            return refuse(enc, bad);
    }
    // Catches what the attribute readers let through for the sheet, such as an msPerDiv of "nan",
    // 0 or -5.
    const QString bad = Validate(f);
    if (!bad.isEmpty())
        return refuse(enc, bad);
    ReadResult ok;
    ok.ok = true;
    ok.encoding = enc;
    ok.file = std::move(f);
    return ok;
}

// Returns the first fault of a track, or an empty text. The index counts from 0 and the message
// from 1.
QString checkTrack(const Track& t, int index, int bufferSize)
{
    // The name goes in last and later arg calls apply only to the literal added after it, so a
    // track named "%1" is shown as it is.
    const QString which = QStringLiteral("track %1 (%2)").arg(index + 1).arg(t.name);
    if (!std::isfinite(t.scale) || !std::isfinite(t.offset))
        return which + QStringLiteral(": a scale or offset that is not a finite number");
    // Negative scales are allowed; 0 is not, and -0.0 compares equal to it.
    if (t.scale == 0)
        return which + QStringLiteral(": a scale of 0");
    if (t.samples.size() > size_t(bufferSize))
        return which
            + QStringLiteral(": %1 samples, more than the buffer of %2")
                  .arg(t.samples.size())
                  .arg(bufferSize);
    for (const QString* s : { &t.name, &t.unit, &t.note }) {
        if (s->toUtf8().size() > kMaxTextBytes)
            return which + QStringLiteral(": a text longer than %1 bytes").arg(kMaxTextBytes);
        // Refused rather than repaired: a text passes only if CleanText would leave it unchanged.
        if (CleanText(*s) != *s)
            return which + QStringLiteral(": a text with a control character");
    }
    double last = 0;
    for (size_t i = 0; i < t.samples.size(); ++i) {
        const Sample& p = t.samples[i];
        // Must come before the comparisons below, since those are false for NaN and would let it
        // pass.
        if (!std::isfinite(p.ms) || !std::isfinite(p.value))
            return which + QStringLiteral(": sample %1 is not a finite number").arg(i + 1);
        if (p.ms < 0)
            return which + QStringLiteral(": sample %1 lies before the start").arg(i + 1);
        // Equal times are accepted: 0, 5, 5, 9 passes, while 0, 5, 4 is refused at sample 3.
        if (i > 0 && p.ms < last)
            return which
                + QStringLiteral(": sample %1 goes back in time (%2 ms after %3 ms)")
                      .arg(i + 1)
                      .arg(number(p.ms), number(last));
        last = p.ms;
    }
    return {};
}

} // namespace

// Replaces one character by one blank, so the length in characters stays the same and a second
// call changes nothing. Tabs and line breaks go too: "a", tab, "b" becomes "a b".
QString CleanText(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            c = u' ';
    return out;
}

QString Validate(const File& f)
{
    const Sheet& s = f.sheet;
    if (f.tracks.size() > size_t(kMaxTracks))
        return QStringLiteral("%1 tracks, more than %2").arg(f.tracks.size()).arg(kMaxTracks);
    // Infinity is above 0 and NaN fails every comparison, so finiteness needs its own test.
    if (!std::isfinite(s.msPerDiv) || s.msPerDiv <= 0)
        return QStringLiteral("a horizontal scale of %1 ms/div").arg(number(s.msPerDiv));
    // Comes before the tracks because checkTrack casts the buffer size to size_t, where a negative
    // one would turn into a huge limit.
    if (s.bufferSize < kMinBuffer || s.bufferSize > kMaxBuffer)
        return QStringLiteral("buffer size %1 is outside %2 to %3")
            .arg(s.bufferSize)
            .arg(kMinBuffer)
            .arg(kMaxBuffer);
    for (size_t i = 0; i < f.tracks.size(); ++i) {
        const QString bad = checkTrack(f.tracks[i], int(i), s.bufferSize);
        if (!bad.isEmpty())
            return bad;
    }
    return {};
}

// Encodes the model as it stands. Call Validate first, since Decode refuses a file that does not
// pass it.
QByteArray Encode(const File& file, Encoding encoding)
{
    return encoding == Encoding::Binary ? encodeBinary(file) : encodeXml(file);
}

ReadResult Decode(const QByteArray& bytes)
{
    // The shift turns bytes into MiB: 67108864 >> 20 is 64. Refusals made before the encoding is
    // known carry Binary as a default.
    if (bytes.size() > kMaxFileBytes)
        return refuse(Encoding::Binary, QStringLiteral("larger than %1 MiB").arg(kMaxFileBytes >> 20));
    if (bytes.size() >= qsizetype(sizeof kMagic)
        && std::memcmp(bytes.constData(), kMagic, sizeof kMagic) == 0)
        return decodeBinary(bytes);
    // XML may start with a byte-order mark and blanks.
    qsizetype i = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    // The untouched bytes go to the XML decoder; the skipping above only serves to find the first
    // character. UTF-16 text with its byte-order mark does not reach it.
    if (i < bytes.size() && bytes[i] == '<')
        return decodeXml(bytes);
    // Has to precede the prefix test, because comparing zero bytes succeeds and an empty file
    // would be called cut off.
    if (bytes.isEmpty())
        return refuse(Encoding::Binary, QStringLiteral("the file is empty"));
    // A prefix of the magic is a binary file cut off in its first bytes.
    if (bytes.size() < qsizetype(sizeof kMagic)
        && std::memcmp(bytes.constData(), kMagic, size_t(bytes.size())) == 0)
        return refuse(Encoding::Binary, QStringLiteral("the file is cut off"));
    return refuse(Encoding::Binary, QStringLiteral("no oscilloscope file (neither .osc nor .oscx content)"));
}

ReadResult ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(Encoding::Binary, file.errorString());
    if (file.size() > kMaxFileBytes)
        return refuse(Encoding::Binary, QStringLiteral("larger than %1 MiB").arg(kMaxFileBytes >> 20));
    // At most one byte more than the limit, in case the file grew meanwhile.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    // A failed read also gives empty or short bytes. Without this test Decode would blame the
    // content instead of the device.
    if (file.error() != QFileDevice::NoError)
        return refuse(Encoding::Binary, file.errorString());
    // If the extra byte was read, Decode's own size check refuses the file.
    return Decode(bytes);
}

} // namespace osc
