// The main window as the automation objects' frame, on a template whose
// script drives it, against the drive simulator: the frame members reach the
// window (what the drive got, what is on disk), a bus client's object has
// no frame, what closes or replaces the document waits while a call waits
// in a nested loop, and the window a wait dialog disabled comes back when
// the dialog's engine closes.
#include "app/BusServer.h"
#include "app/QVNInterface.h"
#include "device/DeviceMng.h"
#include "document/GridData.h"
#include "ui/AutomationDialogs.h"
#include "ui/CommandIds.h"
#include "ui/DocLink.h"
#include "ui/ProgressDlgBar.h"
#include "ui/QVNomiraView.h"
#include "ui/ServiceMenu.h"
#include "ui/UserCommands.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>

using namespace uitest;
using ulvek::script::DISPID;
using ulvek::script::HRESULT;
using ulvek::script::InvokeKind;
using ulvek::script::S_FALSE;
using ulvek::script::S_OK;

namespace {

constexpr int kKeypadRef = 63; // float, -400 .. 400 Hz, default 0, menu 10
constexpr int kBasicSettings = 10;

// What the template's script does with the frame; each function is called
// through CallFunction, as a page or a bus client would.
constexpr const char* kScript = R"(
var askBeforeWrite = false;
function closeFile() { app.CloseFile(); }
function saveFile() { app.SaveFile(); }
function fullScreen() { app.FullScreen(); }
function exePrg(id) { app.ExePrgCommand(id); }
function enableCmd(cmd, on) { app.EnableProgramCommand(cmd, on); }
function selectMenu(id) { app.Menu = id; return app.Menu; }
function writeDefaults() { return app.WriteDefFileValues(); }
function accessLevel(level) { return app.SetAccessLevel(level, ""); }
function waitWithButton() { app.CreateWaitDlgWithButton("Working", "Stop"); }
function endWait() { app.DestroyWaitDlg(); }
function armAsk() { askBeforeWrite = true; }
function ask() { return app.ShowInputDlg("Check", "Go on?", ""); }
var openOnWrite = "";
function armOpen(file) { openOnWrite = file; }
function lock() { return app.LockDevice(); }
function unlock() { app.UnlockDevice(); }
function configTarget(text) { return app.ConfigTarget(text); }
var onRead = "";
function armOnRead(what) { onRead = what; }
function armedOnRead() { return onRead; }
function OnAfterReadPar(ipa, value) {
  if (!onRead) return;
  var what = onRead;
  onRead = "";
  if (what == "new") app.ExePrgCommand(57600);
  else app.OpenFile(what);
}
var boostOn = 1;
function boost() { app.put_Par(63, 12.5); }
function boostState() { return boostOn; }
function setBoost(on) { boostOn = on; }
function OnBeforeWritePar(ipa, value) {
  if (openOnWrite) {
    var file = openOnWrite;
    openOnWrite = "";
    var opened = app.OpenFile(file);
    app.ShowInputDlg("Opened", String(opened), "");
    return true;
  }
  if (!askBeforeWrite) return true;
  askBeforeWrite = false;
  return app.ShowInputDlg("Check", "Write " + ipa + "?", "") == "yes";
}
)";

// The input box as a modal box runs it: in a nested event loop, where the
// test does what may arrive meanwhile.
class NestedPrompt : public CAutomationPrompt {
public:
    std::optional<QString> InputBox(const QString&, const QString& text, const QString&, bool) override
    {
        ++boxes;
        lastText = text;
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            if (during)
                during();
            loop.quit();
        });
        loop.exec();
        return answer;
    }
    std::function<void()> during;
    QString answer = QStringLiteral("yes");
    int boxes = 0;
    QString lastText;
};

// A private session bus (dbus-daemon), started and stopped by the case.
class PrivateBus {
public:
    bool start(const QString& folder)
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            return false;
        const QString config = folder + "/bus.conf";
        writeFile(config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir="
                + folder.toUtf8()
                + "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        m_daemon.start(daemon, { "--config-file=" + config, "--nofork", "--print-address=1" });
        if (!m_daemon.waitForStarted(10000))
            return false;
        while (!m_daemon.canReadLine())
            if (!m_daemon.waitForReadyRead(10000))
                return false;
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(10000)) {
                m_daemon.kill();
                m_daemon.waitForFinished();
            }
        }
    }
    QString address;

private:
    QProcess m_daemon;
};

