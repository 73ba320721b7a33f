#include "device/ModbusLink.h"

#include "device/ModbusExchange.h"
#include "device/ModbusLayout.h"
#include "device/PortRegistry.h"

#include <modbus.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace ulvek::device {

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// libmodbus gives every raw request over TCP this transaction id. Only one
// request is ever in flight on a connection, and a connection that missed a
// reply is closed, so the id only has to be echoed.
constexpr uint16_t kRawRequestTransactionId = 0;

// The least silence that ends a reply when the line is waited out. The
// protocol's 3.5 characters are under 2 ms at 19200 baud, but USB serial
// adapters and pseudo-terminals deliver bytes in bursts up to 16 ms apart.
constexpr int kMinLineSilenceMs = 20;

constexpr int kMaxReadBits = 2000; // Modbus limit of functions 01 and 02

// Milliseconds to wait for `until`, rounded up so that a poll never wakes a
// hair early and spins.
int msUntil(Clock::time_point until)
{
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<Ms>(left).count());
}

} // namespace

struct ModbusLink::Impl {
    // The registry's handle on an RTU link: it closes the link's descriptor
    // when a raw or GDB link takes the port. Its mutex is held across every
    // use of the descriptor; `impl` is null once the link is gone.
    struct PortHold : SharedPortHolder {
        std::mutex mutex;
        Impl* impl = nullptr;
        void lendPort() override
        {
            std::lock_guard lock(mutex);
            if (impl)
                impl->drop();
        }
    };

    LinkSettings settings;
    modbus_t* ctx = nullptr;
    bool connected = false;
    std::shared_ptr<PortHold> hold = std::make_shared<PortHold>();
    QString portKey; // RTU: the port in the registry; empty while not attached
    QString openFailure; // the reason of the last failed open(), see ModbusLink.h
    int createErrno = 0; // errno of a failed modbus_new_tcp_pi / modbus_new_rtu

    // RTU: after a time-out or a malformed reply the drive may still be
    // sending. Before the next request the line is waited out: a late reply
    // may begin until lateReplyUntil, and whatever came ends with a silence
    // after its last byte (lastByteAt, or none).
    bool lineDirty = false;
    Clock::time_point lateReplyUntil;
    Clock::time_point lastByteAt;

    Framing framing() const { return settings.tcp ? Framing::Tcp : Framing::Rtu; }

    void applyTimeouts()
    {
        if (!ctx)
            return;
        // libmodbus uses it for the TCP connect; replies are read here.
        const int ms = settings.timeoutMs;
        modbus_set_response_timeout(
            ctx, static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000);
    }

    // ErrNone or the error of the connect attempt.
    int connect(bool forOpen)
    {
        if (connected)
            return ErrNone;
        if (!ctx) {
            if (forOpen)
                openFailure = QString::fromLocal8Bit(modbus_strerror(createErrno));
            return ErrOpenFailed;
        }
        // Lent to a raw or GDB link: the port is that link's until it closes.
        if (!settings.tcp && portregistry::isHeldExclusively(portKey))
            return ErrPortInUse;
        if (modbus_connect(ctx) == -1) {
            const int err = errno;
            modbus_close(ctx);
            if (forOpen) {
                openFailure = QString::fromLocal8Bit(modbus_strerror(err));
                return ErrOpenFailed;
            }
            return err == ETIMEDOUT ? ErrTimeout : ErrConnectionLost;
        }
        connected = true;
        lineDirty = false;
        return ErrNone;
    }

    void drop()
    {
        if (ctx)
            modbus_close(ctx);
        connected = false;
    }

    // 3.5 characters of the line's settings, at least kMinLineSilenceMs.
    Clock::duration lineSilence() const
    {
        const int bitsPerChar
            = 1 + settings.dataBits + (settings.parity == 'N' ? 0 : 1) + std::max(settings.stopBits, 1);
        const auto frameGap
            = std::chrono::microseconds(settings.baud > 0 ? 3500LL * bitsPerChar * 1000 / settings.baud : 0);
        return std::max<Clock::duration>(frameGap, Ms(kMinLineSilenceMs));
    }

    // RTU, before a request: reads and drops a late reply (see lineDirty). A
    // line that does not go quiet is given up on one time-out after the late
    // reply's window, so that the wait stays bounded.
    void settleLine(int fd)
    {
        if (!lineDirty)
            return;
        lineDirty = false;
        const auto silence = lineSilence();
        const auto giveUp = std::max(lateReplyUntil, Clock::now()) + Ms(settings.timeoutMs);
        bool seen = lastByteAt != Clock::time_point();
        for (;;) {
            const auto until = std::min(seen ? lastByteAt + silence : lateReplyUntil, giveUp);
            const int wait = msUntil(until);
            if (wait <= 0)
                return;
            pollfd p { fd, POLLIN, 0 };
            const int n = ::poll(&p, 1, wait);
            if (n < 0 && errno != EINTR)
                return;
            if (n <= 0)
                continue;
            if (!(p.revents & POLLIN))
                return; // hung up: the request will find out
            uint8_t sink[256];
            const ssize_t got = ::read(fd, sink, sizeof sink);
            if (got > 0) {
                lastByteAt = Clock::now();
                seen = true;
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                return;
            }
        }
    }

