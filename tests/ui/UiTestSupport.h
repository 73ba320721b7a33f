// Fixture pieces of the user-interface tests: a private environment for the
// application (APPDATA, XDG folders, the sample catalog), the drive
// simulator's core serving the sample template over loopback, a prompt that
// records instead of asking, and event pumping with a bound.
#pragma once

#include "app/AppSeams.h"
#include "app/QVNomiraApp.h"
#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/GridData.h"
#include "document/QVNomiraDoc.h"
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimTcpServer.h"
#include "tools/drivesim/DriveSimTemplate.h"
#include "ui/DocLink.h"
#include "ui/FramePrompt.h"
#include "ui/MainFrame.h"
#include "ui/QVNomiraView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace uitest {

// Files the window tests prepare and read back.
inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A copy of a folder tree (a template with its pages, a catalog).
inline bool copyFolder(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + u'/' + QDir(from).relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(file, target))
            return false;
    }
    return true;
}

// Runs `act` on the next modal dialog of type D once it is shown. When no
// such dialog comes within `ms`, the test fails and whatever modal dialog is
// up is rejected, so a dialog of another kind never hangs the suite.
template <class D> void onNextDialog(QObject* owner, std::function<void(D*)> act, int ms = 20000)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(20);
    auto deadline = std::make_shared<QDeadlineTimer>(ms);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, deadline] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<D*>(modal);
        if (!dialog || !dialog->isVisible()) {
            if (!deadline->hasExpired())
                return;
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the awaited dialog did not come; "
                          << (modal ? qPrintable(modal->metaObject()->className()) : "no dialog")
                          << " was up";
            if (auto* other = qobject_cast<QDialog*>(modal))
                other->reject();
            return;
        }
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

inline QString sourcePath(const QString& rel)
{
    return QStringLiteral(ULVEK_SOURCE_DIR "/") + rel;
}

inline QString sampleCatalog()
{
    return sourcePath("resources/catalog/Catalog");
}

inline QString sampleTemplate()
{
    return sampleCatalog() + "/Ulvek/ULV400/ULV400.qvt";
}

// Handles events until `done` answers true or `ms` passed; answers done().
inline bool pumpUntil(const std::function<bool()>& done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// A program start's private surroundings in `dir`, as the user's own stay
// untouched: profile, data and configuration folders there, no session bus,
// the program folder root/Ulvek_Nomira, and a profile whose catalog is
// `catalog`, then `extra`. The variables stand while `env` holds them.
inline bool makePrivateStart(const QString& dir, const QString& catalog, const QByteArray& extra,
    std::vector<std::unique_ptr<ScopedEnv>>& env)
{
    env.push_back(std::make_unique<ScopedEnv>("APPDATA", (dir + "/appdata").toUtf8()));
    env.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", (dir + "/data").toUtf8()));
    env.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (dir + "/config").toUtf8()));
    env.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=/nonexistent/bus")));
    return QDir().mkpath(dir + "/root/Ulvek_Nomira")
        && writeFile(dir + "/appdata/Ulvek_Nomira.ini", "[Settings]\nCatalogPath=" + catalog.toUtf8() + "/\n" + extra);
}

struct Message {
    QString text;
    unsigned type;
};

