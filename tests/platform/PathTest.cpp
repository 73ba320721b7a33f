/*
 * Checks how paths are split, compared and looked up on a case-sensitive file system when names
 * may come with backslashes and in the wrong case. The CPath tests work mostly on strings, from a
 * table of paths and their expected parts; just the Exist test touches the disk. The resolve tests
 * build a small tree with links in a temporary folder, then ask for names relative to its base.
 * Each answer must be the spelling found on disk, or a refusal with a reason when the target is
 * missing or leads outside.
 */
#include "platform/Path.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// ---- CPath ----------------------------------------------------------------

struct SplitCase {
    const char16_t* path;
    // Says that the whole path names a folder, so the last component joins the folder part even
    // without a separator at its end.
    bool isFolder;
    // Asks for "." and ".." to be worked out in the text; without it "/a/../" stays as written.
    bool clean;
    const char16_t* folder;
    const char16_t* name;
    const char16_t* ext;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << qPrintable(QString::fromUtf16(c.path)) << (c.isFolder ? " (folder)" : "")
        << (c.clean ? " (clean)" : "");
}

class PathSplit : public ::testing::TestWithParam<SplitCase> { };

// Checks each part and also that the parts add up: PathName() must equal folder, name and
// extension joined with nothing between them. That works because the folder keeps its closing
// separator and the extension its dot.
TEST_P(PathSplit, Parts)
{
    const SplitCase& c = GetParam();
    const CPath p(QString::fromUtf16(c.path), c.isFolder, c.clean);
    const QString folder = QString::fromUtf16(c.folder);
    const QString file = QString::fromUtf16(c.name) + QString::fromUtf16(c.ext);
    EXPECT_TRUE(p.Drive().isEmpty());
    EXPECT_EQ(p.Path(), folder);
    EXPECT_EQ(p.DrivePath(), folder);
    EXPECT_EQ(p.Name(), QString::fromUtf16(c.name));
    EXPECT_EQ(p.Ext(), QString::fromUtf16(c.ext));
    EXPECT_EQ(p.FileName(), file);
    EXPECT_EQ(p.PathName(), folder + file);
    // The root and an empty folder are left out: the root keeps its only separator, which has a
    // test of its own, and an empty folder has nothing to chop.
    if (folder.size() > 1) {
        EXPECT_EQ(p.PathNoEnd(), folder.chopped(1));
    }
}

// The extension starts at the last dot, so "archive.tar.gz" splits into "archive.tar" and ".gz",
// but the leading dot of ".profile" belongs to the name. A ".." above the root is dropped, as
// there is nothing above it, while one at the start of a relative path has to stay. Backslashes
// come out as slashes.
const SplitCase kSplit[] = {
    { u"/opt/ulvek/bin/Ulvek_Nomira", false, true, u"/opt/ulvek/bin/", u"Ulvek_Nomira", u"" },
    { u"/opt/ulvek/bin/..\\Catalog\\", true, true, u"/opt/ulvek/Catalog/", u"", u"" },
    { u"/opt/ulvek/bin/../Catalog", true, true, u"/opt/ulvek/Catalog/", u"", u"" },
    { u"dev\\sub\\Drive1.QVT", false, true, u"dev/sub/", u"Drive1", u".QVT" },
    { u"archive.tar.gz", false, true, u"", u"archive.tar", u".gz" },
    { u"/home/u/.profile", false, true, u"/home/u/", u".profile", u"" },
    { u"/a/./b//c.txt", false, true, u"/a/b/", u"c", u".txt" },
    { u"/a/../b.txt", false, false, u"/a/../", u"b", u".txt" },
    { u"/../../x.uln", false, true, u"/", u"x", u".uln" },
    { u"../x.uln", false, true, u"../", u"x", u".uln" },
    { u"/cat/dev/", false, true, u"/cat/dev/", u"", u"" },
    { u"/", true, true, u"/", u"", u"" },
    { u"name.", false, true, u"", u"name", u"." },
};

INSTANTIATE_TEST_SUITE_P(Table, PathSplit, ::testing::ValuesIn(kSplit));

TEST(Path, RootKeepsItsSeparatorWithoutEnd)
{
    EXPECT_EQ(CPath(QStringLiteral("/"), true).PathNoEnd(), u"/");
    EXPECT_EQ(CPath(QStringLiteral("/x.uln")).PathNoEnd(), u"/");
}

