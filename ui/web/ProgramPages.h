// What the program gives a document's pages: the page view of the grid
// view's page slot and the HTML dialogs, both with the document's automation
// object as window.external of their local pages (dialogs only with the
// custom site), and the automation object's CallFunction "HTML::name",
// which runs the function `name` of the local page the view shows.
#pragma once

#include "script/Dispatch.h"
#include "ui/web/HtmlPageView.h"

#include <QString>

#include <memory>
#include <vector>

class CQVNInterface;
class CQVNomiraApp;
class CQVNomiraDoc;
class QWidget;

namespace uiweb {

// Makes the page view of `doc` (shown in page mode, owned by the grid view)
// and installs the document's HTML dialogs with `dialogOwner` as their
// parent. The automation object is the application's for `doc`; its page
// call follows this view while it stands (E_FAIL after).
QWidget* MakeProgramPageView(CQVNomiraApp& app, CQVNomiraDoc& doc, QWidget* dialogOwner);

// Hands the automation object the page call of `view` and gives its page
// the object as window.external.
void ConnectAutomation(CHtmlPageView& view, const std::shared_ptr<CQVNInterface>& object);

// A function of a page for CallFunction "HTML::": the answer and S_OK, or
// E_FAIL without a local page, for a missing function, while the page's own
// call into this program runs (it cannot answer) and after the bound.
ulvek::script::HRESULT CallPageScript(
    CPolicyPage* page, const QString& name, const std::vector<Variant>& args, Variant* result);

} // namespace uiweb
