// CServiceMenu: the main window's "&Service" menu. Its items are the
// Service commands of ServiceCommands.ini in the program data folder, read
// once when the menu is made (app/ServiceCommands.h); choosing one starts its
// tool, and a refusal or a failed start is told as "Error executing " with
// the line and why (docs/service-menu.md).
//
// GUI thread only.
#pragma once

#include "app/ServiceCommands.h"

#include <QMenu>

#include <functional>

class IUserPrompt;

class CServiceMenu : public QMenu {
    Q_OBJECT
public:
    // `programData`: the program data folder; `prompt`: where refusals go.
    CServiceMenu(const QString& programData, IUserPrompt& prompt, QWidget* parent = nullptr);

    const CServiceCommands& Commands() const { return m_commands; }
    // Runs the Service command `id` (55000 + index) as the menu does; the
    // tools folder comes from the environment. False when it did not start.
    bool Execute(int id);
    // The tools folder of a test instead of the environment's.
    void SetToolsRoot(std::function<QString()> root) { m_root = std::move(root); }

private:
    CServiceCommands m_commands;
    IUserPrompt& m_prompt;
    std::function<QString()> m_root;
};