class FrameAutomation : public GridFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(copyFolder(sampleCatalog(), catalogFolder()));
        const QString templ = catalogFolder() + "/Ulvek/ULV400/ULV400.qvt";
        QByteArray text = fileBytes(templ);
        ASSERT_TRUE(text.contains("<options>"));
        text.replace(
            "<options>", "<options>\n      <option name=\"SCRIPT\" filename=\"frame.js\" lang=\"JS\"/>");
        ASSERT_NO_FATAL_FAILURE(prepare(text));
        ASSERT_TRUE(writeFile(templ, text));
        ASSERT_TRUE(writeFile(catalogFolder() + "/Ulvek/ULV400/frame.js", kScript));
        sample = path("PumpStation.uln");
        other = path("Other.uln");
        const QByteArray config = fileBytes(sourcePath("resources/catalog/Samples/PumpStation.uln"));
        ASSERT_TRUE(writeFile(sample, config));
        ASSERT_TRUE(writeFile(other, config));

        GridFixture::SetUp();
        if (HasFatalFailure())
            return;
        app->SetAutomationPrompt(&boxes);
        QString why;
        ASSERT_TRUE(sim.Start(templ, &why)) << qPrintable(why);
        app->SetConnectOnOpen(false);
        ASSERT_NO_FATAL_FAILURE(bind(app->OpenDocumentFile(sample)));
        frame->BindDocument();
        ASSERT_TRUE(connect());
        uidoc::Menus(doc)->SelectMenu(0, true);
    }

    void TearDown() override
    {
        if (busObject) {
            bus.unregisterObject(busserver::kObjectPath);
            busObject.reset();
        }
        QDBusConnection::disconnectFromBus("frame-server");
        QDBusConnection::disconnectFromBus("frame-client");
        if (app)
            app->SetAutomationPrompt(nullptr);
        GridFixture::TearDown();
    }

    QString catalogFolder() const override { return path("catalog"); }

    // What a fixture adds to the template copy and the program data folder
    // before the window is made.
    virtual void prepare(QByteArray& templateText) { (void)templateText; }

    // A template script function, called as pages and bus clients call it.
    HRESULT script(const char* function, std::vector<Variant> args = {}, Variant* result = nullptr)
    {
        const std::shared_ptr<CQVNInterface> object = app->GetInterfaceObject();
        EXPECT_NE(object, nullptr);
        if (!object)
            return ulvek::script::E_FAIL;
        std::vector<Variant> call { Variant(QString::fromLatin1(function)), Variant(std::move(args)) };
        Variant r;
        QString message;
        const HRESULT hr = ulvek::script::InvokeMember(
            *object, automation::FindMember(89)->info, InvokeKind::Method, call, r, message);
        if (result)
            *result = r;
        return hr;
    }

    // A member of the document's object called directly, as a page calls
    // it: the HRESULT the script would not see (S_FALSE) and the result.
    HRESULT member(
        const char* name, std::vector<Variant> args = {}, Variant* result = nullptr, bool put = false)
    {
        const std::shared_ptr<CQVNInterface> object = app->GetInterfaceObject();
        EXPECT_NE(object, nullptr);
        return object ? linkCall(*object, name, std::move(args), result, put) : ulvek::script::E_FAIL;
    }
    static HRESULT linkCall(ulvek::script::IDispatchObject& target, const char* name,
        std::vector<Variant> args, Variant* result, bool put = false)
    {
        for (const ulvek::script::MemberInfo& m : target.Members()) {
            if (m.name == QLatin1String(name)) {
                Variant r;
                QString message;
                const InvokeKind kind = put                       ? InvokeKind::Put
                    : m.kind == ulvek::script::MemberKind::Method ? InvokeKind::Method
                                                                  : InvokeKind::Get;
                const HRESULT hr = ulvek::script::InvokeMember(target, m, kind, std::move(args), r, message);
                if (result)
                    *result = r;
                return hr;
            }
        }
        ADD_FAILURE() << "no member " << name;
        return ulvek::script::E_FAIL;
    }
    QString openFileName() const { return QFileInfo(doc->GetPathName()).fileName(); }

    // The session bus server with the program's bus object (a client gets
    // one without document, as CBusServer makes it), and one client.
    void startBus()
    {
        QDir().mkpath(path("bus"));
        ASSERT_TRUE(privateBus.start(path("bus"))) << "dbus-daemon is needed";
        bus = QDBusConnection::connectToBus(privateBus.address, QStringLiteral("frame-server"));
        ASSERT_TRUE(bus.isConnected());
        busObject = std::make_unique<CBusObject>(
            bus,
            [this] {
                auto object = std::make_shared<CQVNInterface>(app.get(), nullptr);
                object->SetPrompt(&boxes);
                return object;
            },
            [](const QString&) {});
        ASSERT_TRUE(bus.registerVirtualObject(busserver::kObjectPath, busObject.get()));
        client = QDBusConnection::connectToBus(privateBus.address, QStringLiteral("frame-client"));
        ASSERT_TRUE(client.isConnected());
    }

    // A bus call, served while this thread waits for its answer (also
    // inside a nested loop): the HRESULT and the result.
    QList<QVariant> busCall(const QString& method, const QList<QVariant>& args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(
            bus.baseService(), busserver::kObjectPath, busserver::kInterface, method);
        m.setArguments(args);
        QDBusPendingCall pending = client.asyncCall(m, 20000);
        EXPECT_TRUE(pumpUntil([&] { return pending.isFinished(); }, 20000));
        const QDBusMessage reply = pending.reply();
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        return reply.arguments();
    }

    // A call made by gdbus, a client no one here wrote, served by this
    // process while it waits: what gdbus printed ("(0, true)"), empty when
    // it failed.
    QString gdbusCall(const QString& method, const QStringList& args = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", privateBus.address);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("gdbus"),
            QStringList { "call", "--session", "--dest", bus.baseService(), "--object-path",
                busserver::kObjectPath, "--method", QLatin1String(busserver::kInterface) + "." + method,
                "--timeout", "50" }
                + args);
        EXPECT_TRUE(p.waitForStarted(10000)) << "gdbus is needed";
        EXPECT_TRUE(pumpUntil([&] { return p.state() == QProcess::NotRunning; }, 60000));
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        EXPECT_EQ(p.exitCode(), 0) << qPrintable(QString::fromUtf8(p.readAllStandardError()));
        return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
    }

    QString savedValue(const QString& file, int ipa)
    {
        const QByteArray text = fileBytes(file);
        const QByteArray open = "<parval ipa=\"" + QByteArray::number(ipa) + "\">";
        const qsizetype at = text.indexOf(open);
        if (at < 0)
            return QStringLiteral("<none>");
        const qsizetype from = at + open.size();
        return QString::fromUtf8(text.mid(from, text.indexOf('<', from) - from));
    }

    QString sample;
    QString other;
    NestedPrompt boxes;
    PrivateBus privateBus;
    QDBusConnection bus { QString() };
    QDBusConnection client { QString() };
    std::unique_ptr<CBusObject> busObject;
};

