/*
 * Writes a device template as XML by appending text to one byte array, section by section:
 * options, enumerations, menus with pages, then parameters. The parameters refer to the earlier
 * sections by number alone, so their loop relies on enumeration numbers running without gaps from
 * kFirstEnumeration and on menu ids doing so from 1. Variation between records comes from modulo
 * arithmetic on the loop index, with no random source. writeTemplate generates the same bytes and
 * puts them on disk through a QSaveFile.
 */
#include "tests/common/TemplateGenerator.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace ulvek::testing {

namespace {

constexpr int kTopMenus = 20;

// Indexed by the parameter index modulo five, in step with the letters of typeLetter in
// PageGenerator.cpp. The first entry is used only when the shape has no enumerations, because
// otherwise those parameters are enumerated.
const char* const kScalarTypes[] = { "float", "int", "unsignedShort", "short", "unsignedInt" };

void appendNumber(QByteArray& out, long long v)
{
    out.append(QByteArray::number(v));
}

} // namespace

QByteArray generateTemplate(const TemplateShape& shape)
{
    QByteArray out;
    // About 420 bytes per parameter with two menus and an address.
    out.reserve(4096 + qsizetype(shape.parameters) * 420 + qsizetype(shape.menus) * 80
        + qsizetype(shape.enumerations) * shape.elementsPerEnumeration * 48);

    out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!-- Generated template: ");
    appendNumber(out, shape.parameters);
    out.append(" parameters -->\n"
               "<devicetemplate>\n"
               "  <deviceinfo name=\"BENCH-DRIVE\" caption=\"Generated drive\" version=\"1.0\" "
               "deviceid=\"GEN1\">\n"
               "    <description>Template made by the generator</description>\n"
               "  </deviceinfo>\n"
               "  <deviceconfig>\n"
               "    <options>\n"
               "      <option name=\"TIMEOUTREAD\" timeout=\"250\"/>\n"
               "      <option name=\"COMBOEDIT\"/>\n"
               "    </options>\n");

    // Enumerations from kFirstEnumeration, each with a few elements. An
    // enumerated parameter carries its enumeration's number as its type code,
    // so the numbers start above the data-type codes (20 would read as a string).
    out.append("    <enums>\n");
    for (int e = kFirstEnumeration; e < kFirstEnumeration + shape.enumerations; ++e) {
        out.append("      <enum id=\"");
        appendNumber(out, e);
        out.append("\">\n");
        for (int k = 0; k < shape.elementsPerEnumeration; ++k) {
            out.append("        <elem value=\"");
            appendNumber(out, k);
            out.append("\" descr=\"Choice ");
            appendNumber(out, k);
            out.append(" of list ");
            appendNumber(out, e);
            out.append("\"/>\n");
        }
        out.append("      </enum>\n");
    }
    out.append("    </enums>\n");

    // Menus: id 0 is the root; kTopMenus menus under it, the others spread
    // evenly below those.
    const int topMenus = std::min(kTopMenus, shape.menus);
    out.append("    <menus>\n      <menu id=\"0\" level=\"0\" name=\"All\" visible=\"yes\">\n");
    int next = 1;
    for (int t = 0; t < topMenus; ++t) {
        const int topId = next++;
        const int remaining = shape.menus - topMenus;
        // The remainder goes to the first parents, one menu each: 305 menus leave 285 for 20
        // parents, so the first five get 15 children and the others 14. With no menus the loop
        // does not run, so topMenus is never a zero divisor.
        const int children = remaining / topMenus + (t < remaining % topMenus ? 1 : 0);
        out.append("        <menu id=\"");
        appendNumber(out, topId);
        out.append("\" level=\"");
        appendNumber(out, t % 3);
        out.append("\" name=\"Group ");
        appendNumber(out, topId);
        out.append("\" visible=\"yes\">\n");
        for (int c = 0; c < children; ++c) {
            out.append("          <menu id=\"");
            // Ids come depth first from the one counter: by default menu 1 has the children 2 to
            // 50, and the next top menu is 51.
            appendNumber(out, next);
            out.append("\" level=\"");
            appendNumber(out, c % 4);
            out.append("\" name=\"Menu ");
            appendNumber(out, next);
            out.append("\" visible=\"yes\"/>\n");
            ++next;
        }
        out.append("        </menu>\n");
    }
    out.append("      </menu>\n");
    if (shape.pages > 0) {
        out.append("      <page id=\"100000\" level=\"0\" title=\"Pages\" source=\"index.htm\">\n");
        // The enclosing page counts as one of shape.pages, hence the start at 1. Page ids stay
        // clear of the menu ids while there are fewer than 100000 menus.
        for (int p = 1; p < shape.pages; ++p) {
            out.append("        <page id=\"");
            appendNumber(out, 100000 + p);
            out.append("\" level=\"0\" title=\"Page ");
            appendNumber(out, p);
            out.append("\" source=\"page");
            appendNumber(out, p);
            out.append(".htm\"/>\n");
        }
        out.append("      </page>\n");
    }
    out.append("    </menus>\n");

    out.append("    <parameters>\n");
    for (int i = 0; i < shape.parameters; ++i) {
        const int ipa = i + 1;
        out.append("      <par ipa=\"");
        appendNumber(out, ipa);
        out.append("\" name=\"PAR_");
        appendNumber(out, ipa);
        out.append("\" typepar=\"");
        if (shape.enumerations > 0 && i % 5 == 0) {
            out.append("enum");
            // Dividing by 5 first makes consecutive enumerated parameters use consecutive
            // enumerations. With 200 of them, index 1005 gives 201 % 200 = 1 and so enum101.
            appendNumber(out, kFirstEnumeration + (i / 5) % shape.enumerations);
        } else {
            out.append(kScalarTypes[i % 5]);
        }
        out.append("\" typetarg=\"unsignedShort\" defval=\"");
        // The default is at most 6 and the maximum at least 100, so the default always lies within
        // the limits.
        appendNumber(out, i % 7);
        out.append("\" min=\"0\" max=\"");
        appendNumber(out, 100 + i % 900);
        out.append("\" um=\"Hz\" form=\"%.1f\" shortdescr=\"Par ");
        appendNumber(out, ipa);
        out.append("\" descr=\"Generated parameter number ");
        appendNumber(out, ipa);
        out.append("\"");
        if (shape.writeOrderEvery > 0 && i % shape.writeOrderEvery == 0) {
            out.append(" writeorder=\"");
            // The numbers fall as the index rises, by default 10000 for index 0 and 9990 for index
            // 10. The file order is the reverse of the write sequence, so a reader has to sort.
            appendNumber(out, shape.parameters - i);
            out.append("\"");
        }
        if (i % 3 == 0)
            out.append(" onchange=\"OnParChange\"");
        out.append(">\n");
        for (int m = 0; m < shape.menusPerParameter && shape.menus > 0; ++m) {
            // The result lies in 1 to shape.menus, so it names an existing menu and never the
            // root. With 1000 menus, index 3 joins menu 4 and then, from 3 * 3 + 37 = 46, menu 47.
            // The products are 64-bit so that large shapes do not overflow int, and the loop
            // condition keeps the modulo away from zero.
            const int menuId = 1 + int((qint64(i) * (2 * m + 1) + qint64(m) * 37) % shape.menus);
            out.append("        <menu id=\"");
            appendNumber(out, menuId);
            out.append("\" order=\"");
            appendNumber(out, i % 50);
            out.append("\"/>\n");
        }
        if (shape.protocolAddress) {
            out.append("        <protocol name=\"Modbus\" commaddr=\"");
            appendNumber(out, kFirstModbusIndex + i);
            out.append("\" address=\"1\"/>\n");
        }
        out.append("      </par>\n");
    }
    out.append("    </parameters>\n"
               "  </deviceconfig>\n"
               "</devicetemplate>\n");
    return out;
}

bool writeTemplate(const QString& path, const TemplateShape& shape)
{
    // QSaveFile collects the data in a temporary file until commit, so a return before that leaves
    // a file already at the path untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = generateTemplate(shape);
    // A failed write gives -1 or a short count, and either differs from the full size.
    if (file.write(data) != data.size())
        return false;
    return file.commit();
}

} // namespace ulvek::testing
