// The names the simulator's options and log give its enumerations: one row
// a value, read both ways, so that a new value is one new row.
#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace ulvek::drivesim {

template <typename E> using NameRow = std::pair<E, const char*>;

// The row's name of `value`; empty for a value without a row.
template <typename E, size_t N> QString nameOf(const NameRow<E> (&rows)[N], E value)
{
    for (const NameRow<E>& r : rows)
        if (r.first == value)
            return QString::fromLatin1(r.second);
    return QString();
}

// The value named `name` exactly; nullopt for none.
template <typename E, size_t N> std::optional<E> valueNamed(const NameRow<E> (&rows)[N], const QString& name)
{
    for (const NameRow<E>& r : rows)
        if (name == QLatin1String(r.second))
            return r.first;
    return std::nullopt;
}

} // namespace ulvek::drivesim
