// The main window on the sample configuration against the drive simulator:
// the bulk writes put the configuration's own values into the drive, in the
// template's write order, and nothing else; a command cell sends only the
// command the user picks; the connect question's Yes goes online; the
// Address column shows the template's addresses.
//
// The fixture gives every writable parameter of the sample configuration a
// value that differs from its template default, which is what the simulator
// starts with, so a write of defaults, a write to the wrong register or a
// parameter left out shows in the drive's registers.
#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/GridData.h"
#include "ui/CommandIds.h"
#include "ui/DocLink.h"
#include "ui/QVNomiraView.h"

#include "UiTestSupport.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

using namespace uitest;

namespace {

// A parameter the single-parameter write path sends: not read-only, not a
// command outside the write sequence, enabled, not virtual.
bool isWritten(const DBPARS& p)
{
    return !p.var && !(p.command && !p.inWriteSeq) && p.enabled && p.typeTarg != PT_VIRTUAL;
}

bool isStringPar(const DBPARS& p)
{
    return p.typeTarg == PT_STRING4 || p.typeTarg == PT_STRINGEX;
}

// A limit text of the template; none when empty or not a number.
template <size_t N> std::optional<double> limitOf(const char16_t (&text)[N])
{
    bool ok = false;
    const double v = RecText(text).toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

struct TypeRange {
    double low, high;
};

TypeRange rangeOf(int typeTarg)
{
    switch (typeTarg) {
    case PT_SHORT:
        return { -32768, 32767 };
    case PT_UNSIGNEDSHORT:
        return { 0, 65535 };
    case PT_INT:
        return { -2147483648.0, 2147483647.0 };
    case PT_UNSIGNEDINT:
        return { 0, 4294967295.0 };
    case PT_BYTE:
        return { -128, 127 };
    case PT_UNSIGNEDBYTE:
        return { 0, 255 };
    default:
        return { -1e9, 1e9 };
    }
}

// The registers a number occupies in its slot, as docs/device-protocol.md
// lays them out (worked out here, not by the program's or the simulator's
// layout code): 16-bit values in the slot's first register with the second
// one 0, 32-bit values and floats high word first.
std::vector<uint16_t> expectedWords(int typeTarg, double raw)
{
    switch (typeTarg) {
    case PT_INT:
    case PT_UNSIGNEDINT: {
        const auto u = static_cast<uint32_t>(static_cast<int64_t>(raw));
        return { uint16_t(u >> 16), uint16_t(u & 0xFFFF) };
    }
    case PT_FLOAT: {
        const float f = static_cast<float>(raw);
        uint32_t u = 0;
        std::memcpy(&u, &f, sizeof u);
        return { uint16_t(u >> 16), uint16_t(u & 0xFFFF) };
    }
    case PT_BOOLEAN:
        return { uint16_t(raw != 0 ? 1 : 0), 0 };
    case PT_UNSIGNEDBYTE:
        return { uint16_t(static_cast<int>(raw) & 0xFF), 0 };
    default: // short, unsigned short, byte (sign-extended), codes
        return { uint16_t(static_cast<int>(raw) & 0xFFFF), 0 };
    }
}

// What the configuration says about one parameter, and what the drive must
// hold after it was written.
struct Planned {
    int ipa = 0;
    QString text; // the configuration's value text
    double raw = 0; // numbers: the value as the drive holds it
    QString driveText; // strings: the text as the drive holds it
};

class ConfigurationLive : public GridFixture {
protected:
    void SetUp() override
    {
        GridFixture::SetUp();
        if (HasFatalFailure())
            return;
        QString why;
        ASSERT_TRUE(sim.Start(sampleTemplate(), &why)) << qPrintable(why);
        ASSERT_EQ(tpl.LoadTemplate(sampleTemplate()), 0);
        ASSERT_NO_FATAL_FAILURE(planValues());
        ASSERT_NO_FATAL_FAILURE(writeConfiguration());
        app->SetConnectOnOpen(false);
        CQVNomiraDoc* opened = app->OpenDocumentFile(config);
        ASSERT_NE(opened, nullptr);
        frame->BindDocument();
        ASSERT_NO_FATAL_FAILURE(bind(opened));
        ASSERT_TRUE(doc->Connect(true, false, sim.Connection(), false));
        ASSERT_TRUE(comm->IsConnected());
        ASSERT_FALSE(doc->IsModified());
        // Everything planned differs from what the drive holds now.
        for (const auto& [ipa, p] : plan)
            ASSERT_FALSE(driveHolds(p)) << "ipa " << ipa << " already holds the configuration's value";
        sim.core.clearLog();
    }

    // A value for every written parameter that differs from its default
    // (the drive's start value) and lies within its limits.
    void planValues()
    {
        for (DBPARS& p : tpl.GetParTable(true)) {
            if (!isWritten(p))
                continue;
            Planned out;
            out.ipa = p.ipa;
            ASSERT_TRUE(choose(p, out)) << "no other value for ipa " << p.ipa;
            plan[p.ipa] = out;
        }
        ASSERT_GT(plan.size(), 150u);
    }

    bool choose(DBPARS& p, Planned& out)
    {
        const double scale = p.scale == 0 ? 1.0 : p.scale;
        if (p.typeTarg == PT_STRINGEX && p.passwordIpa != -1) {
            // Kept scrambled in the configuration; the drive gets the stored
            // form (docs/password-strings.md).
            QString stored, transfer;
            const QString pin = QStringLiteral("4321");
            if (!tpl.EncodePasswordText(&p, false, pin, stored)
                || !tpl.EncodePasswordText(&p, true, pin, transfer))
                return false;
            out.text = stored;
            out.driveText = transfer;
            return true;
        }
        if (isStringPar(p)) {
            const int length = p.typeTarg == PT_STRING4 ? 4 : p.lenStr;
            out.text = QStringLiteral("C%1xyz").arg(p.ipa).left(length);
            out.driveText = out.text;
            return out.text != RecText(p.defValStr);
        }
        std::vector<double> values;
        if (p.typePar == PT_BOOLEAN || p.typePar == PT_DIGITALOUTPUT) {
            values = { p.defVal == 0 ? 1.0 : 0.0 };
        } else if (p.typePar >= 100) {
            DBENUM e {};
            for (int i = 0; i < tpl.GetEnumCount(); ++i)
                if (tpl.GetEnumAt(i, e) && e.eid == p.typePar && e.val != p.defVal)
                    values.push_back(e.val);
        } else {
            // Raw steps for integer targets, value steps for floats.
            const double rawDefault = scale * p.defVal + p.offs;
            for (double step : { 3.0, -3.0, 1.0, -1.0, 7.0, -7.0 }) {
                if (p.typeTarg == PT_FLOAT)
                    values.push_back(p.defVal + step / 4);
                else
                    values.push_back((std::round(rawDefault) + step - p.offs) / scale);
            }
        }
        const std::optional<double> min = limitOf(p.pmin);
        const std::optional<double> max = limitOf(p.pmax);
        const TypeRange range = rangeOf(p.typeTarg);
        for (double v : values) {
            const double raw = scale * v + p.offs;
            if ((min && v < *min) || (max && v > *max) || raw < range.low || raw > range.high)
                continue;
            out.raw = p.typeTarg == PT_FLOAT ? raw : std::round(raw);
            out.text = QString::number(v, 'g', 17);
            return v != p.defVal;
        }
        return false;
    }

    // The sample configuration with the planned values, its target the
    // simulator.
    void writeConfiguration()
    {
        QFile in(sourcePath("resources/catalog/Samples/PumpStation.uln"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(in.readAll());
        static const QRegularExpression target(QStringLiteral("(<target connection=\")[^\"]*\""));
        ASSERT_TRUE(text.contains(target));
        text.replace(target, QStringLiteral("\\1%1\"").arg(sim.Connection()));
        const qsizetype from = text.indexOf(QLatin1String("<variables>"));
        const qsizetype to = text.indexOf(QLatin1String("</variables>"));
        ASSERT_TRUE(from > 0 && to > from);
        // The sample's values, the planned ones in their place.
        std::map<int, QString> values;
        static const QRegularExpression parval(QStringLiteral("<parval ipa=\"(\\d+)\">([^<]*)</parval>"));
        for (auto it = parval.globalMatch(text.mid(from, to - from)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            values[m.captured(1).toInt()] = m.captured(2);
        }
        for (const auto& [ipa, p] : plan)
            values[ipa] = p.text.toHtmlEscaped();
        QString variables = QStringLiteral("<variables>\n");
        for (const auto& [ipa, v] : values)
            variables += QStringLiteral("    <parval ipa=\"%1\">%2</parval>\n").arg(ipa).arg(v);
        text.replace(from, to - from, variables + QStringLiteral("  "));
        config = path("PumpStation.uln");
        QFile out(config);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text.toUtf8());
    }

    const ulvek::drivesim::Parameter& simPar(int ipa) const
    {
        const auto it = sim.values.byIpa.constFind(ipa);
        EXPECT_NE(it, sim.values.byIpa.constEnd()) << "ipa " << ipa;
        return *it;
    }

    // Every register (or the coil) the parameter occupies holds the plan.
    bool driveHolds(const Planned& p, std::string* what = nullptr) const
    {
        const DBPARS* rec = const_cast<CParDatabase&>(tpl).GetParByIpa(p.ipa, CParDatabase::PrimaryTable);
        const ulvek::drivesim::Parameter& s = simPar(p.ipa);
        std::ostringstream o;
        bool ok = true;
        if (isStringPar(*rec)) {
            const int length = rec->typeTarg == PT_STRING4 ? 4 : s.length;
            const std::optional<QString> t = sim.core.parameterText(s.index, s.type, length);
            ok = t && *t == p.driveText;
            o << "text \"" << qPrintable(t.value_or("<none>")) << "\", configuration \""
              << qPrintable(p.driveText) << "\"";
        } else if (rec->typeTarg == PT_DIGITALOUTPUT) {
            const std::optional<bool> coil = sim.core.coil(s.index);
            ok = coil && *coil == (p.raw != 0);
            o << "coil " << (coil ? int(*coil) : -1) << ", configuration " << p.raw;
        } else {
            const std::vector<uint16_t> want = expectedWords(rec->typeTarg, p.raw);
            for (size_t i = 0; i < want.size(); ++i) {
                const std::optional<uint16_t> w = sim.core.holdingRegister(2 * s.index + int(i));
                ok = ok && w && *w == want[i];
                o << "reg " << 2 * s.index + int(i) << " = " << (w ? int(*w) : -1) << " (want " << want[i]
                  << ") ";
            }
        }
        if (what)
            *what = o.str();
        return ok;
    }

    // The communication indexes of the write requests the drive received.
    std::vector<int> writtenIndexes() const
    {
        // A write of several registers (a block, or one value of two
        // registers) counts each parameter whose slot it starts, in
        // register order.
        std::set<int> indexes;
        CParDatabase& db = const_cast<CParDatabase&>(tpl);
        for (const DBPARS& p : db.GetParTable(true))
            indexes.insert(p.commAddr.index);
        std::vector<int> out;
        for (const ulvek::drivesim::LogEntry& e : sim.core.log()) {
            const int fc = e.functionCode();
            if (fc == 5) {
                out.push_back(e.address());
            } else if (fc == 6) {
                out.push_back(e.address() / 2);
            } else if (fc == 16) {
                const int count = (uint8_t(e.request[3]) << 8) | uint8_t(e.request[4]);
                out.push_back(e.address() / 2);
                for (int r = e.address() + 2; r < e.address() + count; r += 2)
                    if (indexes.count(r / 2))
                        out.push_back(r / 2);
            }
        }
        return out;
    }

    // The template's write order over `list`: its write sequence first,
    // then the rest in list order, as indexes of the written parameters.
    std::vector<int> writeOrderOf(const std::vector<int>& list) const
    {
        CParDatabase& db = const_cast<CParDatabase&>(tpl);
        const std::set<int> inList(list.begin(), list.end());
        std::vector<std::pair<int, int>> sequence; // step, ipa
        for (int i = 0; i < db.GetSeqCount(); ++i)
            if (const DBSEQ* step = db.GetSeqAt(i); step && inList.count(step->ipa))
                sequence.push_back({ step->idx, step->ipa });
        std::stable_sort(
            sequence.begin(), sequence.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<int> order;
        std::set<int> taken;
        for (const auto& step : sequence)
            if (taken.insert(step.second).second)
                order.push_back(step.second);
        for (int ipa : list)
            if (taken.insert(ipa).second)
                order.push_back(ipa);
        std::vector<int> out;
        for (int ipa : order) {
            const DBPARS* p = db.GetParByIpa(ipa, CParDatabase::PrimaryTable);
            if (p && isWritten(*p))
                out.push_back(simPar(ipa).index);
        }
        return out;
    }

    std::vector<int> shownIpas()
    {
        std::vector<int> out;
        for (int row = 0; row < grid->GetParCount(); ++row)
            out.push_back(grid->GetParIpa(row));
        return out;
    }

    CParDatabase tpl; // the template as the test reads it
    std::map<int, Planned> plan;
    QString config;
};

TEST_F(ConfigurationLive, WriteAllTargetParametersPutsEveryConfigurationValueIntoTheDrive)
{
    ASSERT_TRUE(frame->Commands().Execute(cmd::WriteAllValues));

    for (const Message& m : prompt.messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
    int wrong = 0;
    for (const auto& [ipa, p] : plan) {
        std::string what;
        if (!driveHolds(p, &what)) {
            ++wrong;
            ADD_FAILURE() << "ipa " << ipa << ": " << what;
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << plan.size() << " parameters";

    std::vector<int> table;
    for (const DBPARS& p : tpl.GetParTable(true))
        table.push_back(p.ipa);
    EXPECT_EQ(writtenIndexes(), writeOrderOf(table)) << "each parameter once, in the template's write order";
    EXPECT_TRUE(doc->IsModified()) << "written values are read back into the configuration";
}

TEST_F(ConfigurationLive, WriteAllOfTheMenuWritesItsOwnValuesOnly)
{
    // The list of all parameters at access level 0: a part of the table,
    // of every kind, with write-sequence parameters among them.
    ASSERT_EQ(uidoc::Menus(doc)->GetAccessLevel(), 0);
    uidoc::Menus(doc)->SelectMenu(0, true);
    const std::vector<int> shown = shownIpas();
    ASSERT_GT(shown.size(), 20u);
    ASSERT_LT(shown.size(), size_t(tpl.GetParCount(true)));
    ASSERT_GT(writeOrderOf(shown).size(), 10u);
    ASSERT_TRUE(frame->Commands().Execute(cmd::WriteAllMenu));

    for (const Message& m : prompt.messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
    const std::set<int> inMenu(shown.begin(), shown.end());
    for (const auto& [ipa, p] : plan) {
        std::string what;
        const bool holds = driveHolds(p, &what);
        if (inMenu.count(ipa))
            EXPECT_TRUE(holds) << "ipa " << ipa << " of the menu: " << what;
        else
            EXPECT_FALSE(holds) << "ipa " << ipa << " is not in the menu and must not be written";
    }
    EXPECT_EQ(writtenIndexes(), writeOrderOf(shown));
    EXPECT_TRUE(doc->IsModified());
}

TEST_F(ConfigurationLive, WriteAllWithNothingToWriteLeavesTheDocumentUnmodified)
{
    uidoc::Menus(doc)->SelectMenu(2, true); // Drive values: all read-only
    ASSERT_GT(grid->GetParCount(), 0);
    for (int row = 0; row < grid->GetParCount(); ++row)
        ASSERT_TRUE(grid->IsParReadOnly(row)) << "row " << row;
    ASSERT_TRUE(frame->Commands().Execute(cmd::WriteAllMenu));
    EXPECT_TRUE(writtenIndexes().empty());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(ConfigurationLive, WriteAllThatTheDriveRefusesLeavesTheDocumentUnmodified)
{
    // The drive refuses every request; the user stops at the first failure.
    sim.core.addFault(ulvek::drivesim::Fault::exception(ulvek::drivesim::ServerDeviceFailure));
    prompt.answers.push_back(mb::IdCancel);
    ASSERT_TRUE(frame->Commands().Execute(cmd::WriteAllValues));
    sim.core.clearFaults();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.startsWith("Error writing ")) << qPrintable(prompt.messages[0].text);
    EXPECT_FALSE(doc->IsModified()) << "nothing was written";
    for (const auto& [ipa, p] : plan)
        EXPECT_FALSE(driveHolds(p)) << "ipa " << ipa;
}

// ---- a command cell

TEST_F(ConfigurationLive, CommandCellOpensItsListAndSendsOnlyThePickedCommand)
{
    constexpr int kAlarmAction = 340; // command22: 0 no action, 1 reset alarm, ...
    uidoc::Menus(doc)->SelectMenu(0, true);
    const int row = rowOf(kAlarmAction);
    ASSERT_GE(row, 0);
    const int index = simPar(kAlarmAction).index;
    sim.core.setHoldingRegister(2 * index, 9);
    const QModelIndex value = cell(row, gridcol::Value);
    view->Table()->setCurrentIndex(value);
    view->Table()->setFocus();

    // F2 opens the list; nothing is sent yet.
    QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    QCoreApplication::sendEvent(view->Table(), &f2);
    auto* list = qobject_cast<QComboBox*>(view->Table()->indexWidget(value));
    ASSERT_NE(list, nullptr) << "the command cell opens its list";
    EXPECT_TRUE(view->IsGridEditing());
    QCoreApplication::processEvents();
    EXPECT_TRUE(writtenIndexes().empty()) << "opening the list sends nothing";
    EXPECT_EQ(sim.core.holdingRegister(2 * index), 9);
    ASSERT_GE(list->count(), 3);
    EXPECT_EQ(list->itemText(1), "Reset alarm");

    // The user moves to "Reset alarm" and takes it.
    list->hidePopup();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(list, &down);
    EXPECT_TRUE(pumpUntil([&] { return !view->IsGridEditing(); }))
        << "the list closes once a command is taken";
    EXPECT_EQ(writtenIndexes(), std::vector<int>({ index })) << "one command, once";
    EXPECT_EQ(sim.core.holdingRegister(2 * index), 1) << "the command picked, not the first one";
    EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(ConfigurationLive, CommandListLeftWithoutAChoiceSendsNothing)
{
    constexpr int kAlarmAction = 340;
    uidoc::Menus(doc)->SelectMenu(0, true);
    const int row = rowOf(kAlarmAction);
    ASSERT_GE(row, 0);
    const QModelIndex value = cell(row, gridcol::Value);
    view->Table()->setCurrentIndex(value);
    view->Table()->edit(value); // a double click's way in
    ASSERT_NE(qobject_cast<QComboBox*>(view->Table()->indexWidget(value)), nullptr);
    // Leaving the cell commits an ordinary editor; a command list has nothing
    // to commit.
    view->EndCellEditing();
    EXPECT_FALSE(view->IsGridEditing());
    EXPECT_TRUE(writtenIndexes().empty());
}

// ---- the connect command

struct ConnectRow {
    const char* name;
    int answer; // to "detection not available, proceed in online mode?"
    bool connected, online;
};

void PrintTo(const ConnectRow& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectAnswer : public ConfigurationLive, public ::testing::WithParamInterface<ConnectRow> { };

TEST_P(ConnectAnswer, DoesWhatTheQuestionSays)
{
    const ConnectRow& r = GetParam();
    doc->Connect(false, false);
    ASSERT_FALSE(comm->IsConnected());
    prompt.answers.push_back(r.answer);
    ASSERT_TRUE(frame->Commands().Execute(cmd::Connect));
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_TRUE(prompt.messages[0].text.contains("Proceed anyway in online mode"));
    EXPECT_EQ(comm->IsConnected(), r.connected);
    EXPECT_EQ(comm->IsOnline(), r.online);
    EXPECT_EQ(view->IsRefreshRunning(), r.online);
    frame->UpdateCommands();
    EXPECT_EQ(frame->Commands().Action(cmd::Online)->isChecked(), r.online);
}

INSTANTIATE_TEST_SUITE_P(Answers, ConnectAnswer,
    ::testing::Values(
        ConnectRow { "Yes", mb::IdYes, true, true }, ConnectRow { "No", mb::IdNo, false, false }),
    [](const ::testing::TestParamInfo<ConnectRow>& info) { return std::string(info.param.name); });

// ---- the Address column

TEST_F(ConfigurationLive, AddressColumnShowsTheTemplatesAddress)
{
    uidoc::Menus(doc)->SetAccessLevel(2); // every parameter shown
    uidoc::Menus(doc)->SelectMenu(0, true);
    ASSERT_TRUE(comm->IsModbus());
    ASSERT_EQ(grid->GetParCount(), tpl.GetParCount(true)) << "every parameter";
    int checked = 0;
    for (int row = 0; row < grid->GetParCount(); ++row) {
        const int ipa = grid->GetParIpa(row);
        if (!sim.values.byIpa.contains(ipa))
            continue; // a virtual parameter has no address in the drive
        EXPECT_EQ(
            view->Model().data(cell(row, gridcol::Address)).toString(), QString::number(simPar(ipa).index))
            << "ipa " << ipa;
        ++checked;
    }
    EXPECT_GT(checked, 200);
    const int row = rowOf(67);
    ASSERT_GE(row, 0);
    EXPECT_EQ(view->Model().data(cell(row, gridcol::Address)).toString(), "67");
}

} // namespace
