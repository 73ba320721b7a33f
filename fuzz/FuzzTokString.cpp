// Token strings: the first byte picks the separators, the rest is the text.
#include "FuzzSupport.h"

#include "platform/TokString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char16_t* const kSeparators[] = { u"", u" \t\r\n", u",;", u"=", u"\"" };
    const QStringView separators(kSeparators[data[0] % 5]);
    const QString text = fuzz::text(data + 1, size - 1);
    CTokString tokens(text, separators);
    for (int i = -1; i <= tokens.NumToks(); ++i)
        (void)tokens.Token(i); // out of range answers empty, never reads past
    return 0;
}
