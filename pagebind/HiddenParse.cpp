/*
 * Turns a binding text into settings on a descriptor that the caller owns. Parse cuts the text
 * into items at commas and hands each, in text order, to parseItem, which looks at the first token
 * and writes the matching fields through target_. Two word tables map command and type words to
 * their codes, and readBit checks a bit number. The items are not weighed against each other, so a
 * later one overwrites an earlier one: "TYPE=W,TYPE=I" ends with I.
 */
#include "pagebind/HiddenParse.h"

#include "pagebind/ValueText.h"
#include "platform/TokString.h"
#include "platform/Trace.h"

using pagebind::PlainInt;
using pagebind::UpperName;

namespace {

// The binding parser passes a space as the quote: no quoting.
constexpr QChar kNoQuote = u' ';

// A bit text: decimal digits only, 0 .. 15.
bool readBit(const QString& text, int32_t& bit)
{
    // At most two characters keep v at 99 or less, so the sum below cannot overflow. "07" is
    // accepted as 7, while "007" is refused for its length.
    if (text.isEmpty() || text.size() > 2)
        return false;
    int v = 0;
    for (QChar c : text) {
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return false;
        v = v * 10 + (c.unicode() - u'0');
    }
    if (v > 15)
        return false;
    // Written only after every check, so a refused text leaves the caller's bit as it was.
    bit = v;
    return true;
}

int32_t commandCode(const QString& word)
{
    static const struct {
        const char16_t* word;
        BindCommand code;
    } kCommands[] = {
        { u"CP", BIND_CMD_CP },
        { u"RI", BIND_CMD_RI },
        { u"WI", BIND_CMD_WI },
        { u"RA", BIND_CMD_RA },
        { u"WA", BIND_CMD_WA },
        { u"RE", BIND_CMD_RE },
        { u"CD", BIND_CMD_CD },
        { u"CNF", BIND_CMD_CNF },
        { u"PU", BIND_CMD_PU },
    };
    for (const auto& c : kCommands) {
        if (word == QStringView(c.word))
            return c.code;
    }
    // An unknown word gives BIND_CMD_NONE, so "CMD=XX" clears a command set by an earlier item,
    // while a bare "CMD" keeps it.
    return BIND_CMD_NONE;
}

int32_t typeCode(const QString& word)
{
    static const struct {
        const char16_t* word;
        BindDataType code;
    } kTypes[] = {
        { u"L", BIND_TYPE_L },
        { u"I", BIND_TYPE_I },
        { u"W", BIND_TYPE_W },
        { u"DW", BIND_TYPE_DW },
        { u"S", BIND_TYPE_S },
        { u"B", BIND_TYPE_B },
        { u"F", BIND_TYPE_F },
        { u"DI", BIND_TYPE_DI },
        { u"DO", BIND_TYPE_DO },
    };
    for (const auto& t : kTypes) {
        if (word == QStringView(t.word))
            return t.code;
    }
    // An unknown word falls back to the parameter's own type. BYTE, UBYTE and STRINGEX have no
    // word in the table, so a text cannot ask for them.
    return BIND_TYPE_OWN;
}

} // namespace

CHiddenParse::CHiddenParse(CDataElement* descriptor, QStringView text)
{
    Parse(descriptor, text);
}

void CHiddenParse::Parse(CDataElement* descriptor, QStringView text)
{
    target_ = descriptor;
    if (!target_)
        return;
    const CTokString items(text, u",", kNoQuote);
    for (const QString& item : items.Tokens())
        parseItem(item);
}

