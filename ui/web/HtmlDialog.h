// CHtmlDialog: a page in a dialog window, as scripts and commands open them
// through the document's menus (CDocMenus::OpenHtmlDialog). With the custom
// site a local page is bound like the page view's and gets the bridge and
// window.external; without it, or for a web page, the page is only shown.
//
// A modeless dialog that closes (the user, or the page's window.close())
// tells the document's menus and is deleted with deleteLater, once; the
// menus' handle (IHtmlDialog) only closes a dialog that still stands.
#pragma once

#include "doc/DocMenus.h"
#include "pages/UrlPolicy.h"
#include "script/Dispatch.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class CQVNomiraDoc;

namespace uiweb {

class CHtmlPageView;

class CHtmlDialog : public QDialog {
    Q_OBJECT
public:
    // external: what a local page of a dialog with the custom site reaches
    // as window.external (null: nothing).
    CHtmlDialog(CQVNomiraDoc& doc, const HtmlDialogRequest& request, const pageurl::Folders& folders,
        QWidget* parent = nullptr, std::shared_ptr<ulvek::script::IDispatchObject> external = nullptr);
    ~CHtmlDialog() override;

    CHtmlPageView& View() const { return *view_; }
    const HtmlDialogRequest& Request() const { return request_; }

private:
    CHtmlPageView* view_ = nullptr;
    HtmlDialogRequest request_;
};

// The folders whose pages are local for a document: its template's folder
// and the program data folder.
pageurl::Folders PageFolders(CQVNomiraDoc& doc, const QString& programDataFolder);

// Installs the dialogs' maker on the document: modal requests run to their
// end, modeless ones are shown and handed to the menus. `external` is asked
// for each dialog with the custom site (the document's automation object).
using ExternalProvider = std::function<std::shared_ptr<ulvek::script::IDispatchObject>()>;
void InstallHtmlDialogs(CQVNomiraDoc& doc, const QString& programDataFolder, QWidget* parent = nullptr,
    ExternalProvider external = nullptr);

} // namespace uiweb
