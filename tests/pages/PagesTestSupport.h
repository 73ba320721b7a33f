// Fixture of the page supervisor tests: a real document opened on a small
// template, connected to the drive simulator over loopback TCP, its page data
// interface, a supervisor and a page read by the static feeder. The user's
// answers come from a recording prompt; the bulk script events from a
// recording fake of the scripting host.
#pragma once

#include "database/LoaderHost.h"
#include "device/DeviceMng.h"
#include "document/QVNomiraDoc.h"
#include "pagebind/StaticFeeder.h"
#include "pages/HtmlSupervisor.h"
#include "pages/PageDataIntf.h"
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimTcpServer.h"
#include "tools/drivesim/DriveSimTemplate.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace pagestest {

// Values the simulator starts with are the defaults. Index i lives at holding
// registers 2i and 2i+1.
inline QByteArray templateText(const QString& options)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<devicetemplate>
  <deviceconfig>
    <parameters>
      <par ipa="1" name="Speed" alias="SPEED_REF" typepar="short" typetarg="short" defval="5" min="-1000" max="1000" aggregable="true" writeorder="2"><menu id="1"/></par>
      <par ipa="2" name="Torque" typepar="int" typetarg="int" defval="-7" aggregable="true"><menu id="1"/></par>
      <par ipa="3" name="Ramp" typepar="unsignedShort" typetarg="unsignedShort" defval="1500" aggregable="true"><menu id="1"/></par>
      <par ipa="4" name="Mode" typepar="enum100" typetarg="unsignedShort" defval="1" form="Mode %d" aggregable="true"><menu id="1"/></par>
      <par ipa="5" name="Gain" typepar="float" typetarg="float" defval="1.5" min="0" max="50" form="%.2f" aggregable="true" writeorder="1"><menu id="1"/></par>
      <par ipa="6" name="FIELDBUS_CTRL_WORD" typepar="unsignedShort" typetarg="unsignedShort" defval="0" aggregable="true"><menu id="1"/></par>
      <par ipa="7" name="Label" typepar="stringex8" typetarg="stringex8" defval="drive" aggregable="true"><menu id="1"/></par>
      <par ipa="8" name="Broken" typepar="unsignedShort" typetarg="unsignedShort" defval="8" aggregable="true"><menu id="1"/></par>
      <par ipa="9" name="STATUS_WORD" typepar="unsignedShort" typetarg="unsignedShort" defval="0" aggregable="true"><menu id="1"/></par>
      <par ipa="10" name="DRIVE_STATE" typepar="unsignedShort" typetarg="unsignedShort" defval="0" aggregable="true"><menu id="1"/></par>
      <par ipa="11" name="Wide" typepar="unsignedShort" typetarg="unsignedShort" defval="0" aggregable="true"><menu id="1"/></par>
      <par ipa="12" name="Flag" typepar="boolean" typetarg="boolean" defval="0" aggregable="true"><menu id="1"/></par>
      <par ipa="13" name="Target" typepar="enum101" typetarg="int" defval="0"><menu id="1"/></par>
    </parameters>
    <enums>
      <enum id="100"><elem value="0" descr="Off"/><elem value="1" descr="Slow"/><elem value="3" descr="Fast"/></enum>
      <enum id="101"><elem value="0" descr="A"/></enum>
    </enums>
    <menus><menu id="1" level="0" name="All"/></menus>
    <options>%1</options>
  </deviceconfig>
  <deviceinfo name="PAGETEST" caption="Page test drive" version="1.0" maxversion="2.0"/>
</devicetemplate>
)")
        .arg(options)
        .toUtf8();
}

