/*
 * Describes the database records as data, so that code can reach a field by its name, type, size
 * and offset without knowing the struct. The field arrays list the persistent members, and the
 * table definitions below tie each array to its struct as the static tableDef. Sizes and offsets
 * are computed from the structs, so a moved member needs no edit here, while a renamed one stops
 * this code from compiling. The last part turns the type names of templates into type codes:
 * TypeCodeFromName handles names that carry a number and leaves the plain ones to the map of
 * TemplateTypeNames.
 */
#include "database/Records.h"

#include "database/LoaderNumbers.h"

#include <cstddef>

// A persistent field: its script name is the member's name.
#define ZEL_FIELD(T, member, vt)                                                                             \
    tagFIELDDEF                                                                                              \
    {                                                                                                        \
        u"" #member, vt, int32_t(sizeof(T::member)), int32_t(offsetof(T, member))                            \
    }
// The field count comes from the array and the record size from the struct, so a new row needs no
// other number changed. The struct's name becomes the table's name as it is spelled.
#define ZEL_TABLE(T, fields)                                                                                 \
    const TABLEDEF T::tableDef = { u"" #T, int32_t(std::size(fields)), int32_t(sizeof(T)), fields }

namespace {

// The VT_ tag is the one part of a row that does not follow the member: when a member changes its
// type, size and offset adjust themselves but the tag must be changed by hand. Sizes are in bytes,
// for the text fields too, not in characters.
const tagFIELDDEF kDbparsFields[] = {
    ZEL_FIELD(DBPARS, ipa, VT_I4),
    ZEL_FIELD(DBPARS, var, VT_BOOL),
    ZEL_FIELD(DBPARS, typeTarg, VT_I4),
    ZEL_FIELD(DBPARS, typePar, VT_I4),
    ZEL_FIELD(DBPARS, scale, VT_R8),
    ZEL_FIELD(DBPARS, offs, VT_R8),
    ZEL_FIELD(DBPARS, name, VT_LPWSTR),
    ZEL_FIELD(DBPARS, alias, VT_LPWSTR),
    ZEL_FIELD(DBPARS, typeParStr, VT_LPWSTR),
    ZEL_FIELD(DBPARS, valStr, VT_LPWSTR),
    ZEL_FIELD(DBPARS, um, VT_LPWSTR),
    ZEL_FIELD(DBPARS, descr, VT_LPWSTR),
    ZEL_FIELD(DBPARS, shortDescr, VT_LPWSTR),
    ZEL_FIELD(DBPARS, note, VT_LPWSTR),
    ZEL_FIELD(DBPARS, form, VT_LPWSTR),
    ZEL_FIELD(DBPARS, pmin, VT_LPWSTR),
    ZEL_FIELD(DBPARS, pmax, VT_LPWSTR),
    ZEL_FIELD(DBPARS, defValStr, VT_LPWSTR),
    ZEL_FIELD(DBPARS, menus, VT_LPWSTR),
    ZEL_FIELD(DBPARS, accessMode, VT_UI4),
    ZEL_FIELD(DBPARS, options, VT_LPWSTR),
    ZEL_FIELD(DBPARS, command, VT_BOOL),
    ZEL_FIELD(DBPARS, selector, VT_BOOL),
    ZEL_FIELD(DBPARS, val, VT_R8),
    ZEL_FIELD(DBPARS, defVal, VT_R8),
    ZEL_FIELD(DBPARS, lenStr, VT_I4),
    ZEL_FIELD(DBPARS, level, VT_I4),
    ZEL_FIELD(DBPARS, ipaMin, VT_I4),
    ZEL_FIELD(DBPARS, ipaMax, VT_I4),
    ZEL_FIELD(DBPARS, order, VT_I4),
    ZEL_FIELD(DBPARS, visible, VT_BOOL),
    ZEL_FIELD(DBPARS, hidden, VT_BOOL),
    ZEL_FIELD(DBPARS, inputPage, VT_LPWSTR),
    ZEL_FIELD(DBPARS, inputPageX, VT_I4),
    ZEL_FIELD(DBPARS, inputPageY, VT_I4),
    ZEL_FIELD(DBPARS, aggregable, VT_BOOL),
    ZEL_FIELD(DBPARS, passwordIpa, VT_I4),
    ZEL_FIELD(DBPARS, gridEditable, VT_BOOL),
    ZEL_FIELD(DBPARS, enabled, VT_BOOL),
};

// Here val is a 32-bit integer, while DBPARS and DBSYSCMD have a val that is a double; a field
// name alone does not settle the type.
const tagFIELDDEF kDbenumFields[] = {
    ZEL_FIELD(DBENUM, eid, VT_I4),
    ZEL_FIELD(DBENUM, val, VT_I4),
    ZEL_FIELD(DBENUM, str, VT_LPWSTR),
};

const tagFIELDDEF kDbalarmFields[] = {
    ZEL_FIELD(DBALARM, code, VT_I4),
    ZEL_FIELD(DBALARM, shortDescr, VT_LPWSTR),
    ZEL_FIELD(DBALARM, descr, VT_LPWSTR),
};

const tagFIELDDEF kDbsyscmdFields[] = {
    ZEL_FIELD(DBSYSCMD, name, VT_LPWSTR),
    ZEL_FIELD(DBSYSCMD, ipa, VT_I4),
    ZEL_FIELD(DBSYSCMD, type, VT_I4),
    ZEL_FIELD(DBSYSCMD, val, VT_R8),
    ZEL_FIELD(DBSYSCMD, valDone, VT_R8),
    ZEL_FIELD(DBSYSCMD, waitDone, VT_I4),
    ZEL_FIELD(DBSYSCMD, waitTmo, VT_BOOL),
};

const tagFIELDDEF kDbmenuFields[] = {
    ZEL_FIELD(DBMENU, mid, VT_I4),
    ZEL_FIELD(DBMENU, name, VT_LPWSTR),
    ZEL_FIELD(DBMENU, level, VT_I4),
    ZEL_FIELD(DBMENU, parent, VT_I4),
    ZEL_FIELD(DBMENU, visible, VT_BOOL),
};

// Level, parent and visible occur in DBMENU too, but offsets belong to one struct, so the two
// arrays cannot stand in for each other.
const tagFIELDDEF kDbpageFields[] = {
    ZEL_FIELD(DBPAGE, pid, VT_I4),
    ZEL_FIELD(DBPAGE, title, VT_LPWSTR),
    ZEL_FIELD(DBPAGE, source, VT_LPWSTR),
    ZEL_FIELD(DBPAGE, level, VT_I4),
    ZEL_FIELD(DBPAGE, parent, VT_I4),
    ZEL_FIELD(DBPAGE, visible, VT_BOOL),
};

const tagFIELDDEF kDbmenuposFields[] = {
    ZEL_FIELD(DBMENUPOS, mpid, VT_I4),
    ZEL_FIELD(DBMENUPOS, ipa, VT_I4),
    ZEL_FIELD(DBMENUPOS, order, VT_I4),
};

// OrderRecipeItems goes by the place of a row in the sequence table and does not look at idx.
const tagFIELDDEF kDbseqFields[] = {
    ZEL_FIELD(DBSEQ, idx, VT_I4),
    ZEL_FIELD(DBSEQ, ipa, VT_I4),
};

const tagFIELDDEF kDbpasswordFields[] = {
    ZEL_FIELD(DBPASSWORD, level, VT_I4),
    ZEL_FIELD(DBPASSWORD, passw, VT_LPWSTR),
    ZEL_FIELD(DBPASSWORD, descr, VT_LPWSTR),
};

const tagFIELDDEF kDboptFields[] = {
    ZEL_FIELD(DBOPT, name, VT_LPWSTR),
    ZEL_FIELD(DBOPT, str1, VT_LPWSTR),
    ZEL_FIELD(DBOPT, str2, VT_LPWSTR),
    ZEL_FIELD(DBOPT, str3, VT_LPWSTR),
    ZEL_FIELD(DBOPT, str4, VT_LPWSTR),
    ZEL_FIELD(DBOPT, str5, VT_LPWSTR),
};

// The value is text in this record, unlike the numeric val fields above.
const tagFIELDDEF kDbparoptFields[] = {
    ZEL_FIELD(DBPAROPT, ipa, VT_I4),
    ZEL_FIELD(DBPAROPT, optid, VT_I4),
    ZEL_FIELD(DBPAROPT, value, VT_LPWSTR),
};

} // namespace

// These definitions stand outside the unnamed namespace because a static member must be defined in
// a scope that encloses its class. They come after the arrays, whose sizes they need.
ZEL_TABLE(DBPARS, kDbparsFields);
ZEL_TABLE(DBENUM, kDbenumFields);
ZEL_TABLE(DBALARM, kDbalarmFields);
ZEL_TABLE(DBSYSCMD, kDbsyscmdFields);
ZEL_TABLE(DBMENU, kDbmenuFields);
ZEL_TABLE(DBPAGE, kDbpageFields);
ZEL_TABLE(DBMENUPOS, kDbmenuposFields);
ZEL_TABLE(DBSEQ, kDbseqFields);
ZEL_TABLE(DBPASSWORD, kDbpasswordFields);
ZEL_TABLE(DBOPT, kDboptFields);
ZEL_TABLE(DBPAROPT, kDbparoptFields);

// The map is built on the first call and then shared; the reference stays valid until static
// objects are destroyed at exit. Names match exactly, including case. Enum, command and stringex
// are absent because they carry a number and are handled in TypeCodeFromName.
const QHash<QString, int32_t>& TemplateTypeNames()
{
    static const QHash<QString, int32_t> names = {
        { QStringLiteral("virtual"), PT_VIRTUAL },
        { QStringLiteral("short"), PT_SHORT },
        { QStringLiteral("int"), PT_INT },
        { QStringLiteral("unsignedShort"), PT_UNSIGNEDSHORT },
        { QStringLiteral("unsignedInt"), PT_UNSIGNEDINT },
        { QStringLiteral("float"), PT_FLOAT },
        { QStringLiteral("boolean"), PT_BOOLEAN },
        { QStringLiteral("string4"), PT_STRING4 },
        { QStringLiteral("byte"), PT_BYTE },
        { QStringLiteral("unsignedByte"), PT_UNSIGNEDBYTE },
        { QStringLiteral("digitalInput"), PT_DIGITALINPUT },
        { QStringLiteral("digitalOutput"), PT_DIGITALOUTPUT },
        { QStringLiteral("selector"), PT_SELECTOR },
        { QStringLiteral("ckSelector"), PT_CKSELECTOR },
    };
    return names;
}

// The out parameters may be null and are written only in their own branch, so the caller must set
// both beforehand: isCommand is not reset to false here. The word may stand anywhere in the name,
// but the number is read from a fixed place: "enum12" is read from "12", "myenum5" from "um5". A
// name with several of the words goes to the first test that matches.
int32_t TypeCodeFromName(QStringView name, bool* isCommand, int32_t* lenStr)
{
    // The positions are fixed (5th, 8th, 9th character), not after the word:
    // templates in the field were written against exactly this reading.
    if (name.contains(u"enum"))
        return dbtext::LeadingInt(name.mid(4));
    if (name.contains(u"command")) {
        if (isCommand)
            *isCommand = true;
        // The number after the word is itself the type code, so "command21" gives 21; the flag
        // above is what marks it as a command.
        return dbtext::LeadingInt(name.mid(7));
    }
    if (name.contains(u"stringex")) {
        // The number is a length here and not a code: "stringex16" sets lenStr to 16, and the type
        // is PT_STRINGEX for any length.
        if (lenStr)
            *lenStr = dbtext::LeadingInt(name.mid(8));
        return PT_STRINGEX;
    }
    // A name that is not in the map gives PT_NOTYPE, which the caller has to check for. The view
    // is turned into a QString because the map is keyed by one.
    return TemplateTypeNames().value(name.toString(), PT_NOTYPE);
}
