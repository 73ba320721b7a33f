// Script debugging against a real debugger protocol: a client attaches, a
// breakpoint in OnAfterReadPar stops when the document's read path fires
// it, the fired ipa can be evaluated there, and after continue the read
// completes.
#include "script/QVNScript.h"
#include "script/ScriptText.h"
#include "tests/document/ConnectionTestSupport.h"
#include "tests/script/ScriptTestSupport.h"

#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <atomic>
#include <thread>

namespace ulvek::script::testing {
namespace {

// A port the system has just handed out and taken back.
int freePort()
{
    QTcpServer probe;
    // Port 0 asks the system to choose. A failure is reported as 0, which the tests check before
    // they use the port.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A Debug Adapter Protocol client over one socket, used on one thread.
class DapClient {
public:
    bool connect(int port)
    {
        // The server may not be listening yet when the client thread starts, so a refused
        // connection is tried again, up to 100 times with at most 100 ms of waiting in each.
        for (int i = 0; i < 100; ++i) {
            m_socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
            if (m_socket.waitForConnected(100))
                return true;
            // Brings the socket back to the unconnected state, without which the next
            // connectToHost would be refused.
            m_socket.abort();
        }
        return false;
    }
    int send(const QString& command, const QJsonObject& arguments = {})
    {
        // The number goes out with the request and comes back as request_seq in its answer. The
        // caller keeps it to find that answer.
        const int seq = ++m_seq;
        QJsonObject message { { "seq", seq }, { "type", "request" }, { "command", command } };
        if (!arguments.isEmpty())
            message.insert("arguments", arguments);
        const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
        // The length counts the bytes of the UTF-8 body and not its characters, and a blank line
        // separates header and body.
        m_socket.write("Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // The client thread runs no event loop that would send the buffered bytes later.
        m_socket.flush();
        return seq;
    }
    // The next message that `match` accepts; earlier ones are dropped.
    QJsonObject waitFor(const std::function<bool(const QJsonObject&)>& match)
    {
        // Gives up after 20 seconds with an empty object. Lookups in it yield empty texts and
        // zeros, so a missing answer fails in the checks of the test instead of hanging it.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QByteArray header = m_buffer.left(end);
                const qsizetype at = header.indexOf("Content-Length:");
                const int length = header.mid(at + 15).trimmed().toInt();
                // A message may arrive in pieces. With the header "Content-Length: 20" end is 18,
                // and 18 + 4 + 20 = 42 bytes must be there before it is parsed.
                if (m_buffer.size() >= end + 4 + length) {
                    const QJsonObject message
                        = QJsonDocument::fromJson(m_buffer.mid(end + 4, length)).object();
                    // Removed before match sees it, so a rejected message is gone. Callers
                    // therefore have to wait for messages in the order in which they arrive.
                    m_buffer.remove(0, end + 4 + length);
                    if (match(message))
                        return message;
                    // The buffer may already hold the next message, so it is searched again before
                    // the socket is waited on.
                    continue;
                }
            }
            // Short waits let the loop return to its time limit even when nothing arrives.
            if (m_socket.waitForReadyRead(200))
                m_buffer += m_socket.readAll();
        }
        return {};
    }
    QJsonObject response(int seq)
    {
        return waitFor([seq](const QJsonObject& m) {
            return m.value("type").toString() == "response" && m.value("request_seq").toInt() == seq;
        });
    }
    QJsonObject event(const QString& name)
    {
        return waitFor([name](const QJsonObject& m) {
            return m.value("type").toString() == "event" && m.value("event").toString() == name;
        });
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    int m_seq = 0;
};

class ScriptDebugTest : public conntest::SimFixture {
protected:
    // Adds the script option to the shared connection template. It reads the two members below, so
    // a derived fixture changes the language without overriding this.
    QByteArray templateText() const override
    {
        QByteArray text = conntest::kTemplate;
        text.replace("<options>",
            "<options>\n      <option name=\"SCRIPT\" filename=\"" + scriptName + "\" lang=\"" + lang
                + "\"/>");
        return text;
    }
    QByteArray scriptName = "dbg.py";
    QByteArray lang = "PYS";
};

// Two threads take part. The test's own thread loads the script and reads the parameter, and the
// client thread plays the debugger, because the read blocks while the script is stopped.
TEST_F(ScriptDebugTest, PythonBreakpointInAfterReadStopsTheReadPath)
{
    const QString scriptPath = dir.filePath(QString::fromLatin1(scriptName));
    {
        QFile f(scriptPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("def OnAfterReadPar(ipa, value):\n    seen = ipa\n    return True\n");
    }

    ScriptDebugSettings debug;
    debug.on = true;
    debug.jsPort = freePort();
    debug.pythonPort = freePort();
    debug.folder = dir.filePath(QStringLiteral("ScriptDebug"));
    ASSERT_NE(debug.pythonPort, 0);
    CQVNScript script(db, nullptr, debug);
    ASSERT_TRUE(script.LoadScripts()) << script.LastScriptError().message;
    comm.SetScriptEvents(&script.ValueEvents());
    // A shared_ptr runs its deleter even for a null pointer, so this acts as a scope guard. It is
    // declared after script and is destroyed before it, which gives comm the fixture's events back
    // while the script still exists.
    const std::shared_ptr<void> detach(nullptr, [this](void*) { comm.SetScriptEvents(&events); });
    connect();

    // The flags order the two threads. failure is written before configured is set, so the test
    // thread may read it once it has seen the flag.
    std::atomic<bool> configured { false };
    std::atomic<bool> finished { false };
    QString evaluated;
    QString failure;
    std::thread client([&] {
        // Created inside the thread, because a QTcpSocket belongs to the thread that makes it.
        DapClient dap;
        if (!dap.connect(debug.pythonPort)) {
            failure = QStringLiteral("no debug adapter");
            // Sets both flags, so the test thread's waits end at once and the failure text is
            // reported.
            configured = finished = true;
            return;
        }
        dap.response(dap.send("initialize",
            { { "clientID", "test" }, { "adapterID", "debugpy" }, { "pathFormat", "path" },
                { "linesStartAt1", true }, { "columnsStartAt1", true } }));
        // The answer to attach is not waited for: the wait would drop an "initialized" event that
        // came first, and that event is the signal that breakpoints may be set.
        dap.send("attach", { { "justMyCode", false } });
        dap.event("initialized");
        const QJsonObject set = dap.response(dap.send("setBreakpoints",
            { { "source", QJsonObject { { "path", scriptPath } } },
                { "breakpoints", QJsonArray { QJsonObject { { "line", 2 } } } } }));
        if (!set.value("success").toBool())
            failure = QStringLiteral("setBreakpoints: ") + QString::fromUtf8(QJsonDocument(set).toJson());
        // Closes the configuration phase of the protocol; the breakpoint has been answered by
        // then.
        dap.response(dap.send("configurationDone"));
        // Releases the test thread. If it read the parameter earlier, the event could pass before
        // the breakpoint was in place.
        configured = true;
        const QJsonObject stopped = dap.event("stopped");
        // The ids depend on one another: the stopped event names the thread, the thread's stack
        // gives the frame, and the frame gives the expression its local variables.
        const int thread = stopped.value("body").toObject().value("threadId").toInt();
        const QJsonObject trace = dap.response(dap.send("stackTrace", { { "threadId", thread } }));
        const int frame = trace.value("body")
                              .toObject()
                              .value("stackFrames")
                              .toArray()
                              .at(0)
                              .toObject()
                              .value("id")
                              .toInt();
        const QJsonObject value = dap.response(
            dap.send("evaluate", { { "expression", "ipa" }, { "frameId", frame }, { "context", "repl" } }));
        evaluated = value.value("body").toObject().value("result").toString();
        // The read on the other thread is waiting in the script, and this request lets it go on.
        dap.response(dap.send("continue", { { "threadId", thread } }));
        // The debuggee is the test process itself, so it must not be ended along with the session.
        dap.send("disconnect", { { "terminateDebuggee", false } });
        finished = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return configured.load(); }));
    EXPECT_TRUE(failure.isEmpty()) << failure;
    // The read runs on this thread and stops at the breakpoint until the
    // client continues.
    EXPECT_TRUE(comm.ReadParFromDevice(par(5)));
    // The client sets this after its last request, so the join that follows does not have to wait
    // for the protocol.
    EXPECT_TRUE(pumpUntil([&] { return finished.load(); }));
    client.join();
    // The adapter returns the value as display text, hence the comparison with a string. It also
    // shows that the parameter that was read is the one passed to the script.
    EXPECT_EQ(evaluated, QStringLiteral("5"));
    EXPECT_TRUE(comm.IsParInSync(5)) << "the read completed";
}

} // namespace
} // namespace ulvek::script::testing

namespace ulvek::script::testing {
namespace {

// A client of Qt's QML/JS debug protocol: packets framed by a little-endian
// length, QDataStream inside; the V4 debugger's messages are JSON.
class QmlDebugClient {
public:
    bool connect(int port)
    {
        for (int i = 0; i < 100; ++i) {
            m_socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
            if (m_socket.waitForConnected(100))
                return true;
            m_socket.abort();
        }
        return false;
    }
    void hello()
    {
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        // QDataStream's encoding depends on its version, so the writers and readers in this class
        // are set to the same one, which is also named in the handshake.
        out.setVersion(QDataStream::Qt_4_7);
        // The order and types of these fields make up the message: plain ints go out as 32 bits
        // and true as a single byte. The list holds the one service the client talks to.
        out << QStringLiteral("QDeclarativeDebugServer") << 0 << 1
            << QStringList { QStringLiteral("V8Debugger") } << int(QDataStream::Qt_4_7) << true;
        sendPacket(payload);
    }
    void v8(const QByteArray& type, const QByteArray& json)
    {
        QByteArray message;
        QDataStream inner(&message, QIODevice::WriteOnly);
        inner.setVersion(QDataStream::Qt_4_7);
        // The parts have to be QByteArrays. A plain character pointer would be streamed with its
        // terminating zero counted in the length, and the reader would see another text.
        inner << QByteArray("V8DEBUG") << type << json;
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_7);
        // The inner stream is carried as one byte array behind the service's name, so there are
        // two layers to unpack on the way back, as in waitFor.
        out << QStringLiteral("V8Debugger") << message;
        sendPacket(payload);
    }
    int request(const QString& command, const QJsonObject& arguments = {})
    {
        const int seq = ++m_seq;
        QJsonObject r { { "seq", seq }, { "type", "request" }, { "command", command } };
        if (!arguments.isEmpty())
            r.insert("arguments", arguments);
        // The JSON request travels as the data of a "v8request" message, while its answer comes
        // back under the type "v8message".
        v8("v8request", QJsonDocument(r).toJson(QJsonDocument::Compact));
        return seq;
    }
    // The next V4 message (type, JSON) that `match` accepts.
    QJsonObject waitFor(const std::function<bool(const QByteArray&, const QJsonObject&)>& match)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            // Works through the complete packets in the buffer before it waits for more.
            while (m_buffer.size() >= 4) {
                const qint32 size = qFromLittleEndian<qint32>(m_buffer.constData());
                // The size includes its own four bytes: a payload of 16 bytes is announced as 20.
                // A smaller number than 4 would make the payload length negative, and an
                // incomplete packet has to wait for the rest.
                if (size < 4 || m_buffer.size() < size)
                    break;
                const QByteArray payload = m_buffer.mid(4, size - 4);
                m_buffer.remove(0, size);
                QDataStream in(payload);
                in.setVersion(QDataStream::Qt_4_7);
                QString name;
                in >> name;
                // Packets from other services are skipped, as their content has another layout.
                if (name != QLatin1String("V8Debugger"))
                    continue;
                // One packet may carry several messages, so they are read until the stream is used
                // up.
                while (!in.atEnd()) {
                    QByteArray message;
                    in >> message;
                    QDataStream ms(message);
                    ms.setVersion(QDataStream::Qt_4_7);
                    QByteArray header, type, data;
                    ms >> header >> type >> data;
                    const QJsonObject json = QJsonDocument::fromJson(data).object();
                    if (match(type, json))
                        return json;
                }
            }
            if (m_socket.waitForReadyRead(200))
                m_buffer += m_socket.readAll();
        }
        // Not an empty object, so a printout of the result shows that the time ran out. It holds
        // no "success" or "body", and the checks of the caller fail on it.
        return { { "timedOut", true } };
    }
    QJsonObject response(int seq)
    {
        return waitFor([seq](const QByteArray& type, const QJsonObject& m) {
            return type == "v8message" && m.value("type").toString() == "response"
                && m.value("request_seq").toInt() == seq;
        });
    }

private:
    void sendPacket(const QByteArray& payload)
    {
        // The four bytes are swapped where the machine needs it and then written as they lie in
        // memory.
        const qint32 size = qToLittleEndian<qint32>(static_cast<qint32>(payload.size() + 4));
        m_socket.write(reinterpret_cast<const char*>(&size), 4);
        m_socket.write(payload);
        m_socket.flush();
    }
    QTcpSocket m_socket;
    QByteArray m_buffer;
    int m_seq = 0;
};

