// CCommandTable: the main window's commands in one table. Each row ties a
// command id (the number menus, toolbars, accelerators and automation share)
// to its handler, its enable rule and its check-mark rule; the QAction that
// menus and toolbars show is made from the row.
//
// A command runs only while its rule enables it: Execute asks the rule again
// first, so a stale menu item, an accelerator or an automation request cannot
// run a disabled command. Overrides (EnableCommand, EnableCommandByName) let
// scripts and automation switch commands off for one loaded configuration;
// a rule consults them through Allowed().
//
// GUI thread only.
#pragma once

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QAction;

class CCommandTable : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;
    using Rule = std::function<bool()>;

    struct Command {
        unsigned id = 0;
        QString name; // name for EnableCommandByName; empty: none
        QAction* action = nullptr;
        Handler handler;
        Rule enabled; // null: always enabled
        Rule checked; // null: not checkable
    };

    explicit CCommandTable(QObject* parent = nullptr);

    // Adds a row and answers its action (owned by the table). `text` may
    // carry "&" mnemonics.
    QAction* Add(unsigned id, const QString& text, Handler handler, Rule enabled = {}, Rule checked = {},
        const QKeySequence& shortcut = {}, const QString& name = {});

    // Runs the command when its rule enables it now; false when it is unknown,
    // has no handler or is disabled.
    bool Execute(unsigned id);
    bool IsEnabled(unsigned id) const;
    bool IsChecked(unsigned id) const;
    bool Contains(unsigned id) const { return m_index.contains(id); }
    bool HasHandler(unsigned id) const;
    QAction* Action(unsigned id) const;
    const std::vector<Command>& Commands() const { return m_commands; }

    // Brings every action's enabled state and check mark up to date.
    void UpdateAll();

    // ---- overrides ----
    void EnableCommand(unsigned id, bool enable);
    // False (nothing changed) for a name that is not in the table; names are
    // compared exactly.
    bool EnableCommandByName(const QString& name, bool enable);
    // True unless an override forbids the command.
    bool Allowed(unsigned id) const;
    // The override of id, when there is one.
    const bool* Override(unsigned id) const;
    void RemoveOverrides() { m_overrides.clear(); }

    // Names that map to ids without a row of this table (commands still to
    // come); EnableCommandByName accepts them.
    void AddName(const QString& name, unsigned id) { m_names.insert(name, id); }

signals:
    // After a command ran (the window updates its states then).
    void executed(unsigned id);

private:
    const Command* find(unsigned id) const;

    std::vector<Command> m_commands;
    QHash<unsigned, size_t> m_index;
    QHash<QString, unsigned> m_names;
    QHash<unsigned, bool> m_overrides;
};