    // Reads one reply frame until it is whole, cannot be the reply, or the
    // deadline passes. ErrNone with the frame, or the error.
    int receive(int fd, const ModbusRequest& request, Clock::time_point deadline, std::vector<uint8_t>& frame)
    {
        uint8_t buf[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            const int need = replyFrameLength(framing(), request, frame.data(), frame.size());
            if (need == kReplyMalformed || (need > 0 && frame.size() >= static_cast<size_t>(need)))
                return ErrNone;
            // Never more than the frame: what follows it is not ours to eat.
            const int header = replyHeaderLength(framing());
            int want = need > 0 ? need - static_cast<int>(frame.size())
                                : std::max(header - static_cast<int>(frame.size()), 1);
            want = std::min(want, static_cast<int>(sizeof buf));
            const int wait = msUntil(deadline);
            if (wait <= 0)
                return ErrTimeout;
            pollfd p { fd, POLLIN, 0 };
            const int n = ::poll(&p, 1, wait);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return ErrConnectionLost;
            }
            if (n == 0)
                return ErrTimeout;
            if (p.revents & POLLNVAL)
                return ErrConnectionLost;
            const ssize_t got = settings.tcp ? ::recv(fd, buf, static_cast<size_t>(want), MSG_DONTWAIT)
                                             : ::read(fd, buf, static_cast<size_t>(want));
            if (got > 0) {
                frame.insert(frame.end(), buf, buf + got);
                lastByteAt = Clock::now();
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // The peer closed, or the serial device is gone.
                return ErrConnectionLost;
            }
        }
    }

    // One request and its checked reply; `values` gets what a read gave,
    // `bytes` a packet's reply.
    int exchange(
        ModbusRequest request, std::vector<uint16_t>* values = nullptr, std::vector<uint8_t>* bytes = nullptr)
    {
        std::lock_guard lock(hold->mutex);
        if (request.unit > (settings.tcp ? 255 : 247))
            return ErrBadArgument;
        if (const int rc = connect(false); rc != ErrNone)
            return rc;
        const int fd = modbus_get_socket(ctx);
        if (!settings.tcp)
            settleLine(fd);
        // Bytes waiting before the request is sent can only be stale.
        modbus_flush(ctx);

        request.transactionId = kRawRequestTransactionId;
        const std::vector<uint8_t> raw = rawRequest(request);
        lastByteAt = Clock::time_point();
        // One deadline for the whole exchange, however the bytes trickle in.
        const auto deadline = Clock::now() + Ms(settings.timeoutMs);
        if (modbus_send_raw_request(ctx, raw.data(), static_cast<int>(raw.size())) == -1) {
            // A short or failed write (EPIPE, ECONNRESET, EIO, ...): the link is gone.
            return fail(ErrConnectionLost);
        }
        std::vector<uint8_t> frame;
        if (const int rc = receive(fd, request, deadline, frame); rc != ErrNone)
            return fail(rc);
        ReplyCheck check = checkReply(framing(), request, frame.data(), frame.size());
        if (check.error == ErrNone) {
            if (values)
                *values = std::move(check.values);
            if (bytes)
                *bytes = std::move(check.bytes);
            return ErrNone;
        }
        return fail(check.error);
    }

    // After a failed exchange: decides what becomes of the link.
    int fail(int code)
    {
        if (code >= ErrExceptionBase || code == ErrPortInUse)
            return code; // an answer, or nothing sent: the link is as it was
        if (code == ErrConnectionLost || settings.tcp) {
            // TCP: a late reply must never be taken for the next answer.
            drop();
        } else {
            // RTU: after a time-out the drive may answer late; after a
            // malformed reply the rest of it may still be coming.
            lineDirty = true;
            lateReplyUntil = Clock::now() + (code == ErrTimeout ? Ms(settings.timeoutMs) : Ms(0));
        }
        return code;
    }

    int read(uint8_t function, int unit, int address, int count, std::vector<uint16_t>& values)
    {
        const int maxCount
            = function == FnReadCoils || function == FnReadDiscreteInputs ? kMaxReadBits : kMaxReadRegisters;
        if (unit < 0 || address < 0 || address > 0xFFFF || count < 1 || count > maxCount)
            return ErrBadArgument;
        return exchange(ModbusRequest::read(static_cast<uint8_t>(unit), function,
                            static_cast<uint16_t>(address), static_cast<uint16_t>(count)),
            &values);
    }
};

