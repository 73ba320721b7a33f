/*
 * Loads translations from .ts files and applies them to single texts and to whole template
 * documents. LoadFile reads one file into a scratch table, and Load or LoadDic merges that table
 * only when the file was good. Lookups try the temporary entries before the permanent ones and
 * drop a translation whose place holders differ from the English text. Load must run first, as it
 * sets the language that files are matched against and clears what was loaded before.
 */
#include "app/DictionaryMng.h"

#include "platform/Trace.h"
#include "platform/Xml.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

const QString kTemplateContext = QStringLiteral("Template");

// Template texts the dictionary translates: element name -> attributes.
struct TranslatedAttr {
    const char* element;
    const char* attribute;
};
// Each row becomes one search in TranslateXML: the first gives //par[@descr].
constexpr TranslatedAttr kTemplateAttrs[] = {
    { "par", "descr" },
    { "par", "shortdescr" },
    { "par", "um" },
    { "par", "note" },
    { "elem", "descr" },
    { "menu", "name" },
    { "page", "title" },
    { "alarm", "descr" },
    { "password", "descr" },
    { "deviceinfo", "caption" },
    { "customcommand", "caption" },
};

} // namespace

QStringList CDictionaryMng::Placeholders(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(
        "%(%|[-+ "
        "#0]*(?:\\d+|\\*)?(?:\\.(?:\\d+|\\*))?(?:hh|h|ll|l|L|q|j|z|t|I64)?[diouxXeEfgGcsSpn]|\\d{1,2})"));
    QStringList printfStyle;
    QStringList qtStyle;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString placeholder = m.captured(0);
        // A doubled percent sign takes no argument, so a translation may have more or fewer of
        // them.
        if (placeholder == QLatin1String("%%"))
            continue;
        const QString body = placeholder.mid(1);
        bool allDigits
            = !body.isEmpty() && std::all_of(body.begin(), body.end(), [](QChar c) { return c.isDigit(); });
        (allDigits ? qtStyle : printfStyle) << placeholder;
    }
    // Qt place holders carry their number, so a translation may reorder them: "%1 %2" and "%2 %1"
    // give the same list. Printf ones take arguments by position and must keep their order.
    std::sort(qtStyle.begin(), qtStyle.end());
    return printfStyle + qtStyle;
}

bool CDictionaryMng::LanguageCovers(const QString& general, const QString& specific)
{
    const QString wide = QString(general).trimmed().replace(u'-', u'_');
    const QString narrow = QString(specific).trimmed().replace(u'-', u'_');
    // An empty language covers nothing, so a file that states no language is passed over.
    if (wide.isEmpty() || narrow.isEmpty())
        return false;
    if (narrow.compare(wide, Qt::CaseInsensitive) == 0)
        return true;
    return !wide.contains(u'_') && narrow.section(u'_', 0, 0).compare(wide, Qt::CaseInsensitive) == 0;
}

bool CDictionaryMng::LanguageMatches(const QString& fileLanguage) const
{
    // "de" matches "de", "de_DE" and "de-AT"; "de_DE" matches only itself.
    return LanguageCovers(m_lang, fileLanguage);
}

// False can mean an unreadable or broken file, another language or no usable text; only the first
// two add to m_errors. Texts go into `into` while reading, so after a parse error it holds a part
// of the file.
bool CDictionaryMng::LoadFile(const QString& path, QHash<QString, QString>& into)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_errors << QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    QString translation;
    bool usable = false;
    bool languageChecked = false;
    int added = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // This is a view into the reader, so it must not be used once readElementText has
            // moved on.
            const auto name = xml.name();
            if (name == QLatin1String("TS")) {
                languageChecked = true;
                if (!LanguageMatches(xml.attributes().value(QLatin1String("language")).toString()))
                    return false; // another language: not an error
            } else if (name == QLatin1String("context")) {
                context.clear();
            } else if (name == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (name == QLatin1String("message")) {
                source.clear();
                translation.clear();
                // Plural messages are left out, as their translation is a set of forms while the
                // table holds one text per key.
                usable = xml.attributes().value(QLatin1String("numerus")) != QLatin1String("yes");
            } else if (name == QLatin1String("source")) {
                source = xml.readElementText();
            } else if (name == QLatin1String("translation")) {
                const auto type = xml.attributes().value(QLatin1String("type"));
                if (type == QLatin1String("unfinished") || type == QLatin1String("obsolete")
                    || type == QLatin1String("vanished"))
                    usable = false;
                // Child elements are allowed and their text is kept. By default the reader would
                // raise an error at the first one.
                translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            // Stored at the end of the message, when source and translation are both known in
            // whichever order they came. A key that occurs again replaces the earlier text.
            if (usable && !source.isEmpty() && !translation.isEmpty()) {
                into.insert(MakeKey(context, source), translation);
                ++added;
            }
        }
    }
    if (xml.hasError()) {
        m_errors << QStringLiteral("%1:%2: %3").arg(path).arg(xml.lineNumber()).arg(xml.errorString());
        TraceF(TraceBase, QStringLiteral("Dictionary %1 refused at line %2: %3"), path, xml.lineNumber(),
            xml.errorString());
        return false;
    }
    // Well-formed XML without a TS element is no dictionary, but is not recorded as an error.
    if (!languageChecked)
        return false;
    TraceF(TraceBase, QStringLiteral("Dictionary %1: %2 texts"), path, added);
    return added > 0;
}

