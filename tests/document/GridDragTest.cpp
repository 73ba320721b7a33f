// Selection, drag and copy data of the grid: the payload names parameters
// by ipa with its process and load generation, and a drop from anywhere else
// is refused.
#include "GridTestSupport.h"

#include "document/QVNomiraDoc.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QXmlStreamReader>

using namespace gridtest;

namespace {

// Checks what the grid selects and what travels when rows are dragged. MakeRowsDataSource packs
// rows into a QMimeData with two formats, and GetDroppedPars turns the parameter format back into
// records of the loaded database. The helpers here name the two formats, decode the XML one and
// reduce records to their ipas for comparison. The GridForeignDrop tests bypass the packing and
// build payloads by hand, so that a single field can differ from what the grid expects. Each test
// gets a freshly loaded fixture, so a record changed in one does not leak into the next.
QString parsMime()
{
    return CQVNomiraDoc::ClipboardMimeType(CQVNomiraDoc::ClipboardFormatPars());
}
QString xmlMime()
{
    return CQVNomiraDoc::ClipboardMimeType(CQVNomiraDoc::ClipboardFormatXml());
}

QString xmlText(const QMimeData& data)
{
    const QByteArray bytes = data.data(xmlMime());
    // The XML format holds raw UTF-16 units, so the length in characters is half the byte count.
    // This constructor copies, so the result outlives the local byte array.
    return QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
}

std::vector<int> ipasOf(const std::vector<DBPARS*>& pars)
{
    std::vector<int> ipas;
    for (const DBPARS* p : pars)
        ipas.push_back(p->ipa);
    return ipas;
}

TEST_F(GridFixture, SelectRowByRowAndByIpa)
{
    // With true the first argument is a row of the shown list; with false, as further down, it is
    // an ipa.
    grid.SelectRow(rowOf(3), true);
    EXPECT_EQ(grid.GetSelectedPar(), db.GetParByIpa(3));
    EXPECT_EQ(grid.GetSelectedRow(), rowOf(3));
    EXPECT_EQ(grid.GetSelectedRows(), std::vector<int> { rowOf(3) });
    // Fatal on failure, because back() on an empty vector is undefined.
    ASSERT_FALSE(host.hints.empty());
    EXPECT_EQ(host.hints.back().code, HINT_PAR_SELECTED);
    EXPECT_EQ(host.hints.back().data.par, db.GetParByIpa(3));

    grid.SelectRow(8, false);
    EXPECT_EQ(grid.GetSelectedPar(), db.GetParByIpa(8));
    EXPECT_EQ(grid.GetSelectedRow(), rowOf(8));
    EXPECT_EQ(host.selected, (std::vector<int> { 3, 8 }));

    // Nothing there: no script event, the selection is cleared and the views told.
    grid.SelectRow(999, false);
    EXPECT_EQ(grid.GetSelectedPar(), nullptr);
    EXPECT_EQ(grid.GetSelectedRow(), -1);
    // The size stays at the two earlier events, for ipas 3 and 8, while the last hint now carries
    // a null parameter.
    EXPECT_EQ(host.selected.size(), 2u);
    EXPECT_EQ(host.hints.back().data.par, nullptr);
}

TEST_F(GridFixture, SelectedRowsKeepOnlyRowsOfTheList)
{
    // These are row numbers, not ipas. The duplicate 3 collapses, -1 and 9999 fall outside the
    // list, and the rest comes back ascending as 1, 3.
    grid.SetSelectedRows({ 3, 1, 3, -1, 9999 });
    EXPECT_EQ(grid.GetSelectedRows(), (std::vector<int> { 1, 3 }));
}

TEST_F(GridFixture, DragPayloadRoundTrip)
{
    grid.SetSelectedRows({ rowOf(1), rowOf(3), rowOf(8) });
    // The argument is the row the drag starts on. It belongs to the selection, so all three
    // selected rows travel.
    std::unique_ptr<QMimeData> data = grid.MakeRowsDataSource(rowOf(3));
    ASSERT_TRUE(data);
    ASSERT_TRUE(data->hasFormat(parsMime()));
    ASSERT_TRUE(data->hasFormat(xmlMime()));

    std::vector<DBPARS*> pars;
    QString why;
    ASSERT_TRUE(grid.GetDroppedPars(*data, pars, &why)) << why.toStdString();
    EXPECT_EQ(ipasOf(pars), (std::vector<int> { 1, 3, 8 }));
    // Primary records: their twins name the copies the background readers use.
    for (DBPARS* p : pars)
        EXPECT_EQ(p, db.GetParByIpa(p->ipa, CParDatabase::PrimaryTable));

    // A row outside the selection drags alone.
    data = grid.MakeRowsDataSource(rowOf(2));
    ASSERT_TRUE(data);
    // The vector still holds the three records of the first drop; the result of just ipa 2 shows
    // that a drop replaces its contents instead of appending.
    ASSERT_TRUE(grid.GetDroppedPars(*data, pars));
    EXPECT_EQ(ipasOf(pars), std::vector<int> { 2 });
}

TEST_F(GridFixture, NoDragDataFromACommandRowOrBeyondTheList)
{
    EXPECT_FALSE(grid.MakeRowsDataSource(rowOf(4)));
    // Rows run from 0 to the count minus one, so the count itself is the first row beyond the
    // list.
    EXPECT_FALSE(grid.MakeRowsDataSource(db.GetParCount(false)));
    EXPECT_FALSE(grid.MakeRowsDataSource(-1));
}

TEST_F(GridFixture, DictObjectTextIsWellFormedAndEscaped)
{
    std::unique_ptr<QMimeData> data = grid.MakeRowsDataSource(rowOf(1));
    ASSERT_TRUE(data);
    QXmlStreamReader xml(xmlText(*data));
    ASSERT_TRUE(xml.readNextStartElement());
    ASSERT_EQ(xml.name(), QStringLiteral("DictObject"));
    const QXmlStreamAttributes a = xml.attributes();
    EXPECT_EQ(a.value(QStringLiteral("name")), QStringLiteral("Speed"));
    EXPECT_EQ(a.value(QStringLiteral("index")), QStringLiteral("1"));
    EXPECT_EQ(a.value(QStringLiteral("type")), QStringLiteral("15")); // float
    // The reader has already undone the escaping, so this compares the plain description with its
    // angle brackets, ampersand and quotes intact.
    EXPECT_EQ(a.value(QStringLiteral("descr")), QStringLiteral("Speed <set> & \"limited\""));
    EXPECT_EQ(a.value(QStringLiteral("scale")), QStringLiteral("1.000000"));
    ASSERT_TRUE(xml.readNextStartElement());
    EXPECT_EQ(xml.name(), QStringLiteral("origin"));
    EXPECT_EQ(xml.attributes().value(QStringLiteral("deviceid")), QStringLiteral("GRID-1"));
    xml.skipCurrentElement();
    // The skip stops on the end tag of origin; one more token is read so that the error check also
    // covers what follows it.
    xml.readNext();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();

    // A name made to break out of its attribute stays inside it.
    SetRecText(db.GetParByIpa(1)->name, u"x\" evil=\"1\"><y/><z a=\"");
    // Packed again after the rename, since the earlier data holds the old name.
    data = grid.MakeRowsDataSource(rowOf(1));
    QXmlStreamReader hostile(xmlText(*data));
    ASSERT_TRUE(hostile.readNextStartElement());
    EXPECT_EQ(
        hostile.attributes().value(QStringLiteral("name")), QStringLiteral("x\" evil=\"1\"><y/><z a=\""));
    // Had the first quote gone out unescaped, name would end after x and evil would be parsed as
    // an attribute of its own.
    EXPECT_FALSE(hostile.attributes().hasAttribute(QStringLiteral("evil")));
}

TEST_F(GridFixture, PasswordTextNeverReachesTheClipboard)
{
    DBPARS* pin = db.GetParByIpa(7);
    // Makes sure ipa 7 really is a password parameter; otherwise the searches below would prove
    // nothing.
    ASSERT_NE(pin->passwordIpa, -1);
    SetRecText(pin->valStr, u"Zq7Secrt");
    // PinShown's unit names the password parameter.
    grid.SetSelectedRows({ rowOf(12), rowOf(7) });
    std::unique_ptr<QMimeData> data = grid.MakeRowsDataSource(rowOf(12));
    ASSERT_TRUE(data);
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        // Each format is searched both as bytes and as UTF-16, because in UTF-16 a zero byte sits
        // between the letters and a plain byte search would miss the text.
        const QString asUtf16(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
        EXPECT_FALSE(bytes.contains("Zq7Secrt")) << format.toStdString();
        EXPECT_FALSE(asUtf16.contains(QStringLiteral("Zq7Secrt"))) << format.toStdString();
        EXPECT_FALSE(bytes.contains("12345678")) << format.toStdString();
        EXPECT_FALSE(asUtf16.contains(QStringLiteral("12345678"))) << format.toStdString();
    }
    // The DictObject of a drag that starts with PinShown carries the unit masked.
    grid.SetSelectedRows({});
    data = grid.MakeRowsDataSource(rowOf(12));
    ASSERT_TRUE(data);
    QXmlStreamReader xml(xmlText(*data));
    ASSERT_TRUE(xml.readNextStartElement());
    EXPECT_EQ(xml.attributes().value(QStringLiteral("um")), QStringLiteral("********"));
    EXPECT_FALSE(xmlText(*data).contains(QStringLiteral("Zq7Secrt")));
}

class GridForeignDrop : public GridFixture {
protected:
    std::unique_ptr<QMimeData> withPayload(const GridDragData& payload)
    {
        auto data = std::make_unique<QMimeData>();
        data->setData(parsMime(), payload.Encode());
        return data;
    }
    // A payload with the current process, load generation and device. Call it before Reset when a
    // test needs the generation of the earlier load.
    GridDragData ours(std::vector<int> ipas)
    {
        GridDragData p;
        p.pid = QCoreApplication::applicationPid();
        p.generation = grid.GetLoadGeneration();
        p.deviceId = QStringLiteral("GRID-1");
        p.ipas = std::move(ipas);
        return p;
    }
};

TEST_F(GridForeignDrop, FromAnotherProcessIsRefused)
{
    GridDragData p = ours({ 1 });
    // Only the process id differs from a matching payload, so the refusal rests on it.
    p.pid += 1;
    std::vector<DBPARS*> pars;
    QString why;
    EXPECT_FALSE(grid.GetDroppedPars(*withPayload(p), pars, &why));
    EXPECT_TRUE(pars.empty());
    EXPECT_FALSE(why.isEmpty());
}

TEST_F(GridForeignDrop, DamagedOrAlienDataIsRefused)
{
    std::vector<DBPARS*> pars;
    const QByteArray bad[] = {
        QByteArray(),
        QByteArray("\x01\x02\x03"),
        QByteArray("[1,2,3]"),
        QByteArray(R"({"pid":1,"generation":"x","deviceid":"GRID-1","ipas":[1]})"),
        QByteArray(R"({"pid":1,"generation":"1","deviceid":"GRID-1","ipas":[1.5]})"),
        QByteArray(R"({"pid":1,"generation":"1","deviceid":"GRID-1","ipas":["1"]})"),
        QByteArray(R"({"pid":1,"generation":"1","deviceid":"GRID-1","ipas":[1e300]})"),
    };
    for (const QByteArray& bytes : bad) {
        QMimeData data;
        data.setData(parsMime(), bytes);
        EXPECT_FALSE(grid.GetDroppedPars(data, pars)) << bytes.toStdString();
    }
    // Plain text that looks like a list of ipas does not count, as the parameter format is absent.
    QMimeData text;
    text.setText(QStringLiteral("1,2,3"));
    EXPECT_FALSE(grid.GetDroppedPars(text, pars));
}

TEST_F(GridForeignDrop, FromAnEarlierLoadIsLookedUpByIpaOnlyForTheSameDevice)
{
    const GridDragData before = ours({ 1, 999, 3 });
    grid.Reset(); // what the document does before every load and clear
    EXPECT_NE(grid.GetLoadGeneration(), before.generation);
    ASSERT_EQ(db.LoadTemplate(templatePath()), 0);

    std::vector<DBPARS*> pars;
    // Process and device match but the generation is old, so 1, 999, 3 are looked up again in the
    // new load. One missing ipa does not fail the drop.
    ASSERT_TRUE(grid.GetDroppedPars(*withPayload(before), pars));
    EXPECT_EQ(ipasOf(pars), (std::vector<int> { 1, 3 })); // the ipa gone is left out

    GridDragData other = before;
    other.deviceId = QStringLiteral("OTHER-9");
    EXPECT_FALSE(grid.GetDroppedPars(*withPayload(other), pars));
    // The vector held two records from the accepted drop, so a refusal also empties it.
    EXPECT_TRUE(pars.empty());
}

TEST_F(GridForeignDrop, NothingLoadedRefusesEveryDrop)
{
    const GridDragData p = ours({ 1 });
    // The grid lets go of its selection before the database drops its records.
    grid.Reset();
    db.Unload();
    std::vector<DBPARS*> pars;
    EXPECT_FALSE(grid.GetDroppedPars(*withPayload(p), pars));
}

TEST_F(GridFixture, ResetForgetsTheSelectionAndTheValueLists)
{
    grid.SelectRow(rowOf(3), true);
    grid.Reset();
    EXPECT_EQ(grid.GetSelectedPar(), nullptr);
    EXPECT_TRUE(grid.GetSelectedRows().empty());
    // SetUp built the value tables, and Reset discards them along with the selection.
    EXPECT_EQ(grid.GetEnumTable(101), nullptr);
}

} // namespace
