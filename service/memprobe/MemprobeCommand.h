// The memory probe's commands and dumps (docs/service-programs.md), pure so
// that tests feed them texts and bytes:
//
//   R <addr> <len>            read <len> bytes (decimal, below 128) at <addr>
//   W <addr> <byte>...        write 1 to 17 bytes of memory
//   F <addr> <byte>...        write 1 to 17 bytes of flash
//   E <block addr>            erase the flash block that starts there
//
// Addresses and bytes are hexadecimal, an optional 0x before them. Every
// number token must be a number as a whole and fit its width (32 bits for an
// address, 16 for a length, 8 for a byte): "E 8OOOO" with letters O is no
// command, never an erase at 8. The letters are compared with case.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace memprobe {

constexpr int kReadBufferSize = 128; // a read is shorter than this
constexpr int kMaxDataBytes = 17; // bytes of one W or F

enum class CommandKind {
    Empty, // no token: nothing happens
    Read,
    Write,
    Flash,
    Erase,
    Invalid, // "Invalid command"
    InvalidLength, // a read of 128 bytes or more
};

struct Command {
    CommandKind kind = CommandKind::Empty;
    uint32_t address = 0;
    uint16_t length = 0; // Read
    std::vector<uint8_t> bytes; // Write, Flash
};

Command ParseCommand(const QString& text);

enum class Width { Bits8 = 0, Bits16 = 1, Bits32 = 2 };

// The dump of `length` bytes read at `address`: one text per line, "%08X - "
// and the line's elements, each with its blank after it. Elements are
// little-endian; 8- and 16-bit ones unsigned, 32-bit ones signed (hexadecimal
// shows their bits). A trailing part of an element is not shown.
QStringList FormatDump(const uint8_t* data, uint32_t address, int length, Width width, bool hexadecimal);

} // namespace memprobe
