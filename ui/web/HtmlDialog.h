// CHtmlDialog: a page in a dialog window, as scripts and commands open them
// through the document's menus (CDocMenus::OpenHtmlDialog). With the custom
// site a local page is bound like the page view's and gets the bridge and
// window.external; without it, or for a web page, the page is only shown.
//
// A modeless dialog that closes (the user, or the page's window.close())
// tells the document's menus and is deleted with deleteLater, once; the
// menus' handle (IHtmlDialog) only closes a dialog that still stands.
//
// The print page (HtmlDialogRequest::printPage) gets a Print button and
// Ctrl+P, and its window.print() prints too: through the browser to the
// printer of the dialog's owner (ui/PagePrinter.h), a PDF printer's file
// written whole (the browser's own PDF, text kept as text), other printers
// through Qt WebEngine's printing. A print that fails is told by the owner.
// The dialog removes the page's file when it closes, goes, or the program
// ends.
#pragma once

#include "document/DocMenus.h"
#include "pages/UrlPolicy.h"
#include "script/Dispatch.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class CQVNomiraDoc;
class QPrinter;
class QPushButton;

namespace uiweb {

class CHtmlPageView;

// A window title in the user's language (the dictionary's dialog context);
// null: titles as they are.
using TitleTranslator = std::function<QString(const QString& title)>;

class CHtmlDialog : public QDialog {
    Q_OBJECT
public:
    // external: what a local page of a dialog with the custom site reaches
    // as window.external (null: nothing). The window's title, the request's
    // or else the page's, passes through `translateTitle`.
    CHtmlDialog(CQVNomiraDoc& doc, const HtmlDialogRequest& request, const pageurl::Folders& folders,
        QWidget* parent = nullptr, std::shared_ptr<ulvek::script::IDispatchObject> external = nullptr,
        TitleTranslator translateTitle = nullptr);
    ~CHtmlDialog() override;

    CHtmlPageView& View() const { return *view_; }
    const HtmlDialogRequest& Request() const { return request_; }

    // The print page to the owner's printer; nothing while a print of this
    // dialog runs, or for another page.
    void PrintPage();
    bool IsPrinting() const { return printing_; }

signals:
    // A print of the page ended (false: the owner was told why).
    void printed(bool ok);

private:
    void finishPrint(bool ok, const QString& why);
    void removePageFile();

    CHtmlPageView* view_ = nullptr;
    HtmlDialogRequest request_;
    QPushButton* printButton_ = nullptr;
    QString pageFile_; // the print page's file while it is ours to remove
    bool printing_ = false;
    std::shared_ptr<QPrinter> printer_; // the browser prints to it until printFinished
};

// The folders whose pages are local for a document: its template's folder
// and the program data folder.
pageurl::Folders PageFolders(CQVNomiraDoc& doc, const QString& programDataFolder);

// Installs the dialogs' maker on the document: modal requests run to their
// end, modeless ones are shown and handed to the menus. `owner` is asked for
// each dialog's parent (the main window, which may not stand yet when the
// maker is installed; null: none); `external` for each dialog with the
// custom site (the document's automation object).
using OwnerProvider = std::function<QWidget*()>;
using ExternalProvider = std::function<std::shared_ptr<ulvek::script::IDispatchObject>()>;
void InstallHtmlDialogs(CQVNomiraDoc& doc, const QString& programDataFolder, OwnerProvider owner = nullptr,
    ExternalProvider external = nullptr, TitleTranslator translateTitle = nullptr);

} // namespace uiweb
