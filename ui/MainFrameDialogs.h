// The rows of printing and the periphery's dialogs, which
// CMainFrame::addDialogCommands adds (ui/MainFrameDialogs.cpp), take their
// ids from ui/CommandIds.h like every other command; dlgcmd is only another
// name for that namespace.
#pragma once

#include "ui/CommandIds.h"

namespace dlgcmd = cmd;
