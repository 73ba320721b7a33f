/*
 * Turns parameter values into a drive's 16-bit registers and back, and derives from a type code
 * which Modbus object holds a value and how many registers it takes. Numbers travel as double,
 * which holds every 32-bit integer exactly. Two range tables serve different ends: the wide one
 * decides which integers a write may carry, the narrow one bounds clampToType and the float check.
 * Nothing here keeps state. The decoders take bare pointers, so the caller must supply as many
 * words as the type or length needs.
 */
#include "tools/drivesim/ValueLayout.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace ulvek::drivesim {

namespace {

struct Range {
    double min;
    double max;
};

// What the protocol accepts when writing: a 16-bit type takes the register's
// 16 bits either way, a 32-bit one likewise, the byte types -128 .. 255.
Range acceptedRange(int type)
{
    // Each range joins the signed and the unsigned reading, so -1 and 65535 both pass for a 16-bit
    // type and both end as 0xFFFF. Float and boolean never get here: encodeNumber returns before
    // it asks.
    switch (type) {
    case TypeInt:
    case TypeUnsignedInt:
        return { -2147483648.0, 4294967295.0 };
    case TypeByte:
    case TypeUnsignedByte:
        return { -128, 255 };
    default:
        return { -32768, 65535 };
    }
}

Range naturalRange(int type)
{
    switch (type) {
    case TypeShort:
        return { -32768, 32767 };
    case TypeInt:
        return { -2147483648.0, 2147483647.0 };
    case TypeUnsignedInt:
        return { 0, 4294967295.0 };
    case TypeFloat:
        return { -3.4028234663852886e38, 3.4028234663852886e38 };
    case TypeBoolean:
        return { 0, 1 };
    case TypeByte:
        return { -128, 127 };
    case TypeUnsignedByte:
        return { 0, 255 };
    default:
        return { 0, 65535 };
    }
}

} // namespace

ObjectKind objectKindOf(int type)
{
    switch (type) {
    case TypeDigitalInput:
        return ObjectKind::DiscreteInput;
    case TypeDigitalOutput:
        return ObjectKind::Coil;
    default:
        // Selectors, enumerations and commands carry other codes; the
        // protocol gives them one unsigned register like vartype 0.
        return type > 0 ? ObjectKind::Registers : ObjectKind::None;
    }
}

bool isStringType(int type)
{
    return type == TypeString4 || type == TypeString;
}

int stringLength(int type, int length)
{
    return type == TypeString4 ? 4 : length;
}

int valueRegisterCount(int type, int length)
{
    // Two characters share a register, rounded up: 5 characters take (5 + 1) / 2 = 3. A length of
    // zero or less counts as one character, so the result is never 0.
    if (isStringType(type))
        return (std::max(stringLength(type, length), 1) + 1) / 2;
    switch (type) {
    case TypeInt:
    case TypeUnsignedInt:
    case TypeFloat:
        return 2;
    default:
        return 1;
    }
}

int slotRegisterCount(int type, int length)
{
    // Counts whole slots of four characters: 5 characters own 2 x ((5 + 3) / 4) = 4 registers,
    // although the value fills only 3.
    if (isStringType(type))
        return 2 * ((std::max(stringLength(type, length), 1) + 3) / 4);
    return 2;
}

