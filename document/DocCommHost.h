// IDocCommHost: what the drive session and the value path ask of the
// document that owns them (views, the modified flag, the page's event
// switches, message boxes, texts, value lists). The defaults do nothing or
// answer without asking, so both run and are tested without the document.
#pragma once

#include "document/ViewHints.h"

#include <QString>

struct DBPARS;
class CEnum;

class IDocCommHost {
public:
    virtual ~IDocCommHost() = default;
    virtual void UpdateAllViews(int hint, const ViewHintData& data)
    {
        (void)hint;
        (void)data;
    }
    virtual void SetModifiedFlag(bool modified) { (void)modified; }
    // No template or configuration loaded.
    virtual bool IsDocEmpty() const { return false; }
    // The page's switch of a per-parameter event ("onbeforeread", ...).
    // Asked from worker threads too.
    virtual bool IsEventCallEnabled(const QString& key) const
    {
        (void)key;
        return true;
    }
    // A message box (type: mb:: buttons and icon); answers the button.
    virtual int MessageBox(const QString& text, unsigned type);
    // A translated string-table text; `fallback` when the table lacks it.
    virtual QString Translate(unsigned id, const QString& fallback) const;
    // The value list of a boolean or enumerated parameter; null: none.
    virtual const CEnum* GetParEnum(const DBPARS* par) const
    {
        (void)par;
        return nullptr;
    }
};
