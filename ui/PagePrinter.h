// What prints the program's print page from its HTML dialog: the printer
// chosen in Print setup and the place a failed print is told. The main
// frame is the host; the HTML dialogs (ui/web/, a library the frame does not
// link) find it as their owner through this header alone.
#pragma once

#include <QString>

#include <memory>

class QPrinter;

class IPagePrinterHost {
public:
    virtual ~IPagePrinterHost() = default;
    // Shared: the browser writes to the printer from a thread of its own
    // until it reports the end, and the dialog keeps it that long, even
    // when the frame goes first.
    virtual std::shared_ptr<QPrinter> PagePrinter() = 0;
    // A print that failed, with the reason (the user sees it).
    virtual void PagePrintFailed(const QString& why) = 0;
};
