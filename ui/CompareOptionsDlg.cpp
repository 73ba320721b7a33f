/*
 * Lets the user choose the report, the other side and the scope of a comparison, and holds the
 * answers for the caller. Each radio group uses its enum values as button ids, so the checked id
 * is the mode and a mode finds its button. While the dialog is open the controls hold the state;
 * accept() copies them into the members through readControls() and closes unless a comparison file
 * is needed and does not exist. The getters give the user's choices only after that.
 */
#include "ui/CompareOptionsDlg.h"

#include "document/DocSeams.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// Without a connection the choice starts on the default values, because the drive button is
// disabled further down and would otherwise be a preselected choice that the user cannot click.
CCompareOptionsDlg::CCompareOptionsDlg(
    const QString& folder, const QString& stamp, bool connected, IUserPrompt& prompt, QWidget* parent)
    : QDialog(parent)
    , m_prompt(prompt)
    , m_folder(folder)
    , m_compareWith(connected ? WithDrive : WithDefaults)
{
    setWindowTitle(tr("Compare parameters options"));
    // With the folder /data and the stamp 1 the suggested path is /data/ReportCompare_1.xml.
    m_reportPath = QDir(folder).filePath(QStringLiteral("ReportCompare_%1.xml").arg(stamp));
    auto* layout = new QVBoxLayout(this);

    auto* report = new QGroupBox(tr("Report"), this);
    auto* rl = new QGridLayout(report);
    m_reportGroup = new QButtonGroup(this);
    auto* showOnly = new QRadioButton(tr("Show the report only"), report);
    auto* save = new QRadioButton(tr("Save the report to a file"), report);
    m_reportGroup->addButton(showOnly, ShowOnly);
    m_reportGroup->addButton(save, Save);
    m_reportEdit = new QLineEdit(m_reportPath, report);
    m_reportButton = new QPushButton(QStringLiteral("..."), report);
    rl->addWidget(showOnly, 0, 0, 1, 2);
    rl->addWidget(save, 1, 0, 1, 2);
    rl->addWidget(m_reportEdit, 2, 0);
    rl->addWidget(m_reportButton, 2, 1);
    layout->addWidget(report);

    auto* with = new QGroupBox(tr("Compare with"), this);
    auto* wl = new QGridLayout(with);
    m_withGroup = new QButtonGroup(this);
    auto* drive = new QRadioButton(tr("Online comparison with the drive"), with);
    auto* file = new QRadioButton(tr("Another configuration file"), with);
    auto* defaults = new QRadioButton(tr("The default values"), with);
    m_withGroup->addButton(drive, WithDrive);
    m_withGroup->addButton(file, WithFile);
    m_withGroup->addButton(defaults, WithDefaults);
    m_otherEdit = new QLineEdit(with);
    m_otherButton = new QPushButton(QStringLiteral("..."), with);
    wl->addWidget(drive, 0, 0, 1, 2);
    wl->addWidget(file, 1, 0, 1, 2);
    wl->addWidget(m_otherEdit, 2, 0);
    wl->addWidget(m_otherButton, 2, 1);
    wl->addWidget(defaults, 3, 0, 1, 2);
    layout->addWidget(with);
    drive->setEnabled(connected);

    auto* what = new QGroupBox(tr("Compare"), this);
    auto* hl = new QVBoxLayout(what);
    m_whatGroup = new QButtonGroup(this);
    auto* all = new QRadioButton(tr("All parameters"), what);
    auto* shown = new QRadioButton(tr("The current menu or recipe"), what);
    m_whatGroup->addButton(all, AllParameters);
    m_whatGroup->addButton(shown, ShownList);
    hl->addWidget(all);
    hl->addWidget(shown);
    layout->addWidget(what);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CCompareOptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CCompareOptionsDlg::reject);

    m_reportGroup->button(m_reportMode)->setChecked(true);
    m_withGroup->button(m_compareWith)->setChecked(true);
    m_whatGroup->button(m_compareWhat)->setChecked(true);
    // idClicked comes from clicks, not from setChecked(), so the constructor and the setters of
    // these two groups call updateEnabled() themselves.
    connect(m_reportGroup, &QButtonGroup::idClicked, this, [this] { updateEnabled(); });
    connect(m_withGroup, &QButtonGroup::idClicked, this, [this] { updateEnabled(); });
    connect(m_reportButton, &QPushButton::clicked, this, [this] {
        // An empty answer means the user cancelled; the path already in the field then stays.
        const QString path = QFileDialog::getSaveFileName(
            this, QString(), m_reportEdit->text(), QStringLiteral("xml Files (*.xml)"));
        if (!path.isEmpty())
            m_reportEdit->setText(path);
    });
    connect(m_otherButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, QString(), m_otherEdit->text(), tr("Ulvek_Nomira Files (*.uln);;QVN files (*.qvn)"));
        if (!path.isEmpty())
            m_otherEdit->setText(path);
    });
    updateEnabled();
}

