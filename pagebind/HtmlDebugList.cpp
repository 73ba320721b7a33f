/*
 * Builds a plain text report of a page's bindings and saves it. PrintControllList starts with a
 * heading, appends the lines that TraceElement makes for each binding in the order given, and
 * hands the whole text to one file write. The Italian labels are picked by enum number, so the
 * label lists and the enums must stay in step.
 */
#include "pagebind/HtmlDebugList.h"

#include "pagebind/CtrlElement.h"
#include "pagebind/HiddenParse.h"
#include "pagebind/HtmlElement.h"
#include "platform/SafeFile.h"

namespace {

// The first text stands for code `first`: with first 1, BIND_CMD_WI (3) takes index 2. A code
// outside the list gets `otherwise`, so a value added to an enum prints the fallback until its
// text is added here.
QString pick(int code, int first, std::initializer_list<const char*> texts, const char* otherwise)
{
    const int i = code - first;
    if (i >= 0 && i < int(texts.size()))
        return QString::fromLatin1(texts.begin()[i]);
    return QString::fromLatin1(otherwise);
}

} // namespace

QString CHtmlDebugList::TraceElement(const CCtrlElement* binding)
{
    if (!binding || !binding->data)
        return {};
    const CDataElement& d = *binding->data;
    const CHtmlElement* e = binding->element;
    QString out;
    // A binding without an element is still reported, with an empty name and control type 0, which
    // prints as undefined.
    out += QStringLiteral("NOME : ") + (e ? e->GetName() : QString()) + u'\n';
    out += pick(e ? e->GetCtrlType() : 0, 1,
        { "TIPO : <Input/Text>\n", "TIPO : <Input/Button>\n", "TIPO : <Input/Checkbox>\n",
            "TIPO : <Input/Select>\n", "TIPO : <Input/Radio>\n", "TIPO : <Input/Hidden>\n",
            "TIPO : <Input/Image>\n", "TIPO : <Title>\n", "TIPO : <Pre>\n" },
        "TIPO : Undefined\n");
    out += pick(d.command, 1,
        { "CMD : Cambia pagina\n", "CMD : Legge\n", "CMD : Scrive\n", "CMD : Legge tutti\n",
            "CMD : Scrive tutti\n", "CMD : Comando generico\n", "CMD : Refresh\n", "CMD : Configurazione\n",
            "CMD : PushUp\n" },
        "CMD : Undefined\n");
    out += pick(d.attribute, 1,
        { "ATTRIBUTO : Sola lettura\n", "ATTRIBUTO : Sola scrittura\n", "ATTRIBUTO : Lettura/Scrittura\n" },
        "ATTRIBUTO :\n");
    // DI and DO are 10 and 11, outside the unbroken run 1 to 7 that the list below covers, so they
    // are tested first.
    if (d.dataType == BIND_TYPE_DI)
        out += QStringLiteral("TIPO PAR : Dig input\n");
    else if (d.dataType == BIND_TYPE_DO)
        out += QStringLiteral("TIPO PAR : Dig output\n");
    else
        out += pick(d.dataType, 1,
            { "TIPO PAR : Int\n", "TIPO PAR : Long\n", "TIPO PAR : Word\n", "TIPO PAR : Dword\n",
                "TIPO PAR : Float\n", "TIPO PAR : Bool\n", "TIPO PAR : String\n" },
            "TIPO PAR : Undefined\n");
    // Joined with + and not passed through arg, so the "%5" of a format such as "%5.2f" cannot be
    // taken for a place marker.
    out += QStringLiteral("FORMAT : ") + d.format + u'\n';
    out += d.refresh ? QStringLiteral("REFRESH : True\n") : QStringLiteral("REFRESH : False\n");
    out += QStringLiteral("TARGET : ") + d.target + u'\n';
    out += QStringLiteral("DEFVALUE : %1\n").arg(d.defValue);
    out += QStringLiteral("CHECKVAL : %1\n").arg(d.checkValue);
    out += QStringLiteral("UNCHECKVAL : %1\n").arg(d.uncheckValue);
    out += u'\n';
    return out;
}

bool CHtmlDebugList::PrintControllList(
    const QString& file, const std::vector<const CCtrlElement*>& bindings, QString* error)
{
    if (file.isEmpty())
        return true;
    // The heading is written even when no binding has a descriptor.
    QString text = QStringLiteral("Control list\n----------------\n");
    for (const CCtrlElement* b : bindings) {
        if (b && b->data)
            text += TraceElement(b);
    }
    return WriteFileAtomically(file, text.toUtf8(), error);
}
