// The communication settings dialog against a connected session and the
// drive simulator: while the dialog is open the status task keeps reading
// (the dialog must not hold the communication lock), and an accepted string
// is applied afterwards.
#include "ConnectionTestSupport.h"

#include "document/StatusTask.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <thread>

using namespace conntest;

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::yield();
    }
    return true;
}

// Installs a stand-in for the settings dialog for one test.
class ScopedDialog {
public:
    explicit ScopedDialog(CDeviceMng::ConfigDialog dialog) { CDeviceMng::SetConfigDialog(std::move(dialog)); }
    ~ScopedDialog() { CDeviceMng::SetConfigDialog({}); }
};

class CommSettingsLock : public SimFixture { };

TEST_F(CommSettingsLock, TheStatusTaskReadsWhileTheDialogIsOpen)
{
    connect();
    CStatusTask task(comm, 1);
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(waitFor([&] { return task.ReadCount() >= 2; }));

    const QString edited = QStringLiteral("ModbusTCP:1,300#TCPIP:127.0.0.1,%1")
                               .arg(server.port() == 65535 ? 1 : server.port() + 1);
    QString seen;
    bool allowed = false;
    bool readWhileOpen = false;
    bool lockedWhileOpen = true;
    ScopedDialog dialog([&](QString& text, bool allowProtocol) {
        seen = text;
        allowed = allowProtocol;
        lockedWhileOpen = comm.Lock().IsLocked();
        const int reads = task.ReadCount();
        const size_t before = requests();
        readWhileOpen = waitFor([&] { return task.ReadCount() >= reads + 2 && requests() > before; });
        text = edited;
        return true;
    });
    comm.ConfigureComm(false);
    task.Stop();

    EXPECT_FALSE(lockedWhileOpen);
    EXPECT_TRUE(readWhileOpen) << "the status task waited for the dialog";
    EXPECT_EQ(seen, conn) << "the dialog starts from the connection's string";
    EXPECT_FALSE(allowed);
    // Applied under the lock afterwards; the live connection stays.
    EXPECT_EQ(comm.GetCommString(), edited);
    EXPECT_TRUE(comm.IsConnected());
    EXPECT_FALSE(comm.Lock().IsLocked());
}

TEST_F(CommSettingsLock, CancelChangesNothingAndNoDialogAnswersAsCancelled)
{
    connect();
    ScopedDialog dialog([&](QString& text, bool) {
        text = QStringLiteral("Modbus:1,1000#COM:1,19200,E,8,1");
        return false;
    });
    comm.ConfigureComm(true);
    EXPECT_EQ(comm.GetCommString(), conn);
    CDeviceMng::SetConfigDialog({});
    CDeviceMng device;
    device.SetConfString(conn);
    EXPECT_FALSE(device.Config(true));
    EXPECT_EQ(device.GetConfString(), conn);
}

} // namespace
