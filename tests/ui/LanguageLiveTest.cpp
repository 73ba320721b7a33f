// The language of the user interface as a user changes it: File >
// Language... on the program's own window (its real host) picks German,
// the program is started again on the same profile, and then the menus,
// the popups, the template's texts in the menu tree and the dialogs read
// German where the sample's dictionaries have the text.
#include "UiTestSupport.h"

#include "app/AutomationSeams.h"
#include "app/QVNInterface.h"
#include "platform/Profile.h"
#include "ui/AutomationDialogs.h"
#include "ui/CommandIds.h"
#include "ui/CompareOptionsDlg.h"
#include "ui/LanguageDlg.h"
#include "ui/LoadDefaultsDlg.h"
#include "ui/MainFrameDialogs.h"
#include "ui/MainFrameHost.h"
#include "ui/MenuTreeView.h"
#include "ui/NoteDlg.h"
#include "ui/ProgressDlgBar.h"
#include "ui/osc/GraphPropDlg.h"
#include "ui/osc/GraphicView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidgetItemIterator>

using namespace uitest;
using ulvek::drivesim::Fault;

namespace {

constexpr int kDcBus = 10; // a read-only value the oscilloscope can follow

// Every text a dialog shows the user: its title, labels, buttons and
// group boxes.
QStringList dialogTexts(QWidget* dialog)
{
    QStringList texts { dialog->windowTitle() };
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(child))
            texts << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(child))
            texts << button->text();
        else if (auto* box = qobject_cast<QGroupBox*>(child))
            texts << box->title();
    }
    return texts;
}

QStringList actionTexts(const QWidget* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    return texts;
}

// The texts of the next popup menu that opens, which is then closed.
void onNextPopup(QObject* owner, QStringList* texts, QString* name)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(20);
    auto deadline = std::make_shared<QDeadlineTimer>(20000);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, texts, name, deadline] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu && !deadline->hasExpired())
            return;
        timer->stop();
        timer->deleteLater();
        if (!menu) {
            ADD_FAILURE() << "no popup opened";
            return;
        }
        *texts = actionTexts(menu);
        *name = menu->objectName();
        menu->close();
    });
    timer->start();
}

class LanguageRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(makePrivateStart(m_tmp.path(), sampleCatalog(), {}, m_env));
    }

    void TearDown() override { stop(); }

    QString path(const QString& rel) const { return m_tmp.path() + u'/' + rel; }

    // The program as main() starts it: its window comes from the real host.
    // Boxes are answered as in an unattended session (nobody is there).
    CMainFrame* start()
    {
        host = std::make_unique<CMainFrameHost>(CSessionOptions {});
        host->Prompt().SetUnattended(true);
        app = std::make_unique<CQVNomiraApp>();
        app->SetUserPrompt(&host->Prompt());
        app->SetMainFrameHost(host.get());
        app->SetAutomationServer(std::make_unique<NoAutomation>());
        CQVNomiraApp::StartOptions options;
        options.programPath = path("root/Ulvek_Nomira/Ulvek_Nomira");
        const CQVNomiraApp::StartResult result = app->InitInstance(options);
        EXPECT_EQ(result, CQVNomiraApp::StartResult::Interactive) << qPrintable(app->StartError());
        return host->Frame();
    }

    void stop()
    {
        if (app)
            app->ExitInstance();
        if (host)
            host->CloseMainFrame();
        app.reset();
        host.reset();
    }

    // The sample template, not connected, bound to the window.
    CQVNomiraDoc* openSample()
    {
        app->SetConnectOnOpen(false);
        CQVNomiraDoc* doc = app->OpenDocumentFile(sampleTemplate());
        if (host->Frame())
            host->Frame()->BindDocument();
        return doc;
    }

    // File > Language..., choosing the line of `code`; answers the lines.
    QStringList chooseLanguage(CMainFrame* frame, const QString& code)
    {
        QStringList lines;
        onNextDialog<CDlgFileLanguages>(frame, [&](CDlgFileLanguages* dlg) {
            auto* list = dlg->findChild<QListWidget*>(QStringLiteral("languages"));
            for (int i = 0; i < list->count(); ++i) {
                lines << list->item(i)->text();
                if (list->item(i)->data(Qt::UserRole).toString() == code)
                    list->setCurrentRow(i);
            }
            dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        EXPECT_TRUE(frame->Commands().Execute(dlgcmd::Language));
        return lines;
    }

    QStringList treeTexts(CMainFrame* frame) const
    {
        QStringList texts;
        for (QTreeWidgetItemIterator it(frame->MenuTree()->Tree()); *it; ++it)
            texts << (*it)->text(0);
        return texts;
    }

    QTemporaryDir m_tmp;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    std::unique_ptr<CMainFrameHost> host;
    std::unique_ptr<CQVNomiraApp> app;
};

TEST_F(LanguageRestart, GermanChosenInTheDialogIsTheWindowsLanguageAfterARestart)
{
    CMainFrame* frame = start();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(openSample(), nullptr);
    EXPECT_EQ(frame->menuBar()->actions().value(0)->text(), QStringLiteral("&File"));
    EXPECT_TRUE(pumpUntil([&] { return treeTexts(frame).contains(QStringLiteral("Basic settings")); }));

    // The sample's template lists "de"; the dictionaries are "de_DE": the
    // template offers German, so the line has no mark.
    const QStringList lines = chooseLanguage(frame, QStringLiteral("de_DE"));
    EXPECT_EQ(lines, QStringList({ QStringLiteral("English"), QStringLiteral("de_DE - German  ") }));
    EXPECT_EQ(
        GetProfileString(QStringLiteral("Dictionary"), QStringLiteral("Lang")), QStringLiteral("de_DE"));
    // It takes effect at the next start only.
    EXPECT_EQ(frame->menuBar()->actions().value(0)->text(), QStringLiteral("&File"));

    stop();
    frame = start();
    ASSERT_NE(frame, nullptr);
    const QStringList menus = actionTexts(frame->menuBar());
    EXPECT_EQ(menus.value(0), QStringLiteral("&Datei")) << qPrintable(menus.join(u'|'));
    for (const char* german : { "&Ziel", "&Parameter", "&Ansicht", "&Hilfe" })
        EXPECT_TRUE(menus.contains(QString::fromUtf8(german)))
            << german << " in " << qPrintable(menus.join(u'|'));
    const QStringList file = actionTexts(frame->menuBar()->actions().value(0)->menu());
    EXPECT_TRUE(file.contains(QStringLiteral("Ö&ffnen..."))) << qPrintable(file.join(u'|'));
    EXPECT_TRUE(file.contains(QStringLiteral("Sp&rache..."))) << qPrintable(file.join(u'|'));

    // The template's own German (its DICTIONARY) in the tree.
    ASSERT_NE(openSample(), nullptr);
    pumpUntil([&] { return treeTexts(frame).size() > 1; });
    const QStringList tree = treeTexts(frame);
    for (const char* german : { "Grundeinstellungen", "Antriebswerte", "Alarmspeicher" })
        EXPECT_TRUE(tree.contains(QString::fromUtf8(german)))
            << german << " in " << qPrintable(tree.join(u'|'));
    EXPECT_FALSE(tree.contains(QStringLiteral("Basic settings")));

    // The dialog marks German as offered and keeps it selected.
    EXPECT_EQ(chooseLanguage(frame, QStringLiteral("de_DE")).value(1), QStringLiteral("de_DE - German  "));
}

// After the restart in German: the popups and the dialogs, each opened as
// the user opens it.
class GermanWindow : public LanguageRestart {
protected:
    void SetUp() override
    {
        LanguageRestart::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(writeFile(path("appdata/Ulvek_Nomira.ini"),
            "[Settings]\nCatalogPath=" + sampleCatalog().toUtf8() + "/\n[Dictionary]\nLang=de_DE\n"));
        frame = start();
        ASSERT_NE(frame, nullptr);
        doc = openSample();
        ASSERT_NE(doc, nullptr);
        uidoc::Menus(doc)->SelectMenu(0, true);
        QString why;
        ASSERT_TRUE(sim.Start(sampleTemplate(), &why)) << qPrintable(why);
    }

    bool connect()
    {
        const QString conn = QStringLiteral("ModbusTCP:1,1000#TCPIP:127.0.0.1,%1").arg(sim.server->port());
        return doc->Connect(true, false, conn, false) && uidoc::Comm(doc)->IsConnected();
    }

    SimDrive sim;
    CMainFrame* frame = nullptr;
    CQVNomiraDoc* doc = nullptr;
};

TEST_F(GermanWindow, PopupsOfGridTreeAndFullScreenAreGerman)
{
    // The grid: column header and parameter row (their menus as they open).
    EXPECT_EQ(actionTexts(frame->GridPopup(-1, 2, false)),
        QStringList({ QStringLiteral("Spalte &ausblenden"), QStringLiteral("Spalten &anzeigen...") }));
    const QStringList row = actionTexts(frame->GridPopup(0, 2, false));
    EXPECT_TRUE(row.contains(QStringLiteral("&Eigenschaften..."))) << qPrintable(row.join(u'|'));

    // The tree's recipe popup and the full-screen popup, opened for real.
    QStringList texts;
    QString name;
    onNextPopup(frame, &texts, &name);
    frame->ShowRecipeMenu(frame->mapToGlobal(QPoint(50, 50)), CDocMenus::kRecipesNodeId);
    EXPECT_EQ(name, QStringLiteral("recipePopup"));
    EXPECT_EQ(texts,
        QStringList({ QStringLiteral("Rezept &hinzufügen"), QStringLiteral("Rezept &importieren..."),
            QStringLiteral("Rezept e&xportieren..."), QStringLiteral("Als &Produktionsrezept exportieren..."),
            QStringLiteral("&Umbenennen"), QStringLiteral("&Löschen") }));

    onNextPopup(frame, &texts, &name);
    frame->ShowFullScreenMenu();
    EXPECT_EQ(name, QStringLiteral("fullScreenPopup"));
    EXPECT_EQ(texts,
        QStringList({ QStringLiteral("Symbolleiste"), QStringLiteral("&Menüfenster"),
            QStringLiteral("&Anzeigefenster"), QStringLiteral("&Grafikfenster"),
            QStringLiteral("&Vollbild") }));
}

// One dialog: how it is opened, and German texts it must show.
struct DialogCase {
    const char* name;
    std::vector<const char*> german;
};

TEST_F(GermanWindow, DialogsShowTheirGermanTexts)
{
    std::map<std::string, QStringList> seen;
    const auto record = [&seen](const char* name, QWidget* dlg) { seen[name] = dialogTexts(dlg); };

    // Compare options (Parameters > Compare parameters..., cancelled).
    onNextDialog<CCompareOptionsDlg>(frame, [&](CCompareOptionsDlg* dlg) {
        record("compare", dlg);
        dlg->reject();
    });
    ASSERT_TRUE(frame->Commands().Execute(cmd::Compare));

    // File > User Note..., cancelled.
    onNextDialog<CNoteDlg>(frame, [&](CNoteDlg* dlg) {
        record("note", dlg);
        dlg->reject();
    });
    ASSERT_TRUE(frame->Commands().Execute(cmd::UserNote));

    // The progress of a read of all parameters (every reply late, so that
    // it is still running), aborted with Escape.
    ASSERT_TRUE(connect());
    sim.core.addFault(Fault::delayReply(40));
    frame->GridView()->SetTaskPollInterval(5);
    QTimer poke;
    poke.setInterval(20);
    QObject::connect(&poke, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<CProgressDlgBar*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->Runner().IsRunning())
            return;
        poke.stop();
        record("progress", dlg);
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dlg, &esc);
    });
    poke.start();
    ASSERT_TRUE(frame->Commands().Execute(cmd::ReadAllValues));
    poke.stop();
    sim.core.clearFaults();

    // Loading the drive's defaults (the drive never reports the end here),
    // aborted.
    onNextDialog<CLoadDefaultsDlg>(frame, [&](CLoadDefaultsDlg* dlg) {
        record("load defaults", dlg);
        dlg->Abort();
    });
    frame->UpdateCommands();
    ASSERT_TRUE(frame->Commands().Execute(cmd::LoadDefaults));

    // A script's input box and wait dialog (the automation object's
    // members, through the window's dialogs).
    std::shared_ptr<CQVNInterface> object = app->GetInterfaceObject();
    ASSERT_NE(object, nullptr);
    onNextDialog<CInputDlg>(frame, [&](CInputDlg* dlg) {
        record("input box", dlg);
        dlg->reject();
    });
    std::vector<Variant> args { Variant(QStringLiteral("Title")), Variant(QStringLiteral("Text")),
        Variant(QString()) };
    Variant result;
    QString message;
    EXPECT_EQ(
        object->Invoke(110, ulvek::script::InvokeKind::Method, args, result, message), ulvek::script::S_OK);
    args = { Variant(QStringLiteral("Busy")), Variant(QStringLiteral("&Abort")) };
    EXPECT_EQ(
        object->Invoke(82, ulvek::script::InvokeKind::Method, args, result, message), ulvek::script::S_OK);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* wait = qobject_cast<CWaitDlg*>(w); wait && wait->isVisible())
            record("wait", wait);
    args.clear();
    EXPECT_EQ(
        object->Invoke(75, ulvek::script::InvokeKind::Method, args, result, message), ulvek::script::S_OK);

    // The oscilloscope's settings, from its own command (it has a track).
    ASSERT_EQ(frame->Graph()->AddParToGraph(kDcBus), 1);
    onNextDialog<CGraphPropDlg>(frame, [&](CGraphPropDlg* dlg) {
        record("oscilloscope", dlg);
        dlg->reject();
    });
    ASSERT_TRUE(frame->Graph()->Commands().Execute(graphcmd::Properties));

    const DialogCase cases[] = {
        { "compare",
            { "Optionen des Parametervergleichs", "Bericht", "Bericht nur anzeigen", "Vergleichen mit",
                "Den Standardwerten", "Alle Parameter", "Abbrechen" } },
        { "note", { "Benutzernotiz", "Abbrechen" } },
        { "oscilloscope",
            { "Oszilloskop-Einstellungen", "Kurven", "Einheit", "Raster anzeigen", "Abtastzeit (ms)",
                "Relative Zeit", "Eckig", "Übernehmen", "Abbrechen" } },
        { "progress", { "&Abbrechen" } },
        { "load defaults", { "Werkseinstellung laden", "Werkseinstellung wird geladen...", "&Abbrechen" } },
        { "input box", { "Anzeigen", "Abbrechen" } },
        { "wait", { "&Abbrechen" } },
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(seen.count(c.name)) << "the dialog did not come";
        const QStringList& texts = seen[c.name];
        for (const char* german : c.german)
            EXPECT_TRUE(texts.contains(QString::fromUtf8(german)))
                << german << " not in " << qPrintable(texts.join(u'|'));
    }
}

} // namespace