ModbusLink::ModbusLink(const LinkSettings& settings)
    : d(std::make_unique<Impl>())
{
    d->settings = settings;
    if (settings.tcp) {
        const QByteArray host = settings.host.toUtf8();
        const QByteArray port = QByteArray::number(settings.tcpPort);
        d->ctx = modbus_new_tcp_pi(host.constData(), port.constData());
    } else {
        const QByteArray path = settings.devicePath.toUtf8();
        d->ctx = modbus_new_rtu(
            path.constData(), settings.baud, settings.parity, settings.dataBits, settings.stopBits);
    }
    if (!d->ctx)
        d->createErrno = errno;
    d->applyTimeouts();
    d->hold->impl = d.get();
}

ModbusLink::~ModbusLink()
{
    if (!d->portKey.isEmpty())
        portregistry::detachShared(d->portKey, d->hold.get());
    // A link that is taking the port now finishes before the context goes.
    std::lock_guard lock(d->hold->mutex);
    d->hold->impl = nullptr;
    if (d->ctx) {
        d->drop();
        modbus_free(d->ctx);
    }
}

int ModbusLink::open()
{
    if (!d->settings.tcp && d->portKey.isEmpty()) {
        const QString key = portregistry::portKey(d->settings.devicePath);
        if (const int rc = portregistry::attachShared(key, d->hold); rc != ErrNone)
            return rc;
        d->portKey = key;
    }
    std::lock_guard lock(d->hold->mutex);
    d->drop();
    d->openFailure.clear();
    return d->connect(true);
}

QString ModbusLink::openFailure() const
{
    std::lock_guard lock(d->hold->mutex);
    return d->openFailure;
}

void ModbusLink::close()
{
    std::lock_guard lock(d->hold->mutex);
    d->drop();
}

bool ModbusLink::isConnected() const
{
    std::lock_guard lock(d->hold->mutex);
    return d->connected;
}

void ModbusLink::setTimeout(int ms)
{
    std::lock_guard lock(d->hold->mutex);
    d->settings.timeoutMs = ms;
    d->applyTimeouts();
}

int ModbusLink::readHoldingRegisters(int unit, int address, int count, uint16_t* out)
{
    std::vector<uint16_t> values;
    const int rc = d->read(FnReadHoldingRegisters, unit, address, count, values);
    if (rc == ErrNone)
        std::copy(values.begin(), values.end(), out);
    return rc;
}

int ModbusLink::readInputRegisters(int unit, int address, int count, uint16_t* out)
{
    std::vector<uint16_t> values;
    const int rc = d->read(FnReadInputRegisters, unit, address, count, values);
    if (rc == ErrNone)
        std::copy(values.begin(), values.end(), out);
    return rc;
}

int ModbusLink::writeRegister(int unit, int address, uint16_t value)
{
    if (unit < 0 || address < 0 || address > 0xFFFF)
        return ErrBadArgument;
    return d->exchange(
        ModbusRequest::writeRegister(static_cast<uint8_t>(unit), static_cast<uint16_t>(address), value));
}

int ModbusLink::writeRegisters(int unit, int address, int count, const uint16_t* values)
{
    if (unit < 0 || address < 0 || address > 0xFFFF || count < 1 || count > kMaxWriteRegisters)
        return ErrBadArgument;
    return d->exchange(ModbusRequest::writeRegisters(
        static_cast<uint8_t>(unit), static_cast<uint16_t>(address), values, static_cast<uint16_t>(count)));
}

int ModbusLink::readCoil(int unit, int address, bool& on)
{
    std::vector<uint16_t> values;
    const int rc = d->read(FnReadCoils, unit, address, 1, values);
    if (rc == ErrNone)
        on = values.at(0) != 0;
    return rc;
}

int ModbusLink::readDiscreteInput(int unit, int address, bool& on)
{
    std::vector<uint16_t> values;
    const int rc = d->read(FnReadDiscreteInputs, unit, address, 1, values);
    if (rc == ErrNone)
        on = values.at(0) != 0;
    return rc;
}

int ModbusLink::writeCoil(int unit, int address, bool on)
{
    if (unit < 0 || address < 0 || address > 0xFFFF)
        return ErrBadArgument;
    return d->exchange(
        ModbusRequest::writeCoil(static_cast<uint8_t>(unit), static_cast<uint16_t>(address), on));
}

int ModbusLink::packet(
    int unit, uint8_t function, const uint8_t* data, int size, uint8_t* reply, int replyBytes)
{
    if (unit < 0 || size < 1 || size > kMaxPacketBytes || replyBytes < 1 || replyBytes > kMaxPacketBytes)
        return ErrBadArgument;
    std::vector<uint8_t> bytes;
    const int rc = d->exchange(
        ModbusRequest::packet(static_cast<uint8_t>(unit), function, data, size, replyBytes), nullptr, &bytes);
    if (rc == ErrNone)
        std::copy(bytes.begin(), bytes.end(), reply);
    return rc;
}

} // namespace ulvek::device