// The prompt: records each question and gives the queued answers (then Ignore).
class RecordingPrompt : public IUserPrompt {
public:
    std::vector<QString> texts;
    std::deque<int> answers;
    std::function<void()> whileAsked; // runs inside the question
    int MessageBox(const QString& text, unsigned, unsigned) override
    {
        texts.push_back(text);
        if (whileAsked)
            whileAsked();
        if (answers.empty())
            return mb::IdIgnore;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    QString PromptSaveFileName(const QString&, const QString&) override { return {}; }
};

class FakeDocHost : public IDocHost {
public:
    QString folder;
    mutable RecordingPrompt prompt;
    ITemplateTranslator translator;
    QString GetApplicationPath() const override { return folder + u'/'; }
    QString GetCatalogPath() const override { return folder; }
    QString LoadTranslatedString(unsigned) const override { return {}; }
    IUserPrompt& Prompt() const override { return prompt; }
    ITemplateTranslator& TemplateTranslator() const override
    {
        return const_cast<FakeDocHost*>(this)->translator;
    }
    bool GetConnectOnOpen() const override { return false; }
    void RemoveTemplateDictionaries() override { }
    void ShowBar(int, bool) override { }
    void RemoveUserCommands() override { }
};

// The scripting host's bulk events: records "code:go" and may veto.
class RecordingBulk : public IPageScriptEvents {
public:
    std::vector<std::string> lines;
    int vetoCode = -1;
    bool OnBulkEvent(int code, bool* go, bool result) override
    {
        if (go && code == vetoCode)
            *go = false;
        lines.push_back(std::string(bulkevent::Name(code)) + (go ? "" : (result ? "(ok)" : "(failed)")));
        return true;
    }
};

// What a template script hears of single writes: "event:ipa" in order.
class RecordingValueEvents : public IValueScriptEvents {
public:
    std::vector<std::string> lines;
    bool OnChangeValue(int ipa, double) override { return note("OnChangeValue", ipa); }
    bool OnBeforeWritePar(int ipa, double, bool&) override { return note("OnBeforeWritePar", ipa); }
    bool OnAfterWritePar(int ipa, double) override { return note("OnAfterWritePar", ipa); }
    bool OnError(int code) override { return note("OnError", code); }

private:
    bool note(const char* what, int n)
    {
        lines.push_back(std::string(what) + ':' + std::to_string(n));
        return false; // as without a handler: the value path decides alone
    }
};

class PageFixture : public ::testing::Test {
public:
    virtual QString options() const { return {}; }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        host.folder = dir.path();
        path = dir.filePath(QStringLiteral("pages.qvt"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(templateText(options()));
        f.close();
        CParDatabase db;
        ASSERT_EQ(db.LoadTemplate(path), 0);
        QStringList warnings;
        ulvek::drivesim::serveDeviceValues(ulvek::drivesim::deviceValuesFromDatabase(db, 1), core, &warnings);
        ASSERT_TRUE(server.start(0));
        // Generous: a loaded machine running the sanitizer build never turns
        // an answer into a time-out. Cases whose drive stays silent shorten
        // it (shortTimeOut).
        conn = QStringLiteral("ModbusTCP:1,5000#TCPIP:127.0.0.1,%1").arg(server.port());
        ASSERT_TRUE(doc.OnOpenDocument(path));
        doc.CommLock().SetInteractiveWaitMs(200);
        doc.Comm().SetScriptEvents(&valueEvents);
        QObject::connect(&doc, &CQVNomiraDoc::viewUpdate, [this](int hint, const ViewHintData& d) {
            if (hint == HINT_MESSAGE_BOX)
                messages.push_back(d.text);
        });
        data.SetPageScriptEvents(&bulk);
        supervisor.SetDataIntf(&data);
        // A round's time budget ends it early on a loaded machine; the cases
        // count reads by the round's count, so the budget never ends one.
        supervisor.SetRoundBudgetMs(600000);
    }
    void TearDown() override
    {
        supervisor.Clear();
        doc.Connect(false, false);
        server.stop();
    }

    void connect()
    {
        ASSERT_TRUE(doc.Connect(true, true, conn));
        core.clearLog();
    }
    // For a case whose drive stays silent: the time-out it checks, short.
    void shortTimeOut() { ASSERT_TRUE(doc.GetDeviceMng()->SetTimeOut(300)); }
    // Loads a page body and binds it.
    void load(const QString& body)
    {
        const QString html
            = QStringLiteral("<html><head><title>Test page</title></head><body><form>%1</form></body></html>")
                  .arg(body);
        pagebind::LoadPageBytes(model, html.toUtf8(), dir.filePath(QStringLiteral("page.htm")), dir.path());
        ASSERT_EQ(supervisor.SetHtmlDocDispatch(&model), 1);
    }
    // The element of document 0 with the (upper-cased) name and tag.
    int el(const QString& name, const char* tag = "input", int nth = 0) const
    {
        const auto& els = model.Document(0)->elements;
        for (int i = 0; i < int(els.size()); ++i) {
            if (els[size_t(i)].name.compare(name, Qt::CaseInsensitive) == 0
                && els[size_t(i)].tag == QLatin1String(tag) && els[size_t(i)].type != QLatin1String("hidden")
                && nth-- == 0)
                return i;
        }
        ADD_FAILURE() << "no element " << name.toStdString();
        return -1;
    }
    const pagebind::PageElement& element(int i) const { return model.Document(0)->elements[size_t(i)]; }
    QString value(const QString& name) const { return element(el(name)).value; }
    QString colour(const QString& name, const char* tag = "input") const
    {
        return element(el(name, tag)).color;
    }
    // Drive requests of one function code since the last clear.
    int requests(int function) const
    {
        int n = 0;
        for (const auto& e : core.log())
            n += e.functionCode() == function;
        return n;
    }
    int writes() const { return requests(6) + requests(16); }
    int reads() const { return requests(3) + requests(4); }
    double drive(int ipa, int type) const { return core.parameterNumber(ipa, type).value_or(-99999); }
    void setDrive(int ipa, int type, double v) { ASSERT_TRUE(core.setParameter({ ipa, type, v, {}, 0 })); }
    // Types a text into a field as a user does: keys, then the value.
    void type(const QString& name, const QString& text)
    {
        const int e = el(name);
        pagebind::inject::Focus(model, 0, e);
        pagebind::inject::Key(model, 0, e, pagebind::dispid::KeyDown, 'A');
        pagebind::inject::Input(model, 0, e, text);
    }

    QTemporaryDir dir;
    QString path;
    FakeDocHost host;
    ulvek::drivesim::DriveSimCore core;
    ulvek::drivesim::DriveSimServer server { core };
    QString conn;
    // Before the document: its destructor still raises the drive's events.
    RecordingValueEvents valueEvents;
    CQVNomiraDoc doc { &host };
    RecordingBulk bulk;
    CDocPageData data { doc };
    pagebind::PageModel model;
    CHTMLSupervisor supervisor;
    std::vector<QString> messages;
};

} // namespace pagestest
