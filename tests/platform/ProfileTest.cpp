/*
 * Exercises CProfile, the store for INI settings, mostly on text in memory: loadFromData takes the
 * bytes, entries are read and changed by section and key, and toData returns the text to save.
 * Tables of rows drive name lookup, number parsing and the stability of load followed by save. The
 * tests with a real file work in a temporary folder and turn write-through on, so a write reaches
 * the disk with no separate save call. The last one goes through the program-wide profile and has
 * to reset it when done.
 */
#include "platform/Profile.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A profile as the programs and users leave it: comments, blank lines, odd
// spacing, a section with a backslash, a line that is no entry at all.
const char* const kSample = "; written by hand\n"
                            "[Trace]\n"
                            "TraceEnable=1\n"
                            "Tracemask = 0xff \n"
                            "\n"
                            "[Settings\\Column]\n"
                            "; widths\n"
                            "COL1=120\n"
                            "this line is no entry\n"
                            "[broken header\n"
                            "ShowCol=65535\n"
                            "\n"
                            "[Debug]\n"
                            "Script debugging=1\n"
                            "Padded=\"  two spaces  \"\n";

// Returns a marker text for a file that cannot be opened, so a comparison with expected bytes
// shows a missing file as something other than an empty one.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

TEST(Profile, UnchangedProfileSavesByteForByte)
{
    // Equality needs the lines to be kept as they were read. Rebuilding "Tracemask = 0xff " from
    // its key and value would lose the blanks, and the line that is no entry would vanish.
    CProfile p;
    p.loadFromData(kSample);
    EXPECT_EQ(p.toData(), QByteArray(kSample));
}

TEST(Profile, CrLfFilesKeepTheirLineEnds)
{
    CProfile p;
    p.loadFromData("[A]\r\nx=1\r\n");
    // The caller gives no line end, so the new line has to take CR LF from the lines already
    // loaded.
    ASSERT_TRUE(p.writeString("A", "y", "2"));
    EXPECT_EQ(p.toData(), QByteArray("[A]\r\nx=1\r\ny=2\r\n"));
}

