/*
 * Lets the user choose one of the document's access levels and applies it once the password
 * matches. The constructor fills the combo box from the password records, each entry carrying its
 * record index. selectionChanged and accept fetch the record again through that index, so the
 * records must keep their order while the dialog is open. The menus object owns the level and the
 * pending flag; the dialog changes them only in accept.
 */
#include "ui/PasswordDlg.h"

#include "database/Records.h"
#include "document/DocMenus.h"
#include "document/DocSeams.h"
#include "platform/ProgramError.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

CPasswordDlg::CPasswordDlg(CDocMenus* menus, IUserPrompt& prompt, QWidget* parent)
    : QDialog(parent)
    , m_menus(menus)
    , m_prompt(prompt)
{
    setWindowTitle(tr("Select access level"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Access level"), this));
    m_levels = new QComboBox(this);
    layout->addWidget(m_levels);
    layout->addWidget(new QLabel(tr("Password"), this));
    m_edit = new QLineEdit(this);
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setMaxLength(kMaxPassword);
    layout->addWidget(m_edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPasswordDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPasswordDlg::reject);

    // All widgets exist by now, so the accessors still work without a document. accept then does
    // nothing, and Cancel remains the way out.
    if (!m_menus) {
        ProgramError("PasswordDlg", 53, QStringLiteral("no document"));
        return;
    }
    bool pending = false;
    const int current = m_menus->GetAccessLevel(&pending);
    m_required = pending;
    // Sorted by their text, as the list shows them; the item carries the
    // record's index (-1: the basic level, which has no record).
    std::map<QString, int> items;
    bool hasBasic = false;
    // The record count is not known beforehand: the first null record ends the list.
    for (int i = 0;; ++i) {
        const DBPASSWORD* rec = m_menus->GetPasswordRecord(i);
        if (!rec)
            break;
        items[QStringLiteral("%1 - %2").arg(rec->level).arg(RecText(rec->descr))] = i;
        hasBasic = hasBasic || rec->level == 0;
    }
    // The basic level must stay reachable. A record of level 0 takes its place, with that record's
    // own password; only without one is this entry added.
    if (!hasBasic)
        items[tr("0 - Basic level")] = -1;
    // Preselects the entry of the level in force; without a match the first entry stays selected.
    int selected = 0;
    for (const auto& [label, index] : items) {
        m_levels->addItem(label, index);
        const DBPASSWORD* rec = index >= 0 ? m_menus->GetPasswordRecord(index) : nullptr;
        if ((rec ? rec->level : 0) == current)
            selected = m_levels->count() - 1;
    }
    m_levels->setCurrentIndex(selected);
    connect(m_levels, &QComboBox::currentIndexChanged, this, &CPasswordDlg::selectionChanged);
    // The signal was connected after filling, so the first selection has to be handled by hand to
    // set the state of the password field.
    selectionChanged();
    if (m_required)
        m_cancel->hide();
}

bool CPasswordDlg::IsCancelShown() const
{
    // isHidden tells whether the button was hidden explicitly. isVisible would also be false while
    // the dialog itself is not shown yet.
    return !m_cancel->isHidden();
}

bool CPasswordDlg::SamePassword(const QString& typed, const QString& expected)
{
    // Every character is looked at whatever the earlier ones were, so the
    // time does not tell how much of a guess was right.
    const qsizetype n = std::max(typed.size(), expected.size());
    // Different lengths already make the result nonzero: 2 and 3 give 1. Without this, a text
    // would equal the same text followed by a null character, as missing characters count as 0
    // below.
    unsigned diff = unsigned(typed.size() ^ expected.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned a = i < typed.size() ? typed[i].unicode() : 0u;
        const unsigned b = i < expected.size() ? expected[i].unicode() : 0u;
        diff |= a ^ b;
    }
    return diff == 0;
}

// Only a record with a nonempty password enables the field. Clearing it keeps a text typed for one
// level from being used for another.
void CPasswordDlg::selectionChanged()
{
    const int index = m_levels->currentData().toInt();
    const DBPASSWORD* rec = m_menus && index >= 0 ? m_menus->GetPasswordRecord(index) : nullptr;
    m_edit->setEnabled(rec && rec->passw[0] != 0);
    m_edit->clear();
}

void CPasswordDlg::accept()
{
    if (!m_menus || m_levels->currentIndex() < 0)
        return;
    const int index = m_levels->currentData().toInt();
    const DBPASSWORD* rec = index >= 0 ? m_menus->GetPasswordRecord(index) : nullptr;
    if (rec) {
        const QString typed = m_edit->text().left(kMaxPassword);
        // A level without a password passes too: its field is disabled and empty, and two empty
        // texts are equal. After a mismatch the dialog stays open with an empty field for another
        // try.
        if (!SamePassword(typed, RecText(rec->passw))) {
            m_edit->clear();
            m_prompt.MessageBox(tr("Invalid password"), mb::Ok | mb::IconExclamation);
            return;
        }
    }
    m_edit->clear();
    // The basic entry has no record and means level 0.
    m_menus->SetAccessLevel(rec ? rec->level : 0);
    if (m_required)
        m_menus->SetPasswordPending(false);
    QDialog::accept();
}

// Hiding Cancel is not enough for a required level, because Esc and the window's close button also
// arrive here through QDialog.
void CPasswordDlg::reject()
{
    if (m_required)
        return;
    m_edit->clear();
    QDialog::reject();
}