// The base counts the same with or without a closing separator and with backslashes. A file
// elsewhere is reached by climbing with "..", a folder keeps its closing separator, and a path
// that is already relative comes back unchanged.
TEST(Path, BasedPath)
{
    const CPath file(QStringLiteral("/cat/dev/a.qvt"));
    EXPECT_EQ(file.BasedPath(QStringLiteral("/cat")), u"dev/a.qvt");
    EXPECT_EQ(file.BasedPath(QStringLiteral("/cat/")), u"dev/a.qvt");
    EXPECT_EQ(file.BasedPath(QStringLiteral("\\cat\\")), u"dev/a.qvt");
    EXPECT_EQ(file.BasedPath(QStringLiteral("/other")), u"../cat/dev/a.qvt");
    EXPECT_EQ(CPath(QStringLiteral("/cat/dev/"), true).BasedPath(QStringLiteral("/cat")), u"dev/");
    EXPECT_EQ(CPath(QStringLiteral("dev/a.qvt")).BasedPath(QStringLiteral("/cat")), u"dev/a.qvt");
}

TEST(Path, Exist)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("sub")));
    QFile f(tmp.filePath(QStringLiteral("sub/t.qvt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    const CPath file(tmp.filePath(QStringLiteral("sub/t.qvt")));
    EXPECT_TRUE(file.Exist());
    // Exist() takes the name exactly as spelled; the search that ignores case belongs to
    // pathutil::resolve.
    EXPECT_FALSE(CPath(tmp.filePath(QStringLiteral("sub/T.qvt"))).Exist());
    EXPECT_TRUE(CPath(tmp.filePath(QStringLiteral("sub")), true).Exist());
    EXPECT_FALSE(CPath(tmp.filePath(QStringLiteral("sub/t.qvt")), true).Exist()) << "a file is no folder";
    EXPECT_FALSE(CPath().Exist());
}

// Set() must leave nothing of the earlier path behind: the new value is a folder, so the old name
// and extension have to become empty.
TEST(Path, SetReplacesEverything)
{
    CPath p(QStringLiteral("/a/b/c.txt"));
    p.Set(QStringLiteral("d"), true);
    EXPECT_EQ(p.Path(), u"d/");
    EXPECT_TRUE(p.Name().isEmpty());
    EXPECT_TRUE(p.Ext().isEmpty());
}

// ---- pathutil::resolve ------------------------------------------------------

// root/
//   base/Templates/Drive1.qvt, base/Templates/pages/Main.htm
//   base/Dups/{DUP.txt, Dup.txt, dup.txt}, base/Only/Mixed.Txt
//   base/inner -> Templates          (stays inside)
//   base/escape -> ../outside        (leads out)
//   base/Escape2.qvt -> ../outside/secret.txt
//   base/dangling -> ../outside/new.txt (target missing)
//   outside/secret.txt
class PathResolve : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.isValid());
        // The temporary folder may itself be reached through a link, so its canonical form is
        // taken to make the expected paths comparable with resolved ones.
        root_ = QDir(tmp_.path()).canonicalPath();
        base_ = root_ + QStringLiteral("/base");
        for (const char* dir : { "base/Templates/pages", "base/Dups", "base/Only", "outside" })
            ASSERT_TRUE(QDir(root_).mkpath(QString::fromLatin1(dir)));
        // The three files in Dups differ only in case, so the tree needs a case-sensitive file
        // system.
        for (const char* file :
            { "base/Templates/Drive1.qvt", "base/Templates/pages/Main.htm", "base/Dups/DUP.txt",
                "base/Dups/Dup.txt", "base/Dups/dup.txt", "base/Only/Mixed.Txt", "outside/secret.txt" })
            touch(QString::fromLatin1(file));
        // A relative link target counts from the folder that holds the link, so "../outside" in
        // base leads to the folder beside it. The last link is made although its target does not
        // exist, which is the case it stands for.
        link(QStringLiteral("Templates"), QStringLiteral("base/inner"));
        link(QStringLiteral("../outside"), QStringLiteral("base/escape"));
        link(QStringLiteral("../outside/secret.txt"), QStringLiteral("base/Escape2.qvt"));
        link(QStringLiteral("../outside/new.txt"), QStringLiteral("base/dangling"));
    }

    void touch(const QString& rel)
    {
        QFile f(root_ + u'/' + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << rel.toStdString();
    }
    void link(const QString& target, const QString& rel)
    {
        ASSERT_TRUE(QFile::link(target, root_ + u'/' + rel)) << rel.toStdString();
    }

    QTemporaryDir tmp_;
    QString root_;
    QString base_;
};

