// The main window's printing and the periphery's dialogs: print, page setup
// (docs/printing.md), add to recipe, parameter properties, column chooser,
// language, About (docs/main-window.md).
#include "ui/MainFrameDialogs.h"
#include "ui/MainFrame.h"

#include "app/CatalogMng.h"
#include "app/DictionaryMng.h"
#include "app/QVNomiraApp.h"
#include "document/QVNomiraDoc.h"
#include "platform/Profile.h"
#include "ui/AboutDlg.h"
#include "ui/AddToRecipeDlg.h"
#include "ui/ColumnChooserDlg.h"
#include "ui/DocLink.h"
#include "ui/FramePrompt.h"
#include "ui/LanguageDlg.h"
#include "ui/PageSetupDlg.h"
#include "ui/ParPropertiesDlg.h"
#include "ui/PrintConfig.h"
#include "ui/QVNomiraView.h"

#include <QFile>
#include <QPrinter>

namespace {

constexpr unsigned IDS_PRINT_PREVIEW = 167;
constexpr unsigned IDS_MARGIN_TITLE = 61309;
constexpr unsigned IDS_WEB_LINK = 204;
// The Add to recipe row is enabled only while the document's current menu id is below this value.
constexpr int kRecipesNodeId = 50000;

} // namespace

// The printer is made on the first call and kept in m_printer, so page setup and later users of
// the frame's printer work on the same object and its settings carry over.
QPrinter& CMainFrame::Printer()
{
    if (!m_printer)
        m_printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

// Calling Printer() first means the result is never null, and a holder of the shared pointer keeps
// the printer alive independently of the frame.
std::shared_ptr<QPrinter> CMainFrame::PagePrinter()
{
    Printer();
    return m_printer;
}

void CMainFrame::PagePrintFailed(const QString& why)
{
    message(tr("The configuration cannot be printed.\n%1").arg(why), mb::Ok | mb::IconExclamation);
}

// The actions and enabling tests given to the table run long after this method has returned. They
// therefore capture this and copies of the small helper lambdas, never references to locals, and
// ask for the document, view mode and selection anew each time.
void CMainFrame::addDialogCommands()
{
    CCommandTable& t = m_commands;
    // Printing and page setup need a loaded document in grid mode (view mode 0).
    const auto printable = [this] { return loaded() && m_view->ViewMode() == 0; };
    const printcfg::TextLookup lookup
        = [this](unsigned id, const char* fallback) { return text(id, fallback); };

    t.Add(
        cmd::Print, tr("&Print..."),
        [this, lookup] {
            if (!m_doc)
                return;
            // Read from the profile at each print, so a change accepted in Page Setup counts from
            // the next print on.
            const printcfg::Settings settings = printcfg::Settings::FromProfile();
            const QString sheet
                = (m_app ? m_app->GetApplicationPath() : QString()) + QStringLiteral("print.xsl");
            // The page is made in memory and then written to a file before the open preview is
            // touched. Either step can fail with a reason in why, which goes to the user.
            QByteArray html;
            QString why;
            if (!printcfg::MakePage(*m_doc, settings, sheet, lookup, html, &why)) {
                PagePrintFailed(why);
                return;
            }
            QString file;
            if (!printcfg::WritePreviewFile(html, printcfg::PreviewFolder(), file, &why)) {
                PagePrintFailed(why);
                return;
            }
            // One preview at a time, showing what Print saw last: the open
            // one (its file goes with it) gives way to the new page, as a new
            // compare report replaces the last one's window. A failure before
            // here leaves it as it was.
            CDocMenus& menus = m_doc->Menus();
            // A result of 0 means that no window shows the remembered file any more, for instance
            // because the user closed it, and there is nothing to close.
            if (const int open = m_printPreview.isEmpty() ? 0 : menus.FindHtmlDialog(m_printPreview))
                menus.CloseHtmlDialog(open);
            // Forgotten before the new window is opened, so a failed open does not leave the name
            // of a preview that is already gone.
            m_printPreview.clear();
            // Modeless and resizable. Without the custom site: the page is
            // made of template and drive texts and has no controls to bind;
            // it gets no automation object.
            if (!menus.OpenHtmlDialog(file, 800, 600, false, text(IDS_PRINT_PREVIEW, "Print Preview"), true,
                    false, QString(), true)) {
                // No window took over the new file, so it is removed here.
                QFile::remove(file);
                PagePrintFailed(tr("The print preview cannot be shown."));
                return;
            }
            m_printPreview = file;
        },
        printable);

    t.Add(
        cmd::PageSetup, tr("Print Page Set&up..."),
        [this] {
            // The dialog works on this copy of the stored settings. Cancelling returns before
            // ToProfile, so the profile stays as it was.
            printcfg::Settings settings = printcfg::Settings::FromProfile();
            CPageSetupDlg dlg(&Printer(), this);
            if (m_app)
                m_app->TranslateDialog(&dlg);
            for (int i = 0; i < printcfg::kColumnCount; ++i) {
                // Column 0 takes its title from the text lookup, with "IPA" as fallback; the other
                // columns use the fixed titles of the column table.
                const QString title = i == 0 ? text(IDS_MARGIN_TITLE, "IPA")
                                             : QString::fromLatin1(printcfg::ColumnAt(i).title);
                dlg.SetColumn(i, title, settings.printed[size_t(i)]);
            }
            dlg.SetFont(settings.face, settings.points);
            if (dlg.exec() != QDialog::Accepted)
                return;
            settings.face = dlg.FontFace();
            settings.points = dlg.Points();
            // The profile keeps the height in pixels of a 96 dpi screen too.
            settings.height = -((settings.points * 96 + 360) / 720);
            for (int i = 0; i < printcfg::kColumnCount; ++i)
                settings.printed[size_t(i)] = dlg.IsColumnSelected(i);
            settings.ToProfile();
        },
        printable);

    // The parameter of the selected row (grid mode).
    const auto selectedPar = [this]() -> DBPARS* {
        // Null in page mode, without a grid or while nothing is loaded, so the callers test the
        // result before using it.
        CDocGridData* grid = uidoc::GridData(m_doc);
        return loaded() && grid && m_view->ViewMode() == 0 ? grid->GetSelectedPar() : nullptr;
    };

    t.Add(
        cmd::AddToRecipe, tr("&Add to recipe..."),
        [this, selectedPar] {
            // Asked again when the command runs, since the enabling test was a separate, earlier
            // call.
            DBPARS* par = selectedPar();
            if (!par)
                return;
            CDlgAddToRecipe dlg(m_doc->Menus().GetRecipeList(), this);
            if (m_app)
                m_app->TranslateDialog(&dlg);
            // Recipe id 0 counts as no choice: even an accepted dialog then adds nothing.
            if (dlg.exec() != QDialog::Accepted || dlg.GetRecipe() == 0)
                return;
            m_doc->AddParToRecipe(par, dlg.GetRecipe());
        },
        [this, selectedPar] {
            CDocGridData* grid = uidoc::GridData(m_doc);
            // The order matters: a non-null parameter proves that the grid exists, and only then
            // is grid dereferenced.
            return selectedPar() && grid->GetParCount() > 0
                && m_doc->Menus().GetCurrentMenuId() < kRecipesNodeId;
        });

    t.Add(
        cmd::Properties, tr("&Properties..."),
        [this, selectedPar, lookup] {
            const DBPARS* par = nullptr;
            CDocGridData* grid = uidoc::GridData(m_doc);
            if (m_view->ViewMode() == 1) {
                // A page shows the parameter of its focused control; with
                // no control focused (ipa 0) the list stays empty.
                const int ipa = m_view->PageFocusedIpa();
                // A negative ipa ends the command without a dialog, unlike 0, which still opens
                // it.
                if (ipa < 0 || !grid)
                    return;
                par = grid->FindPar(ipa);
            } else {
                par = selectedPar();
            }
            CDlgParProp dlg(par, grid, lookup, this);
            if (m_app)
                m_app->TranslateDialog(&dlg);
            dlg.exec();
        },
        [this, selectedPar] {
            // Page mode needs only a loaded document, because the focused control is looked up
            // when the command runs; grid mode needs a selected parameter.
            return allowed(cmd::Properties)
                && (m_view->ViewMode() == 1 ? loaded() : selectedPar() != nullptr);
        },
        {}, {}, QStringLiteral("ParamProperty"));

    t.Add(cmd::ShowColumns, tr("&Show columns..."), [this] {
        // One flag for each model column, all preset to shown. LoadShowColumns reads the stored
        // choice over them when passed true and stores them when passed false. The dialog gets a
        // pointer to this vector, so the vector is declared first and outlives it.
        std::vector<int> shown(size_t(m_view->Model().columnCount()), 1);
        CQVNomiraDoc::LoadShowColumns(shown, true);
        CDlgShowCols dlg(this);
        if (m_app)
            m_app->TranslateDialog(&dlg);
        dlg.SetGrid(m_view->Table());
        dlg.SetColumns(&shown);
        if (dlg.exec() == QDialog::Accepted)
            CQVNomiraDoc::LoadShowColumns(shown, false);
        // The widths are saved after a cancelled dialog too.
        m_view->SaveColumnWidths();
    });

    t.Add(cmd::Language, tr("&Language..."), [this] {
        if (!m_app)
            return;
        CDictionaryMng* dictionary = m_app->GetDictionary();
        // Without a dictionary the dialog still opens, with an empty language list and no current
        // language.
        const auto languages = dictionary ? langdlg::Languages(m_app->GetDictionaryFolder())
                                          : std::vector<std::pair<QString, QString>>();
        CDlgFileLanguages dlg(
            languages, dictionary ? dictionary->GetLang() : QString(),
            [this](const QString& code) { return m_app->IsTemplateLanguageAvailable(&code); }, this);
        if (dlg.exec() != QDialog::Accepted)
            return;
        // The next start loads the dictionaries of this language.
        WriteProfileString(QStringLiteral("Dictionary"), QStringLiteral("Lang"), dlg.Chosen());
        // The catalog manager is told at once, while the dictionaries wait for the next start.
        if (CCatalogMng* catalog = m_app->GetCatalogManager())
            catalog->LanguageChanged(dlg.Chosen());
    });

    t.Add(cmd::About, tr("&About Ulvek_Nomira..."), [this] {
        // False asks for the plain About box; the start-up splash passes true to the same class.
        CAboutDlg dlg(false, 3000, this);
        // Without an application object the version and build texts are simply empty.
        dlg.SetVersion(
            m_app ? m_app->GetProductVersion() : QString(), m_app ? m_app->GetCatalogVersion() : QString());
        dlg.SetBuildLine(m_app ? m_app->GetBuildString() : QString());
        dlg.SetLink(text(IDS_WEB_LINK, "https://www.ulvek.example/"));
        dlg.SetUrlOpener(m_openUrl);
        dlg.exec();
    });
}
