#include "device/ModbusLink.h"

#include "device/ModbusLayout.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>

namespace ulvek::device {

namespace {

// errno after a failed libmodbus request -> our error code.
int classifyRequestError(int err)
{
    if (err == ETIMEDOUT)
        return ErrTimeout;
    if (err > MODBUS_ENOBASE && err <= EMBXGTAR)
        return ErrExceptionBase + (err - MODBUS_ENOBASE);
    switch (err) {
    case EMBBADCRC:
    case EMBBADDATA:
    case EMBBADEXC:
    case EMBUNKEXC:
    case EMBMDATA:
    case EMBBADSLAVE:
        return ErrMalformedReply;
    default:
        // ECONNRESET, EPIPE, EBADF, EIO, ENXIO, ...: the link is gone.
        return ErrConnectionLost;
    }
}

} // namespace

struct ModbusLink::Impl {
    LinkSettings settings;
    modbus_t* ctx = nullptr;
    bool connected = false;

    void applyTimeouts()
    {
        if (!ctx)
            return;
        const int ms = settings.timeoutMs;
        modbus_set_response_timeout(
            ctx, static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000);
        // Between two bytes of one reply; keeps a dribbling peer from holding
        // the caller much beyond the time-out.
        const int byteMs = std::min(ms, 500);
        modbus_set_byte_timeout(ctx, 0, static_cast<uint32_t>(byteMs) * 1000);
    }

    // ErrNone or the error of the connect attempt.
    int connect(bool forOpen)
    {
        if (connected)
            return ErrNone;
        if (!ctx)
            return ErrOpenFailed;
        if (modbus_connect(ctx) == -1) {
            const int err = errno;
            modbus_close(ctx);
            if (forOpen)
                return ErrOpenFailed;
            return err == ETIMEDOUT ? ErrTimeout : ErrConnectionLost;
        }
        connected = true;
        return ErrNone;
    }

    void drop()
    {
        if (ctx)
            modbus_close(ctx);
        connected = false;
    }

    // Before a request: connected and talking to `unit`.
    int prepare(int unit)
    {
        const int rc = connect(false);
        if (rc != ErrNone)
            return rc;
        if (modbus_set_slave(ctx, unit) == -1)
            return ErrBadArgument;
        return ErrNone;
    }

    // One request whose reply must carry `expected` values (kAnyCount for the
    // single writes, which are answered by an echo, not a count). errno is
    // read right after the call, before anything else can change it.
    static constexpr int kAnyCount = -1;
    template <typename Call> int request(int unit, int expected, Call&& call)
    {
        if (const int rc = prepare(unit); rc != ErrNone)
            return rc;
        const int n = call();
        const int err = errno;
        if (n == -1)
            return fail(err);
        return expected == kAnyCount || n == expected ? ErrNone : ErrMalformedReply;
    }

    // After a failed request, with errno as libmodbus left it.
    int fail(int err)
    {
        const int code = classifyRequestError(err);
        if (code >= ErrExceptionBase)
            return code; // an answer: the link is fine
        if (code == ErrConnectionLost || settings.tcp) {
            // TCP: a late reply must never be taken for the next answer.
            drop();
        } else {
            modbus_flush(ctx);
        }
        return code;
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
    d->applyTimeouts();
}

ModbusLink::~ModbusLink()
{
    if (d->ctx) {
        d->drop();
        modbus_free(d->ctx);
    }
}

int ModbusLink::open()
{
    d->drop();
    return d->connect(true);
}

void ModbusLink::close()
{
    d->drop();
}

bool ModbusLink::isConnected() const
{
    return d->connected;
}

void ModbusLink::setTimeout(int ms)
{
    d->settings.timeoutMs = ms;
    d->applyTimeouts();
}

int ModbusLink::readHoldingRegisters(int unit, int address, int count, uint16_t* out)
{
    return d->request(unit, count, [&] { return modbus_read_registers(d->ctx, address, count, out); });
}

int ModbusLink::readInputRegisters(int unit, int address, int count, uint16_t* out)
{
    return d->request(unit, count, [&] { return modbus_read_input_registers(d->ctx, address, count, out); });
}

int ModbusLink::writeRegister(int unit, int address, uint16_t value)
{
    return d->request(unit, Impl::kAnyCount, [&] { return modbus_write_register(d->ctx, address, value); });
}

int ModbusLink::writeRegisters(int unit, int address, int count, const uint16_t* values)
{
    return d->request(unit, count, [&] { return modbus_write_registers(d->ctx, address, count, values); });
}

int ModbusLink::readCoil(int unit, int address, bool& on)
{
    uint8_t bit = 0;
    const int rc = d->request(unit, 1, [&] { return modbus_read_bits(d->ctx, address, 1, &bit); });
    if (rc == ErrNone)
        on = bit != 0;
    return rc;
}

int ModbusLink::readDiscreteInput(int unit, int address, bool& on)
{
    uint8_t bit = 0;
    const int rc = d->request(unit, 1, [&] { return modbus_read_input_bits(d->ctx, address, 1, &bit); });
    if (rc == ErrNone)
        on = bit != 0;
    return rc;
}

int ModbusLink::writeCoil(int unit, int address, bool on)
{
    return d->request(unit, Impl::kAnyCount, [&] { return modbus_write_bit(d->ctx, address, on ? 1 : 0); });
}

} // namespace ulvek::device
