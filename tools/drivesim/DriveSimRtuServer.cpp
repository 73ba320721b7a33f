#include "tools/drivesim/DriveSimRtuServer.h"

#include "tools/drivesim/FdUtil.h"
#include "tools/drivesim/ModbusFrame.h"
#include "tools/drivesim/OutputQueue.h"

#include <cerrno>
#include <chrono>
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

int DriveSimRtuServer::lineBaud() const
{
    // The client's settings of the terminal: a pseudo-terminal's pair shares
    // them, so the side we keep open sees what the client set.
    termios tio {};
    if (slaveFd_ < 0 || ::tcgetattr(slaveFd_, &tio) != 0)
        return 0;
    switch (::cfgetospeed(&tio)) {
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 0;
    }
}

void DriveSimRtuServer::hangUp()
{
    // The client's reads fail from now on, as on a port that was unplugged.
    closeFd(masterFd_);
    closeFd(slaveFd_);
}

void DriveSimRtuServer::run()
{
    Session session;
    session.id = 1;
    OutputQueue out;
    QByteArray in;
    int64_t lastByte = 0;
    bool silent = false; // after DropAfter: nothing more is answered

    const auto answer = [&](const Response& r, const QByteArray& frame, qsizetype requestBytes) {
        if (r.action == Response::Action::HangUp) {
            silent = true;
            out.clear();
            hangUp();
            return;
        }
        if (r.action == Response::Action::Drop)
            silent = true;
        if (silent)
            return;
        const bool reply = r.action == Response::Action::Reply;
        if (const int baud = pacing_.load() ? lineBaud() : 0; baud > 0) {
            // The line is busy meanwhile: nothing else is served. A request
            // without an answer still took its time.
            const qsizetype bytes = requestBytes + (reply ? frame.size() : 0);
            std::this_thread::sleep_for(std::chrono::microseconds(bytes * 10 * 1000000 / baud));
        }
        if (reply)
            out.push(frame, r.delayMs, r.byteGapOrZero());
    };

    for (;;) {
        const int64_t now = OutputQueue::nowMs();
        int timeout = out.msUntilDue(now);
        if (!in.isEmpty())
            timeout = OutputQueue::earlier(
                timeout, static_cast<int>(std::max<int64_t>(0, lastByte + kFrameGapMs - now)));
        pollfd fds[2] = { { wakeFd_, POLLIN, 0 },
            { masterFd_, static_cast<short>(POLLIN | (out.wantsWrite(now) ? POLLOUT : 0)), 0 } };
        // After a hang-up only the stop request is waited for.
        if (::poll(fds, masterFd_ >= 0 ? 2 : 1, masterFd_ >= 0 ? timeout : -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        if (masterFd_ < 0)
            continue;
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
        const int baud = in.isEmpty() ? 0 : lineBaud();
        // Bytes go to what the line carries now: the boot synchronisation
        // and the GDB stub take theirs before the Modbus cutter sees them.
        const auto foreign
            = [&](uint8_t byte) { return core_.routeOf(byte, baud) != DriveTarget::Route::Modbus; };
        while (!in.isEmpty() && masterFd_ >= 0) {
            const uint8_t first = static_cast<uint8_t>(in[0]);
            const DriveTarget::Route route = core_.routeOf(first, baud);
            if (route == DriveTarget::Route::Sync) {
                in.remove(0, 1);
                const Response r = core_.processSync(session, first, baud);
                answer(r, r.pdu, 1);
                continue;
            }
            if (route == DriveTarget::Route::M16c) {
                // Fixed-length commands; a byte that begins none, or a
                // command cut short by a pause, is dropped.
                const int need = M16cLoader::unitLength(first);
                if (need == 0 || (in.size() < need && quiet)) {
                    const QByteArray dropped = need == 0 ? in.left(1) : in;
                    in.remove(0, dropped.size());
                    core_.processM16c(session, dropped, baud);
                    continue;
                }
                if (in.size() < need)
                    break;
                const QByteArray unit = in.left(need);
                in.remove(0, need);
                const Response r = core_.processM16c(session, unit, baud);
                answer(r, r.pdu, unit.size());
                continue;
            }
            if (route == DriveTarget::Route::Gdb) {
                const std::optional<QByteArray> unit = takeGdbUnit(in, quiet);
                if (!unit)
                    break;
                const Response r = core_.processGdb(session, *unit);
                answer(r, r.pdu, unit->size());
                continue;
            }
            const std::optional<QByteArray> frame = takeRtuFrame(in, quiet, foreign);
            if (!frame) {
                if (!in.isEmpty() && foreign(static_cast<uint8_t>(in[0])))
                    continue; // the cutter stopped at another route's byte
                break;
            }
            uint8_t unit = 0;
            QByteArray pdu;
            parseRtuFrame(*frame, &unit, &pdu);
            // A reply the client never read is stale once it asks again.
            ::tcflush(slaveFd_, TCIFLUSH);
            const Response r = core_.process(session, unit, pdu);
            QByteArray reply;
            if (r.action == Response::Action::Reply) {
                reply = makeRtuFrame(r.wrongUnitId ? static_cast<uint8_t>(unit + 1) : unit, r.sentPdu());
                if (r.badCrc)
                    reply[reply.size() - 1] = static_cast<char>(reply[reply.size() - 1] ^ 0x5A);
                if (r.garbled && reply.size() > 2)
                    reply[2] = static_cast<char>(reply[2] ^ 0x01); // the byte count, after the CRC was made
            }
            answer(r, reply, frame->size());
        }
        if (masterFd_ >= 0 && !out.flush(masterFd_, OutputQueue::nowMs(), false))
            out.clear();
    }
}

} // namespace ulvek::drivesim
