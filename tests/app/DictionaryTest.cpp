// The dictionary stand-in: Qt Linguist files, keys, place holders.
#include "app/DictionaryMng.h"
#include "platform/Xml.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace {

using apptest::writeAll;

// Builds a Qt Linguist document with a single context as UTF-8 bytes. The messages argument is the
// joined output of message(), so one file can hold several entries. Nothing is escaped here: a
// source or translation with & or < would have to be passed in already written as XML.
QByteArray tsFile(const char* language, const char* context, const QByteArray& messages)
{
    return QByteArray(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"")
        + language + "\">\n<context>\n<name>" + context + "</name>\n" + messages + "</context>\n</TS>\n";
}

// With a null type the translation element gets no type attribute, which in the Qt Linguist format
// marks a finished text. Passing "unfinished" gives <translation type="unfinished">, the form the
// loader is expected to skip.
QByteArray message(const char* source, const char* translation, const char* type = nullptr)
{
    QByteArray t = type ? QByteArray(" type=\"") + type + "\"" : QByteArray();
    return QByteArray("<message><source>") + source + "</source><translation" + t + ">" + translation
        + "</translation></message>\n";
}

// gtest builds a new fixture for each test, so the folder and the dictionary both start empty. The
// tests write .ts files into dir(), load them and then look texts up by a key made of context, §
// and English text. QTemporaryDir removes the folder when the fixture goes.
class DictionaryTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a folder
    // that could not be created.
    void SetUp() override { ASSERT_TRUE(m_tmp.isValid()); }
    QString dir() const { return m_tmp.path(); }
    QTemporaryDir m_tmp;
    CDictionaryMng dict;
};

TEST_F(DictionaryTest, LoadsOnlyFilesOfTheLanguageAndTheirFinishedTexts)
{
    // The file says de_DE while the test loads plain "de", so a region suffix must not keep a file
    // out. Of its three entries just "Untitled" is finished.
    ASSERT_TRUE(writeAll(dir() + "/app_de.ts",
        tsFile("de_DE", "Ulvek_Nomira",
            message("Untitled", "Unbenannt") + message("Open", "Öffnen", "unfinished")
                + message("Old", "Alt", "vanished"))));
    // Has the same context and source as the German file, so if it were loaded too, "Untitled"
    // could come back as "Senza titolo".
    ASSERT_TRUE(
        writeAll(dir() + "/app_it.ts", tsFile("it", "Ulvek_Nomira", message("Untitled", "Senza titolo"))));
    ASSERT_TRUE(dict.Load("de", dir()));

    // The text is both input and output: a hit overwrites it and returns true, a miss returns
    // false and leaves it as it was.
    QString text = "Untitled";
    EXPECT_TRUE(dict.Translate("Ulvek_Nomira§Untitled", text));
    EXPECT_EQ(text, "Unbenannt");
    text = "Open";
    EXPECT_FALSE(dict.Translate("Ulvek_Nomira§Open", text));
    EXPECT_EQ(text, "Open");
    EXPECT_FALSE(dict.Translate("Ulvek_Nomira§Old", text));
    // The context is part of the key.
    EXPECT_FALSE(dict.Translate("Catalog§Untitled", text));
    // This form has no flag for a miss. It returns the part of the key after the §, so callers get
    // the English text.
    EXPECT_EQ(dict.Translate("Catalog§Untitled"), "Untitled");
}

TEST_F(DictionaryTest, NoLanguageOrNoFolderLeavesEnglish)
{
    ASSERT_TRUE(
        writeAll(dir() + "/app_de.ts", tsFile("de", "Ulvek_Nomira", message("Untitled", "Unbenannt"))));
    EXPECT_FALSE(dict.Load("", dir()));
    EXPECT_EQ(dict.Translate("Ulvek_Nomira§Untitled"), "Untitled");
    EXPECT_FALSE(dict.Load("de", dir() + "/missing"));
    EXPECT_EQ(dict.EntryCount(), 0);
}

