/*
 * Collects an input file and an output folder, checks them and hands the work to configarchive,
 * reporting the outcome through the prompt. Edits, browse buttons and outside callers all go
 * through the two path setters, which keep the members and the edits in step. Run then works from
 * the members alone and branches to export or import by the mode fixed at construction. During an
 * import, configarchive calls back into DialogQuestions for decisions. Texts come from the lookup,
 * with an English fallback beside each id.
 */
#include "ui/ArchiveDlg.h"

#include "document/DocSeams.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// "Text (*.uln)|*.uln|All Files (*.*)|*.*||" -> "Text (*.uln);;All Files (*)":
// the string table keeps the pairs of description and pattern.
QString QtFilter(const QString& table)
{
    // Skipping empty parts removes what the closing "||" would add. The loop needs i + 1 to exist,
    // so a last description without a pattern is dropped.
    const QStringList parts = table.split(u'|', Qt::SkipEmptyParts);
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        // In a Qt filter "*.*" would match only names with a dot, while "*" takes every file.
        // Several patterns are separated by spaces, so "*.a;*.b" becomes "*.a *.b".
        pattern.replace(QStringLiteral("*.*"), QStringLiteral("*")).replace(u';', u' ');
        // The description is cut at its first " (", as the pattern is appended anew: "Text
        // (*.uln)" gives "Text" and then "Text (*.uln)".
        filters << QStringLiteral("%1 (%2)").arg(parts[i].section(QStringLiteral(" ("), 0, 0), pattern);
    }
    return filters.join(QStringLiteral(";;"));
}

// Turns the questions of a running import into message boxes. It keeps only a reference to the
// prompt, so it must not outlive it; runImport holds it as a local for the length of one call.
class DialogQuestions : public configarchive::IArchiveQuestions {
public:
    DialogQuestions(IUserPrompt& prompt, std::function<QString(unsigned, const char*)> text)
        : m_prompt(prompt)
        , m_text(std::move(text))
    { }

    bool ReplaceConfiguration(const QString& path) override
    {
        const QString question = m_text(CArchiveDlg::IDS_REPLACE_FILE, "%s already exists.\nReplace it?")
                                     .replace(QStringLiteral("%s"), QDir::toNativeSeparators(path));
        // Only an explicit Yes allows the replacement; any other answer counts as a refusal.
        return m_prompt.MessageBox(question, mb::YesNo | mb::IconQuestion) == mb::IdYes;
    }

    configarchive::TemplateChoice TemplateDiffers(const QString& path) override
    {
        // Keeping the catalog's template is the safe answer: nobody is there
        // to choose in an unattended session.
        if (!m_prompt.CanAsk())
            return configarchive::TemplateChoice::Keep;
        const QString question = m_text(CArchiveDlg::IDS_TEMPLATE_DIFFERS,
            "The device template %s in the catalog differs from the archive's.\n\n"
            "Yes: replace it with the archive's\nNo: keep the catalog's\nCancel: import nothing")
                                     .replace(QStringLiteral("%s"), QDir::toNativeSeparators(path));
        switch (m_prompt.MessageBox(question, mb::YesNoCancel | mb::IconQuestion)) {
        case mb::IdYes:
            return configarchive::TemplateChoice::Replace;
        case mb::IdCancel:
            return configarchive::TemplateChoice::Cancel;
        // No lands here together with any answer not named above, so nothing but Yes replaces the
        // template.
        default:
            return configarchive::TemplateChoice::Keep;
        }
    }

private:
    IUserPrompt& m_prompt;
    std::function<QString(unsigned, const char*)> m_text;
};

} // namespace

