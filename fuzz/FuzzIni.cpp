// The INI reader and writer: any bytes load; load then save settles at once
// (the second save writes what the first wrote) and keeps the entries.
#include "FuzzSupport.h"

#include "platform/Profile.h"

#include <QStringList>

namespace {

QStringList entries(const CProfile& p)
{
    QStringList all;
    for (const QString& s : p.sections())
        for (const QString& k : p.keys(s))
            all << s + u'/' + k + u'=' + p.getString(s, k);
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CProfile first;
    first.loadFromData(fuzz::bytes(data, size));
    const QByteArray saved = first.toData();
    CProfile second;
    second.loadFromData(saved);
    FUZZ_CHECK(second.toData() == saved);
    FUZZ_CHECK(entries(second) == entries(first));
    // A write lands where a read finds it.
    if (first.writeString(QStringLiteral("Fuzz"), QStringLiteral("Key"), QStringLiteral("v")))
        FUZZ_CHECK(first.getString(QStringLiteral("Fuzz"), QStringLiteral("Key")) == QLatin1String("v"));
    return 0;
}