bool encodeNumber(double value, int type, std::vector<uint16_t>* words)
{
    // NaN would slip through the range comparisons below, as each is false for it, and its cast to
    // an integer is undefined. This failure leaves words as it was; a range failure leaves it
    // empty.
    if (!std::isfinite(value))
        return false;
    words->clear();
    if (type == TypeFloat) {
        // Checked before the cast, because narrowing a double beyond float's range is undefined.
        if (std::fabs(value) > naturalRange(TypeFloat).max)
            return false;
        const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(value));
        words->push_back(static_cast<uint16_t>(bits >> 16));
        words->push_back(static_cast<uint16_t>(bits & 0xFFFF));
        return true;
    }
    if (type == TypeBoolean) {
        words->push_back(value != 0 ? 1 : 0);
        return true;
    }
    // The range is tested after rounding: 65535.4 becomes 65535 and passes, while 65535.5 becomes
    // 65536 and fails for a 16-bit type. In the default rounding mode ties go to the even number,
    // so 2.5 gives 2.
    const double rounded = std::nearbyint(value);
    const Range r = acceptedRange(type);
    if (rounded < r.min || rounded > r.max)
        return false;
    const auto whole = static_cast<int64_t>(rounded);
    if (type == TypeInt || type == TypeUnsignedInt) {
        // The conversion wraps modulo 2^32, so -1 and 4294967295 give the same bits.
        const auto bits = static_cast<uint32_t>(whole);
        words->push_back(static_cast<uint16_t>(bits >> 16));
        words->push_back(static_cast<uint16_t>(bits & 0xFFFF));
        return true;
    }
    if (type == TypeUnsignedByte) {
        words->push_back(static_cast<uint16_t>(whole & 0xFF));
        return true;
    }
    // 200 passes the range check, becomes 0xC8, reads as -56 and is stored as 0xFFC8.
    if (type == TypeByte) {
        // Sign-extended to the register.
        words->push_back(static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(whole & 0xFF))));
        return true;
    }
    words->push_back(static_cast<uint16_t>(whole & 0xFFFF));
    return true;
}

double decodeNumber(const uint16_t* w, int type)
{
    // The high word comes first. The cast before the shift keeps the sum unsigned; without it a
    // high word of 0x8000 would turn an unsigned value negative. Only the three 32-bit types read
    // w[1].
    switch (type) {
    case TypeShort:
        return static_cast<int16_t>(w[0]);
    case TypeInt:
        return static_cast<int32_t>((static_cast<uint32_t>(w[0]) << 16) | w[1]);
    case TypeUnsignedInt:
        return (static_cast<uint32_t>(w[0]) << 16) | w[1];
    case TypeFloat:
        return std::bit_cast<float>((static_cast<uint32_t>(w[0]) << 16) | w[1]);
    case TypeBoolean:
        return w[0] != 0 ? 1 : 0;
    case TypeByte:
        return static_cast<int8_t>(w[0] & 0xFF);
    case TypeUnsignedByte:
        return w[0] & 0xFF;
    default:
        return w[0];
    }
}

double clampToType(double value, int type)
{
    // Infinities also become 0 rather than the nearest bound, and std::clamp would hand NaN back.
    if (!std::isfinite(value))
        return 0;
    const Range r = naturalRange(type);
    return std::clamp(value, r.min, r.max);
}

bool encodeText(const QString& text, int length, bool littleEndian, std::vector<uint16_t>* words)
{
    if (length < 1 || length > kMaxStringLength || text.size() > length)
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > 255)
            return false;
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(c);
    }
    // An odd length gets one more zero byte, so that the loop below can take pairs.
    if (bytes.size() % 2)
        bytes.push_back(0);
    words->clear();
    for (size_t i = 0; i < bytes.size(); i += 2) {
        const uint8_t first = bytes[i];
        const uint8_t second = bytes[i + 1];
        // "AB" becomes 0x4142, or 0x4241 when littleEndian is set.
        words->push_back(littleEndian ? static_cast<uint16_t>((second << 8) | first)
                                      : static_cast<uint16_t>((first << 8) | second));
    }
    return true;
}

QString decodeText(const uint16_t* words, int length, bool littleEndian)
{
    QString out;
    for (int i = 0; i < length; ++i) {
        const uint16_t w = words[i / 2];
        const bool firstOfPair = i % 2 == 0;
        // The first character of a pair sits in the high byte, unless littleEndian swaps the two.
        const uint8_t c
            = (firstOfPair != littleEndian) ? static_cast<uint8_t>(w >> 8) : static_cast<uint8_t>(w & 0xFF);
        if (c == 0)
            break;
        out.append(QChar(c));
    }
    return out;
}

} // namespace ulvek::drivesim
