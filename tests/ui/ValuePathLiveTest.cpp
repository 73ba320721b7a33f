// The value path through the main window against the drive simulator: what
// a block read makes of string4 parameters, what Read all says about what it
// could not read, a write to a drive that does not answer, an edit made while
// the link was down, refused texts, and the values of string4 and float
// parameters in the configuration file on disk.
#include "database/ParDatabase.h"
#include "device/DeviceMng.h"
#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/GridData.h"
#include "ui/CommandIds.h"
#include "ui/DocLink.h"
#include "ui/QVNomiraView.h"

#include "UiTestSupport.h"

#include <QFileInfo>
#include <QLineEdit>

using namespace uitest;
using ulvek::drivesim::Fault;

namespace {

constexpr int kDcBus = 10; // unsigned short, read-only
constexpr int kKeypadRef = 63; // float, -400 .. 400, "%.2f"
constexpr int kRestartDelay = 67; // unsigned short, 1 .. 600, "%d"
constexpr int kCosPhi = 86; // float on the drive, "%.2f"
constexpr int kFirmware = 352; // string4, read-only
constexpr int kUserUnit = 363; // string4, "rpm"
constexpr int kDriveName = 354; // stringex16, "ULV400"

class LiveValues : public LiveWindow {
protected:
    void SetUp() override
    {
        LiveWindow::SetUp();
        if (HasFatalFailure())
            return;
        showAll(doc);
    }

    // All parameters, in template order, the service ones too.
    void showAll(CQVNomiraDoc* d)
    {
        ASSERT_NO_FATAL_FAILURE(bind(d));
        uidoc::Menus(doc)->SetAccessLevel(2);
        uidoc::Menus(doc)->SelectMenu(0, true);
    }

    // A reply time-out no loaded machine reaches while the drive answers;
    // a case whose drive stays silent for some requests shortens it so
    // that each costs two seconds, still far more than an answer takes.
    bool connect() { return LiveWindow::connect(5000); }
    void shortTimeOut() { ASSERT_TRUE(comm->GetDeviceMng()->SetTimeOut(2000)); }

    DBPARS* par(int ipa) { return doc->GetParDatabase().GetParByIpa(ipa); }

    QString shown(int ipa) { return view->Model().data(valueCell(rowOf(ipa))).toString(); }
    bool red(int ipa)
    {
        return view->Model().data(valueCell(rowOf(ipa)), Qt::ForegroundRole).value<QColor>()
            == CGridModel::ChangedColor();
    }

    void setDriveText(int ipa, const QString& text)
    {
        ulvek::drivesim::Parameter p = sim.values.byIpa.value(ipa);
        p.text = text;
        ASSERT_TRUE(sim.core.setParameter(p));
    }
    std::optional<QString> driveText(int ipa, int length = 4) const
    {
        const ulvek::drivesim::Parameter p = sim.values.byIpa.value(ipa);
        return sim.core.parameterText(p.index, p.type, length);
    }
    // The holding registers of a parameter's slot.
    int firstRegister(int ipa) const { return 2 * sim.values.byIpa.value(ipa).index; }

    // The grid's online refresh read `row` (or passed it over) `n` more
    // times, once the drive status was good again.
    bool refreshed(int row, int n)
    {
        if (!pumpUntil([&] { return comm->IsDeviceStatusOk(); }))
            return false;
        int polls = 0;
        const QMetaObject::Connection c
            = QObject::connect(view, &CQVNomiraView::rowPolled, [&](int r, bool) { polls += r == row; });
        // The timer reads one visible row per tick; the ticks are run here.
        for (int i = 0; i < 1000 && polls < n; ++i) {
            view->RefreshTick();
            QCoreApplication::processEvents();
        }
        QObject::disconnect(c);
        return polls >= n;
    }
    void showRow(int row)
    {
        view->Table()->scrollTo(valueCell(row), QAbstractItemView::PositionAtCenter);
        int first = 0;
        int last = 0;
        view->VisibleRows(first, last);
        ASSERT_TRUE(row >= first && row < last) << "the row is on screen";
    }

