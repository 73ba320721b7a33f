// The catalog folder rule the main program and the drive simulator share, as
// rows: first match wins, relative folders are the program folder's.
#include "platform/ProgramFolders.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct CatalogRow {
    const char* what;
    QString profile; // Settings/CatalogPath of the user's profile
    QString beside; // the same key beside the program
    QString expected;
    // True when one of the two settings named the folder, false when the default was taken.
    bool configured;
};

void PrintTo(const CatalogRow& r, std::ostream* os)
{
    *os << r.what;
}

class CatalogFolderRule : public ::testing::TestWithParam<CatalogRow> { };

TEST_P(CatalogFolderRule, FirstMatchWins)
{
    // The program folder is passed with its closing slash, and each expected path ends in one too,
    // whether or not the setting did.
    const CatalogRow& r = GetParam();
    const programfolders::CatalogFolder found
        = programfolders::catalogFolderFrom(r.profile, r.beside, QStringLiteral("/opt/ulvek/Ulvek_Nomira/"));
    EXPECT_EQ(found.path, r.expected);
    EXPECT_EQ(found.configured, r.configured);
}

// Relative settings are resolved and cleaned: "../Catalog" from /opt/ulvek/Ulvek_Nomira/ becomes
// /opt/ulvek/Catalog/. In the last row the text has 301 characters and is cut to 260, the slash
// and 259 letters; the closing slash is added after the cut.
INSTANTIATE_TEST_SUITE_P(Rows, CatalogFolderRule,
    ::testing::Values(
        CatalogRow { "the profile wins", "/data/Catalog", "/elsewhere", "/data/Catalog/", true },
        CatalogRow { "beside the program when the profile names none", "", "/data/Cat/", "/data/Cat/", true },
        CatalogRow {
            "a relative folder is the program folder's", "", "../Catalog", "/opt/ulvek/Catalog/", true },
        CatalogRow {
            "a relative folder in the profile too", "sub/Cat", "", "/opt/ulvek/Ulvek_Nomira/sub/Cat/", true },
        CatalogRow { "the default beside the program", "", "", "/opt/ulvek/Catalog/", false },
        CatalogRow { "the folder beside the program is cut at 260 characters", "", "/" + QString(300, u'a'),
            "/" + QString(259, u'a') + "/", true }),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// Without a profile's folder: the first default folder that holds a catalog.
struct DefaultRow {
    const char* what;
    QString programFolder;
    QString buildTree;
    QStringList withCatalog; // the folders that hold one
    QString expected;
    bool dataBeside; // the program data folder is <expected>../Ulvek_Nomira/
};

void PrintTo(const DefaultRow& r, std::ostream* os)
{
    *os << r.what;
}

class CatalogDefaultFolders : public ::testing::TestWithParam<DefaultRow> { };

TEST_P(CatalogDefaultFolders, FirstFolderWithACatalogWins)
{
    // Both settings are empty, so only the default folders are in play. The lambda answers from
    // the row's list instead of the disk, and it compares whole strings, so a candidate must be
    // spelled exactly like the list, closing slash included.
    const DefaultRow& r = GetParam();
    const programfolders::CatalogFolder found = programfolders::catalogFolderFrom(
        {}, {}, r.programFolder, [&](const QString& folder) { return r.withCatalog.contains(folder); },
        r.buildTree);
    EXPECT_EQ(found.path, r.expected);
    EXPECT_FALSE(found.configured);
    EXPECT_EQ(found.dataBeside, r.dataBeside);
}

// The order is Catalog beside the program folder, then share/ulvek/Catalog beside it, then
// sample-root/Catalog of the build tree. The last is tried only for a program inside that tree.
// /src/build-old begins with the text /src/build but is another folder, so a plain prefix
// comparison would go wrong there. With no catalog anywhere the first candidate is returned.
INSTANTIATE_TEST_SUITE_P(Rows, CatalogDefaultFolders,
    ::testing::Values(
        DefaultRow { "an installation tree of its own", "/opt/ulvek/bin/", "/src/build",
            { "/opt/ulvek/Catalog/", "/opt/ulvek/share/ulvek/Catalog/" }, "/opt/ulvek/Catalog/", false },
        DefaultRow { "an installation into a prefix", "/usr/local/bin/", "/src/build",
            { "/usr/local/share/ulvek/Catalog/" }, "/usr/local/share/ulvek/Catalog/", true },
        DefaultRow { "a program in its build tree", "/src/build/programs/Ulvek_Nomira/", "/src/build",
            { "/src/build/sample-root/Catalog/" }, "/src/build/sample-root/Catalog/", true },
        DefaultRow { "an installed program never takes the build's catalog", "/usr/local/bin/", "/src/build",
            { "/src/build/sample-root/Catalog/" }, "/usr/local/Catalog/", false },
        DefaultRow { "a folder beside the build tree is not in it", "/src/build-old/programs/Ulvek_Nomira/",
            "/src/build", { "/src/build/sample-root/Catalog/" }, "/src/build-old/programs/Catalog/", false },
        DefaultRow { "none holds one: the first", "/opt/ulvek/bin/", "", {}, "/opt/ulvek/Catalog/", false }),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST(CatalogDefaultFolders, NamesEveryFolderItTriedWhenNoneHoldsACatalog)
{
    // The predicate refuses every folder, so the search runs through all candidates and records
    // them in order. The build tree is given with a closing slash here, unlike in the rows above,
    // and the joined path must still have single slashes.
    const programfolders::CatalogFolder found = programfolders::catalogFolderFrom(
        {}, {}, QStringLiteral("/src/build/programs/Ulvek_Nomira/"), [](const QString&) { return false; },
        QStringLiteral("/src/build/"));
    EXPECT_EQ(found.tried,
        QStringList({ "/src/build/programs/Catalog/", "/src/build/programs/share/ulvek/Catalog/",
            "/src/build/sample-root/Catalog/" }));
    EXPECT_EQ(programfolders::catalogKeyName(), QStringLiteral("CatalogPath"));
    // A folder a profile names is the only one tried.
    EXPECT_EQ(
        programfolders::catalogFolderFrom(QStringLiteral("/data/Cat"), {}, QStringLiteral("/opt/x/bin/"))
            .tried,
        QStringList({ "/data/Cat/" }));
}

} // namespace
