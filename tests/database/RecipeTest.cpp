// Recipes in memory, the recipe element and recipe files, with the key rules
// of password-string items across drives.
#include "tests/database/LoaderTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace loadertest;

namespace {

// 1 enumerated (in the write sequence second), 2 float with a format (first
// in the sequence), 3 boolean, 4 a text, 5 key parameter, 6 a password.
const QByteArray kParameters = R"(
  <par ipa="1" name="Mode" typepar="enum3" typetarg="unsignedShort" defval="1" writeorder="20"/>
  <par ipa="2" name="Ratio" typepar="float" typetarg="float" defval="0.5" form="%.2f" writeorder="10"/>
  <par ipa="3" name="Flag" typepar="boolean" typetarg="boolean" defval="0"/>
  <par ipa="4" name="Label" typepar="stringex20" typetarg="stringex20" defval="lbl" form="[%s]"/>
  <par ipa="5" name="Serial" typepar="unsignedInt" typetarg="unsignedInt" defval="0"/>
  <par ipa="6" name="Code" typepar="stringex8" typetarg="stringex8" defval="none" password="5"/>)";

// Every test starts with db already holding the six parameters above, so parameter ids 1 to 6 can
// be looked up without a null check, while 999 serves as an id the template does not have.
class RecipeFixture : public LoaderFixture {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up first, because Load uses its host and writes into its
        // directory. A fatal failure inside Load makes gtest skip the test body.
        LoaderFixture::SetUp();
        Load(db);
    }
    // Builds a complete template around kParameters and loads it into the given database. A test
    // can call it again for a second database, which then knows the same parameters under the same
    // device name. The ASSERT inside leaves only this function, not the calling test.
    void Load(CParDatabase& target, const char* deviceName = "DEV")
    {
        const QByteArray content = QByteArray("<?xml version=\"1.0\"?><devicetemplate><deviceinfo name=\"")
            + deviceName + "\"/><deviceconfig><parameters>" + kParameters
            + "</parameters></deviceconfig></devicetemplate>";
        target.SetLoaderHost(&host);
        ASSERT_EQ(target.LoadTemplate(Write(QStringLiteral("t.qvt"), content)), 0);
    }
    // Gives the parameter ids of a recipe's items in their stored order, so one comparison checks
    // both content and order. The recipe must exist, since the result of FindRecipe is
    // dereferenced unchecked.
    std::vector<int> Ipas(int id)
    {
        std::vector<int> out;
        for (const DBRECIPEITEM& item : db.FindRecipe(id)->items)
            out.push_back(item.ipa);
        return out;
    }
    // Reads a recipe element given as text.
    int ReadXml(CParDatabase& target, const QByteArray& xml, bool decode)
    {
        CZelXml doc;
        EXPECT_TRUE(doc.LoadFromBuffer(xml)) << doc.LastError().toStdString();
        return target.ReadRecipeXml(doc.GetRootNode(), decode);
    }
};

// Ids must not be derived from the number of recipes. After b is deleted two remain, so counting
// on from 50001 would give 50003 again, which c still holds; the next id has to be 50004.
TEST_F(RecipeFixture, IdsStayUniqueAfterADeletion)
{
    const int a = db.AddRecipe(), b = db.AddRecipe(), c = db.AddRecipe();
    EXPECT_EQ(a, 50001);
    EXPECT_EQ(b, 50002);
    EXPECT_EQ(c, 50003);
    EXPECT_EQ(db.FindRecipe(a)->name, QStringLiteral("New Recipe"));
    ASSERT_TRUE(db.DeleteRecipe(b));
    EXPECT_FALSE(db.DeleteRecipe(b));
    const int d = db.AddRecipe();
    EXPECT_EQ(d, 50004);
    // Renaming goes by id and not by position: c has moved up one place since the deletion, and d
    // must keep its default name.
    ASSERT_TRUE(db.SetRecipeName(c, QStringLiteral("third")));
    EXPECT_EQ(db.FindRecipe(c)->name, QStringLiteral("third"));
    EXPECT_EQ(db.FindRecipe(d)->name, QStringLiteral("New Recipe"));
    EXPECT_FALSE(db.SetRecipeName(b, QStringLiteral("gone")));
    EXPECT_EQ(db.GetRecipeCount(), 3);
}