struct ResolveCase {
    const char* why;
    const char16_t* name; // "%ROOT%" stands for the temporary folder
    // Refuses a result outside the base, whether "..", an absolute name or a link leads there.
    bool confine;
    // When false, missing last components are allowed, so a path for a new file can be resolved.
    bool mustExist;
    const char16_t* expected; // relative to %ROOT%; null: refused
};

void PrintTo(const ResolveCase& c, std::ostream* os)
{
    *os << c.why;
}

// PathResolve already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PathResolveTable : public PathResolve, public ::testing::WithParamInterface<ResolveCase> { };

TEST_P(PathResolveTable, Resolves)
{
    const ResolveCase& c = GetParam();
    QString name = QString::fromUtf16(c.name);
    // The table is static and can't know the temporary folder, so its absolute names carry a mark
    // that is filled in here.
    name.replace(QStringLiteral("%ROOT%"), root_);
    QString error;
    const auto got = pathutil::resolve(base_, name, { c.confine, c.mustExist }, &error);
    // A refusal needs both an empty result and an error text, so a caller can tell the user why.
    if (!c.expected) {
        EXPECT_FALSE(got.has_value()) << c.why << ": got " << got.value_or(QString()).toStdString();
        EXPECT_FALSE(error.isEmpty()) << c.why;
        return;
    }
    ASSERT_TRUE(got.has_value()) << c.why << ": " << error.toStdString();
    EXPECT_EQ(*got, root_ + u'/' + QString::fromUtf16(c.expected)) << c.why;
}

// An exact name beats a match in another case. For "dUp.TXT" none is exact, and DUP.txt wins over
// Dup.txt and dup.txt since capitals have the smaller code units. The result keeps the names of
// links, as in base/inner, though the check follows where they lead. For a new file the existing
// folders take their spelling from disk and the rest stays as typed. Windows absolute and network
// paths are refused even without confinement.
const ResolveCase kResolve[] = {
    { "exact, backslashes", u"Templates\\Drive1.qvt", true, true, u"base/Templates/Drive1.qvt" },
    { "mixed separators", u"Templates/pages\\Main.htm", true, true, u"base/Templates/pages/Main.htm" },
    { "case fallback in every component", u"TEMPLATES\\PAGES\\main.HTM", true, true,
        u"base/Templates/pages/Main.htm" },
    { "case fallback in the last component only", u"Only/mixed.txt", true, true, u"base/Only/Mixed.Txt" },
    { "exact name preferred among case twins", u"Dups/Dup.txt", true, true, u"base/Dups/Dup.txt" },
    { "case twins: smallest by code unit", u"dups/dUp.TXT", true, true, u"base/Dups/DUP.txt" },
    { "dot and dot-dot inside", u".\\Templates\\pages\\..\\.\\Drive1.qvt", true, true,
        u"base/Templates/Drive1.qvt" },
    { "dot-dot through a missing folder", u"nothing\\..\\Templates\\Drive1.qvt", true, true,
        u"base/Templates/Drive1.qvt" },
    { "drive-relative loses its drive", u"c:Templates\\Drive1.qvt", true, true,
        u"base/Templates/Drive1.qvt" },
    { "absolute inside the base", u"%ROOT%/base/templates/drive1.QVT", true, true,
        u"base/Templates/Drive1.qvt" },
    { "link that stays inside", u"inner\\Drive1.qvt", true, true, u"base/inner/Drive1.qvt" },
    { "missing file may be created", u"templates\\NewDir\\new.txt", true, false,
        u"base/Templates/NewDir/new.txt" },
    { "missing file refused when it must exist", u"Templates\\missing.qvt", true, true, nullptr },
    { "climbs out", u"..\\outside\\secret.txt", true, false, nullptr },
    { "climbs out from below", u"Templates\\..\\..\\outside\\secret.txt", true, false, nullptr },
    { "climbs out and back in is fine", u"..\\base\\Templates\\Drive1.qvt", true, true,
        u"base/Templates/Drive1.qvt" },
    { "base of a sibling with a common prefix", u"..\\base2\\x", true, false, nullptr },
    { "absolute outside the base", u"%ROOT%/outside/secret.txt", true, false, nullptr },
    { "Windows absolute path", u"C:\\Catalog\\Drive1.qvt", true, false, nullptr },
    { "Windows absolute path with slashes", u"c:/Catalog/Drive1.qvt", false, false, nullptr },
    { "network path", u"\\\\server\\share\\Drive1.qvt", false, false, nullptr },
    { "folder link leading out", u"escape\\secret.txt", true, true, nullptr },
    { "folder link leading out, new file", u"escape\\new.txt", true, false, nullptr },
    { "folder link leading out, case fallback", u"ESCAPE\\secret.txt", true, true, nullptr },
    { "file link leading out", u"escape2.qvt", true, true, nullptr },
    { "dangling link leading out", u"dangling", true, false, nullptr },
    { "empty name", u"", true, false, nullptr },
    { "not confined: climbing out allowed", u"..\\outside\\secret.txt", false, true, u"outside/secret.txt" },
    { "not confined: absolute with case fallback", u"%ROOT%/OUTSIDE/Secret.TXT", false, true,
        u"outside/secret.txt" },
    { "not confined: link followed", u"escape\\secret.txt", false, true, u"base/escape/secret.txt" },
};

