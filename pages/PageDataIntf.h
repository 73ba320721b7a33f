// The page data interface: what the page supervisor (pages/HtmlSupervisor.h)
// asks of the document, and the document's implementation of it.
//
// CHTMLSupervisorIntf extends the page binding library's data interface
// (CHtmlDataIntf) with what a supervisor needs beyond reading and writing one
// value: texts, types and formats of parameters, the selection, the write
// order, error texts, the bulk script events, the page options and the
// communication lock of a refresh round. Its own defaults do nothing and
// answer "no".
//
// CDocPageData is the document's implementation: a component over a
// CQVNomiraDoc, made by whoever shows pages (the page view, a dialog, tests).
// Rules it keeps beyond the plain path:
// - Value texts are in C notation whatever the locale ("12.500000").
// - A read waits for the communication lock at most the interactive bound;
//   a lock still taken then is "drive busy" (CDriveSession::kErrDriveBusy).
//   The reply time-out is the template's TIMEOUTREAD during the read and is
//   restored on every way out; the lock is always left.
// - The bulk script events (read all, write all and the task's) go through
//   IPageScriptEvents, which the scripting host implements; without one no
//   event runs.
//
// Threads: the GUI thread only, as the document.
#pragma once

#include "pagebind/HtmlElement.h"

#include <QString>

#include <vector>

class CQVNomiraDoc;
struct DBPARS;

// The codes of the bulk script events, in the order the scripts know them.
namespace bulkevent {
enum Code : int {
    BeforeWriteAll = 0,
    AfterWriteAll = 1,
    BeforeReadAll = 2,
    AfterReadAll = 3,
    AfterWrDefValues = 4,
    BeforeWrDefValues = 5,
    AfterWrAllValues = 6,
    BeforeWrAllValues = 7,
    AfterRdAllValues = 8,
    BeforeRdAllValues = 9,
};
// Even codes below 4 and odd codes from 5 up carry "go".
bool IsBefore(int code);
// The script handler's name ("OnBeforeWriteAll"); empty for an unknown code.
const char* Name(int code);
} // namespace bulkevent

// Answers of FireBulkEvent, as the scripts' callers know them.
namespace bulkresult {
constexpr int Ok = 0; // the event ran
constexpr int NoHandler = 1; // nothing ran (still a success)
constexpr int Failed = int(0x80004005u); // an unknown code
inline bool Succeeded(int hr)
{
    return hr >= 0;
}
} // namespace bulkresult

// The scripting host's half of the bulk events. The default runs nothing.
class IPageScriptEvents {
public:
    virtual ~IPageScriptEvents() = default;
    // Runs the handler of `code`. Before-events get `go` (true on entry; the
    // script may clear it), after-events the run's result. False when the
    // script has no such handler.
    virtual bool OnBulkEvent(int code, bool* go, bool result)
    {
        (void)code;
        (void)go;
        (void)result;
        return false;
    }
};

// What one try of the communication lock found.
enum class PageLock {
    Taken, // the caller holds it and calls UnlockDevice
    Busy, // somebody else holds it: nothing held
    NoDevice, // not connected: nothing held
};

class CHTMLSupervisorIntf : public CHtmlDataIntf {
public:
    // Error text kinds of GetErrorText.
    static constexpr int kReadError = 1;
    static constexpr int kWriteError = 2;

