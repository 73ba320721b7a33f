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
    bool configured;
};

void PrintTo(const CatalogRow& r, std::ostream* os)
{
    *os << r.what;
}

class CatalogFolderRule : public ::testing::TestWithParam<CatalogRow> { };

TEST_P(CatalogFolderRule, FirstMatchWins)
{
    const CatalogRow& r = GetParam();
    const programfolders::CatalogFolder found
        = programfolders::catalogFolderFrom(r.profile, r.beside, QStringLiteral("/opt/ulvek/Ulvek_Nomira/"));
    EXPECT_EQ(found.path, r.expected);
    EXPECT_EQ(found.configured, r.configured);
}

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

} // namespace
