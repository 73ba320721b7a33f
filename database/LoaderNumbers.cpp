#include "database/LoaderNumbers.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace dbtext {

namespace {

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

} // namespace

int32_t LeadingInt(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text[i].unicode()))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int64_t value = 0;
    constexpr int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > limit)
            value = limit;
    }
    if (negative)
        return int32_t(-value);
    return value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int32_t(value);
}

double LeadingDouble(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text[i].unicode()))
        ++i;
    // Only ASCII can be part of a number: copy at most the plausible prefix.
    char buf[128];
    int len = 0;
    for (; i < n && len < int(sizeof buf); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80)
            break;
        buf[len++] = char(c);
    }
    const char* first = buf;
    const char* last = buf + len;
    bool negative = false;
    if (first < last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    // from_chars takes no sign of its own after ours, so "+-1" stays 0.
    if (first < last && (*first == '+' || *first == '-'))
        return 0.0;
    double value = 0.0;
    const auto res = std::from_chars(first, last, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Keep what strtod gives: HUGE_VAL for overflow, 0 for underflow.
        // from_chars leaves value untouched, so look at the exponent sign.
        bool negExp = false;
        for (const char* p = first; p < res.ptr; ++p) {
            if ((*p == 'e' || *p == 'E') && p + 1 < res.ptr && p[1] == '-')
                negExp = true;
        }
        value = negExp ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (res.ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

} // namespace dbtext