// Each frame member from the template's script: what the window did, what
// reached the drive, what is on disk.
TEST_F(FrameAutomation, ScriptDrivesTheWindow)
{
    // CloseFile and SaveFile post their command: it runs after the script.
    editValue(rowOf(kKeypadRef), QStringLiteral("12.5"));
    ASSERT_TRUE(doc->IsModified());
    EXPECT_EQ(script("saveFile"), S_OK);
    EXPECT_TRUE(doc->IsModified()) << "posted, not run under the script";
    ASSERT_TRUE(pumpUntil([&] { return !doc->IsModified(); }));
    EXPECT_EQ(savedValue(sample, kKeypadRef), "12.5");

    EXPECT_EQ(script("fullScreen"), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return frame->IsFullScreen(); }));
    frame->ToggleFullScreen();

    // Commands by id run as the menu runs them: the drive gets the value.
    ASSERT_FALSE(comm->IsOnline());
    editValue(rowOf(kKeypadRef), QStringLiteral("-20"));
    ASSERT_NE(sim.Number(kKeypadRef), -20.0);
    EXPECT_EQ(script("exePrg", { Variant(int32_t(cmd::WriteAllMenu)) }), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return sim.Number(kKeypadRef) == -20.0; }));

    sim.SetNumber(kKeypadRef, 42);
    EXPECT_EQ(script("exePrg", { Variant(int32_t(cmd::ReadAllMenu)) }), S_OK);
    ASSERT_TRUE(
        pumpUntil([&] { return view->Model().data(valueCell(rowOf(kKeypadRef))).toString() == "42.00"; }));

    // Switched off by name and by number, for the menu too.
    EXPECT_EQ(script("enableCmd", { Variant("Read"), Variant(false) }), S_OK);
    EXPECT_EQ(script("enableCmd", { Variant(int32_t(cmd::Write)), Variant(false) }), S_OK);
    frame->UpdateCommands();
    EXPECT_FALSE(frame->Commands().Action(cmd::Read)->isEnabled());
    EXPECT_FALSE(frame->Commands().Action(cmd::Write)->isEnabled());
    EXPECT_FALSE(frame->Commands().Execute(cmd::Read));

    // The menu selection goes to the document; the grid follows.
    Variant menu;
    EXPECT_EQ(script("selectMenu", { Variant(int32_t(kBasicSettings)) }, &menu), S_OK);
    EXPECT_EQ(menu.toInt(), kBasicSettings);
    EXPECT_EQ(uidoc::Menus(doc)->GetCurrentMenuId(), kBasicSettings);
    EXPECT_GE(rowOf(kKeypadRef), 0);

    // Write default values asks first (the prompt says Yes), then writes.
    prompt.messages.clear();
    Variant written;
    EXPECT_EQ(script("writeDefaults", {}, &written), S_OK);
    EXPECT_EQ(written.toInt(), 1);
    EXPECT_FALSE(prompt.messages.empty()) << "the user is asked";
    ASSERT_TRUE(pumpUntil([&] { return sim.Number(kKeypadRef) == 0.0; }));

    Variant level;
    EXPECT_EQ(script("accessLevel", { Variant(int32_t(0)) }, &level), S_OK);
    EXPECT_EQ(level.boolVal(), VARIANT_TRUE) << "the window has its grid view";

    // Close leaves an empty document, without the drive.
    EXPECT_EQ(script("closeFile"), S_OK);
    EXPECT_FALSE(doc->IsEmpty()) << "posted, not run under the script";
    ASSERT_TRUE(pumpUntil([&] { return doc->IsEmpty(); }));
    EXPECT_FALSE(comm->IsConnected());
    EXPECT_FALSE(frame->Commands().IsEnabled(cmd::FileClose));
}

// The document's object has the window; a bus client's object has none and
// answers the frame members as the table says without one, while its
// OpenFile opens in the window and its ExePrgCommand goes to the program's
// main window.
TEST_F(FrameAutomation, BusClientsObjectHasNoFrame)
{
    const std::shared_ptr<CQVNInterface> object = app->GetInterfaceObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->MainFrame(), frame.get());

    ASSERT_NO_FATAL_FAILURE(startBus());
    EXPECT_EQ(busCall("CloseFile").value(0).toInt(), S_FALSE);
    EXPECT_EQ(busCall("SaveFile", { QString(), false }).value(0).toInt(), S_FALSE);
    EXPECT_EQ(busCall("CreateWaitDlgWithButton", { QStringLiteral("Busy"), QStringLiteral("Stop") })
                  .value(0)
                  .toInt(),
        S_OK);
    EXPECT_TRUE(frame->isEnabled()) << "a bus client's wait dialog leaves the window alone";
    EXPECT_FALSE(doc->IsEmpty()) << "nothing closed the document";

    // A client's OpenFile opens in the window.
    const QList<QVariant> opened = busCall("OpenFile", { other + " -nc" });
    EXPECT_EQ(opened.value(0).toInt(), S_OK);
    EXPECT_TRUE(opened.value(1).toBool());
    EXPECT_EQ(QFileInfo(doc->GetPathName()).fileName(), "Other.uln");
    ASSERT_TRUE(pumpUntil([&] { return frame->windowTitle().startsWith("Other"); }));

    // The window's Close, run once the call has returned (as a script's).
    EXPECT_EQ(busCall("ExePrgCommand", { int(cmd::FileClose) }).value(0).toInt(), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return doc->IsEmpty(); }));
}

