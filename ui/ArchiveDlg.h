// CArchiveDlg: exports a configuration with its template into a zip archive,
// or imports such an archive (the configuration to a chosen folder, the
// template into the catalog). The work is configarchive's
// (app/ConfigArchive.h); the dialog asks and tells (docs/archives.md).
//
// GUI thread only.
#pragma once

#include "app/ConfigArchive.h"

#include <QDialog>

#include <functional>

class IUserPrompt;
class QLabel;
class QLineEdit;
class QPushButton;

class CArchiveDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr unsigned IDS_ULN_FILTER = 172;
    static constexpr unsigned IDS_ZIP_FILTER = 174;
    static constexpr unsigned IDS_EXPORTED = 175;
    static constexpr unsigned IDS_NOT_EXPORTED = 176;
    static constexpr unsigned IDS_WRONG_ULN = 177;
    static constexpr unsigned IDS_IMPORTED = 178;
    static constexpr unsigned IDS_NO_OUTPUT_FOLDER = 179;
    static constexpr unsigned IDS_NOT_IMPORTED = 181;
    static constexpr unsigned IDS_ZIP_LABEL = 183;
    static constexpr unsigned IDS_WRONG_ZIP = 184;
    static constexpr unsigned IDS_EXPORT_CAPTION = 185;
    static constexpr unsigned IDS_IMPORT_CAPTION = 186;
    static constexpr unsigned IDS_EXPORT = 187;
    static constexpr unsigned IDS_IMPORT = 188;
    static constexpr unsigned IDS_CANCEL = 190;
    static constexpr unsigned IDS_ULN_LABEL = 2105;
    static constexpr unsigned IDS_REPLACE_FILE = 62040;
    static constexpr unsigned IDS_TEMPLATE_DIFFERS = 62041;
    static constexpr unsigned IDS_OTHER_ENTRIES = 62042;

    // A translated string-table text by id; empty when the table lacks it.
    using TextLookup = std::function<QString(unsigned id)>;

    CArchiveDlg(bool exportMode, const QString& catalogFolder, IUserPrompt& prompt, TextLookup texts = {},
        QWidget* parent = nullptr);

    bool IsExport() const { return m_export; }
    QString InputPath() const { return m_input; }
    QString OutputFolder() const { return m_outputFolder; }
    QString OutputFileName() const { return m_outputName; }

    // The controls, for tests and for a caller that knows the files.
    void SetInputPath(const QString& path);
    void SetOutputFolder(const QString& folder);
    // The action button: export or import with what the edits hold. True
    // when the archive or configuration was written. The dialog stays open
    // either way, as the user may correct and try again.
    bool Run();

private:
    bool runExport();
    bool runImport();
    bool inputOk() const;
    QString text(unsigned id, const char* fallback) const;

    bool m_export = true;
    QString m_catalog;
    IUserPrompt& m_prompt;
    TextLookup m_texts;
    QString m_input;
    QString m_outputFolder;
    QString m_outputName;
    QLineEdit* m_inputEdit = nullptr;
    QLineEdit* m_outputEdit = nullptr;
    QLabel* m_outputNameLabel = nullptr;
};
