/*
 * Provides a text or password prompt and a modeless wait window, and lets CAutomationPrompt run
 * these and Qt's file dialogs for its callers. The prompt object places them by m_parent and
 * passes its own two dialogs through the optional m_translate before they show. A cancelled input
 * box returns nullopt, which keeps it apart from an accepted empty text, while cancelled file and
 * folder dialogs return an empty string.
 */
#include "ui/AutomationDialogs.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CInputDlg::CInputDlg(
    const QString& prompt, const QString& title, const QString& text, bool password, QWidget* parent)
    : QDialog(parent)
    , m_password(password)
    , m_text(text)
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("InputDlg"));
    auto* layout = new QVBoxLayout(this);
    m_prompt = new QLabel(prompt, this);
    m_prompt->setWordWrap(true);
    layout->addWidget(m_prompt);
    auto* row = new QHBoxLayout;
    m_edit = new QLineEdit(text, this);
    row->addWidget(m_edit);
    m_show = new QPushButton(tr("Show"), this);
    m_show->setCheckable(true);
    m_show->setVisible(password);
    row->addWidget(m_show);
    layout->addLayout(row);
    m_error = new QLabel(this);
    layout->addWidget(m_error);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CInputDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CInputDlg::reject);
    connect(m_edit, &QLineEdit::textChanged, m_error, [this] { m_error->clear(); });
    connect(m_show, &QPushButton::clicked, this, &CInputDlg::toggleShown);
    // The length limit also cuts a longer default text in the edit. It applies to passwords only;
    // plain input gets no limit here.
    if (password) {
        m_edit->setEchoMode(QLineEdit::Password);
        m_edit->setMaxLength(kMaxPassword);
    }
}

QString CInputDlg::ErrorText() const
{
    return m_error->text();
}

void CInputDlg::toggleShown()
{
    const bool hidden = m_edit->echoMode() == QLineEdit::Password;
    m_edit->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
    // The checkable button has already flipped itself on the click; setting it from the echo mode
    // keeps the two in agreement.
    m_show->setChecked(hidden);
}

void CInputDlg::accept()
{
    m_text = m_edit->text();
    if (m_password) {
        // Three characters are refused and four pass. A refusal returns before QDialog::accept, so
        // the dialog stays open with the error until the text changes.
        if (m_text.size() <= 3) {
            m_error->setText(QStringLiteral("Error: invalid lenght."));
            return;
        }
        for (QChar c : std::as_const(m_text)) {
            // Only 7-bit characters pass: "é" is 233 and is refused, as are both halves of a
            // surrogate pair.
            if (c.unicode() >= 128) {
                m_error->setText(QStringLiteral("Error: invalid string."));
                return;
            }
        }
    }
    QDialog::accept();
}

CWaitDlg::CWaitDlg(const QString& text, const QString& button, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("WaitDlg"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_label = new QLabel(text, this);
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    // An empty button text hides the button, so the "&Abort" label is then never seen and the user
    // cannot abort from this window.
    m_button = new QPushButton(button.isEmpty() ? tr("&Abort") : button, this);
    m_button->setVisible(!button.isEmpty());
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    // A click only sets the flag; the window stays open until its owner acts.
    connect(m_button, &QPushButton::clicked, this, [this] { m_aborted = true; });
}

void CWaitDlg::SetText(const QString& text)
{
    m_label->setText(text);
}

QString CWaitDlg::Text() const
{
    return m_label->text();
}

std::optional<QString> CAutomationPrompt::InputBox(
    const QString& title, const QString& prompt, const QString& defaultText, bool password)
{
    CInputDlg dlg(prompt, title, defaultText, password, m_parent);
    if (m_translate)
        m_translate(&dlg);
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return dlg.Text();
}

QString CAutomationPrompt::OpenFileName(const QString& filter, const QString& defaultExtension)
{
    QFileDialog dlg(m_parent);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    // "Text (*.txt)|*.txt|All (*.*)|*.*": descriptions and patterns in turn.
    const QStringList parts = filter.split(u'|', Qt::SkipEmptyParts);
    QStringList filters;
    // A semicolon list becomes Qt's space-separated form: "*.txt;*.log" gives "(*.txt *.log)". A
    // last description without a pattern is left out.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(u';', u' '));
    if (!filters.isEmpty())
        dlg.setNameFilters(filters);
    if (!defaultExtension.isEmpty())
        dlg.setDefaultSuffix(defaultExtension);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().front();
}

QString CAutomationPrompt::FolderName(const QString& title)
{
    return QFileDialog::getExistingDirectory(m_parent, title);
}

std::unique_ptr<IWaitDialog> CAutomationPrompt::CreateWaitDialog(const QString& text, const QString& button)
{
    // No parent: the automation object owns the dialog, and the main window
    // may go first.
    auto dlg = std::make_unique<CWaitDlg>(text, button);
    if (m_translate)
        m_translate(dlg.get());
    // The size must be settled after translation and before the move, since centring uses it. For
    // a parent centred at (500, 400) and a dialog of 200 by 100, rect().center() is (99, 49) and
    // the dialog moves to (401, 351).
    dlg->adjustSize();
    if (m_parent)
        dlg->move(m_parent->geometry().center() - dlg->rect().center());
    dlg->show();
    return dlg;
}
