// DisplayFormat: the printf-style display formats that templates and pages
// carry (the parameter attribute `form`, the page keyword FRM, the alarm
// history's `form`), applied without printf or scanf.
//
// A format comes from outside the program, so it is parsed once into a literal
// prefix, exactly one conversion and a literal suffix, and only that
// description is ever applied. Everything else falls back to the default (%g
// for floating values, %d for integers), and the format says why through
// isValid()/error() so that the caller can write a trace line.
//
// Accepted: "%%" as a literal anywhere; one conversion of
//   flags  - + space # 0 (repeats allowed)
//   width  0..100 digits, precision "." 0..100 digits
//   length modifiers hh h l ll L j z t q I I32 I64 (read and ignored)
//   type   d i u o x X c e E f g G
// Refused (falls back): no conversion, two conversions, "*" width or
// precision, positional "%1$d", width or precision above 100, %n, %p, %a, %s
// for numbers, any other type, a lone "%" at the end. A single "%s" is kept
// for text values only (formatText); numbers still fall back with it.
//
// Values are converted to the conversion's own kind, never reinterpreted: an
// integer conversion on a floating value rounds (to nearest, halves away from
// zero, or toward zero on request) and prints the whole number (no 32-bit
// wraparound); o, u, x and X print a negative value as its two's complement in
// 32 bits (64 bits below INT32_MIN), as C does with an int; c prints the
// character of the value's low 8 bits (Latin-1; 0 prints nothing); a floating
// conversion on an integer prints the integer's double. A floating value that
// does not fit an integer (NaN, infinities, beyond 64 bits) prints with %g.
//
// All texts are in the C/en-US notation whatever the process locale.
//
// A DisplayFormat is a small value type: copy it, keep it in a cache keyed by
// its source text; parse once, apply many times, from any thread.
#pragma once

#include "platform/Variant.h"

#include <QString>

#include <cstdint>
#include <type_traits>

class DisplayFormat {
public:
    static constexpr int kMaxWidth = 100;
    static constexpr int kMaxPrecision = 100;

    // How an integer conversion takes a floating value.
    enum class Rounding {
        Nearest, // 12.5 -> 13, -12.5 -> -13 (the default)
        TowardZero, // 12.7 -> 12, as the value texts of limits want it
    };

    // The empty format: not valid, everything falls back to the defaults.
    DisplayFormat();

    // Never fails: a format that cannot be used is returned not valid, with
    // the reason in error().
    static DisplayFormat parse(const QString& format);

    // One numeric conversion was found: format() and parse() apply it.
    bool isValid() const { return valid_; }
    // Exactly one "%s" conversion: formatText() applies it; numbers fall back.
    bool isText() const { return conv_ == 's'; }
    // Why the format falls back ("" when valid), for a trace line.
    const QString& error() const { return error_; }
    const QString& source() const { return source_; }

    // The parsed description; conversion() is 0 when not valid or text.
    char conversion() const { return valid_ ? conv_ : '\0'; }
    bool isIntegerConversion() const;
    bool isFloatConversion() const;
    int width() const { return width_; }
    int precision() const { return precision_; } // -1 when not given
    const QString& prefix() const { return prefix_; }
    const QString& suffix() const { return suffix_; }

    QString format(double value, Rounding rounding = Rounding::Nearest) const;
    QString format(float value, Rounding rounding = Rounding::Nearest) const
    {
        return format(static_cast<double>(value), rounding);
    }
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) QString format(T value)
    const { return formatInteger(static_cast<int64_t>(value)); }
    // Integer types and BOOL as integers, R4 and R8 as doubles, a text that
    // is an en-US number as that number; another text is returned as it
    // stands (through formatText() when the format is a text format).
    // VT_EMPTY, VT_NULL, VT_ERROR, objects and arrays give "".
    QString format(const Variant& value, Rounding rounding = Rounding::Nearest) const;

    // A text through a "%s" format (width, "-", precision as the most
    // characters); any other format gives the text unchanged.
    QString formatText(const QString& text) const;

    // Reads a text that a user typed into a field shown with this format:
    // surrounding white space, and the prefix and suffix when present (their
    // own white space and case ignored), are dropped; what remains must be
    // wholly one number in C notation, never grouped ("1,5" is refused):
    // x and X read hexadecimal with an optional "0x", o octal, c one Latin-1
    // character, every other conversion (and a format that falls back) a
    // decimal number with optional sign, point and exponent. NaN, infinities
    // and out-of-range numbers are refused. False leaves `out` untouched.
    bool parse(const QString& text, double& out) const;
    // As above; the number must be whole and fit 64 bits.
    bool parse(const QString& text, int64_t& out) const;

private:
    QString formatInteger(int64_t value) const;

    QString source_;
    QString prefix_;
    QString suffix_;
    QString error_;
    bool valid_ = false;
    char conv_ = '\0';
    bool minus_ = false; // left-justify
    bool plus_ = false;
    bool space_ = false;
    bool alt_ = false; // '#'
    bool zero_ = false;
    int width_ = 0;
    int precision_ = -1;
};