// A client run by the user (gdbus) opens a configuration on the drive in
// the window and reads all, writes all and saves by command id, as the
// menu does; the window's overrides and rules decide as for a script.
// Before, a client's ExePrgCommand answered S_OK and did nothing.
TEST_F(FrameAutomation, BusClientRunsTheWindowsCommandsById)
{
    ASSERT_NO_FATAL_FAILURE(startBus());
    QByteArray text = fileBytes(other);
    const qsizetype at = text.indexOf("connection=\"");
    ASSERT_GE(at, 0);
    const qsizetype from = at + qsizetype(strlen("connection=\""));
    text.replace(from, text.indexOf('"', from) - from, sim.Connection().toUtf8());
    ASSERT_TRUE(writeFile(other, text));

    // The window is shown: the version question of the connect is asked.
    prompt.messages.clear();
    EXPECT_EQ(gdbusCall("OpenFile", { "'" + other + "'" }), "(0, true)");
    EXPECT_EQ(openFileName(), "Other.uln");
    ASSERT_TRUE(comm->IsConnected());
    ASSERT_FALSE(prompt.messages.empty());
    EXPECT_TRUE(prompt.messages.front().text.startsWith("Device and firmware detection not available"))
        << qPrintable(prompt.messages.front().text);
    // Values come from the commands alone, not from the refresh.
    comm->SetOnLineMode(false);
    ASSERT_FALSE(comm->IsOnline());
    uidoc::Menus(doc)->SelectMenu(0, true);
    ASSERT_GE(rowOf(kKeypadRef), 0);

    sim.SetNumber(kKeypadRef, 42);
    EXPECT_EQ(gdbusCall("ExePrgCommand", { QString::number(cmd::ReadAllValues) }), "(0,)");
    EXPECT_EQ(view->Model().data(valueCell(rowOf(kKeypadRef))).toString().toStdString(), "42.00")
        << "read all";

    sim.SetNumber(kKeypadRef, 7);
    EXPECT_EQ(gdbusCall("ExePrgCommand", { QString::number(cmd::WriteAllValues) }), "(0,)");
    EXPECT_EQ(sim.Number(kKeypadRef), std::optional<double>(42.0)) << "write all";

    ASSERT_TRUE(doc->IsModified());
    EXPECT_EQ(gdbusCall("ExePrgCommand", { QString::number(cmd::FileSave) }), "(0,)");
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(savedValue(other, kKeypadRef).toDouble(), 42.0) << "saved";

    // The script switches write all off: the client's command does not run.
    EXPECT_EQ(script("enableCmd", { Variant(int32_t(cmd::WriteAllValues)), Variant(false) }), S_OK);
    sim.SetNumber(kKeypadRef, 7);
    sim.core.clearLog();
    EXPECT_EQ(gdbusCall("ExePrgCommand", { QString::number(cmd::WriteAllValues) }), "(0,)");
    EXPECT_EQ(sim.Number(kKeypadRef), std::optional<double>(7.0));
    for (const ulvek::drivesim::LogEntry& e : sim.core.log()) {
        // The status line's poll reads on; no write reached the drive.
        const int f = e.functionCode();
        EXPECT_TRUE(f == 3 || f == 4) << qPrintable(e.toText());
    }
    // Offline the bulk rule refuses read all.
    ASSERT_TRUE(doc->Connect(false, false, {}, false));
    EXPECT_EQ(gdbusCall("ExePrgCommand", { QString::number(cmd::ReadAllValues) }), "(0,)");
    EXPECT_EQ(view->Model().data(valueCell(rowOf(kKeypadRef))).toString().toStdString(), "42.00");
}

// A value write whose script asks in an input box: what arrives meanwhile
// (a bus client's OpenFile, the menu's Close, Exit) does not pull the
// document from under the write; the frame's commands run once the call
// has returned.
TEST_F(FrameAutomation, DocumentStaysWhileACallWaitsInANestedLoop)
{
    ASSERT_NO_FATAL_FAILURE(startBus());
    ASSERT_TRUE(comm->SetOnLineMode(true));
    QList<QVariant> opened;
    bool emptyMeanwhile = true;
    bool hiddenMeanwhile = true;
    boxes.during = [&] {
        opened = busCall("OpenFile", { other + " -nc" });
        EXPECT_TRUE(frame->Commands().Execute(cmd::FileClose));
        frame->close();
        emptyMeanwhile = doc->IsEmpty();
        hiddenMeanwhile = !frame->isVisible();
    };
    EXPECT_EQ(script("armAsk"), S_OK);
    editValue(rowOf(kKeypadRef), QStringLiteral("17.5"));
    EXPECT_EQ(boxes.boxes, 1);
    EXPECT_EQ(opened.value(0).toInt(), S_OK);
    EXPECT_FALSE(opened.value(1).toBool()) << "the open is refused while the write waits";
    EXPECT_FALSE(emptyMeanwhile);
    EXPECT_FALSE(hiddenMeanwhile);
    EXPECT_EQ(sim.Number(kKeypadRef), 17.5) << "the write went on with its document";
    EXPECT_EQ(QFileInfo(doc->GetPathName()).fileName(), "PumpStation.uln");

    // Then Close and Exit run, in that order.
    ASSERT_TRUE(pumpUntil([&] { return doc->IsEmpty() && !frame->isVisible(); }));
    EXPECT_FALSE(comm->IsConnected());
}

// A script's own ExePrgCommand of Close waits until the script has
// returned: the script goes on with its document.
TEST_F(FrameAutomation, CloseSentByTheScriptRunsAfterIt)
{
    EXPECT_EQ(script("exePrg", { Variant(int32_t(cmd::FileClose)) }), S_OK);
    EXPECT_FALSE(doc->IsEmpty());
    ASSERT_TRUE(pumpUntil([&] { return doc->IsEmpty(); }));
}

// The window a wait dialog disabled is given back when the engine of the
// script that made it closes: here a bus client opens another file.
TEST_F(FrameAutomation, WindowEnabledAgainWhenTheWaitDialogsEngineCloses)
{
    auto waitDialogs = [] {
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<CWaitDlg*>(w); d && d->isVisible())
                ++open;
        return open;
    };
    EXPECT_EQ(script("waitWithButton"), S_OK);
    EXPECT_FALSE(frame->isEnabled());
    EXPECT_EQ(waitDialogs(), 1);
    EXPECT_EQ(script("endWait"), S_OK);
    EXPECT_TRUE(frame->isEnabled());

    EXPECT_EQ(script("waitWithButton"), S_OK);
    ASSERT_FALSE(frame->isEnabled());
    ASSERT_NO_FATAL_FAILURE(startBus());
    const QList<QVariant> opened = busCall("OpenFile", { other + " -nc" });
    EXPECT_TRUE(opened.value(1).toBool());
    EXPECT_TRUE(frame->isEnabled());
    EXPECT_EQ(waitDialogs(), 0);

    // Also when the configuration is closed.
    EXPECT_EQ(script("waitWithButton"), S_OK);
    ASSERT_FALSE(frame->isEnabled());
    ASSERT_TRUE(frame->Commands().Execute(cmd::FileClose));
    EXPECT_TRUE(frame->isEnabled());
    EXPECT_EQ(waitDialogs(), 0);
}