// Records every box and answers as an unattended session would, or with
// the answers queued in `answers`. The save dialog is the frame's real one
// when `realSaveDialog` is set, else cancelled.
class RecordingPrompt : public CFramePrompt {
public:
    int MessageBox(const QString& text, unsigned type, unsigned) override
    {
        messages.push_back({ text, type });
        if (!answers.empty()) {
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return DefaultAnswer(type);
    }
    QString PromptSaveFileName(const QString& proposed, const QString& folder) override
    {
        saveDialogs.push_back(folder.isEmpty() ? proposed : folder + u'/' + proposed);
        if (!saveAnswer.isEmpty())
            return saveAnswer;
        return realSaveDialog ? CFramePrompt::PromptSaveFileName(proposed, folder) : QString();
    }
    std::vector<Message> messages;
    std::deque<int> answers;
    bool realSaveDialog = false;
    QString saveAnswer; // the name the save dialog answers, when set
    std::vector<QString> saveDialogs; // what each save dialog proposed (folder/name)
};

// The application's seams when the test makes the frame itself.
class TestFrameHost : public IMainFrameHost {
public:
    bool CreateMainFrame(CQVNomiraApp&) override { return true; }
    bool HasMainWindow() const override { return true; }
};

// The host of a frame the test made, passing the document's removal of the
// template's commands on to that frame, so that a template's commands
// come into its menus and device toolbar as in the program.
class ForwardingHost : public TestFrameHost {
public:
    void RemoveUserCommands() override
    {
        if (frame)
            frame->RemoveUserCommands();
    }
    CMainFrame* frame = nullptr;
};

class NoAutomation : public IAutomationServer {
public:
    bool RegisterClassObjects(QString* why) override
    {
        *why = QStringLiteral("not in tests");
        return false;
    }
    void RevokeClassObjects() override { }
    bool IsRegistered() const override { return false; }
};

// The drive simulator serving a template on a free loopback port.
class SimDrive {
public:
    bool Start(const QString& templatePath, QString* why)
    {
        if (!ulvek::drivesim::loadDeviceValues(templatePath, 1, &values, why))
            return false;
        QStringList warnings;
        ulvek::drivesim::serveDeviceValues(values, core, &warnings);
        server = std::make_unique<ulvek::drivesim::DriveSimServer>(core);
        if (!server->start(0)) {
            *why = QStringLiteral("the simulator cannot listen");
            return false;
        }
        return true;
    }
    QString Connection() const
    {
        // Generous: a loaded machine running the sanitizer build never turns
        // an answer into a time-out.
        return QStringLiteral("ModbusTCP:1,5000#TCPIP:127.0.0.1,%1").arg(server->port());
    }
    // The drive's value of a parameter.
    std::optional<double> Number(int ipa) const
    {
        const ulvek::drivesim::Parameter p = values.byIpa.value(ipa);
        return core.parameterNumber(p.index, p.type);
    }
    void SetNumber(int ipa, double number)
    {
        ulvek::drivesim::Parameter p = values.byIpa.value(ipa);
        p.number = number;
        core.setParameter(p);
    }
    ~SimDrive()
    {
        if (server)
            server->stop();
    }

    ulvek::drivesim::DriveSimCore core;
    ulvek::drivesim::DeviceValues values;
    std::unique_ptr<ulvek::drivesim::DriveSimServer> server;
};

// The drive's side of loading its defaults while it lives: once the program
// writes 1 to the load-defaults parameter (the sample's LOADDEF), the drive
// has loaded and reads 0 again, which ends the program's wait.
class LoadDefaultsDrive {
public:
    static constexpr int kIpa = 350;
    explicit LoadDefaultsDrive(SimDrive& sim)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, &sim] {
            if (sim.Number(kIpa) == 1.0) {
                m_commandSeen = true;
                sim.SetNumber(kIpa, 0);
            }
        });
        m_timer.start(5);
    }
    bool CommandSeen() const { return m_commandSeen; }

private:
    QTimer m_timer;
    bool m_commandSeen = false;
};

