// CEnum: an ordered list of (value, text) pairs with an optional default text.
//
// It serves as a value list wherever a number is shown by name: the data-type
// names, Off/On, the template's enumerations and commands, the menu, page and
// recipe lists. Values are 64-bit because the menu and page lists pack
// "parent id * 65536 + id" into one value, which does not fit 32 bits once ids
// reach 32768.
#pragma once

#include <QString>

#include <vector>

// One row of a static table; a table ends with a row whose text is null.
struct CEnumItem {
    qint64 value;
    const char16_t* text;
};

class CEnum {
public:
    struct Element {
        qint64 value = 0;
        QString text;
    };

    // An empty list without a default text.
    CEnum() = default;
    // The rows of `table` up to the first null text (a null table gives an
    // empty list); `defaultText` null means no default text.
    explicit CEnum(const CEnumItem* table, const char16_t* defaultText = nullptr);
    CEnum(const CEnumItem* table, const QString& defaultText);

    void Add(qint64 value, const QString& text);
    // Removes every element; the default text stays.
    void Reset();
    void SetDefault(const QString& text);

    // Index of the first element carrying `value`, or -1.
    int FindVal(qint64 value) const;
    // The text of the first element carrying `value`; the default text when
    // there is none (empty when the list has no default text).
    QString TextOf(qint64 value) const;

    bool HasDefault() const { return !defaultText_.isNull(); }
    const QString& DefaultText() const { return defaultText_; }

    int GetCount() const { return int(items_.size()); }
    bool IsEmpty() const { return items_.empty(); }
    // Elements by index; an index outside 0..GetCount()-1 gives an element
    // with value 0 and empty text rather than reading past the list.
    const Element& operator[](int index) const;
    const Element& GetAt(int index) const { return (*this)[index]; }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<Element> items_;
    QString defaultText_; // null: no default text
};
