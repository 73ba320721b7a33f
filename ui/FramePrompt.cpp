/*
 * Puts questions to the user as modal dialogs, or answers them at once when the session is
 * unattended. MessageBox and PromptSaveFileName test that flag before a dialog is built, so no
 * modal loop starts. RunMessageBox does not know the flag: called directly, it waits for a user.
 * It converts the mb:: codes to Qt's buttons and the chosen button back to an mb:: answer.
 */
#include "ui/FramePrompt.h"

#include "platform/ResourceString.h"
#include "platform/Trace.h"

#include <QFileDialog>
#include <QMessageBox>

#include <cstdio>

int RunMessageBox(QWidget* parent, const QString& caption, const QString& text, unsigned type)
{
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    // One number carries icon and buttons, and each switch masks out its own part. An unknown icon
    // code shows no icon; unknown button bits give a single Ok.
    switch (type & mb::IconMask) {
    case mb::IconError:
        box.setIcon(QMessageBox::Critical);
        break;
    case mb::IconQuestion:
        box.setIcon(QMessageBox::Question);
        break;
    case mb::IconExclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case mb::IconInformation:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (type & mb::ButtonMask) {
    case mb::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case mb::AbortRetryIgnore:
        box.setStandardButtons(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        break;
    case mb::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case mb::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok:
        return mb::IdOk;
    case QMessageBox::Yes:
        return mb::IdYes;
    case QMessageBox::No:
        return mb::IdNo;
    case QMessageBox::Abort:
        return mb::IdAbort;
    case QMessageBox::Retry:
        return mb::IdRetry;
    case QMessageBox::Ignore:
        return mb::IdIgnore;
    // Cancel falls in here together with any result not listed, so an unexpected one counts as a
    // refusal and not as consent.
    default:
        return mb::IdCancel;
    }
}

QString CFramePrompt::Caption() const
{
    // A missing lookup and an empty translation both end in the fixed title.
    const QString title = m_texts ? m_texts(IDS_APP_TITLE) : QString();
    return title.isEmpty() ? QStringLiteral("Ulvek_Nomira") : title;
}

int CFramePrompt::DefaultAnswer(unsigned type)
{
    switch (type & mb::ButtonMask) {
    case mb::OkCancel:
        return mb::IdOk;
    case mb::AbortRetryIgnore:
        return mb::IdIgnore;
    case mb::YesNo:
    case mb::YesNoCancel:
        return mb::IdYes;
    default:
        return mb::IdOk;
    }
}

int CFramePrompt::MessageBox(const QString& text, unsigned type, unsigned helpId)
{
    (void)helpId;
    if (m_unattended) {
        const int answer = DefaultAnswer(type);
        const unsigned buttons = type & mb::ButtonMask;
        // A box with only Ok offered no choice, so no answer is noted. A YesNoCancel box is
        // answered IdYes and its text is followed by " [Yes]"; OkCancel gives " [OK]".
        const char* said = buttons == mb::Ok ? ""
            : answer == mb::IdYes            ? " [Yes]"
            : answer == mb::IdIgnore         ? " [Ignore]"
                                             : " [OK]";
        std::fprintf(stderr, "Ulvek_Nomira: %s%s\n", qPrintable(text), said);
        TraceF(TraceBase, QStringLiteral("Unattended box%1: %2"), QString::fromLatin1(said), text);
        return answer;
    }
    return RunMessageBox(m_owner, Caption(), text, type);
}

QString CFramePrompt::PromptSaveFileName(const QString& proposed, const QString& folder)
{
    if (m_unattended) {
        TraceF(TraceBase, QStringLiteral("Unattended save dialog [Cancel]: %1"), proposed);
        // The same empty string as after a cancelled dialog, so a caller needs only one check.
        return {};
    }
    // Folder "cfg" and name "a.uln" give "cfg/a.uln". With no name proposed, the start is just the
    // folder and no file is preselected below.
    const QString start = folder.isEmpty() ? proposed : folder + u'/' + proposed;
    QFileDialog dialog(m_owner, Caption(), start, QStringLiteral("Configuration (*.uln);;All files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added before the overwrite question, so that it asks about the file
    // that will be written.
    dialog.setDefaultSuffix(QStringLiteral("uln"));
    if (!proposed.isEmpty())
        dialog.selectFile(start);
    // The second test protects constFirst, which must not be called on an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
