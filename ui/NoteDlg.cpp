#include "ui/NoteDlg.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

CNoteDlg::CNoteDlg(const QString& note, QWidget* parent)
    : QDialog(parent)
    , m_note(note)
{
    setWindowTitle(tr("User Note"));
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("note"));
    // The document keeps the note with CR LF line breaks (as its file is
    // read); the edit works with LF.
    m_edit->setPlainText(QString(note).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    // Enter starts a new line of the note; the buttons end the dialog.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_edit);
    layout->addWidget(buttons);
    resize(420, 260);
}

void CNoteDlg::accept()
{
    m_note = m_edit->toPlainText().replace(u'\n', QLatin1String("\r\n"));
    QDialog::accept();
}
