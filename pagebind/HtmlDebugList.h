// CHtmlDebugList: a text report of the bindings of a page, for the page's
// author (the host does not use it).
#pragma once

#include <QString>

#include <vector>

class CCtrlElement;

class CHtmlDebugList {
public:
    // Writes the report of every binding that has a descriptor to `file`,
    // UTF-8, through an atomic write (a failure leaves an old file whole).
    // An empty file name does nothing and answers true; false with the
    // reason in `error` when the file cannot be written.
    static bool PrintControllList(
        const QString& file, const std::vector<const CCtrlElement*>& bindings, QString* error = nullptr);
    // The lines of one binding, as the report holds them.
    static QString TraceElement(const CCtrlElement* binding);
};
