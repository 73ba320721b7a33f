// The document with its drive component: a template opened in the document
// connects to the simulator, reads and writes through the document's
// component, and every lifecycle step ends offline.
#include "ConnectionTestSupport.h"

#include "document/QVNomiraDoc.h"

using namespace conntest;

namespace {

class ConnectionDoc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("conn.qvt"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kTemplate);
        f.close();
        // The drive serves the template's own values.
        CParDatabase db;
        ASSERT_EQ(db.LoadTemplate(path), 0);
        QStringList warnings;
        ulvek::drivesim::serveDeviceValues(ulvek::drivesim::deviceValuesFromDatabase(db, 1), core, &warnings);
        ASSERT_TRUE(server.start(0));
        // Generous: a loaded machine never turns an answer into a time-out.
        conn = QStringLiteral("ModbusTCP:1,5000#TCPIP:127.0.0.1,%1").arg(server.port());
        QObject::connect(&doc, &CQVNomiraDoc::viewUpdate,
            [this](int hint, const ViewHintData&) { hints.push_back(hint); });
    }

    QTemporaryDir dir;
    QString path;
    ulvek::drivesim::DriveSimCore core;
    ulvek::drivesim::DriveSimServer server { core };
    QString conn;
    // Before the document: its destructor still tells the views (hint 125).
    std::vector<int> hints;
    CQVNomiraDoc doc;
};

TEST_F(ConnectionDoc, OpenedTemplateConnectsReadsAndWrites)
{
    ASSERT_TRUE(doc.OnOpenDocument(path));
    ASSERT_TRUE(doc.Connect(true, true, conn));
    EXPECT_TRUE(doc.IsConnected());
    CDocComm& comm = doc.Comm();
    DBPARS* p = doc.GetParDatabase().GetParByIpa(5);
    ASSERT_NE(p, nullptr);
    core.setParameter({ 5, 5, 3.75, {}, 0 });
    ASSERT_TRUE(comm.ReadParFromDevice(p));
    EXPECT_EQ(p->val, 3.75);
    EXPECT_EQ(comm.GetParTextValue(5), QStringLiteral("3.75"));
    comm.BeginForcedValues();
    EXPECT_EQ(comm.SetParValue(p, 4.5, true, true), CDocComm::Stored);
    comm.EndForcedValues();
    EXPECT_EQ(core.parameterNumber(5, 5), 4.5);
    EXPECT_TRUE(doc.IsWritten());
    EXPECT_TRUE(doc.IsModified());
    // A second open of the same file ends the connection first.
    doc.SetModifiedFlag(false); // no save question
    ASSERT_TRUE(doc.OnOpenDocument(path));
    EXPECT_FALSE(doc.IsConnected());
    EXPECT_EQ(doc.GetDeviceMng(), nullptr);
}

TEST_F(ConnectionDoc, ValueTextsAreRefreshedAtOpen)
{
    ASSERT_TRUE(doc.OnOpenDocument(path));
    DBPARS* p = doc.GetParDatabase().GetParByIpa(5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RecText(p->valStr), QStringLiteral("1.50"));
    EXPECT_EQ(RecText(p->defValStr), QStringLiteral("1.50"));
}

} // namespace
