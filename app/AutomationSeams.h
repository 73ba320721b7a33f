// What the automation object reaches beyond the document: the main frame
// (which the user interface implements) and the dialogs it shows (a prompt
// seam, so tests answer them without widgets). Both are optional: an object
// without them answers as its member table says for a missing frame.
#pragma once

#include <QString>

#include <memory>
#include <optional>

// The main window as the automation object sees it.
class IAutomationFrame {
public:
    virtual ~IAutomationFrame() = default;
    // Runs a command of the main window later (close, save, full screen).
    virtual void PostCommand(int id) = 0;
    // Runs a command now; false when the window has no such command.
    virtual bool SendCommand(int id) = 0;
    virtual bool SelectMenuItem(int id) = 0;
    virtual void EnableCommand(unsigned id, bool enable) = 0;
    // False for a name the window does not know.
    virtual bool EnableCommandByName(const QString& name, bool enable) = 0;
    // The wait dialog with a button disables the window while it is up;
    // enabled again, the window is also activated.
    virtual void EnableWindow(bool enable) = 0;
    virtual bool HasGridView() const = 0;
    // Whether the grid view shows a page (its page mode) rather than the
    // grid. A frame without pages answers false.
    virtual bool ShowsPage() const { return false; }
    // Whether a parameter task (read all, write all, compare) runs: its
    // worker works on the document while its progress dialog's event loop
    // serves other requests. A frame without tasks answers false.
    virtual bool RunsParameterTask() const { return false; }
    // Whether a modal dialog is up (a question, a file dialog, a property
    // or HTML dialog): the code that opened it goes on with the document
    // once it closes, so nothing may replace the document meanwhile. A
    // frame without dialogs answers false.
    virtual bool ShowsModalDialog() const { return false; }
    // The views: the monitor's list and the docking bars (0 menu, 1
    // monitor, 2 graph; the visibility is set, never toggled). A frame
    // without them answers false.
    virtual bool AddParToMonitor(int ipa)
    {
        (void)ipa;
        return false;
    }
    virtual bool IsParInMonitor(int ipa) const
    {
        (void)ipa;
        return false;
    }
    virtual bool ShowView(int index, bool show)
    {
        (void)index;
        (void)show;
        return false;
    }
    // The oscilloscope: a parameter added by ipa, and whether the sampler
    // reads it. A frame without it answers false.
    virtual bool AddParToGraph(int ipa)
    {
        (void)ipa;
        return false;
    }
    virtual bool IsParInGraph(int ipa) const
    {
        (void)ipa;
        return false;
    }
};

// A modeless wait dialog; closed when the object is destroyed.
class IWaitDialog {
public:
    virtual ~IWaitDialog() = default;
    virtual void SetText(const QString& text) = 0;
    virtual bool ButtonClicked() const = 0;
};

// The dialogs of the automation members.
class IAutomationPrompt {
public:
    virtual ~IAutomationPrompt() = default;
    // The modal input box; nullopt when cancelled.
    virtual std::optional<QString> InputBox(
        const QString& title, const QString& prompt, const QString& defaultText, bool password)
        = 0;
    // Empty when cancelled.
    virtual QString OpenFileName(const QString& filter, const QString& defaultExtension) = 0;
    virtual QString FolderName(const QString& title) = 0;
    // button empty: a dialog without a button.
    virtual std::unique_ptr<IWaitDialog> CreateWaitDialog(const QString& text, const QString& button) = 0;
};
