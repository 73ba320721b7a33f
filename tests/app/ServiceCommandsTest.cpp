// The Service menu's file and its launcher. The launcher rows start a real
// tool (a shell script that writes the folder it runs in and each argument it
// got) and read what it wrote; refused rows must start nothing at all.
#include "app/ServiceCommands.h"

#include "AppTestSupport.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

using apptest::readAll;
using apptest::writeAll;

namespace {

// Checks how CServiceCommands reads its file and how it starts a tool. The first half feeds text
// to LoadFromData and compares the items, flattened by Describe, with expected strings. The second
// half builds a folder of script tools, puts one command line into such a file and calls Execute
// with the item's id. Ids count up from 55000 in file order, so the two halves rest on the same
// numbering. An accepted row is judged by the file the tool wrote, a refused one by the reason
// given and by the absence of that file.
struct IniRow {
    const char* name;
    QByteArray data;
    // "key|caption|command|id" per item
    QStringList items;
};

// One string per item, in order, so a single list comparison covers key, caption, command and id,
// and also shows a missing or extra item.
QStringList Describe(const CServiceCommands& commands)
{
    QStringList out;
    for (const auto& item : commands.Items())
        out << QStringLiteral("%1|%2|%3|%4").arg(item.key, item.caption, item.command).arg(item.id);
    return out;
}

class ServiceIniTest : public ::testing::TestWithParam<IniRow> { };

TEST_P(ServiceIniTest, Items)
{
    CServiceCommands commands;
    commands.LoadFromData(GetParam().data);
    EXPECT_EQ(Describe(commands), GetParam().items);
}

// 5 + 300 = 305 characters; the row that uses it expects the command back uncut.
const QString kLong = QStringLiteral("tool ") + QString(300, u'x');

// Caption lines make the items, and commands are looked up by key without regard to case. In
// lines_before_captions_count, Z=z stands before the header yet still comes first: Z gets 55000
// with the command zz, and A gets 55001 with none. In commands_header_is_exact the lower-case
// [commands] does not end the captions, so it and the A=x after it become items too, while the
// lookup does accept it as the section and gives both A items the command x.
INSTANTIATE_TEST_SUITE_P(Files, ServiceIniTest,
    ::testing::Values(
        IniRow { "crlf_bom_quotes_blank_lines",
            "\xEF\xBB\xBF[CAPTIONS]\r\nRomflash=Firmware \"download\"\r\nFaultlog=\"Fault "
            "log\"\r\n\r\n[COMMANDS]\r\n"
            "Romflash=Romflash.exe -p 1\r\nFaultlog=Faultlog\r\n",
            { "Romflash|Firmware download|Romflash.exe -p 1|55000", "Faultlog|Fault log|Faultlog|55001" } },
        IniRow { "line_without_equals_is_its_own_key",
            "[CAPTIONS]\nMemprobe\n[COMMANDS]\nMemprobe=Memprobe /x\n", { "Memprobe||Memprobe /x|55000" } },
        IniRow {
            "runs_of_equals_separate", "[CAPTIONS]\n==A==Cap=tion\n[COMMANDS]\nA=a\n", { "A|Cap|a|55000" } },
        IniRow { "no_commands_header_every_line_is_a_caption", "[CAPTIONS]\nA=a\n[X]\nB=b\n",
            { "A|a||55000", "[X]|||55001", "B|b||55002" } },
        IniRow { "lines_before_captions_count", "Z=z\n[CAPTIONS]\nA=a\n[COMMANDS]\nZ=zz\n",
            { "Z|z|zz|55000", "A|a||55001" } },
        IniRow { "captions_header_at_the_end", "A=a\n[CAPTIONS]", { "A|a||55000" } },
        IniRow { "captions_header_right_before_commands", "[CAPTIONS]\n[COMMANDS]\nA=a\n", {} },
        IniRow { "commands_section_case_and_blanks",
            "[CAPTIONS]\nRomflash = Flash\n[COMMANDS]\nROMFLASH = \"Rom flash\" /a\n",
            { "Romflash|Flash|\"Rom flash\" /a|55000" } },
        IniRow { "commands_header_is_exact", "[CAPTIONS]\nA=a\n[commands]\nA=x\n",
            { "A|a|x|55000", "[commands]|||55001", "A|x|x|55002" } },
        IniRow { "a_long_line_is_kept_whole", ("[CAPTIONS]\nT=t\n[COMMANDS]\nT=" + kLong + "\n").toUtf8(),
            { "T|t|" + kLong + "|55000" } },
        IniRow {
            "latin1_file", "[CAPTIONS]\nD=Diagnos\xe9\n[COMMANDS]\nD=d\n", { "D|Diagnos\u00e9|d|55000" } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceIni, TheThousandAndFirstItemGetsNoId)
{
    QByteArray data = "[CAPTIONS]\n";
    for (int i = 0; i < 1001; ++i)
        data += "K" + QByteArray::number(i) + "=Item " + QByteArray::number(i) + "\n";
    CServiceCommands commands;
    commands.LoadFromData(data);
    // The item at index 999 gets 55000 + 999 = 55999, the last id. The one at index 1000 is kept
    // in the list but has -1, so looking for 56000 finds nothing.
    ASSERT_EQ(commands.Items().size(), 1001u);
    EXPECT_EQ(commands.Items()[999].id, 55999);
    EXPECT_EQ(commands.Items()[1000].id, -1);
    EXPECT_EQ(commands.Find(55999), &commands.Items()[999]);
    EXPECT_EQ(commands.Find(56000), nullptr);
    EXPECT_EQ(commands.Find(54999), nullptr);
}

TEST(ServiceIni, AMissingFileGivesNoItems)
{
    CServiceCommands commands;
    // Items are loaded first, so the test shows that a failed Load also drops what was there
    // before.
    commands.LoadFromData("[CAPTIONS]\nA=a\n");
    EXPECT_FALSE(commands.Load(QStringLiteral("/nonexistent/ServiceCommands.ini")));
    EXPECT_TRUE(commands.Items().empty());
}

// ---- launcher ----

const QByteArray kTool = "#!/bin/sh\n"
                         "out=\"$1\"; shift\n"
                         "{ pwd -P; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$out.part\" && "
                         "mv \"$out.part\" \"$out\"\n";

// The folders in the paths passed here have not been made yet, so writeAll has to create them.
// False when the writing or the change of permissions fails.
bool WriteTool(const QString& path, bool executable = true)
{
    if (!writeAll(path, kTool))
        return false;
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        p |= QFile::ExeOwner;
    return QFile::setPermissions(path, p);
}

// Existence is enough to know the content is complete: the tool writes to a .part file and renames
// it at the end. Gives up with false after 20 seconds.
bool WaitForFile(const QString& path)
{
    QDeadlineTimer deadline(20000);
    while (!QFileInfo::exists(path)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

// Null and "" in expected differ: null means Execute must refuse, while "" means the tool runs and
// gets no argument besides the output file, as in exe_suffix_and_case.
struct LaunchRow {
    const char* name;
    const char* line; // OUT: the output file; ROOT: the tools folder; OUTSIDE: a folder beside it
    const char* root; // "" unset; "ROOT" the tools folder
    // the tool's output after its folder: one "[arg]" per argument; null: refused
    const char* expected;
    const char* why = ""; // refused: a word of the reason
};

class ServiceLaunchTest : public ::testing::TestWithParam<LaunchRow> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.filePath(QStringLiteral("tools dir")); // a blank in the root must not split anything
        outside_ = dir_.filePath(QStringLiteral("elsewhere"));
        ASSERT_TRUE(WriteTool(root_ + QStringLiteral("/argv-tool")));
        ASSERT_TRUE(WriteTool(root_ + QStringLiteral("/sub/argv-tool")));
        ASSERT_TRUE(WriteTool(root_ + QStringLiteral("/not-exec"), false));
        ASSERT_TRUE(WriteTool(outside_ + QStringLiteral("/outside-tool")));
        // One link leaves the tools folder and the other stays in it. Execute must judge where a
        // link leads, not where it lies: link-out is refused and link-in runs.
        ASSERT_TRUE(
            QFile::link(outside_ + QStringLiteral("/outside-tool"), root_ + QStringLiteral("/link-out")));
        ASSERT_TRUE(QFile::link(root_ + QStringLiteral("/argv-tool"), root_ + QStringLiteral("/link-in")));
    }

    QString Expand(QString text, const QString& out) const
    {
        // OUTSIDE has to be replaced before OUT, which it contains; otherwise OUTSIDE/outside-tool
        // would become the output path followed by SIDE/outside-tool. Matching is case-sensitive,
        // so names such as link-out stay as they are.
        return text.replace(QStringLiteral("OUTSIDE"), outside_)
            .replace(QStringLiteral("ROOT"), root_)
            .replace(QStringLiteral("OUT"), out);
    }

    QTemporaryDir dir_;
    QString root_;
    QString outside_;
};

TEST_P(ServiceLaunchTest, ToolGetsItsArgumentsLiterallyOrNothingStarts)
{
    const LaunchRow& row = GetParam();
    const QString out = dir_.filePath(QStringLiteral("out.txt"));
    // Quoted, so the output path remains one argument even if the temporary folder has a blank in
    // its name.
    const QString line = Expand(QString::fromUtf8(row.line), QStringLiteral("\"%1\"").arg(out));
    CServiceCommands commands;
    // The captions fix the ids used below: T is 55000 and Good is 55001.
    commands.LoadFromData(("[CAPTIONS]\nT=Tool\nGood=Good\n[COMMANDS]\nT=" + line + "\nGood=argv-tool \""
        + dir_.filePath(QStringLiteral("good.txt")) + "\" done\n")
                              .toUtf8());
    ASSERT_EQ(commands.Items().size(), 2u);
    // Loading must keep quotes and backslashes of a command, or the launch would test another line
    // than the row states.
    ASSERT_EQ(commands.Items()[0].command, line);
    const QString root = Expand(QString::fromUtf8(row.root), out);

    QString why;
    const bool started = commands.Execute(55000, root, &why);
    if (row.expected) {
        ASSERT_TRUE(started) << why.toStdString();
        ASSERT_TRUE(WaitForFile(out));
        // The script prints its folder with pwd -P, which resolves links, so the root is made
        // canonical as well. The folder is the root even for sub/argv-tool, not the tool's own
        // subfolder.
        const QString expected = QDir(root_).canonicalPath() + u'\n' + QString::fromUtf8(row.expected);
        EXPECT_EQ(QString::fromUtf8(readAll(out)), expected);
        return;
    }
    EXPECT_FALSE(started);
    EXPECT_TRUE(why.contains(QString::fromUtf8(row.why), Qt::CaseInsensitive)) << why.toStdString();
    EXPECT_EQ(
        CServiceCommands::ErrorText(line, why), QStringLiteral("Error executing ") + line + u'\n' + why);
    // A later good command runs and ends; the refused one never wrote.
    ASSERT_TRUE(commands.Execute(55001, root_, &why)) << why.toStdString();
    ASSERT_TRUE(WaitForFile(dir_.filePath(QStringLiteral("good.txt"))));
    EXPECT_FALSE(QFileInfo::exists(out));
}

// No shell reads the line: in literal_arguments the characters ; | * and > and the backquotes
// reach the tool as text. Double quotes group words, so "a b" arrives as [a b], and a backslash
// before a quote keeps the quote. In the program's name a backslash works as a slash, and
// ARGV-TOOL.EXE finds argv-tool. The row dotdot_inside is refused although its path would end
// inside the root: the two dots alone are enough.
INSTANTIATE_TEST_SUITE_P(Lines, ServiceLaunchTest,
    ::testing::Values(LaunchRow { "literal_arguments",
                          "argv-tool OUT \"a b\" c;d $(x) | * 'q' \"say \\\"hi\\\"\" %PATH% `id` >x", "ROOT",
                          "[a b]\n[c;d]\n[$(x)]\n[|]\n[*]\n['q']\n[say \"hi\"]\n[%PATH%]\n[`id`]\n[>x]\n" },
        LaunchRow { "backslash_subfolder", "sub\\argv-tool OUT x", "ROOT", "[x]\n" },
        LaunchRow { "exe_suffix_and_case", "ARGV-TOOL.EXE OUT", "ROOT", "" },
        LaunchRow { "link_inside", "link-in OUT y", "ROOT", "[y]\n" },
        LaunchRow { "root_unset", "argv-tool OUT", "", nullptr, "not set" },
        LaunchRow { "root_relative", "argv-tool OUT", "tools dir", nullptr, "absolute" },
        LaunchRow { "root_missing", "argv-tool OUT", "ROOT/none", nullptr, "absolute folder" },
        LaunchRow { "dotdot", "..\\elsewhere\\outside-tool OUT", "ROOT", nullptr, ".." },
        LaunchRow { "dotdot_inside", "sub/../argv-tool OUT", "ROOT", nullptr, ".." },
        LaunchRow { "absolute_outside", "OUTSIDE/outside-tool OUT", "ROOT", nullptr, "outside" },
        LaunchRow { "windows_absolute", "C:\\tools\\argv-tool OUT", "ROOT", nullptr, "C:" },
        LaunchRow { "link_out", "link-out OUT", "ROOT", nullptr, "outside" },
        LaunchRow { "not_executable", "not-exec OUT", "ROOT", nullptr, "not an executable" },
        LaunchRow { "a_folder", "sub OUT", "ROOT", nullptr, "not an executable" },
        LaunchRow { "missing", "nothing-here OUT", "ROOT", nullptr, "nothing-here" },
        LaunchRow { "empty", "", "ROOT", nullptr, "no program" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
