// The configuration file (.uln): the template it belongs to, the values of
// all parameters, the recipes, the connection, the note and the user
// variables.
//
// Written through a temporary file and a rename: a failed save leaves the old
// file whole, and every step that builds the document is checked. Load and
// save again gives the same bytes: numbers are written in their shortest
// form (values of float parameters as the single the drive keeps, others
// exact) and the note with "\n" line breaks only (the loader turns them into
// CR LF).
#include "database/LoaderNumbers.h"
#include "database/ParDatabase.h"

#include "platform/Trace.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

QString CParDatabase::NumberText(double value)
{
    // Whole numbers as integers ("5", not "5e+00"), everything else as the
    // shortest text that reads back to the same double.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return QString::fromLatin1(buf, result.ptr - buf);
}

namespace {

// The drive keeps a value of drive type float as a single: raw = scale x
// value + offset rounded to float (a scale of 0 counts as 1).
double scaleOf(const DBPARS& par)
{
    return par.scale == 0.0 ? 1.0 : par.scale;
}

// Doubles from FLT_MAX up to this bound (FLT_MAX and half a step) still
// round to FLT_MAX ("no value" stays itself); beyond it a single cannot hold
// them.
constexpr double kSingleOverflow = 0x1.ffffffp127;

std::optional<float> driveSingle(const DBPARS& par, double value)
{
    const double raw = scaleOf(par) * value + par.offs;
    if (!std::isfinite(raw) || std::fabs(raw) >= kSingleOverflow)
        return std::nullopt;
    if (std::fabs(raw) > double(std::numeric_limits<float>::max()))
        return std::copysign(std::numeric_limits<float>::max(), float(raw));
    return static_cast<float>(raw);
}

double valueOfSingle(const DBPARS& par, float single)
{
    return (double(single) - par.offs) / scaleOf(par);
}

// Significant digits of the number at the start of a text (leading zeros
// do not count, trailing ones do; the exponent is no digit).
int significantDigits(QStringView text)
{
    int digits = 0;
    bool leading = true;
    for (const QChar c : text.trimmed()) {
        if (c == u'e' || c == u'E')
            break;
        if (c == u'+' || c == u'-' || c == u'.')
            continue;
        if (c < u'0' || c > u'9')
            break;
        if (leading && c == u'0')
            continue;
        leading = false;
        ++digits;
    }
    return digits;
}

// More digits than any single needs to be told apart from its neighbours.
constexpr int kSingleDigits = 9;

// The note is kept with CR LF; the file gets one form of line break.
QString noteForFile(QString note)
{
    note.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    note.replace(u'\r', u'\n');
    return note;
}

} // namespace

bool CParDatabase::IsSavedAsText(const DBPARS& par)
{
    if (par.typePar == PT_STRINGEX)
        return true;
    // A string4 parameter of a numeric drive type keeps its characters in
    // the number's bytes: the number is the value, and the text follows it.
    if (par.typePar != PT_STRING4)
        return false;
    switch (par.typeTarg) {
    case PT_SHORT:
    case PT_INT:
    case PT_UNSIGNEDSHORT:
    case PT_UNSIGNEDINT:
    case PT_BYTE:
    case PT_UNSIGNEDBYTE:
        return false;
    default:
        return true;
    }
}

QString CParDatabase::ValueText(const DBPARS& par, double value)
{
    if (par.typeTarg != PT_FLOAT || !std::isfinite(value))
        return NumberText(value);
    const std::optional<float> single = driveSingle(par, value);
    // A value that is no single (typed, not yet on the drive) keeps its own
    // shortest text; reading it back gives the single the drive would keep.
    if (!single || valueOfSingle(par, *single) != value)
        return NumberText(value);
    const auto same = [&](double d) {
        const std::optional<float> s = driveSingle(par, d);
        return s && *s == *single;
    };
    if (value == std::trunc(value) && std::fabs(value) < 1e15 && same(value))
        return NumberText(value);
    char buf[64];
    for (int precision = 1; precision <= 17; ++precision) {
        const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
        double d = 0;
        std::from_chars(buf, r.ptr, d);
        if (same(d))
            return QString::fromLatin1(buf, r.ptr - buf);
    }
    return NumberText(value);
}

double CParDatabase::ValueOfText(const DBPARS& par, QStringView text)
{
    const double d = dbtext::LeadingDouble(text);
    if (par.typeTarg != PT_FLOAT || !std::isfinite(d) || significantDigits(text) > kSingleDigits)
        return d;
    const std::optional<float> single = driveSingle(par, d);
    if (!single)
        return d;
    const double v = valueOfSingle(par, *single);
    return std::isfinite(v) ? v : d;
}

std::optional<uint32_t> CParDatabase::String4Code(QStringView text)
{
    uint32_t code = 0;
    const qsizetype n = std::min<qsizetype>(text.size(), 4);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c > 255)
            return std::nullopt;
        code |= uint32_t(c) << (8 * i);
    }
    return code;
}

