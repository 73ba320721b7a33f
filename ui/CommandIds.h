// Command ids of the main window. They are the numbers the menus, toolbars,
// accelerators and the automation interface ("EnableProgramCommand",
// "ExePrgCommand") share, so they never change.
#pragma once

#include <cstddef>

namespace cmd {
// The values have gaps (Read is 32783, Write is 32785), so no id may be computed from another. A
// new constant also has to go into kNamed below, because the duplicate check sees only what is
// listed there.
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

constexpr unsigned ChangeFileLanguage = 120;
constexpr unsigned CommSettings = 32810;
constexpr unsigned ConfigProtocol = 33041;
constexpr unsigned HideColumn = 32829;
constexpr unsigned ShowColumns = 32830;
constexpr unsigned Language = 33033;
constexpr unsigned AddToRecipe = 33037;
constexpr unsigned DeleteFromRecipe = 33038;
constexpr unsigned Password = 33042;
constexpr unsigned Print = 33043;
constexpr unsigned PageSetup = 33044;
constexpr unsigned ViewDeviceToolbar = 33045;
constexpr unsigned SetRecipeValues = 33048;
constexpr unsigned ExportRecipe = 33056;
constexpr unsigned ImportRecipe = 33057;
constexpr unsigned ImportConfiguration = 33070;
constexpr unsigned ExportConfiguration = 33071;
constexpr unsigned ExportProductionRecipe = 33073;
constexpr unsigned WriteRecipeValues = 33074;
// The ids that follow have no constants and are not in kNamed. The next named id is About, 57664,
// so 57616 to 57663 leave room for 48 files before the numbers would collide.
constexpr unsigned RecentFile1 = 57616; // and the next ones, one per recent file
constexpr unsigned About = 57664;
constexpr unsigned ViewToolbar = 59392;
constexpr unsigned ViewStatusBar = 59393;
// User commands of the template (50000 + index) and Service commands
// (55000 + index).
constexpr unsigned FirstUserCommand = 50000;
// Index 4999 is the last that fits: 50000 + 4999 = 54999, and the next number is already the first
// Service command. No id in kNamed lies between 50000 and 56000, so a range test cannot catch one
// of them.
constexpr unsigned LastUserCommand = 54999;
constexpr unsigned FirstServiceCommand = 55000;
// The highest index here is 1000. The next named id above this range is FileNew, 57600.
constexpr unsigned LastServiceCommand = 56000;

// Every named id once: a number given twice would run one command for the
// other from menus, keys and automation alike.
inline constexpr unsigned kNamed[] = { Connect, Online, Read, Write, WriteAllMenu, Properties, ViewMenu,
    ViewMonitor, ViewGraph, FullScreen, UserManual, ReadAllValues, WriteAllValues, WriteDefaults,
    LoadDefaults, Compare, DeviceManual, ReadAllMenu, SelectNew, RecipeAdd, RecipeRename, RecipeDelete,
    UserNote, GoBack, FileNew, FileOpen, FileClose, FileSave, FileSaveAs, AppExit, ChangeFileLanguage,
    CommSettings, ConfigProtocol, HideColumn, ShowColumns, Language, AddToRecipe, DeleteFromRecipe, Password,
    Print, PageSetup, ViewDeviceToolbar, SetRecipeValues, ExportRecipe, ImportRecipe, ImportConfiguration,
    ExportConfiguration, ExportProductionRecipe, WriteRecipeValues, RecentFile1, About, ViewToolbar,
    ViewStatusBar };

// Compares each pair once, since j starts behind i: the 53 ids make 1378 comparisons. It is
// constexpr so that the static_assert below can call it while compiling.
constexpr bool NamedIdsDistinct()
{
    constexpr std::size_t n = sizeof(kNamed) / sizeof(kNamed[0]);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (kNamed[i] == kNamed[j])
                return false;
    return true;
}
// Stops the build of every source that includes this header when two listed ids are equal. The
// message does not say which two, so start with the number added last. The bounds of the user and
// Service ranges are not in the list and are not checked.
static_assert(NamedIdsDistinct(), "a command id is named twice");
} // namespace cmd
