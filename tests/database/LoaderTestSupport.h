// What the loader tests share: a host that records what it is asked, a
// dictionary that records its calls, the messages a load collects for the
// user, and files in a temporary catalog folder.
#pragma once

#include "database/LoaderHost.h"
#include "database/ParDatabase.h"
#include "platform/Profile.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace loadertest {

struct ShownMessage {
    QString text;
    LoaderMessageIcon icon;
};

// The program's own texts of the strings a load hands back, so that tests
// see exactly what a user sees.
inline QString ProgramString(unsigned id)
{
    switch (id) {
    case 192:
        return QStringLiteral("This recipe was made from a different device: %s\nand can not be imported!");
    case 198:
        return QStringLiteral("Can not open file: file is missing or corrupt");
    case 199:
        return QStringLiteral("Error loading XML from QVT file:\n%s");
    default:
        return {};
    }
}

// The messages of the last read that the user is to be shown, in order, as
// the program shows them.
inline std::vector<ShownMessage> ShownMessages(const CParDatabase& db)
{
    std::vector<ShownMessage> shown;
    for (const LoaderMessage& m : db.GetLoadMessages()) {
        if (m.shown)
            shown.push_back({ LoaderMessageText(m, ProgramString), m.icon });
    }
    return shown;
}

class RecordingTranslator : public ITemplateTranslator {
public:
    bool hasDictionary = false;
    bool templatesAlways = false;
    bool pagesAlways = false;
    bool languageAvailable = false;
    QStringList loadedDictionaries;
    int translations = 0;
    std::optional<bool> translatePages;

    bool HasDictionary() const override { return hasDictionary; }
    void LoadDic(const QString& fileName) override { loadedDictionaries << fileName; }
    bool TranslateTemplatesAlways() const override { return templatesAlways; }
    bool TranslatePagesAlways() const override { return pagesAlways; }
    bool IsTemplateLanguageAvailable(const CZelXml&) const override { return languageAvailable; }
    void TranslateXML(CZelXml&) override { ++translations; }
    void SetTranslatePages(bool on) override { translatePages = on; }
};

class RecordingHost : public ILoaderHost {
public:
    QString catalog;
    std::vector<ShownMessage> shown;
    CProfile profile;
    RecordingTranslator translator;

    QString GetCatalogPath() const override { return catalog; }
    QString LoadTranslatedString(unsigned id) const override { return ProgramString(id); }
    // A read shows nothing itself: anything here is a fault.
    void ShowMessage(const QString& text, LoaderMessageIcon icon) override
    {
        shown.push_back({ text, icon });
    }
    const CProfile& Profile() const override { return profile; }
    ITemplateTranslator& Translator() override { return translator; }
};

// Writes a file (folders created); fails the test when it cannot.
inline QString WriteFile(const QString& folder, const QString& name, const QByteArray& content)
{
    const QString path = folder + u'/' + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    EXPECT_TRUE(WriteFileAtomically(path, content, &error)) << error.toStdString();
    return path;
}

// A template around a parameters section (and optional further sections of
// deviceconfig).
inline QByteArray TemplateWith(const QByteArray& parameters, const QByteArray& moreSections = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devicetemplate>\n"
           "  <deviceinfo name=\"DEV\"/>\n  <deviceconfig>\n    <parameters>\n"
        + parameters + "\n    </parameters>\n" + moreSections + "\n  </deviceconfig>\n</devicetemplate>\n";
}

// A configuration naming a template, with further children of its root.
inline QByteArray ConfigurationFor(const QByteArray& templateRef, const QByteArray& children = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>\n  <template name=\"DEV\">"
        + templateRef + "</template>\n" + children + "\n</configuration>\n";
}

// A database with a recording host and a temporary catalog folder.
class LoaderFixture : public ::testing::Test {
protected:
    // Relative names resolve against the folders a read is given: no read
    // may move the process (and every other thread) to another folder.
    void TearDown() override
    {
        EXPECT_EQ(QDir::currentPath(), startFolder) << "a read changed the working directory";
        EXPECT_TRUE(host.shown.empty()) << "a read showed " << host.shown.front().text.toStdString();
    }
    void SetUp() override
    {
        startFolder = QDir::currentPath();
        ASSERT_TRUE(dir.isValid());
        host.catalog = dir.path();
        db.SetLoaderHost(&host);
    }
    QString Write(const QString& name, const QByteArray& content)
    {
        return WriteFile(dir.path(), name, content);
    }
    int LoadTemplateText(const QByteArray& content, const QString& name = QStringLiteral("t.qvt"))
    {
        return db.LoadTemplate(Write(name, content));
    }
    std::vector<ShownMessage> Shown() const { return ShownMessages(db); }
    bool ReportMentions(const QString& text) const
    {
        for (const LoaderMessage& m : db.GetLoadMessages()) {
            if (m.text.contains(text))
                return true;
        }
        return false;
    }

    QString startFolder;
    QTemporaryDir dir;
    RecordingHost host;
    CParDatabase db;
};

} // namespace loadertest
