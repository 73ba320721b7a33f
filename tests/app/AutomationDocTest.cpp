// The application's automation object on the document: opening through
// OpenFile with its options, parameter values by data type, the database
// members, and the object's life beside the document's.
#include "AppTestSupport.h"
#include "app/QVNInterface.h"

#include "database/Records.h"
#include "device/DeviceMng.h"

namespace {

using namespace apptest;
using Result = CQVNomiraApp::StartResult;
namespace sc = ulvek::script;
using sc::InvokeKind;

// Runs the whole application from a prepared directory tree and calls the automation object that
// the application itself hands out, not one built by the test. The base class must be set up
// before the start.
class AutomationDoc : public AppWorld {
protected:
    void SetUp() override
    {
        AppWorld::SetUp();
        ASSERT_EQ(start({}), Result::Interactive) << qPrintable(m_app->StartError());
        object = m_app->GetInterfaceObject();
        ASSERT_NE(object, nullptr);
    }

    // Looks the member up in the static table of rows, not through the object, and invokes it on
    // the application's object. A name missing from the table is recorded as a failure, so it
    // can't pass for an expected E_FAIL.
    sc::HRESULT call(const char* name, InvokeKind kind, std::vector<Variant> args, Variant& result)
    {
        for (const automation::MemberRow& r : automation::AutomationMembers()) {
            if (r.info.name == QLatin1String(name)) {
                QString message;
                return sc::InvokeMember(*object, r.info, kind, std::move(args), result, message);
            }
        }
        ADD_FAILURE() << "no member " << name;
        return sc::E_FAIL;
    }

    // The name is relative to the catalog directory, and "-nc" opens the document without
    // connecting. Both the code and the answer are checked, because a refused open also returns
    // S_OK and says false only in its answer.
    bool openSample()
    {
        Variant opened;
        const sc::HRESULT hr = call("OpenFile", InvokeKind::Method,
            { Variant(QStringLiteral("../Samples/PumpStation.uln -nc")) }, opened);
        return hr == sc::S_OK && opened == Variant(true);
    }

