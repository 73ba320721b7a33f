// Command ids of the main window. They are the numbers the menus, toolbars,
// accelerators and the automation interface ("EnableProgramCommand",
// "ExePrgCommand") share, so they never change.
#pragma once

namespace cmd {
constexpr unsigned Connect = 32781;
constexpr unsigned Online = 32782;
constexpr unsigned Read = 32783;
constexpr unsigned Write = 32785;
constexpr unsigned WriteAllMenu = 32788;
constexpr unsigned Properties = 32790;
constexpr unsigned ViewMenu = 32799;
constexpr unsigned ViewMonitor = 32801;
constexpr unsigned ViewGraph = 32802;
constexpr unsigned FullScreen = 32806;
constexpr unsigned UserManual = 32807;
constexpr unsigned ReadAllValues = 32811;
constexpr unsigned WriteAllValues = 32812;
constexpr unsigned WriteDefaults = 32813;
constexpr unsigned LoadDefaults = 32814;
constexpr unsigned Compare = 32815;
constexpr unsigned DeviceManual = 32825;
constexpr unsigned ReadAllMenu = 32831;
constexpr unsigned SelectNew = 32837;
constexpr unsigned RecipeAdd = 33034;
constexpr unsigned RecipeRename = 33035;
constexpr unsigned RecipeDelete = 33036;
constexpr unsigned UserNote = 33047;
constexpr unsigned GoBack = 33050;
constexpr unsigned FileNew = 57600;
constexpr unsigned FileOpen = 57601;
constexpr unsigned FileClose = 57602;
constexpr unsigned FileSave = 57603;
constexpr unsigned FileSaveAs = 57604;
constexpr unsigned AppExit = 57665;
} // namespace cmd
