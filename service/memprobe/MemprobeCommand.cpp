/*
 * Converts between the engineer's text and the probe's data, without state or device access.
 * ParseCommand chooses a command by its letter and token count, then passes each number through a
 * strict converter; one bad token makes the whole command Invalid. FormatDump goes the other way
 * and turns the bytes of a read into lines of numbers.
 */
#include "service/memprobe/MemprobeCommand.h"

#include "platform/TokString.h"

#include <optional>

namespace memprobe {

namespace {

// A whole hexadecimal number (0x allowed) up to `max`.
std::optional<uint32_t> hexToken(const QString& token, uint32_t max)
{
    QStringView digits(token);
    if (digits.startsWith(u"0x", Qt::CaseInsensitive))
        digits = digits.mid(2);
    // A bare "0x" has no digits left here and is refused instead of counting as 0.
    if (digits.isEmpty())
        return std::nullopt;
    uint64_t value = 0;
    for (const QChar c : digits) {
        int d = -1;
        if (c >= u'0' && c <= u'9')
            d = c.unicode() - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c.unicode() - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c.unicode() - u'A' + 10;
        if (d < 0)
            return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(d);
        // Checking after each digit keeps the 64-bit sum from overflowing, however long the token
        // is. With a maximum of 0xFF, "1FF" goes 1, 31, 511 and is refused at the third digit,
        // while "0041" passes as 65.
        if (value > max)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// A whole decimal number up to `max`.
std::optional<uint32_t> decimalToken(const QString& token, uint32_t max)
{
    if (token.isEmpty())
        return std::nullopt;
    uint64_t value = 0;
    for (const QChar c : token) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c.unicode() - u'0');
        if (value > max)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

Command invalid()
{
    Command c;
    c.kind = CommandKind::Invalid;
    return c;
}

QString element(int64_t value, Width width, bool hexadecimal)
{
    static constexpr int kHexDigits[] = { 2, 4, 8 };
    static constexpr int kDecimalWidth[] = { 4, 6, 12 };
    const int w = static_cast<int>(width);
    if (hexadecimal) {
        // The narrowing keeps the two's complement bits of a negative value: -1 prints as
        // FFFFFFFF.
        const uint32_t bits = static_cast<uint32_t>(value);
        return QString::number(bits, 16).toUpper().rightJustified(kHexDigits[w], u'0') + u' ';
    }
    // "% Nd": a blank where a minus sign would go, right-justified in N.
    const QString signedText = value < 0 ? QString::number(value) : u' ' + QString::number(value);
    // The widths hold the longest value with its sign place: 255 becomes " 255" in 4, and
    // -2147483648 takes 11 of 12.
    return signedText.rightJustified(kDecimalWidth[w], u' ') + u' ';
}

} // namespace

Command ParseCommand(const QString& text)
{
    const CTokString tokens(text);
    const int n = tokens.NumToks();
    if (n == 0)
        return {};
    const QString letter = tokens[0];
    Command c;
    if (letter == u"R" && n == 3) {
        const auto address = hexToken(tokens[1], 0xFFFFFFFFu);
        const auto length = decimalToken(tokens[2], 0xFFFFu);
        if (!address || !length)
            return invalid();
        c.address = *address;
        c.length = static_cast<uint16_t>(*length);
        // The buffer size itself is refused, so 127 is the longest read; a length of 0 passes as a
        // Read.
        c.kind = c.length >= kReadBufferSize ? CommandKind::InvalidLength : CommandKind::Read;
        return c;
    }
    // The count includes the letter and the address, so 17 data bytes make 19 tokens. A count
    // outside the range falls through to the Invalid at the end.
    if ((letter == u"W" || letter == u"F") && n >= 3 && n <= 2 + kMaxDataBytes) {
        const auto address = hexToken(tokens[1], 0xFFFFFFFFu);
        if (!address)
            return invalid();
        c.address = *address;
        for (int i = 2; i < n; ++i) {
            const auto byte = hexToken(tokens[i], 0xFF);
            if (!byte)
                return invalid();
            c.bytes.push_back(static_cast<uint8_t>(*byte));
        }
        c.kind = letter == u"W" ? CommandKind::Write : CommandKind::Flash;
        return c;
    }
    if (letter == u"E" && n == 2) {
        const auto address = hexToken(tokens[1], 0xFFFFFFFFu);
        if (!address)
            return invalid();
        c.address = *address;
        c.kind = CommandKind::Erase;
        return c;
    }
    return invalid();
}

QStringList FormatDump(const uint8_t* data, uint32_t address, int length, Width width, bool hexadecimal)
{
    static constexpr int kSize[] = { 1, 2, 4 };
    const int w = static_cast<int>(width);
    const int size = kSize[w];
    // A line covers 16 bytes, except for 8-bit decimal, which shows 8.
    const int perLine = width == Width::Bits8 ? (hexadecimal ? 16 : 8) : width == Width::Bits16 ? 8 : 4;
    // The division drops an incomplete last element: 7 bytes at 16 bits give 3 elements.
    const int elements = length / size;
    QStringList lines;
    for (int first = 0; first < elements; first += perLine) {
        const uint32_t lineAddress = address + static_cast<uint32_t>(first * size);
        QString line
            = QString::number(lineAddress, 16).toUpper().rightJustified(8, u'0') + QStringLiteral(" - ");
        for (int e = first; e < std::min(elements, first + perLine); ++e) {
            const uint8_t* p = data + e * size;
            int64_t value = 0;
            switch (width) {
            case Width::Bits8:
                value = p[0];
                break;
            case Width::Bits16:
                value = p[0] | (p[1] << 8);
                break;
            case Width::Bits32:
                // The bytes are joined unsigned, so that shifting the top one cannot run into a
                // sign bit; the last cast then makes FF FF FF FF a -1.
                value = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
                    | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
                break;
            }
            line += element(value, width, hexadecimal);
        }
        lines << line;
    }
    return lines;
}

} // namespace memprobe