// An item's place depends on the parameter's writeorder and not on the order of adding. The
// refusals are checked before the order, so an item added by mistake would show up in the list.
TEST_F(RecipeFixture, ItemsOnceEachAndWriteSequenceFirst)
{
    const int id = db.AddRecipe();
    for (int ipa : { 4, 1, 3, 2 })
        ASSERT_TRUE(db.AddParToRecipe(db.GetParByIpa(ipa), id)) << ipa;
    // Three separate refusals: a parameter already in the recipe, a recipe id that does not exist,
    // and a null parameter, which is what a failed lookup would hand over.
    EXPECT_FALSE(db.AddParToRecipe(db.GetParByIpa(1), id));
    EXPECT_FALSE(db.AddParToRecipe(db.GetParByIpa(1), 50099));
    EXPECT_FALSE(db.AddParToRecipe(nullptr, id));
    // 2 and 1 stand in the write sequence (idx 10, 20); the others follow as added.
    EXPECT_EQ(Ipas(id), (std::vector<int> { 2, 1, 4, 3 }));
    // A new item takes the parameter's value and its plain text. The text is 0.5 and not 0.50, so
    // the display format %.2f is not applied when adding.
    const DBRECIPEITEM* item = db.FindRecipeItem(id, 2);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value, 0.5);
    EXPECT_EQ(item->text, QStringLiteral("0.5"));

    // The second deletion of the same parameter reports false because nothing is left to remove.
    // The pointer item must not be used from here on, since removing items may move or destroy
    // what it points to.
    EXPECT_TRUE(db.DeleteParFromRecipe(1, id));
    EXPECT_FALSE(db.DeleteParFromRecipe(1, id));
    EXPECT_EQ(Ipas(id), (std::vector<int> { 2, 4, 3 }));
    // The id -1 stands for all items. It empties the list but keeps the recipe, which can still be
    // found afterwards; an unknown recipe is still reported as a failure.
    EXPECT_TRUE(db.DeleteParFromRecipe(-1, id));
    EXPECT_TRUE(db.FindRecipe(id)->items.empty());
    EXPECT_FALSE(db.DeleteParFromRecipe(-1, 50099));
}

// An item is a copy made when the parameter was added, so later changes reach it only through
// UpdateRecipeValues. Number and text are set separately here because the item takes over both;
// 7.25 is exact in binary, so comparing for equality is sound.
TEST_F(RecipeFixture, UpdateTakesThePresentValues)
{
    const int id = db.AddRecipe();
    ASSERT_TRUE(db.AddParToRecipe(db.GetParByIpa(2), id));
    DBPARS* ratio = db.GetParByIpa(2);
    ratio->val = 7.25;
    SetRecText(ratio->valStr, u"7.25");
    ASSERT_TRUE(db.UpdateRecipeValues(id));
    EXPECT_EQ(db.FindRecipeItem(id, 2)->value, 7.25);
    EXPECT_EQ(db.FindRecipeItem(id, 2)->text, QStringLiteral("7.25"));
    EXPECT_FALSE(db.UpdateRecipeValues(50099));
}