// A script that an event of the write calls opens another file: the open
// waits until the script has returned (also past the script's own input
// box), so the write reaches the drive with its document first.
TEST_F(FrameAutomation, OpenFromAValueEventRunsAfterTheWrite)
{
    ASSERT_TRUE(comm->SetOnLineMode(true));
    QString openDuringTheBox;
    boxes.during = [&] { openDuringTheBox = openFileName(); };
    EXPECT_EQ(script("armOpen", { Variant(other + " -nc") }), S_OK);
    editValue(rowOf(kKeypadRef), QStringLiteral("17.5"));
    EXPECT_EQ(boxes.boxes, 1);
    EXPECT_EQ(boxes.lastText, "true") << "the open is accepted";
    EXPECT_EQ(openDuringTheBox, "PumpStation.uln") << "nothing opened under the script's box";
    EXPECT_EQ(sim.Number(kKeypadRef), 17.5) << "the write reached the drive";
    EXPECT_EQ(openFileName(), "PumpStation.uln") << "the open waits for the script";

    ASSERT_TRUE(pumpUntil([&] { return openFileName() == "Other.uln"; }));
    EXPECT_FALSE(comm->IsConnected()) << "opened without connecting, as asked";
    ASSERT_TRUE(pumpUntil([&] { return frame->windowTitle().startsWith("Other"); }));
}

// A device hold ends with the engine of the script that took it: a link it
// handed out (a page may keep one) stays dead when the next file's scripts
// hold the drive again.
TEST_F(FrameAutomation, HoldEndsWithItsEngine)
{
    using ulvek::script::IDispatchObject;
    const auto link = [](const Variant& v) { return std::dynamic_pointer_cast<IDispatchObject>(v.object()); };
    const std::vector<Variant> read { Variant(int32_t(sim.values.byIpa.value(kKeypadRef).index)),
        Variant(int32_t(0)), Variant(int32_t(0)) };
    Variant held;
    ASSERT_EQ(script("lock", {}, &held), S_OK);
    const std::shared_ptr<IDispatchObject> first = link(held);
    ASSERT_NE(first, nullptr);
    Variant value;
    EXPECT_EQ(linkCall(*first, "GetPar", read, &value), S_OK);

    app->SetConnectOnOpen(false);
    ASSERT_NE(app->OpenDocumentFile(other), nullptr);
    ASSERT_TRUE(connect());
    ASSERT_EQ(script("lock", {}, &held), S_OK);
    const std::shared_ptr<IDispatchObject> second = link(held);
    ASSERT_NE(second, nullptr);

    sim.core.clearLog();
    EXPECT_EQ(linkCall(*first, "GetPar", read, &value), ulvek::script::E_FAIL);
    EXPECT_TRUE(sim.core.log().empty()) << "the old engine's link reached the drive";
    EXPECT_EQ(linkCall(*second, "GetPar", read, &value), S_OK);
    EXPECT_FALSE(sim.core.log().empty());
    EXPECT_EQ(script("unlock"), S_OK);
}

// Load and write default values go to the window's commands while
// connected (the drive gets the load command, then the defaults), and
// answer S_FALSE with nothing sent offline.
TEST_F(FrameAutomation, DefaultValuesThroughTheWindow)
{
    ASSERT_EQ(sim.Number(LoadDefaultsDrive::kIpa), std::optional<double>(0.0));
    std::optional<LoadDefaultsDrive> drive(std::in_place, sim);
    prompt.messages.clear();
    EXPECT_EQ(member("LoadDefValues"), S_OK);
    EXPECT_TRUE(drive->CommandSeen()) << "the load command reached the drive";
    drive.reset();
    ASSERT_FALSE(prompt.messages.empty());
    EXPECT_EQ(prompt.messages.back().text, "Load default parameters completed");

    editValue(rowOf(kKeypadRef), QStringLiteral("-20"));
    EXPECT_EQ(member("ExePrgCommand", { Variant(int32_t(cmd::WriteAllMenu)) }), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return sim.Number(kKeypadRef) == -20.0; }));
    Variant written;
    EXPECT_EQ(member("WriteDefFileValues", {}, &written), S_OK);
    EXPECT_EQ(written, Variant(int32_t(1)));
    ASSERT_TRUE(pumpUntil([&] { return sim.Number(kKeypadRef) == 0.0; }));

    // Offline: nothing reaches the drive, and the answers say so.
    sim.SetNumber(kKeypadRef, -20);
    ASSERT_TRUE(doc->Connect(false, false, {}, false));
    sim.core.clearLog();
    prompt.messages.clear();
    EXPECT_EQ(member("LoadDefValues"), S_FALSE);
    EXPECT_EQ(member("WriteDefFileValues", {}, &written), S_FALSE);
    EXPECT_EQ(written, Variant(int32_t(0)));
    EXPECT_TRUE(sim.core.log().empty());
    EXPECT_EQ(sim.Number(kKeypadRef), -20.0);
    EXPECT_TRUE(prompt.messages.empty()) << "offline nothing asks";
}

