/*
 * Builds an HTML table with one row per control, cycling through seven kinds of control and
 * spreading their bindings over the parameter range. A row grows in two strings side by side: the
 * visible markup goes straight to the output, while the binding text collects in its own buffer
 * and is written last, in a hidden input with the control's name. Parameter numbers and type
 * letters follow the modulo-five cycle that generateTemplate uses, so the two generators must
 * change together.
 */
#include "tests/common/PageGenerator.h"

#include <algorithm>

namespace ulvek::testing {

namespace {

// The binding letter of parameter n (from 0) of the generated template: every
// fifth is enumerated (its own type), the others cycle float, int,
// unsignedShort, short, unsignedInt.
const char* typeLetter(int n)
{
    static const char* const kLetters[] = { "", "L", "W", "I", "DW" };
    // An empty result means that no TYPE entry is written. n must not be negative, since n % 5 is
    // the array index.
    return n % 5 == 0 ? "" : kLetters[n % 5];
}

void appendNumber(QByteArray& out, long long v)
{
    out.append(QByteArray::number(v));
}

} // namespace

QByteArray generatePage(const PageShape& shape)
{
    QByteArray out;
    out.reserve(4096 + qsizetype(shape.controls) * 420);
    out.append("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
               "<title>Generated page</title>\n"
               "<style>td { padding: 2px; }</style>\n</head>\n<body>\n"
               "<input type=\"hidden\" name=\"GENERALVALUE\" value=\"REFTIME=500_4\">\n"
               "<form name=\"page\">\n<table>\n");
    const int controls = std::max(shape.controls, 0);
    const int spread = std::max(shape.parameters / std::max(controls, 1), 1);
    for (int c = 0; c < controls; ++c) {
        // Ten controls over 300 parameters give a spread of 30, so control 4 binds index 120. With
        // more controls than parameters the spread is 1 and the modulo wraps: of ten controls over
        // four parameters, control 5 gets index 1, which is ipa 2.
        const int n = (c * spread) % std::max(shape.parameters, 1); // parameter index from 0
        const int ipa = n + 1;
        QByteArray name = "C";
        appendNumber(name, c);
        QByteArray binding = "PAR=";
        appendNumber(binding, ipa);
        const QByteArray letter = typeLetter(n);
        const int kind = c % 7;
        if (kind == 2 || kind == 5) {
            // Checkboxes and images on a bit of an unsigned short.
            binding.append('.');
            // The modulo keeps the bit within 0 to 15. In the default shape control 9 is of kind 2
            // with index 450, so its binding starts PAR=451.9.
            appendNumber(binding, c % 16);
        }
        if (!letter.isEmpty() && kind != 2 && kind != 5) {
            binding.append(",TYPE=");
            binding.append(letter);
        }
        out.append("<tr><td>Parameter ");
        appendNumber(out, ipa);
        out.append("</td><td>");
        switch (kind) {
        case 0:
            out.append("<input type=\"text\" name=\"" + name + "\" size=\"8\" value=\"0\">");
            binding.append(",FRM=%.1f,CMD=WI");
            break;
        case 1:
            out.append("<input type=\"button\" name=\"" + name + "\" value=\"Set\">");
            binding.append(",CMD=WI,DEFVALUE=1");
            break;
        case 2:
            out.append("<input type=\"checkbox\" name=\"" + name + "\" value=\"1\">");
            binding.append(",CHECKVALUE=1,UNCHECKVALUE=0");
            break;
        case 3:
            out.append("<select name=\"" + name + "\">");
            for (int k = 0; k < 5; ++k) {
                out.append("<option value=\"");
                appendNumber(out, k);
                out.append("\">Choice ");
                appendNumber(out, k);
                out.append("</option>");
            }
            out.append("</select>");
            binding.append(",CMD=WI");
            break;
        case 4:
            out.append("<input type=\"radio\" name=\"" + name
                + "\" value=\"0\" checked>Off "
                  "<input type=\"radio\" name=\""
                + name + "\" value=\"1\">On");
            break;
        case 5:
            out.append("<img name=\"" + name + "\" src=\"img/off.gif\" alt=\"lamp\">");
            binding.append(",IMG=img/off.gif;img/on.gif,CMD=PU");
            break;
        default:
            out.append("<pre id=\"" + name + "\">0.0</pre>");
            binding.append(",ATTR=R,FRM=%.2f");
            break;
        }
        // Written after the switch, when the binding is complete. Nothing is escaped here, so text
        // added to a name or binding must not contain a double quote or an ampersand.
        out.append("<input type=\"hidden\" name=\"" + name + "\" value=\"" + binding + "\"></td></tr>\n");
    }
    out.append("</table>\n</form>\n</body>\n</html>\n");
    return out;
}

} // namespace ulvek::testing