// A started application (no file) with its private environment; the frame
// is made by the test.
class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(makePrivateStart(m_tmp.path(), catalogFolder(), profileExtra(), m_env));
        ASSERT_NO_FATAL_FAILURE(startWindow(host));
    }

    // The program's start on the fixture's profile: a new application, which
    // reads the profile from disk, and its main window, shown.
    void startWindow(TestFrameHost& frameHost)
    {
        app = std::make_unique<CQVNomiraApp>();
        prompt.SetTextLookup([app = app.get()](unsigned id) { return app->LoadTranslatedString(id); });
        app->SetUserPrompt(&prompt);
        app->SetMainFrameHost(&frameHost);
        app->SetAutomationServer(std::make_unique<NoAutomation>());
        CQVNomiraApp::StartOptions options;
        options.programPath = path("root/Ulvek_Nomira/Ulvek_Nomira");
        ASSERT_EQ(app->InitInstance(options), CQVNomiraApp::StartResult::Interactive)
            << qPrintable(app->StartError());
        frame = std::make_unique<CMainFrame>(app.get(), &prompt);
        prompt.SetOwner(frame.get());
        frame->resize(1200, 800);
        frame->show();
    }

    void TearDown() override
    {
        if (frame)
            frame->StatusPoller().Stop();
        frame.reset();
        if (app)
            app->ExitInstance();
        app.reset();
    }

    QString path(const QString& rel) const { return m_tmp.path() + u'/' + rel; }

    // The profile's catalog folder.
    virtual QString catalogFolder() const { return sampleCatalog(); }
    // More of the profile the program starts with (sections of its own).
    virtual QByteArray profileExtra() const { return {}; }

    // Opens the sample template without connecting.
    CQVNomiraDoc* openTemplate()
    {
        app->SetConnectOnOpen(false);
        CQVNomiraDoc* doc = app->OpenDocumentFile(sampleTemplate());
        frame->BindDocument();
        return doc;
    }

    QTemporaryDir m_tmp;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    RecordingPrompt prompt;
    TestFrameHost host;
    std::unique_ptr<CQVNomiraApp> app;
    std::unique_ptr<CMainFrame> frame;
};

// The main window with a document on its grid, next to the drive simulator
// (started by the derived fixture): finding rows and cells and typing into them.
class GridFixture : public AppFixture {
protected:
    // Takes the document's components and the grid view.
    void bind(CQVNomiraDoc* d)
    {
        doc = d;
        ASSERT_NE(doc, nullptr);
        comm = uidoc::Comm(doc);
        grid = uidoc::GridData(doc);
        ASSERT_NE(comm, nullptr);
        ASSERT_NE(grid, nullptr);
        view = frame->GridView();
    }

    // Connects to the simulator with a reply time-out of `timeoutMs`
    // (generous by default: a loaded machine never turns an answer into a
    // time-out).
    bool connect(int timeoutMs = 5000)
    {
        const QString conn
            = QStringLiteral("ModbusTCP:1,%1#TCPIP:127.0.0.1,%2").arg(timeoutMs).arg(sim.server->port());
        return doc->Connect(true, false, conn, false) && comm->IsConnected();
    }

    // The grid row of a parameter, -1 when it is not shown.
    int rowOf(int ipa)
    {
        for (int row = 0; row < grid->GetParCount(); ++row)
            if (grid->GetParIpa(row) == ipa)
                return row;
        return -1;
    }

    QModelIndex cell(int row, int column)
    {
        return view->Model().index(row, view->Model().ColumnPosition(column));
    }
    QModelIndex valueCell(int row) { return cell(row, gridcol::Value); }

    // Types text into the Value cell's editor and leaves the cell.
    void editValue(int row, const QString& text)
    {
        const QModelIndex index = valueCell(row);
        view->Table()->setCurrentIndex(index);
        view->Table()->edit(index);
        auto* editor = qobject_cast<QLineEdit*>(view->Table()->indexWidget(index));
        ASSERT_NE(editor, nullptr) << "the Value cell opens a text editor";
        EXPECT_TRUE(view->IsGridEditing());
        editor->setText(text);
        view->EndCellEditing();
        EXPECT_FALSE(view->IsGridEditing());
    }

    SimDrive sim;
    CQVNomiraDoc* doc = nullptr;
    CDocComm* comm = nullptr;
    CDocGridData* grid = nullptr;
    CQVNomiraView* view = nullptr;
};

// The main window on the sample template next to the drive simulator serving
// the same template: the start the live window suites share. The document is
// open and bound to the window, not connected (connect() does that).
class LiveWindow : public GridFixture {
protected:
    void SetUp() override
    {
        GridFixture::SetUp();
        if (HasFatalFailure())
            return;
        QString why;
        ASSERT_TRUE(sim.Start(sampleTemplate(), &why)) << qPrintable(why);
        ASSERT_NO_FATAL_FAILURE(bind(openTemplate()));
    }

    // All parameters the access level shows, in template order.
    void showAllParameters() { uidoc::Menus(doc)->SelectMenu(0, true); }
};

} // namespace uitest
