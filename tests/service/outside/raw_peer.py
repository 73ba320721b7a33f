#!/usr/bin/env python3
"""The other end of a serial line for the raw link's check: a peer the test
drives through stdin, one command a line, each answered on stdout.

    raw_peer.py PORT

    echo N     read N bytes from the line, write them back reversed; "echoed"
    send TEXT  write TEXT to the line; "sent"
    quit
"""
import sys

import serial


def main():
    port = serial.Serial(sys.argv[1], 38400, timeout=5)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.rstrip("\n").split(" ", 1)
        if words[0] == "echo":
            data = port.read(int(words[1]))
            port.write(data[::-1])
            port.flush()
            print("echoed %s" % data.hex(), flush=True)
        elif words[0] == "send":
            port.write(words[1].encode("latin-1"))
            port.flush()
            print("sent", flush=True)
        elif words[0] == "quit":
            break


if __name__ == "__main__":
    main()
