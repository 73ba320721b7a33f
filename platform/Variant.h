// Variant: the generic value that crosses the program's interfaces (record
// fields by name, device values, automation arguments, script events).
//
// It keeps the VT codes and the conversion rules of the OLE VARIANT that the
// template and configuration formats, the device protocol and the automation
// clients were written against: numbers convert to and from text in en-US
// notation (locale 1033) whatever the user's locale, integer overflow fails,
// R8 to an integer rounds half to even, BOOL is -1/0.
//
// Text is UTF-16 (QString). Arrays are arrays of Variants (SAFEARRAY of
// VARIANT); they are shared on copy and copied on write.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

enum VarType : uint16_t {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_INT = 22,
    VT_UINT = 23,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_ARRAY = 0x2000, // only as VT_ARRAY | VT_VARIANT
};

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The VT_UNKNOWN payload: any object that wants to travel inside a Variant
// (a callback interface, a script object) derives from this.
class IVariantObject {
public:
    virtual ~IVariantObject() = default;
};

class Variant {
public:
    Variant() = default; // VT_EMPTY
    Variant(int16_t v);
    Variant(int32_t v);
    Variant(float v);
    Variant(double v);
    Variant(bool v); // VT_BOOL, stored as -1/0
    Variant(int8_t v);
    Variant(uint8_t v);
    Variant(uint16_t v);
    Variant(uint32_t v);
    Variant(const QString& s); // VT_BSTR
    Variant(const char16_t* s);
    Variant(const char* utf8); // VT_BSTR from UTF-8
    Variant(const std::vector<Variant>& items); // VT_ARRAY | VT_VARIANT

    static Variant null();
    static Variant error(int32_t scode); // VT_ERROR
    // An integer type (VT_INT, VT_UINT and friends, VT_BOOL, VT_ERROR) holds v cut
    // to its width as a C cast does; other types get VT_I4 v converted by
    // changeType (VT_EMPTY when that fails).
    static Variant fromInt(int32_t v, VarType vt);
    static Variant fromObject(std::shared_ptr<IVariantObject> obj); // VT_UNKNOWN

    VarType vt() const { return vt_; }
    bool isEmpty() const { return vt_ == VT_EMPTY; }
    bool isNull() const { return vt_ == VT_NULL; }
    bool isArray() const { return (vt_ & VT_ARRAY) != 0; }
    // VT_EMPTY, VT_NULL or VT_ERROR: "no value" to the device library's callers.
    bool isNoValue() const { return vt_ == VT_EMPTY || vt_ == VT_NULL || vt_ == VT_ERROR; }

    // Raw accessors: valid only for the matching vt(); others give 0 / empty.
    int16_t i2() const;
    int32_t i4() const; // VT_I4, VT_INT, VT_ERROR (the scode)
    float r4() const;
    double r8() const;
    VARIANT_BOOL boolVal() const;
    int8_t i1() const;
    uint8_t ui1() const;
    uint16_t ui2() const;
    uint32_t ui4() const; // VT_UI4, VT_UINT
    const QString& bstr() const;
    const std::vector<Variant>& array() const;
    std::vector<Variant>& arrayForWrite();
    std::shared_ptr<IVariantObject> object() const;

    // VariantChangeTypeEx(lcid 1033, no flags). False when the value cannot be
    // converted; `out` is then left untouched. Targets VT_LPSTR and VT_LPWSTR are
    // treated as VT_BSTR (the result is VT_BSTR). The rules, beyond en-US text:
    // - same type: a copy; VT_NULL, VT_ERROR, VT_UNKNOWN and arrays convert to
    //   nothing else, and nothing else converts to VT_EMPTY, VT_NULL, VT_ERROR,
    //   VT_UNKNOWN, VT_VARIANT or an array;
    // - VT_EMPTY gives 0, false or "";
    // - to an integer type: out of the type's range fails ("40000" to VT_I2,
    //   -1 to VT_UI4); R4, R8 and text round half to even (2.5 -> 2, 3.5 -> 4);
    //   NaN and infinities fail; VARIANT_TRUE to an unsigned type is all ones;
    // - to VT_R4: a finite magnitude above FLT_MAX and infinities fail, NaN stays;
    // - to VT_BOOL: non-zero is VARIANT_TRUE; NaN fails; text "True"/"False" in
    //   any case, else the text's number;
    // - to text: integers and BOOL in decimal ("-1"/"0"); R8 with 15 and R4 with
    //   7 significant digits, "1E+20"/"1E-05" outside 1E-4 <= |v| < 1E+15 (R4:
    //   1E+7); -0 as "0"; NaN and infinities as "nan", "inf", "-inf";
    // - text to a number: see vnum::parseDouble.
    bool changeType(VarType target, Variant& out) const;

    // Convenience: convert and report success through `ok` (may be null).
    double toDouble(bool* ok = nullptr) const;
    int32_t toInt(bool* ok = nullptr) const;
    QString toString(bool* ok = nullptr) const; // the VT_BSTR conversion

    // Same VT and same value; texts compare exactly; arrays element-wise.
    bool operator==(const Variant& o) const;
    bool operator!=(const Variant& o) const { return !(*this == o); }

private:
    VarType vt_ = VT_EMPTY;
    union {
        int64_t i = 0;
        double d;
        float f;
    } n_;
    QString s_;
    std::shared_ptr<std::vector<Variant>> a_;
    std::shared_ptr<IVariantObject> o_;
};

// en-US number texts, shared by Variant and the display formats.
namespace vnum {
// Parses a number the way VariantChangeTypeEx(1033) reads VT_BSTR: optional
// surrounding blanks (any Unicode white space), sign, digits with optional ","
// thousands separators between digits ("1,234.5"), "." decimal point (".5" and
// "5." too), optional exponent ("1e3", "1E-3"), or an unsigned "&H1F" hex /
// "&O17" octal number. False on anything else: "", "abc", "12abc", "1,",
// "nan", "inf", "$5", "(5)", "5-" and numbers beyond the double range; a number
// too small for a double reads as 0, and "-0" as 0.
bool parseDouble(const QString& text, double& out);
// The same without thousands separators and "&H"/"&O": a plain decimal number
// in C notation, for texts typed by users ("1,5" must not read as 15).
bool parseDecimal(const QString& text, double& out);
// R8 to text: up to 15 significant digits, exponent form "1E+20" beyond them
// (the rules of Variant::changeType to VT_BSTR).
QString formatDouble(double v);
// R4 to text: up to 7 significant digits.
QString formatFloat(float v);
// Banker's rounding to an integer in [lo, hi]; false on NaN or overflow.
bool roundToInt64(double v, int64_t lo, int64_t hi, int64_t& out);
// 0 .. 15 for an ASCII hex digit of either case, -1 for any other character.
int hexDigitValue(QChar c);
} // namespace vnum

// The text of a Variant for messages and traces; "" for empty, "null" for VT_NULL,
// "error <scode>", "object", and arrays as "[a, b]".
QString VariantToCString(const Variant& v);
