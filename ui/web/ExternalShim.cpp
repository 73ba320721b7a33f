/*
 * Generates the script that gives a page its window.external, and answers the calls that script
 * makes. A member access becomes a prompt carrying a JSON request; the answer converts the
 * arguments to variants, invokes the matching entry of the object's member table and converts the
 * result back. Results and failures return as JSON text, which the script unpacks into a value or
 * a thrown Error. The script and the answering side must agree on the marker, the field names and
 * the wrapper for undefined.
 */
#include "ui/web/ExternalShim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace uiweb {

using ulvek::script::IDispatchObject;
using ulvek::script::MemberInfo;
using ulvek::script::MemberKindNumber;

namespace {

// Puts window.external on the page: the members' builder (third argument)
// over window.prompt, which the page view answers through AnswerExternalCall.
const char* const kShim = R"JS(
(function (marker, table, build) {
  'use strict';
  function encode(args) {
    return Array.prototype.map.call(args, function (a) { return a === undefined ? { __ulvekEmpty: 1 } : a; });
  }
  function call(name, kind, args) {
    var answer = window.prompt(marker, JSON.stringify({ member: name, kind: kind, args: encode(args) }));
    if (answer === null) {
      var n = new Error('not available');
      n.number = -2147467259;
      throw n;
    }
    var r = JSON.parse(answer);
    if (r.failed) {
      var e = new Error(r.message);
      e.number = r.hr;
      throw e;
    }
    return r.value;
  }
  var o = build({}, table, call);
  try {
    Object.defineProperty(window, 'external', { value: o, configurable: true, writable: false });
  } catch (x) {
    window.external = o;
  }
})
)JS";

// Converts recursively, so nested arrays become arrays of variants.
Variant fromJson(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return Variant::null();
    case QJsonValue::Bool:
        return Variant(v.toBool());
    case QJsonValue::Double:
        // A JSON number carries no integer type, so the variant's type is chosen from the value.
        return ulvek::script::VariantFromScriptNumber(v.toDouble());
    case QJsonValue::String:
        return Variant(v.toString());
    case QJsonValue::Array: {
        std::vector<Variant> items;
        for (const QJsonValue& item : v.toArray())
            items.push_back(fromJson(item));
        return Variant(items);
    }
    case QJsonValue::Object:
        // JSON.stringify would turn an undefined argument into null, so the shim wraps it in an
        // object with this key. Here it becomes an empty variant again, distinct from VT_NULL.
        if (v.toObject().contains(QLatin1String("__ulvekEmpty")))
            return {};
        // Any other object reaches the member as its compact JSON text: { a: 1 } arrives as the
        // string {"a":1}.
        return Variant(QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)));
    default:
        return {};
    }
}

// False for what a page cannot take (an object).
bool toJson(const Variant& v, QJsonValue& out)
{
    if (v.isArray()) {
        QJsonArray a;
        for (const Variant& item : v.array()) {
            QJsonValue j;
            // One item that cannot be converted fails the whole array, at any depth, and leaves
            // the caller's `out` unset.
            if (!toJson(item, j))
                return false;
            a.append(j);
        }
        out = a;
        return true;
    }
    switch (v.vt()) {
    case VT_EMPTY:
    case VT_ERROR:
        // Undefined is not null: the answer then has no "value" key, and the script's r.value
        // reads as undefined.
        out = QJsonValue(QJsonValue::Undefined);
        return true;
    case VT_NULL:
        out = QJsonValue(QJsonValue::Null);
        return true;
    case VT_BOOL:
        out = v.boolVal() != 0;
        return true;
    case VT_BSTR:
        out = v.bstr();
        return true;
    case VT_UNKNOWN:
        return false;
    default:
        out = v.toDouble();
        return true;
    }
}

QString failure(int32_t hr, const QString& message)
{
    // The shim tests "failed" first, then puts "hr" in the Error's number. A double holds each
    // 32-bit integer exactly, so the sign and value of the code survive.
    QJsonObject o;
    o.insert(QStringLiteral("failed"), true);
    o.insert(QStringLiteral("hr"), double(hr));
    o.insert(QStringLiteral("message"), message);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

Variant VariantFromJson(const QJsonValue& value)
{
    return fromJson(value);
}

bool VariantToJson(const Variant& value, QJsonValue& out)
{
    return toJson(value, out);
}

QString ExternalMarker()
{
    // The shim passes this text to prompt() unchanged, so the receiver can compare it whole. The
    // leading control character keeps it apart from ordinary prompt messages.
    return QStringLiteral("\u0001ulvek-external");
}

QString ExternalShimSource(const std::vector<MemberInfo>& members)
{
    QJsonArray table;
    // A row is the name twice, the kind's number and the parameter count; the builder reads it by
    // position, so the order is part of the contract.
    for (const MemberInfo& m : members)
        table.append(QJsonArray { m.name, m.name, MemberKindNumber(m.kind), int(m.params.size()) });
    // QJsonDocument writes only arrays and objects, so the marker travels in an array of one and
    // the script takes [0]. The JSON quoting also makes it a valid script literal.
    const QString marker
        = QString::fromUtf8(QJsonDocument(QJsonArray { ExternalMarker() }).toJson(QJsonDocument::Compact));
    const QString tableText = QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact));
    // kShim ends as a function expression; the appended parentheses call it. The three texts go in
    // through one arg() call, which replaces in a single pass: a "%2" inside a member name stays
    // as it is.
    return QString::fromUtf8(kShim)
        + QStringLiteral("(%1[0], %2, %3);")
              .arg(marker, tableText, ulvek::script::MemberObjectBuilderSource());
}

QString AnswerExternalCall(IDispatchObject* object, const QString& request)
{
    if (!object)
        return failure(ulvek::script::E_FAIL, QStringLiteral("not available"));
    const QJsonObject r = QJsonDocument::fromJson(request.toUtf8()).object();
    const QString name = r.value(QStringLiteral("member")).toString();
    // Text that is not a JSON object, a missing kind or one such as 1.5 all give -1 and are
    // refused before a member is looked up.
    const int kind = r.value(QStringLiteral("kind")).toInt(-1);
    if (kind < 0 || kind > 2)
        return failure(ulvek::script::E_INVALIDARG, QStringLiteral("bad request"));
    // Only names in the object's own table can be invoked, and the comparison is case-sensitive.
    for (const MemberInfo& m : object->Members()) {
        if (m.name != name)
            continue;
        std::vector<Variant> args;
        for (const QJsonValue& a : r.value(QStringLiteral("args")).toArray())
            args.push_back(fromJson(a));
        Variant result;
        QString message;
        const int32_t hr = ulvek::script::InvokeMember(
            *object, m, ulvek::script::InvokeKindFromNumber(kind), std::move(args), result, message);
        // The member's own message comes first; the general text for the code is used only when it
        // gave none.
        if (ulvek::script::Failed(hr))
            return failure(hr, message.isEmpty() ? ulvek::script::DescribeHResult(hr) : message);
        QJsonValue value;
        // Checked after the call, so a member that returns an object has already run, with its
        // effects, when the page gets the error.
        if (!toJson(result, value))
            return failure(ulvek::script::E_NOTIMPL, QStringLiteral("objects are not passed to pages"));
        QJsonObject o;
        if (!value.isUndefined())
            o.insert(QStringLiteral("value"), value);
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    return failure(ulvek::script::DISP_E_MEMBERNOTFOUND, QStringLiteral("no member %1").arg(name));
}

} // namespace uiweb
