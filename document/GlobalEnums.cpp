/*
 * Defines constant value lists, each built from a static table of value and text pairs that closes
 * with a null text.
 */
#include "document/GlobalEnums.h"

namespace {

const CEnumItem kOffOn[] = { { 0, u"Off" }, { 1, u"On" }, { 0, nullptr } };
const CEnumItem kEmpty[] = { { 0, nullptr } };
// Types 31 and 32 share one text, so a shown text does not lead back to a single type.
const CEnumItem kDataTypes[] = {
    { 1, u"Short" },
    { 9, u"Unsignedbyte" },
    { 8, u"Byte" },
    { 2, u"Int" },
    { 3, u"UnsignedShort" },
    { 4, u"UnsignedInt" },
    { 5, u"Float" },
    { 6, u"Boolean" },
    { 7, u"String4" },
    { 10, u"Digital input" },
    { 11, u"Digital output" },
    { 12, u"Analogic input" },
    { 13, u"Analogic output" },
    { 20, u"String" },
    { 31, u"Selector" },
    { 32, u"Selector" },
    { 0, nullptr },
};

} // namespace

const CEnum g_OffOnEnum(kOffOn);
const CEnum g_CommandEnum(kEmpty, u"Command");
const CEnum g_UndefinedEnum(kEmpty, u"Undefined");
const CEnum g_DataTypeEnum(kDataTypes, u"Enum");
