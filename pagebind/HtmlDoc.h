// Page documents: the documents of one loaded page and the wrappers of their
// controls.
//
// The host hands the page model to CHtmlDocList::Add. The list makes one
// CHtmlDocument per document of the model, in the order of the frame walk
// (the model keeps them so); each document scans its elements once, in
// document order, and wraps every control of a known kind, keeping hidden
// inputs apart. The host reads the wrappers by index, binds them, and hears
// their events through the events interface it passed in.
//
// Lifetime: wrappers live as long as their document. RemoveAll, a new Add
// and the list's destructor end the documents of the previous page at once
// for the host (the list is empty), but when a page event's handler is
// running the documents are deleted only after it returns, so that the
// handler's wrapper and document stay valid to its end.
//
// Threads: the GUI thread only.
#pragma once

#include "pagebind/PageModel.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class CHtmlDocEvent;
class CHtmlElement;
class CHtmlEventsIntf;
class CHtmlHidden;

class CHtmlDocument {
public:
    CHtmlDocument();
    explicit CHtmlDocument(CHtmlEventsIntf* events);
    ~CHtmlDocument();
    CHtmlDocument(const CHtmlDocument&) = delete;
    CHtmlDocument& operator=(const CHtmlDocument&) = delete;

    void SetIntf(CHtmlEventsIntf* events) { events_ = events; }
    CHtmlEventsIntf* GetIntf() const { return events_; }

    // Attaches document `doc` of the model's current page and scans it; a
    // second attach releases and scans again. 1 on success, 0 on failure.
    int SetHtmlDoc(pagebind::PageModel* model, int doc);

    int GetElementNum() const { return int(elements_.size()); }
    CHtmlElement* GetElement(int index) const;
    // The first wrapper whose upper-cased name is the upper-cased `name`
    // (UTF-8); null when none.
    CHtmlElement* GetElement(const char* name) const;
    CHtmlElement* GetElement(const QString& name) const;
    int GetHiddenNum() const { return int(hidden_.size()); }
    CHtmlHidden* GetHiddenElement(int index) const;
    CHtmlHidden* GetHiddenElement(const char* name) const;
    CHtmlHidden* GetHiddenElement(const QString& name) const;

    pagebind::PageModel* GetHtmlDoc() const { return model_; }
    int GetDocIndex() const { return doc_; }
    // The page generation the document was scanned from.
    int GetGeneration() const { return generation_; }
    // The model's document while this page is current, else null.
    const pagebind::PageDocument* GetModelDocument() const;

    // Takes the keyboard focus from `from` when it still has it (the browser
    // gets a blur); nothing otherwise.
    void SetFocus(CHtmlElement* from);
    // The last event routed through this document (kept until the next one);
    // null before the first.
    const pagebind::PageEvent* GetHtmlEventObj();

    // Routes a page event to the host's events interface.
    void OnHtmlEvent(int32_t id, CHtmlElement* element);

private:
    friend class CHtmlDocList;
    void release();
    void scan();
    // Drops every sink: the page goes, its deletion may wait.
    void disconnect();

    pagebind::PageModel* model_ = nullptr;
    int doc_ = -1;
    int generation_ = 0;
    std::optional<pagebind::PageEvent> lastEvent_;
    std::unique_ptr<CHtmlDocEvent> sink_;
    std::vector<std::unique_ptr<CHtmlElement>> elements_;
    std::vector<std::unique_ptr<CHtmlHidden>> hidden_;
    CHtmlEventsIntf* events_ = nullptr;
};

class CHtmlDocList {
public:
    CHtmlDocList() = default;
    ~CHtmlDocList();
    CHtmlDocList(const CHtmlDocList&) = delete;
    CHtmlDocList& operator=(const CHtmlDocList&) = delete;

    // Replaces the documents by those of the model's current page; false for
    // a null model.
    bool Add(pagebind::PageModel* page, CHtmlEventsIntf* events);
    int GetDocNum() const { return int(docs_.size()); }
    CHtmlDocument* GetDocument(int index) const;
    void RemoveAll();

private:
    std::vector<std::unique_ptr<CHtmlDocument>> docs_;
};