    QString save(const QString& name)
    {
        const QString file = path(name);
        // File Save writes over a file that is there (Save As makes it).
        QFile(file).open(QIODevice::WriteOnly);
        EXPECT_TRUE(doc->OnSaveDocument(file));
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        saved = QString::fromUtf8(f.readAll());
        return file;
    }
    void reopen(const QString& file)
    {
        doc->SetModifiedFlag(false);
        app->SetConnectOnOpen(false);
        CQVNomiraDoc* reopened = app->OpenDocumentFile(file);
        frame->BindDocument();
        showAll(reopened);
    }

    std::vector<QString> texts() const
    {
        std::vector<QString> out;
        for (const Message& m : prompt.messages)
            out.push_back(m.text);
        return out;
    }

    QString saved;
};

// ---------------------------------------------------------------- string4

TEST_F(LiveValues, ReadAllTakesString4ParametersAsTheirFourCharacters)
{
    ASSERT_TRUE(connect());
    ASSERT_GE(rowOf(kUserUnit), 0);
    setDriveText(kUserUnit, QStringLiteral("kW"));
    setDriveText(kFirmware, QStringLiteral("3.05"));
    ASSERT_TRUE(frame->Commands().Execute(cmd::ReadAllMenu));
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);
    EXPECT_EQ(shown(kUserUnit), "kW");
    EXPECT_EQ(shown(kFirmware), "3.05");
    EXPECT_EQ(par(kUserUnit)->val, 'k' | 'W' << 8) << "the value is the code of the four characters";
    EXPECT_TRUE(comm->IsParInSync(kUserUnit));
    EXPECT_FALSE(red(kUserUnit));
}

TEST_F(LiveValues, String4TextSurvivesSaveAndReload)
{
    editValue(rowOf(kUserUnit), QStringLiteral("kW"));
    EXPECT_EQ(shown(kUserUnit), "kW");
    const QString file = save(QStringLiteral("unit.uln"));
    EXPECT_TRUE(saved.contains(QStringLiteral("<parval ipa=\"363\">kW</parval>"))) << qPrintable(saved);
    reopen(file);
    EXPECT_EQ(shown(kUserUnit), "kW");
    EXPECT_EQ(par(kUserUnit)->val, 'k' | 'W' << 8);

    // And it reaches the drive as its text.
    ASSERT_TRUE(connect());
    bool out = false;
    ASSERT_TRUE(comm->WritePar(par(kUserUnit), out, false));
    EXPECT_EQ(driveText(kUserUnit), QStringLiteral("kW"));
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);
}

// A fresh template's string4 default is its text on the drive and in the
// configuration: Write default values sends "rpm", and the value is the same
// after Save and Open.
TEST_F(LiveValues, TemplateString4DefaultIsItsTextOnTheDriveAndAfterReload)
{
    const double rpm = 'r' | 'p' << 8 | 'm' << 16;
    EXPECT_EQ(par(kUserUnit)->val, rpm);
    EXPECT_EQ(par(kUserUnit)->defVal, rpm);
    ASSERT_TRUE(connect());
    setDriveText(kUserUnit, QStringLiteral("kW"));
    ASSERT_TRUE(frame->Commands().Execute(cmd::WriteDefaults));
    EXPECT_EQ(driveText(kUserUnit), QStringLiteral("rpm"));

    const QString file = save(QStringLiteral("fresh.uln"));
    EXPECT_TRUE(saved.contains(QStringLiteral("<parval ipa=\"363\">rpm</parval>"))) << qPrintable(saved);
    reopen(file);
    EXPECT_EQ(par(kUserUnit)->val, rpm);
    EXPECT_EQ(par(kUserUnit)->defVal, rpm);
}

// The sample configuration keeps who commissioned the drive as a text
// parameter of the configuration only: shown, taken as typed, saved as text,
// never sent to the drive, and no line of the load report about it.
TEST_F(LiveValues, SampleKeepsCommissionedByAsText)
{
    constexpr int kCommissionedBy = 364;
    doc->SetModifiedFlag(false);
    app->SetConnectOnOpen(false);
    const QString sample = sourcePath("resources/catalog/Samples/PumpStation.uln");
    ASSERT_TRUE(QFileInfo::exists(sample)) << qPrintable(sample);
    CQVNomiraDoc* opened = app->OpenDocumentFile(sample);
    ASSERT_NE(opened, nullptr) << qPrintable(
        prompt.messages.empty() ? QString() : prompt.messages.back().text);
    frame->BindDocument();
    showAll(opened);
    for (const LoaderMessage& m : doc->GetParDatabase().GetLoadMessages())
        EXPECT_FALSE(m.text.contains(QStringLiteral("parameter 364"))) << qPrintable(m.text);
    ASSERT_GE(rowOf(kCommissionedBy), 0);
    EXPECT_EQ(shown(kCommissionedBy), "J. Example");
    editValue(rowOf(kCommissionedBy), QStringLiteral("J. Berg"));
    EXPECT_EQ(shown(kCommissionedBy), "J. Berg");
    save(QStringLiteral("commissioned.uln"));
    EXPECT_TRUE(saved.contains(QStringLiteral("<parval ipa=\"364\">J. Berg</parval>"))) << qPrintable(saved);
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);
}

