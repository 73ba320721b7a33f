// Which addresses are local pages (bound, with the bridge) and which are web
// pages; the files a local page may load; the error page's address.
#include "pages/UrlPolicy.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class UrlPolicy : public ::testing::Test {
protected:
    // Builds two local folders, tpl and data, and a third, other, that belongs to neither. The
    // files are empty, as only their places matter. A failed ASSERT here keeps the test body from
    // running on half a tree.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        const QDir r(root.path());
        for (const char* f : { "tpl/pages", "data", "other" })
            ASSERT_TRUE(r.mkpath(QString::fromLatin1(f)));
        for (const char* f : { "tpl/pages/main.htm", "tpl/pages/on.gif", "data/start.htm", "other/x.htm" }) {
            QFile file(r.filePath(QString::fromLatin1(f)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // The two links cross the border in opposite directions, so judging by the written path
        // and judging by the link's target give opposite answers. The rows below expect the target
        // to decide.
        ASSERT_TRUE(QFile::link(r.filePath("other/x.htm"), r.filePath("tpl/pages/out.htm")));
        ASSERT_TRUE(QFile::link(r.filePath("tpl/pages/main.htm"), r.filePath("other/in.htm")));
        folders.templateFolder = r.filePath("tpl");
        folders.dataFolder = r.filePath("data");
    }
    // Joins plain text, so dot segments and letter case reach the code under test just as the row
    // spells them.
    QString file(const char* relative) const
    {
        return QStringLiteral("file://") + root.path() + u'/' + QString::fromLatin1(relative);
    }

    // Each test gets its own tree, which is removed again with the fixture.
    QTemporaryDir root;
    pageurl::Folders folders;
};

TEST_F(UrlPolicy, LocalOrWeb)
{
    struct Row {
        QString url;
        bool local;
    };
    // Dot segments count by where they lead: tpl/../other/x.htm begins under the template folder
    // and still is not local. A host in a file address makes it foreign even if the path matches,
    // and a bare name without a scheme is not local either.
    const std::vector<Row> rows {
        { file("tpl/pages/main.htm"), true },
        { file("tpl/pages/MAIN.HTM"), true }, // not there as written: still under the folder
        { file("tpl/pages/../pages/main.htm"), true },
        { file("data/start.htm"), true },
        { file("tpl/../other/x.htm"), false },
        { file("other/x.htm"), false },
        { file("tpl/pages/out.htm"), false }, // a link that leads out
        { file("other/in.htm"), true }, // a link that leads in
        { QStringLiteral("file://server") + root.path() + QStringLiteral("/tpl/pages/main.htm"), false },
        { QStringLiteral("https://drives.example/tpl/pages/main.htm"), false },
        { QStringLiteral("http://127.0.0.1:8080/main.htm"), false },
        { QStringLiteral("HTTPS://EXAMPLE/"), false },
        { QStringLiteral("ftp://example/main.htm"), false },
        { QStringLiteral("qrc:/main.htm"), false },
        { QStringLiteral("data:text/html,<p>x</p>"), false },
        { QStringLiteral("about:blank"), false },
        { QStringLiteral("main.htm"), false },
    };
    for (const Row& r : rows)
        EXPECT_EQ(pageurl::IsLocal(QUrl(r.url), folders), r.local) << r.url.toStdString();
    EXPECT_FALSE(pageurl::IsLocal(QUrl(file("tpl/pages/main.htm")), {})) << "no folders: nothing is local";
}

// The result is the path as the disk spells it, on.gif for a request of ON.GIF, since the file
// system may tell the two apart. A refused load gives an empty optional, and links and dot
// segments are followed before the folder check here too.
TEST_F(UrlPolicy, FileLoadsOfALocalPage)
{
    const auto found = pageurl::ResolveFileLoad(QUrl(file("tpl/pages/ON.GIF")), folders);
    ASSERT_TRUE(found.has_value()) << "found without regard to case";
    EXPECT_EQ(*found, root.path() + QStringLiteral("/tpl/pages/on.gif"));
    EXPECT_FALSE(pageurl::ResolveFileLoad(QUrl(file("other/x.htm")), folders));
    EXPECT_FALSE(pageurl::ResolveFileLoad(QUrl(file("tpl/pages/out.htm")), folders));
    EXPECT_FALSE(pageurl::ResolveFileLoad(QUrl(file("tpl/../other/x.htm")), folders));
    EXPECT_FALSE(pageurl::ResolveFileLoad(QUrl(QStringLiteral("https://example/on.gif")), folders));
}

TEST_F(UrlPolicy, NewWindowsOfWebAddressesOpenOutside)
{
    EXPECT_TRUE(pageurl::OpensOutside(QUrl(QStringLiteral("https://example/"))));
    EXPECT_TRUE(pageurl::OpensOutside(QUrl(QStringLiteral("http://example/"))));
    EXPECT_FALSE(pageurl::OpensOutside(QUrl(file("tpl/pages/main.htm"))));
    EXPECT_FALSE(pageurl::OpensOutside(QUrl(QStringLiteral("javascript:alert(1)"))));
}

TEST_F(UrlPolicy, ErrorPageGetsTheAddressEncoded)
{
    // The failed address has its own & and #. Left raw, &url=evil would become a second url item
    // in the error page's query, and #frag would be cut off as its fragment.
    const QUrl failed(QStringLiteral("http://example/a b?x=<script>alert(1)</script>&url=evil#frag"));
    const QUrl page = pageurl::ErrorPageUrl(QStringLiteral("/prog/navError.htm"), failed);
    EXPECT_EQ(page.path(), QStringLiteral("/prog/navError.htm"));
    const QString query = page.query(QUrl::FullyEncoded);
    EXPECT_TRUE(query.startsWith(QLatin1String("url="))) << query.toStdString();
    // mid(4) skips the leading "url=", so that only the encoded address is searched.
    for (const char* raw : { "<", ">", "&", "#", " ", "?" })
        EXPECT_FALSE(query.mid(4).contains(QLatin1String(raw))) << raw << " in " << query.toStdString();
    // The encoding must lose nothing: reading the address back gives the failed one in full.
    EXPECT_EQ(pageurl::FailedAddressOf(page), failed.toString(QUrl::FullyEncoded));
}

} // namespace
