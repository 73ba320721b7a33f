// The browser half against Qt WebEngine: the browser feeder's snapshot of
// each fixture page equals the static feeder's model; a local page bound by
// the page view shows the simulator's value and writes what is typed into
// the view; a page served on loopback is shown but never bound and gets no
// bridge. Waits run the event loop (QSignalSpy::wait, a local loop), never
// QTest::qWait.
#include "../pages/PagesTestSupport.h"

#include "pagebind/FeederProtocol.h"
#include "ui/web/BrowserFeeder.h"
#include "ui/web/HtmlPageView.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <functional>

using namespace pagestest;

namespace {

constexpr int kWaitMs = 20000;

// Runs the event loop until `done` answers true or the bound passes.
bool waitUntil(const std::function<bool()>& done, int boundMs = kWaitMs)
{
    QEventLoop loop;
    QTimer poll;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (done())
        return true;
    poll.start(5);
    bound.start(boundMs);
    loop.exec();
    return done();
}

// The result of a script in the page's own world.
QVariant evaluate(QWebEnginePage* page, const QString& script, quint32 world = QWebEngineScript::MainWorld)
{
    QVariant result;
    bool answered = false;
    page->runJavaScript(script, world, [&](const QVariant& v) {
        result = v;
        answered = true;
    });
    waitUntil([&] { return answered; });
    return result;
}

QString documentsOf(const pagebind::PageModel& model)
{
    return QString::fromUtf8(
        QJsonDocument(pagebind::protocol::DocumentsJson(model)).toJson(QJsonDocument::Indented));
}

class BrowserSnapshot : public ::testing::TestWithParam<const char*> { };

TEST_P(BrowserSnapshot, EqualsTheStaticFeedersModel)
{
    const QString folder = QStringLiteral(ULVEK_TEST_DATA "/pagebind");
    const QString file = folder + u'/' + QString::fromLatin1(GetParam());
    pagebind::PageModel expected;
    ASSERT_TRUE(pagebind::LoadPageFile(expected, file, folder));

    // The view's interceptor: frames found without regard to case.
    QWebEngineProfile profile;
    uiweb::CPageUrlInterceptor interceptor;
    interceptor.SetFolders({ folder, {} });
    profile.setUrlRequestInterceptor(&interceptor);
    QWebEnginePage page(&profile);
    pagebind::PageModel model;
    uiweb::CBrowserFeeder feeder(model);
    feeder.Attach(&page);
    QSignalSpy ready(&feeder, &uiweb::CBrowserFeeder::pageReady);
    page.load(QUrl::fromLocalFile(file));
    ASSERT_TRUE(ready.wait(kWaitMs)) << feeder.LastError().toStdString();
    EXPECT_EQ(documentsOf(model).toStdString(), documentsOf(expected).toStdString());
}

INSTANTIATE_TEST_SUITE_P(FixturePages, BrowserSnapshot,
    ::testing::Values("controls.htm", "scan.htm", "frameset.htm", "iframe.htm", "nested.htm"),
    [](const auto& info) { return QString::fromLatin1(info.param).section(u'.', 0, 0).toStdString(); });

// A local page of the test template in the page view, on the simulator.
class BrowserLive : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        connect();
        QFile page(dir.filePath(QStringLiteral("live.htm")));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<html><head><title>Live</title></head><body><form>"
                   "<input type=hidden name=GENERALVALUE value=\"REFTIME=50_20\">"
                   "<input type=hidden name=SPEED value=\"PAR=1,CMD=WI\"><input name=SPEED id=speed>"
                   "<input type=hidden name=RAMP value=\"PAR=3\"><input name=RAMP id=ramp>"
                   "</form></body></html>");
        page.close();
        view = std::make_unique<uiweb::CHtmlPageView>(doc);
        view->SetFolders({ dir.path(), {} });
        view->resize(400, 300);
        view->show();
    }
    void TearDown() override
    {
        view.reset();
        PageFixture::TearDown();
    }
    QString field(const char* id)
    {
        return evaluate(
            view->Page(), QStringLiteral("document.getElementById('%1').value").arg(QLatin1String(id)))
            .toString();
    }

    std::unique_ptr<uiweb::CHtmlPageView> view;
};

TEST_F(BrowserLive, ShowsTheDrivesValueAndWritesWhatIsTyped)
{
    setDrive(3, 3, 2345);
    QSignalSpy bound(view.get(), &uiweb::CHtmlPageView::pageBound);
    view->Navigate(QUrl::fromLocalFile(dir.filePath(QStringLiteral("LIVE.HTM"))));
    ASSERT_TRUE(bound.wait(kWaitMs));
    EXPECT_TRUE(waitUntil([&] { return field("ramp") == QLatin1String("2345"); }))
        << field("ramp").toStdString();

    // Keys into the view, as a user types them.
    evaluate(view->Page(),
        QStringLiteral(
            "document.getElementById('speed').focus(); document.getElementById('speed').select();"));
    QWidget* target = view->WebView()->focusProxy();
    ASSERT_NE(target, nullptr);
    target->setFocus();
    QTest::keyClicks(target, QStringLiteral("-321"));
    QTest::keyClick(target, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return drive(1, 1) == -321; })) << drive(1, 1);
    // Read back through the device library.
    QString text;
    int error = 0;
    ASSERT_TRUE(data.ReadParam(1, text, false, error));
    EXPECT_EQ(text, QStringLiteral("-321.000000"));
}

// One page served over loopback HTTP, then the connection closed.
class LoopbackPage : public QTcpServer {
public:
    QByteArray body;
    LoopbackPage()
    {
        QObject::connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    s->readAll();
                    s->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
};

TEST_F(BrowserLive, ALoopbackPageIsShownButNeverBound)
{
    LoopbackPage server;
    server.body = "<html><body><input type=hidden name=SPEED value=\"PAR=1,CMD=WI\"><input name=SPEED "
                  "id=speed></body></html>";
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy loaded(view->Page(), &QWebEnginePage::loadFinished);
    view->Navigate(QUrl(QStringLiteral("http://127.0.0.1:%1/page.htm").arg(server.serverPort())));
    ASSERT_TRUE(loaded.wait(kWaitMs));
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_FALSE(view->IsBound());
    EXPECT_FALSE(view->Feeder().IsAttached());
    EXPECT_EQ(evaluate(view->Page(), QStringLiteral("typeof window.__ulvekAgent"),
                  QWebEngineScript::ApplicationWorld)
                  .toString(),
        QStringLiteral("undefined"))
        << "no agent";
    EXPECT_EQ(
        evaluate(view->Page(), QStringLiteral("typeof qt"), QWebEngineScript::ApplicationWorld).toString(),
        QStringLiteral("undefined"))
        << "no channel";
    EXPECT_EQ(evaluate(view->Page(), QStringLiteral("document.getElementById('speed').value")).toString(),
        QString())
        << "nothing shown from the drive";
}

} // namespace
