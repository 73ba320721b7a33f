/*
 * Converts values to and from a drive's registers and cuts lists of parameters into requests.
 * readLayout() or writeLayout() first turns a type into a ValueLayout, which tells decodeValue()
 * or encodeValue() how many words to touch and how to read them. The encoder mirrors the decoder,
 * so word order, string byte order and zero padding must change in both together. groupReads() and
 * groupWrites() see register spans alone and know nothing of types. No state is kept between
 * calls.
 */
#include "device/ModbusLayout.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace ulvek::device {

namespace {

// Two characters share a register and an odd one takes a whole one: 5 characters need 3 registers.
int stringRegisters(int length)
{
    return (length + 1) / 2;
}

bool stringLayout(int length, ValueLayout& out)
{
    // On failure `out` is left as it was.
    if (length < 1 || length > kMaxStringLength)
        return false;
    out = { VT_BSTR, stringRegisters(length), length };
    return true;
}

// A whole number for an integer layout: OLE rounding (half to even) of what the
// value converts to, bounded by the bits of the registers. 16-bit layouts take
// both the signed and the unsigned reading of their 16 bits, 32-bit layouts of
// their 32 bits, so that a caller may pass a raw word either way.
bool wholeNumber(const Variant& value, int64_t lo, int64_t hi, int64_t& out)
{
    if (value.isNoValue() || value.isArray())
        return false;
    // True is made 1 here, so that it does not depend on the number a general conversion gives it;
    // a VARIANT's true is stored as -1.
    if (value.vt() == VT_BOOL)
        return vnum::roundToInt64(value.boolVal() ? 1.0 : 0.0, lo, hi, out);
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok && vnum::roundToInt64(d, lo, hi, out); // which refuses NaN and infinities
}

} // namespace

bool readLayout(int vartype, int length, ValueLayout& out)
{
    switch (vartype) {
    // With no type given, a register is read as an unsigned word.
    case VT_EMPTY:
    case VT_UI2:
        out = { VT_UI2, 1, 0 };
        return true;
    case VT_I2:
        out = { VT_I2, 1, 0 };
        return true;
    case VT_BOOL:
        out = { VT_BOOL, 1, 0 };
        return true;
    case VT_I1:
        out = { VT_I1, 1, 0 };
        return true;
    case VT_UI1:
        out = { VT_UI1, 1, 0 };
        return true;
    // VT_INT and VT_UINT are folded into the 4-byte types, so decodeValue() and encodeValue() need
    // no cases for them.
    case VT_I4:
    case VT_INT:
        out = { VT_I4, 2, 0 };
        return true;
    case VT_UI4:
    case VT_UINT:
        out = { VT_UI4, 2, 0 };
        return true;
    case VT_R4:
        out = { VT_R4, 2, 0 };
        return true;
    case VT_BSTR:
        return stringLayout(length, out);
    default:
        return false;
    }
}

bool writeLayout(int vartype, int length, const Variant& value, ValueLayout& out)
{
    // An explicit vartype wins over the value's own type; encodeValue() then converts the value or
    // refuses it.
    if (vartype != VT_EMPTY)
        return readLayout(vartype, length, out);
    switch (value.vt()) {
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_I4:
    case VT_INT:
    case VT_UI4:
    case VT_UINT:
    case VT_R4:
        return readLayout(value.vt(), length, out);
    case VT_R8:
        // One register, in whatever reading of its 16 bits the number has.
        out = { VT_UI2, 1, 0 };
        return true;
    // The caller's length is not used here. Text of more than four characters gets this layout too
    // and is refused by encodeValue().
    case VT_BSTR:
        // The document writes its string4 parameters as text with vartype 0.
        return stringLayout(kString4Length, out);
    // An empty value ends here: unlike a read, a write has no default type to fall back on.
    default:
        return false;
    }
}

void floatToRegisters(float v, uint16_t* regs)
{
    uint32_t bits = 0;
    // Copying the bytes is the defined way to get at a float's bits; a pointer cast would break
    // the aliasing rules. 1.0 is 0x3F800000 and gives 0x3F80, 0x0000.
    std::memcpy(&bits, &v, sizeof bits);
    regs[0] = static_cast<uint16_t>(bits >> 16);
    regs[1] = static_cast<uint16_t>(bits & 0xFFFF);
}