// put ParFileValue changes the configuration's value; the drive gets it
// too only while the window shows a page (a page's script writes as the
// page does).
TEST_F(FrameAutomation, ParFileValueReachesTheDriveOnlyFromAPage)
{
    const std::optional<double> before = sim.Number(kKeypadRef);
    ASSERT_NE(before, std::optional<double>(12.5));
    EXPECT_EQ(member("ParFileValue", { Variant(int32_t(kKeypadRef)), Variant(12.5) }, nullptr, true), S_OK);
    Variant value;
    EXPECT_EQ(member("ParFileValue", { Variant(int32_t(kKeypadRef)) }, &value), S_OK);
    EXPECT_EQ(value.toDouble(), 12.5);
    EXPECT_EQ(sim.Number(kKeypadRef), before) << "the grid is shown: the configuration only";

    view->SetPageView(new QWidget);
    view->SetViewMode(1);
    ASSERT_TRUE(frame->ShowsPage());
    EXPECT_EQ(member("ParFileValue", { Variant(int32_t(kKeypadRef)), Variant(25.0) }, nullptr, true), S_OK);
    EXPECT_EQ(sim.Number(kKeypadRef), std::optional<double>(25.0)) << "a page sends its values";
    EXPECT_EQ(member("ParFileValue", { Variant(int32_t(kKeypadRef)) }, &value), S_OK);
    EXPECT_EQ(value.toDouble(), 25.0);
    view->SetViewMode(0);
}

// SaveFile with a name on the page's object of the window (what a page's
// window.external.SaveFile reaches): without prompt (false, or left out)
// the configuration goes to that file at once, no dialog; with prompt the
// Save As dialog proposes the name and writes what the user picks. A
// cancelled dialog or a name the path rules refuse writes nothing, and the
// document keeps its file. Before, the dialog came whatever prompt said.
struct SaveCase {
    const char* what;
    const char* name; // in the case's folder unless it is a Windows name
    int prompt; // 0 false, 1 true, -1 left out
    bool dialog; // the Save As dialog comes
    const char* picked; // what the dialog answers ("": cancelled)
    HRESULT hr;
    const char* written; // the file written ("": none)
};

void PrintTo(const SaveCase& c, std::ostream* os)
{
    *os << c.what;
}

class SaveFileByName : public FrameAutomation, public ::testing::WithParamInterface<SaveCase> { };

TEST_P(SaveFileByName, WritesTheNamedFileUnlessThePromptAsks)
{
    const SaveCase& c = GetParam();
    const QString folder = path("saved");
    ASSERT_TRUE(QDir().mkpath(folder));
    auto inFolder = [&](const char* rel) { return folder + u'/' + QString::fromUtf8(rel); };
    const QString name
        = QString::fromUtf8(c.name).startsWith("C:") ? QString::fromUtf8(c.name) : inFolder(c.name);
    prompt.saveAnswer = *c.picked ? inFolder(c.picked) : QString();
    editValue(rowOf(kKeypadRef), QStringLiteral("12.5"));
    ASSERT_TRUE(doc->IsModified());

    std::vector<Variant> args { Variant(name) };
    if (c.prompt >= 0)
        args.push_back(Variant(c.prompt == 1));
    EXPECT_EQ(member("SaveFile", args), c.hr);
    ASSERT_EQ(prompt.saveDialogs.size(), c.dialog ? 1u : 0u);
    if (c.dialog)
        EXPECT_EQ(prompt.saveDialogs.front().toStdString(), name.toStdString())
            << "the dialog proposes the name";
    if (*c.written) {
        const QString written = inFolder(c.written);
        EXPECT_EQ(savedValue(written, kKeypadRef), "12.5");
        EXPECT_EQ(doc->GetPathName().toStdString(), written.toStdString());
        EXPECT_FALSE(doc->IsModified());
    } else {
        EXPECT_EQ(doc->GetPathName().toStdString(), sample.toStdString());
        EXPECT_TRUE(doc->IsModified());
    }
    const QStringList files = QDir(folder).entryList(QDir::Files);
    EXPECT_EQ(files, *c.written ? QStringList { QFileInfo(inFolder(c.written)).fileName() } : QStringList {});
}

INSTANTIATE_TEST_SUITE_P(FrameAutomation, SaveFileByName,
    ::testing::Values(SaveCase { "no_prompt", "Named.uln", 0, false, "", S_OK, "Named.uln" },
        SaveCase { "prompt_left_out", "Named.uln", -1, false, "", S_OK, "Named.uln" },
        SaveCase { "prompt_picked", "Named.uln", 1, true, "Picked.uln", S_OK, "Picked.uln" },
        SaveCase { "prompt_cancelled", "Named.uln", 1, true, "", ulvek::script::E_FAIL, "" },
        SaveCase { "windows_name", "C:\\cfg\\Named.uln", 0, false, "", ulvek::script::E_FAIL, "" }),
    [](const auto& info) { return std::string(info.param.what); });

// What may arrive while a parameter task's worker reads the document, from
// the progress dialog's event loop: a bus client's OpenFile, a page's
// ExePrgCommand of New, or the same from the script a value read of the
// task calls.
enum class Arrives { BusOpen, PageNew, ScriptOpen, ScriptNew };

class TaskMeanwhile : public FrameAutomation, public ::testing::WithParamInterface<Arrives> { };

