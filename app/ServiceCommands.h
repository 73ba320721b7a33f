// CServiceCommands: the Service menu's commands, read once from
// ServiceCommands.ini of the program data folder, and their start
// (docs/service-menu.md).
//
// A line names a tool below the tools folder (ULVEKTOOLSROOT) and its
// arguments. It is split into a program and an argument vector by the
// automation's splitter (childproc::SplitCommandLine) and started without a
// shell, in the tools folder: nothing in the line is expanded or
// interpreted. The program must lie inside the tools folder (after "..",
// links and letter case) and be a regular executable file; otherwise nothing
// starts and the reason is told.
//
// GUI thread only (the items are read once and never change).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class CServiceCommands {
public:
    static constexpr int kFirstId = 55000;
    static constexpr int kMaxItems = 1000;
    static constexpr const char* kFileName = "ServiceCommands.ini";
    static constexpr const char* kToolsRootVariable = "ULVEKTOOLSROOT";

    struct Item {
        int id = -1; // kFirstId + index; -1 beyond kMaxItems (the item does nothing)
        QString key;
        QString caption;
        QString command; // the line of the key in section COMMANDS
    };

    // Reads the file; false (and no items) when it cannot be read.
    bool Load(const QString& path);
    void LoadFromData(const QByteArray& data);
    const std::vector<Item>& Items() const { return m_items; }
    const Item* Find(int id) const;

    // What a line starts: the program's absolute path, its arguments and the
    // folder it runs in.
    struct Launch {
        QString program;
        QStringList arguments;
        QString folder;
    };
    // `toolsRoot` is the tools folder as the environment gives it (empty when
    // unset). nullopt with the reason in `why` when the line is refused.
    static std::optional<Launch> Prepare(const QString& line, const QString& toolsRoot, QString* why);

    // Starts the command of `id` detached, with the tools folder of the
    // environment. False with the reason when it was refused or did not start.
    using Starter = std::function<bool(const Launch&, QString* why)>;
    bool Execute(int id, QString* why) const;
    bool Execute(int id, const QString& toolsRoot, QString* why, const Starter& start = {}) const;
    // "Error executing <line>\n<why>", the message of a refusal.
    static QString ErrorText(const QString& line, const QString& why);

private:
    std::vector<Item> m_items;
};
