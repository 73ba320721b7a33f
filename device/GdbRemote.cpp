/*
 * Sends requests to a debug stub as checksummed text packets and decodes its answers, one exchange
 * at a time. A call such as readMemory builds the request text; request() opens the port if
 * needed, frames and sends the text, waits for the acknowledgement and then for the reply packet,
 * and a decoder turns that reply into an error code or bytes. Received bytes collect in buffer_,
 * from which takeNext cuts acknowledgements and packets, so one serial read may bring several. The
 * port and its registry claim stay held between requests until closePort().
 */
#include "device/GdbRemote.h"

#include "device/ModbusLayout.h"
#include "device/PortRegistry.h"

namespace ulvek::device {

namespace gdb {

namespace {

// Gives -1 for a character that is no hex digit, so callers test for a negative value before they
// shift.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// No prefix and no leading zeros: 0x8000 becomes "8000" and 0 becomes "0".
QByteArray hexNumber(uint32_t value)
{
    return QByteArray::number(value, 16);
}

} // namespace

uint8_t checksum(const QByteArray& data)
{
    unsigned sum = 0;
    for (const char c : data)
        sum += static_cast<uint8_t>(c);
    return static_cast<uint8_t>(sum & 0xFF);
}

// The data is not escaped, so it must hold no '#', which would end the packet early. "OK" sums to
// 0x4F + 0x4B = 0x9A and goes out as "$OK#9a".
QByteArray packet(const QByteArray& data)
{
    const uint8_t cs = checksum(data);
    return '$' + data + '#' + toHex(&cs, 1);
}

QByteArray toHex(const uint8_t* data, int size)
{
    return QByteArray(reinterpret_cast<const char*>(data), size).toHex();
}

// Empty text succeeds with no bytes. After a bad digit, out keeps the bytes decoded before it, so
// use it only on true.
bool fromHex(const QByteArray& text, std::vector<uint8_t>& out)
{
    out.clear();
    if (text.size() % 2 != 0)
        return false;
    out.reserve(static_cast<size_t>(text.size() / 2));
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return true;
}

// Both numbers are hex: 256 bytes at 0x8000 give "m8000,100".
QByteArray readMemoryRequest(uint32_t address, int size)
{
    return 'm' + hexNumber(address) + ',' + hexNumber(static_cast<uint32_t>(size));
}

QByteArray writeMemoryRequest(uint32_t address, const uint8_t* data, int size)
{
    return 'M' + hexNumber(address) + ',' + hexNumber(static_cast<uint32_t>(size)) + ':' + toHex(data, size);
}

QByteArray eraseRequest(uint32_t address)
{
    return "QUlvek.Erase:" + hexNumber(address);
}

QByteArray flashNextRequest()
{
    return "QUlvek.Flash";
}

QByteArray runRequest()
{
    return "QUlvek.Run";
}

int okReply(const QByteArray& reply)
{
    if (reply == "OK")
        return ErrNone;
    if (reply.size() == 3 && reply[0] == 'E' && hexDigit(reply[1]) >= 0 && hexDigit(reply[2]) >= 0)
        return ErrRefused;
    return ErrMalformedReply;
}

int memoryReply(const QByteArray& reply, int size, uint8_t* out)
{
    // An error reply has three characters, an odd length, so it can't be mistaken for hex data.
    if (okReply(reply) == ErrRefused)
        return ErrRefused;
    std::vector<uint8_t> bytes;
    // The length must match exactly because out has room for size bytes; on failure out is left
    // untouched.
    if (!fromHex(reply, bytes) || bytes.size() != static_cast<size_t>(size))
        return ErrMalformedReply;
    std::copy(bytes.begin(), bytes.end(), out);
    return ErrNone;
}

Scan takeNext(QByteArray& buffer, int maxData)
{
    while (!buffer.isEmpty()) {
        const char c = buffer[0];
        if (c == '+' || c == '-') {
            buffer.remove(0, 1);
            Scan s;
            s.kind = c == '+' ? Scan::Ack : Scan::Nak;
            return s;
        }
        if (c != '$') {
            buffer.remove(0, 1); // noise between packets
            continue;
        }
        const qsizetype hash = buffer.indexOf('#');
        if (hash < 0) {
            // A '$' plus maxData bytes may still be followed by its '#', so only a longer run is
            // given up. Dropping just the '$' lets the scan find a real packet further on.
            if (buffer.size() > maxData + 1) {
                buffer.remove(0, 1); // no end in sight: not a packet
                continue;
            }
            return {};
        }
        if (hash - 1 > maxData) {
            buffer.remove(0, 1);
            continue;
        }
        // Both checksum digits must be there too: "$OK#9a" has its '#' at 3 and needs 6 bytes.
        // Until then the part stays in the buffer for the next call.
        if (buffer.size() < hash + 3)
            return {};
        Scan s;
        s.kind = Scan::Packet;
        s.data = buffer.mid(1, hash - 1);
        const int hi = hexDigit(buffer[hash + 1]);
        const int lo = hexDigit(buffer[hash + 2]);
        s.checksumOk = hi >= 0 && lo >= 0 && ((hi << 4) | lo) == checksum(s.data);
        buffer.remove(0, hash + 3);
        return s;
    }
    return {};
}

} // namespace gdb

GdbLink::GdbLink(const QString& devicePath, const SerialSettings& settings, int timeoutMs)
    : devicePath_(devicePath)
    , portKey_(portregistry::portKey(devicePath))
    , settings_(settings)
    , timeoutMs_(timeoutMs)
{ }

GdbLink::~GdbLink()
{
    closePort();
}

int GdbLink::open()
{
    return ensureOpen();
}

int GdbLink::ensureOpen()
{
    if (port_.isOpen())
        return ErrNone;
    // The claim comes before the open, since another connection of the process may have to let go
    // of the device first. A claim already held is not taken twice.
    if (!held_) {
        if (const int rc = portregistry::acquireExclusive(portKey_, this); rc != ErrNone)
            return rc;
        held_ = true;
    }
    const int rc = port_.open(devicePath_, settings_);
    if (rc != ErrNone) {
        // Without this a failed open would keep the port from its previous user.
        portregistry::releaseExclusive(portKey_, this);
        held_ = false;
    }
    buffer_.clear();
    return rc;
}

void GdbLink::closePort()
{
    // Closed before the claim is released, so that the next holder finds the device free.
    port_.close();
    buffer_.clear();
    if (held_) {
        portregistry::releaseExclusive(portKey_, this);
        held_ = false;
    }
}

int GdbLink::send(const QByteArray& bytes)
{
    return port_.writeAll(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<int>(bytes.size()),
        SerialPort::Clock::now() + std::chrono::milliseconds(timeoutMs_));
}

int GdbLink::next(gdb::Scan& scan, SerialPort::Clock::time_point deadline)
{
    for (;;) {
        // Looks in the buffer before reading, because a reply may have arrived together with its
        // acknowledgement.
        scan = gdb::takeNext(buffer_);
        if (scan.kind != gdb::Scan::NeedMore)
            return ErrNone;
        uint8_t chunk[512];
        int got = 0;
        if (const int rc = port_.readSome(chunk, sizeof chunk, deadline, &got); rc != ErrNone)
            return rc;
        buffer_.append(reinterpret_cast<const char*>(chunk), got);
    }
}

// Runs in two stages, acknowledgement then reply. A refusal or a wrong checksum is tried again,
// while a time-out or port error ends the request at once. The reply argument is set only on
// success.
int GdbLink::request(const QByteArray& data, QByteArray& reply)
{
    if (const int rc = ensureOpen(); rc != ErrNone)
        return rc;
    // Whatever waits now answers nothing we are about to ask.
    port_.flushInput();
    buffer_.clear();
    const QByteArray out = gdb::packet(data);
    const auto wait = std::chrono::milliseconds(timeoutMs_);

    bool taken = false;
    for (int i = 0; i < gdb::kTries && !taken; ++i) {
        if (const int rc = send(out); rc != ErrNone)
            return rc;
        // Each send gets a fresh time-out; stray packets skipped below do not extend it.
        const auto deadline = SerialPort::Clock::now() + wait;
        for (;;) {
            gdb::Scan s;
            if (const int rc = next(s, deadline); rc != ErrNone)
                return rc;
            if (s.kind == gdb::Scan::Ack) {
                taken = true;
                break;
            }
            if (s.kind == gdb::Scan::Nak)
                break; // sent again
            // A packet before the acknowledgement is no answer to this one.
        }
    }
    if (!taken)
        return ErrMalformedReply;

    for (int i = 0; i < gdb::kTries; ++i) {
        const auto deadline = SerialPort::Clock::now() + wait;
        gdb::Scan s;
        // Late acknowledgements are skipped here under the same deadline.
        do {
            if (const int rc = next(s, deadline); rc != ErrNone)
                return rc;
        } while (s.kind != gdb::Scan::Packet);
        if (s.checksumOk) {
            if (const int rc = send("+"); rc != ErrNone)
                return rc;
            reply = s.data;
            return ErrNone;
        }
        // Asked again only when the answer will be read: a last '-' would
        // leave a copy on the line for nobody.
        if (i + 1 < gdb::kTries) {
            if (const int rc = send("-"); rc != ErrNone)
                return rc;
        }
    }
    return ErrMalformedReply;
}

int GdbLink::readMemory(uint32_t address, int size, uint8_t* out)
{
    // Checked before anything is sent. The largest reply, 4096 bytes, is 8192 hex digits and stays
    // within takeNext's default limit of 8256.
    if (size < 1 || size > gdb::kMaxMemoryBytes)
        return ErrBadArgument;
    QByteArray reply;
    if (const int rc = request(gdb::readMemoryRequest(address, size), reply); rc != ErrNone)
        return rc;
    return gdb::memoryReply(reply, size, out);
}

int GdbLink::writeMemory(uint32_t address, int size, const uint8_t* data)
{
    if (size < 1 || size > gdb::kMaxMemoryBytes)
        return ErrBadArgument;
    QByteArray reply;
    if (const int rc = request(gdb::writeMemoryRequest(address, data, size), reply); rc != ErrNone)
        return rc;
    return gdb::okReply(reply);
}

// The target has one time-out after its acknowledgement to start answering, so the time-out must
// cover an erase that is confirmed only when done.
int GdbLink::eraseFlash(uint32_t address)
{
    QByteArray reply;
    if (const int rc = request(gdb::eraseRequest(address), reply); rc != ErrNone)
        return rc;
    return gdb::okReply(reply);
}

int GdbLink::flashNext()
{
    QByteArray reply;
    if (const int rc = request(gdb::flashNextRequest(), reply); rc != ErrNone)
        return rc;
    return gdb::okReply(reply);
}

int GdbLink::run()
{
    QByteArray reply;
    if (const int rc = request(gdb::runRequest(), reply); rc != ErrNone)
        return rc;
    return gdb::okReply(reply);
}

} // namespace ulvek::device
