/*
 * Shows messages and the save dialog with Qt widgets, and answers by itself where no widgets can
 * be shown. RunMessageBox translates a flag word into icon and buttons and the pressed button back
 * into an answer code. The default prompt calls it after HasWidgets has agreed; otherwise the text
 * goes to stderr and a fixed answer comes back. The prompt keeps no state, so one object serves
 * the whole process.
 */
#include "app/AppSeams.h"

#include "platform/ResourceString.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

int RunMessageBox(QWidget* parent, const QString& caption, const QString& text, unsigned type)
{
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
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
    // Icon and buttons are separate bit fields of the same word, so each is masked out on its own.
    // An unknown button value still gives an OK button, so the box can be closed.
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
    // Blocks in a local event loop until the box is answered, so other events of this thread are
    // handled meanwhile.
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
    default:
        return mb::IdCancel;
    }
}

namespace {

class CDefaultUserPrompt : public IUserPrompt {
public:
    int MessageBox(const QString& text, unsigned type, unsigned helpId) override
    {
        (void)helpId;
        const unsigned buttons = type & mb::ButtonMask;
        if (!HasWidgets()) {
            std::fprintf(stderr, "Ulvek_Nomira: %s\n", qPrintable(text));
            // Nobody can be asked here, so a yes/no question is declined and one with Cancel is
            // cancelled, while OK/Cancel goes ahead.
            switch (buttons) {
            case mb::OkCancel:
                return mb::IdOk;
            case mb::YesNo:
                return mb::IdNo;
            case mb::YesNoCancel:
                return mb::IdCancel;
            default:
                return mb::IdOk;
            }
        }
        const QString caption = GetResourceString(IDS_APP_TITLE);
        return RunMessageBox(
            nullptr, caption.isEmpty() ? QStringLiteral("Ulvek_Nomira") : caption, text, type);
    }

    QString PromptSaveFileName(const QString& proposed, const QString& folder) override
    {
        if (!HasWidgets())
            return {};
        // Folder /home/cfg and name pump.uln start the dialog at /home/cfg/pump.uln; without a
        // folder the name stands alone. An empty result means that no file was chosen.
        QString start = folder;
        if (!proposed.isEmpty())
            start = folder.isEmpty() ? proposed : folder + u'/' + proposed;
        QFileDialog dialog(
            nullptr, QString(), start, QStringLiteral("Ulvek_Nomira configuration files (*.uln)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // A name typed without an extension would be hidden by the Open
        // dialog's filter.
        dialog.setDefaultSuffix(QStringLiteral("uln"));
        // Without a proposed name, start is just the folder, which must not appear as the file
        // name.
        if (!proposed.isEmpty())
            dialog.selectFile(start);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().constFirst();
    }

    // The same test as in MessageBox, so a caller can tell beforehand whether an answer will come
    // from the user.
    bool CanAsk() const override { return HasWidgets(); }

private:
    // Message boxes need widgets on a platform that can show them; the
    // offscreen platform would wait for a click that never comes.
    static bool HasWidgets()
    {
        // The cast gives null for a plain QCoreApplication or none at all, and the platform name
        // is then not asked for.
        return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr
            && QGuiApplication::platformName() != QLatin1String("offscreen")
            && QGuiApplication::platformName() != QLatin1String("minimal");
    }
};

} // namespace

IUserPrompt& DefaultUserPrompt()
{
    // Made at the first call and kept until the process ends; callers do not own it.
    static CDefaultUserPrompt prompt;
    return prompt;
}
