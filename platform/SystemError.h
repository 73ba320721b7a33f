// The text of an operating-system error number, for messages and trace lines.
#pragma once

#include <QString>

// Text of the calling thread's errno; call it right after the failing call,
// before anything else can change errno.
QString GetLastErrorString();
// Text of the error number `error` (an errno value).
QString GetLastErrorString(int error);