bool CDictionaryMng::Load(const QString& lang, const QString& folder, const QString& parserConfig, bool flag)
{
    (void)parserConfig;
    (void)flag;
    // Set before any file is read because LanguageMatches compares against it. The temporary
    // entries go as well, so a temporary dictionary must be loaded again after a change of
    // language.
    m_lang = lang;
    m_entries.clear();
    m_tempEntries.clear();
    m_errors.clear();
    m_reportedBad.clear();
    if (lang.isEmpty())
        return false;
    const QDir dir(folder);
    if (!dir.exists())
        return false;
    bool any = false;
    const QStringList files
        = dir.entryList({ QStringLiteral("*.ts") }, QDir::Files | QDir::Readable, QDir::Name);
    // Files come in name order and later ones overwrite equal keys, so "b.ts" wins over "a.ts".
    for (const QString& name : files) {
        QHash<QString, QString> entries;
        if (LoadFile(dir.filePath(name), entries)) {
            any = true;
            for (auto it = entries.cbegin(); it != entries.cend(); ++it)
                m_entries.insert(it.key(), it.value());
        }
    }
    return any;
}

bool CDictionaryMng::LoadDic(const QString& path, bool temporary)
{
    // The scratch table keeps the texts of a file that breaks off halfway out of the live ones.
    QHash<QString, QString> entries;
    if (!LoadFile(path, entries))
        return false;
    QHash<QString, QString>& into = temporary ? m_tempEntries : m_entries;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        into.insert(it.key(), it.value());
    return true;
}

void CDictionaryMng::RemoveTempDic()
{
    m_tempEntries.clear();
}

bool CDictionaryMng::Translate(const QString& key, QString& text) const
{
    // A temporary entry hides the permanent one even when its place holders are refused below;
    // there is no second lookup.
    auto it = m_tempEntries.constFind(key);
    if (it == m_tempEntries.cend()) {
        it = m_entries.constFind(key);
        if (it == m_entries.cend())
            return false;
    }
    // The English text follows the separator: "Template§Speed" gives "Speed". A key without one is
    // itself the English text.
    const qsizetype sep = key.indexOf(u'§');
    const QString english = sep >= 0 ? key.mid(sep + 1) : key;
    // A translation used as a format must ask for the same values, else
    // formatting it would read arguments that are not there.
    if (Placeholders(english) != Placeholders(it.value())) {
        // Each bad key is traced once until the next Load, so a text that is looked up often does
        // not flood the trace.
        if (!m_reportedBad.contains(key)) {
            m_reportedBad.insert(key);
            TraceF(TraceBase,
                QStringLiteral("Dictionary: translation of \"%1\" has other place holders, not used"), key);
        }
        return false;
    }
    text = it.value();
    return true;
}

bool CDictionaryMng::Translate(const QString& key, char16_t* buffer, int maxChars) const
{
    QString text;
    // The terminating zero needs a place too: ten characters require maxChars of at least 11. On
    // false the buffer is left as it was; nothing is cut short.
    if (!buffer || maxChars <= 0 || !Translate(key, text) || text.size() >= maxChars)
        return false;
    std::copy(text.utf16(), text.utf16() + text.size(), buffer);
    buffer[text.size()] = 0;
    return true;
}

QString CDictionaryMng::Translate(const QString& key) const
{
    QString text;
    if (Translate(key, text))
        return text;
    // Falls back to the English part of the key, so the caller has a text to show without a
    // translation.
    const qsizetype sep = key.indexOf(u'§');
    return sep >= 0 ? key.mid(sep + 1) : key;
}

void CDictionaryMng::TranslateXML(CZelXml& doc) const
{
    if (doc.IsEmpty() || EntryCount() == 0)
        return;
    for (const TranslatedAttr& ta : kTemplateAttrs) {
        const std::vector<CZelXmlNode> nodes = doc.SelectNodes(
            QStringLiteral("//%1[@%2]").arg(QLatin1String(ta.element), QLatin1String(ta.attribute)));
        for (CZelXmlNode node : nodes) {
            QString text = node.NodeAttribute(ta.attribute);
            // `text` is both source and target: the key is built from it before the call, and it
            // changes only when a translation is found.
            if (!text.isEmpty() && Translate(MakeKey(kTemplateContext, text), text))
                node.SetAttribute(ta.attribute, text);
        }
    }
    // Commands carry their text in the third attribute, whatever its name.
    for (CZelXmlNode commands : doc.SelectNodes(QStringLiteral("/devicetemplate/deviceconfig/commands"))) {
        for (CZelXmlNode command : commands.ChildElements()) {
            const auto attrs = command.Attributes();
            QString text;
            // Commands with fewer than three attributes are skipped, and the new text goes back
            // under the name the third one has.
            if (attrs.size() >= 3 && Translate(MakeKey(kTemplateContext, attrs[2].value), text))
                command.SetAttribute(attrs[2].name, text);
        }
    }
    for (CZelXmlNode description :
        doc.SelectNodes(QStringLiteral("/devicetemplate/deviceinfo/description"))) {
        QString text = description.Text();
        if (Translate(MakeKey(kTemplateContext, text), text))
            description.SetText(text);
    }
}
