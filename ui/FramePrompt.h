// CFramePrompt: how the main window asks the user. Message boxes and the
// save-file dialog are owned by the main window. In an unattended session
// (the headless demo, the offscreen tests, an automation start that shows
// no window) nothing may wait for a user who is not there: the text goes
// to stderr and the trace, and the default button is answered.
#pragma once

#include "document/DocSeams.h"

#include <QPointer>
#include <QWidget>

#include <functional>

// Shows a modal Qt message box of the given mb:: buttons and icon; answers
// the button chosen. Needs a QApplication.
int RunMessageBox(QWidget* parent, const QString& caption, const QString& text, unsigned type);

class CFramePrompt : public IUserPrompt {
public:
    // Translated string-table texts by id (the application's); without it
    // the caption is the untranslated title.
    using TextLookup = std::function<QString(unsigned id)>;
    void SetTextLookup(TextLookup lookup) { m_texts = std::move(lookup); }
    void SetOwner(QWidget* owner) { m_owner = owner; }
    void SetUnattended(bool on) { m_unattended = on; }
    bool IsUnattended() const { return m_unattended; }

    int MessageBox(const QString& text, unsigned type = mb::Ok, unsigned helpId = 0) override;
    // A configuration's name; one typed without an extension gets ".uln",
    // so that the Open dialog's filter shows the file.
    QString PromptSaveFileName(const QString& proposed, const QString& folder) override;
    bool CanAsk() const override { return !m_unattended; }

    // The answer of an unattended box: its default button, as if Enter was
    // pressed (Ok, Yes), but Ignore for abort/retry/ignore, so a failed read
    // is passed over rather than retried for ever.
    static int DefaultAnswer(unsigned type);
    // The caption of every box: the application title.
    QString Caption() const;

private:
    QPointer<QWidget> m_owner;
    TextLookup m_texts;
    bool m_unattended = false;
};
