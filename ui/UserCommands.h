// CUserCommands: the template's custom commands in the main window: an item
// each at the end of the Service menu and a button each on the device
// toolbar (docs/main-window.md, "User commands and the device toolbar").
//
// A command without its own id gets 50000 + index and runs the template's
// script function named by its handler; a command with an id ("cmd") runs
// that program command as the menus do. An update function decides enabled
// and checked (usercmd::StateOf); rules are asked when a menu opens and on
// the frame's periodic update, never per paint.
//
// Remove() takes away exactly the actions Load() added (items, separators,
// buttons) and hides the device toolbar: another template's commands never
// inherit a stale item.
//
// GUI thread only.
#pragma once

#include "document/QVNomiraDoc.h"
#include "platform/Variant.h"

#include <QIcon>
#include <QObject>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QToolBar;

namespace usercmd {

constexpr unsigned kFirstId = 50000;
constexpr int kMaxCommands = 4999;

// What an update function's answer does to a command. `called` false (no
// update function, no script, a failed call): enabled, check untouched.
struct State {
    bool setEnabled = false;
    bool enabled = true;
    bool setChecked = false;
    bool checked = false;
};
State StateOf(bool called, const Variant& result);

// The picture of a button: digits give our own numbered picture; other
// text names an image file, resolved inside `templateFolder`, read by Qt's
// image readers (at most 256 x 256; the classic greys take the palette's
// colours). Null when there is none: the button shows its caption.
QIcon IconOf(const QString& icon, const QString& templateFolder);

} // namespace usercmd

class CUserCommands : public QObject {
    Q_OBJECT
public:
    // A template script function by name, no arguments: false when it did
    // not run.
    using ScriptCall = std::function<bool(const QString& function, Variant& result)>;
    // A program command by id (a "cmd" item): run, and its enabled state.
    using ProgramRun = std::function<bool(unsigned id)>;
    using ProgramEnabled = std::function<bool(unsigned id)>;

    CUserCommands(QMenu& menu, QToolBar& toolbar, QObject* parent = nullptr);

    void SetScriptCall(ScriptCall call) { m_call = std::move(call); }
    void SetProgram(ProgramRun run, ProgramEnabled enabled)
    {
        m_runProgram = std::move(run);
        m_programEnabled = std::move(enabled);
    }

    // Adds the template's commands (after a Remove of the previous ones).
    void Load(const std::vector<CQVNomiraDoc::CustomCommand>& commands, const QString& templateFolder);
    void Remove();
    // Asks every command's rule.
    void Update();
    // Runs a user command (50000 + index); false when it is none or did not run.
    bool Run(unsigned id);
    // Whether a command's rule lets it run now: a user command's update
    // function (enabled when it has none or its call fails; an answer that
    // is no number leaves the item's state), a program command's own rule.
    bool IsEnabled(unsigned id) const;
    bool Contains(unsigned id) const { return find(id) != nullptr; }
    // The caption of a user command (its tooltip); empty for other ids.
    QString Prompt(unsigned id) const;
    // The action of a menu item by id (the first with that id), for tests.
    QAction* MenuAction(unsigned id) const;
    size_t Count() const { return m_items.size(); }

private:
    struct Item {
        unsigned id = 0; // 0: a separator
        bool own = false; // a user command, else a program command's id
        QString handler;
        QString update;
        QString caption;
        QAction* menuAction = nullptr;
        QAction* button = nullptr;
    };
    const Item* find(unsigned id) const;
    void trigger(const Item& item);

    QMenu& m_menu;
    QToolBar& m_toolbar;
    ScriptCall m_call;
    ProgramRun m_runProgram;
    ProgramEnabled m_programEnabled;
    std::vector<Item> m_items;
    unsigned m_nextOwn = 0;
};
