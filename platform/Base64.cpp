/*
 * Turns bytes into padded Base64 text and back. Encoding packs three bytes into 24 bits and writes
 * them as four characters. Decoding first drops white space and refuses foreign characters, then
 * checks length and padding, and only then rebuilds bytes from groups of four. Each refusal goes
 * through one helper that fills the optional error text and answers nullopt, so bytes gathered
 * before it are dropped.
 */
#include "platform/Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

std::optional<QByteArray> fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

QString encodeBase64(QByteArrayView data)
{
    QString out;
    // Rounded up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    qsizetype i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const quint32 v = quint32(p[i]) << 16 | quint32(p[i + 1]) << 8 | p[i + 2];
        out += QLatin1Char(kAlphabet[v >> 18 & 63]);
        out += QLatin1Char(kAlphabet[v >> 12 & 63]);
        out += QLatin1Char(kAlphabet[v >> 6 & 63]);
        out += QLatin1Char(kAlphabet[v & 63]);
    }
    const qsizetype rest = data.size() - i;
    if (rest > 0) {
        // The absent bytes count as zero: the single byte 0x4D gives 0x4D0000, written as "TQ==".
        const quint32 v = quint32(p[i]) << 16 | (rest == 2 ? quint32(p[i + 1]) << 8 : 0);
        out += QLatin1Char(kAlphabet[v >> 18 & 63]);
        out += QLatin1Char(kAlphabet[v >> 12 & 63]);
        out += rest == 2 ? QLatin1Char(kAlphabet[v >> 6 & 63]) : QLatin1Char('=');
        out += QLatin1Char('=');
    }
    return out;
}

std::optional<QByteArray> decodeBase64(QStringView text, QString* error)
{
    // Gather the significant characters first so that the length and the
    // padding are judged on them alone.
    QString chars;
    chars.reserve(text.size());
    // The offset in the error text counts blanks, as it refers to the caller's text.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isBlank(c))
            continue;
        if (c != u'=' && sextet(c) < 0)
            return fail(error, QStringLiteral("invalid Base64 character at offset %1").arg(i));
        chars += QChar(c);
    }
    if (chars.size() % 4 != 0)
        return fail(error, QStringLiteral("Base64 text length is not a multiple of four"));

    qsizetype pad = 0;
    while (pad < chars.size() && chars[chars.size() - 1 - pad] == u'=')
        ++pad;
    // A "=" ahead of the trailing run lies within the data: "A=BC" has pad 0 and firstPad 1.
    // Refusing it here also keeps "=" from reaching sextet below, which would answer -1.
    const qsizetype firstPad = chars.indexOf(u'=');
    if (pad > 2 || (firstPad >= 0 && firstPad < chars.size() - pad))
        return fail(error, QStringLiteral("misplaced Base64 padding"));

    QByteArray out;
    out.reserve(chars.size() / 4 * 3);
    for (qsizetype i = 0; i < chars.size(); i += 4) {
        const bool last = i + 4 == chars.size();
        const int padHere = last ? int(pad) : 0;
        // "TQ==" gives 0x4D0000 and yields one byte; "TR==" gives 0x4D1000, whose low 16 bits are
        // not zero, and is refused.
        quint32 v = 0;
        for (int k = 0; k < 4; ++k)
            v = v << 6 | (k < 4 - padHere ? quint32(sextet(chars[i + k].unicode())) : 0);
        // The bits under the padding must be zero, else two texts would decode
        // to the same bytes and one of them was not made by an encoder.
        if ((padHere == 1 && (v & 0xFF) != 0) || (padHere == 2 && (v & 0xFFFF) != 0))
            return fail(error, QStringLiteral("non-zero bits before Base64 padding"));
        out += char(v >> 16);
        if (padHere < 2)
            out += char(v >> 8 & 0xFF);
        if (padHere < 1)
            out += char(v & 0xFF);
    }
    return out;
}
