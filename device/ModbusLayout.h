// How values sit in a drive's Modbus registers and how block transfers are cut
// into requests: the pure part of docs/device-protocol.md, with no I/O, so that
// tests check it against hand-made vectors. The drive simulator does not use
// it: tools/drivesim/ValueLayout.h lays values out on its own, so that a
// mistake made here shows up as a disagreement with the simulated drive
// instead of being repeated on both sides.
#pragma once

#include "platform/Variant.h"

#include <cstdint>
#include <vector>

namespace ulvek::device {

// Error codes of GetErrorCode (docs/device-protocol.md, section 7).
enum DeviceError : int {
    ErrNone = 0,
    ErrNotConnected = 1,
    ErrBadArgument = 2,
    ErrTimeout = 3,
    ErrConnectionLost = 4,
    ErrMalformedReply = 5,
    ErrOpenFailed = 6,
    ErrNotSupported = 7,
    ErrAborted = 8,
    ErrPortInUse = 9, // another raw or GDB link of the process holds the serial port
    ErrRefused = 10, // a GDB stub answered with an error packet
    ErrExceptionBase = 100, // + the Modbus exception code
};

constexpr int kMaxIndex = 32767; // 2 * index + 1 must stay a register address
constexpr int kSlotRegisters = 2;
constexpr int kMaxReadRegisters = 125; // Modbus limit of function 03
constexpr int kMaxWriteRegisters = 123; // Modbus limit of function 16
constexpr int kMaxStringLength = 2 * kMaxWriteRegisters; // characters
constexpr int kStatusInputRegister = 0;
constexpr int kString4Length = 4; // data type 7: four characters in one slot

// First holding register of an index's slot; -1 when the index is out of range.
inline int slotRegister(int index)
{
    return index < 0 || index > kMaxIndex ? -1 : index * kSlotRegisters;
}

// The layout of one value in holding registers.
struct ValueLayout {
    VarType vt = VT_EMPTY; // the type a read gives
    int registers = 0; // registers the value needs
    int stringLength = 0; // characters, VT_BSTR only
    // Registers of the slots the value covers: 2 for a value, 2 * ceil(N / 4)
    // for a string of N characters.
    int slotSpan() const { return ((registers + 1) / kSlotRegisters) * kSlotRegisters; }
};

// Layout for reading with a caller's vartype (0 = the library's own, VT_UI2);
// `length` is the string length for VT_BSTR. False for an unknown vartype or a
// string length outside 1 .. kMaxStringLength.
bool readLayout(int vartype, int length, ValueLayout& out);

// Layout for writing `value` with a caller's vartype; vartype 0 takes it from
// the value's own type (docs/device-protocol.md, section 4).
bool writeLayout(int vartype, int length, const Variant& value, ValueLayout& out);

// Registers -> value. `regs` holds layout.registers words. Strings: feature 4
// (stringLittleEndian) puts the first character of a pair in the low byte.
Variant decodeValue(const ValueLayout& layout, const uint16_t* regs, bool stringLittleEndian);

// Value -> registers (layout.registers words). False when the value does not
// convert or does not fit (out of range, not finite, a string too long or with
// characters above 255); `regs` is then unspecified.
bool encodeValue(const ValueLayout& layout, const Variant& value, bool stringLittleEndian, uint16_t* regs);

// IEEE 754 single in two registers, high word first.
void floatToRegisters(float v, uint16_t* regs);
float registersToFloat(const uint16_t* regs);

// --- block transfers

// One added parameter, as the grouping sees it.
struct BlockSpan {
    int start = 0; // first register
    int need = 0; // registers the value needs
    int span = 0; // registers of its slots
};

// One request: parameters [first, first + count) in the order of _Add, and
// the registers [startRegister, startRegister + registerCount).
struct Exchange {
    int first = 0;
    int count = 0;
    int startRegister = 0;
    int registerCount = 0;
};

// Cuts the parameters, in their order, into read requests: a parameter joins
// the current one while its start is not below the previous start, the request
// stays within maxRegisters (1 .. 125) and the registers that belong to no
// parameter's slots (holes) stay within maxHoles.
std::vector<Exchange> groupReads(const std::vector<BlockSpan>& items, int maxRegisters, int maxHoles);

// The same for writes: a parameter joins only when it starts where the
// previous one's slots end (a write cannot skip registers) and the request
// stays within maxRegisters (1 .. 123).
std::vector<Exchange> groupWrites(const std::vector<BlockSpan>& items, int maxRegisters);

} // namespace ulvek::device
