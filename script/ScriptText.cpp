/*
 * Turns script files into text with LF line ends and joins them into one text whose lines can be
 * traced back to their files. ResolveScriptName makes a path of a name, ReadScriptFile loads and
 * decodes that path into a ScriptFile, and CJoinedScript strings such files together while noting
 * where each body starts. The line map and LineOf count LF characters alone, so both depend on the
 * line-end conversion done while decoding.
 */
#include "script/ScriptText.h"

#include "platform/Path.h"

#include <QFile>
#include <QStringDecoder>

namespace ulvek::script {

namespace {

// Windows-1252's 0x80 .. 0x9F; the holes map to the C1 control of the same
// number, as Windows' own conversion does.
constexpr char16_t kCp1252High[32] = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6,
    0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178 };

// Outside 0x80 to 0x9F a byte equals its code point, so 0xE9 stays U+00E9, while 0x80 takes table
// entry 0, U+20AC.
QString fromCp1252(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and
        // miss the table.
        const auto b = static_cast<unsigned char>(c);
        out.append(QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b)));
    }
    return out;
}

QString normaliseLineEnds(QString text)
{
    // CRLF goes first: replacing lone CRs before it would turn each CRLF into two LFs and shift
    // all later line numbers.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

const QString kStartBanner = QStringLiteral(
    "\n//************************************** SCRIPT START "
    "*************************************************************\n//***\n//***\tfilename:\t");
const QString kStartBannerEnd = QStringLiteral(
    "\n//***\n//*****************************************************************************************"
    "************************\n\n");
const QString kEndBanner = QStringLiteral("\n//************************************** SCRIPT END  "
                                          "**************************************************************\n");

} // namespace

QString DecodeScriptBytes(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return normaliseLineEnds(QString::fromUtf8(bytes.mid(3)));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder d(QStringDecoder::Utf16LE);
        return normaliseLineEnds(d(bytes.mid(2)));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(QStringDecoder::Utf16BE);
        return normaliseLineEnds(d(bytes.mid(2)));
    }
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of keeping it
    // for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder returns a lazy proxy; storing it as a QString runs the conversion, which
    // hasError below needs.
    const QString text = utf8(bytes);
    if (!utf8.hasError())
        return normaliseLineEnds(text);
    return normaliseLineEnds(fromCp1252(bytes));
}

bool ReadScriptFile(const QString& path, ScriptFile& out, QString& why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("%1: %2").arg(path, f.errorString());
        return false;
    }
    const QByteArray bytes = f.readAll();
    // readAll returns what it got even when reading broke off, so only the error state tells a
    // partial text from a whole one.
    if (f.error() != QFileDevice::NoError) {
        why = QStringLiteral("%1: %2").arg(path, f.errorString());
        return false;
    }
    out.path = path;
    out.text = DecodeScriptBytes(bytes);
    return true;
}

bool ResolveScriptName(const QString& templateFolder, const QString& nameIn, QString& path, QString& why)
{
    QString name = nameIn;
    if (name.startsWith(QLatin1String("{root}")))
        name.replace(QLatin1String("{root}"), qEnvironmentVariable("ULVEKTOOLSROOT"));
    pathutil::Options options;
    options.confineToBase = false;
    options.mustExist = true;
    const auto resolved = pathutil::resolve(templateFolder, name, options, &why);
    if (!resolved)
        return false;
    path = *resolved;
    return true;
}

CJoinedScript::CJoinedScript(const std::vector<ScriptFile>& files)
{
    int line = 1;
    const auto countLines = [](const QString& s) { return static_cast<int>(s.count(QLatin1Char('\n'))); };
    for (const ScriptFile& f : files) {
        m_text += kStartBanner;
        m_text += f.path;
        m_text += kStartBannerEnd;
        line += countLines(kStartBanner) + countLines(kStartBannerEnd);
        QString body = f.text;
        // A closing LF makes the LF count equal the line count: "a\nb" counts as 2 lines, an empty
        // body as 0.
        if (!body.isEmpty() && !body.endsWith(QLatin1Char('\n')))
            body += QLatin1Char('\n');
        m_parts.push_back({ line, countLines(body), f.path });
        m_text += body;
        line += countLines(body);
        m_text += kEndBanner;
        line += countLines(kEndBanner);
    }
}

void CJoinedScript::Locate(int joinedLine, QString& file, int& line) const
{
    file.clear();
    line = 0;
    for (const Part& p : m_parts) {
        // Lines before the first body go to the first file; a gap between two bodies, including
        // the next file's start banner, goes to the earlier file.
        if (joinedLine < p.firstLine) {
            if (file.isEmpty())
                file = p.file;
            return;
        }
        file = p.file;
        if (joinedLine < p.firstLine + p.lines) {
            line = joinedLine - p.firstLine + 1;
            return;
        }
    }
}

QString LineOf(const QString& text, int line)
{
    if (line < 1)
        return {};
    qsizetype start = 0;
    for (int i = 1; i < line; ++i) {
        start = text.indexOf(QLatin1Char('\n'), start);
        if (start < 0)
            return {};
        ++start;
    }
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0)
        end = text.size();
    return text.mid(start, end - start);
}

} // namespace ulvek::script
