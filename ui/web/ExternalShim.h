// window.external for local pages: a main-world script generated from the
// automation object's member table turns each access into a synchronous
// prompt() with a marker and JSON arguments; the page (CPolicyPage) answers
// the marker only for a local file page, through the object's one dispatcher
// (ulvek::script::IDispatchObject, the same that serves scripts and bus
// clients).
//
// Script-side shape as the scripts' object bridge (script/Dispatch.h):
// methods are functions; properties are properties and get_/put_ functions;
// a property with parameters is read as a call. Numbers that are whole and
// fit 32 bits go as VT_I4, others as VT_R8; null as VT_NULL, undefined as
// VT_EMPTY; arrays both ways. A failing HRESULT is thrown as an Error with
// `number`; an object result answers E_NOTIMPL (as on the bus). Without an
// object every member throws "not available".
#pragma once

#include "script/Dispatch.h"

#include <QJsonValue>
#include <QString>

#include <memory>
#include <vector>

namespace uiweb {

// What the shim passes to prompt() as its message.
QString ExternalMarker();
// The main-world script for a member table.
QString ExternalShimSource(const std::vector<ulvek::script::MemberInfo>& members);
// Answers one request of the shim (the prompt's default text): JSON
// {"value": ...} or {"failed": true, "hr": n, "message": "..."}.
QString AnswerExternalCall(ulvek::script::IDispatchObject* object, const QString& request);
// The shim's conversions, also for the page functions this program calls
// (CPolicyPage::CallPageFunction): JSON to a value as a page's call gives
// it, a value to JSON; false for what a page cannot take (an object).
Variant VariantFromJson(const QJsonValue& value);
bool VariantToJson(const Variant& value, QJsonValue& out);

} // namespace uiweb
