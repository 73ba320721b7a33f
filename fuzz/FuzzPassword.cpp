// The password-string codec: a stored form from a file decodes or is refused;
// any text scrambles to a form that decodes back to its first eight
// characters, less those a drive cannot hold (outside 32..126).
#include "FuzzSupport.h"

#include "database/ParDatabase.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t key = 0;
    if (size >= sizeof key) {
        std::memcpy(&key, data, sizeof key);
        data += sizeof key;
        size -= sizeof key;
    }
    const QString input = fuzz::text(data, size);
    QString text;
    (void)CParDatabase::UnscramblePassword(input, key, text);
    const QString stored = CParDatabase::ScramblePassword(input, key);
    QString expected;
    for (QChar c : QStringView(input).left(8))
        if (c.unicode() >= 32 && c.unicode() <= 126)
            expected += c;
    QString back;
    FUZZ_CHECK(CParDatabase::UnscramblePassword(stored, key, back));
    FUZZ_CHECK(back == expected);
    return 0;
}
