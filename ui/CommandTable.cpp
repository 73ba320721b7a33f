/*
 * Keeps the commands as rows in a vector, with one hash from id to row position and one from name
 * to id. A menu click, a shortcut and a direct call all end in Execute(), which asks the row's
 * rule, runs the handler and then emits executed(). Overrides are kept apart from the rows:
 * setting one changes no action until the rules are asked again.
 */
#include "ui/CommandTable.h"

#include <QAction>

CCommandTable::CCommandTable(QObject* parent)
    : QObject(parent)
{ }

QAction* CCommandTable::Add(unsigned id, const QString& text, Handler handler, Rule enabled, Rule checked,
    const QKeySequence& shortcut, const QString& name)
{
    auto* action = new QAction(text, this);
    action->setData(id);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    action->setCheckable(bool(checked));
    // The action's own toggling is not the state: the rule gives the mark.
    connect(action, &QAction::triggered, this, [this, id, action] {
        // Qt has already flipped a checkable action's mark when triggered arrives. If Execute()
        // refuses, or the handler leaves the state alone, the rule's answer puts the mark back.
        // The row is looked up after the run because the handler may have changed the table.
        Execute(id);
        if (const Command* c = find(id); c && c->checked)
            action->setChecked(c->checked());
    });
    Command command;
    command.id = id;
    command.name = name;
    command.action = action;
    command.handler = std::move(handler);
    command.enabled = std::move(enabled);
    command.checked = std::move(checked);
    // The size before the push is the new row's position. Adding an id again makes lookups find
    // the later row.
    m_index.insert(id, m_commands.size());
    m_commands.push_back(std::move(command));
    if (!name.isEmpty())
        m_names.insert(name, id);
    return action;
}

const CCommandTable::Command* CCommandTable::find(unsigned id) const
{
    const auto it = m_index.constFind(id);
    return it == m_index.cend() ? nullptr : &m_commands[*it];
}

bool CCommandTable::IsEnabled(unsigned id) const
{
    const Command* c = find(id);
    if (!c || !c->handler)
        return false;
    // No rule means enabled, but a row without a handler has already been refused, whatever its
    // rule says.
    return !c->enabled || c->enabled();
}

bool CCommandTable::HasHandler(unsigned id) const
{
    const Command* c = find(id);
    return c && c->handler;
}

bool CCommandTable::IsChecked(unsigned id) const
{
    const Command* c = find(id);
    return c && c->checked && c->checked();
}

QAction* CCommandTable::Action(unsigned id) const
{
    const Command* c = find(id);
    return c ? c->action : nullptr;
}

bool CCommandTable::Execute(unsigned id)
{
    if (!IsEnabled(id))
        return false;
    // Copied: a handler may rebuild the window and with it this table's rows.
    const Handler handler = find(id)->handler;
    handler();
    emit executed(id);
    return true;
}

void CCommandTable::UpdateAll()
{
    for (const Command& c : m_commands) {
        c.action->setEnabled(IsEnabled(c.id));
        if (c.checked)
            c.action->setChecked(c.checked());
    }
}

void CCommandTable::EnableCommand(unsigned id, bool enable)
{
    m_overrides.insert(id, enable);
}

bool CCommandTable::EnableCommandByName(const QString& name, bool enable)
{
    const auto it = m_names.constFind(name);
    if (it == m_names.cend())
        return false;
    m_overrides.insert(*it, enable);
    return true;
}

bool CCommandTable::Allowed(unsigned id) const
{
    const bool* o = Override(id);
    return !o || *o;
}

const bool* CCommandTable::Override(unsigned id) const
{
    const auto it = m_overrides.constFind(id);
    // The pointer leads into the hash, so use it at once: it holds only until the overrides
    // change.
    return it == m_overrides.cend() ? nullptr : &*it;
}