struct LookupRow {
    const char* section;
    const char* key;
    const char* expected; // nullptr: absent, the default comes back
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type. Failures then name the row instead of dumping its bytes.
void PrintTo(const LookupRow& c, std::ostream* os)
{
    *os << c.section << "/" << c.key;
}

class ProfileLookup : public ::testing::TestWithParam<LookupRow> { };

TEST_P(ProfileLookup, NamesCompareWithoutCase)
{
    CProfile p;
    p.loadFromData(kSample);
    const LookupRow& row = GetParam();
    // The default is a text that no sample value equals, so an absent key cannot be mistaken for a
    // stored one.
    const QString got = p.getString(row.section, row.key, QStringLiteral("<default>"));
    EXPECT_EQ(got, row.expected ? QString::fromUtf8(row.expected) : QStringLiteral("<default>"));
}

INSTANTIATE_TEST_SUITE_P(Rows, ProfileLookup,
    ::testing::Values(LookupRow { "Trace", "TraceEnable", "1" }, LookupRow { "TRACE", "traceenable", "1" },
        LookupRow { "trace", "TRACEMASK", "0xff" }, // blanks around key and value dropped
        LookupRow { "settings\\column", "col1", "120" },
        LookupRow { "Settings/Column", "COL1", nullptr }, // the backslash is part of the name
        LookupRow { "Settings", "COL1", nullptr },
        // a header without its bracket is no header: the key stays in the section before
        LookupRow { "Settings\\Column", "ShowCol", "65535" },
        LookupRow { "Settings\\Column", "this line is no entry", nullptr },
        LookupRow { "Debug", "script DEBUGGING", "1" }, LookupRow { "Debug", "Padded", "  two spaces  " },
        LookupRow { "Nowhere", "x", nullptr }));

struct IntRow {
    const char* stored;
    int expected;
};

void PrintTo(const IntRow& c, std::ostream* os)
{
    *os << '"' << c.stored << '"';
}

class ProfileInt : public ::testing::TestWithParam<IntRow> { };

TEST_P(ProfileInt, ParsesLikeTheWindowsProfile)
{
    CProfile p;
    // The stored text goes in raw after "k=", so blanks and quotes reach the parser just as a file
    // would hold them.
    p.loadFromData(QByteArray("[S]\nk=") + GetParam().stored + "\n");
    EXPECT_EQ(p.getInt("S", "k", 77), GetParam().expected) << GetParam().stored;
}

// Parsing stops at the first character that does not fit: "12abc" gives 12 and "1.5" gives 1. Text
// without digits gives 0, not the default 77, which is left for an empty value. 4294967295 is 32
// one bits, which read as a signed int are -1.
INSTANTIATE_TEST_SUITE_P(Rows, ProfileInt,
    ::testing::Values(IntRow { "42", 42 }, IntRow { "  42  ", 42 }, IntRow { "12abc", 12 },
        IntRow { "-5", -5 }, IntRow { "+7", 7 }, IntRow { "0xffff", 0xffff }, IntRow { "0XFF", 255 },
        IntRow { "0x", 0 }, IntRow { "abc", 0 }, IntRow { "", 77 }, // present but empty: the default
        IntRow { "\"5\"", 5 }, IntRow { "4294967295", -1 }, IntRow { "0xffffffff", -1 },
        IntRow { "1.5", 1 }));

TEST(Profile, MissingKeyGivesTheDefault)
{
    CProfile p;
    p.loadFromData(kSample);
    // ShowCol=65535 stands in the same section and equals 0xFFFF, so the number alone could not
    // tell a false match on the shorter name from the default. The check with contains can.
    EXPECT_EQ(p.getInt("Settings\\Column", "ShowCol2", 0xFFFF), 0xFFFF);
    EXPECT_FALSE(p.contains("Settings\\Column", "ShowCol2"));
}

TEST(Profile, WritesKeepCommentsOrderAndSpelling)
{
    CProfile p;
    p.loadFromData(kSample);
    ASSERT_TRUE(p.writeInt("trace", "TRACEENABLE", 0)); // existing: its spelling stays
    ASSERT_TRUE(p.writeString("Settings\\Column", "COL2", "80")); // new: after the last entry
    ASSERT_TRUE(p.writeString("PRINT", "COL3", "1")); // new section at the end
    ASSERT_TRUE(p.deleteKey("DEBUG", "padded"));
    // COL2 lands before the blank line that ends its section, not after it. The deleted entry
    // takes its whole line along, and the new section gets a blank line in front.
    EXPECT_EQ(p.toData(),
        QByteArray("; written by hand\n"
                   "[Trace]\n"
                   "TraceEnable=0\n"
                   "Tracemask = 0xff \n"
                   "\n"
                   "[Settings\\Column]\n"
                   "; widths\n"
                   "COL1=120\n"
                   "this line is no entry\n"
                   "[broken header\n"
                   "ShowCol=65535\n"
                   "COL2=80\n"
                   "\n"
                   "[Debug]\n"
                   "Script debugging=1\n"
                   "\n"
                   "[PRINT]\n"
                   "COL3=1\n"));
    // The names left over come back in file order with the spelling of their headers, although the
    // section to delete was named in another case.
    ASSERT_TRUE(p.deleteSection("settings\\COLUMN"));
    EXPECT_EQ(p.sections(), QStringList({ "Trace", "Debug", "PRINT" }));
}

TEST(Profile, ValuesRoundTripThroughAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("sub/Ulvek_Nomira.ini"); // the folder is made on save
    // Each value is a trap for a line format. Loading trims outer blanks and strips a pair of
    // quotes, so such values must be protected when written. The empty one has to come back empty
    // and not as the default.
    const QStringList values { "plain", "  leading and trailing  ", "\"quoted\"", "'single'", "", "a=b;c",
        QString::fromUtf8("Prüfstand ± 5 °C"), "C:\\Ulvek\\Catalog\\" };
    {
        // The inner scope ends the first profile before the second loads, so what the second sees
        // can only come from the file.
        CProfile p;
        ASSERT_TRUE(p.load(path)); // missing file: empty profile
        p.setWriteThrough(true);
        for (int i = 0; i < values.size(); ++i)
            ASSERT_TRUE(p.writeString("Settings", QStringLiteral("V%1").arg(i), values[i]));
    }
    CProfile q;
    ASSERT_TRUE(q.load(path));
    // Reading asks for "settings" and "v0" where "Settings" and "V0" were written, so the lookup
    // without case is covered for loaded files too.
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(q.getString("settings", QStringLiteral("v%1").arg(i), "<none>"), values[i]) << i;
}

TEST(Profile, RefusesWhatAnIniLineCannotHold)
{
    // Each of these would read back as something else. A key "k=v" with value "x" gives the line
    // "k=v=x", which splits into key "k" and value "v=x"; a "]" in a section name would close the
    // header early, and a key starting with "[" would look like a header.
    CProfile p;
    EXPECT_FALSE(p.writeString("S", "k", "two\nlines"));
    EXPECT_FALSE(p.writeString("S", "k=v", "x"));
    EXPECT_FALSE(p.writeString("S", "", "x"));
    EXPECT_FALSE(p.writeString("S]x", "k", "x"));
    EXPECT_FALSE(p.writeString("", "k", "x"));
    EXPECT_FALSE(p.writeString("S", "[k", "x"));
    // A refused write must leave nothing behind, not even an empty [S] section.
    EXPECT_TRUE(p.toData().isEmpty());
}

// Load then save settles at once: the second save writes what the first
// wrote, and both loads see the same entries. Rows are files seen in the
// wild or found by fuzzing.
struct SettleRow {
    const char* why;
    QByteArray file;
};

void PrintTo(const SettleRow& row, std::ostream* os)
{
    *os << row.why;
}

class ProfileSettles : public ::testing::TestWithParam<SettleRow> { };

TEST_P(ProfileSettles, SecondSaveWritesWhatTheFirstWrote)
{
    // Flattens a profile to "section/key=value" texts in the order of its sections and keys, so
    // comparing two lists also compares the order.
    const auto entries = [](const CProfile& p) {
        QStringList all;
        for (const QString& s : p.sections())
            for (const QString& k : p.keys(s))
                all << s + u'/' + k + u'=' + p.getString(s, k);
        return all;
    };
    CProfile first;
    first.loadFromData(GetParam().file);
    const QByteArray saved = first.toData();
    CProfile second;
    second.loadFromData(saved);
    // Equal bytes alone would not be enough: a first save that altered a value could still be
    // stable from then on. Comparing the entries of both loads catches that.
    EXPECT_EQ(second.toData(), saved);
    EXPECT_EQ(entries(second), entries(first));
}

// The saved text may differ from the input; it only has to stay the same from the first save on.
// Tests are named by row index because GoogleTest names cannot hold the blanks of the
// descriptions.
INSTANTIATE_TEST_SUITE_P(Rows, ProfileSettles,
    ::testing::Values(SettleRow { "stray CR before the last line end", "[A]\nx=1\n\r\r" },
        SettleRow { "stray CR at the end of the file", "[A]\nx=1\r" },
        SettleRow { "one CR LF line in an LF file", "[A]\nx=1\r\ny=2\n" },
        SettleRow { "CR CR LF in a CR LF file", "[A]\r\nx=1\r\r\ny=2\r\n" },
        SettleRow { "CR inside a line", "[A]\nx=1\r2\n" },
        SettleRow { "two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF[A]\nx=1\n" },
        SettleRow { "three byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF[A]\nx=1\n" },
        SettleRow { "one byte-order mark", "\xEF\xBB\xBF[A]\nx=1\n" },
        SettleRow { "byte-order mark in Latin-1 text", "\xEF\xBB\xBF[A]\nx=\xfc\n" }),
    [](const ::testing::TestParamInfo<SettleRow>& info) { return "Row" + std::to_string(info.index); });

TEST(Profile, ByteOrderMarkIsKeptAndNotPartOfTheFirstLine)
{
    CProfile p;
    // Were the mark taken as part of the first line, that line would not start with "[" and x
    // would belong to no section.
    p.loadFromData("\xEF\xBB\xBF[A]\nx=1\n");
    EXPECT_EQ(p.getString("A", "x"), "1");
    EXPECT_EQ(p.toData(), QByteArray("\xEF\xBB\xBF[A]\nx=1\n"));
}

TEST(Profile, LatinOneFileIsRead)
{
    CProfile p;
    // The literal is split after \xfc because a hex escape takes every hex digit that follows, and
    // the "f" of "fung" is one. The byte 0xfc cannot occur in UTF-8, so the text has to be read as
    // Latin-1.
    p.loadFromData("[Settings]\nLastOpenDir=C:\\Pr\xfc"
                   "fung\n"); // ANSI from an older installation
    EXPECT_EQ(p.getString("Settings", "LastOpenDir"), QString::fromUtf8("C:\\Prüfung"));
}

TEST(Profile, FailedSaveKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("p.ini");
    const QByteArray old = "[Settings]\nDebug=1\n";
    ASSERT_TRUE(WriteFileAtomically(path, old));
    CProfile p;
    ASSERT_TRUE(p.load(path));
    p.setWriteThrough(true);

    // A file size limit makes the write fail the way a full disk does, for root too.
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call returns an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so an unprivileged process may raise
    // the soft one again afterwards.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = p.writeString("Settings", "CatalogPath", QString(200, u'x'));
    // The limit holds for the whole process, so it is lifted before the checks below and before
    // anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(fileBytes(path), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { "p.ini" }); // no temporary left
}

// A profile that exists but cannot be read (no read permission, an I/O
// error) must not be replaced by the few settings changed after it.
TEST(Profile, AnUnreadableFileIsNotReplacedByWritingThrough)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("p.ini");
    const QByteArray old = "[Settings]\nCatalogPath=/srv/catalog\n";
    ASSERT_TRUE(WriteFileAtomically(path, old));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0200), 0); // write-only
    // Root reads anything: the profile is then used by an unprivileged child.
    const bool asRoot = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    if (asRoot) {
        // The child must be able to enter the folder and create files in it. Otherwise a write
        // could fail for lack of folder rights and prove nothing about the profile.
        ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);
    }
    // Gives 0 only if load and write both report failure while the new value can still be read
    // from memory. It is a number because it may have to travel as an exit status.
    const auto use = [&] {
        CProfile p;
        p.setWriteThrough(true);
        const bool loaded = p.load(path);
        const bool written = p.writeString("Settings", "Lang", "DE");
        return !loaded && !written && p.getString("Settings", "Lang") == u"DE" ? 0 : 1;
    };
    int result = 0;
    if (asRoot) {
        // The group is dropped before the user, since without root the group could no longer be
        // changed. The child leaves with _exit, so no destructor runs there and the temporary
        // folder stays for the parent.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 ? use() : 2);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        result = WEXITSTATUS(status);
    } else {
        result = use();
    }
    EXPECT_EQ(result, 0) << "2: could not drop root; 1: the load or the write reported success";
    EXPECT_EQ(fileBytes(path), old);
}

TEST(Profile, AppProfileWritesThrough)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Ulvek_Nomira.ini");
    // The file does not exist yet, which counts as success here just as it does for load.
    ASSERT_TRUE(SetAppProfilePath(path));
    ASSERT_TRUE(WriteProfileInt("Settings", "Debug", 1));
    ASSERT_TRUE(WriteProfileString("Dictionary", "Lang", "DE"));
    EXPECT_EQ(GetProfileInt("SETTINGS", "debug", 0), 1);
    EXPECT_EQ(fileBytes(path), QByteArray("[Settings]\nDebug=1\n\n[Dictionary]\nLang=DE\n"));
    // The program-wide profile outlives this test, so it is emptied and loses its path before the
    // temporary folder goes away.
    AppProfile().clear();
    AppProfile().setPath({});
}