INSTANTIATE_TEST_SUITE_P(Table, PathResolveTable, ::testing::ValuesIn(kResolve));

// Names relative to the current folder, which the test reads but never
// changes (it is shared by every thread of the process).
TEST_F(PathResolve, RelativeBaseIsTakenFromCurrentFolder)
{
    // Builds a relative name for the base from wherever the test happens to run, and asserts that
    // it is relative, as an absolute one would not test this case.
    const QString relativeBase = QDir::current().relativeFilePath(base_);
    ASSERT_TRUE(QDir::isRelativePath(relativeBase)) << relativeBase.toStdString();
    EXPECT_EQ(pathutil::resolve(relativeBase, QStringLiteral("templates\\drive1.qvt")).value_or(QString()),
        base_ + QStringLiteral("/Templates/Drive1.qvt"));
    // Without a base there is nothing to confine to.
    const QString relativeRoot = QDir::current().relativeFilePath(root_);
    // With an empty base the name counts from the current folder. It passes through BASE, found as
    // base by the case fallback, and leaves it again by "..".
    EXPECT_EQ(pathutil::resolve(QString(), relativeRoot + QStringLiteral("/BASE\\..\\outside\\secret.txt"))
                  .value_or(QString()),
        root_ + QStringLiteral("/outside/secret.txt"));
}

TEST_F(PathResolve, NulInNameRefused)
{
    // A C string ends at the NUL, so the system would see the name of the existing file and ignore
    // the rest; the name as a whole must be refused instead.
    const QString name = QStringLiteral("Templates/Drive1.qvt") + QChar(0) + QStringLiteral("x");
    EXPECT_FALSE(pathutil::resolve(base_, name).has_value());
}

TEST_F(PathResolve, BaseReachedThroughLinkStillConfines)
{
    // The base itself named through a link: canonical forms are compared.
    ASSERT_TRUE(QFile::link(base_, root_ + QStringLiteral("/baselink")));
    // No options are passed, so this also shows that confinement is on by default: the link that
    // leads out of the base is still refused.
    const QString linkedBase = root_ + QStringLiteral("/baselink");
    EXPECT_TRUE(pathutil::resolve(linkedBase, QStringLiteral("Templates\\Drive1.qvt")).has_value());
    EXPECT_FALSE(pathutil::resolve(linkedBase, QStringLiteral("escape\\secret.txt")).has_value());
}

TEST_F(PathResolve, IsInside)
{
    // Links are followed before the comparison, so a path through inner counts as inside and one
    // through escape does not. The base is inside itself.
    EXPECT_TRUE(pathutil::isInside(base_, base_ + QStringLiteral("/inner/Drive1.qvt")));
    EXPECT_TRUE(pathutil::isInside(base_, base_));
    EXPECT_FALSE(pathutil::isInside(base_, base_ + QStringLiteral("/escape/secret.txt")));
    // "base2" starts with the same letters as "base", so a plain comparison of prefixes would
    // wrongly accept it; the match has to end at a separator.
    EXPECT_FALSE(pathutil::isInside(base_, root_ + QStringLiteral("/base2/x")));
}

} // namespace
