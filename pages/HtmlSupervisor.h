// CHTMLSupervisor: the host side of the page binding library for one page.
//
// It binds every control of a loaded page (pagebind/PageModel.h, filled by
// the static feeder or the browser) to the parameter its binding text names,
// shows the configuration's values, refreshes them from the drive on the
// view's timer, writes what the user edits and runs the page commands of
// buttons and images. It reaches the document only through the page data
// interface (pages/PageDataIntf.h).
//
// Rules beyond the plain binding:
// - A refresh round tries the communication lock once and ends at once when
//   it is taken (nothing is marked failed); it also ends after its time
//   budget, so the user's input is never kept waiting by a large page.
// - A binding whose read fails is marked red, traced once and passed: the
//   bindings after it are refreshed all the same.
// - A write takes only a text that is wholly a value of the binding's type
//   (CCtrlElement::GetValue); anything else writes nothing, keeps the field
//   red and shows the grid's message. Checkboxes and radios are written as a
//   click writes them (check values, bits); an unchecked radio writes nothing.
// - One Enter commits once; a focus loss commits only a field edited since
//   its last commit. Nothing is committed while a read-all or write-all run
//   (and its question) is in progress.
// - A push control (CMD=PU) pressed on the page is released on the next
//   mouse-up anywhere on the page, on any focus loss, on ReleasePush (the
//   view's deactivation) and on Clear.
//
// Threads: the GUI thread only.
#pragma once

#include "pagebind/CtrlElement.h"
#include "pagebind/HiddenParse.h"
#include "pagebind/HtmlDoc.h"
#include "pagebind/HtmlElement.h"
#include "pages/PageDataIntf.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class CHTMLSupervisor : public CHtmlEventsIntf {
public:
    static constexpr uint32_t kRed = 0xFF0000;
    static constexpr uint32_t kBlack = 0;
    static constexpr int kDefaultRoundBudgetMs = 20;

    CHTMLSupervisor();
    ~CHTMLSupervisor() override;
    CHTMLSupervisor(const CHTMLSupervisor&) = delete;
    CHTMLSupervisor& operator=(const CHTMLSupervisor&) = delete;

    void SetDataIntf(CHTMLSupervisorIntf* intf) { intf_ = intf; }
    CHTMLSupervisorIntf* GetDataIntf() const { return intf_; }
    // Binds the model's current page; 1 on success, 0 on failure.
    int SetHtmlDocDispatch(pagebind::PageModel* page);
    // Forgets the page (a pressed push control is released first).
    void Clear();

    // Page settings (hidden input GENERALVALUE, REFTIME=period_count); -1
    // without them.
    int GetRefreshPeriod() const;
    int GetRefreshCount() const;
    // How long one refresh round may read (ms).
    void SetRoundBudgetMs(int ms) { budgetMs_ = ms; }

    // One round of the round-robin refresh: at most `count` bindings (-1:
    // all) from where the last round stopped, in one block transfer when the
    // template allows blocks.
    void Refresh(bool* done, int count);
    // A round over every binding (REF=F included), one by one.
    void RefreshAll(bool* done);
    void RefreshFromDatabase();
    void ReadFocused();
    void ReadAll(bool prompt);
    // Writes a binding (null: the focused one); true when the value went
    // where `send` says.
    bool WriteElement(CCtrlElement* binding, bool send);
    void WriteAll();
    void ShowSyncColour(int ipa);
    void ReloadValueList(int ipa);
    void ReleasePush();

    CCtrlElement* GetFocusedBinding() const { return focused_; }
    CHtmlDocument* GetCurrentDocument() const { return currentDoc_; }
    const CHtmlDocList& Documents() const { return docs_; }
    int GetBindingCount() const { return int(bindings_.size()); }
    CCtrlElement* GetBinding(int i) const;
    // The first binding whose element has the (exact) name.
    CCtrlElement* FindByName(const QString& name) const;
    int GetRefreshCursor() const { return cursor_; }
    // Rounds (Refresh or RefreshAll) that went over every binding from the
    // first to the last since the page was bound: what a caller waits for to
    // know that the page shows the drive's values.
    int GetCompletedPasses() const { return passes_; }
    // Bindings whose last read failed (shown red).
    int GetFailingCount() const;

    // CHtmlEventsIntf
    void OnClick(CHtmlDocument* document, CHtmlElement* element) override;
    void OnEnter(CHtmlDocument* document, CHtmlElement* element) override;
    void OnEsc(CHtmlDocument* document, CHtmlElement* element) override;
    void OnKeyMove(CHtmlDocument* document, CHtmlElement* element, int32_t key) override;
    void OnAlphaKey(CHtmlDocument* document, CHtmlElement* element, int32_t key) override;
    void OnChangeValue(CHtmlDocument* document, CHtmlElement* element) override;
    void OnMouseDown(CHtmlDocument* document, CHtmlElement* element) override;
    void OnMouseUp(CHtmlDocument* document, CHtmlElement* element) override;
    void OnSetFocus(CHtmlDocument* document, CHtmlElement* element) override;
    void OnKillFocus(CHtmlDocument* document, CHtmlElement* element) override;

