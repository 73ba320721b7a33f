#!/usr/bin/python3
"""A Modbus TCP drive served by pymodbus, for the outside checks.

Usage: pymodbus_drive.py REGISTERS
REGISTERS: comma-separated address=value pairs of holding registers (0-based
PDU addresses, 16-bit values); every other register of 0 .. 1023 holds 0.
Listens on 127.0.0.1 on a port the system chooses, prints "listening on
127.0.0.1:PORT" and serves until its standard input closes.
"""
import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusTcpServer


async def main():
    registers = [0] * 1024
    if len(sys.argv) > 1 and sys.argv[1]:
        for pair in sys.argv[1].split(","):
            address, value = pair.split("=")
            registers[int(address)] = int(value) & 0xFFFF
    store = ModbusSlaveContext(
        hr=ModbusSequentialDataBlock(0, registers),
        ir=ModbusSequentialDataBlock(0, [0] * 1024),
        co=ModbusSequentialDataBlock(0, [0] * 1024),
        di=ModbusSequentialDataBlock(0, [0] * 1024),
        zero_mode=True)
    context = ModbusServerContext(slaves=store, single=True)
    server = ModbusTcpServer(context, address=("127.0.0.1", 0))
    serving = asyncio.ensure_future(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    print("listening on 127.0.0.1:%d" % port, flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    await server.server_close()
    serving.cancel()


if __name__ == "__main__":
    asyncio.run(main())
