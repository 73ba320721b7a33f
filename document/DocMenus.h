// CDocMenus: what the document shows and who may see it. It selects the
// menu, page or recipe whose parameters the grid lists, finds the HTML file
// of a page, keeps the lists the menu tree shows (menus, pages, recipes),
// applies the access level and the access mask, keeps the per-page switches
// that turn script events off, the page history and the HTML dialogs that
// scripts and commands open.
//
// Menu, page and recipe ids share one number space: 0 all parameters, 1 up
// to the first page id - 1 menus, the first page id up to 49999 pages, 50000
// the recipes node, 50001 and above recipes. Ids are plain ints everywhere
// (16-bit ids of 32768 and above stay positive); the lists pack
// parent * 65536 + id into a 64-bit value (PackListValue).
//
// The document owns one CDocMenus and forwards to it; what belongs to the
// document (views, script events, the template's folder, the HTML dialog
// windows) is reached through IDocMenusHost.
//
// Threads: GUI thread only, except IsEventCallEnabled, which the read path
// also asks from worker threads (guarded by a mutex of its own).
#pragma once

#include "database/ParDatabase.h"
#include "document/ViewHints.h"
#include "platform/Enum.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// A modeless HTML dialog window (the user interface makes them).
class IHtmlDialog {
public:
    virtual ~IHtmlDialog() = default;
    virtual QString Url() const = 0;
    virtual QString Fragment() const { return {}; }
    virtual void BringToFront() = 0;
};

// The HTML dialog a script or command asks for.
struct HtmlDialogRequest {
    QString url; // resolved: absolute path or http(s) URL
    QString fragment; // the anchor of a page on this machine ("#name" given with its name)
    int width = 640;
    int height = 480;
    bool modal = false;
    QString title; // empty: the page's own
    bool resizable = false;
    bool customSite = false;
    int id = 0; // modeless: the id the dialog reports when it closes
    // A folder, besides the template's and the program's, whose files the
    // page may load (the compare report's, for its style sheet); only for a
    // dialog without the custom site, whose page is never bound.
    QString pageFolder;
    // The program's print page: `url` is a file written for this dialog
    // alone. The dialog prints it to the printer of Print setup and removes
    // the file when it closes (or the program ends).
    bool printPage = false;
};

// What the menus component asks of the document.
class IDocMenusHost {
public:
    virtual ~IDocMenusHost() = default;
    virtual void UpdateAllViews(int hint, const ViewHintData& data)
    {
        (void)hint;
        (void)data;
    }
    // Script event OnMenuOpen.
    virtual void OnMenuOpen(int id, const QString& title)
    {
        (void)id;
        (void)title;
    }
    // Long operations: wait cursor and the main frame's updates held.
    virtual void BeginBusy() { }
    virtual void EndBusy() { }
    // A new document (nothing opened yet).
    virtual bool IsNewDocument() const { return false; }
    // The folder of the template (native, absolute); pages and dialogs are
    // found relative to it.
    virtual QString TemplateFolder() const { return {}; }
    // Runs a modal dialog to its end (request.modal), or creates and shows a
    // modeless one (null: it could not be made).
    virtual std::unique_ptr<IHtmlDialog> OpenHtmlDialog(const HtmlDialogRequest& request)
    {
        (void)request;
        return nullptr;
    }
};

class CDocMenus {
public:
    static constexpr int kRecipesNodeId = 50000;
    static constexpr int kNoPagesFirstId = 100000;

    CDocMenus(CParDatabase& db, IDocMenusHost& host);
    ~CDocMenus();
    CDocMenus(const CDocMenus&) = delete;
    CDocMenus& operator=(const CDocMenus&) = delete;

    // ---- lifecycle
    // Before every load and clear of the database: lists, page history,
    // event switches, the mask and the HTML dialogs go.
    void Reset();
    // After a successful load: the first page id from the page table, the
    // lists filled.
    void OnLoaded();

    // ---- ids
    int GetFirstPageId() const { return m_firstPageId.load(); }
    int GetCurrentPageId() const { return m_currentPageId.load(); }
    // The page the page view shows without a menu selection (the start page
    // after Open); 0 for none.
    void SetCurrentPageId(int id) { m_currentPageId = IsPageId(id) ? id : 0; }
    bool IsPageId(int id) const { return id >= m_firstPageId && id < kRecipesNodeId; }
    // Menus end below the first page id and never reach the recipes node,
    // whatever the first page id is.
    bool IsMenuId(int id) const { return id >= 0 && id < m_firstPageId && id < kRecipesNodeId; }
    bool IsRecipeId(int id) const { return id > kRecipesNodeId; }
    // List values: parent * 65536 + (id modulo 65536).
    static qint64 PackListValue(int parent, int id) { return qint64(parent) * 65536 + (id & 0xFFFF); }
    static int ListValueId(qint64 value) { return int(value & 0xFFFF); }
    static int ListValueParent(qint64 value) { return int(value >> 16); }