// The prompt is kept by reference and must outlive the dialog. An empty texts function is allowed,
// as text() tests it before the call.
CArchiveDlg::CArchiveDlg(
    bool exportMode, const QString& catalogFolder, IUserPrompt& prompt, TextLookup texts, QWidget* parent)
    : QDialog(parent)
    , m_export(exportMode)
    , m_catalog(catalogFolder)
    , m_prompt(prompt)
    , m_texts(std::move(texts))
{
    setWindowTitle(m_export ? text(IDS_EXPORT_CAPTION, "Export Configuration")
                            : text(IDS_IMPORT_CAPTION, "Import Configuration"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);

    grid->addWidget(
        new QLabel(
            m_export ? text(IDS_ULN_LABEL, "Uln Filename") : text(IDS_ZIP_LABEL, "Zip Filename"), this),
        0, 0);
    m_inputEdit = new QLineEdit(this);
    m_inputEdit->setObjectName(QStringLiteral("input"));
    grid->addWidget(m_inputEdit, 0, 1);
    auto* chooseInput = new QPushButton(QStringLiteral("..."), this);
    grid->addWidget(chooseInput, 0, 2);

    grid->addWidget(new QLabel(tr("Output folder"), this), 1, 0);
    m_outputEdit = new QLineEdit(this);
    m_outputEdit->setObjectName(QStringLiteral("output"));
    grid->addWidget(m_outputEdit, 1, 1);
    auto* chooseOutput = new QPushButton(QStringLiteral("..."), this);
    grid->addWidget(chooseOutput, 1, 2);
    m_outputNameLabel = new QLabel(this);
    grid->addWidget(m_outputNameLabel, 2, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* action = new QPushButton(m_export ? text(IDS_EXPORT, "Export") : text(IDS_IMPORT, "Import"), this);
    action->setObjectName(QStringLiteral("action"));
    action->setDefault(true);
    auto* cancel = new QPushButton(text(IDS_CANCEL, "Cancel"), this);
    buttons->addWidget(action);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // A typed path counts once the edit is left (or the action pressed).
    connect(m_inputEdit, &QLineEdit::editingFinished, this, [this] { SetInputPath(m_inputEdit->text()); });
    connect(
        m_outputEdit, &QLineEdit::editingFinished, this, [this] { SetOutputFolder(m_outputEdit->text()); });
    connect(chooseInput, &QPushButton::clicked, this, [this] {
        const QString filter = m_export
            ? QtFilter(
                text(IDS_ULN_FILTER, "Ulvek_Nomira configuration file (*.uln)|*.uln|All Files (*.*)|*.*||"))
            : QtFilter(text(IDS_ZIP_FILTER, "Compressed file (*.zip)|*.zip|All Files (*.*)|*.*||"));
        const QString chosen
            = QFileDialog::getOpenFileName(this, windowTitle(), QFileInfo(m_input).absolutePath(), filter);
        // A cancelled file dialog returns an empty string, which must not wipe the path already
        // set.
        if (!chosen.isEmpty())
            SetInputPath(chosen);
    });
    connect(chooseOutput, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getExistingDirectory(this, windowTitle(), m_outputFolder);
        if (!chosen.isEmpty())
            SetOutputFolder(chosen);
    });
    // Both edits are read again because the button can be triggered without an edit losing the
    // focus, in which case editingFinished has not fired and the members would hold older text.
    connect(action, &QPushButton::clicked, this, [this] {
        SetInputPath(m_inputEdit->text());
        SetOutputFolder(m_outputEdit->text());
        Run();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString CArchiveDlg::text(unsigned id, const char* fallback) const
{
    // A missing lookup and an id the table lacks end the same way, with the fallback read as
    // UTF-8.
    const QString t = m_texts ? m_texts(id) : QString();
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

// Each setter touches its own edit only: a text typed into the other edit
// and not yet taken must stay.
void CArchiveDlg::SetInputPath(const QString& path)
{
    m_input = path.trimmed();
    // The output name follows from the input, so it is derived again on each change; an empty
    // input clears it.
    m_outputName = m_input.isEmpty() ? QString() : configarchive::OutputFileName(m_input, m_export);
    // Setting the text moves the cursor to the end and drops the undo history, so it is done only
    // when trimming or a new path made a difference.
    if (m_inputEdit->text() != m_input)
        m_inputEdit->setText(m_input);
    m_outputNameLabel->setText(m_outputName);
}

void CArchiveDlg::SetOutputFolder(const QString& folder)
{
    m_outputFolder = folder.trimmed();
    if (m_outputEdit->text() != m_outputFolder)
        m_outputEdit->setText(m_outputFolder);
}

bool CArchiveDlg::inputOk() const
{
    // The extension as the archives of other installations have it; the
    // file must be there to be read.
    const QFileInfo info(m_input);
    // The comparison is case-sensitive: "plant.uln" passes for an export, "plant.ULN" does not.
    return info.isFile() && info.isReadable()
        && m_input.endsWith(m_export ? QStringLiteral(".uln") : QStringLiteral(".zip"));
}

bool CArchiveDlg::Run()
{
    // The input is checked first. A path that passes is not empty, so SetInputPath has also
    // derived the output name that runExport joins to the folder.
    if (!inputOk()) {
        m_prompt.MessageBox(
            m_export ? text(IDS_WRONG_ULN, "Wrong .uln filename") : text(IDS_WRONG_ZIP, "Wrong zip file"),
            mb::Ok | mb::IconExclamation);
        return false;
    }
    // The folder has to exist already; it is not created here.
    if (m_outputFolder.isEmpty() || !QFileInfo(m_outputFolder).isDir()) {
        m_prompt.MessageBox(
            text(IDS_NO_OUTPUT_FOLDER, "Output folder not selected"), mb::Ok | mb::IconExclamation);
        return false;
    }
    return m_export ? runExport() : runImport();
}

bool CArchiveDlg::runExport()
{
    const QString archive = QDir(m_outputFolder).filePath(m_outputName);
    if (QFileInfo::exists(archive)) {
        // The table texts use "%s", so the path goes in by replacement and not by arg(). Native
        // separators serve the display only; the export gets the path as built above.
        const QString question = text(IDS_REPLACE_FILE, "%s already exists.\nReplace it?")
                                     .replace(QStringLiteral("%s"), QDir::toNativeSeparators(archive));
        if (m_prompt.MessageBox(question, mb::YesNo | mb::IconQuestion) != mb::IdYes)
            return false;
    }
    const configarchive::ExportResult r = configarchive::ExportConfiguration(m_input, m_catalog, archive);
    if (!r.ok) {
        m_prompt.MessageBox(
            text(IDS_NOT_EXPORTED, "Configuration NOT exported") + QStringLiteral("\n") + r.error,
            mb::Ok | mb::IconError);
        return false;
    }
    m_prompt.MessageBox(
        text(IDS_EXPORTED, "Configuration exported succesfully"), mb::Ok | mb::IconInformation);
    return true;
}

bool CArchiveDlg::runImport()
{
    // The lambda gives the helper class access to the private text(). It captures this, which
    // holds because the questions object ends with this call.
    DialogQuestions questions(
        m_prompt, [this](unsigned id, const char* fallback) { return text(id, fallback); });
    const configarchive::ImportResult r
        = configarchive::ImportConfiguration(m_input, m_outputFolder, m_catalog, questions);
    using Status = configarchive::ImportResult::Status;
    // The user chose to stop, so no error box follows, but the caller still gets false as nothing
    // was reported as imported.
    if (r.status == Status::Cancelled)
        return false;
    // Every status other than Imported and Cancelled is treated as a failure, with its reason on a
    // second line.
    if (r.status != Status::Imported) {
        m_prompt.MessageBox(
            text(IDS_NOT_IMPORTED, "Configuration NOT imported") + QStringLiteral("\n") + r.error,
            mb::Ok | mb::IconError);
        return false;
    }
    QString done = text(IDS_IMPORTED, "Configuration imported succesfully");
    // Entries left in the archive do not make the import fail; they are named in the success
    // message, such as "Not unpacked: a.txt, b.txt".
    if (!r.otherEntries.isEmpty())
        done += QStringLiteral("\n")
            + text(IDS_OTHER_ENTRIES, "Not unpacked: %s")
                  .replace(QStringLiteral("%s"), r.otherEntries.join(QStringLiteral(", ")));
    m_prompt.MessageBox(done, mb::Ok | mb::IconInformation);
    return true;
}
