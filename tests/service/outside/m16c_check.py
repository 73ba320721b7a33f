#!/usr/bin/env python3
"""A Yub drive's M16C boot loader seen from outside, written from
docs/device-protocol.md alone (section 17): at 9600 baud, the rate byte B0h
is echoed and the status read 70h answers 80h 00h after a reset.

    m16c_check.py PORT

Prints the echo and the status reply as hex, one a line. Exits 1 with a
reason when a reply is not as the document says.
"""
import sys

import serial


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(1)


def main():
    if len(sys.argv) != 2:
        fail("usage: m16c_check.py PORT")
    with serial.Serial(sys.argv[1], 9600, bytesize=8, parity=serial.PARITY_NONE,
                       stopbits=serial.STOPBITS_ONE, timeout=2) as port:
        port.write(bytes([0xB0]))
        echo = port.read(1)
        if echo != bytes([0xB0]):
            fail("rate byte B0h: echo %r" % echo)
        port.write(bytes([0x70]))
        status = port.read(2)
        if status != bytes([0x80, 0x00]):
            fail("status after reset: %r" % status)
    print(echo.hex())
    print(status.hex())


if __name__ == "__main__":
    main()
