/*
 * Reads, writes and searches the fields of fixed-layout records by name, and copies texts into
 * fixed arrays. BindTable has to accept a descriptor first: it checks the fields against the
 * record size and fills the name map. GetValue and SetValue then get a byte address from
 * FieldAddress, which gives null for a bad row or field. SetValue and FindValue first pass the
 * caller's value through convertForField, so that what is stored or compared has the field's own
 * type. The rows belong to the derived class and are reached here through GetCount and ConstData.
 */
#include "database/ZelRecordset.h"

#include <QByteArray>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Storage size of a fixed-size field type; 0 for texts and unknown types.
int32_t scalarSize(int32_t vt)
{
    switch (vt) {
    case VT_I2:
    case VT_UI2:
        return 2;
    case VT_I4:
    case VT_R4:
    case VT_UI4:
        return 4;
    case VT_R8:
        return 8;
    // A boolean takes one byte in a record, so it cannot be copied as the two-byte VARIANT_BOOL;
    // GetValue and SetValue translate it.
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
        return 1;
    default:
        return 0;
    }
}

bool isTextField(int32_t vt)
{
    return vt == VT_LPSTR || vt == VT_LPWSTR;
}

template <typename T> T load(const uint8_t* p)
{
    // memcpy because a field may stand at any offset, and reading it through a cast pointer would
    // need proper alignment.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void store(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace

bool CopyRecText(char16_t* dst, size_t capacity, QStringView text)
{
    if (!dst || capacity == 0)
        return text.isEmpty();
    size_t n = size_t(text.size());
    // Strictly less, since one unit must remain for the zero. With capacity 4, a text of 3 units
    // fits; one of 5 is cut to 3, or to 2 if the third is a high surrogate.
    const bool fits = n < capacity;
    if (!fits) {
        n = capacity - 1;
        // A high surrogate whose low half is cut off would leave half a character.
        if (n > 0 && text[qsizetype(n - 1)].isHighSurrogate())
            --n;
    }
    if (n > 0)
        std::memcpy(dst, text.utf16(), n * sizeof(char16_t));
    // Clears the whole rest of the array, not just one unit, so no remains of a longer earlier
    // text stay in the record.
    std::memset(dst + n, 0, (capacity - n) * sizeof(char16_t));
    return fits;
}

bool CopyRecText8(char* dst, size_t capacity, QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    if (!dst || capacity == 0)
        return utf8.isEmpty();
    size_t n = size_t(utf8.size());
    const bool fits = n < capacity;
    if (!fits) {
        n = capacity - 1;
        // Back up to the start of the cut character (continuation bytes are 10xxxxxx).
        size_t start = n;
        // Reading at n is within the text, which has at least `capacity` bytes here. With capacity
        // 4, "abé" takes 4 bytes: n becomes 3, that byte continues the é, and backing up to 2
        // leaves "ab".
        while (start > 0 && (uint8_t(utf8[qsizetype(start)]) & 0xC0) == 0x80)
            --start;
        n = start;
    }
    if (n > 0)
        std::memcpy(dst, utf8.constData(), n);
    std::memset(dst + n, 0, capacity - n);
    return fits;
}

size_t RecTextLength(const char16_t* src, size_t capacity)
{
    size_t n = 0;
#ifdef __SSE2__
    // Eight units at a time while they lie inside the array: walks over
    // thousands of records measure their texts (a compare's report, the
    // grid).
    const __m128i zero = _mm_setzero_si128();
    for (; n + 8 <= capacity; n += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n));
        const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi16(units, zero));
        // Each unit gives two mask bits, hence the halving. For "ab" and its zero the lowest set
        // bit is 4, so the length is n + 2.
        if (zeros != 0)
            return n + size_t(__builtin_ctz(unsigned(zeros)) / 2);
    }
#endif
    // Finishes the last units that do not fill a block of eight, or does all the work without
    // SSE2.
    while (n < capacity && src[n] != 0)
        ++n;
    return n;
}

CZelRecordset::~CZelRecordset() = default;

bool CZelRecordset::IsAcceptableSize(int64_t n, int64_t recordSize)
{
    // The count is bounded before the product is formed. With records of 300 bytes, 800000 rows
    // (240000000 bytes) pass, while 1000000 rows exceed the 256 MiB limit.
    if (n < 0 || n > kMaxRecords || recordSize <= 0)
        return false;
    return n * recordSize <= kMaxTableBytes;
}

bool CZelRecordset::BindTable(const TABLEDEF* def)
{
    // Unbound first, so every refusal below leaves the table without a descriptor.
    m_def = nullptr;
    m_fields.clear();
    if (!def || def->recordSize <= 0 || def->fieldCount < 0 || (def->fieldCount > 0 && !def->fields))
        return false;
    for (int i = 0; i < def->fieldCount; ++i) {
        const tagFIELDDEF& f = def->fields[i];
        const int32_t scalar = scalarSize(f.vt);
        const bool sizeOk = isTextField(f.vt)
            ? (f.vt == VT_LPSTR ? f.size >= 1 : f.size >= 2 && f.size % 2 == 0)
            : scalar != 0 && f.size == scalar;
        // The sum is made in 64 bits, because a large offset plus the size could overflow 32.
        if (!f.name || !sizeOk || f.offset < 0 || int64_t(f.offset) + f.size > def->recordSize) {
            m_fields.clear();
            return false;
        }
    }
    m_def = def;
    m_fields.reserve(def->fieldCount);
    for (int i = 0; i < def->fieldCount; ++i)
        m_fields.insert(QStringView(def->fields[i].name), &def->fields[i]);
    return true;
}