    // The parameter's configuration value as text; `formatted` gives an
    // enumeration's text instead of its number. False (text untouched) for
    // an unknown parameter.
    virtual bool GetParText(int ipa, QString& text, bool formatted = false);
    // The value is the drive's (read from or written to it).
    virtual bool IsParInSync(int ipa);
    // The binding data type of the parameter (pagebind/HiddenParse.h); 0
    // unknown.
    virtual int GetParType(int ipa);
    // The parameter's display format; empty when unknown.
    virtual QString GetParFormat(int ipa);
    // The page's focus moved to the parameter; -1: to no parameter.
    virtual void SelectPar(int ipa);
    // One try of the communication lock for a refresh round.
    virtual PageLock TryLockDevice();
    // Leaves one hold of the communication lock.
    virtual void UnlockDevice();
    // The page's configuration command.
    virtual void ConfigCommand();
    // The page's title.
    virtual void PageTitle(const QString& title);
    // The parameters in write order: the template's write sequence first,
    // then every other parameter of the current table. Answers the count.
    virtual int GetWriteList(std::vector<int>& ipas);
    // "... ipa %d" texts of kReadError and kWriteError; empty otherwise.
    virtual QString GetErrorText(int kind);
    // Runs a bulk script event (bulkevent::Code); a bulkresult answer.
    virtual int FireBulkEvent(int code, bool* go, bool result);
    // Template option LOADENUMS: selects are filled from value lists.
    virtual bool IsLoadEnumsEnabled();
    // Template option HTMLENTERREQ: a field is committed on Enter only.
    virtual bool IsEnterRequired();
    // The ipa of an alias or parameter name (any case); -1 unknown.
    virtual int GetIpaFromAlias(const QString& name);

    // Beyond the single reads: what the supervisor's refresh and writes use.

    // Block transfers allowed: the template's register limit is above 1.
    virtual bool CanReadBlock();
    // Reads the parameters in block transfers (the template's limits), with
    // their read events, under a lock the caller holds. `unread` gets those
    // that were not read. False when nothing could be tried.
    virtual bool ReadBlock(const std::vector<int>& ipas, std::vector<int>& unread);
    // The text a read shows: a string's text, else the value as "%f".
    virtual bool GetReadText(int ipa, QString& text);
    // The user's answer (mb::Id...) to a question of the document.
    virtual int AskUser(const QString& text, unsigned type);
    // Tells the user that `typed` is no value of the parameter (the grid's
    // message).
    virtual void ReportNotAValue(int ipa, const QString& typed);
};

class CDocPageData : public CHTMLSupervisorIntf {
public:
    explicit CDocPageData(CQVNomiraDoc& doc);

    void SetPageScriptEvents(IPageScriptEvents* events) { m_events = events; }
    // The last title a page reported.
    const QString& LastPageTitle() const { return m_title; }

    // CHtmlDataIntf
    bool ReadParam(int ipa, QString& text, bool show, int& error) override;
    using CHtmlDataIntf::ReadParam;
    bool WriteParam(int ipa, Variant& value, bool send) override;
    bool SendCommand(int32_t ipa) override;
    bool SendValue() override;
    bool LoadValueList(int ipa, std::vector<uint32_t>& values, QStringList& texts) override;

    // CHTMLSupervisorIntf
    bool GetParText(int ipa, QString& text, bool formatted = false) override;
    bool IsParInSync(int ipa) override;
    int GetParType(int ipa) override;
    QString GetParFormat(int ipa) override;
    void SelectPar(int ipa) override;
    PageLock TryLockDevice() override;
    void UnlockDevice() override;
    void PageTitle(const QString& title) override { m_title = title; }
    int GetWriteList(std::vector<int>& ipas) override;
    QString GetErrorText(int kind) override;
    int FireBulkEvent(int code, bool* go, bool result) override;
    bool IsLoadEnumsEnabled() override;
    bool IsEnterRequired() override;
    int GetIpaFromAlias(const QString& name) override;
    bool CanReadBlock() override;
    bool ReadBlock(const std::vector<int>& ipas, std::vector<int>& unread) override;
    bool GetReadText(int ipa, QString& text) override;
    int AskUser(const QString& text, unsigned type) override;
    void ReportNotAValue(int ipa, const QString& typed) override;

private:
    DBPARS* par(int ipa);

    CQVNomiraDoc& m_doc;
    IPageScriptEvents* m_events = nullptr;
    QString m_title;
};