// ---------------------------------------------------------------- floats in files

TEST_F(LiveValues, FloatReadFromTheDriveIsSavedInItsShortestForm)
{
    ASSERT_TRUE(connect());
    sim.SetNumber(kCosPhi, 0.85);
    ASSERT_TRUE(frame->Commands().Execute(cmd::ReadAllMenu));
    const double single = double(0.85f);
    ASSERT_EQ(par(kCosPhi)->val, single) << "the drive keeps a single";
    const QString file = save(QStringLiteral("floats.uln"));
    EXPECT_TRUE(saved.contains(QStringLiteral("<parval ipa=\"86\">0.85</parval>"))) << qPrintable(saved);
    EXPECT_FALSE(saved.contains(QStringLiteral("0.8500000238418579")));

    // Both the short form and the long one an older save wrote read back
    // to the value the drive had.
    reopen(file);
    EXPECT_EQ(par(kCosPhi)->val, single);
    EXPECT_EQ(shown(kCosPhi), "0.85");
    QString old = saved;
    old.replace(QStringLiteral("<parval ipa=\"86\">0.85</parval>"),
        QStringLiteral("<parval ipa=\"86\">0.8500000238418579</parval>"));
    const QString oldFile = path(QStringLiteral("old.uln"));
    QFile f(oldFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(old.toUtf8());
    f.close();
    reopen(oldFile);
    EXPECT_EQ(par(kCosPhi)->val, single);

    // What goes back to the drive is the same single.
    sim.SetNumber(kCosPhi, 0.5);
    ASSERT_TRUE(connect());
    bool out = false;
    ASSERT_TRUE(comm->WritePar(par(kCosPhi), out, false));
    EXPECT_EQ(sim.Number(kCosPhi), single);
}

// ---------------------------------------------------------------- read all

TEST_F(LiveValues, ReadAllReadsWhatItCanAndNamesWhatItCouldNot)
{
    ASSERT_TRUE(connect());
    sim.SetNumber(kDcBus, 432);
    // The drive refuses the registers of one parameter.
    sim.core.addFault(Fault::exception(2, firstRegister(kKeypadRef), firstRegister(kKeypadRef) + 1));
    ASSERT_TRUE(frame->Commands().Execute(cmd::ReadAllMenu));
    // The failure is asked about (unattended: ignore), then what was left
    // is named.
    ASSERT_EQ(prompt.messages.size(), 2u) << "a read that left a parameter is no success";
    EXPECT_EQ(prompt.messages[0].type & mb::ButtonMask, mb::AbortRetryIgnore);
    const QString text = prompt.messages[1].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("1 "))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("KEYPAD_REF"))) << qPrintable(text);
    EXPECT_EQ(shown(kDcBus), "432") << "the rest of its block was read";
    EXPECT_FALSE(comm->IsParInSync(kKeypadRef));
    EXPECT_TRUE(red(kKeypadRef));
    EXPECT_TRUE(comm->IsParInSync(kDcBus));
}

