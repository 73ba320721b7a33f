// The command line of Ulvek_Nomira: which words are switches, which the file.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using Cmd = CQVNCommandLineInfo;

// One command line and the complete state expected after parsing it.
struct Row {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* name;
    QStringList args;
    Cmd::ShellCommand command;
    const char* file;
    bool embedded;
    bool automated;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class CommandLineTable : public ::testing::TestWithParam<Row> { };

TEST_P(CommandLineTable, ParsesAsExpected)
{
    const Row& row = GetParam();
    // Each case parses into a fresh object, so what a word does not set keeps its default; with no
    // words at all that is FileNew with both flags off.
    Cmd cmd;
    cmd.Parse(row.args);
    EXPECT_EQ(cmd.shellCommand, row.command) << qPrintable(cmd.error);
    EXPECT_EQ(cmd.fileName, QString::fromUtf8(row.file));
    EXPECT_EQ(cmd.runEmbedded, row.embedded);
    EXPECT_EQ(cmd.runAutomated, row.automated);
    // The error text and BadCommandLine go together: a bad line must explain itself, and a good
    // one must leave the text empty.
    EXPECT_EQ(cmd.error.isEmpty(), row.command != Cmd::BadCommandLine);
}

// A word counts as a switch only if it matches completely, in any letter case and with "/", "-" or
// "--" in front. "/Embeddingx" matches none and is therefore taken as a file, whereas an unknown
// word with dashes is an error. The flags are independent of the command: "pump.uln /Embedding"
// opens the file and sets runEmbedded. Help beats a file given before it, but two files, or
// registering and unregistering together, are refused.
INSTANTIATE_TEST_SUITE_P(Words, CommandLineTable,
    ::testing::Values(Row { "nothing", {}, Cmd::FileNew, "", false, false },
        Row { "relative_file", { "pump.uln" }, Cmd::FileOpen, "pump.uln", false, false },
        // An absolute path starts with "/" like a switch.
        Row { "absolute_file", { "/home/eng/pump.uln" }, Cmd::FileOpen, "/home/eng/pump.uln", false, false },
        Row {
            "path_named_like_nothing_known", { "/Embeddingx" }, Cmd::FileOpen, "/Embeddingx", false, false },
        Row { "embedding_any_case", { "/embedding" }, Cmd::FileNew, "", true, false },
        Row { "embedding_dash", { "-Embedding" }, Cmd::FileNew, "", true, false },
        Row { "automation", { "/Automation" }, Cmd::FileNew, "", false, true },
        Row { "automation_double_dash", { "--automation" }, Cmd::FileNew, "", false, true },
        Row { "regserver", { "/RegServer" }, Cmd::AppRegister, "", false, false },
        Row { "unregserver", { "-UNREGSERVER" }, Cmd::AppUnregister, "", false, false },
        Row {
            "saveto_ignored", { "/SAVETO:/tmp/x.uln", "pump.uln" }, Cmd::FileOpen, "pump.uln", false, false },
        Row { "saveto_lower_case", { "-saveto:anything" }, Cmd::FileNew, "", false, false },
        Row { "file_and_embedding", { "pump.uln", "/Embedding" }, Cmd::FileOpen, "pump.uln", true, false },
        Row { "help", { "--help" }, Cmd::ShowHelp, "", false, false },
        Row { "help_wins_over_file", { "pump.uln", "-h" }, Cmd::ShowHelp, "", false, false },
        Row { "unknown_option", { "--frobnicate" }, Cmd::BadCommandLine, "", false, false },
        Row { "two_files", { "a.uln", "b.uln" }, Cmd::BadCommandLine, "", false, false },
        Row { "reg_and_unreg", { "/RegServer", "/UnregServer" }, Cmd::BadCommandLine, "", false, false }),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Help has to work in a session without a display, so asking for it must be enough to make
// NeedsNoDisplay true.
TEST(CommandLine, HelpNeedsNoDisplayAndNamesTheSwitches)
{
    Cmd cmd;
    cmd.Parse({ "--help" });
    EXPECT_TRUE(cmd.NeedsNoDisplay());
    EXPECT_TRUE(Cmd::Usage().contains(QLatin1String("/RegServer")));
}

TEST(CommandLine, OnlyWindowlessStartsNeedNoDisplay)
{
    // The last line, "-x", is an unknown option: it ends in an error message and opens no window,
    // so it belongs with the others.
    const QList<QStringList> windowless = { { "/Embedding" }, { "/Automation" }, { "/RegServer" }, { "-x" } };
    for (const QStringList& args : windowless) {
        Cmd cmd;
        cmd.Parse(args);
        EXPECT_TRUE(cmd.NeedsNoDisplay()) << qPrintable(args.join(u' '));
    }
    // The counterpart: opening a file without an automation switch brings up the window, so a
    // display is required.
    Cmd interactive;
    interactive.Parse({ "pump.uln" });
    EXPECT_FALSE(interactive.NeedsNoDisplay());
}

} // namespace
