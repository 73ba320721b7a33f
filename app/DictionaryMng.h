// CDictionaryMng: translates the program's texts and device templates through
// dictionaries kept as Qt Linguist files (.ts), so that translators work with
// Qt Linguist. Rules and file layout: docs/dictionary.md. Dialogs and menus
// are translated by its widget half, TranslateDlg and TranslateMenu in
// ui/DictionaryWidgets.h, with the dialog and menu contexts kept here.
//
// A text is looked up by its key: a context, "§", then the English text
// ("Ulvek_Nomira§Save changes to %s ?"). A translation that is missing,
// unfinished or whose place holders differ from the English text's is not
// used: the caller keeps the English text.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class CZelXml;

class CDictionaryMng {
public:
    CDictionaryMng() = default;

    // Loads every dictionary of the folder whose language is `lang`. An empty
    // language or a missing folder loads nothing (English texts); false then.
    // `parserConfig` and `flag` name the old lookup options and are unused.
    bool Load(const QString& lang, const QString& folder, const QString& parserConfig = {}, bool flag = true);
    // Loads one more dictionary file (a template's own); temporary ones go
    // again with RemoveTempDic. Only entries of the current language count.
    bool LoadDic(const QString& path, bool temporary = true);
    void RemoveTempDic();

    // Translation of key into text; false (text unchanged) when there is none.
    bool Translate(const QString& key, QString& text) const;
    // The same into a buffer of maxChars characters (terminator included);
    // false when there is no translation or it does not fit.
    bool Translate(const QString& key, char16_t* buffer, int maxChars) const;
    // The translation, or the English part of the key.
    QString Translate(const QString& key) const;

    // Translates the texts of a device template in place (context "Template").
    void TranslateXML(CZelXml& doc) const;

    QString GetLang() const { return m_lang; }
    // The contexts of the dialogs' and the menus' texts.
    const QString& GetDlgContext() const { return m_dlgContext; }
    void SetDlgContext(const QString& context) { m_dlgContext = context; }
    const QString& GetMenuContext() const { return m_menuContext; }
    void SetMenuContext(const QString& context) { m_menuContext = context; }
    bool TranslatePages() const { return m_translatePages; }
    void SetTranslatePages(bool on) { m_translatePages = on; }
    int EntryCount() const { return int(m_entries.size() + m_tempEntries.size()); }
    // What the loads refused, as "file:line: reason".
    const QStringList& LoadErrors() const { return m_errors; }

    // The place holders of a format text, in a canonical form: printf ones in
    // order ("%s", "%.2f"), then Qt's "%1".."%99" sorted. "%%" is no place holder.
    static QStringList Placeholders(const QString& text);
    // Whether a language code covers another: the same code ("-" and "_"
    // alike, any case), or a code without region ("de") covers each of its
    // regions ("de_DE", "de-AT"); a code with region covers only itself.
    // Dictionary files are loaded by it (the profile's language covers the
    // file's) and templates offer a language by it (the template's covers
    // the dictionary's).
    static bool LanguageCovers(const QString& general, const QString& specific);
    static QString MakeKey(const QString& context, const QString& text) { return context + u'§' + text; }

private:
    bool LoadFile(const QString& path, QHash<QString, QString>& into);
    bool LanguageMatches(const QString& fileLanguage) const;

    QString m_lang;
    QString m_dlgContext;
    QString m_menuContext;
    bool m_translatePages = true;
    QHash<QString, QString> m_entries;
    QHash<QString, QString> m_tempEntries;
    QStringList m_errors;
    mutable QSet<QString> m_reportedBad;
};