void CHiddenParse::parseItem(QStringView item)
{
    CDataElement& d = *target_;
    const CTokString tokens(item, u"=_", kNoQuote);
    const int n = tokens.NumToks();
    if (n == 0)
        return;
    // Only the first token names the keyword: "TARGET=CMD_OK" is a target,
    // "PARN=X_PAR" a name; a keyword in a value is a value.
    const QString keyword = UpperName(tokens.Token(0));
    const QString value1 = tokens.Token(1);

    if (keyword == u"PAR") {
        const CTokString parts(value1, u".", kNoQuote);
        d.index = PlainInt(parts.Token(0));
        // Reset first, so that no bit survives from an earlier item: after "PAR=1205.3", a further
        // "PAR=1206" binds the whole value.
        d.bit = -1;
        if (parts.NumToks() >= 2 && !parts.Token(1).isEmpty()) {
            if (!readBit(parts.Token(1), d.bit)) {
                d.bit = CDataElement::kRefusedBit;
                TraceF(TraceHtml,
                    "binding \"%1\": bit \"%2\" is not 0..15; the binding reads and writes nothing",
                    item.toString(), parts.Token(1));
            }
        }
        d.qualifier = UpperName(tokens.Token(2));
    } else if (keyword == u"PARN") {
        // The rest of the item after the keyword and one separator, unsplit:
        // a name may hold "_" and "=".
        const qsizetype keyLength = tokens.Token(0).size();
        // For "PARN=X_PAR" the keyword is 4 long and mid(5) gives "X_PAR". A bare "PARN" gives an
        // empty name. The resets below drop a number, bit and qualifier set by an earlier PAR.
        d.parName = item.size() > keyLength ? item.mid(keyLength + 1).toString() : QString();
        d.index = -1;
        d.bit = -1;
        d.qualifier.clear();
    } else if (keyword == u"CMD") {
        if (n >= 2)
            d.command = commandCode(UpperName(value1));
    } else if (keyword == u"ATTR") {
        if (n >= 2) {
            const QString a = UpperName(value1);
            // Any word other than R or W opens both directions.
            d.attribute = a == u"R" ? BIND_ATTR_READ : a == u"W" ? BIND_ATTR_WRITE : BIND_ATTR_READWRITE;
        }
    } else if (keyword == u"FRM") {
        // A bare "FRM" clears the format, where a bare "TYPE" or "CMD" keeps the old setting.
        d.format = n >= 2 ? value1 : QString();
    } else if (keyword == u"TYPE") {
        if (n >= 2)
            d.dataType = typeCode(UpperName(value1));
    } else if (keyword == u"REF") {
        if (n >= 2)
            d.refresh = UpperName(value1) != u"F";
    } else if (keyword == u"TARGET") {
        // The value was split at "_" too, so its pieces are joined again: CMD and OK become
        // "CMD_OK". A "=" inside the value also comes back as "_".
        if (n >= 2)
            d.target = UpperName(tokens.Tokens().mid(1).join(u'_'));
    } else if (keyword == u"CHECKVALUE") {
        if (n >= 2)
            d.checkValue = PlainInt(value1);
    } else if (keyword == u"UNCHECKVALUE") {
        if (n >= 2)
            d.uncheckValue = PlainInt(value1);
    } else if (keyword == u"DEFVALUE") {
        if (n >= 2)
            d.defValue = PlainInt(value1);
    } else if (keyword == u"IMG") {
        if (n >= 2) {
            const CTokString parts(value1, u";", kNoQuote);
            // Appended, not assigned: several IMG items add up to one list. Names are parted by
            // ";" because "," already ends the item.
            d.images.append(parts.Tokens());
        }
    } else if (keyword == u"REFTIME") {
        if (n >= 2) {
            // "REFTIME=500_4" sets 500 ms and 4 bindings per round. Without the third token the
            // count goes back to -1, even if an earlier item had set it.
            d.refreshTime = PlainInt(value1);
            d.refreshCount = n >= 3 ? PlainInt(tokens.Token(2)) : -1;
        }
    } else if (keyword == u"ASSOC") {
        if (n >= 2)
            d.assoc = UpperName(value1) != u"F";
    } else if (keyword == u"ENUM") {
        // A bare "ENUM" gives 0, which stays distinct from the -1 of a text that has no ENUM.
        d.enumeration = n >= 2 ? PlainInt(value1) : 0;
    }
}
