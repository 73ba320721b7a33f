/*
 * Keeps one process-wide table of texts by id and fills it from a text file.
 * LoadResourceStringTable picks the file, the path overload of SetResourceStringTable reads and
 * parses it, and the other overload puts the finished table in place under the mutex.
 * GetResourceString looks up under the same mutex and returns a copy, so a table can be replaced
 * while other threads read. Before the first load every lookup gives an empty text.
 */
#include "platform/ResourceString.h"

#include "platform/Trace.h"

#include <QFile>

#include <mutex>

namespace {

std::mutex g_tableMutex;
QHash<unsigned, QString> g_table;

// Works in one pass from left to right, so an escaped backslash followed by n yields a backslash
// and an n, not a line feed.
QString unescape(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A backslash at the very end has no partner and is kept.
        if (c != u'\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        switch (text[i + 1].unicode()) {
        case u'n':
            out += u'\n';
            break;
        case u't':
            out += u'\t';
            break;
        case u'r':
            out += u'\r';
            break;
        case u'\\':
            out += u'\\';
            break;
        default: // not an escape: the backslash stays, as in a Windows path
            out += c;
            // Continues the for loop, bypassing the extra step below, so the character after the
            // backslash is handled on its own in the next round.
            continue;
        }
        ++i;
    }
    return out;
}

} // namespace

QHash<unsigned, QString> ParseStringTable(const QByteArray& data, const QString& source, QStringList* errors)
{
    QHash<unsigned, QString> table;
    const auto report = [&](int line, const QString& reason) {
        if (errors)
            *errors += QStringLiteral("%1:%2: %3").arg(source).arg(line).arg(reason);
    };

    QString text = QString::fromUtf8(data);
    // Left in place, the byte order mark would stick to the first id and make its number
    // unreadable.
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    const QStringList rows = text.split(u'\n');
    for (int n = 0; n < rows.size(); ++n) {
        QStringView row = rows[n];
        if (row.endsWith(u'\r'))
            row.chop(1);
        // The # counts only in the first column; after a blank the line is parsed as an entry.
        if (row.trimmed().isEmpty() || row.startsWith(u'#'))
            continue;
        // The first tab divides the line; later ones belong to the text.
        const qsizetype tab = row.indexOf(u'\t');
        if (tab < 0) {
            report(n + 1, QStringLiteral("no tab between id and text"));
            continue;
        }
        bool ok = false;
        // Base 10 is fixed: 010 reads as 10, and 0x10 is rejected.
        const uint id = row.left(tab).trimmed().toUInt(&ok, 10);
        if (!ok) {
            report(n + 1, QStringLiteral("\"%1\" is not a string id").arg(row.left(tab)));
            continue;
        }
        if (table.contains(id)) {
            report(n + 1, QStringLiteral("id %1 given twice, the first text is kept").arg(id));
            continue;
        }
        table.insert(id, unescape(row.mid(tab + 1)));
    }
    return table;
}

bool SetResourceStringTable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        TraceF(TraceBase, QStringLiteral("String table %1 not loaded: %2"), path, file.errorString());
        return false;
    }
    QStringList errors;
    QHash<unsigned, QString> table = ParseStringTable(file.readAll(), path, &errors);
    for (const QString& e : errors)
        Trace(TraceBase, QStringLiteral("String table ") + e);
    // Replaces the whole table even when lines were skipped; ids of the previous table are not
    // carried over.
    SetResourceStringTable(std::move(table));
    return true;
}

void SetResourceStringTable(QHash<unsigned, QString> table)
{
    std::lock_guard lock(g_tableMutex);
    g_table = std::move(table);
}

bool LoadResourceStringTable(const QString& program)
{
    const QString name = QStringLiteral("/strings/") + program + QStringLiteral(".txt");
    QStringList candidates { QLatin1Char(':') + name };
#ifdef ULVEK_RESOURCE_DIR
    candidates += QStringLiteral(ULVEK_RESOURCE_DIR) + name;
#endif
    for (const QString& path : candidates) {
        // The first existing file decides: if it cannot be read, the next candidate is not tried.
        if (QFile::exists(path))
            return SetResourceStringTable(path);
    }
    TraceF(TraceBase, QStringLiteral("No string table for %1"), program);
    return false;
}

QString GetResourceString(unsigned id)
{
    {
        // Held for the lookup and the copy only; the trace line below is written after its
        // release.
        std::lock_guard lock(g_tableMutex);
        const auto it = g_table.constFind(id);
        if (it != g_table.constEnd())
            return *it;
    }
    TraceF(TraceBase, QStringLiteral("GetResourceString: no string %1"), id);
    return {};
}
