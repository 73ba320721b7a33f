/*
 * Builds one menu action per loaded Service command and sends a click and a direct Execute call
 * through the same lookup, start and error message.
 */
#include "ui/ServiceMenu.h"

#include "document/DocSeams.h"

#include <QDir>

// m_root is called at each Execute, not here, so a later change of the variable or a SetToolsRoot
// call still takes effect.
CServiceMenu::CServiceMenu(const QString& programData, IUserPrompt& prompt, QWidget* parent)
    : QMenu(tr("&Service"), parent)
    , m_prompt(prompt)
    , m_root([] { return qEnvironmentVariable(CServiceCommands::kToolsRootVariable); })
{
    setObjectName(QStringLiteral("serviceMenu"));
    if (!programData.isEmpty())
        m_commands.Load(QDir(programData).filePath(QString::fromLatin1(CServiceCommands::kFileName)));
    for (const CServiceCommands::Item& item : m_commands.Items()) {
        QAction* action = addAction(item.caption);
        action->setData(item.id);
        // Items beyond the last id stay in the menu and do nothing.
        if (item.id >= 0)
            connect(action, &QAction::triggered, this, [this, id = item.id] { Execute(id); });
    }
    // Without commands there is nothing to offer.
    menuAction()->setEnabled(!m_commands.Items().empty());
}

bool CServiceMenu::Execute(int id)
{
    const CServiceCommands::Item* item = m_commands.Find(id);
    // An unknown id ends silently; the message box is for a known command that did not start.
    if (!item)
        return false;
    QString why;
    if (m_commands.Execute(id, m_root(), &why))
        return true;
    m_prompt.MessageBox(CServiceCommands::ErrorText(item->command, why), mb::Ok | mb::IconError);
    return false;
}
