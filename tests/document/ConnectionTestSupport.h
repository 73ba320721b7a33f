// A drive component (CDocComm: the drive session and the value path) on a
// loaded template, connected to the drive simulator over loopback TCP, with
// a recording fake of the script events and of the document.
#pragma once

#include "database/ParDatabase.h"
#include "device/DeviceMng.h"
#include "document/DocComm.h"
#include "document/DocSeams.h"
#include "platform/Enum.h"
#include "tools/drivesim/DriveSimCore.h"
#include "tools/drivesim/DriveSimTcpServer.h"
#include "tools/drivesim/DriveSimTemplate.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace conntest {

// One parameter of each kind, each in menu 1 and allowed in blocks.
inline const char* kTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<devicetemplate>
  <deviceconfig>
    <parameters>
      <par ipa="1" name="Short" typepar="short" typetarg="short" defval="5" min="-100" max="100" aggregable="true"><menu id="1"/></par>
      <par ipa="2" name="Int" typepar="int" typetarg="int" defval="-100000" aggregable="true"><menu id="1"/></par>
      <par ipa="3" name="UShort" typepar="unsignedShort" typetarg="unsignedShort" defval="1500" aggregable="true"><menu id="1"/></par>
      <par ipa="4" name="UInt" typepar="unsignedInt" typetarg="unsignedInt" defval="4000000000" aggregable="true"><menu id="1"/></par>
      <par ipa="5" name="Float" typepar="float" typetarg="float" defval="1.5" min="0" max="5" form="%.2f" aggregable="true"><menu id="1"/></par>
      <par ipa="6" name="Ready" typepar="boolean" typetarg="boolean" defval="1" aggregable="true"><menu id="1"/></par>
      <par ipa="7" name="Code4" typepar="string4" typetarg="string4" defval="AB" aggregable="true"><menu id="1"/></par>
      <par ipa="8" name="Byte" typepar="byte" typetarg="byte" defval="-7" aggregable="true"><menu id="1"/></par>
      <par ipa="9" name="UByte" typepar="unsignedByte" typetarg="unsignedByte" defval="200" aggregable="true"><menu id="1"/></par>
      <par ipa="10" name="Mode" typepar="enum100" typetarg="unsignedShort" defval="1" aggregable="true"><menu id="1"/></par>
      <par ipa="11" name="Scaled" typepar="float" typetarg="short" defval="1.5" scale="10" offs="2" form="%.1f" aggregable="true"><menu id="1"/></par>
      <par ipa="12" name="Virtual" typepar="float" typetarg="virtual" defval="3"><menu id="1"/></par>
      <par ipa="13" name="Relay" typepar="digitalOutput" typetarg="digitalOutput" defval="0"><menu id="1"/></par>
      <par ipa="14" name="Input" typepar="digitalInput" typetarg="digitalInput" defval="1" readonly="yes"><menu id="1"/></par>
      <par ipa="15" name="MaxOf16" typepar="unsignedShort" typetarg="unsignedShort" defval="80"><menu id="1"/></par>
      <par ipa="16" name="Dyn" typepar="unsignedShort" typetarg="unsignedShort" defval="10" ipamax="15"><menu id="1"/></par>
      <par ipa="17" name="Status" typepar="unsignedShort" typetarg="unsignedShort" defval="0"><menu id="1"/></par>
      <par ipa="18" name="LoadDef" typepar="unsignedShort" typetarg="unsignedShort" defval="0"><menu id="1"/></par>
      <par ipa="20" name="Label" typepar="stringex8" typetarg="stringex8" defval="drive" aggregable="true"><menu id="1"/></par>
      <par ipa="22" name="Big" typepar="short" typetarg="short" defval="1" scale="1000"><menu id="1"/></par>
      <par ipa="23" name="$Local" typepar="float" typetarg="float" defval="4"><menu id="1"/></par>
    </parameters>
    <enums>
      <enum id="100"><elem value="0" descr="Off"/><elem value="1" descr="Slow"/><elem value="2" descr="Fast"/></enum>
    </enums>
    <menus><menu id="1" level="0" name="All"/></menus>
    <alarms><alarm code="5" descr="Overheat"/></alarms>
    <syspars>
      <syspar name="POLLING" ipa="17" type="3" val="0"/>
      <syspar name="LOADDEF" ipa="18" type="3" val="1" valdone="0" waitdone="0"/>
    </syspars>
    <options>
      <option name="READMULTIPLEPARS_MAXREGS">100</option>
    </options>
  </deviceconfig>
  <deviceinfo name="CONNTEST" caption="Connection test drive" version="1.2" maxversion="2.0"/>
