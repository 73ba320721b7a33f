// What the grid view asks of the page view it shows in page mode: its page
// commands. The page view itself (ui/web/HtmlPageView.h) lives in a library
// of its own, so that only what shows pages loads the browser.
#pragma once

#include <QString>

class IPageCommands {
public:
    virtual ~IPageCommands() = default;
    virtual void ReadPageSelected() = 0;
    virtual void ReadPageAll() = 0;
    virtual void WritePageSelected() = 0;
    virtual void WritePageAll() = 0;
    // An http or https page is on show (reached by a link from a template
    // page): Go back is offered then.
    virtual bool IsWebPageShown() const = 0;
    // The browser's step back in its history.
    virtual void GoBack() = 0;
    // The ipa bound to the page's focused control; 0 when no control has
    // the focus (parameter properties in page mode).
    virtual int FocusedIpa() const = 0;
};

// What a caller that waits for live values (the headless demo) asks of the
// page view shown in page mode.
class IPageState {
public:
    virtual ~IPageState() = default;
    // The page on show is local and bound to the drive's parameters.
    virtual bool IsPageBound() const = 0;
    // Refresh passes over every binding of the page since it was bound.
    virtual int PageRefreshPasses() const = 0;
    // Bindings whose last read failed.
    virtual int PageFailingBindings() const = 0;
    // "ipa name = value" of the page's bound value controls, one per line.
    virtual QString PageValues() const = 0;
};
