// Fixture pieces of the application tests: a private environment (APPDATA,
// XDG folders) in a temporary folder, a copy of the sample catalog tree, and
// recording fakes for the user's answers, the main frame, the automation
// server and the script events.
#pragma once

#include "app/AppSeams.h"
#include "app/DictionaryMng.h"
#include "app/QVNomiraApp.h"
#include "document/QVNomiraDoc.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace apptest {

inline QString sourcePath(const QString& rel)
{
    return QStringLiteral(ULVEK_SOURCE_DIR "/") + rel;
}

// Copies a folder tree (files only); false when a file could not be copied.
inline bool copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + u'/' + QDir(from).relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(file, target))
            return false;
    }
    return true;
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

struct Message {
    QString text;
    unsigned type;
};

class FakePrompt : public IUserPrompt {
public:
    int MessageBox(const QString& text, unsigned type, unsigned helpId) override
    {
        (void)helpId;
        messages.push_back({ text, type });
        if (answers.empty())
            return (type & mb::ButtonMask) == mb::Ok ? mb::IdOk : mb::IdCancel;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    QString PromptSaveFileName(const QString& proposed, const QString& folder) override
    {
        proposals.push_back(proposed);
        (void)folder;
        if (saveNames.empty())
            return {};
        const QString n = saveNames.front();
        saveNames.pop_front();
        return n;
    }
    std::vector<Message> messages;
    std::deque<int> answers;
    std::deque<QString> saveNames;
    std::vector<QString> proposals;
};

class FakeFrame : public IMainFrameHost {
public:
    explicit FakeFrame(std::vector<QString>* log)
        : m_log(log)
    { }
    void ShowSplash() override { m_log->push_back(QStringLiteral("splash")); }
    void HideSplash() override { m_log->push_back(QStringLiteral("hide splash")); }
    bool CreateMainFrame(CQVNomiraApp& app) override
    {
        const CQVNomiraDoc* doc = app.GetActiveDoc();
        m_log->push_back(doc && doc->IsEmpty() ? QStringLiteral("main frame, empty document")
                                               : QStringLiteral("main frame"));
        m_window = true;
        return true;
    }
    bool HasMainWindow() const override { return m_window; }
    void TranslateMenu(CDictionaryMng&) override { m_log->push_back(QStringLiteral("translate menu")); }

private:
    std::vector<QString>* m_log;
    bool m_window = false;
};

class FakeAutomation : public IAutomationServer {
public:
    FakeAutomation(std::vector<QString>* log, QString failure = {})
        : m_log(log)
        , m_failure(std::move(failure))
    { }
    bool RegisterClassObjects(QString* why) override
    {
        m_log->push_back(QStringLiteral("automation"));
        if (!m_failure.isEmpty()) {
            *why = m_failure;
            return false;
        }
        m_registered = true;
        return true;
    }
    void RevokeClassObjects() override { m_registered = false; }
    bool IsRegistered() const override { return m_registered; }

private:
    std::vector<QString>* m_log;
    QString m_failure;
    bool m_registered = false;
};

class RecordingEvents : public IDocScriptEvents {
public:
    void OnSaveFile(const QString&) override { log.push_back(QStringLiteral("OnSaveFile")); }
    void OnError(int code) override { errors.push_back(code); }
    bool OnBeforeOpeningFile(const QString&) override { return allowOpen; }
    void OnOpeningFile(const QString&) override { log.push_back(QStringLiteral("OnOpeningFile")); }
    void OnCloseFile() override { log.push_back(QStringLiteral("OnCloseFile")); }
    std::vector<QString> log;
    std::vector<int> errors;
    bool allowOpen = true;
};

// A private world for one application: the temporary folder holds
//   appdata/            APPDATA (the profile)
//   data/, config/      XDG_DATA_HOME, XDG_CONFIG_HOME
//   root/Ulvek_Nomira/  the program folder (program file need not exist)
//   root/Catalog/, root/Common/Dict/, root/Samples/   the sample tree
class AppWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_appData = std::make_unique<ScopedEnv>("APPDATA", path("appdata").toUtf8());
        m_dataHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", path("data").toUtf8());
        m_configHome = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", path("config").toUtf8());
        // No automation test may reach a real session bus.
        m_bus = std::make_unique<ScopedEnv>(
            "DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=/nonexistent/bus"));
        QDir().mkpath(path("appdata"));
        QDir().mkpath(path("root/Ulvek_Nomira"));
        ASSERT_TRUE(copyTree(sourcePath("resources/catalog/Catalog"), path("root/Catalog")));
        ASSERT_TRUE(copyTree(sourcePath("resources/catalog/Common"), path("root/Common")));
        ASSERT_TRUE(copyTree(sourcePath("resources/catalog/Samples"), path("root/Samples")));
        // The sample's drive is a fixed TCP port; here it is a serial port
        // that does not exist, so a connect on open fails at once.
        QByteArray sample = readAll(path("root/Samples/PumpStation.uln"));
        sample.replace("ModbusTCP:1,1000#TCPIP:127.0.0.1,5020", "Modbus:1,100#COM:/dev/ulvek-test-none");
        ASSERT_TRUE(writeAll(path("root/Samples/PumpStation.uln"), sample));
    }

    QString path(const QString& rel) const { return m_tmp.path() + u'/' + rel; }
    QString programPath() const { return path("root/Ulvek_Nomira/Ulvek_Nomira"); }

    void writeProfile(const QByteArray& ini) { ASSERT_TRUE(writeAll(path("appdata/Ulvek_Nomira.ini"), ini)); }

    // Makes the application with the fakes; failure: the automation fake
    // refuses with that reason.
    CQVNomiraApp& makeApp(const QString& automationFailure = {})
    {
        // One application at a time: the old one goes first.
        if (m_app)
            m_app->ExitInstance();
        m_app.reset();
        m_app = std::make_unique<CQVNomiraApp>();
        m_app->SetUserPrompt(&prompt);
        m_app->SetMainFrameHost(&frame);
        m_app->SetAutomationServer(std::make_unique<FakeAutomation>(&log, automationFailure));
        return *m_app;
    }

    CQVNomiraApp::StartResult start(const QStringList& arguments, const QString& automationFailure = {})
    {
        CQVNomiraApp& app = makeApp(automationFailure);
        CQVNomiraApp::StartOptions options;
        options.arguments = arguments;
        options.programPath = programPath();
        return app.InitInstance(options);
    }

    void TearDown() override
    {
        if (m_app)
            m_app->ExitInstance();
        m_app.reset();
    }

    QTemporaryDir m_tmp;
    std::unique_ptr<ScopedEnv> m_appData, m_dataHome, m_configHome, m_bus;
    std::vector<QString> log;
    FakePrompt prompt;
    FakeFrame frame { &log };
    std::unique_ptr<CQVNomiraApp> m_app;
};

} // namespace apptest
