/*
 * Sorts flag tokens into a table by known key, which Value then reads; each Parse starts afresh.
 */
#include "service/CommandLineInfo.h"

CFWCommandLineInfo::CFWCommandLineInfo(QStringList keys)
    : m_keys(std::move(keys))
{ }

void CFWCommandLineInfo::Parse(const QStringList& arguments)
{
    m_values.clear();
    m_help = false;
    for (const QString& token : arguments) {
        if (token == u"--help") {
            m_help = true;
            continue;
        }
        if (!token.startsWith(u'/') && !token.startsWith(u'-'))
            continue;
        const QStringView flag = QStringView(token).mid(1);
        // The first key in list order that fits wins, so a key that begins another one must be
        // listed after it.
        for (const QString& key : m_keys) {
            if (flag.startsWith(key, Qt::CaseInsensitive)) {
                m_values.insert(key, flag.mid(key.size()).toString());
                break;
            }
        }
    }
}

QString CFWCommandLineInfo::Value(const QString& key) const
{
    return m_values.value(key);
}