TEST_F(LiveValues, ReadAllAfterTimeOutsIsNoSuccess)
{
    ASSERT_TRUE(connect());
    shortTimeOut();
    sim.core.addFault(Fault::noReply(firstRegister(kKeypadRef), firstRegister(kKeypadRef) + 1));
    ASSERT_TRUE(frame->Commands().Execute(cmd::ReadAllMenu));
    ASSERT_EQ(prompt.messages.size(), 2u) << "a time-out is no success";
    EXPECT_EQ(prompt.messages[0].type & mb::ButtonMask, mb::AbortRetryIgnore);
    const QString text = prompt.messages[1].text;

    // The message counts what is not in sync and names the first three of
    // them in the grid's order.
    QStringList unread;
    for (int row = 0; row < grid->GetParCount(); ++row) {
        const DBPARS* p = grid->GetParByIndex(row);
        if (!p->command && !comm->IsParInSync(p->ipa))
            unread << RecText(p->name);
    }
    ASSERT_GE(unread.size(), 4) << "the whole exchange timed out";
    EXPECT_TRUE(text.startsWith(QString::number(unread.size()) + u' ')) << qPrintable(text);
    EXPECT_TRUE(text.contains(unread.mid(0, 3).join(QStringLiteral(", ")) + QStringLiteral(", ...")))
        << qPrintable(text);
    EXPECT_TRUE(unread.contains(QStringLiteral("KEYPAD_REF")));
    EXPECT_FALSE(unread.contains(QStringLiteral("DC_BUS"))) << "other exchanges were read";
}

TEST_F(LiveValues, AParameterTheBlockCannotCarryCostsOnlyItself)
{
    ASSERT_TRUE(connect());
    sim.SetNumber(kDcBus, 321);
    // An index beyond the register space (a template error): the device
    // library refuses it in a block and alone.
    par(kRestartDelay)->commAddr.index = 40000;
    ASSERT_TRUE(frame->Commands().Execute(cmd::ReadAllMenu));
    ASSERT_EQ(prompt.messages.size(), 2u);
    EXPECT_EQ(prompt.messages[0].type & mb::ButtonMask, mb::AbortRetryIgnore);
    EXPECT_TRUE(prompt.messages[1].text.contains(QStringLiteral("RESTART_DELAY")))
        << qPrintable(prompt.messages[1].text);
    EXPECT_TRUE(prompt.messages[1].text.startsWith(QStringLiteral("1 ")));
    EXPECT_EQ(shown(kDcBus), "321");
    EXPECT_FALSE(comm->IsParInSync(kRestartDelay));
}

// ---------------------------------------------------------------- writes

TEST_F(LiveValues, WriteToADriveThatDoesNotAnswerEndsInTheTimeOutError)
{
    ASSERT_TRUE(connect());
    ASSERT_TRUE(comm->SetOnLineMode(true));
    const int row = rowOf(kKeypadRef);
    showRow(row);
    const std::optional<double> before = sim.Number(kKeypadRef);
    shortTimeOut();
    sim.core.addFault(Fault::noReply());
    editValue(row, QStringLiteral("33"));

    std::vector<QString> errors;
    for (const Message& m : prompt.messages)
        if (m.text.contains(QStringLiteral("KEYPAD_REF")))
            errors.push_back(m.text);
    ASSERT_EQ(errors.size(), 1u) << "one message for the edit";
    EXPECT_TRUE(errors[0].contains(QStringLiteral("time-out"))) << qPrintable(errors[0]);
    EXPECT_EQ(shown(kKeypadRef), "33.00") << "the edit stays, not in sync";
    EXPECT_TRUE(red(kKeypadRef));

    // The drive wakes: nothing of the edit lands, the refresh keeps it.
    sim.core.clearFaults();
    ASSERT_TRUE(comm->GetDeviceMng()->SetTimeOut(5000));
    sim.core.clearLog();
    ASSERT_TRUE(refreshed(row, 2));
    EXPECT_EQ(sim.Number(kKeypadRef), before);
    for (const auto& e : sim.core.log())
        EXPECT_TRUE(e.functionCode() != 6 && e.functionCode() != 16 && e.functionCode() != 23)
            << qPrintable(e.toText());
    EXPECT_EQ(shown(kKeypadRef), "33.00");
}

