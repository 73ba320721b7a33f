// Automation members that reach the system: programs started without a
// shell (quoting, exit codes, descriptors, reaping), Base64 files and the
// profile.
#include "AppTestSupport.h"
#include "app/ChildProcesses.h"
#include "app/QVNInterface.h"
#include "platform/Profile.h"

#include <QProcess>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace apptest;
namespace sc = ulvek::script;
using sc::InvokeKind;

// The expected words are plain C strings so that a row stays short; an empty list stands for a
// line that yields no word at all, not for one empty word.
struct SplitCase {
    const char* line;
    std::vector<const char*> argv;
};

// googletest finds this overload by argument-dependent lookup and prints the command line itself
// for a failed case, instead of a dump of the struct's bytes.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.line;
}

class SplitCommandLine : public ::testing::TestWithParam<SplitCase> { };

TEST_P(SplitCommandLine, FollowsTheWindowsQuotingRules)
{
    // The lists are compared whole, so a missing word, an extra empty one or a changed order fails
    // as well as wrong text.
    QStringList want;
    for (const char* a : GetParam().argv)
        want << QString::fromUtf8(a);
    EXPECT_EQ(childproc::SplitCommandLine(QString::fromUtf8(GetParam().line)), want);
}

INSTANTIATE_TEST_SUITE_P(Lines, SplitCommandLine,
    ::testing::Values(SplitCase { "prog a b", { "prog", "a", "b" } },
        SplitCase { "  prog\t a  ", { "prog", "a" } },
        SplitCase { R"("my prog" "a b" c)", { "my prog", "a b", "c" } },
        SplitCase { R"(prog a\\b a\"b)", { "prog", R"(a\\b)", R"(a"b)" } },
        SplitCase { R"(prog "a\\" b)", { "prog", R"(a\)", "b" } },
        SplitCase { R"(prog "a\\\"b")", { "prog", R"(a\"b)" } },
        SplitCase { R"(prog "say ""hi""")", { "prog", R"(say "hi")" } },
        SplitCase { R"(C:\bin\prog.exe x)", { R"(C:\bin\prog.exe)", "x" } },
        SplitCase { R"(prog a"b c"d)", { "prog", "ab cd" } }, SplitCase { "", {} }));

class SystemMembers : public ::testing::Test {
protected:
    using DISPID = sc::DISPID;
    // Finds the table row for the id and hands it to the script layer's InvokeMember with the
    // fixture's object. The id has to be in the table, because the row is used directly. The
    // message text is dropped; the tests judge the HRESULT and the out value.
    sc::HRESULT call(DISPID id, InvokeKind kind, std::vector<Variant> args, Variant& result)
    {
        QString message;
        const automation::MemberRow* row = automation::FindMember(id);
        return sc::InvokeMember(m_object, row->info, kind, std::move(args), result, message);
    }
    // Members are addressed by number, as FindMember expects. If a number in the table moves, the
    // calls here reach another member, so the two have to change together.
    static constexpr DISPID kExeCommand = 28, kWaitProcessEnd = 63, kRegistryKey = 17, kEncode = 93,
                            kDecode = 94;
    // Neither a document nor a frame is given; the members called in these tests have to work
    // without them.
    CQVNInterface m_object { nullptr, nullptr };
    QTemporaryDir m_tmp;
};

TEST_F(SystemMembers, ExeCommandWaitsForTheExitCodeAndLeavesNoZombie)
{
    Variant code;
    // With the second argument true the call blocks until the program ends, so its out value is
    // the exit code.
    ASSERT_EQ(
        call(kExeCommand, InvokeKind::Method, { Variant("/bin/sh -c \"exit 7\""), Variant(true) }, code),
        sc::S_OK);
    EXPECT_EQ(code, Variant(uint32_t(7)));

    // Without wait: the pid; its exit code comes from WaitProcessEnd.
    Variant pid;
    // A bare program name this time, so the start also has to find sh without being given its
    // folder.
    ASSERT_EQ(call(kExeCommand, InvokeKind::Method, { Variant("sh -c \"exit 5\""), Variant(false) }, pid),
        sc::S_OK);
    // A later check builds a /proc path from this number, which makes sense only for a real pid.
    ASSERT_GT(pid.ui4(), 0u);
    Variant waited;
    EXPECT_EQ(call(kWaitProcessEnd, InvokeKind::Method, { Variant(pid.ui4()) }, waited), sc::S_OK);
    EXPECT_EQ(waited, Variant(uint32_t(5)));
    // Reaped: no zombie is left under that pid.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(pid.ui4())));

    // A program that cannot start gives -1.
    Variant none;
    // A failed start is told through the out value alone: the call still answers S_OK, and -1
    // appears as the unsigned 32-bit 0xFFFFFFFF.
    EXPECT_EQ(call(kExeCommand, InvokeKind::Method, { Variant("/no/such/program"), Variant(true) }, none),
        sc::S_OK);
    EXPECT_EQ(none, Variant(uint32_t(0xFFFFFFFFu)));
}

TEST_F(SystemMembers, ExeCommandChildInheritsOnlyTheStandardDescriptors)
{
    // A descriptor without close-on-exec, as a library might leave one.
    const int fd = ::open("/dev/null", O_RDONLY);
    // The descriptor must lie above 0, 1 and 2, because those are meant to reach the child and
    // would prove nothing.
    ASSERT_GE(fd, 3);
    const QString out = m_tmp.path() + "/fds";
    Variant code;
    // The double quotes are taken off by the command line splitting, while the single quotes reach
    // the shell and keep the path in one piece. The redirection makes the output file descriptor 1
    // of ls, so it adds no further entry to the list.
    const QString line = QStringLiteral("/bin/sh -c \"ls /proc/self/fd > '%1'\"").arg(out);
    ASSERT_EQ(call(kExeCommand, InvokeKind::Method, { Variant(line), Variant(true) }, code), sc::S_OK);
    ::close(fd);
    EXPECT_EQ(code, Variant(uint32_t(0)));
    // ls sees 0, 1, 2 and the folder it reads.
    const QStringList fds = QString::fromUtf8(readAll(out)).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(fds.size(), 4) << qPrintable(fds.join(' '));
    EXPECT_FALSE(fds.contains(QString::number(fd))) << qPrintable(fds.join(' '));
}

TEST_F(SystemMembers, QProcessChildrenAreNotTaken)
{
    // This child ends on its own while ExeCommand waits for another one. If that wait collected
    // whichever child ended first, QProcess would lose the exit code 9 it asks for below.
    QProcess p;
    p.start("/bin/sh", { "-c", "exit 9" });
    ASSERT_TRUE(p.waitForStarted());
    Variant code;
    ASSERT_EQ(
        call(kExeCommand, InvokeKind::Method, { Variant("/bin/sh -c \"exit 1\""), Variant(true) }, code),
        sc::S_OK);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 9);
}

TEST_F(SystemMembers, DecodeBase64ToFileKeepsTheOldFileOnBadText)
{
    const QString file = m_tmp.path() + "/out.bin";
    ASSERT_TRUE(writeAll(file, "old content"));
    Variant ok;
    // The text is good up to its padding and bad only at the end. The target must keep its old
    // bytes, so it may not be emptied before the whole text has been accepted.
    EXPECT_EQ(call(kDecode, InvokeKind::Method, { Variant("aGVsbG8=!!"), Variant(file) }, ok), sc::E_FAIL);
    EXPECT_EQ(readAll(file), QByteArray("old content"));
    EXPECT_EQ(call(kDecode, InvokeKind::Method, { Variant("aGVsbG8="), Variant(file) }, ok), sc::S_OK);
    EXPECT_EQ(ok, Variant(true));
    EXPECT_EQ(readAll(file), QByteArray("hello"));
    Variant text;
    // Encoding the file just written has to give the very text it came from, so the two members
    // are each other's inverse here.
    EXPECT_EQ(call(kEncode, InvokeKind::Method, { Variant(file) }, text), sc::S_OK);
    EXPECT_EQ(text, Variant("aGVsbG8="));
    EXPECT_EQ(call(kEncode, InvokeKind::Method, { Variant(m_tmp.path() + "/missing") }, text), sc::E_FAIL);
}

TEST_F(SystemMembers, RegistryKeyFailsWhenTheProfileRefuses)
{
    const QString ini = m_tmp.path() + "/p.ini";
    ASSERT_TRUE(writeAll(ini, "[HTML]\n"));
    ASSERT_TRUE(AppProfile().load(ini));
    // The profile is one object shared by the whole test program. With write-through on, an
    // accepted value reaches the file without a separate save, which the check of the file's text
    // below relies on.
    AppProfile().setWriteThrough(true);
    Variant r;
    // For a put the index arguments come first, key and then section, and the new value is last.
    EXPECT_EQ(
        call(kRegistryKey, InvokeKind::Put, { Variant("Key"), Variant(""), Variant("v") }, r), sc::S_OK);
    EXPECT_EQ(call(kRegistryKey, InvokeKind::Get, { Variant("Key"), Variant("") }, r), sc::S_OK);
    EXPECT_EQ(r, Variant("v"));
    // Each refused put would break the line format of the profile: "=" ends a key, "]" ends a
    // section header, and a line break in the value would start a new line.
    EXPECT_EQ(
        call(kRegistryKey, InvokeKind::Put, { Variant("a=b"), Variant(""), Variant("v") }, r), sc::E_FAIL);
    EXPECT_EQ(
        call(kRegistryKey, InvokeKind::Put, { Variant("Key"), Variant("S]x"), Variant("v") }, r), sc::E_FAIL);
    EXPECT_EQ(
        call(kRegistryKey, InvokeKind::Put, { Variant("Key"), Variant(""), Variant("a\nb") }, r), sc::E_FAIL);
    EXPECT_TRUE(QString::fromUtf8(readAll(ini)).contains("Key=v"));
    // The shared profile is put back in this order so that clearing it is not written through, and
    // later tests do not write into a folder that is deleted with the fixture.
    AppProfile().setWriteThrough(false);
    AppProfile().clear();
}

} // namespace
