/*
 * Turns one field of a history record into the text of a table cell. Prepare parses the display
 * format once for each column and must run before Cell, which formats with the result. Cell takes
 * the number from Raw, scales it, and passes it through Rounded and then Converted. A field that
 * does not fit in the record ends the chain at Raw, so the cell stays empty instead of showing a
 * made-up number.
 */
#include "service/faultlog/AlarmHistoryColumn.h"

#include <QHash>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Held within the 32-bit signed range; NaN gives 0.
int64_t Clamp32(double v)
{
    // Both comparisons below are false for NaN, so without this test it would reach the cast,
    // which C++ leaves undefined.
    if (std::isnan(v))
        return 0;
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int64_t>(v); // toward zero
}

// Held within the 64-bit signed range; NaN gives 0.
int64_t Clamp64(double v)
{
    if (std::isnan(v))
        return 0;
    if (v <= -9.2233720368547758e18)
        return std::numeric_limits<int64_t>::min();
    // The bound is 2^63, because the largest int64_t has no exact double. With > in place of >=,
    // 2^63 itself would reach the cast and overflow.
    if (v >= 9.2233720368547758e18)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(v);
}

} // namespace

int HistoryTypeCode(const QString& name)
{
    static const QHash<QString, int> kTypes {
        { QStringLiteral("virtual"), 0 },
        { QStringLiteral("short"), 1 },
        { QStringLiteral("int"), 2 },
        { QStringLiteral("unsignedShort"), 3 },
        { QStringLiteral("unsignedInt"), 4 },
        { QStringLiteral("float"), 5 },
        { QStringLiteral("boolean"), 6 },
        { QStringLiteral("string4"), 7 },
        { QStringLiteral("byte"), 8 },
        { QStringLiteral("unsignedByte"), 9 },
        { QStringLiteral("digitalInput"), 10 },
        { QStringLiteral("digitalOutput"), 11 },
        { QStringLiteral("selector"), 31 },
        { QStringLiteral("ckSelector"), 32 },
    };
    // An unknown name is thus treated like "virtual", which FieldSize and Raw take as a signed
    // 16-bit field.
    return kTypes.value(name, 0);
}

int AlarmHistoryColumn::FieldSize(int fieldType)
{
    switch (fieldType) {
    case 2:
    case 4:
    case 5:
        return 4;
    case 6:
        return 1;
    default:
        return 2;
    }
}

void AlarmHistoryColumn::Prepare()
{
    // Works on a copy, so `form` stays as the template gave it. The default depends on
    // displayType, which must therefore be set before this call.
    QString f = form;
    if (f.isEmpty())
        f = displayType == 4   ? QStringLiteral("%u")
            : displayType == 5 ? QStringLiteral("%g")
                               : QStringLiteral("%d");
    m_format = DisplayFormat::parse(f);
}

bool AlarmHistoryColumn::Raw(const uint8_t* record, double* raw) const
{
    const int size = FieldSize(fieldType);
    // A 4-byte field may start at 28 at the latest: 28 passes, 29 is refused. Subtracting the size
    // from the constant avoids the overflow that offset + size could have. On false, *raw is not
    // written.
    if (offset < 0 || offset > RecordSize - size)
        return false;
    const uint8_t* p = record + offset;
    switch (fieldType) {
    case 2:
        *raw = static_cast<int32_t>(le32(p));
        return true;
    case 3:
        *raw = le16(p);
        return true;
    case 4:
        *raw = le32(p);
        return true;
    case 5: {
        // Assembling the bits first makes the result independent of the host's byte order; memcpy
        // then reinterprets them without breaking the aliasing rules.
        const uint32_t bits = le32(p);
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        *raw = f;
        return true;
    }
    case 6:
        *raw = p[0] ? 1 : 0;
        return true;
    default:
        *raw = static_cast<int16_t>(le16(p));
        return true;
    }
}

double AlarmHistoryColumn::Rounded(double value, int displayType)
{
    // Whole values skip the 32-bit clamp, so 3000000000 still reaches display type 4 intact.
    if (displayType == 5 || std::isnan(value) || value == std::trunc(value))
        return value;
    // An exact half goes toward zero: 2.5 becomes 2.95555555 and is cut to 2, while 2.6 becomes
    // 3.05555555 and is cut to 3.
    return static_cast<double>(Clamp32(value > 0 ? value + 0.45555555 : value - 0.45555555));
}

double AlarmHistoryColumn::Converted(double value, int displayType)
{
    if (displayType == 5)
        return value;
    // The narrow types keep the low bits of the whole number, as a C cast of
    // an integer does; the 32-bit default holds a value beyond its range at
    // the range's ends.
    const int64_t whole = Clamp64(value);
    // For example, 40000 gives -25536 as type 1, 300 gives 44 as type 9, and -1 gives 4294967295
    // as type 4.
    switch (displayType) {
    case 1:
        return static_cast<int16_t>(static_cast<uint16_t>(whole & 0xFFFF));
    case 3:
        return static_cast<uint16_t>(whole & 0xFFFF);
    case 4:
        return static_cast<uint32_t>(whole & 0xFFFFFFFF);
    case 8:
        return static_cast<int8_t>(static_cast<uint8_t>(whole & 0xFF));
    case 9:
        return static_cast<uint8_t>(whole & 0xFF);
    default:
        return static_cast<double>(Clamp32(value));
    }
}

QString AlarmHistoryColumn::Cell(const uint8_t* record) const
{
    double raw = 0;
    if (!Raw(record, &raw))
        return {};
    // With raw 250, offs 50 and scale 10 the value is 20.
    const double value = (raw - offs) / (scale == 0 ? 1 : scale);
    const double shown = Converted(Rounded(value, displayType), displayType);
    if (displayType == 5)
        return m_format.format(shown);
    // Converted has left a whole number of at most 32 bits here, so the cast loses nothing.
    return m_format.format(static_cast<int64_t>(shown));
}