TEST_F(LiveValues, EditMadeWhileTheLinkWasDownIsNotReplacedAfterTheReconnect)
{
    ASSERT_TRUE(connect());
    ASSERT_TRUE(comm->SetOnLineMode(true));
    const int row = rowOf(kKeypadRef);
    showRow(row);
    sim.SetNumber(kKeypadRef, 7);
    // The link is down: every request closes the connection.
    sim.core.addFault(Fault::dropAfter(0));
    editValue(row, QStringLiteral("33"));
    EXPECT_FALSE(prompt.messages.empty()) << "the failed write is told";
    prompt.messages.clear();

    // The link is back; the online refresh reads the visible rows again.
    sim.core.clearFaults();
    ASSERT_TRUE(refreshed(row, 3));
    EXPECT_EQ(shown(kKeypadRef), "33.00") << "the drive's 7 does not replace the edit";
    EXPECT_TRUE(red(kKeypadRef));
    EXPECT_EQ(sim.Number(kKeypadRef), 7.0);

    // Nor after a new connection.
    ASSERT_TRUE(doc->Connect(false, false));
    ASSERT_TRUE(connect());
    ASSERT_TRUE(comm->SetOnLineMode(true));
    ASSERT_TRUE(refreshed(row, 3));
    EXPECT_EQ(shown(kKeypadRef), "33.00");
    EXPECT_TRUE(red(kKeypadRef));

    // Nor when the user moves to another row and back: selecting a row online
    // reads it, but not over an edit that waits for the drive.
    view->Table()->selectRow(row == 0 ? 1 : 0);
    view->Table()->selectRow(row);
    EXPECT_EQ(shown(kKeypadRef), "33.00");
    EXPECT_TRUE(red(kKeypadRef));

    // Until the user writes it.
    ASSERT_TRUE(frame->Commands().Execute(cmd::Write));
    EXPECT_EQ(sim.Number(kKeypadRef), 33.0);
    EXPECT_FALSE(red(kKeypadRef));
    sim.SetNumber(kKeypadRef, 8);
    EXPECT_TRUE(pumpUntil([&] { return shown(kKeypadRef) == "8.00"; }))
        << "in sync again: the refresh follows the drive";
    EXPECT_TRUE(prompt.messages.empty()) << qPrintable(prompt.messages.front().text);
}

// ---------------------------------------------------------------- refused texts

struct TypedRow {
    int ipa;
    const char* text;
    const char* form; // part of the accepted form the message names
};

void PrintTo(const TypedRow& c, std::ostream* os)
{
    *os << "ipa " << c.ipa << " \"" << c.text << "\"";
}

class RefusedText : public LiveValues, public ::testing::WithParamInterface<TypedRow> { };

TEST_P(RefusedText, IsToldWithTheAcceptedForm)
{
    const TypedRow& r = GetParam();
    const int row = rowOf(r.ipa);
    ASSERT_GE(row, 0);
    const QString before = shown(r.ipa);
    editValue(row, QString::fromUtf8(r.text));
    ASSERT_EQ(prompt.messages.size(), 1u) << "a refused text is never refused silently";
    const QString text = prompt.messages[0].text;
    EXPECT_TRUE(text.contains(RecText(par(r.ipa)->name))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QString::fromUtf8(r.text))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QString::fromUtf8(r.form))) << qPrintable(text);
    EXPECT_EQ(shown(r.ipa), before);
    EXPECT_EQ(view->Model().LastSetResult(), celledit::NotTaken);
    EXPECT_FALSE(view->Model().setData(valueCell(row), QString::fromUtf8(r.text)));
}

INSTANTIATE_TEST_SUITE_P(Grid, RefusedText,
    ::testing::Values(TypedRow { kKeypadRef, "abc", "a number with a point" },
        TypedRow { kKeypadRef, "12abc", "for example 0.00" }, TypedRow { kKeypadRef, "12,5", "no grouping" },
        TypedRow { kRestartDelay, "1.5x", "a whole number" }, TypedRow { kRestartDelay, "", "for example 5" },
        TypedRow { kUserUnit, "\xE2\x82\xAC", "four characters" }));

TEST_F(LiveValues, AStoredEditIsAnEditTheModelReportsAsSet)
{
    const QModelIndex cell = valueCell(rowOf(kKeypadRef));
    EXPECT_TRUE(view->Model().setData(cell, QStringLiteral("12.5")));
    EXPECT_EQ(view->Model().LastSetResult(), celledit::Taken);
    EXPECT_EQ(shown(kKeypadRef), "12.50");
    EXPECT_FALSE(view->Model().setData(cell, QStringLiteral("900"))) << "refused by the limits";
    EXPECT_EQ(view->Model().LastSetResult(), celledit::Taken);
    EXPECT_EQ(shown(kKeypadRef), "12.50");
    EXPECT_EQ(prompt.messages.size(), 1u) << "the limits' message";
}