// A refusal returns 0, adds no recipe and shows exactly one warning naming the foreign device. The
// accepted import at the end still gets 50001, which shows that the refused one used up no id.
TEST_F(RecipeFixture, RecipeOfAnotherDeviceIsRefused)
{
    EXPECT_EQ(ReadXml(db, R"(<recipe name="r" deviceName="OTHER"><par ipa="1">2</par></recipe>)", true), 0);
    EXPECT_EQ(db.GetRecipeCount(), 0);
    const std::vector<ShownMessage> shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
        QStringLiteral("This recipe was made from a different device: OTHER\nand can not be imported!"));
    EXPECT_EQ(shown[0].icon, LoaderMessageIcon::Warning);
    // No device name: accepted for any device.
    EXPECT_EQ(ReadXml(db, R"(<recipe name="r" deviceName=""><par ipa="1">2</par></recipe>)", true), 50001);
}

// Comments, elements with another name and unknown parameters are skipped without failing the
// import. Items keep the order of the element here, 1 before 2, unlike items added through
// AddParToRecipe. The number stays 1.5 while the text follows the format %.2f and becomes 1.50.
TEST_F(RecipeFixture, ElementTextsByParameterType)
{
    const int id = ReadXml(db, R"(<recipe name="r">
        <!-- a comment among items -->
        <par ipa="1">2</par>
        <par ipa="2">1.5</par>
        <par ipa="4">text</par>
        <par ipa="999">5</par>
        <other ipa="3">1</other>
      </recipe>)",
        false);
    ASSERT_EQ(id, 50001);
    EXPECT_EQ(Ipas(id), (std::vector<int> { 1, 2, 4 }));
    EXPECT_EQ(db.FindRecipeItem(id, 1)->text, QString()); // no display format
    EXPECT_EQ(db.FindRecipeItem(id, 2)->text, QStringLiteral("1.50"));
    EXPECT_EQ(db.FindRecipeItem(id, 2)->value, 1.5);
    EXPECT_EQ(db.FindRecipeItem(id, 4)->text, QStringLiteral("[text]"));
}

// The stray item is pushed straight into the list, because AddParToRecipe takes a parameter record
// and there is none for 999. Writing still succeeds and leaves out just that item.
TEST_F(RecipeFixture, ItemsOfUnknownParametersAreDroppedOnWriting)
{
    const int id = db.AddRecipe();
    ASSERT_TRUE(db.AddParToRecipe(db.GetParByIpa(1), id));
    DBRECIPEITEM stray;
    stray.ipa = 999;
    stray.value = 5;
    db.FindRecipe(id)->items.push_back(stray);
    CZelXml doc;
    CZelXmlNode root = doc.CreateDocument(QStringLiteral("configuration"));
    ASSERT_TRUE(db.WriteRecipeXml(root, *db.FindRecipe(id), nullptr));
    EXPECT_EQ(doc.SelectNodes(QStringLiteral("/configuration/recipe/par")).size(), 1u);
    EXPECT_TRUE(doc.SelectNodes(QStringLiteral("//par[@ipa='999']")).empty());
}

// Name and text contain characters that XML must escape, so the trip fails if either is written
// raw. Loading adds a second recipe beside the first, which is why the result is read at index 1.
TEST_F(RecipeFixture, FileRoundTrip)
{
    const int id = db.AddRecipe();
    db.SetRecipeName(id, QStringLiteral("Commissioning & <test>"));
    for (int ipa : { 1, 2, 4 })
        ASSERT_TRUE(db.AddParToRecipe(db.GetParByIpa(ipa), id));
    // Only the number of item 2 and only the text of item 4 are changed. The checks below thus
    // show that a number is written from value, although its text still says 0.5, and a string
    // from text.
    db.FindRecipeItem(id, 2)->value = 0.1;
    db.FindRecipeItem(id, 4)->text = QStringLiteral("a <b> & c");
    const QString path = dir.path() + QStringLiteral("/r.QVR");
    ASSERT_EQ(db.SaveRecipeFile(id, path, nullptr), 0) << db.GetLastSaveError().toStdString();

    ASSERT_TRUE(db.LoadRecipeFile(path));
    ASSERT_EQ(db.GetRecipeCount(), 2);
    const DBRECIPE* back = db.GetRecipeAt(1);
    EXPECT_EQ(back->name, QStringLiteral("Commissioning & <test>"));
    ASSERT_EQ(back->items.size(), 3u);
    // Added as 1, 2, 4, the items were stored and saved as 2, 1, 4, because Ratio has writeorder
    // 10 and Mode 20.
    EXPECT_EQ(back->items[0].ipa, 2);
    // Ratio is a float on the drive: its value is the single there.
    EXPECT_EQ(back->items[0].value, double(0.1f));
    // The file carries the bare text, and the format [%s] puts the brackets on when reading.
    // Saving a formatted text would add another pair with each round trip.
    EXPECT_EQ(db.FindRecipeItem(back->id, 4)->text, QStringLiteral("[a <b> & c]"));
}

