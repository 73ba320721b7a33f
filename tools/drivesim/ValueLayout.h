// How a parameter's value sits in a drive's Modbus objects, as
// docs/device-protocol.md lays it down: every communication index owns a slot
// of two holding registers from register 2 x index, words and bytes
// big-endian, strings one ISO 8859-1 byte per character, digital inputs and
// outputs one bit at address = index.
//
// This repeats what device/ModbusLayout.h does for the library, on purpose:
// the simulator is the second implementation the library is checked against,
// so it must not share the library's code (nor its mistakes).
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace ulvek::drivesim {

enum class ObjectKind { None, Registers, Coil, DiscreteInput };

// Data type codes of the parameter database (typeTarg).
enum DataType : int {
    TypeVirtual = 0,
    TypeShort = 1,
    TypeInt = 2,
    TypeUnsignedShort = 3,
    TypeUnsignedInt = 4,
    TypeFloat = 5,
    TypeBoolean = 6,
    TypeString4 = 7,
    TypeByte = 8,
    TypeUnsignedByte = 9,
    TypeDigitalInput = 10,
    TypeDigitalOutput = 11,
    TypeAnalogInput = 12,
    TypeAnalogOutput = 13,
    TypeString = 20,
};

// The largest index whose slot fits the 16-bit register space.
constexpr int kMaxIndex = 32767;
// The longest string: 123 registers, the largest write.
constexpr int kMaxStringLength = 246;

ObjectKind objectKindOf(int type);
bool isStringType(int type);
// Characters of a string parameter: 4 for string4, else `length`.
int stringLength(int type, int length);
// Registers the value itself takes: 1, 2 or ceil(N / 2).
int valueRegisterCount(int type, int length);
// Registers of the slots the parameter owns: 2, or 2 x ceil(N / 4).
int slotRegisterCount(int type, int length);
inline int firstRegister(int index)
{
    return 2 * index;
}

// Encodes a number in the type's registers; false when it is not finite or
// does not fit the range the protocol accepts for the type.
bool encodeNumber(double value, int type, std::vector<uint16_t>* words);
double decodeNumber(const uint16_t* words, int type);
// Clamps into the type's range (for values the simulator makes up itself).
double clampToType(double value, int type);

// N characters, NUL-padded; false when the text is longer than N or holds a
// character above 255 (nothing is cut silently).
bool encodeText(const QString& text, int length, bool littleEndian, std::vector<uint16_t>* words);
// The text ends at the first NUL or after N characters.
QString decodeText(const uint16_t* words, int length, bool littleEndian);

} // namespace ulvek::drivesim
