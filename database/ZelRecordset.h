// Record tables: contiguous arrays of fixed-layout records plus a static
// description of each record's persistent fields, so that generic callers
// (field access by table tag, automation, scripts) can read, write and search
// any field of any row by its name with a Variant value.
//
// Code that knows a record type works on the records directly; the by-name
// access is for generic callers. Values convert as VariantChangeTypeEx with
// locale 1033 does, whatever the user's locale.
//
// Threads: a table takes no lock. Reading from several threads at once is
// safe; any writer (SetValue, SetSize, Add...) must be alone.
#pragma once

#include "platform/Variant.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

// One persistent field of a record. vt is a VT code of platform/Variant.h:
// 2, 3, 4, 5, 11, 16, 17, 18, 19, 30 (8-bit text, UTF-8 here) or 31 (UTF-16 text).
struct tagFIELDDEF {
    const char16_t* name;
    int32_t vt;
    int32_t size; // bytes
    int32_t offset; // bytes from the start of the record
};
using FIELDDEF = tagFIELDDEF;

// One static, immutable instance per record type.
struct TABLEDEF {
    const char16_t* name;
    int32_t fieldCount;
    int32_t recordSize;
    const tagFIELDDEF* fields;
};

// Copies text into a fixed array of `capacity` UTF-16 units, always leaving
// room for the terminating zero; a cut never splits a surrogate pair. Returns
// false when the text had to be cut (the cut text is stored all the same).
bool CopyRecText(char16_t* dst, size_t capacity, QStringView text);
// The same for an 8-bit field: the text is stored as UTF-8, cut on a
// character boundary.
bool CopyRecText8(char* dst, size_t capacity, QStringView text);
// Length of a zero-terminated text that may fill its whole array.
size_t RecTextLength(const char16_t* src, size_t capacity);

template <size_t N> inline bool SetRecText(char16_t (&dst)[N], QStringView text)
{
    return CopyRecText(dst, N, text);
}
template <size_t N> inline QStringView RecTextView(const char16_t (&src)[N])
{
    return QStringView(src, qsizetype(RecTextLength(src, N)));
}
template <size_t N> inline QString RecText(const char16_t (&src)[N])
{
    return RecTextView(src).toString();
}

// Abstract table: the bound descriptor and a name -> field map.
class CZelRecordset {
public:
    // Counts beyond these are refused by SetSize: a script that asks for a
    // billion rows must get a refusal, not an out-of-memory end.
    static constexpr int kMaxRecords = 1000000;
    static constexpr int64_t kMaxTableBytes = int64_t(256) * 1024 * 1024;

    CZelRecordset() = default;
    virtual ~CZelRecordset();
    CZelRecordset(const CZelRecordset&) = delete;
    CZelRecordset& operator=(const CZelRecordset&) = delete;

    virtual int GetCount() const = 0;
    // Makes the table hold exactly n records; records added are all zero.
    // False (and nothing changes) for a negative or absurd n.
    virtual bool SetSize(int n) = 0;
    // First record, null when the table holds none.
    virtual void* GetData() = 0;
    const void* ConstData() const { return const_cast<CZelRecordset*>(this)->GetData(); }

    // Attaches the descriptor and indexes its fields by name. A null
    // descriptor, or one whose fields do not lie inside the record, is stored
    // as none and gives false.
    bool BindTable(const TABLEDEF* def);
    const TABLEDEF* GetTableDef() const { return m_def; }
    // Exact, case-sensitive; null when the table has no such field.
    const tagFIELDDEF* FindField(QStringView name) const;

    // VT_EMPTY for an empty table, a row outside 0..count-1 or an unknown field.
    Variant GetValue(int row, QStringView field) const;
    Variant GetValue(int row, const tagFIELDDEF* field) const;
    // Converts the value to the field's type (texts: to VT_BSTR) and stores it;
    // false, with the record unchanged, when the row or field does not exist
    // or the value does not convert.
    bool SetValue(int row, QStringView field, const Variant& value);
    bool SetValue(int row, const tagFIELDDEF* field, const Variant& value);
    // First row from start (below 0 counts as 0) whose field equals the
    // value converted to the field's type; exact, case-sensitive texts. -1 none.
    int FindValue(QStringView field, const Variant& value, int start) const;
    int FindValue(const tagFIELDDEF* field, const Variant& value, int start) const;

    // Whether a table of n records of that size may be made.
    static bool IsAcceptableSize(int64_t n, int64_t recordSize);

protected:
    const uint8_t* FieldAddress(int row, const tagFIELDDEF* field) const;
    bool OwnsField(const tagFIELDDEF* field) const;

private:
    const TABLEDEF* m_def = nullptr;
    QHash<QStringView, const tagFIELDDEF*> m_fields;
};

// A table of records of type T, held contiguously. T must be a plain,
// trivially copyable record with a static `tableDef`.
template <typename T> class CZelRecordsetArray : public CZelRecordset {
    static_assert(std::is_trivially_copyable_v<T>, "records are copied as bytes");
    static_assert(std::is_standard_layout_v<T>, "field offsets need a standard layout");

public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    CZelRecordsetArray() { BindTable(&T::tableDef); }

    int GetCount() const override { return int(m_rows.size()); }
    bool SetSize(int n) override
    {
        if (!IsAcceptableSize(n, int64_t(sizeof(T))))
            return false;
        m_rows.resize(size_t(n)); // value-initialised: all zero
        return true;
    }
    void* GetData() override { return m_rows.empty() ? nullptr : m_rows.data(); }

    // ---- typed access ----
    int size() const { return int(m_rows.size()); }
    bool empty() const { return m_rows.empty(); }
    T& operator[](int i) { return m_rows[size_t(i)]; }
    const T& operator[](int i) const { return m_rows[size_t(i)]; }
    // Null outside 0..count-1.
    T* GetAt(int i) { return (i >= 0 && i < size()) ? &m_rows[size_t(i)] : nullptr; }
    const T* GetAt(int i) const { return (i >= 0 && i < size()) ? &m_rows[size_t(i)] : nullptr; }
    // Appends a copy and answers its row.
    int Add(const T& rec)
    {
        m_rows.push_back(rec);
        return int(m_rows.size()) - 1;
    }
    void RemoveAt(int i)
    {
        if (i >= 0 && i < size())
            m_rows.erase(m_rows.begin() + i);
    }
    void RemoveAll()
    {
        m_rows.clear();
        m_rows.shrink_to_fit();
    }
    void Reserve(int n)
    {
        if (IsAcceptableSize(n, int64_t(sizeof(T))))
            m_rows.reserve(size_t(n));
    }
    // Row of a record of this table, -1 when the pointer is not one of ours.
    int RowOf(const T* rec) const
    {
        if (!rec || m_rows.empty() || rec < m_rows.data() || rec >= m_rows.data() + m_rows.size())
            return -1;
        return int(rec - m_rows.data());
    }
    T* data() { return m_rows.data(); }
    const T* data() const { return m_rows.data(); }
    iterator begin() { return m_rows.begin(); }
    iterator end() { return m_rows.end(); }
    const_iterator begin() const { return m_rows.begin(); }
    const_iterator end() const { return m_rows.end(); }
    // Replaces the rows by a copy of another table's rows.
    void AssignFrom(const CZelRecordsetArray<T>& other) { m_rows = other.m_rows; }

private:
    std::vector<T> m_rows;
};