// Loading adds a recipe only when the file holds one, and none of the files here may change the
// count of 1.
TEST_F(RecipeFixture, RecipeFileNamesAndFailures)
{
    const int id = db.AddRecipe();
    const QString good = dir.path() + QStringLiteral("/r.qvp");
    ASSERT_EQ(db.SaveRecipeFile(id, good, nullptr), 0);
    // The copy has the same content as a good recipe file, so only its extension can be the reason
    // for the refusal.
    QFile::copy(good, dir.path() + QStringLiteral("/r.xml"));
    EXPECT_FALSE(db.LoadRecipeFile(dir.path() + QStringLiteral("/r.xml")));
    EXPECT_FALSE(db.LoadRecipeFile(dir.path() + QStringLiteral("/missing.qvr")));
    Write(QStringLiteral("broken.qvr"), "<configuration><recipe");
    EXPECT_FALSE(db.LoadRecipeFile(dir.path() + QStringLiteral("/broken.qvr")));
    EXPECT_TRUE(db.GetLastSaveError().contains(QStringLiteral("broken.qvr")))
        << db.GetLastSaveError().toStdString();
    // A file without a recipe loads and adds nothing.
    Write(QStringLiteral("empty.qvr"), "<configuration/>");
    EXPECT_TRUE(db.LoadRecipeFile(dir.path() + QStringLiteral("/empty.qvr")));
    EXPECT_EQ(db.GetRecipeCount(), 1);

    // The two failures have different codes: -1 for a recipe that does not exist, 1 for a file
    // that cannot be written.
    EXPECT_EQ(db.SaveRecipeFile(50099, good, nullptr), -1);
    EXPECT_EQ(db.SaveRecipeFile(id, dir.path() + QStringLiteral("/no/such/folder/r.qvr"), nullptr), 1);
    EXPECT_FALSE(db.GetLastSaveError().isEmpty());
}

// The map goes by parameter id and holds texts as a user sees them. The text "2 = Fast" gives its
// leading number, so 2 replaces the stored 1; "fast" has no number, so the stored 0.5 is written.
TEST_F(RecipeFixture, PresentTextsReplaceNumbersWhenTheyAreNumbers)
{
    const int id = db.AddRecipe();
    for (int ipa : { 1, 2, 3 })
        ASSERT_TRUE(db.AddParToRecipe(db.GetParByIpa(ipa), id));
    const QHash<int, QString> shown { { 1, QStringLiteral("2 = Fast") }, { 2, QStringLiteral("fast") },
        { 3, QStringLiteral("7") } };
    CZelXml doc;
    CZelXmlNode root = doc.CreateDocument(QStringLiteral("configuration"));
    ASSERT_TRUE(db.WriteRecipeXml(root, *db.FindRecipe(id), &shown));
    const QByteArray xml = doc.SaveToBuffer();
    EXPECT_TRUE(xml.contains("<par ipa=\"1\">2</par>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<par ipa=\"2\">0.5</par>")) << xml.constData();
    // Booleans never take the shown text.
    EXPECT_TRUE(xml.contains("<par ipa=\"3\">0</par>")) << xml.constData();
    EXPECT_TRUE(xml.contains("deviceName=\"DEV\"")) << xml.constData();
}

