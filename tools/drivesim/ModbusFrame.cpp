#include "tools/drivesim/ModbusFrame.h"

namespace ulvek::drivesim {

uint16_t crc16Modbus(const uint8_t* data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

uint16_t crc16Modbus(const QByteArray& data)
{
    return crc16Modbus(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()));
}

QByteArray makeRtuFrame(uint8_t unit, const QByteArray& pdu)
{
    QByteArray frame;
    frame.reserve(pdu.size() + 3);
    frame.append(static_cast<char>(unit));
    frame.append(pdu);
    const uint16_t crc = crc16Modbus(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

RtuCheck parseRtuFrame(const QByteArray& frame, uint8_t* unit, QByteArray* pdu)
{
    if (frame.size() < 4)
        return RtuCheck::TooShort;
    const auto* p = reinterpret_cast<const uint8_t*>(frame.constData());
    const size_t body = static_cast<size_t>(frame.size()) - 2;
    const uint16_t wire = static_cast<uint16_t>(p[body] | (p[body + 1] << 8));
    if (crc16Modbus(p, body) != wire)
        return RtuCheck::BadCrc;
    *unit = p[0];
    *pdu = frame.mid(1, static_cast<qsizetype>(body) - 1);
    return RtuCheck::Ok;
}

int rtuRequestLength(const QByteArray& buf)
{
    if (buf.size() < 2)
        return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(buf.constData());
    switch (p[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        return 8; // address, function, two 16-bit fields, CRC
    case 15:
    case 16:
        // address, function, start, quantity, byte count, data, CRC
        return buf.size() < 7 ? 0 : 9 + p[6];
    case 23:
        // address, function, read start, read quantity, write start, write
        // quantity, byte count, data, CRC
        return buf.size() < 11 ? 0 : 13 + p[10];
    case 0x41:
    case 0x42:
        // Boot-loader packets: address, function, byte count, data, CRC. Cut
        // by the count, never by a silence: a loader's reply to a long
        // packet must not start before the packet is whole.
        return buf.size() < 3 ? 0 : 5 + p[2];
    default:
        return -1;
    }
}

std::optional<QByteArray> takeRtuFrame(
    QByteArray& buf, bool quiet, const std::function<bool(uint8_t)>& foreign)
{
    uint8_t unit = 0;
    QByteArray pdu;
    while (!buf.isEmpty()) {
        if (foreign && foreign(static_cast<uint8_t>(buf[0])))
            return std::nullopt; // not Modbus: another part of the drive takes it
        const int need = rtuRequestLength(buf);
        if (need == 0 || (need > 0 && buf.size() < need)) {
            if (!quiet)
                return std::nullopt; // the rest may still come
        } else if (need > 0) {
            if (parseRtuFrame(buf.left(need), &unit, &pdu) == RtuCheck::Ok) {
                QByteArray frame = buf.left(need);
                buf.remove(0, need);
                return frame;
            }
        } else {
            if (!quiet)
                return std::nullopt;
            if (parseRtuFrame(buf, &unit, &pdu) == RtuCheck::Ok) {
                QByteArray frame = buf;
                buf.clear();
                return frame;
            }
        }
        buf.remove(0, 1);
    }
    return std::nullopt;
}

MbapCheck parseMbapFrame(const QByteArray& buf, MbapHeader* header, QByteArray* pdu, int* frameSize)
{
    if (buf.size() < kMbapHeaderSize)
        return MbapCheck::NeedMore;
    const auto* p = reinterpret_cast<const uint8_t*>(buf.constData());
    MbapHeader h;
    h.transactionId = static_cast<uint16_t>((p[0] << 8) | p[1]);
    h.protocolId = static_cast<uint16_t>((p[2] << 8) | p[3]);
    h.length = static_cast<uint16_t>((p[4] << 8) | p[5]);
    h.unitId = p[6];
    // The length counts the unit id and at least a function code; a frame
    // that claims more than a PDU can hold cannot be resynchronised, since
    // TCP gives no frame boundaries of its own.
    if (h.protocolId != 0 || h.length < 2 || h.length > kMaxPduSize + 1)
        return MbapCheck::BadHeader;
    const int total = kMbapHeaderSize - 1 + h.length;
    if (buf.size() < total)
        return MbapCheck::NeedMore;
    *header = h;
    *pdu = buf.mid(kMbapHeaderSize, total - kMbapHeaderSize);
    *frameSize = total;
    return MbapCheck::Ok;
}

QByteArray makeMbapFrame(uint16_t transactionId, uint8_t unit, const QByteArray& pdu)
{
    QByteArray frame;
    const int length = static_cast<int>(pdu.size()) + 1;
    frame.reserve(kMbapHeaderSize + pdu.size());
    frame.append(static_cast<char>(transactionId >> 8));
    frame.append(static_cast<char>(transactionId & 0xFF));
    frame.append('\0');
    frame.append('\0');
    frame.append(static_cast<char>((length >> 8) & 0xFF));
    frame.append(static_cast<char>(length & 0xFF));
    frame.append(static_cast<char>(unit));
    frame.append(pdu);
    return frame;
}

std::optional<QByteArray> takeGdbUnit(QByteArray& buf, bool quiet)
{
    while (!buf.isEmpty()) {
        const char c = buf[0];
        if (c == '+' || c == '-' || c == '\x03') {
            QByteArray unit(1, c);
            buf.remove(0, 1);
            return unit;
        }
        if (c != '$')
            return std::nullopt;
        const qsizetype hash = buf.indexOf('#');
        if (hash >= 0 && buf.size() >= hash + 3) {
            QByteArray unit = buf.left(hash + 3);
            buf.remove(0, hash + 3);
            return unit;
        }
        // A packet that stopped halfway is noise once the line is quiet.
        if (!quiet && buf.size() <= kMaxGdbPacket)
            return std::nullopt;
        buf.remove(0, 1);
        const qsizetype next = buf.indexOf('$');
        buf.remove(0, next < 0 ? buf.size() : next);
    }
    return std::nullopt;
}

} // namespace ulvek::drivesim
