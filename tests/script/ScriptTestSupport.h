// Fixtures of the scripting tests: a small template with script options
// and script files in a temporary folder, loaded into a database, and the
// script object on it. The engines are the real ones (QJSEngine, CPython).
#pragma once

#include "database/ParDatabase.h"
#include "document/DocSeams.h"
#include "script/QVNScript.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

inline std::ostream& operator<<(std::ostream& os, const QString& s)
{
    return os << s.toStdString();
}

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const Variant& v, std::ostream* os)
{
    *os << "vt " << int(v.vt()) << " " << VariantToCString(v).toStdString();
}

namespace ulvek::script::testing {

// A script language as the tests write it.
struct Lang {
    int code; // ScriptLanguage
    const char* attr; // the SCRIPT option's lang attribute
    const char* ext;
    const char* name;
};
inline const Lang kJs { 1, "JS", ".js", "JavaScript" };
inline const Lang kPy { 2, "PYS", ".py", "Python" };

inline void PrintTo(const Lang& lang, std::ostream* os)
{
    *os << lang.name;
}

inline std::string langName(const ::testing::TestParamInfo<Lang>& info)
{
    return info.param.name;
}

// An object for scripts: its member table and what its calls do are the
// test's.
class FakeObject : public IDispatchObject {
public:
    using Handler = std::function<HRESULT(DISPID, InvokeKind, std::vector<Variant>&, Variant&)>;
    FakeObject(std::vector<MemberInfo> table, Handler handler)
        : members(std::move(table))
        , handler(std::move(handler))
    { }
    const std::vector<MemberInfo>& Members() const override { return members; }
    HRESULT Invoke(
        DISPID dispid, InvokeKind kind, std::vector<Variant>& args, Variant& result, QString&) override
    {
        ++calls;
        return handler ? handler(dispid, kind, args, result) : S_OK;
    }
    std::vector<MemberInfo> members;
    Handler handler;
    int calls = 0;
};

class RecordingPrompt : public IUserPrompt {
public:
    int MessageBox(const QString& text, unsigned, unsigned) override
    {
        messages << text;
        return mb::IdOk;
    }
    QString PromptSaveFileName(const QString&, const QString&) override { return {}; }
    bool CanAsk() const override { return false; }
    QStringList messages;
};

// Serves the GUI thread's queue until done() or about ten seconds.
inline bool pumpUntil(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct TemplateScript {
    QString name; // as the template names it
    QByteArray bytes;
    QString diskName; // where it is written, relative to the folder; empty: name
};

class ScriptFixture {
public:
    ScriptFixture() { EXPECT_TRUE(dir.isValid()); }

    QString folder() const { return dir.path(); }

    bool write(const QString& rel, const QByteArray& bytes)
    {
        const QString path = dir.path() + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }

    // Writes the template (parameters 1 to 3; `par1Attributes` go on
    // parameter 1) with one SCRIPT option per file and loads it.
    bool loadTemplate(
        const std::vector<TemplateScript>& files, const QString& langAttr, const QString& par1Attributes = {})
    {
        QString options;
        for (size_t i = 0; i < files.size(); ++i) {
            options += QStringLiteral("      <option name=\"SCRIPT\" filename=\"%1\"%2/>\n")
                           .arg(files[i].name.toHtmlEscaped(),
                               i == 0 && !langAttr.isEmpty() ? QStringLiteral(" lang=\"%1\"").arg(langAttr)
                                                             : QString());
            if (!files[i].bytes.isNull()
                && !write(files[i].diskName.isEmpty() ? files[i].name : files[i].diskName, files[i].bytes))
                return false;
        }
        QString pars;
        for (int ipa = 1; ipa <= 3; ++ipa)
            pars += QStringLiteral("      <par ipa=\"%1\" name=\"P%1\" typepar=\"float\" typetarg=\"float\" "
                                   "defval=\"0\"%2/>\n")
                        .arg(ipa)
                        .arg(ipa == 1 && !par1Attributes.isEmpty() ? QLatin1Char(' ') + par1Attributes
                                                                   : QString());
        const QString xml
            = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devicetemplate>\n"
                             "  <deviceinfo version=\"1.0\"/>\n  <deviceconfig>\n    <parameters>\n%1"
                             "    </parameters>\n    <options>\n%2    </options>\n"
                             "  </deviceconfig>\n</devicetemplate>\n")
                  .arg(pars, options);
        if (!write(QStringLiteral("t.qvt"), xml.toUtf8()))
            return false;
        return db.LoadTemplate(dir.path() + QStringLiteral("/t.qvt")) == 0;
    }

    CQVNScript& makeScript(const ScriptDebugSettings& debug = {})
    {
        script = std::make_unique<CQVNScript>(db, &prompt, debug);
        return *script;
    }

    // One file of `lang` with `source`, loaded: the script object's load
    // result.
    bool loadSource(const Lang& lang, const QByteArray& source, const QString& par1Attributes = {})
    {
        if (!loadTemplate({ { QStringLiteral("s") + QLatin1String(lang.ext), source } },
                QString::fromLatin1(lang.attr), par1Attributes))
            return false;
        return makeScript().LoadScripts();
    }

    QTemporaryDir dir;
    CParDatabase db;
    RecordingPrompt prompt;
    std::unique_ptr<CQVNScript> script;
};

} // namespace ulvek::script::testing