// A recipe file carries its drive's key: it decodes on any other drive.
struct KeyCase {
    const char* name;
    double writerKey;
    double readerKey;
    // Whether the saved file must carry serialipaValue. It is left out when the writer's key
    // equals the parameter's default, which is 0 here, and present for 777 and -3.
    bool serialAttribute;
};

// gtest finds this by argument lookup, so it has to stay in the namespace of KeyCase. Failures
// then show the case name in place of raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecipeKeys : public RecipeFixture, public ::testing::WithParamInterface<KeyCase> { };

// Item 6 names parameter 5 as its key parameter through password="5". The item holds the password
// as plain text in memory and it is scrambled on saving, so the key value must be set before the
// file is written.
TEST_P(RecipeKeys, PasswordDecodesOnAnotherDrive)
{
    const KeyCase& c = GetParam();
    db.GetParByIpa(5)->val = c.writerKey;
    const int id = db.AddRecipe();
    ASSERT_TRUE(db.AddParToRecipe(db.GetParByIpa(6), id));
    db.FindRecipeItem(id, 6)->text = QStringLiteral("s3cret!");
    const QString path = dir.path() + QStringLiteral("/keys.qvr");
    ASSERT_EQ(db.SaveRecipeFile(id, path, nullptr), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    EXPECT_EQ(xml.contains("serialipaValue"), c.serialAttribute) << xml.constData();
    EXPECT_FALSE(xml.contains("s3cret")) << xml.constData();

    // The second database stands for the other drive. Its own key is set before loading, so the
    // test would fail if the reader used that value in place of the writer's.
    CParDatabase other;
    Load(other);
    other.GetParByIpa(5)->val = c.readerKey;
    ASSERT_TRUE(other.LoadRecipeFile(path));
    ASSERT_EQ(other.GetRecipeCount(), 1);
    ASSERT_EQ(other.GetRecipeAt(0)->items.size(), 1u);
    EXPECT_EQ(other.GetRecipeAt(0)->items[0].text, QStringLiteral("s3cret!"));
}

// In the first case the file has no key attribute and the reader must not fall back on its present
// 555. The case names become part of the test names, so they have to be unique and made of letters
// and digits only.
INSTANTIATE_TEST_SUITE_P(Drives, RecipeKeys,
    ::testing::Values(KeyCase { "WriterAtDefaultReaderNot", 0, 555, false },
        KeyCase { "WriterKeyedReaderAtDefault", 777, 0, true },
        KeyCase { "BothKeyedDifferently", 777, 555, true }, KeyCase { "NegativeKey", -3, 0, true }),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST_F(RecipeFixture, SerialValueZeroIsAKeyNotAbsence)
{
    // The writer's key parameter had the value 0 while its default was not 0.
    const QString stored
        = CParDatabase::ScramblePassword(QStringLiteral("zero"), db.PasswordKeyBits(PasswordKey::OfValue(0)));
    // The reader's present value differs from the 0 in the element, so decoding with the reader's
    // own 12 would not give back the text.
    db.GetParByIpa(5)->val = 12;
    const int id = ReadXml(db,
        "<recipe name=\"r\"><par ipa=\"6\" serialipaValue=\"0\">" + stored.toLatin1() + "</par></recipe>",
        true);
    ASSERT_EQ(id, 50001);
    EXPECT_EQ(db.FindRecipeItem(id, 6)->text, QStringLiteral("zero"));
}

// One bad password costs only its own item: the import goes on, and the parameter after it is
// still read.
TEST_F(RecipeFixture, UndecodablePasswordItemIsDropped)
{
    const int id = ReadXml(
        db, R"(<recipe name="r"><par ipa="6">not hex at all!</par><par ipa="1">2</par></recipe>)", true);
    ASSERT_EQ(id, 50001);
    EXPECT_EQ(Ipas(id), (std::vector<int> { 1 }));
}

} // namespace
