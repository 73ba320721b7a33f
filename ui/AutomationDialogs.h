// The dialogs of the automation members: the input box (plain and
// password), the modeless wait dialog, and the prompt that shows them and
// the file and folder choosers for the automation object.
#pragma once

#include "app/AutomationSeams.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// One line of text for a script. In password mode the characters are
// hidden unless the user presses the show button, at most 8 are typed, and
// the text must have more than 3 characters, all below code 128.
class CInputDlg : public QDialog {
    Q_OBJECT
public:
    // The caption is the caller's title.
    CInputDlg(const QString& prompt, const QString& title, const QString& text, bool password,
        QWidget* parent = nullptr);
    QString Text() const { return m_text; }
    QString ErrorText() const;

    QLineEdit* Edit() const { return m_edit; }
    QPushButton* ShowButton() const { return m_show; }

    static constexpr int kMaxPassword = 8;
    static constexpr QChar kPasswordChar = QChar(0x25CF);

public slots:
    void accept() override;

private:
    void toggleShown();

    bool m_password = false;
    QString m_text;
    QLabel* m_prompt = nullptr;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_show = nullptr;
    QLabel* m_error = nullptr;
};

// "Please wait": a message line and, when given a caption, a button that
// only marks the dialog aborted (its owner closes it).
class CWaitDlg : public QDialog, public IWaitDialog {
    Q_OBJECT
public:
    CWaitDlg(const QString& text, const QString& button, QWidget* parent = nullptr);
    void SetText(const QString& text) override;
    bool ButtonClicked() const override { return m_aborted; }
    QPushButton* Button() const { return m_button; }
    QString Text() const;

private:
    QLabel* m_label = nullptr;
    QPushButton* m_button = nullptr;
    bool m_aborted = false;
};

// The automation object's dialogs on widgets. `parent` (may be null) is
// the main window.
class CAutomationPrompt : public IAutomationPrompt {
public:
    void SetParent(QWidget* parent) { m_parent = parent; }
    // Passes the input box and the wait dialog through the dictionary
    // before they show (the application's TranslateDialog).
    void SetDialogTranslator(std::function<void(QWidget*)> translate) { m_translate = std::move(translate); }
    std::optional<QString> InputBox(
        const QString& title, const QString& prompt, const QString& defaultText, bool password) override;
    QString OpenFileName(const QString& filter, const QString& defaultExtension) override;
    QString FolderName(const QString& title) override;
    std::unique_ptr<IWaitDialog> CreateWaitDialog(const QString& text, const QString& button) override;

private:
    QPointer<QWidget> m_parent;
    std::function<void(QWidget*)> m_translate;
};