private:
    // What the supervisor keeps per binding beyond the library's record.
    struct Binding {
        std::unique_ptr<CCtrlElement> ctrl;
        bool failTraced = false; // a failing read was traced
        bool edited = false; // typed since its last commit
        // The text a text field showed after its last commit: the browser's
        // change event that the commit's own focus move brings (Enter, then
        // blur; a message box taking the focus) carries it back and is no
        // edit of the user's. Forgotten when a read shows another text.
        std::optional<QString> committed;
    };

    // The bindings' data interface: forwards to the page data interface and
    // records what the last write did, so that writes made by the library's
    // value path (checkboxes, radios, bits) are known to have worked.
    class HostProxy : public CHtmlDataIntf {
    public:
        explicit HostProxy(CHTMLSupervisor& owner)
            : owner_(owner)
        { }
        bool ReadParam(int index, QString& text, bool show, int& error) override;
        using CHtmlDataIntf::ReadParam;
        bool WriteParam(int index, Variant& value, bool send) override;
        bool SendCommand(int32_t index) override;
        bool SendValue() override;
        bool LoadValueList(int index, std::vector<uint32_t>& values, QStringList& texts) override;

        int writes = 0;
        bool lastOk = false;

    private:
        CHTMLSupervisor& owner_;
    };

    bool bindDocument(CHtmlDocument* doc);
    Binding* find(CHtmlElement* element);
    Binding* find(CCtrlElement* ctrl);
    CCtrlElement* findByPar(int ipa, int type) const;
    CCtrlElement* findTarget(const CCtrlElement& b, bool imagesOnly) const;
    // Reads one binding, shows the result; false on a failed read.
    bool readOne(Binding& b, bool showFirst);
    void readFailed(Binding& b, const char* where);
    void showRead(Binding& b, const QString& text);
    bool blockRound(bool* done, int count);
    // Called by a round that holds the lock, before and after it reads.
    void passBegins();
    void passEnds();
    // Runs one of the library's writes; answers whether a write was made and
    // worked, and whether one was made at all.
    bool libraryWrite(CCtrlElement& b, bool send, bool& made);
    // The value a text input or select writes: VT_NULL when refused.
    Variant typedValue(const CCtrlElement& b) const;
    void showBack(CCtrlElement& b, const Variant& value);
    void commit(Binding* b);
    // Abort (2), Retry (1) or Ignore (3) about a failed read (kind 0) or
    // write (kind 1).
    int ask(int kind, int ipa);
    void setColour(CCtrlElement& b, uint32_t colour);

    static bool isValueControl(int type);

    CHTMLSupervisorIntf* intf_ = nullptr;
    HostProxy proxy_ { *this };
    CHtmlDocList docs_;
    std::vector<std::unique_ptr<CDataElement>> data_;
    std::vector<Binding> bindings_;
    std::vector<CCtrlElement*> writeList_;
    CCtrlElement* focused_ = nullptr;
    bool savedRefresh_ = true;
    CHtmlDocument* currentDoc_ = nullptr;
    CDataElement* settings_ = nullptr;
    CCtrlElement* pushed_ = nullptr;
    int cursor_ = 0;
    bool passFromFirst_ = false; // the running pass started at the first binding
    int passes_ = 0;
    int budgetMs_ = kDefaultRoundBudgetMs;
    bool inBulk_ = false;
};