</devicetemplate>
)";

// Every event as a line ("OnAfterReadPar(5,1.5)"), with answers to give.
class RecordingEvents : public IValueScriptEvents {
public:
    // Kept in the order in which add() got hold of the mutex, so a case can compare the sequence
    // of events and not just their presence.
    std::vector<std::string> lines;
    // An entry is an answer, not only a refusal: true makes answer() set the event's flag to
    // false, while false sets the flag to true. An event without an entry leaves the flag as the
    // caller passed it.
    std::map<std::string, bool> veto; // event name -> answer false
    // Handed out once: TakePendingError() returns it and puts 0 back, so a case sets it again for
    // each error it wants seen.
    int pendingError = 0;
    std::function<void(int)> onAfterRead; // runs inside OnAfterReadPar
    std::function<void(bool)> onConnect; // runs inside OnConnect
    QString version; // Scan_ReadVersion's answer
    // While false, ScanReadVersion() returns false and leaves the caller's string untouched, so
    // the text in version has no effect.
    bool scanPossible = false;

    // Workers raise events too (the scripting host would carry them to the
    // GUI thread; the fake records them where they come).
    std::mutex mutex;
    // The lock covers only the append. It is released before onConnect or onAfterRead runs, so a
    // callback may itself cause further events; holding this non-recursive mutex across the
    // callback would block that thread on itself.
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back(s);
    }
    // Ten significant digits without trailing zeros, so expected lines stay short and exact: 1.5
    // gives "1.5", 300.0 gives "300", and 4000000000 still prints in full, not with an exponent.
    static std::string n(double v) { return QString::number(v, 'g', 10).toStdString(); }
    // The return value says whether the event was answered at all, and flag carries the answer.
    // With veto["OnBeforeReadPar"] = true the call returns true and flag becomes false; with no
    // entry it returns false and flag is not written.
    bool answer(const char* event, bool& flag)
    {
        if (veto.count(event)) {
            flag = !veto[event];
            return true;
        }
        return false;
    }
    // Lines that start with one of the given event names.
    std::vector<std::string> only(std::initializer_list<const char*> names) const
    {
        std::vector<std::string> out;
        // The name must stand at the start of the line and be followed by "(", so "OnAfterRead"
        // does not pick up "OnAfterReadPar(5,1.5)". Recording order is kept whatever the order of
        // the names given.
        for (const auto& l : lines)
            for (const char* name : names)
                if (l.rfind(std::string(name) + "(", 0) == 0)
                    out.push_back(l);
        return out;
    }

    // The line is recorded before the callback runs, so events caused by the callback come after
    // it in lines. The flag prints as a number: "OnConnect(1)" or "OnConnect(0)".
    bool OnConnect(bool c) override
    {
        add("OnConnect(" + std::to_string(c) + ")");
        if (onConnect)
            onConnect(c);
        return true;
    }
    bool OnOnLine(bool o, bool& allow) override
    {
        add("OnOnLine(" + std::to_string(o) + ")");
        return answer("OnOnLine", allow);
    }
    bool OnBeforeSysCmd(int ipa, bool& allow) override
    {
        add("OnBeforeSysCmd(" + std::to_string(ipa) + ")");
        return answer("OnBeforeSysCmd", allow);
    }
    bool OnAfterSysCmd(int ipa) override
    {
        add("OnAfterSysCmd(" + std::to_string(ipa) + ")");
        return true;
    }
    // Unlike the other events that take arguments, this one adds no line, so a version scan does
    // not show up in a case's expected sequence.
    bool ScanReadVersion(const QString&, QString& v) override
    {
        if (!scanPossible)
            return false;
        v = version;
        return true;
    }
    bool OnError(int code) override
    {
        add("OnError(" + std::to_string(code) + ")");
        return true;
    }
    int TakePendingError() override { return std::exchange(pendingError, 0); }
    bool OnValidateValue(int ipa, const Variant& v, bool& accept) override
    {
        add("OnValidateValue(" + std::to_string(ipa) + "," + VariantToCString(v).toStdString() + ")");
        return answer("OnValidateValue", accept);
    }
    bool OnChangeValue(int ipa, double v) override
    {
        add("OnChangeValue(" + std::to_string(ipa) + "," + n(v) + ")");
        return true;
    }
    bool OnAfterChangeValue(int ipa, double v) override
    {
        add("OnAfterChangeValue(" + std::to_string(ipa) + "," + n(v) + ")");
        return true;
    }
    bool OnBeforeWritePar(int ipa, double raw, bool& allow) override
    {
        add("OnBeforeWritePar(" + std::to_string(ipa) + "," + n(raw) + ")");
        return answer("OnBeforeWritePar", allow);
    }
    bool OnAfterWritePar(int ipa, double raw) override
    {
        add("OnAfterWritePar(" + std::to_string(ipa) + "," + n(raw) + ")");
        return true;
    }
    // Returns true with handled set to false: the event was answered, but the script did not take
    // care of the error.
    bool ManageCommErr(int code, bool& handled) override
    {
        add("ManageCommErr(" + std::to_string(code) + ")");
        handled = false;
        return true;
    }
    bool OnAfterSetDynamicLimits(const std::vector<int>& ipas) override
    {
        std::string s = "OnAfterSetDynamicLimits(";
        // The comma goes in front of each number but the first: 15 and 16 give
        // "OnAfterSetDynamicLimits(15,16)", and an empty list gives "OnAfterSetDynamicLimits()".
        for (size_t i = 0; i < ipas.size(); ++i)
            s += (i ? "," : "") + std::to_string(ipas[i]);
        add(s + ")");
        return true;
    }
    bool OnBeforeReadPar(int ipa, bool& allow) override
    {
        add("OnBeforeReadPar(" + std::to_string(ipa) + ")");
        return answer("OnBeforeReadPar", allow);
    }
    // The callback runs between recording and answering, so it can still set or remove
    // veto["OnAfterReadPar"] and have that decide this same read.
    bool OnAfterReadPar(int ipa, double v, bool& keep) override
    {
        add("OnAfterReadPar(" + std::to_string(ipa) + "," + n(v) + ")");
        if (onAfterRead)
            onAfterRead(ipa);
        return answer("OnAfterReadPar", keep);
    }
    bool OnAfterReadChangePar(int ipa, double v, bool& keep) override
    {
        add("OnAfterReadChangePar(" + std::to_string(ipa) + "," + n(v) + ")");
        return answer("OnAfterReadChangePar", keep);
    }
};