// ---------------------------------------------------------------- texts beyond their length

// An online edit of a text parameter: what reached the drive, what the grid
// shows, and whether the user was told that the text was cut.
struct LengthRow {
    int ipa;
    int length;
    const char* typed;
    const char* kept;
    const char* why;
};

void PrintTo(const LengthRow& c, std::ostream* os)
{
    *os << c.why;
}

class TextLength : public LiveValues, public ::testing::WithParamInterface<LengthRow> { };

TEST_P(TextLength, ACutTextIsToldAndTheDriveGetsWhatIsKept)
{
    const LengthRow& r = GetParam();
    ASSERT_TRUE(connect());
    ASSERT_TRUE(comm->SetOnLineMode(true));
    const int row = rowOf(r.ipa);
    ASSERT_GE(row, 0);
    editValue(row, QString::fromUtf8(r.typed));
    const QString kept = QString::fromUtf8(r.kept);
    EXPECT_EQ(driveText(r.ipa, r.length), kept);
    EXPECT_EQ(shown(r.ipa), kept);
    const bool cut = kept != QString::fromUtf8(r.typed);
    ASSERT_EQ(prompt.messages.size(), cut ? 1u : 0u)
        << (prompt.messages.empty() ? "no message" : qPrintable(prompt.messages.front().text));
    if (!cut)
        return;
    const QString text = prompt.messages[0].text;
    EXPECT_TRUE(text.contains(RecText(par(r.ipa)->name))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("longer than %1 characters").arg(r.length))) << qPrintable(text);
    EXPECT_TRUE(text.contains(u'"' + kept + u'"')) << qPrintable(text);
}

INSTANTIATE_TEST_SUITE_P(Grid, TextLength,
    ::testing::Values(
        LengthRow { kDriveName, 16, "PUMP-STATION-NORTH-WING-", "PUMP-STATION-NOR", "24_into_16" },
        LengthRow { kDriveName, 16, "PUMP-STATION-NOR", "PUMP-STATION-NOR", "exactly_16" },
        LengthRow { kUserUnit, 4, "m3/hour", "m3/h", "string4_beyond_four" }),
    [](const ::testing::TestParamInfo<LengthRow>& info) { return std::string(info.param.why); });

// ---------------------------------------------------------------- what an edit answers

// An online edit through the grid's model on the real document: what the
// write path answers (taken or not), what the model reports (the cell
// changed) and what reached the drive.
struct EditRow {
    int ipa;
    const char* text;
    bool cellChanged; // setData's answer
    celledit::Result result;
    std::optional<double> drive; // nullopt: the drive keeps its value
    const char* why;
};

void PrintTo(const EditRow& c, std::ostream* os)
{
    *os << c.why;
}

class EditAnswer : public LiveValues, public ::testing::WithParamInterface<EditRow> { };

TEST_P(EditAnswer, ToldAsTheWritePathTookIt)
{
    const EditRow& r = GetParam();
    ASSERT_TRUE(connect());
    ASSERT_TRUE(comm->SetOnLineMode(true));
    const int row = rowOf(r.ipa);
    ASSERT_GE(row, 0);
    const std::optional<double> before = sim.Number(r.ipa);
    const QString text = QString::fromUtf8(r.text).isEmpty() ? shown(r.ipa) : QString::fromUtf8(r.text);
    EXPECT_EQ(view->Model().setData(valueCell(row), text), r.cellChanged);
    EXPECT_EQ(view->Model().LastSetResult(), r.result);
    EXPECT_EQ(sim.Number(r.ipa), r.drive ? r.drive : before);
}

INSTANTIATE_TEST_SUITE_P(Grid, EditAnswer,
    ::testing::Values(EditRow { kKeypadRef, "12.5", true, celledit::Taken, 12.5, "stored and written" },
        EditRow { kRestartDelay, "30", true, celledit::Taken, 30, "a whole number" },
        EditRow { kKeypadRef, "900", false, celledit::Taken, std::nullopt, "refused by the limits" },
        EditRow { kKeypadRef, "abc", false, celledit::NotTaken, std::nullopt, "no value" },
        EditRow { kKeypadRef, "", false, celledit::Taken, std::nullopt, "the text it shows: no change" }));

} // namespace
