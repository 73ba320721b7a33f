#include "tools/drivesim/DriveSimRtuServer.h"

#include "tools/drivesim/FdUtil.h"
#include "tools/drivesim/ModbusFrame.h"
#include "tools/drivesim/OutputQueue.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace ulvek::drivesim {

DriveSimRtuServer::DriveSimRtuServer(DriveSimCore& core)
    : core_(core)
{ }

DriveSimRtuServer::~DriveSimRtuServer()
{
    stop();
}

bool DriveSimRtuServer::start()
{
    if (isRunning()) {
        error_ = QStringLiteral("the server runs already");
        return false;
    }
    const auto fail = [this](const char* what) {
        error_ = sysError(what);
        closeFd(slaveFd_);
        closeFd(masterFd_);
        closeFd(wakeFd_);
        return false;
    };
    masterFd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterFd_ < 0)
        return fail("posix_openpt");
    if (::grantpt(masterFd_) != 0 || ::unlockpt(masterFd_) != 0)
        return fail("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(masterFd_, name, sizeof name) != 0)
        return fail("ptsname");
    slavePath_ = QString::fromLocal8Bit(name);
    slaveFd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveFd_ < 0)
        return fail("open pseudo-terminal");
    // Raw, no echo: our replies must not come back to us, and no byte may
    // be translated on the way.
    termios tio {};
    if (::tcgetattr(slaveFd_, &tio) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&tio);
    if (::tcsetattr(slaveFd_, TCSANOW, &tio) != 0)
        return fail("tcsetattr");
    ::fcntl(masterFd_, F_SETFL, ::fcntl(masterFd_, F_GETFL) | O_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        return fail("eventfd");
    error_.clear();
    thread_ = std::thread([this] { run(); });
    return true;
}

void DriveSimRtuServer::stop()
{
    if (!thread_.joinable())
        return;
    wakeLoop(wakeFd_);
    thread_.join();
    closeFd(wakeFd_);
    closeFd(slaveFd_);
    closeFd(masterFd_);
}

void DriveSimRtuServer::run()
{
    Session session;
    session.id = 1;
    OutputQueue out;
    QByteArray in;
    int64_t lastByte = 0;
    bool silent = false; // after DropAfter: nothing more is answered

    for (;;) {
        const int64_t now = OutputQueue::nowMs();
        int timeout = out.msUntilDue(now);
        if (!in.isEmpty())
            timeout = OutputQueue::earlier(
                timeout, static_cast<int>(std::max<int64_t>(0, lastByte + kFrameGapMs - now)));
        pollfd fds[2] = { { wakeFd_, POLLIN, 0 },
            { masterFd_, static_cast<short>(POLLIN | (out.wantsWrite(now) ? POLLOUT : 0)), 0 } };
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            char buf[512];
            const ssize_t n = ::read(masterFd_, buf, sizeof buf);
            if (n > 0) {
                in.append(buf, n);
                lastByte = OutputQueue::nowMs();
            }
        }
        // A line that never goes quiet still gets its noise dropped: no
        // request is longer than a few hundred bytes.
        const bool quiet = OutputQueue::nowMs() - lastByte >= kFrameGapMs || in.size() > kMaxBuffered;
        while (const std::optional<QByteArray> frame = takeRtuFrame(in, quiet)) {
            uint8_t unit = 0;
            QByteArray pdu;
            parseRtuFrame(*frame, &unit, &pdu);
            // A reply the client never read is stale once it asks again.
            ::tcflush(slaveFd_, TCIFLUSH);
            const Response r = core_.process(session, unit, pdu);
            if (r.action == Response::Action::Drop)
                silent = true;
            if (silent || r.action != Response::Action::Reply)
                continue;
            QByteArray reply
                = makeRtuFrame(r.wrongUnitId ? static_cast<uint8_t>(unit + 1) : unit, r.sentPdu());
            if (r.badCrc)
                reply[reply.size() - 1] = static_cast<char>(reply[reply.size() - 1] ^ 0x5A);
            out.push(reply, r.delayMs, r.byteGapOrZero());
        }
        if (!out.flush(masterFd_, OutputQueue::nowMs(), false))
            out.clear();
    }
}

} // namespace ulvek::drivesim