int CParDatabase::WriteConfiguration(const QString& path)
{
    m_lastFileError.clear();
    auto fail = [this, &path](const char* what) {
        m_lastFileError = QStringLiteral("%1: the configuration document could not be built (%2)")
                              .arg(path, QLatin1String(what));
        TraceF(TraceParDb, m_lastFileError);
        return -1;
    };

    CZelXml doc;
    CZelXmlNode root = doc.CreateDocument(QStringLiteral("configuration"));
    if (!root
        || !doc.AddProcessingInstruction(
            QStringLiteral("xml"), QStringLiteral("version='1.0' encoding='UTF-8'")))
        return fail("document");

    // The template, relative to the catalog folder (the configuration's own
    // folder when the program names none, as the loader resolves it).
    QString catalog = LoaderHost().GetCatalogPath();
    if (catalog.isEmpty())
        catalog = QFileInfo(path).absolutePath();
    const QString relative = QDir(catalog).relativeFilePath(QFileInfo(m_templatePath).absoluteFilePath());
    if (relative.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(relative))
        TraceF(TraceParDb,
            QStringLiteral("Template %1 is outside the catalog folder %2; the configuration names it as %3"),
            m_templatePath, catalog, relative);
    CZelXmlNode templateNode = root.AppendChild("template");
    CZelXmlNode deviceName;
    m_templateDoc.GoToXPath(QStringLiteral("/devicetemplate/deviceinfo/@name"), deviceName);
    if (!templateNode || !templateNode.SetText(relative)
        || !templateNode.SetAttribute("name", deviceName ? deviceName.Text() : QString()))
        return fail("template");

    CZelXmlNode variables = root.AppendChild("variables");
    if (!variables)
        return fail("variables");
    for (const DBPARS& par : m_parTable) {
        QString text;
        if (par.passwordIpa != -1) {
            // At its default the value needs no line; one that cannot be
            // coded is left out rather than written plain.
            if (RecTextView(par.valStr) == RecTextView(par.defValStr))
                continue;
            if (!EncodePasswordText(&par, false, RecText(par.valStr), text)) {
                TraceF(TraceParDb,
                    QStringLiteral("Password parameter %1 (length %2) cannot be coded; not saved"), par.ipa,
                    par.lenStr);
                continue;
            }
        } else if (IsSavedAsText(par)) {
            text = RecText(par.valStr);
        } else {
            text = ValueText(par, par.val);
        }
        CZelXmlNode parval = variables.AppendChild("parval");
        if (!parval || !parval.SetAttribute("ipa", QString::number(par.ipa)) || !parval.SetText(text))
            return fail("parval");
    }

    CZelXmlNode recipes = root.AppendChild("recipes");
    if (!recipes)
        return fail("recipes");
    for (const std::unique_ptr<DBRECIPE>& recipe : m_recipes) {
        CZelXmlNode recipeNode = recipes.AppendChild("recipe");
        if (!recipeNode || !recipeNode.SetAttribute("name", recipe->name))
            return fail("recipe");
        for (const DBRECIPEITEM& item : recipe->items) {
            const DBPARS* par = GetParByIpa(item.ipa, PrimaryTable);
            if (!par)
                continue;
            QString text;
            if (par->passwordIpa != -1) {
                // The default text is written in its default form: leaving
                // the item out would drop it from the recipe.
                if (!EncodePasswordText(par, false, item.text, text))
                    continue;
            } else if (IsSavedAsText(*par)) {
                text = item.text;
            } else {
                text = ValueText(*par, item.value);
            }
            CZelXmlNode parNode = recipeNode.AppendChild("par");
            if (!parNode || !parNode.SetAttribute("ipa", QString::number(item.ipa)) || !parNode.SetText(text))
                return fail("recipe item");
        }
    }

    CZelXmlNode targets = root.AppendChild("targets");
    CZelXmlNode note = root.AppendChild("note");
    if (!targets || !note || !note.SetText(noteForFile(m_note)))
        return fail("targets and note");
    CZelXmlNode target = targets.AppendChild("target");
    if (!target || !target.SetAttribute("connection", GetConnection()))
        return fail("target");

    CZelXmlNode userVars = root.AppendChild("uservars");
    if (!userVars)
        return fail("uservars");
    for (auto it = m_configVars.constBegin(); it != m_configVars.constEnd(); ++it) {
        CZelXmlNode var = userVars.AppendChild("var");
        if (!var || !var.SetAttribute("name", it.key()))
            return fail("var");
        const bool ok
            = m_options.newScriptVar ? var.AppendCData(it.value()) : var.SetAttribute("value", it.value());
        if (!ok)
            return fail("var value");
    }

    if (!doc.Save(path)) {
        m_lastFileError = doc.LastError();
        TraceF(TraceParDb, QStringLiteral("Configuration not saved: %1"), m_lastFileError);
        return 1;
    }
    return 0;
}

bool CParDatabase::SaveConfiguration(const QString& path)
{
    if (WriteConfiguration(path) != 0)
        return false;
    // From now on the template's own variables and recipes are the
    // configuration's: they are in the file.
    m_bareTemplate = false;
    return true;
}
