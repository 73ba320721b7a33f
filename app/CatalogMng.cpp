/*
 * Loads the XML device catalog, trims it to the devices the main program offers, and answers
 * queries, captions and template paths for its elements. The methods share one parsed document, so
 * Load must succeed first: on an empty document queries give nothing and the filter fails. Nodes
 * handed out are live handles into that document, so they must not be kept across a new Load.
 */
#include "app/CatalogMng.h"

#include "platform/Path.h"
#include "platform/Trace.h"

#include <QDir>

#include <array>

bool CCatalogMng::Load(const QString& folder)
{
    m_folder = folder;
    // The previous choice is a handle into the document about to be replaced, so it is dropped
    // before loading.
    m_chosen = CZelXmlNode();
    const QString path = QDir(folder).filePath(QLatin1String(kCatalogFile));
    if (!m_doc.Load(path)) {
        m_error = m_doc.LastError();
        return false;
    }
    if (m_doc.GetRootNode().Name() != QLatin1String("catalog")) {
        m_error = QStringLiteral("%1: the root element is not \"catalog\"").arg(path);
        // Emptying the document makes IsLoaded false, so well-formed XML of another kind is not
        // queried as a catalog.
        m_doc.Clear();
        return false;
    }
    m_error.clear();
    TraceF(TraceBase, QStringLiteral("Catalog %1 loaded"), path);
    return true;
}

std::vector<CZelXmlNode> CCatalogMng::SelectNodes(const QString& xpath) const
{
    if (m_doc.IsEmpty())
        return {};
    return m_doc.SelectNodes(xpath);
}

bool CCatalogMng::FilterForMainProgram()
{
    if (m_doc.IsEmpty())
        return false;
    const std::vector<CZelXmlNode> hidden = SelectNodes(
        QStringLiteral("//deviceinfo[not(sections/@deviceconfig) or @alwaysHideQVNomira='true']"));
    // A hidden device inside another hidden one goes with the outer: removing
    // the outer frees it, so its handle must not be touched afterwards. Which
    // ones those are is settled before anything is removed.
    const auto insideAnother = [&hidden](const CZelXmlNode& node) {
        // With hidden device B inside hidden device A, the walk up from B meets A, so only A is
        // kept for removal.
        for (CZelXmlNode up = node.Parent(); !up.isNull(); up = up.Parent())
            for (const CZelXmlNode& other : hidden)
                if (up == other)
                    return true;
        return false;
    };
    std::vector<CZelXmlNode> outermost;
    for (const CZelXmlNode& node : hidden)
        if (!insideAnother(node))
            outermost.push_back(node);
    for (CZelXmlNode node : outermost) {
        // Fetched before Remove, because the node's handle must not be used afterwards.
        CZelXmlNode parent = node.Parent();
        if (parent.isNull()) {
            m_error = QStringLiteral("a device of the catalog has no parent element");
            return false;
        }
        node.Remove();
        // One level only: the family left empty goes, its parent stays.
        if (!parent.HasChildElements() && !(parent == m_doc.GetRootNode()))
            parent.Remove();
    }
    return true;
}

bool CCatalogMng::LanguageChanged(const QString& lang)
{
    m_lang = lang;
    return true;
}

void CCatalogMng::ShowDeviceChoice(int mode)
{
    // Cleared first, so without a chooser the choice reads as null and not as the previous device.
    m_chosen = CZelXmlNode();
    if (!m_chooser)
        return;
    m_chosen = m_chooser(SelectNodes(QStringLiteral("//deviceinfo[@template]")), mode);
}

QString CCatalogMng::DisplayCaption(const CZelXmlNode& device) const
{
    const QString caption = device.NodeAttribute("caption");
    if (!m_translate || caption.isEmpty())
        return caption;
    // fromUtf16 reads up to the first zero unit, so a translation has room for 511 units and its
    // terminator.
    std::array<char16_t, 512> buffer {};
    if (m_translate(caption, buffer.data(), int(buffer.size())))
        return QString::fromUtf16(buffer.data());
    return caption;
}

QString CCatalogMng::TemplatePath(const CZelXmlNode& device) const
{
    const QString relative = device.NodeAttribute("template");
    if (relative.isEmpty() || m_folder.isEmpty())
        return {};
    pathutil::Options options;
    options.confineToBase = true;
    const std::optional<QString> path = pathutil::resolve(m_folder, relative, options);
    return path.value_or(QString());
}