float registersToFloat(const uint16_t* regs)
{
    // Widened before the shift, because a uint16_t is promoted to a signed int, which a high word
    // of 0x8000 or more would overflow.
    const uint32_t bits = (static_cast<uint32_t>(regs[0]) << 16) | regs[1];
    float v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

Variant decodeValue(const ValueLayout& layout, const uint16_t* regs, bool stringLittleEndian)
{
    // The second word is touched only when the layout has one, as `regs` may hold a single
    // register.
    const uint32_t dword = layout.registers >= 2 ? (static_cast<uint32_t>(regs[0]) << 16) | regs[1] : 0;
    switch (layout.vt) {
    case VT_I2:
        return Variant(static_cast<int16_t>(regs[0]));
    case VT_UI2:
        return Variant(static_cast<uint16_t>(regs[0]));
    case VT_BOOL:
        return Variant(regs[0] != 0);
    case VT_I1:
        // The high byte is ignored, so 0x00FF and 0xFFFF both read as -1.
        return Variant(static_cast<int8_t>(regs[0] & 0xFF));
    case VT_UI1:
        return Variant(static_cast<uint8_t>(regs[0] & 0xFF));
    case VT_I4:
        return Variant(static_cast<int32_t>(dword));
    case VT_UI4:
        return Variant(dword);
    case VT_R4:
        return Variant(registersToFloat(regs));
    case VT_BSTR: {
        QString text;
        text.reserve(layout.stringLength);
        for (int i = 0; i < layout.stringLength; ++i) {
            const uint16_t r = regs[i / 2];
            const bool firstOfPair = (i % 2) == 0;
            // True when exactly one of the two holds. "AB" is 0x4142 normally and 0x4241 with
            // stringLittleEndian.
            const bool high = firstOfPair != stringLittleEndian;
            const uint8_t byte = high ? static_cast<uint8_t>(r >> 8) : static_cast<uint8_t>(r & 0xFF);
            // A zero byte ends the text early; encodeValue() pads short strings with zeros.
            if (byte == 0)
                break;
            text.append(QChar(byte)); // ISO 8859-1
        }
        return Variant(text);
    }
    default:
        return Variant();
    }
}

bool encodeValue(const ValueLayout& layout, const Variant& value, bool stringLittleEndian, uint16_t* regs)
{
    int64_t n = 0;
    switch (layout.vt) {
    case VT_I2:
    case VT_UI2:
        // Either reading of the word is accepted: -1 and 65535 both store 0xFFFF.
        if (!wholeNumber(value, -32768, 65535, n))
            return false;
        regs[0] = static_cast<uint16_t>(n & 0xFFFF);
        return true;
    case VT_BOOL:
        // The value is rounded before it is tested, so 0.4 is written as 0. Any other whole number
        // in range becomes 1.
        if (!wholeNumber(value, INT32_MIN, UINT32_MAX, n))
            return false;
        regs[0] = n != 0 ? 1 : 0;
        return true;
    case VT_I1:
    case VT_UI1:
        // The range spans both readings of a byte. For VT_I1, -1 stores 0xFFFF, while 200 stores
        // 0x00C8 and is read back as -56.
        if (!wholeNumber(value, -128, 255, n))
            return false;
        // I1 is sign-extended, UI1 keeps the high byte 0.
        regs[0] = layout.vt == VT_I1 && n < 0 ? static_cast<uint16_t>(n & 0xFFFF)
                                              : static_cast<uint16_t>(n & 0xFF);
        return true;
    case VT_I4:
    case VT_UI4:
        if (!wholeNumber(value, INT32_MIN, UINT32_MAX, n))
            return false;
        // High word first, as decodeValue() expects: 0x12345678 is stored as 0x1234, 0x5678.
        regs[0] = static_cast<uint16_t>((n >> 16) & 0xFFFF);
        regs[1] = static_cast<uint16_t>(n & 0xFFFF);
        return true;
    case VT_R4: {
        if (value.isNoValue() || value.isArray())
            return false;
        bool ok = false;
        const double d = value.toDouble(&ok);
        // Checked while still a double, because converting a number beyond float's range is
        // undefined.
        if (!ok || !std::isfinite(d) || std::fabs(d) > FLT_MAX)
            return false;
        floatToRegisters(static_cast<float>(d), regs);
        return true;
    }
    case VT_BSTR: {
        if (value.isNoValue() || value.isArray())
            return false;
        bool ok = false;
        const QString text = value.vt() == VT_BSTR ? value.bstr() : value.toString(&ok);
        // `ok` is set by toString() alone, so it says nothing about a value that was text already.
        if (value.vt() != VT_BSTR && !ok)
            return false;
        if (text.size() > layout.stringLength)
            return false;
        // Cleared first because the characters are ORed in below, two to a register; the registers
        // past the text stay 0.
        for (int r = 0; r < layout.registers; ++r)
            regs[r] = 0;
        for (int i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            // One byte per character is all there is room for. Earlier characters may already be
            // in `regs` when this fails.
            if (c > 0xFF)
                return false;
            const bool firstOfPair = (i % 2) == 0;
            const bool high = firstOfPair != stringLittleEndian;
            regs[i / 2] |= high ? static_cast<uint16_t>(c << 8) : static_cast<uint16_t>(c);
        }
        return true;
    }
    default:
        return false;
    }
}

std::vector<Exchange> groupReads(const std::vector<BlockSpan>& items, int maxRegisters, int maxHoles)
{
    maxRegisters = std::clamp(maxRegisters, 1, kMaxReadRegisters);
    maxHoles = std::max(maxHoles, 0);
    std::vector<Exchange> out;
    int end = 0; // end of the registers the request needs
    int coveredEnd = 0; // end of the slots seen so far in this exchange
    int holes = 0;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const BlockSpan& it = items[i];
        if (!out.empty()) {
            Exchange& ex = out.back();
            const BlockSpan& prev = items[i - 1];
            // Measured from the end of the slots, not of the needed registers, so the spare half
            // of a one-register value's slot is no hole. Overlapping or repeated parameters give
            // 0.
            const int gap = std::max(0, it.start - coveredEnd);
            // The maximum keeps a short parameter inside an earlier, longer one from shrinking the
            // request.
            const int newEnd = std::max(end, it.start + it.need);
            // Take (start, need, span) of (0, 1, 2), (2, 1, 2) and (6, 2, 2). The second has gap 0
            // and the third gap 6 - 4 = 2. With maxHoles 2 all three share one request of 8
            // registers; with maxHoles 1 the third opens its own at register 6.
            if (it.start >= prev.start && newEnd - ex.startRegister <= maxRegisters
                && holes + gap <= maxHoles) {
                ex.count += 1;
                holes += gap;
                end = newEnd;
                coveredEnd = std::max(coveredEnd, it.start + it.span);
                ex.registerCount = end - ex.startRegister;
                continue;
            }
        }
        // The limits apply to joining; a parameter that opens a request is taken whatever it
        // needs. The hole budget starts afresh with each request.
        out.push_back({ i, 1, it.start, it.need });
        end = it.start + it.need;
        coveredEnd = it.start + it.span;
        holes = 0;
    }
    return out;
}

std::vector<Exchange> groupWrites(const std::vector<BlockSpan>& items, int maxRegisters)
{
    maxRegisters = std::clamp(maxRegisters, 1, kMaxWriteRegisters);
    std::vector<Exchange> out;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const BlockSpan& it = items[i];
        if (!out.empty()) {
            Exchange& ex = out.back();
            const BlockSpan& prev = items[i - 1];
            // Counts from the request's start, so the spare registers between joined values are
            // included, but not the one after the last: (0, 1, 2) and (2, 1, 2) give 3 registers,
            // with register 1 among them.
            const int newCount = it.start + it.need - ex.startRegister;
            // Equality rules out gaps, overlaps, repeats and steps backwards alike; each of them
            // starts a new request.
            if (it.start == prev.start + prev.span && newCount <= maxRegisters) {
                ex.count += 1;
                ex.registerCount = newCount;
                continue;
            }
        }
        out.push_back({ i, 1, it.start, it.need });
    }
    return out;
}

} // namespace ulvek::device
