/*
 * Serves Modbus TCP for the simulated drive: one thread polls the listening socket, a wake
 * descriptor and the connected clients, and passes each complete request to the core. start()
 * opens the sockets before it launches that thread, and stop() wakes and joins it before closing
 * them. Received bytes collect per client until a frame is whole; replies go through that client's
 * output queue, so a delayed one does not hold up the others. The faults the core asks for on a
 * reply are applied here, as the frame is built.
 */
#include "tools/drivesim/DriveSimTcpServer.h"

#include "tools/drivesim/FdUtil.h"
#include "tools/drivesim/ModbusFrame.h"
#include "tools/drivesim/OutputQueue.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace ulvek::drivesim {

namespace {

// One connection, owned by run() and touched only on the server thread, so it needs no lock. `in`
// keeps an incomplete frame until the rest arrives.
struct Client {
    int fd = -1;
    QByteArray in;
    Session session;
    OutputQueue out;
};

} // namespace

DriveSimTcpServer::DriveSimTcpServer(DriveSimCore& core)
    : core_(core)
{ }

DriveSimTcpServer::~DriveSimTcpServer()
{
    stop();
}

bool DriveSimTcpServer::start(uint16_t port, const QString& bindAddress)
{
    if (isRunning()) {
        error_ = QStringLiteral("the server runs already");
        return false;
    }
    error_.clear();
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only: a bind address never goes to a name service.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const QByteArray host = bindAddress.toLatin1();
    const QByteArray service = QByteArray::number(port);
    if (const int rc = ::getaddrinfo(host.constData(), service.constData(), &hints, &found); rc != 0) {
        error_ = QStringLiteral("bind address \"%1\": %2")
                     .arg(bindAddress, QString::fromLocal8Bit(gai_strerror(rc)));
        return false;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);

    // Only the first address found is used. The socket is non-blocking so that accept4 cannot
    // stall the loop if a pending connection vanishes after poll reported it.
    listenFd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
        error_ = sysError("socket");
        return false;
    }
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd_, found->ai_addr, found->ai_addrlen) != 0 || ::listen(listenFd_, 16) != 0) {
        error_ = QStringLiteral("%1 (%2 port %3)").arg(sysError("bind")).arg(bindAddress).arg(port);
        closeFd(listenFd_);
        return false;
    }
    // Port 0 lets the kernel choose, so the port is read back from the bound socket.
    sockaddr_storage local {};
    socklen_t len = sizeof local;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&local), &len);
    port_ = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        error_ = sysError("eventfd");
        closeFd(listenFd_);
        return false;
    }
    // Started last: the loop uses both descriptors at once, and the failure paths above have no
    // thread to join.
    thread_ = std::thread([this] { run(); });
    return true;
}

void DriveSimTcpServer::stop()
{
    // Makes a second call, or the destructor after an explicit stop, do nothing.
    if (!thread_.joinable())
        return;
    wakeLoop(wakeFd_);
    // The join comes before the closing, as the loop may still be polling these descriptors.
    thread_.join();
    closeFd(wakeFd_);
    closeFd(listenFd_);
}

void DriveSimTcpServer::run()
{
    std::vector<std::unique_ptr<Client>> clients;
    int nextSession = 1;
    const auto drop = [&](size_t i) {
        closeFd(clients[i]->fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
        clients_.store(static_cast<int>(clients.size()));
    };

    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({ wakeFd_, POLLIN, 0 });
        fds.push_back({ listenFd_, POLLIN, 0 });
        // -1 waits without limit; a queued reply that falls due later shortens the wait.
        int timeout = -1;
        const int64_t now = OutputQueue::nowMs();
        for (const auto& c : clients) {
            short events = POLLIN;
            // POLLOUT is asked for only when output is due, since a writable socket would make
            // poll return at once, over and over.
            if (c->out.wantsWrite(now))
                events |= POLLOUT;
            fds.push_back({ c->fd, events, 0 });
            timeout = OutputQueue::earlier(timeout, c->out.msUntilDue(now));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                // Counts connections turned away at the limit too.
                ++accepted_;
                if (clients.size() >= static_cast<size_t>(kMaxClients)) {
                    ::close(fd);
                } else {
                    const int one = 1;
                    // A byte-by-byte reply must leave as single bytes.
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    auto c = std::make_unique<Client>();
                    c->fd = fd;
                    c->session.id = nextSession++;
                    c->session.tcp = true;
                    clients.push_back(std::move(c));
                    clients_.store(static_cast<int>(clients.size()));
                }
            }
        }
        // Clients were only appended after fds was built, so fds[2 + i]
        // still belongs to clients[i] for the old ones.
        const size_t polled = fds.size() - 2;
        // Backwards, because drop() shifts the later clients down: dropping 1 of 0, 1, 2 moves 2
        // to index 1, which has already been handled.
        for (size_t i = polled; i-- > 0;) {
            Client& c = *clients[i];
            const short rev = fds[2 + i].revents;
            bool gone = false;
            if (rev & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                // Hang-ups and errors are read as well: recv then returns 0 or an error, which
                // ends the client. Bytes beyond 4096 wake the next poll.
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n > 0)
                    c.in.append(buf, n);
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    gone = true;
            }
            // One read may bring several requests or part of one; whole frames are answered in
            // order.
            while (!gone) {
                MbapHeader h;
                QByteArray pdu;
                int size = 0;
                const MbapCheck check = parseMbapFrame(c.in, &h, &pdu, &size);
                if (check == MbapCheck::NeedMore)
                    break;
                if (check == MbapCheck::BadHeader) {
                    // No way to find the next frame in a stream: close, as a
                    // drive would.
                    gone = true;
                    break;
                }
                c.in.remove(0, size);
                const Response r = core_.process(c.session, h.unitId, pdu);
                // Both close the connection, and replies still queued for it are lost.
                if (r.action == Response::Action::Drop || r.action == Response::Action::HangUp) {
                    gone = true;
                    break;
                }
                if (r.action == Response::Action::NoReply)
                    continue;
                // The cast wraps: 65535 becomes 0.
                const uint16_t tid
                    = r.wrongTransactionId ? static_cast<uint16_t>(h.transactionId + 1) : h.transactionId;
                const uint8_t unit = r.wrongUnitId ? static_cast<uint8_t>(h.unitId + 1) : h.unitId;
                QByteArray frame = makeMbapFrame(tid, unit, r.sentPdu());
                if (r.wrongProtocolId)
                    frame[3] = 0x01; // protocol id 0x0001: only the low byte is wrong
                if (r.garbled && frame.size() > kMbapHeaderSize + 1)
                    frame[kMbapHeaderSize + 1]
                        = static_cast<char>(frame[kMbapHeaderSize + 1] ^ 0x01); // byte count
                c.out.push(frame, r.delayMs, r.byteGapOrZero());
            }
            // Runs for clients without new input too, which is how delayed replies leave after a
            // timeout. The clock is read again because processing took time.
            if (!gone && !c.out.flush(c.fd, OutputQueue::nowMs()))
                gone = true;
            if (gone)
                drop(i);
        }
    }
    // Either way out of the loop closes the remaining clients and brings the count to 0.
    for (size_t i = clients.size(); i-- > 0;)
        drop(i);
}

} // namespace ulvek::drivesim
