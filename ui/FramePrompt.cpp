#include "ui/FramePrompt.h"

#include "app/QVNomiraApp.h"

#include <QFileDialog>

#include <cstdio>

QString CFramePrompt::Caption()
{
    const CQVNomiraApp* app = CQVNomiraApp::Instance();
    const QString title = app ? app->LoadTranslatedString(57344) : QString();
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
        const char* said = buttons == mb::Ok ? ""
            : answer == mb::IdYes            ? " [Yes]"
            : answer == mb::IdIgnore         ? " [Ignore]"
                                             : " [OK]";
        std::fprintf(stderr, "Ulvek_Nomira: %s%s\n", qPrintable(text), said);
        return answer;
    }
    return RunMessageBox(m_owner, Caption(), text, type);
}

QString CFramePrompt::PromptSaveFileName(const QString& proposed, const QString& folder)
{
    if (m_unattended)
        return {};
    const QString start = folder.isEmpty() ? proposed : folder + u'/' + proposed;
    QFileDialog dialog(m_owner, Caption(), start, QStringLiteral("Configuration (*.uln);;All files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added before the overwrite question, so that it asks about the file
    // that will be written.
    dialog.setDefaultSuffix(QStringLiteral("uln"));
    if (!proposed.isEmpty())
        dialog.selectFile(start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
