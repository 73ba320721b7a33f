// The program's fixed value lists (used by the grid as value lists).
#pragma once

#include "platform/Enum.h"

extern const CEnum g_OffOnEnum;
extern const CEnum g_CommandEnum;
extern const CEnum g_UndefinedEnum;
extern const CEnum g_DataTypeEnum;