// The document's side: hints, the modified flag, message boxes.
class FakeHost : public IDocCommHost {
public:
    // Only the code and the text of a hint are kept; a case that needs another part of
    // ViewHintData has to extend this struct and UpdateAllViews().
    struct Hint {
        int code;
        QString text;
    };
    std::vector<Hint> hints;
    std::vector<QString> boxes;
    // Given to every message box until the case changes it; the box's text and flags play no part
    // in the choice.
    int answer = mb::IdYes;
    // Counts the calls to SetModifiedFlag() and ignores their argument, so a call that clears the
    // flag raises it as well.
    int modified = 0;
    std::function<void()> onModified; // runs inside SetModifiedFlag (a read has stored values)
    // Keyed by the parameter's typePar and empty until a case fills it. Loading the template does
    // not fill it, so GetParEnum() returns null even for the "Mode" parameter unless the case adds
    // an entry.
    std::map<int, CEnum> enums;

    void UpdateAllViews(int hint, const ViewHintData& d) override { hints.push_back({ hint, d.text }); }
    void SetModifiedFlag(bool) override
    {
        ++modified;
        if (onModified)
            onModified();
    }
    int MessageBox(const QString& text, unsigned) override
    {
        boxes.push_back(text);
        return answer;
    }
    QString Translate(unsigned, const QString& fallback) const override { return fallback; }
    // The pointer leads into the enums map. Adding other entries keeps it valid, but erasing this
    // entry or clearing the map does not.
    const CEnum* GetParEnum(const DBPARS* p) const override
    {
        const auto it = enums.find(p->typePar);
        return it == enums.end() ? nullptr : &it->second;
    }
    int count(int code) const
    {
        int n = 0;
        for (const auto& h : hints)
            n += h.code == code;
        return n;
    }
};

