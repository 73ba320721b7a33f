// The sample catalog that the demo, the simulator and the tests use: every
// template loads cleanly, carries every kind of table, and fits the drive
// protocol's address map.
#include "AppTestSupport.h"

#include "app/CatalogMng.h"
#include "database/ParDatabase.h"
#include "database/Records.h"

#include <QFileInfo>

#include <map>

namespace {

using apptest::sourcePath;

struct TemplateRow {
    const char* file;
    const char* device;
    int minParameters;
};

void PrintTo(const TemplateRow& c, std::ostream* os)
{
    *os << c.file;
}

class SampleTemplate : public ::testing::TestWithParam<TemplateRow> { };

TEST_P(SampleTemplate, LoadsCompleteAndFitsTheAddressMap)
{
    const TemplateRow& row = GetParam();
    const QString file = sourcePath(QStringLiteral("resources/catalog/Catalog/") + row.file);
    CParDatabase db;
    ASSERT_EQ(db.LoadTemplate(file), 0);
    for (const LoaderMessage& m : db.GetLoadMessages())
        ADD_FAILURE() << qPrintable(m.file) << ":" << m.line << ": " << qPrintable(m.text);
    EXPECT_EQ(RecText(db.GetDeviceInfo()->name), QString::fromUtf8(row.device));
    EXPECT_GE(db.GetParCount(true), row.minParameters);
    EXPECT_GT(db.GetEnumCount(), 50);
    EXPECT_GT(db.GetCommandCount(), 5);
    EXPECT_GT(db.GetMenuCount(), 15);
    EXPECT_EQ(db.GetPageCount(), 5);
    EXPECT_EQ(db.GetFirstPageId(), 1000);
    EXPECT_EQ(db.AlarmTable().size(), 16);
    EXPECT_NE(db.FindSysCmd("POLLING"), nullptr);
    EXPECT_NE(db.FindSysCmd("ALARMS"), nullptr);
    EXPECT_NE(db.FindSysCmd("LOADDEF"), nullptr);
    EXPECT_EQ(db.PasswordTable().size(), 2);
    EXPECT_GE(db.GetRecipeCount(), 1);
    EXPECT_FALSE(db.GetVar("Family").isEmpty());
    EXPECT_FALSE(db.GetConnection().isEmpty());
    EXPECT_GT(db.GetSeqCount(), 5);

    // Every page has its file.
    const QString folder = QFileInfo(file).absolutePath();
    for (int i = 0; i < db.GetPageCount(); ++i)
        EXPECT_TRUE(QFileInfo::exists(folder + "/Html/" + RecText(db.GetPageAt(i)->source)));

    // Every drive parameter has a Modbus address, and no two holding-register
    // slots overlap (a string takes one slot per four characters; a password
    // string travels in its stored form of 2 N + 4 characters).
    ASSERT_TRUE(db.SelectProtocol("Modbus"));
    std::map<int, int> owner; // slot index -> ipa
    int kinds[64] = {};
    for (int i = 0; i < db.GetParCount(true); ++i) {
        const DBPARS& par = db.GetParTable(true)[i];
        if (par.typeTarg >= 0 && par.typeTarg < 64)
            ++kinds[par.typeTarg];
        if (par.typeTarg == PT_VIRTUAL || par.typeTarg == PT_DIGITALINPUT || par.typeTarg == PT_DIGITALOUTPUT)
            continue;
        const int characters = par.passwordIpa != -1 ? 2 * par.lenStr + 4 : par.lenStr;
        const int slotCount = par.typeTarg == PT_STRINGEX ? (characters + 3) / 4 : 1;
        for (int s = 0; s < slotCount; ++s) {
            const int slot = par.commAddr.index + s;
            EXPECT_LE(slot, 32767);
            const auto [it, fresh] = owner.emplace(slot, par.ipa);
            EXPECT_TRUE(fresh) << "ipa " << par.ipa << " overlaps ipa " << it->second << " at slot " << slot;
        }
    }
    // Every menu hangs in the menu tree, so selecting one lists parameters:
    // a menu the tree dropped (no root menu of id 0 to hang it under) lists none.
    db.SetAccessLevel(2);
    db.UpdateMenuVisibility();
    std::map<int, int> parsOfMenu; // mid -> parameters that name it
    for (const DBMENUPOS& pos : db.MenuPosTable())
        ++parsOfMenu[pos.mpid];
    for (int i = 0; i < db.GetMenuCount(); ++i) {
        const int mid = db.GetMenuAt(i)->mid;
        if (mid == 0 || parsOfMenu[mid] == 0)
            continue;
        EXPECT_TRUE(db.SelectMenu(mid, true));
        EXPECT_FALSE(db.VisibleList().empty()) << "menu " << mid << " lists no parameter";
    }
    // The drive's data types are all there.
    for (int type : { PT_SHORT, PT_INT, PT_UNSIGNEDSHORT, PT_UNSIGNEDINT, PT_FLOAT, PT_BOOLEAN, PT_STRING4,
             PT_BYTE, PT_UNSIGNEDBYTE, PT_DIGITALINPUT, PT_DIGITALOUTPUT, PT_STRINGEX })
        EXPECT_GT(kinds[type], 0) << "no parameter of type " << type;
}

INSTANTIATE_TEST_SUITE_P(Catalog, SampleTemplate,
    ::testing::Values(TemplateRow { "Ulvek/ULV400/ULV400.qvt", "ULV400", 200 },
        TemplateRow { "Ulvek/ULV800/ULV800.qvt", "ULV800", 300 },
        TemplateRow { "Ulvek/ULS30/ULS30.qvt", "ULS30", 120 }),
    [](const ::testing::TestParamInfo<TemplateRow>& info) { return std::string(info.param.device); });

TEST(SampleCatalog, EveryOfferedDeviceNamesAnExistingTemplate)
{
    CCatalogMng catalog;
    ASSERT_TRUE(catalog.Load(sourcePath("resources/catalog/Catalog")));
    ASSERT_TRUE(catalog.FilterForMainProgram());
    const std::vector<CZelXmlNode> devices = catalog.SelectNodes("//deviceinfo");
    ASSERT_EQ(devices.size(), 3u);
    for (const CZelXmlNode& d : devices) {
        const QString path = catalog.TemplatePath(d);
        EXPECT_TRUE(QFileInfo::exists(path)) << qPrintable(d.NodeAttribute("name"));
    }
}

} // namespace
