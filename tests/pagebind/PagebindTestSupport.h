// Fixtures of the page binding tests: a recording data host, a recording
// events host, and a loaded page with its documents.
#pragma once

#include "pagebind/CtrlElement.h"
#include "pagebind/HiddenParse.h"
#include "pagebind/HtmlDoc.h"
#include "pagebind/HtmlElement.h"
#include "pagebind/StaticFeeder.h"
#include "platform/Variant.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

// Stands in for the host on both sides of a bound page and loads the pages themselves. A test
// fills the data host's answers, lets the code under test call it, then looks at the recorded
// reads, writes and commands; the events host records handler calls as text in the same way.
// LoadedPage reads a page into its model first and then scans that model into the document list,
// handing over the events host if there is one. The printers make gtest failures readable.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// The type code is printed beside the text because an int16_t 5 and a uint16_t 5 would otherwise
// look the same in a failure.
inline void PrintTo(const Variant& v, std::ostream* os)
{
    *os << "vt " << int(v.vt()) << " " << VariantToCString(v).toStdString();
}

namespace pagebind::testing {

// ULVEK_TEST_DATA has to be a string literal, since it is joined to the next literal at compile
// time.
inline QString pageData(const QString& name)
{
    return QStringLiteral(ULVEK_TEST_DATA "/pagebind/") + name;
}

inline QString pageFolder()
{
    return QStringLiteral(ULVEK_TEST_DATA "/pagebind");
}

// The host's data interface, recording what the value path asked for.
class RecordingHost : public CHtmlDataIntf {
public:
    struct Written {
        int index;
        Variant value;
        bool send;
    };

    std::map<int, QString> values; // what ReadParam answers; absent: the read fails
    bool sendValue = false;
    bool listOk = true;
    std::vector<uint32_t> listValues;
    QStringList listTexts;

    std::vector<Written> writes;
    std::vector<int> commands;
    std::vector<std::pair<int, bool>> reads; // index, the show flag

    bool ReadParam(int index, QString& text, bool show, int& error) override
    {
        // Recorded before the lookup, so a read that fails is counted too.
        reads.emplace_back(index, show);
        auto it = values.find(index);
        if (it == values.end()) {
            error = 5;
            return false;
        }
        text = it->second;
        return true;
    }
    bool WriteParam(int index, Variant& value, bool send) override
    {
        // The write is not put into values: a later read still gets what the test placed there.
        writes.push_back({ index, value, send });
        return true;
    }
    bool SendCommand(int32_t index) override
    {
        commands.push_back(index);
        return true;
    }
    bool SendValue() override { return sendValue; }
    bool LoadValueList(int, std::vector<uint32_t>& v, QStringList& t) override
    {
        // Both lists are handed out even when listOk is false, so a caller that ignores the result
        // fills its control and is noticed.
        v = listValues;
        t = listTexts;
        return listOk;
    }
};

// The host's events interface: each call as one line, "OnClick(EDIT)" or
// "OnClick(-)" for a null element, with the key where there is one.
class RecordingEvents : public CHtmlEventsIntf {
public:
    std::vector<std::string> calls;
    std::function<void(const std::string&)> during; // runs inside each handler

    void OnClick(CHtmlDocument*, CHtmlElement* e) override { record("OnClick", e); }
    void OnDblClick(CHtmlDocument*, CHtmlElement* e) override { record("OnDblClick", e); }
    void OnKeyPress(CHtmlDocument*, CHtmlElement* e) override { record("OnKeyPress", e); }
    void OnEnter(CHtmlDocument*, CHtmlElement* e) override { record("OnEnter", e); }
    void OnEsc(CHtmlDocument*, CHtmlElement* e) override { record("OnEsc", e); }
    void OnKeyMove(CHtmlDocument*, CHtmlElement* e, int32_t key) override { record("OnKeyMove", e, key); }
    void OnAlphaKey(CHtmlDocument*, CHtmlElement* e, int32_t key) override { record("OnAlphaKey", e, key); }
    void OnChangeValue(CHtmlDocument*, CHtmlElement* e) override { record("OnChangeValue", e); }
    void OnSelectValue(CHtmlDocument*, CHtmlElement* e) override { record("OnSelectValue", e); }
    void OnMouseDown(CHtmlDocument*, CHtmlElement* e) override { record("OnMouseDown", e); }
    void OnMouseUp(CHtmlDocument*, CHtmlElement* e) override { record("OnMouseUp", e); }
    void OnSetFocus(CHtmlDocument*, CHtmlElement* e) override { record("OnSetFocus", e); }
    void OnKillFocus(CHtmlDocument*, CHtmlElement* e) override { record("OnKillFocus", e); }

private:
    // A negative key means no key and is left out; key 0 is printed, as in "OnKeyMove(EDIT,0)".
    // The line is stored before during runs, so a handler that looks at calls finds its own entry,
    // and events it triggers come after it.
    void record(const char* what, CHtmlElement* e, int key = -1)
    {
        std::string line = std::string(what) + "(" + (e ? e->GetName().toStdString() : std::string("-"));
        if (key >= 0)
            line += "," + std::to_string(key);
        line += ")";
        calls.push_back(line);
        if (during)
            during(line);
    }
};

// A page read by the static feeder, scanned into a document list.
struct LoadedPage {
    // Declared before docs, which is given its address, so that it is destroyed after docs.
    PageModel model;
    CHtmlDocList docs;

    bool loadFile(const QString& name, CHtmlEventsIntf* events = nullptr)
    {
        QString error;
        if (!LoadPageFile(model, pageData(name), pageFolder(), &error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        return docs.Add(&model, events);
    }
    void loadBytes(const QByteArray& html, CHtmlEventsIntf* events = nullptr)
    {
        LoadPageBytes(model, html);
        docs.Add(&model, events);
    }
    CHtmlDocument* doc(int i = 0) const { return docs.GetDocument(i); }
    // A missing control or document fails the test without ending it and gives null, so the
    // failure message comes before any use of the pointer.
    CHtmlElement* element(const char* name, int d = 0) const
    {
        CHtmlElement* e = doc(d) ? doc(d)->GetElement(name) : nullptr;
        EXPECT_NE(e, nullptr) << "no control " << name;
        return e;
    }
};

} // namespace pagebind::testing
