/*
 * Shows a page in a dialog window, prints it when it is a print page, and installs the factory
 * through which a document opens such dialogs. A modal request runs to its end inside the factory;
 * a modeless one returns a handle to the document's menus, and destroying that handle hides the
 * dialog and schedules its deletion. Printing goes from the button, the shortcut or the page
 * itself into one routine, and its outcomes meet in one finishing step. The print page's file
 * belongs to the dialog, which removes it.
 */
#include "ui/web/HtmlDialog.h"

#include "document/QVNomiraDoc.h"
#include "platform/SafeFile.h"
#include "ui/PagePrinter.h"
#include "ui/web/HtmlPageView.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace uiweb {

namespace {

// The menus' handle of a modeless dialog.
class DialogHandle : public IHtmlDialog {
public:
    // The address is copied, so the handle can still answer for it after the dialog is gone.
    explicit DialogHandle(CHtmlDialog* dialog)
        : dialog_(dialog)
        , url_(dialog->Request().url)
        , fragment_(dialog->Request().fragment)
    { }
    // Also runs while the dialog is closing, when the menus drop the handle from inside its
    // finished signal; hence deleteLater and not delete. The page file is still removed although
    // the signals are cut, since the dialog's destructor does it too.
    ~DialogHandle() override
    {
        // The menus let go of a dialog that still stands (CloseHtmlDialog,
        // a document that closes): it goes the same way as a closed one.
        if (dialog_) {
            dialog_->disconnect(); // its closing must not call back
            dialog_->hide();
            dialog_->deleteLater();
        }
    }
    QString Url() const override { return url_; }
    QString Fragment() const override { return fragment_; }
    void BringToFront() override
    {
        if (dialog_) {
            dialog_->show();
            dialog_->raise();
            dialog_->activateWindow();
        }
    }

private:
    // Empties itself when the dialog is destroyed elsewhere, for example by its parent.
    QPointer<CHtmlDialog> dialog_;
    QString url_;
    QString fragment_;
};

QUrl addressOf(const HtmlDialogRequest& request)
{
    if (request.url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || request.url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return QUrl(request.url);
    QUrl address = QUrl::fromLocalFile(request.url);
    if (!request.fragment.isEmpty())
        address.setFragment(request.fragment);
    return address;
}

} // namespace

CHtmlDialog::CHtmlDialog(CQVNomiraDoc& doc, const HtmlDialogRequest& request, const pageurl::Folders& folders,
    QWidget* parent, std::shared_ptr<ulvek::script::IDispatchObject> external, TitleTranslator translateTitle)
    : QDialog(parent)
    , request_(request)
{
    view_ = new CHtmlPageView(doc, this);
    // Binding, external object and folders are all set before Navigate at the constructor's end,
    // so they are in place when the first page loads.
    view_->Page()->SetBindingAllowed(request.customSite);
    if (request.customSite)
        view_->Page()->SetExternal(std::move(external));
    view_->SetFolders(folders);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    resize(request.width, request.height);
    if (!request.resizable)
        setFixedSize(request.width, request.height);
    // Captured by value: the titleChanged connection uses it long after the constructor has
    // returned.
    const auto title = [translateTitle](const QString& text) {
        return translateTitle && !text.isEmpty() ? translateTitle(text) : text;
    };
    // A title in the request wins for good: the page's title is then not followed at all.
    if (!request.title.isEmpty())
        setWindowTitle(title(request.title));
    else
        connect(view_->WebView(), &QWebEngineView::titleChanged, this,
            [this, title](const QString& text) { setWindowTitle(title(text)); });
    // Ends in the dialog's finished signal, the same way out as a close by the user.
    connect(view_->Page(), &QWebEnginePage::windowCloseRequested, this, &QDialog::reject);
    if (request.printPage) {
        // Set only for a print page; while it is empty, removePageFile does nothing and no other
        // page's file is touched.
        pageFile_ = request.url;
        auto* buttons = new QDialogButtonBox(this);
        printButton_ = buttons->addButton(tr("&Print"), QDialogButtonBox::ActionRole);
        printButton_->setObjectName(QStringLiteral("printButton"));
        // Enter in the page must not print.
        printButton_->setAutoDefault(false);
        printButton_->setDefault(false);
        layout->addWidget(buttons);
        connect(printButton_, &QPushButton::clicked, this, &CHtmlDialog::PrintPage);
        auto* shortcut = new QShortcut(QKeySequence::Print, this);
        connect(shortcut, &QShortcut::activated, this, &CHtmlDialog::PrintPage);
        connect(view_->WebView(), &QWebEngineView::printRequested, this, &CHtmlDialog::PrintPage);
        // The printer's name is read before the reset, since this may drop the last reference to
        // the printer.
        connect(view_->WebView(), &QWebEngineView::printFinished, this, [this](bool ok) {
            const QString name = printer_ ? printer_->printerName() : QString();
            printer_.reset();
            finishPrint(ok, ok ? QString() : tr("The printer %1 reported a failure.").arg(name));
        });
        connect(this, &QDialog::finished, this, &CHtmlDialog::removePageFile);
        // At the program's end a dialog may still be open and never be finished, so the file is
        // removed here as well.
        connect(qApp, &QCoreApplication::aboutToQuit, this, &CHtmlDialog::removePageFile);
    }
    view_->Navigate(addressOf(request));
}

CHtmlDialog::~CHtmlDialog()
{
    removePageFile();
}

void CHtmlDialog::removePageFile()
{
    // Closing, quitting and the destructor can each come here for one dialog; clearing the name
    // makes the later calls do nothing.
    if (pageFile_.isEmpty())
        return;
    QFile::remove(pageFile_);
    pageFile_.clear();
}

void CHtmlDialog::PrintPage()
{
    if (!request_.printPage || printing_)
        return;
    // Asked at each print: the owner may go before its dialogs.
    auto* host = dynamic_cast<IPagePrinterHost*>(parentWidget());
    std::shared_ptr<QPrinter> printer = host ? host->PagePrinter() : nullptr;
    // Set before the checks below, so each early exit must go through finishPrint, which clears
    // the flag and enables the button again. A plain return here would block printing for the rest
    // of the dialog's life.
    printing_ = true;
    printButton_->setEnabled(false);
    if (!printer) {
        finishPrint(false, tr("No printer is set up."));
        return;
    }
    if (printer->outputFormat() == QPrinter::PdfFormat) {
        // The browser's own PDF keeps the text as text (its printing to a
        // QPrinter draws every page as a picture), and the file is written
        // whole or not at all.
        const QString target = printer->outputFileName();
        if (target.isEmpty()) {
            finishPrint(false, tr("The PDF printer has no file: choose one in Print setup."));
            return;
        }
        // printToPdf returns at once and calls back later, when the dialog may be gone. The file
        // is written either way; only the report needs the dialog.
        QPointer<CHtmlDialog> self(this);
        view_->WebView()->printToPdf(
            [self, target](const QByteArray& pdf) {
                QString why;
                if (pdf.isEmpty())
                    why = tr("%1: the browser made no PDF of the page.").arg(target);
                else
                    WriteFileAtomically(target, pdf, &why);
                // An empty `why` counts as success.
                if (self)
                    self->finishPrint(why.isEmpty(), why);
            },
            printer->pageLayout(), printer->pageRanges());
        return;
    }
    if (!printer->isValid()) {
        finishPrint(false, tr("The printer %1 is not available.").arg(printer->printerName()));
        return;
    }
    // print() works on after this returns and holds only a raw pointer, so the member keeps the
    // printer alive until printFinished.
    printer_ = std::move(printer);
    view_->WebView()->print(printer_.get());
}

void CHtmlDialog::finishPrint(bool ok, const QString& why)
{
    // Reset before the host and the listeners hear of the result, so a listener may start the next
    // print at once.
    printing_ = false;
    if (printButton_)
        printButton_->setEnabled(true);
    if (!ok) {
        if (auto* host = dynamic_cast<IPagePrinterHost*>(parentWidget()))
            host->PagePrintFailed(why);
    }
    emit printed(ok);
}

pageurl::Folders PageFolders(CQVNomiraDoc& doc, const QString& programDataFolder)
{
    pageurl::Folders folders;
    // A document without a template path leaves templateFolder unset. Otherwise the file name is
    // cut off: /d/t/x.tpl gives /d/t.
    const QString templatePath = doc.GetParDatabase().GetTemplatePath();
    if (!templatePath.isEmpty())
        folders.templateFolder = QFileInfo(templatePath).absolutePath();
    folders.dataFolder = programDataFolder;
    return folders;
}

void InstallHtmlDialogs(CQVNomiraDoc& doc, const QString& programDataFolder, OwnerProvider owner,
    ExternalProvider external, TitleTranslator translateTitle)
{
    // The document is captured by reference and the rest by value: the factory runs long after
    // this function has returned, and the document must outlive the dialogs it makes.
    doc.SetHtmlDialogFactory([&doc, programDataFolder, owner, external, translateTitle](
                                 const HtmlDialogRequest& request) -> std::unique_ptr<IHtmlDialog> {
        pageurl::Folders folders = PageFolders(doc, programDataFolder);
        // The request's own folder is passed on only for a page without the custom site.
        if (!request.customSite)
            folders.pageFolder = request.pageFolder;
        auto* dialog = new CHtmlDialog(doc, request, folders, owner ? owner() : nullptr,
            request.customSite && external ? external() : nullptr, translateTitle);
        // exec() returns when the dialog is closed. The null result tells the caller that there is
        // no handle to keep.
        if (request.modal) {
            dialog->exec();
            delete dialog;
            return nullptr;
        }
        // Copied, because the request is only a reference and the connection below fires after
        // this call has ended.
        const int id = request.id;
        QObject::connect(dialog, &QDialog::finished, dialog, [&doc, dialog, id] {
            // The menus' handle deletes it (later: its page may be the
            // caller of window.close()); a dialog they no longer know
            // goes by itself.
            if (!doc.Menus().CloseHtmlDialog(id)) {
                dialog->disconnect();
                dialog->deleteLater();
            }
        });
        // Closing must not delete the dialog by itself: that is left to the handle or to the
        // connection above, each with deleteLater.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->show();
        return std::make_unique<DialogHandle>(dialog);
    });
}

} // namespace uiweb
