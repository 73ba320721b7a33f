// CPasswordDlg: the user picks an access level of the template and types its
// password; OK with the right password switches the document's menus to that
// level. A level that is required (the template asks for one on opening)
// cannot be cancelled.
//
// The typed password is compared in constant time (every character, also
// after the first difference), and never traced, logged or handed out.
//
// GUI thread only.
#pragma once

#include <QDialog>

class CDocMenus;
class IUserPrompt;
class QComboBox;
class QLineEdit;
class QPushButton;

class CPasswordDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxPassword = 10;

    CPasswordDlg(CDocMenus* menus, IUserPrompt& prompt, QWidget* parent = nullptr);

    // Equal texts, compared over their whole length whatever they hold.
    static bool SamePassword(const QString& typed, const QString& expected);

    // The controls, for tests and automation.
    QComboBox* Levels() const { return m_levels; }
    QLineEdit* PasswordEdit() const { return m_edit; }
    bool IsRequired() const { return m_required; }
    bool IsCancelShown() const;

public slots:
    void accept() override;
    void reject() override;

private:
    void selectionChanged();

    CDocMenus* m_menus;
    IUserPrompt& m_prompt;
    QComboBox* m_levels = nullptr;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_required = false;
};
