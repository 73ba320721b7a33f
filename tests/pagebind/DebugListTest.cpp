// The bindings report: its lines, and a file written whole or not at all.
#include "PagebindTestSupport.h"

#include "pagebind/HtmlDebugList.h"

#include <QFile>
#include <QTemporaryDir>

using namespace pagebind::testing;

namespace {

TEST(DebugList, ReportsEveryBindingWithADescriptor)
{
    LoadedPage page;
    ASSERT_TRUE(page.loadFile(QStringLiteral("controls.htm")));
    CDataElement edit;
    CHiddenParse(&edit, u"PAR=5,TYPE=DO,CMD=PU,ATTR=R,FRM=%.1f,REF=F,TARGET=next_page,DEFVALUE=3");
    CDataElement btn;
    CHiddenParse(&btn, u"PAR=6,CMD=ZZ,TYPE=Q");
    CCtrlElement a;
    a.element = page.element("edit");
    a.data = &edit;
    CCtrlElement b;
    b.element = page.element("btn");
    b.data = &btn;
    // This wrapper has its element but no data set. The list below also holds a null pointer, and
    // neither entry may leave a line or a gap in the report.
    CCtrlElement noDescriptor;
    noDescriptor.element = page.element("sel");

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bindings.txt"));
    QString error;
    ASSERT_TRUE(CHtmlDebugList::PrintControllList(file, { &a, nullptr, &noDescriptor, &b }, &error))
        << error.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Keys the texts leave out show their defaults, such as CHECKVAL 1 and REFRESH True. An
    // unknown word in CMD or TYPE is printed as Undefined, and next_page comes out upper-cased.
    // The whole file is compared, so order, blank lines and the text after the last control count
    // too.
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
        QStringLiteral("Control list\n----------------\n"
                       "NOME : EDIT\nTIPO : <Input/Text>\nCMD : PushUp\nATTRIBUTO : Sola lettura\n"
                       "TIPO PAR : Dig output\nFORMAT : %.1f\nREFRESH : False\nTARGET : NEXT_PAGE\n"
                       "DEFVALUE : 3\nCHECKVAL : 1\nUNCHECKVAL : 0\n\n"
                       "NOME : btn\nTIPO : <Input/Button>\nCMD : Undefined\nATTRIBUTO : Lettura/Scrittura\n"
                       "TIPO PAR : Undefined\nFORMAT : \nREFRESH : True\nTARGET : \n"
                       "DEFVALUE : 0\nCHECKVAL : 1\nUNCHECKVAL : 0\n\n"));
    // Twelve characters are the first line with its line break, which shows that the text starts
    // at the control, without the heading of the file.
    EXPECT_EQ(CHtmlDebugList::TraceElement(&a).left(12), u"NOME : EDIT\n");
    EXPECT_EQ(CHtmlDebugList::TraceElement(&noDescriptor), u"");
}

TEST(DebugList, EmptyNameDoesNothingAndAFailureIsTold)
{
    EXPECT_TRUE(CHtmlDebugList::PrintControllList(QString(), {}));
    QTemporaryDir dir;
    QString error;
    // The temporary folder exists but the folders below it do not, so the file cannot be opened.
    // The caller must learn this from both the result and the text.
    EXPECT_FALSE(CHtmlDebugList::PrintControllList(
        dir.filePath(QStringLiteral("no/such/folder/list.txt")), {}, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
