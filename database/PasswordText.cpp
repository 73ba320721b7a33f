// Password-string parameters: the stored form of a drive password and back.
//
// The rule is ours and a drive that reads the stored form applies the same
// one, so it is written down in docs/password-strings.md with test vectors;
// change neither without the other.
#include "database/ParDatabase.h"

#include "platform/Trace.h"
#include "platform/Variant.h"

#include <bit>
#include <cmath>
#include <limits>

namespace {

constexpr int kPasswordLength = 8; // only parameters of this lenStr are coded
constexpr uint8_t kFiller = 0xFF; // a position without a printable character
const QString kTransferSuffix = QStringLiteral("1000");

// Byte i of the eight goes to word kWordOfByte[i], as its high byte when
// kHighByte[i]. Words: w0 = b3 b6, w1 = b0 b5, w2 = b7 b2, w3 = b4 b1.
constexpr int kWordOfByte[8] = { 1, 3, 2, 0, 3, 1, 0, 2 };
constexpr bool kHighByte[8] = { true, false, false, true, true, false, false, true };

struct Pads {
    uint8_t pad[8];
    bool reversed; // the direction bit
};

// A 32-bit finaliser (good avalanche): every key bit moves every pad.
uint32_t mix32(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

Pads padsOfKey(uint32_t key)
{
    // The offset keeps key 0 from giving all-zero pads (no scrambling).
    const uint32_t x = mix32(key + 0x9E3779B9u);
    Pads pads {};
    for (int i = 0; i < 8; ++i)
        pads.pad[i] = uint8_t((x >> (4 * i)) & 0xF);
    pads.reversed = (std::popcount(x) & 1) != 0;
    return pads;
}

// Position i adds its pad when i is even and subtracts it when odd; the
// direction bit swaps the two. Pads are used from the last to the first.
int padDelta(const Pads& pads, int i)
{
    const int pad = pads.pad[7 - i];
    const bool add = (i % 2 == 0) != pads.reversed;
    return add ? pad : -pad;
}

QString defaultForm(int lenStr)
{
    return QString(2 * lenStr, QChar(char16_t(kFiller)));
}

} // namespace

QString CParDatabase::ScramblePassword(const QString& text, uint32_t key)
{
    const Pads pads = padsOfKey(key);
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        const char16_t c = i < text.size() ? text[i].unicode() : char16_t(kFiller);
        // Printable ASCII only: anything else cannot travel and becomes filler.
        if (c < 32 || c > 126)
            bytes[i] = kFiller;
        else
            bytes[i] = uint8_t(int(c) + padDelta(pads, i)); // 17..141: never the filler
    }
    uint16_t words[4] = { 0, 0, 0, 0 };
    for (int i = 0; i < 8; ++i)
        words[kWordOfByte[i]] |= uint16_t(kHighByte[i] ? bytes[i] << 8 : bytes[i]);
    QString out;
    out.reserve(16);
    for (uint16_t w : words)
        out += QStringLiteral("%1").arg(w, 4, 16, QLatin1Char('0')).toUpper();
    return out;
}

bool CParDatabase::UnscramblePassword(const QString& stored, uint32_t key, QString& text)
{
    if (stored.size() != 16)
        return false;
    uint16_t words[4];
    for (int w = 0; w < 4; ++w) {
        uint16_t value = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = vnum::hexDigitValue(stored[4 * w + k]);
            if (d < 0)
                return false;
            value = uint16_t((value << 4) | d);
        }
        words[w] = value;
    }
    const Pads pads = padsOfKey(key);
    QString out;
    for (int i = 0; i < 8; ++i) {
        const uint16_t word = words[kWordOfByte[i]];
        const uint8_t b = kHighByte[i] ? uint8_t(word >> 8) : uint8_t(word & 0xFF);
        if (b == kFiller)
            continue;
        const int c = int(b) - padDelta(pads, i);
        // Another key gives another text; what is not printable is dropped so
        // that the text stays one a drive could hold.
        if (c >= 32 && c <= 126)
            out += QChar(char16_t(c));
    }
    text = out;
    return true;
}

uint32_t LoadSettings::PasswordKeyOfSetting(const QString& text)
{
    const QString setting = text.trimmed();
    if (setting.isEmpty())
        return kBuiltInPasswordKey;
    bool ok = false;
    const uint key = setting.toUInt(&ok, 0); // decimal or 0x hexadecimal
    if (!ok) {
        TraceF(TraceParDb,
            QStringLiteral("Settings/PasswordKey \"%1\" is not a number; the built-in key is used"), text);
        return kBuiltInPasswordKey;
    }
    return uint32_t(key);
}

PasswordKey CParDatabase::ResolvePasswordKey(const DBPARS* par)
{
    if (!par)
        return PasswordKey::DefaultKey();
    const DBPARS* keyPar = GetParByIpa(par->passwordIpa, PrimaryTable);
    if (!keyPar)
        return PasswordKey::DefaultKey();
    // The value cut toward zero; what no integer can hold counts as 0.
    const double v = keyPar->val;
    int64_t cut = 0;
    if (std::isfinite(v) && std::fabs(v) < 9.2e18)
        cut = int64_t(std::trunc(v));
    // One comparison for the encoder and for the recipe writer's
    // serialipaValue: both must agree on when the default key was used.
    if (double(cut) == keyPar->defVal)
        return PasswordKey::DefaultKey();
    return PasswordKey::OfValue(cut);
}

uint32_t CParDatabase::PasswordKeyBits(const PasswordKey& key)
{
    switch (key.kind) {
    case PasswordKey::Default:
        return DefaultPasswordKey();
    case PasswordKey::Value: {
        // Two's complement, the high half multiplied in: any integer gives a
        // key, and small negative values differ from small positive ones.
        const uint64_t u = uint64_t(key.value);
        return uint32_t(u) ^ uint32_t(uint32_t(u >> 32) * 0x9E3779B1u);
    }
    case PasswordKey::FromKeyParameter:
        break;
    }
    return 0; // not reached: callers resolve first
}

bool CParDatabase::EncodePasswordText(
    const DBPARS* par, bool transfer, const QString& text, QString& stored, PasswordKey key)
{
    if (!par || par->lenStr != kPasswordLength)
        return false;
    if (key.kind == PasswordKey::FromKeyParameter)
        key = ResolvePasswordKey(par);
    if (text == RecTextView(par->defValStr))
        stored = defaultForm(par->lenStr);
    else
        stored = ScramblePassword(text.left(par->lenStr), PasswordKeyBits(key));
    if (transfer)
        stored += kTransferSuffix;
    return true;
}

bool CParDatabase::DecodePasswordText(const DBPARS* par, QString& text, PasswordKey key)
{
    if (!par || par->lenStr != kPasswordLength)
        return false;
    const QStringView def = RecTextView(par->defValStr);
    if (text.isEmpty() || text == def)
        return true;
    if (text.size() != 2 * par->lenStr)
        return false;
    if (text == defaultForm(par->lenStr)) {
        text = def.toString();
        return true;
    }
    if (key.kind == PasswordKey::FromKeyParameter)
        key = ResolvePasswordKey(par);
    QString plain;
    if (!UnscramblePassword(text, PasswordKeyBits(key), plain))
        return false;
    text = plain;
    return true;
}