const tagFIELDDEF* CZelRecordset::FindField(QStringView name) const
{
    return m_fields.value(name, nullptr);
}

bool CZelRecordset::OwnsField(const tagFIELDDEF* field) const
{
    // Accepts only pointers into the bound descriptor's array; a field of another table would
    // bring offsets that do not belong to these records.
    return m_def && field && field >= m_def->fields && field < m_def->fields + m_def->fieldCount;
}

const uint8_t* CZelRecordset::FieldAddress(int row, const tagFIELDDEF* field) const
{
    if (!OwnsField(field) || row < 0 || row >= GetCount())
        return nullptr;
    const auto* base = static_cast<const uint8_t*>(ConstData());
    if (!base)
        return nullptr;
    return base + size_t(row) * size_t(m_def->recordSize) + size_t(field->offset);
}

Variant CZelRecordset::GetValue(int row, QStringView field) const
{
    return GetValue(row, FindField(field));
}

Variant CZelRecordset::GetValue(int row, const tagFIELDDEF* field) const
{
    const uint8_t* p = FieldAddress(row, field);
    if (!p)
        return Variant();
    switch (field->vt) {
    case VT_I2:
        return Variant(load<int16_t>(p));
    case VT_I4:
        return Variant(load<int32_t>(p));
    case VT_R4:
        return Variant(load<float>(p));
    case VT_R8:
        return Variant(load<double>(p));
    case VT_BOOL:
        return Variant(*p != 0);
    case VT_I1:
        return Variant(load<int8_t>(p));
    case VT_UI1:
        return Variant(load<uint8_t>(p));
    case VT_UI2:
        return Variant(load<uint16_t>(p));
    case VT_UI4:
        return Variant(load<uint32_t>(p));
    case VT_LPSTR: {
        const char* s = reinterpret_cast<const char*>(p);
        // strnlen stops at the field's end, for a text that fills the field without a zero.
        return Variant(QString::fromUtf8(s, qsizetype(strnlen(s, size_t(field->size)))));
    }
    case VT_LPWSTR: {
        // Fields are not necessarily aligned for char16_t: copy out first.
        const size_t cap = size_t(field->size) / 2;
        QString text(qsizetype(cap), Qt::Uninitialized);
        std::memcpy(text.data(), p, cap * sizeof(char16_t));
        const qsizetype len = qsizetype(RecTextLength(reinterpret_cast<const char16_t*>(text.utf16()), cap));
        text.truncate(len);
        return Variant(text);
    }
    default:
        return Variant();
    }
}

namespace {

// The value a field of that type takes from v: SetValue's step 2.
bool convertForField(int32_t vt, const Variant& v, Variant& out)
{
    if (isTextField(vt)) {
        if (v.vt() == VT_BSTR) {
            out = v;
            return true;
        }
        return v.changeType(VT_BSTR, out);
    }
    // A value already of the right type is taken as it is, without a conversion.
    if (v.vt() == VarType(vt)) {
        out = v;
        return true;
    }
    return v.changeType(VarType(vt), out);
}

} // namespace

bool CZelRecordset::SetValue(int row, QStringView field, const Variant& value)
{
    return SetValue(row, FindField(field), value);
}

bool CZelRecordset::SetValue(int row, const tagFIELDDEF* field, const Variant& value)
{
    auto* p = const_cast<uint8_t*>(FieldAddress(row, field));
    if (!p)
        return false;
    Variant v;
    // Converted before anything is written, so a failure leaves the record unchanged.
    if (!convertForField(field->vt, value, v))
        return false;
    switch (field->vt) {
    case VT_I2:
        store(p, v.i2());
        return true;
    case VT_I4:
        store(p, v.i4());
        return true;
    case VT_R4:
        store(p, v.r4());
        return true;
    case VT_R8:
        store(p, v.r8());
        return true;
    case VT_BOOL:
        *p = v.boolVal() != 0 ? 1 : 0;
        return true;
    case VT_I1:
        store(p, v.i1());
        return true;
    case VT_UI1:
        store(p, v.ui1());
        return true;
    case VT_UI2:
        store(p, v.ui2());
        return true;
    case VT_UI4:
        store(p, v.ui4());
        return true;
    case VT_LPSTR:
        // The result is not looked at: a text too long for the field is stored cut and still
        // counts as success.
        CopyRecText8(reinterpret_cast<char*>(p), size_t(field->size), v.bstr());
        return true;
    case VT_LPWSTR: {
        const size_t cap = size_t(field->size) / 2;
        // Built in an aligned buffer and then copied, as the field itself may be unaligned. All
        // `cap` units are written, so the old text is fully replaced.
        std::vector<char16_t> buf(cap);
        CopyRecText(buf.data(), cap, v.bstr());
        std::memcpy(p, buf.data(), cap * sizeof(char16_t));
        return true;
    }
    default:
        return false;
    }
}

int CZelRecordset::FindValue(QStringView field, const Variant& value, int start) const
{
    return FindValue(FindField(field), value, start);
}

int CZelRecordset::FindValue(const tagFIELDDEF* field, const Variant& value, int start) const
{
    const int count = GetCount();
    // OwnsField also rejects null, so field->vt can be read below.
    if (count <= 0 || !OwnsField(field))
        return -1;
    // Converted once before the loop. GetValue yields the same type, so the two compare directly.
    Variant wanted;
    if (!convertForField(field->vt, value, wanted))
        return -1;
    // To find the next match, call again with the returned row plus 1; a start at or past the
    // count gives -1.
    for (int row = start < 0 ? 0 : start; row < count; ++row) {
        if (GetValue(row, field) == wanted)
            return row;
    }
    return -1;
}