// Each path field and its browse button follow their radio button. A disabled field keeps its
// text, so switching back and forth loses nothing.
void CCompareOptionsDlg::updateEnabled()
{
    const bool save = m_reportGroup->checkedId() == Save;
    m_reportEdit->setEnabled(save);
    m_reportButton->setEnabled(save);
    const bool file = m_withGroup->checkedId() == WithFile;
    m_otherEdit->setEnabled(file);
    m_otherButton->setEnabled(file);
}

void CCompareOptionsDlg::readControls()
{
    m_reportMode = m_reportGroup->checkedId();
    m_compareWith = m_withGroup->checkedId();
    m_compareWhat = m_whatGroup->checkedId();
    // Blanks around a pasted path are dropped here, so a comparison file of blanks only counts as
    // empty in accept().
    m_reportPath = m_reportEdit->text().trimmed();
    m_otherFile = m_otherEdit->text().trimmed();
}

void CCompareOptionsDlg::SetReportMode(int mode)
{
    // button() gives null for a number that is no button id of the group; the choice then stays as
    // it was.
    if (QAbstractButton* b = m_reportGroup->button(mode))
        b->setChecked(true);
    updateEnabled();
}

void CCompareOptionsDlg::SetCompareWith(int with)
{
    // A disabled choice is refused as well: WithDrive without a connection leaves the previous
    // button checked. IsCompareWithEnabled() tells beforehand.
    if (QAbstractButton* b = m_withGroup->button(with); b && b->isEnabled())
        b->setChecked(true);
    updateEnabled();
}

void CCompareOptionsDlg::SetCompareWhat(int what)
{
    if (QAbstractButton* b = m_whatGroup->button(what))
        b->setChecked(true);
}

void CCompareOptionsDlg::SetReportPathText(const QString& path)
{
    m_reportEdit->setText(path);
}

void CCompareOptionsDlg::SetOtherFileText(const QString& path)
{
    m_otherEdit->setText(path);
}

bool CCompareOptionsDlg::IsCompareWithEnabled(int with) const
{
    const QAbstractButton* b = m_withGroup->button(with);
    return b && b->isEnabled();
}

void CCompareOptionsDlg::accept()
{
    // The members are filled before the checks, so after a refused OK the getters already give the
    // new choices although the dialog is still open.
    readControls();
    // The path matters only when a file was chosen; isFile() also turns down a folder.
    if (m_compareWith == WithFile && (m_otherFile.isEmpty() || !QFileInfo(m_otherFile).isFile())) {
        m_prompt.MessageBox(QStringLiteral("Invalid file for comparison specified\n%1").arg(m_otherFile),
            mb::Ok | mb::IconExclamation);
        return;
    }
    if (m_reportMode == Save) {
        // A path ending in "report" becomes "report.xml", and the field is changed too so that it
        // shows what ReportPath() gives.
        if (!m_reportPath.contains(QLatin1String(".xml"))) {
            m_reportPath += QStringLiteral(".xml");
            m_reportEdit->setText(m_reportPath);
        }
        // Looks at the folder, not at the file, which need not exist yet. A missing folder does
        // not keep the dialog open; the caller learns of it from ReportFolderValid().
        m_folderValid = QFileInfo(QFileInfo(m_reportPath).absolutePath()).isDir();
    } else {
        m_folderValid = true;
    }
    QDialog::accept();
}