class ScriptJsDebugTest : public ScriptDebugTest {
protected:
    // Set in the constructor, so that templateText builds the template with the JavaScript file
    // from the start.
    ScriptJsDebugTest()
    {
        scriptName = "dbg.js";
        lang = "JS";
    }
};

// Differs from the Python test in its order: the client attaches and sets the breakpoint first,
// and the script is loaded afterwards.
TEST_F(ScriptJsDebugTest, JavaScriptBreakpointInAfterReadStopsTheReadPath)
{
    const QByteArray source
        = "function OnAfterReadPar(ipa, value) {\n    var seen = ipa;\n    return true;\n}\n";
    const QString scriptPath = dir.filePath(QString::fromLatin1(scriptName));
    {
        QFile f(scriptPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(source);
    }
    // The line of `var seen` in the joined text the debugger sees.
    const QStringList joined
        = CJoinedScript({ { scriptPath, QString::fromUtf8(source) } }).Text().split(QLatin1Char('\n'));
    // indexOf gives -1 for a line that is not found, which becomes 0 here and fails the next
    // check. A found line is counted from 1.
    const int line = static_cast<int>(joined.indexOf(QStringLiteral("    var seen = ipa;"))) + 1;
    ASSERT_GT(line, 0);

    ScriptDebugSettings debug;
    debug.on = true;
    // A debug server that is already running in this process keeps its port, so that port is used
    // again; a new one is looked for only when there is none.
    debug.jsPort = JsDebugServerPort() ? JsDebugServerPort() : freePort();
    debug.pythonPort = freePort();
    debug.folder = dir.filePath(QStringLiteral("ScriptDebug"));
    ASSERT_NE(debug.jsPort, 0);
    CQVNScript script(db, nullptr, debug);
    // Constructing the script object is enough to have the server on this port, which the client
    // needs before anything is loaded.
    ASSERT_EQ(JsDebugServerPort(), debug.jsPort);

    std::atomic<bool> configured { false };
    std::atomic<bool> finished { false };
    QJsonObject evaluated;
    QString failure;
    std::thread client([&] {
        QmlDebugClient qml;
        if (!qml.connect(debug.jsPort)) {
            failure = QStringLiteral("no debug server");
            configured = finished = true;
            return;
        }
        qml.hello();
        qml.v8("connect", "{}");
        // The service's answer to "connect" has to be seen before the first request is sent.
        qml.waitFor([](const QByteArray& type, const QJsonObject&) { return type == "connect"; });
        // The target is the joined script's file name, not dbg.js, and the protocol counts lines
        // from 0, hence line - 1. The breakpoint is accepted although no such script is loaded
        // yet.
        const QJsonObject set = qml.response(qml.request(QStringLiteral("setbreakpoint"),
            { { "type", "scriptRegExp" }, { "target", "conn.js" }, { "line", line - 1 },
                { "enabled", true } }));
        if (!set.value("success").toBool())
            failure = QStringLiteral("setbreakpoint: ") + QString::fromUtf8(QJsonDocument(set).toJson());
        configured = true;
        qml.waitFor([](const QByteArray& type, const QJsonObject& m) {
            return type == "v8message" && m.value("event").toString() == "break";
        });
        // Frame 0 is the innermost one, the stopped OnAfterReadPar, where ipa is an argument.
        evaluated = qml.response(
            qml.request(QStringLiteral("evaluate"), { { "expression", "ipa" }, { "frame", 0 } }));
        qml.response(qml.request(QStringLiteral("continue")));
        qml.request(QStringLiteral("disconnect"));
        finished = true;
    });
    // Holds back LoadScripts until the breakpoint request has been answered or the connection has
    // failed.
    ASSERT_TRUE(pumpUntil([&] { return configured.load(); }));
    EXPECT_TRUE(failure.isEmpty()) << failure;
    // Loaded after the debugger attached, as a reopened template is.
    ASSERT_TRUE(script.LoadScripts()) << script.LastScriptError().message;
    // Loading in debug mode leaves the joined text as a file, under the name that the breakpoint
    // refers to.
    EXPECT_TRUE(QFile::exists(debug.folder + QStringLiteral("/conn.js")));
    comm.SetScriptEvents(&script.ValueEvents());
    const std::shared_ptr<void> detach(nullptr, [this](void*) { comm.SetScriptEvents(&events); });
    connect();
    EXPECT_TRUE(comm.ReadParFromDevice(par(5)));
    EXPECT_TRUE(pumpUntil([&] { return finished.load(); }));
    // evaluated is written by the client thread and has no lock, so it is read after the join.
    client.join();
    // This protocol returns the value as a JSON number, unlike the text "5" in the Python test.
    // The reply is printed on a failure.
    EXPECT_EQ(evaluated.value("body").toObject().value("value").toInt(), 5)
        << QJsonDocument(evaluated).toJson().toStdString();
    EXPECT_TRUE(comm.IsParInSync(5)) << "the read completed";
}

} // namespace
} // namespace ulvek::script::testing