// The open or New waits until the task has ended: the values read reach
// the document they were read for, and nothing is freed under the worker.
TEST_P(TaskMeanwhile, OpenOrNewRunsAfterTheTask)
{
    const Arrives arrives = GetParam();
    const bool opens = arrives == Arrives::BusOpen || arrives == Arrives::ScriptOpen;
    if (arrives == Arrives::BusOpen)
        ASSERT_NO_FATAL_FAILURE(startBus());
    if (arrives == Arrives::ScriptOpen)
        ASSERT_EQ(script("armOnRead", { Variant(other + " -nc") }), S_OK);
    if (arrives == Arrives::ScriptNew)
        ASSERT_EQ(script("armOnRead", { Variant(QStringLiteral("new")) }), S_OK);
    view->SetTaskPollInterval(5);
    sim.SetNumber(kKeypadRef, 42);
    // Every reply comes late: the task still reads when the request comes.
    sim.core.addFault(ulvek::drivesim::Fault::delayReply(30));

    bool arrivedDuringTheTask = false;
    QList<QVariant> opened;
    HRESULT sent = ulvek::script::E_FAIL;
    QTimer poke;
    poke.setInterval(10);
    QObject::connect(&poke, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<CProgressDlgBar*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->Runner().IsRunning())
            return;
        poke.stop();
        EXPECT_TRUE(frame->RunsParameterTask());
        if (arrives == Arrives::BusOpen)
            opened = busCall("OpenFile", { other + " -nc" });
        else if (arrives == Arrives::PageNew)
            sent = member("ExePrgCommand", { Variant(int32_t(cmd::FileNew)) });
        arrivedDuringTheTask = dlg->Runner().IsRunning();
    });
    if (arrives == Arrives::BusOpen || arrives == Arrives::PageNew)
        poke.start();
    ASSERT_TRUE(frame->Commands().Execute(cmd::ReadAllValues));
    poke.stop();
    sim.core.clearFaults();
    if (arrives == Arrives::BusOpen) {
        EXPECT_TRUE(arrivedDuringTheTask);
        EXPECT_EQ(opened.value(0).toInt(), S_OK);
        EXPECT_TRUE(opened.value(1).toBool()) << "queued, answered as a queued open";
    } else if (arrives == Arrives::PageNew) {
        EXPECT_TRUE(arrivedDuringTheTask);
        EXPECT_EQ(sent, S_OK);
    } else {
        Variant armed;
        EXPECT_EQ(script("armedOnRead", {}, &armed), S_OK);
        EXPECT_EQ(armed.toString(), QString()) << "a read of the task called the script";
    }
    EXPECT_FALSE(frame->RunsParameterTask());
    EXPECT_FALSE(doc->IsEmpty()) << "nothing replaced the document under the task";
    EXPECT_EQ(openFileName(), "PumpStation.uln");
    EXPECT_EQ(view->Model().data(valueCell(rowOf(kKeypadRef))).toString(), "42.00")
        << "the values read reached their document";

    if (opens) {
        ASSERT_TRUE(pumpUntil([&] { return openFileName() == "Other.uln"; }));
        EXPECT_FALSE(comm->IsConnected()) << "opened without connecting, as asked";
    } else {
        ASSERT_TRUE(pumpUntil([&] { return doc->IsEmpty(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(FrameAutomation, TaskMeanwhile,
    ::testing::Values(Arrives::BusOpen, Arrives::PageNew, Arrives::ScriptOpen, Arrives::ScriptNew),
    [](const auto& info) {
        switch (info.param) {
        case Arrives::BusOpen:
            return "bus_open";
        case Arrives::PageNew:
            return "page_new";
        case Arrives::ScriptOpen:
            return "script_open";
        default:
            return "script_new";
        }
    });

// A bus client's OpenFile or a page's New arriving while the window's own
// modal dialog is up (here the parameter properties, which holds the
// selected record) waits for the dialog: the dialog's code goes on with the document
// once it closes. Before, the document was replaced under the open dialog.
class ModalMeanwhile : public FrameAutomation, public ::testing::WithParamInterface<bool> { };

TEST_P(ModalMeanwhile, OpenOrNewFromTheBusWaitsForTheWindowsModalDialog)
{
    const bool opens = GetParam();
    ASSERT_NO_FATAL_FAILURE(startBus());
    ASSERT_GE(rowOf(kKeypadRef), 0);
    view->Table()->selectRow(rowOf(kKeypadRef));
    ASSERT_TRUE(frame->Commands().IsEnabled(cmd::Properties));

    bool arrivedWhileUp = false;
    QList<QVariant> answer;
    QString nameWhileUp;
    QTimer poke;
    poke.setInterval(10);
    QObject::connect(&poke, &QTimer::timeout, [&] {
        QWidget* dlg = QApplication::activeModalWidget();
        if (!dlg)
            return;
        poke.stop();
        EXPECT_TRUE(frame->ShowsModalDialog());
        if (opens)
            answer = busCall("OpenFile", { other + " -nc" });
        else
            answer = { int(member("ExePrgCommand", { Variant(int32_t(cmd::FileNew)) })) };
        // Let anything the call queued run while the dialog is up.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        arrivedWhileUp = QApplication::activeModalWidget() == dlg;
        nameWhileUp = doc->IsEmpty() ? QString() : openFileName();
        dlg->close();
    });
    poke.start();
    ASSERT_TRUE(frame->Commands().Execute(cmd::Properties));
    poke.stop();
    EXPECT_TRUE(arrivedWhileUp);
    EXPECT_EQ(answer.value(0).toInt(), S_OK);
    if (opens)
        EXPECT_TRUE(answer.value(1).toBool()) << "queued, answered as a queued open";
    EXPECT_EQ(nameWhileUp, "PumpStation.uln") << "nothing replaced the document under the dialog";
    if (opens)
        ASSERT_TRUE(pumpUntil([&] { return !doc->IsEmpty() && openFileName() == "Other.uln"; }));
    else
        ASSERT_TRUE(pumpUntil([&] { return doc->IsEmpty(); }));
}

INSTANTIATE_TEST_SUITE_P(FrameAutomation, ModalMeanwhile, ::testing::Bool(),
    [](const auto& info) { return info.param ? "bus_open" : "page_new"; });

// ConfigTarget edits the string the script gives it in the settings dialog,
// also with a configuration open and the drive connected; the document's
// string and its connection stay (the script decides what to do with the
// answer). An empty string starts from the connection's.
TEST_F(FrameAutomation, ConfigTargetEditsTheGivenStringWhileConnected)
{
    struct Uninstall {
        ~Uninstall() { CDeviceMng::SetConfigDialog({}); }
    } uninstall;
    const QString given = QStringLiteral("ModbusTCP:3,300#TCPIP:192.168.7.3,502");
    const QString chosen = QStringLiteral("ModbusTCP:4,500#TCPIP:192.168.7.4,502");
    QString shown;
    bool accept = true;
    CDeviceMng::SetConfigDialog([&](QString& text, bool allowProtocol) {
        EXPECT_TRUE(allowProtocol);
        shown = text;
        text = chosen;
        return accept;
    });
    const QString connection = doc->GetCommString();
    ASSERT_FALSE(connection.isEmpty());
    doc->SetModifiedFlag(false);

    Variant edited;
    EXPECT_EQ(script("configTarget", { Variant(given) }, &edited), S_OK);
    EXPECT_EQ(shown, given);
    EXPECT_EQ(edited.toString(), chosen);
    EXPECT_EQ(doc->GetCommString(), connection);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_TRUE(comm->IsConnected());
    sim.SetNumber(kKeypadRef, 7);
    Variant value;
    EXPECT_EQ(member("Par", { Variant(int32_t(kKeypadRef)) }, &value), S_OK);
    EXPECT_EQ(value.toDouble(), 7.0) << "the connection still reaches the drive";

    EXPECT_EQ(script("configTarget", { Variant(QString()) }, &edited), S_OK);
    EXPECT_EQ(shown, connection);
    EXPECT_EQ(edited.toString(), chosen);

    accept = false;
    EXPECT_EQ(script("configTarget", { Variant(given) }, &edited), S_OK);
    EXPECT_EQ(edited.toString(), QString()) << "cancelled";
    EXPECT_EQ(doc->GetCommString(), connection);
}

// The template's custom command and a Service command run by id, as their
// menu items do: ExePrgCommand from a script reaches what they do.
class FrameCommandsById : public FrameAutomation {
protected:
    void prepare(QByteArray& templateText) override
    {
        // Ours first, beside any the template has.
        const QByteArray boost
            = "      <customcommand caption=\"Boost\" handler=\"boost\" updatehandler=\"boostState\"/>\n";
        if (templateText.contains("<customcommands>")) {
            templateText.replace("<customcommands>\n", "<customcommands>\n" + boost);
        } else {
            ASSERT_TRUE(templateText.contains("  </deviceconfig>"));
            templateText.replace("  </deviceconfig>",
                "    <customcommands>\n" + boost + "    </customcommands>\n  </deviceconfig>");
        }
        // A tool in a tools folder of the test's own, run by the Service menu.
        marker = path("tool-ran.txt");
        ASSERT_TRUE(writeFile(path("tools/Marker"), "#!/bin/sh\necho \"$@\" > \"$1\"\n"));
        ASSERT_TRUE(QFile::setPermissions(
            path("tools/Marker"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_TRUE(writeFile(path("Ulvek_Nomira/ServiceCommands.ini"),
            ("[CAPTIONS]\nMarker=Marker\n[COMMANDS]\nMarker=Marker.exe \"" + marker + "\"\n").toUtf8()));
    }

    void SetUp() override
    {
        FrameAutomation::SetUp();
        if (HasFatalFailure())
            return;
        frame->ServiceMenu()->SetToolsRoot([this] { return path("tools"); });
        // The program's host hands the document's RemoveUserCommands to the
        // window, which then takes the template's commands.
        forwarding.frame = frame.get();
        app->SetMainFrameHost(&forwarding);
        doc->SetModifiedFlag(false);
        app->SetConnectOnOpen(false);
        ASSERT_NE(app->OpenDocumentFile(sample), nullptr);
        frame->BindDocument();
        ASSERT_TRUE(connect());
        ASSERT_TRUE(pumpUntil([&] { return frame->UserCommands()->Count() > 0; }));
        ASSERT_EQ(frame->UserCommands()->Prompt(cmd::FirstUserCommand), QStringLiteral("Boost"));
    }

    void TearDown() override
    {
        forwarding.frame = nullptr;
        FrameAutomation::TearDown();
    }

    class ForwardingHost : public TestFrameHost {
    public:
        void RemoveUserCommands() override
        {
            if (frame)
                frame->RemoveUserCommands();
        }
        CMainFrame* frame = nullptr;
    };

    ForwardingHost forwarding;
    QString marker;
};

TEST_F(FrameCommandsById, UserAndServiceCommandsRunFromAScript)
{
    ASSERT_TRUE(comm->SetOnLineMode(true));
    const int boost = int(cmd::FirstUserCommand);
    ASSERT_NE(sim.Number(kKeypadRef), std::optional<double>(12.5));

    // Its update function switches it off: the command is not run.
    EXPECT_EQ(script("setBoost", { Variant(int32_t(0)) }), S_OK);
    EXPECT_EQ(member("ExePrgCommand", { Variant(int32_t(boost)) }), S_OK);
    EXPECT_NE(sim.Number(kKeypadRef), std::optional<double>(12.5));

    EXPECT_EQ(script("setBoost", { Variant(int32_t(1)) }), S_OK);
    EXPECT_EQ(script("exePrg", { Variant(int32_t(boost)) }), S_OK);
    EXPECT_EQ(sim.Number(kKeypadRef), std::optional<double>(12.5)) << "the command's script wrote the drive";

    EXPECT_EQ(script("exePrg", { Variant(int32_t(cmd::FirstServiceCommand)) }), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return QFileInfo::exists(marker); }, 20000)) << "the Service tool ran";
    EXPECT_EQ(fileBytes(marker).trimmed(), marker.toUtf8()) << "with its line's argument";
    EXPECT_TRUE(prompt.messages.empty());

    // Ids the window has no command for reach the window too and do
    // nothing there: S_FALSE only when there is no main window.
    int noUserCommand = boost;
    while (frame->UserCommands()->Contains(unsigned(noUserCommand)))
        ++noUserCommand;
    for (const int unknown :
        { noUserCommand, int(cmd::FirstServiceCommand) + 1, int(cmd::LastServiceCommand) + 1 })
        EXPECT_EQ(member("ExePrgCommand", { Variant(int32_t(unknown)) }), S_OK) << unknown;
    EXPECT_TRUE(prompt.messages.empty());
    app->SetAutomationFrame(nullptr);
    EXPECT_EQ(member("ExePrgCommand", { Variant(int32_t(boost)) }), S_FALSE) << "no main window";
    app->SetAutomationFrame(frame.get());
}

} // namespace
