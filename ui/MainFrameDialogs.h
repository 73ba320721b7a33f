// Command ids of printing and the periphery's dialogs, whose rows
// CMainFrame::addDialogCommands adds (ui/MainFrameDialogs.cpp).
#pragma once

namespace dlgcmd {
constexpr unsigned Properties = 32790; // parameter properties
constexpr unsigned ShowColumns = 32830; // column chooser
constexpr unsigned Language = 33033;
constexpr unsigned AddToRecipe = 33037;
constexpr unsigned Print = 33043;
constexpr unsigned PageSetup = 33044;
constexpr unsigned About = 57664;
} // namespace dlgcmd