    // ---- selection
    // id: a menu, a page, a recipe, 0 (all parameters) or -1 (the remembered
    // menu). notify false changes the shown list only.
    void SelectMenu(int id, bool notify);
    int GetCurrentMenuId() const;
    int GetStartMenuId() const;
    // The page file of a page: beside the template, else in its "Html"
    // folder; empty when the source cannot name a file there.
    QString PageUrl(const DBPAGE& page) const;
    bool RefreshMenus();
    bool ApplyMenuFilter();

    // ---- lists
    const CEnum& GetMenuList() const { return m_menuList; }
    const CEnum& GetPageList() const { return m_pageList; }
    const CEnum& GetRecipeList() const { return m_recipeList; }
    void FillMenuList();
    void FillPageList();
    void FillRecipeList();

    // ---- access
    // Nothing happens when the level is unchanged, unless a password is
    // pending (the prompt of the template's level is still to be answered).
    void SetAccessLevel(int level);
    int GetAccessLevel(bool* passwordPending = nullptr) const;
    void SetPasswordPending(bool pending) { m_passwordPending = pending; }
    void SetAccessMask(quint32 mask);
    quint32 GetAccessMask() const { return m_accessMask; }
    // The access bits of every parameter from its "access" option attribute
    // (a decimal number; empty means all bits).
    void ReadAccessBits();
    DBPASSWORD* GetPasswordRecord(int index) { return m_db.GetPasswordAt(index); }
    bool SetParVisibility(int ipa, bool visible);
    bool GetParVisibility(int ipa);

    // ---- script event switches (per page)
    void DisableEventCall(const QString& name);
    void EnableEventCall(const QString& name);
    void ResetEventsCall();
    bool IsEventCallEnabled(const QString& name) const;

    // ---- HTML dialogs
    // The dialog id (0 for a modal dialog, or when it could not be opened).
    // A name on this machine may end in "#anchor" (the last "#" starts it).
    // pageFolder: HtmlDialogRequest::pageFolder (ignored with the custom site).
    // printPage: HtmlDialogRequest::printPage (modeless dialogs only).
    int OpenHtmlDialog(const QString& url, int width, int height, bool modal, const QString& title,
        bool resizable, bool customSite, const QString& pageFolder = QString(), bool printPage = false);
    // The id of the open modeless dialog showing `url` (as OpenHtmlDialog
    // resolved it), 0 for none.
    int FindHtmlDialog(const QString& url) const;
    bool CloseHtmlDialog(int id);
    void CloseHtmlDialogs();
    int GetHtmlDialogCount() const { return int(m_dialogs.size()); }

    // ---- pages shown in the page view
    // A page the page view navigated to (absolute path or file: URL): when it
    // is one of the template's pages, it goes into the page history and
    // HINT_SELECT_MENU_ITEM goes with its record.
    void OpenHtmlFile(const QString& url);
    const std::vector<int>& GetPageHistory() const { return m_history; }
    int GetHistoryPos() const { return m_historyPos; }
    const HTMLMANUALDEF* GetHtmlManualOption() const { return m_db.GetHtmlManual(); }

private:
    void hint(int code, const ViewHintData& data = {}) { m_host.UpdateAllViews(code, data); }
    QString eventKey(const QString& name) const;
    // Marks `id` and its ancestors in `marks`; stops at the root, a missing
    // record or a cycle in the parents.
    void markWithAncestors(int id, QHash<int, bool>& marks);
    void selectMenu(int id, bool notify, bool force);
    bool passesMask(const DBPARS& par) const;

    CParDatabase& m_db;
    IDocMenusHost& m_host;

    std::atomic<int> m_firstPageId { kNoPagesFirstId };
    // Read by IsEventCallEnabled on worker threads.
    std::atomic<int> m_currentPageId { 0 };
    quint32 m_accessMask = 0;
    bool m_passwordPending = false;
    CEnum m_menuList;
    CEnum m_pageList;
    CEnum m_recipeList;

    mutable std::mutex m_eventsMutex;
    QHash<QString, bool> m_disabledEvents; // "<page id>::<event name>"

    std::map<int, std::unique_ptr<IHtmlDialog>> m_dialogs;
    int m_dialogCounter = 0;

    std::vector<int> m_history;
    int m_historyPos = -1;
};
