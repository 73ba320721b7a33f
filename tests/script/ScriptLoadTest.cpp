// Loading a template's scripts: file names, encodings, joining, errors at
// the file and line the user wrote, and languages without an engine.
#include "document/QVNomiraDoc.h"
#include "script/ScriptText.h"
#include "tests/script/ScriptTestSupport.h"

#include <QTemporaryDir>

namespace ulvek::script::testing {
namespace {

// ---------------------------------------------------------------- encodings

struct DecodeRow {
    // Shown by PrintTo when a row fails; the test's own name cannot carry it because gtest names
    // allow no spaces.
    const char* why;
    // A literal without a length ends at its first zero byte, so the two UTF-16 rows pass 12 and 8
    // explicitly; a changed row needs its count adjusted.
    QByteArray bytes;
    // The byte order mark is gone here, and both "\r\n" and a lone "\r" have become "\n".
    QString text;
};

void PrintTo(const DecodeRow& row, std::ostream* os)
{
    *os << row.why;
}

class DecodeTest : public ::testing::TestWithParam<DecodeRow> { };

TEST_P(DecodeTest, BytesBecomeText)
{
    EXPECT_EQ(DecodeScriptBytes(GetParam().bytes), GetParam().text) << GetParam().why;
}

// In the last row 0x80 is a continuation byte with no lead byte, so the bytes cannot be UTF-8 and
// are read as Windows-1252: 80 gives €, E4 gives ä, 9F gives Ÿ. In the row before it E2 82 AC is
// valid UTF-8 and gives one €.
INSTANTIATE_TEST_SUITE_P(Script, DecodeTest,
    ::testing::Values(
        DecodeRow { "UTF-8 with its mark", QByteArray("\xEF\xBB\xBFx=\"\xC3\xA4\"\r\n"), u"x=\"ä\"\n"_qs },
        DecodeRow { "UTF-16 LE with its mark", QByteArray("\xFF\xFEx\0=\0\xE4\0\r\0\n\0", 12), u"x=ä\n"_qs },
        DecodeRow { "UTF-16 BE with its mark", QByteArray("\xFE\xFF\0x\0=\0\xE4", 8), u"x=ä"_qs },
        DecodeRow { "valid UTF-8 without a mark", QByteArray("a\xE2\x82\xAC\rb"), u"a€\nb"_qs },
        DecodeRow { "not UTF-8: Windows-1252", QByteArray("a\x80\xE4\x9F"), u"a€äŸ"_qs }),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

// ---------------------------------------------------------------- joining

TEST(ScriptJoin, TwoFilesHaveTwoBannerPairsAndLinesMapBack)
{
    // The first source has no final line end and the second has one, so joining must supply the
    // missing one; otherwise the exact search for "var b = 2;" below would not find that line.
    const CJoinedScript joined({ { QStringLiteral("/t/a.js"), QStringLiteral("var a = 1;\nvar b = 2;") },
        { QStringLiteral("/t/b.js"), QStringLiteral("x();\n") } });
    const QString& text = joined.Text();
    EXPECT_EQ(text.count(QStringLiteral("SCRIPT START")), 2);
    EXPECT_EQ(text.count(QStringLiteral("SCRIPT END")), 2);
    EXPECT_TRUE(text.contains(QStringLiteral("//***\tfilename:\t/t/a.js\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("//***\tfilename:\t/t/b.js\n")));
    const QStringList lines = text.split(QLatin1Char('\n'));
    // indexOf counts from 0 and Locate from 1, hence the added 1.
    const int xLine = static_cast<int>(lines.indexOf(QStringLiteral("x();"))) + 1;
    QString file;
    int line = 0;
    joined.Locate(xLine, file, line);
    EXPECT_EQ(file, QStringLiteral("/t/b.js"));
    EXPECT_EQ(line, 1);
    joined.Locate(static_cast<int>(lines.indexOf(QStringLiteral("var b = 2;"))) + 1, file, line);
    EXPECT_EQ(file, QStringLiteral("/t/a.js"));
    EXPECT_EQ(line, 2);
}

// ---------------------------------------------------------------- load table

// Sources per language; %ROOT% in a name is the folder outside the
// template's that ULVEKTOOLSROOT names in the row.
struct LoadRow {
    // Becomes the end of the gtest name, so letters, digits and no spaces.
    const char* name;
    std::vector<std::pair<QString, const char*>> jsFiles; // name, source (null: no file)
    std::vector<std::pair<QString, const char*>> pyFiles;
    // The test looks at null or not null; with a non-null value the variable gets the path of the
    // temporary outside folder.
    const char* toolsRoot; // ULVEKTOOLSROOT: null unset, "%OUT%" the outside folder
    // Expected both as the result of LoadScripts and as IsEnabled afterwards.
    bool loads;
    // Tells whether anything ran before a failure: a syntax error in the second file leaves this
    // empty, a run-time error there leaves the first file's "a".
    QStringList notes; // what the scripts' top levels told app.Note, in order
    // Written without extension, since both languages share the row; "b" is compared as "b.js" or
    // "b.py".
    const char* errorFile; // the file a load error names (suffix); null: none
    // Counted from 1 in the user's own file, not in the joined text; not looked at when errorFile
    // is null.
    int errorLine;
};

void PrintTo(const LoadRow& row, std::ostream* os)
{
    *os << row.name;
}

// Each row runs in both languages, so its two source lists must behave alike. In the first row b
// reads the 40 that a set and notes "b42". In the future-import row Python accepts the import only
// at the top of a source, after a docstring, and the undefined name Later passes only while
// annotations stay unevaluated, so the row fails if b.py is compiled as a mere continuation of
// a.py or loses its import.
const LoadRow kLoadRows[] = {
    { "TwoFilesShareOneScope",
        { { u"a.js"_qs, "var base = 40; app.Note('a');" }, { u"b.js"_qs, "app.Note('b' + (base + 2));" } },
        { { u"a.py"_qs, "base = 40\napp.Note('a')\n" }, { u"b.py"_qs, "app.Note('b' + str(base + 2))\n" } },
        nullptr, true, { u"a"_qs, u"b42"_qs }, nullptr, 0 },
    { "RootTakesTheToolsFolder", { { u"{root}/lib/r.js"_qs, "app.Note('root');" } },
        { { u"{root}/lib/r.py"_qs, "app.Note('root')\n" } }, "%OUT%", true, { u"root"_qs }, nullptr, 0 },
    { "RootInCapitalsIsAFolderName", { { u"{ROOT}/r.js"_qs, "app.Note('caps');" } },
        { { u"{ROOT}/r.py"_qs, "app.Note('caps')\n" } }, "%OUT%", true, { u"caps"_qs }, nullptr, 0 },
    { "RootUnsetIsEmpty", { { u"{root}/nowhere-else/r.js"_qs, "app.Note('x');" } },
        { { u"{root}/nowhere-else/r.py"_qs, "app.Note('x')\n" } }, nullptr, false, {}, nullptr, 0 },
    { "MissingSecondFileRunsNothing", { { u"a.js"_qs, "app.Note('a');" }, { u"gone.js"_qs, nullptr } },
        { { u"a.py"_qs, "app.Note('a')\n" }, { u"gone.py"_qs, nullptr } }, nullptr, false, {}, nullptr, 0 },
    { "SyntaxErrorInSecondFileAtItsLine",
        { { u"a.js"_qs, "app.Note('a');\n" }, { u"b.js"_qs, "var ok = 1;\n\nfunction (\n" } },
        { { u"a.py"_qs, "app.Note('a')\n" }, { u"b.py"_qs, "ok = 1\n\ndef (\n" } }, nullptr, false, {}, "b",
        3 },
    { "FutureImportInSecondFile", { { u"a.js"_qs, "app.Note('a');" }, { u"b.js"_qs, "app.Note('b');" } },
        { { u"a.py"_qs, "app.Note('a')\n" },
            { u"b.py"_qs,
                "\"\"\"Doc.\"\"\"\nfrom __future__ import annotations\ndef f(x: Later) -> None: pass\n"
                "app.Note('b')\n" } },
        nullptr, true, { u"a"_qs, u"b"_qs }, nullptr, 0 },
    { "RunTimeErrorInSecondFileAtItsLine",
        { { u"a.js"_qs, "app.Note('a');\n" }, { u"b.js"_qs, "var q = 1;\nnoSuchFunction();\n" } },
        { { u"a.py"_qs, "app.Note('a')\n" }, { u"b.py"_qs, "q = 1\nno_such_function()\n" } }, nullptr, false,
        { u"a"_qs }, "b", 2 },
};

class ScriptLoadTest : public ::testing::TestWithParam<std::tuple<Lang, LoadRow>> { };

TEST_P(ScriptLoadTest, FilesLoadAsTheTemplateNamesThem)
{
    const Lang& lang = std::get<0>(GetParam());
    const LoadRow& row = std::get<1>(GetParam());
    ScriptFixture f;
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    // qgetenv gives an empty array both for an unset and for an empty variable, so hadRoot is kept
    // beside it to restore the right one of the two.
    const QByteArray oldRoot = qgetenv("ULVEKTOOLSROOT");
    const bool hadRoot = qEnvironmentVariableIsSet("ULVEKTOOLSROOT");
    if (row.toolsRoot)
        qputenv("ULVEKTOOLSROOT", outside.path().toUtf8());
    else
        qunsetenv("ULVEKTOOLSROOT");

    std::vector<TemplateScript> files;
    for (const auto& [name, source] : lang.code == kJs.code ? row.jsFiles : row.pyFiles) {
        // A null source gives a null array, which loadTemplate takes as "name it in the template
        // but write no file"; that is how gone.js and gone.py come to be missing.
        TemplateScript s { name, source ? QByteArray(source) : QByteArray(), {} };
        // The comparison is case-sensitive, so "{ROOT}/r.js" passes by and is written below the
        // template's folder, in a subfolder literally named {ROOT}.
        if (name.startsWith(QLatin1String("{root}"))) {
            // Written below the tools folder, where the name leads.
            QString rel = name.mid(6);
            // The six characters of "{root}" are cut and the slash stays, so "{root}/lib/r.js"
            // leads to "/lib/r.js" below the outside folder. With the variable unset the file is
            // still written there, but the name no longer leads to it, and the row expects a
            // failed load.
            const QString path = outside.path() + rel;
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(s.bytes);
            // Null again, so that loadTemplate does not write a second copy under the literal name
            // in the template's folder, where it could hide a root that was not replaced.
            s.bytes = QByteArray();
        }
        files.push_back(s);
    }
    ASSERT_TRUE(f.loadTemplate(files, QString::fromLatin1(lang.attr)));
    QStringList notes;
    auto app = std::make_shared<FakeObject>(
        std::vector<MemberInfo> { { u"Note"_qs, 1, MemberKind::Method, { { VT_BSTR, false } }, VT_EMPTY } },
        [&notes](DISPID, InvokeKind, std::vector<Variant>& args, Variant&) {
            notes << args.at(0).bstr();
            return S_OK;
        });
    CQVNScript& script = f.makeScript();
    // Must come before LoadScripts, because the top-level code of the files calls app.Note while
    // it loads.
    script.SetAutomationObject(app);
    const bool loaded = script.LoadScripts();

    // The variable had to hold through both loadTemplate and LoadScripts; it is put back now for
    // the tests that follow in the same process.
    if (hadRoot)
        qputenv("ULVEKTOOLSROOT", oldRoot);
    else
        qunsetenv("ULVEKTOOLSROOT");

    EXPECT_EQ(loaded, row.loads);
    EXPECT_EQ(script.IsEnabled(), row.loads);
    EXPECT_EQ(notes, row.notes);
    if (row.errorFile) {
        const ScriptErrorInfo error = script.LastScriptError();
        EXPECT_TRUE(error.file.endsWith(QLatin1String(row.errorFile) + QLatin1String(lang.ext)))
            << error.file;
        EXPECT_EQ(error.line, row.errorLine) << error.message;
        EXPECT_FALSE(error.message.isEmpty());
    }
    if (!row.loads) {
        // Starts as true so that the check below shows a failed event leaving the caller's value
        // alone.
        bool allow = true;
        EXPECT_EQ(script.FireOnBeforeSysCmd(1, &allow), E_FAIL);
        EXPECT_TRUE(allow);
    }
    EXPECT_TRUE(f.prompt.messages.isEmpty()) << "a script that does not load is no message of its own";
}

// Two languages times eight rows give sixteen tests, named like "PythonRootUnsetIsEmpty".
INSTANTIATE_TEST_SUITE_P(Script, ScriptLoadTest,
    ::testing::Combine(::testing::Values(kJs, kPy), ::testing::ValuesIn(kLoadRows)), [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// ---------------------------------------------------------------- no engine

struct NoEngineRow {
    // Serves as the lang attribute and as the test's name.
    const char* attr;
    const char* named; // what the message names
};

void PrintTo(const NoEngineRow& row, std::ostream* os)
{
    *os << row.attr;
}

class ScriptNoEngineTest : public ::testing::TestWithParam<NoEngineRow> { };

TEST_P(ScriptNoEngineTest, TemplateOpensWithoutScriptsAndSaysWhyOnce)
{
    ScriptFixture f;
    // The script file does exist on disk, so the message can only be about the language. The
    // fixture's own database is loaded on the way, but the test goes on with the t.qvt this call
    // wrote.
    ASSERT_TRUE(f.loadTemplate({ { u"s.vbs"_qs, "Function OnOpeningFile(f)\nEnd Function\n", {} } },
        QString::fromLatin1(GetParam().attr)));
    const QString path = f.folder() + QStringLiteral("/t.qvt");

    CQVNomiraDoc doc;
    // Bound to the document's database, not the fixture's, so that opening the document is what
    // loads the scripts.
    CQVNScript script(doc.GetParDatabase(), &f.prompt);
    doc.SetScriptEvents(&script.DocEvents());
    doc.Comm().SetScriptEvents(&script.ValueEvents());
    // The document lets go of the script before the script goes.
    const std::shared_ptr<void> detach(nullptr, [&doc](void*) {
        // A shared_ptr runs its deleter even for a null pointer, which a unique_ptr would not.
        // Being declared after script, it is destroyed first.
        doc.SetScriptEvents(nullptr);
        doc.Comm().SetScriptEvents(nullptr);
    });
    EXPECT_TRUE(doc.OnOpenDocument(path));
    EXPECT_TRUE(doc.IsOpened());
    // An ASSERT, because front() on an empty list below would be undefined.
    ASSERT_EQ(f.prompt.messages.size(), 1);
    EXPECT_TRUE(f.prompt.messages.front().contains(QLatin1String(GetParam().named)))
        << f.prompt.messages.front();

    // The four values are preset to something recognisable, and the checks after the calls prove
    // that none of the failed events wrote to them.
    bool allow = true;
    bool keep = true;
    double v = 3;
    QString text = u"kept"_qs;
    EXPECT_EQ(script.FireOnConnect(true), E_FAIL);
    EXPECT_EQ(script.FireOnBeforeWritePar(1, 2.0, &allow), E_FAIL);
    EXPECT_EQ(script.FireOnAfterReadPar(1, 2.0, &keep), E_FAIL);
    EXPECT_EQ(script.FireOnGetMin(1, &v), E_FAIL);
    // The two text conversions answer 1 here, not E_FAIL as the other events do; text and v must
    // stay as they were.
    EXPECT_EQ(script.FireParValueToText(1, 2.0, 0, text), 1);
    EXPECT_EQ(script.FireParTextToValue(1, u"5"_qs, 0, &v), 1);
    EXPECT_EQ(script.CallFunction(u"OnOpeningFile"_qs, {}, nullptr), E_FAIL);
    EXPECT_TRUE(allow);
    EXPECT_TRUE(keep);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(text, u"kept"_qs);

    // The next open tells it again, once. (A bare template is a modified
    // configuration: nobody here answers the save question.)
    doc.SetModifiedFlag(false);
    EXPECT_TRUE(doc.OnOpenDocument(path));
    // The prompt keeps its messages, so 2 means exactly one more than after the first open.
    EXPECT_EQ(f.prompt.messages.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Script, ScriptNoEngineTest,
    ::testing::Values(NoEngineRow { "VB", "VBScript" }, NoEngineRow { "PERL", "unknown" }),
    [](const auto& info) { return std::string(info.param.attr); });

} // namespace
} // namespace ulvek::script::testing
