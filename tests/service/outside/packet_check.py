#!/usr/bin/env python3
"""A drive's boot loader seen from outside, written from docs/device-protocol.md
alone (sections 13 to 15): one kind-512 read-memory packet framed as Modbus
RTU with its CRC, then one escape synchronisation exchange.

    packet_check.py PORT ADDRESS COUNT

Prints the bytes read as hex on one line, then the sync answer as hex.
Exits 1 with a reason when anything in a reply is not as the document says.
"""
import sys

import serial


def crc16(data):
    """Modbus CRC-16: polynomial A001h reflected, start FFFFh."""
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(1)


def read_exactly(port, n):
    data = port.read(n)
    if len(data) != n:
        fail("expected %d bytes, got %d: %s" % (n, len(data), data.hex()))
    return data


def main():
    path, address, count = sys.argv[1], int(sys.argv[2], 16), int(sys.argv[3])
    port = serial.Serial(path, 38400, bytesize=8, parity=serial.PARITY_NONE, stopbits=1, timeout=3)
    port.reset_input_buffer()

    # Section 14: command 02h, address little-endian, length little-endian.
    request = bytes([0x02]) + address.to_bytes(4, "little") + count.to_bytes(2, "little")
    # Section 13: unit id, function 65, byte count, the bytes, CRC low byte first.
    frame = bytes([1, 0x41, len(request)]) + request
    crc = crc16(frame)
    frame += bytes([crc & 0xFF, crc >> 8])
    port.write(frame)

    head = read_exactly(port, 3)
    if head[0] != 1 or head[1] != 0x41:
        fail("reply head %s" % head.hex())
    if head[2] != count + 1:
        fail("byte count %d, expected %d" % (head[2], count + 1))
    rest = read_exactly(port, head[2] + 2)
    body, got_crc = head + rest[:-2], rest[-2] | (rest[-1] << 8)
    if crc16(body) != got_crc:
        fail("reply CRC %04x, computed %04x" % (got_crc, crc16(body)))
    data, status = rest[: head[2] - 1], rest[head[2] - 1]
    if status != 0xAA:
        fail("refused: %02x" % status)
    print(data.hex())

    # Section 15: an escape at 38400 baud, 'K' within the boot window.
    port.write(b"\x1b")
    answer = read_exactly(port, 1)
    print(answer.hex())


if __name__ == "__main__":
    main()