TEST_F(DictionaryTest, BadTranslationOfAFormatFallsBackToEnglish)
{
    // The last three entries are the counterpart to the bad ones: placeholders kept in order,
    // numbered ones swapped, and a "%%" that the translation drops.
    ASSERT_TRUE(writeAll(dir() + "/app_de.ts",
        tsFile("de", "Ulvek_Nomira",
            // one %s lost, one %d where %s stood, one extra
            message("Save changes to %s ?", "Änderungen speichern?")
                + message("'%s' is read-only", "'%d' ist schreibgeschützt")
                + message("Value %s", "Wert %s %s")
                + message("Unable to save '%s':\n%s", "„%s“ nicht gespeichert:\n%s")
                + message("%1 of %2", "%2 von %1") + message("100 %% done", "fertig"))));
    ASSERT_TRUE(dict.Load("de", dir()));

    // These must miss as if they had no entry. Used in a printf-style call, "'%d' ..." would read
    // a string argument as an integer, and "Wert %s %s" would read an argument that was not
    // passed.
    for (const char* english : { "Save changes to %s ?", "'%s' is read-only", "Value %s" }) {
        QString text = QString::fromUtf8(english);
        EXPECT_FALSE(dict.Translate(CDictionaryMng::MakeKey("Ulvek_Nomira", text), text)) << english;
        EXPECT_EQ(text, QString::fromUtf8(english));
    }
    // Same place holders: used; Qt's numbered ones may change order.
    EXPECT_EQ(dict.Translate("Ulvek_Nomira§Unable to save '%s':\n%s"),
        QString::fromUtf8("„%s“ nicht gespeichert:\n%s"));
    EXPECT_EQ(dict.Translate("Ulvek_Nomira§%1 of %2"), "%2 von %1");
    // "%%" is no place holder.
    EXPECT_EQ(dict.Translate("Ulvek_Nomira§100 %% done"), "fertig");
}

TEST(DictionaryPlaceholders, CanonicalForms)
{
    // Flags, width, precision and length stay part of the placeholder, so "%-8.2f" is listed whole
    // and not as "%f". "%%" prints a percent sign and takes no argument, so it is left out.
    EXPECT_EQ(
        CDictionaryMng::Placeholders("a %s b %-8.2f c %lld %%"), QStringList({ "%s", "%-8.2f", "%lld" }));
    // Numbered placeholders are listed in sorted order. "%2 then %1" and "%1 then %2" therefore
    // give the same list, which lets a translation reorder them.
    EXPECT_EQ(CDictionaryMng::Placeholders("%2 then %1"), QStringList({ "%1", "%2" }));
    EXPECT_EQ(CDictionaryMng::Placeholders("at 100 %"), QStringList());
}

TEST_F(DictionaryTest, BrokenFileIsRefusedWithItsLine)
{
    // The text stops inside the closing name tag, so it is not well-formed XML.
    ASSERT_TRUE(writeAll(
        dir() + "/bad_de.ts", "<?xml version=\"1.0\"?>\n<TS language=\"de\">\n<context>\n<name>X</nam"));
    EXPECT_FALSE(dict.Load("de", dir()));
    // Fatal on purpose: first() must not be called on an empty list.
    ASSERT_EQ(dict.LoadErrors().size(), 1);
    EXPECT_TRUE(dict.LoadErrors().first().contains("bad_de.ts:")) << qPrintable(dict.LoadErrors().first());
}

TEST_F(DictionaryTest, TemporaryDictionaryGoesAgain)
{
    ASSERT_TRUE(writeAll(dir() + "/tpl.ts", tsFile("de", "Template", message("Ramps", "Rampen"))));
    // The folder does not exist, so Load returns false and its result is not checked. The call
    // passes the language, and the entries come from LoadDic below.
    dict.Load("de", dir() + "/none");
    // The true flag marks the file's entries as temporary, and RemoveTempDic drops them again.
    ASSERT_TRUE(dict.LoadDic(dir() + "/tpl.ts", true));
    EXPECT_EQ(dict.Translate("Template§Ramps"), "Rampen");
    dict.RemoveTempDic();
    EXPECT_EQ(dict.Translate("Template§Ramps"), "Ramps");
}

