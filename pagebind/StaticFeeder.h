// The static feeder: reads a page from a file or a byte buffer into the page
// model with gumbo (an HTML5 parser), and injects the events a user's
// actions would raise. Tests, benchmarks and headless use run on it; the
// page view feeds the same model from the browser.
//
// What it reads (docs/page-model.md, "The static feeder"):
// - Every element in document order (template contents excluded), with the
//   state a browser would report after loading: an input's type as the
//   browser reflects it, values, checked states (a radio group keeps its last
//   checked radio), the options of a select and the selected one, picture
//   sources resolved against the document's address, the title's text and
//   the inner text of PRE.
// - Frames and inline frames from files relative to their page, through
//   pathutil::resolve: confined to the base folder the caller gives (no
//   base folder: no frame is read), case-insensitive fallback, at most
//   kMaxFrameDepth deep. A missing or refused frame is skipped (traced); a
//   frame without a source is an empty document, as a browser's blank one.
// - Bytes that are not UTF-8 (and carry no byte-order mark) are read as
//   windows-1252, as a browser falls back for a page that names no charset.
#pragma once

#include "pagebind/PageModel.h"

#include <QByteArray>
#include <QString>

namespace pagebind {

// Pages larger than this are refused.
constexpr qint64 kMaxPageBytes = 32 * 1024 * 1024;

// The page tree of `html`; `path` is the file the bytes came from (its
// folder is where frames are looked up; empty: no address, no frames).
PageTree ReadPageTree(const QByteArray& html, const QString& path, const QString& baseFolder);

// Loads the page into the model as a new generation. False with the reason
// (naming the file) when the page itself cannot be read; the model is then
// left as it was.
bool LoadPageFile(PageModel& model, const QString& path, const QString& baseFolder, QString* error = nullptr);
// Loads bytes; returns the new generation.
int LoadPageBytes(
    PageModel& model, const QByteArray& html, const QString& path = {}, const QString& baseFolder = {});

// Events as a browser raises them for a user's action, at the model's
// current generation. Each returns what PageModel::Deliver answers.
namespace inject {
// A click; a checkbox toggles and a radio checks first, as in a browser.
bool Click(PageModel& model, int doc, int el);
bool DblClick(PageModel& model, int doc, int el);
bool MouseDown(PageModel& model, int doc, int el);
bool MouseUp(PageModel& model, int doc, int el);
bool MouseMove(PageModel& model, int doc, int el);
// id: dispid::KeyDown, KeyUp or KeyPress.
bool Key(PageModel& model, int doc, int el, int32_t id, int32_t keyCode);
// Typing: the field's value changes, no event is routed.
bool Input(PageModel& model, int doc, int el, const QString& value);
// A committed change: a field's value, a select's option value.
bool Change(PageModel& model, int doc, int el, const QString& value);
bool Focus(PageModel& model, int doc, int el);
bool Blur(PageModel& model, int doc, int el);
} // namespace inject

} // namespace pagebind
