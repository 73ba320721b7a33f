// What the grid view asks of the page view it shows in page mode: its page
// commands. The page view itself (ui/web/HtmlPageView.h) lives in a library
// of its own, so that only what shows pages loads the browser.
#pragma once

class IPageCommands {
public:
    virtual ~IPageCommands() = default;
    virtual void ReadPageSelected() = 0;
    virtual void ReadPageAll() = 0;
    virtual void WritePageSelected() = 0;
    virtual void WritePageAll() = 0;
};
