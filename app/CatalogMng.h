// CCatalogMng: the device catalog, in-process. It loads catalog.xml of the
// catalog folder, answers XPath queries with live nodes of its own document
// (removing such a node removes the device from the catalog), translates its
// texts through a callback, and offers the device choice whose chosen device
// element names its template. File layout: docs/catalog.md.
#pragma once

#include "platform/Xml.h"

#include <QString>

#include <functional>
#include <vector>

class CCatalogMng {
public:
    // The translation callback: text, buffer, buffer size in characters;
    // true when it wrote a translation.
    using TranslateCallback = bool (*)(const QString& text, char16_t* buffer, int size);
    // The device choice (the user interface plugs in here): the device
    // elements on offer; answers the chosen one, or a null node.
    using Chooser = std::function<CZelXmlNode(const std::vector<CZelXmlNode>& devices, int mode)>;

    static constexpr const char* kCatalogFile = "catalog.xml";

    // From then on the catalog's texts go through the callback.
    void SetTranslateCallback(TranslateCallback callback) { m_translate = callback; }
    // Loads <folder>/catalog.xml; false when missing or not a catalog (the
    // reason in LastError).
    bool Load(const QString& folder);
    // Nodes of the catalog document; empty on a bad expression.
    std::vector<CZelXmlNode> SelectNodes(const QString& xpath) const;
    // Removes the nodes that the main program does not offer: devices without
    // a configuration section or marked alwaysHideQVNomira, then the family
    // elements that this left without devices. False when the catalog is not
    // loaded.
    bool FilterForMainProgram();
    // The language changed: texts are translated again when next shown.
    bool LanguageChanged(const QString& lang);
    // Offers the device choice (mode 3: new configuration).
    void ShowDeviceChoice(int mode);
    // The device element chosen last (its "template" attribute names the
    // template relative to the catalog folder); null when none was chosen.
    CZelXmlNode GetChosenDevice() const { return m_chosen; }
    // The device's caption through the translation callback ("Catalog§" key).
    QString DisplayCaption(const CZelXmlNode& device) const;
    // The template path of a device element, inside the catalog folder; empty
    // when the element names none or names one outside the folder.
    QString TemplatePath(const CZelXmlNode& device) const;

    void SetChooser(Chooser chooser) { m_chooser = std::move(chooser); }
    bool IsLoaded() const { return !m_doc.IsEmpty(); }
    const QString& Folder() const { return m_folder; }
    const QString& LastError() const { return m_error; }
    CZelXml& Document() { return m_doc; }

private:
    CZelXml m_doc;
    QString m_folder;
    QString m_error;
    QString m_lang;
    TranslateCallback m_translate = nullptr;
    Chooser m_chooser;
    CZelXmlNode m_chosen;
};