    std::shared_ptr<CQVNInterface> object;
};

TEST_F(AutomationDoc, OpenFileTakesARelativeNameInTheCatalogAndDoesNotConnect)
{
    ASSERT_TRUE(openSample());
    CQVNomiraDoc* doc = m_app->GetActiveDoc();
    // From root/Catalog, "../Samples/PumpStation.uln" leads to root/Samples/PumpStation.uln.
    EXPECT_TRUE(doc->GetPathName().endsWith("/Samples/PumpStation.uln")) << qPrintable(doc->GetPathName());
    EXPECT_FALSE(doc->IsConnected());
    Variant name;
    EXPECT_EQ(call("GetDocumentName", InvokeKind::Method, {}, name), sc::S_OK);
    EXPECT_EQ(name, Variant(doc->GetTitle()));

    // A Windows absolute name is refused and the document stays.
    Variant opened;
    EXPECT_EQ(call("OpenFile", InvokeKind::Method, { Variant(QStringLiteral("C:\\cfg\\a.uln -nc")) }, opened),
        sc::S_OK);
    EXPECT_EQ(opened, Variant(false));
    EXPECT_TRUE(m_app->GetActiveDoc()->GetPathName().endsWith("/Samples/PumpStation.uln"));
}

TEST_F(AutomationDoc, ParAnswersTheValueInItsDataType)
{
    ASSERT_TRUE(openSample());
    CParDatabase& db = m_app->GetActiveDoc()->GetParDatabase();
    // The variant type due for each data type. Note that PT_FLOAT is answered as a double, VT_R8.
    // Types missing here are passed over by the loop.
    const std::map<int, VarType> expected { { PT_SHORT, VT_I2 }, { PT_INT, VT_I4 },
        { PT_UNSIGNEDSHORT, VT_UI2 }, { PT_UNSIGNEDINT, VT_UI4 }, { PT_FLOAT, VT_R8 },
        { PT_STRINGEX, VT_BSTR } };
    std::set<int> seen;
    // Walks the parameters until GetParAt gives null past the last one, and tries the first
    // parameter of each listed type.
    for (int i = 0; DBPARS* par = db.GetParAt(i); ++i) {
        const auto it = expected.find(par->typePar);
        if (it == expected.end() || seen.count(par->typePar))
            continue;
        seen.insert(par->typePar);
        Variant value;
        EXPECT_EQ(call("Par", InvokeKind::Get, { Variant(int32_t(par->ipa)) }, value), sc::S_OK);
        EXPECT_EQ(value.vt(), it->second) << "ipa " << par->ipa << " type " << par->typePar;
    }
    // Keeps the test from passing on an empty walk: at least three of the six types must really
    // have been met in the sample.
    EXPECT_GE(seen.size(), 3u);

    Variant unknown;
    // The two members treat an unknown parameter differently: Par succeeds with a placeholder
    // text, while ParFileValue returns S_FALSE and null.
    EXPECT_EQ(call("Par", InvokeKind::Get, { Variant(int32_t(987654)) }, unknown), sc::S_OK);
    EXPECT_EQ(unknown, Variant(QStringLiteral("####")));
    EXPECT_EQ(call("ParFileValue", InvokeKind::Get, { Variant(int32_t(987654)) }, unknown), sc::S_FALSE);
    EXPECT_TRUE(unknown.isNull());
}

TEST_F(AutomationDoc, VariablesAndRecipesOfTheDatabase)
{
    ASSERT_TRUE(openSample());
    Variant r;
    EXPECT_EQ(call("CreateVar", InvokeKind::Method, { Variant("Speed"), Variant(false) }, r), sc::S_OK);
    EXPECT_EQ(r, Variant(true));
    EXPECT_EQ(call("Var", InvokeKind::Put, { Variant("Speed"), Variant(1.5) }, r), sc::S_OK);
    EXPECT_EQ(call("Var", InvokeKind::Get, { Variant("Speed") }, r), sc::S_OK);
    // Put as a number, read back as text.
    EXPECT_EQ(r, Variant("1.5"));
    // A put doesn't create the variable; it must exist already, as made by CreateVar above.
    EXPECT_EQ(call("Var", InvokeKind::Put, { Variant("NoSuchVar"), Variant(1) }, r), sc::S_FALSE);

    // A recipe that does not exist answers NULL; one made here lists its items in order.
    EXPECT_EQ(call("GetRecipePars", InvokeKind::Method, { Variant(int32_t(59999)) }, r), sc::S_OK);
    EXPECT_TRUE(r.isNull());
    CParDatabase& db = m_app->GetActiveDoc()->GetParDatabase();
    const int id = db.AddRecipe();
    ASSERT_GT(id, 0);
    std::vector<int> ipas;
    // Takes the first two parameters that aren't virtual, in database order; the assertion after
    // the loop makes sure there were two.
    for (int i = 0; DBPARS* par = db.GetParAt(i); ++i)
        if (ipas.size() < 2 && par->typePar != PT_VIRTUAL)
            ipas.push_back(par->ipa);
    ASSERT_EQ(ipas.size(), 2u);
    for (int ipa : ipas) {
        EXPECT_EQ(
            call("AddParToRecipe", InvokeKind::Method, { Variant(int32_t(id)), Variant(int32_t(ipa)) }, r),
            sc::S_OK);
        EXPECT_EQ(r, Variant(true));
    }
    // An unknown parameter is refused in the answer, not in the code. It must also add nothing,
    // which the list of exactly two items at the end confirms.
    EXPECT_EQ(
        call("AddParToRecipe", InvokeKind::Method, { Variant(int32_t(id)), Variant(int32_t(987654)) }, r),
        sc::S_OK);
    EXPECT_EQ(r, Variant(false));
    EXPECT_EQ(call("GetRecipePars", InvokeKind::Method, { Variant(int32_t(id)) }, r), sc::S_OK);
    EXPECT_EQ(r, Variant(std::vector<Variant> { Variant(int32_t(ipas[0])), Variant(int32_t(ipas[1])) }));
}

TEST_F(AutomationDoc, CatalogAnswersItsOwnQueriesForScripts)
{
    Variant catalog;
    ASSERT_EQ(call("Catalog", InvokeKind::Get, {}, catalog), sc::S_OK);
    auto object = std::dynamic_pointer_cast<sc::IDispatchObject>(catalog.object());
    ASSERT_NE(object, nullptr);
    Variant list;
    QString message;
    // Rows are taken by position: the first member of the catalog object is its node query, and
    // the first member of the resulting list is its length. Putting another row in front of either
    // breaks this test.
    ASSERT_EQ(sc::InvokeMember(*object, object->Members().at(0), InvokeKind::Method,
                  { Variant(QStringLiteral("//deviceinfo")) }, list, message),
        sc::S_OK);
    auto nodes = std::dynamic_pointer_cast<sc::IDispatchObject>(list.object());
    ASSERT_NE(nodes, nullptr);
    Variant length;
    ASSERT_EQ(
        sc::InvokeMember(*nodes, nodes->Members().at(0), InvokeKind::Get, {}, length, message), sc::S_OK);
    EXPECT_GT(length.toInt(), 0);
    // The bracket is left open, so the query can't be parsed; the failure comes back as S_FALSE.
    EXPECT_EQ(sc::InvokeMember(*object, object->Members().at(0), InvokeKind::Method,
                  { Variant(QStringLiteral("//deviceinfo[")) }, list, message),
        sc::S_FALSE);
}

// ConfigTarget hands the string to the device library's settings dialog
// and answers what the user accepted ("" when cancelled), also on a
// document with content, whose own string stays as it was.
TEST_F(AutomationDoc, ConfigTargetEditsAStringInTheSettingsDialog)
{
    // The dialog handler is static and captures local variables of this test by reference, so it
    // has to be removed on every way out before another test can call it.
    struct Uninstall {
        ~Uninstall() { CDeviceMng::SetConfigDialog({}); }
    } uninstall;
    const QString given = QStringLiteral("ModbusTCP:1,300#TCPIP:127.0.0.1,502");
    const QString chosen = QStringLiteral("ModbusTCP:2,500#TCPIP:10.0.0.2,502");
    QString shown;
    bool accept = true;
    int dialogs = 0;
    // Stands in for the dialog. It writes the chosen text even when it reports a cancel, so the
    // empty answer further down proves that the edit is dropped and not merely that nothing was
    // changed.
    CDeviceMng::SetConfigDialog([&](QString& text, bool allowProtocol) {
        ++dialogs;
        shown = text;
        EXPECT_TRUE(allowProtocol);
        text = chosen;
        return accept;
    });
    Variant edited;
    EXPECT_EQ(call("ConfigTarget", InvokeKind::Method, { Variant(given) }, edited), sc::S_OK);
    EXPECT_EQ(shown, given);
    EXPECT_EQ(edited, Variant(chosen));

    accept = false;
    EXPECT_EQ(call("ConfigTarget", InvokeKind::Method, { Variant(given) }, edited), sc::S_OK);
    EXPECT_EQ(edited, Variant(QString()));
    EXPECT_EQ(dialogs, 2);

    accept = true;
    ASSERT_TRUE(openSample());
    CQVNomiraDoc* doc = m_app->GetActiveDoc();
    // The document's own string and a cleared modified flag are the starting state; the checks at
    // the end show that the call altered neither, although the dialog was accepted.
    const QString kept = doc->GetCommString();
    doc->SetModifiedFlag(false);
    EXPECT_EQ(call("ConfigTarget", InvokeKind::Method, { Variant(given) }, edited), sc::S_OK);
    EXPECT_EQ(shown, given);
    EXPECT_EQ(edited, Variant(chosen));
    EXPECT_EQ(dialogs, 3);
    EXPECT_EQ(doc->GetCommString(), kept);
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(AutomationDoc, ObjectOutlivesTheDocumentWithoutIt)
{
    ASSERT_TRUE(openSample());
    // The test keeps its own reference while the fixture's is dropped, so the object is still
    // alive when the document has gone.
    std::shared_ptr<CQVNInterface> held = object;
    object.reset();
    m_app->CloseDocument();
    Variant r;
    QString message;
    std::vector<Variant> args { Variant(int32_t(1)) };
    // As an object without document: the answer of its row.
    EXPECT_EQ(held->Invoke(6, InvokeKind::Get, args, r, message), sc::S_OK);
    EXPECT_EQ(r, Variant(QStringLiteral("####")));
}

// One script language per row. The name becomes part of the test's name, lang and file go into the
// template's script option, and source is written to that file.
struct ScriptRow {
    const char* name;
    const char* lang;
    const char* file;
    const char* source;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of ScriptRow.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const ScriptRow& row, std::ostream* os)
{
    *os << row.name;
}

// Built on AppWorld directly, because AutomationDoc starts the application in its set-up and here
// the template must be changed before the start.
class AutomationScript : public AppWorld, public ::testing::WithParamInterface<ScriptRow> { };

// The template's script sees the document's object as "app", and
// CallFunction hands the array's elements over in script order.
TEST_P(AutomationScript, CallFunctionReachesTheTemplateScriptInOrder)
{
    const ScriptRow& row = GetParam();
    const QString templatePath = path("root/Catalog/Ulvek/ULV400/ULV400.qvt");
    QByteArray text = readAll(templatePath);
    // The row's file is the template's only script: the sample's own is
    // JavaScript, and the first file's language is every file's.
    text.replace("<option name=\"SCRIPT\" filename=\"ULV400.js\" lang=\"JS\"/>", "");
    // The new option goes right behind the opening tag. Both replacements depend on the exact text
    // in the template: when it isn't found, replace changes nothing and reports nothing.
    text.replace("<options>",
        QByteArray("<options>\n      <option name=\"SCRIPT\" filename=\"") + row.file + "\" lang=\""
            + row.lang + "\"/>");
    ASSERT_TRUE(writeAll(templatePath, text));
    ASSERT_TRUE(writeAll(path("root/Catalog/Ulvek/ULV400/") + QLatin1String(row.file), row.source));
    ASSERT_EQ(start({}), Result::Interactive) << qPrintable(m_app->StartError());
    // Opens the sample without reaching for a drive, which this test doesn't provide.
    m_app->SetConnectOnOpen(false);
    ASSERT_NE(m_app->OpenDocumentFile(path("root/Samples/PumpStation.uln")), nullptr);
    std::shared_ptr<CQVNInterface> object = m_app->GetInterfaceObject();
    const automation::MemberRow* callFunction = automation::FindMember(89);
    Variant result;
    QString message;
    // The function weighs its arguments by place: 1 * 100 + 2 * 10 + 3 gives 123, whereas a
    // reversed order would give 321.
    const std::vector<Variant> numbers { Variant(int32_t(1)), Variant(int32_t(2)), Variant(int32_t(3)) };
    ASSERT_EQ(sc::InvokeMember(*object, callFunction->info, InvokeKind::Method,
                  { Variant("f"), Variant(numbers) }, result, message),
        sc::S_OK)
        << qPrintable(message);
    EXPECT_EQ(result.toInt(), 123);
    // The script set the pending error on the very same object.
    EXPECT_EQ(object->TakeSysError(), 42);
    // A function the script lacks fails.
    EXPECT_TRUE(sc::Failed(sc::InvokeMember(*object, callFunction->info, InvokeKind::Method,
        { Variant("nothere"), Variant(numbers) }, result, message)));
}

// The last argument names each case after its row, so a failure shows JavaScript or Python instead
// of an index. These names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Languages, AutomationScript,
    ::testing::Values(ScriptRow { "JavaScript", "JS", "calls.js",
                          "function f(a, b, c) { app.SysError = 42; return a * 100 + b * 10 + c; }\n" },
        ScriptRow { "Python", "PYS", "calls.py",
            "def f(a, b, c):\n    app.SysError = 42\n    return a * 100 + b * 10 + c\n" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