// Template loaded, simulator serving its values, component not yet connected.
class SimFixture : public ::testing::Test {
protected:
    // The order matters: the simulator's values are built from the loaded database, and the
    // connection string needs the port, which is known only once the server has started. A failed
    // ASSERT leaves the remaining steps undone.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("conn.qvt"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(templateText());
        // Closing writes out the buffered bytes; LoadTemplate() opens the file by its path and
        // could otherwise find it incomplete.
        f.close();
        ASSERT_EQ(db.LoadTemplate(path), 0);
        db.SelectMenu(1, true);
        ulvek::drivesim::DeviceValues values = ulvek::drivesim::deviceValuesFromDatabase(db, 1);
        QStringList warnings;
        ulvek::drivesim::serveDeviceValues(values, core, &warnings);
        // Port 0 lets the system pick a free port, so test programs running at the same time do
        // not collide.
        ASSERT_TRUE(server.start(0)) << server.errorString().toStdString();
        // Generous: a loaded machine running the sanitizer build never turns
        // an answer into a time-out. Cases that check a time-out shorten it.
        conn = QStringLiteral("ModbusTCP:1,5000#TCPIP:127.0.0.1,%1").arg(server.port());
        comm.SetScriptEvents(&events);
        comm.Lock().SetInteractiveWaitMs(200);
    }
    // Disconnects first, while the simulator can still answer, and stops the server afterwards. It
    // also runs for cases that never connected and after a failed SetUp().
    void TearDown() override
    {
        comm.Disconnect(false);
        server.stop();
    }
    // A derived fixture can override this to test another template, since SetUp() runs after
    // construction and reaches the override. The text must load without error and should have the
    // menu 1 that SetUp() selects.
    virtual QByteArray templateText() const { return kTemplate; }

    // Clears what connecting left in the events, the hints and the request log, so a case sees
    // only its own traffic; boxes, modified and veto keep their contents. A failed ASSERT here
    // leaves only this helper, not the calling test.
    void connect()
    {
        ASSERT_TRUE(comm.Connect(true, true, conn, true));
        events.lines.clear();
        host.hints.clear();
        core.clearLog();
    }
    DBPARS* par(int ipa) { return db.GetParByIpa(ipa); }
    // Counts from the last clearLog(), thus from the end of connect(). To check that a step sends
    // nothing, compare the count before and after it.
    size_t requests() const { return core.log().size(); }
    // For a case whose drive stays silent: the time-out it checks, short
    // (longer where other requests of the case must still be answered).
    void shortTimeOut(int ms = 300) { ASSERT_TRUE(comm.GetDeviceMng()->SetTimeOut(ms)); }

    QTemporaryDir dir;
    CParDatabase db;
    FakeHost host;
    RecordingEvents events;
    // Built on db and host and given a pointer to events, so it is declared after all three:
    // members are destroyed in reverse order, and the component goes before the objects it uses.
    CDocComm comm { db, host };
    ulvek::drivesim::DriveSimCore core;
    // Serves from core, so it must stay declared after it to be destroyed first.
    ulvek::drivesim::DriveSimServer server { core };
    QString conn;
};

} // namespace conntest
