// The support layer in one include: what every program and library of the
// suite takes from the platform (values, XML, enumerations, tokens, Base64,
// paths, system errors, display formats, worker tasks, program errors, trace,
// the INI profile and string tables).
#pragma once

#include "platform/Base64.h"
#include "platform/DisplayFormat.h"
#include "platform/Enum.h"
#include "platform/Path.h"
#include "platform/Profile.h"
#include "platform/ProgramError.h"
#include "platform/ResourceString.h"
#include "platform/SafeFile.h"
#include "platform/SystemError.h"
#include "platform/TokString.h"
#include "platform/Trace.h"
#include "platform/Variant.h"
#include "platform/WndTask.h"
#include "platform/Xml.h"
