/*
 * Joins a document's pages to the automation object: local pages reach the object as
 * window.external, and the object can call script functions in the page on show.
 * MakeProgramPageView builds the view, installs the dialogs and connects the object if it belongs
 * to the document. Calls the other way pass through CallPageScript, which turns arguments and
 * answer to and from JSON.
 */
#include "ui/web/ProgramPages.h"

#include "app/DictionaryMng.h"
#include "app/QVNInterface.h"
#include "app/QVNomiraApp.h"
#include "document/QVNomiraDoc.h"
#include "platform/Trace.h"
#include "ui/web/ExternalShim.h"
#include "ui/web/HtmlDialog.h"

#include <QJsonArray>
#include <QPointer>

namespace uiweb {

using ulvek::script::E_FAIL;
using ulvek::script::HRESULT;
using ulvek::script::S_OK;

HRESULT CallPageScript(
    CPolicyPage* page, const QString& name, const std::vector<Variant>& args, Variant* result)
{
    if (!page || !page->IsLocalPage()) {
        TraceF(TraceHtml, QStringLiteral("CallFunction HTML::%1: no page"), name);
        return E_FAIL;
    }
    QJsonArray jsonArgs;
    // All arguments are converted before the page is called, so one that has no JSON form ends the
    // call with a type mismatch and the function never runs.
    for (const Variant& arg : args) {
        QJsonValue j;
        if (!VariantToJson(arg, j))
            return ulvek::script::DISP_E_TYPEMISMATCH;
        jsonArgs.append(j);
    }
    QJsonValue answer;
    const CPolicyPage::CallResult called = page->CallPageFunction(name, jsonArgs, answer);
    if (called != CPolicyPage::CallResult::Answered) {
        TraceF(TraceHtml, QStringLiteral("CallFunction HTML::%1: %2"), name,
            called == CPolicyPage::CallResult::Missing ? QStringLiteral("no such function")
                : called == CPolicyPage::CallResult::Refused
                ? QStringLiteral("the page is calling this program")
                : QStringLiteral("no answer in time"));
        return E_FAIL;
    }
    if (result)
        *result = VariantFromJson(answer);
    return S_OK;
}

void ConnectAutomation(CHtmlPageView& view, const std::shared_ptr<CQVNInterface>& object)
{
    if (!object)
        return;
    view.Page()->SetExternal(object);
    // The object may outlive the view, so its callback holds a guarded pointer. Once the page is
    // deleted the pointer is null and CallPageScript answers E_FAIL. The page owns a share of the
    // object but not the reverse, so no ownership cycle arises.
    QPointer<CPolicyPage> page(view.Page());
    object->SetPageCall([page](const QString& name, const std::vector<Variant>& args, Variant* result) {
        return CallPageScript(page.data(), name, args, result);
    });
}

QWidget* MakeProgramPageView(CQVNomiraApp& app, CQVNomiraDoc& doc, QWidget* dialogOwner)
{
    // Copied into the lambda below, whereas app and doc are captured by reference and must outlive
    // the view and its dialogs.
    const QString dataFolder = app.GetApplicationPath();
    // The object is the document's only while the document stands: asked
    // again for each dialog.
    const auto external = [&app, &doc]() -> std::shared_ptr<ulvek::script::IDispatchObject> {
        std::shared_ptr<CQVNInterface> object = app.GetInterfaceObject();
        return object && object->Document() == &doc ? object : nullptr;
    };
    auto* view = new CHtmlPageView(doc);
    // The frame makes the first document's view while it is being built,
    // before its maker can name it: then the dialogs' owner is the window
    // the view was placed in.
    const QPointer<QWidget> given(dialogOwner);
    const QPointer<CHtmlPageView> placed(view);
    const auto owner = [given, placed]() -> QWidget* {
        if (given)
            return given;
        // A widget without a parent is its own window, so a view not yet placed gives no owner
        // instead of itself.
        return placed && placed->window() != placed ? placed->window() : nullptr;
    };
    // Titles in the user's language, as the program's other dialogs.
    const auto translateTitle = [&app](const QString& title) {
        const CDictionaryMng* dictionary = app.GetDictionary();
        // Without a dictionary the title is shown as the page gives it.
        return dictionary ? dictionary->Translate(CDictionaryMng::MakeKey(dictionary->GetDlgContext(), title))
                          : title;
    };
    InstallHtmlDialogs(doc, dataFolder, owner, external, translateTitle);
    view->SetFolderProvider([&doc, dataFolder] { return PageFolders(doc, dataFolder); });
    view->SetErrorPage(dataFolder + QStringLiteral("navError.htm"));
    // An object that stands for another document is left alone, since connecting it would redirect
    // its page calls to this view.
    if (std::shared_ptr<CQVNInterface> object = app.GetInterfaceObject();
        object && object->Document() == &doc)
        ConnectAutomation(*view, object);
    return view;
}

} // namespace uiweb
