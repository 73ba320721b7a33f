/*
 * Splits a text in a single left-to-right pass in the constructor; the accessors then only read
 * the stored list.
 */
#include "platform/TokString.h"

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

} // namespace

CTokString::CTokString(QStringView text, QStringView separators, QChar quote)
{
    if (separators.isEmpty())
        separators = DefaultSeparators();
    // The scan tests for the quote before it tests for separators, so a quote that is also a
    // separator would be swallowed instead of splitting.
    const bool quoting = !quote.isNull() && !isBlank(quote) && !separators.contains(quote);
    auto isSep = [&](QChar c) { return separators.contains(c); };
    // A blank merges only if it is in the set: with "," alone, "a b" stays one token.
    auto isBlankSep = [&](QChar c) { return isBlank(c) && isSep(c); };

    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipBlankSeps = [&] {
        while (i < n && isBlankSep(text[i]))
            ++i;
    };

    skipBlankSeps();
    if (i == n)
        return;
    // Each round starts at a token's first character, or on a hard separator, which yields an
    // empty token.
    for (;;) {
        QString token;
        bool inQuote = false;
        while (i < n) {
            const QChar c = text[i];
            if (quoting && c == quote) {
                // Quotes may open mid-token: a"b,c"d gives ab,cd.
                inQuote = !inQuote;
            } else if (!inQuote && isSep(c)) {
                break;
            } else {
                token.append(c);
            }
            ++i;
        }
        tokens_.append(token);
        if (i == n)
            return;
        // text[i] is a separator. Blank ones merge with their neighbours; a
        // hard one delimits exactly once, so the token after it may be empty.
        if (isBlankSep(text[i])) {
            skipBlankSeps();
            if (i == n)
                return;
            // In "a , b" the blank leads to a comma, which is consumed below as the same
            // delimiter.
            if (!isSep(text[i]))
                continue;
        }
        ++i; // the hard separator
        skipBlankSeps();
        if (i == n) {
            tokens_.append(QString());
            return;
        }
    }
}

QString CTokString::Token(int index) const
{
    return index >= 0 && index < tokens_.size() ? tokens_.at(index) : QString();
}
