/*
 * Keeps value and text pairs in the order they were added and searches them from the front, so
 * with duplicate values the earliest one wins.
 */
#include "platform/Enum.h"

CEnum::CEnum(const CEnumItem* table, const char16_t* defaultText)
{
    if (defaultText)
        defaultText_ = QString::fromUtf16(defaultText);
    for (; table && table->text; ++table)
        Add(table->value, QString::fromUtf16(table->text));
}

CEnum::CEnum(const CEnumItem* table, const QString& defaultText)
    : CEnum(table)
{
    // A null text leaves the list without a default, while an empty but non-null one counts as a
    // default.
    defaultText_ = defaultText;
}

void CEnum::Add(qint64 value, const QString& text)
{
    items_.push_back({ value, text });
}

void CEnum::Reset()
{
    items_.clear();
}

void CEnum::SetDefault(const QString& text)
{
    defaultText_ = text;
}

int CEnum::FindVal(qint64 value) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].value == value)
            return int(i);
    return -1;
}

QString CEnum::TextOf(qint64 value) const
{
    const int i = FindVal(value);
    return i >= 0 ? items_[size_t(i)].text : defaultText_;
}

const CEnum::Element& CEnum::operator[](int index) const
{
    // Static, so the returned reference stays valid after the call.
    static const Element none;
    if (index < 0 || size_t(index) >= items_.size())
        return none;
    return items_[size_t(index)];
}