TEST_F(DictionaryTest, BufferFormRefusesWhatDoesNotFit)
{
    ASSERT_TRUE(writeAll(dir() + "/c_de.ts", tsFile("de", "Catalog", message("Drive", "Antrieb"))));
    ASSERT_TRUE(dict.Load("de", dir()));
    // The last argument of the buffer form counts char16_t units, not bytes. "Antrieb" has 7 and
    // the terminating zero takes one more.
    char16_t small[7] = { u'x' };
    EXPECT_FALSE(dict.Translate("Catalog§Drive", small, 7)); // 7 characters need 8
    char16_t fits[8] = {};
    ASSERT_TRUE(dict.Translate("Catalog§Drive", fits, 8));
    EXPECT_EQ(QString::fromUtf16(fits), "Antrieb");
}

TEST_F(DictionaryTest, TranslatesTemplateTexts)
{
    // "Motor data" is used below both as a menu name and as a parameter name, so one entry shows
    // which element's name attribute gets translated. "Speed %s" loses its placeholder and must be
    // refused.
    ASSERT_TRUE(writeAll(dir() + "/t_de.ts",
        tsFile("de", "Template",
            message("Motor data", "Motordaten") + message("Start", "Starten")
                + message("Speed %s", "Drehzahl") + message("Jog mode", "Tippbetrieb"))));
    ASSERT_TRUE(dict.Load("de", dir()));
    CZelXml doc;
    ASSERT_TRUE(
        doc.LoadFromBuffer("<devicetemplate><deviceconfig>"
                           "<menus><menu id=\"1\" name=\"Motor data\"/></menus>"
                           "<commands><command id=\"1\" value=\"1\" descr=\"Start\"/></commands>"
                           "<parameters><par ipa=\"1\" name=\"Motor data\" descr=\"Speed %s\"/></parameters>"
                           "<customcommands><customcommand caption=\"Jog mode\" handler=\"jog\"/>"
                           "</customcommands>"
                           "</deviceconfig></devicetemplate>"));
    dict.TranslateXML(doc);
    CZelXmlNode node;
    // GoToXPath returns 0 when it finds a node and hands that node back through the second
    // argument.
    ASSERT_EQ(doc.GoToXPath("//menu", node), 0);
    EXPECT_EQ(node.NodeAttribute("name"), "Motordaten");
    ASSERT_EQ(doc.GoToXPath("//command", node), 0);
    EXPECT_EQ(node.NodeAttribute("descr"), "Starten");
    // The Service menu's and device toolbar's captions of the template's
    // own commands.
    ASSERT_EQ(doc.GoToXPath("//customcommand", node), 0);
    EXPECT_EQ(node.NodeAttribute("caption"), "Tippbetrieb");
    EXPECT_EQ(node.NodeAttribute("handler"), "jog");
    ASSERT_EQ(doc.GoToXPath("//par", node), 0);
    // Names are identifiers, not texts; a bad translation stays English.
    EXPECT_EQ(node.NodeAttribute("name"), "Motor data");
    EXPECT_EQ(node.NodeAttribute("descr"), "Speed %s");
}

TEST(ShippedDictionaries, EveryTranslationKeepsItsPlaceholders)
{
    // The dictionaries we ship must load, and none may be thrown away.
    for (const char* file : { "resources/catalog/Common/Dict/Ulvek_Nomira_de.ts",
             "resources/catalog/Common/Dict/Catalog_de.ts", "resources/catalog/Catalog/Ulvek/ULV_de.ts" }) {
        // A new dictionary for each file keeps LoadErrors to that file alone, so the failure
        // message names the right one.
        CDictionaryMng dict;
        dict.Load("de", "/nonexistent");
        ASSERT_TRUE(dict.LoadDic(apptest::sourcePath(file), false)) << file;
        EXPECT_TRUE(dict.LoadErrors().isEmpty()) << file;
    }
    // The second half loads the folder as a whole, by language, and looks up some texts with
    // placeholders. A translation refused for its placeholders would show up here as a miss.
    CDictionaryMng dict;
    ASSERT_TRUE(dict.Load("de", apptest::sourcePath("resources/catalog/Common/Dict")));
    for (const char* english : { "Save changes to %s ?", "'%s' is a read-only file.\nUnable to save",
             "Unable to save '%s':\n%s", "Error loading XML from QVT file:\n%s" }) {
        // Starts empty because the return value alone is tested; the English text is already in
        // the key.
        QString text;
        EXPECT_TRUE(dict.Translate(CDictionaryMng::MakeKey("Ulvek_Nomira", QString::fromUtf8(english)), text))
            << english;
    }
}

} // namespace
