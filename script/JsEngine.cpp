/*
 * Runs script files as JavaScript in a QJSEngine and lets host objects and scripts call each
 * other. Init compiles the wrapper, AddNamedObject only queues objects, and Run binds them as
 * globals before it evaluates the joined text; Resolve then turns a global function into an id
 * that Invoke calls. A host object crosses over as a handle, its index in m_objects: the script
 * wrapper sends that handle through the bridge to BridgeInvoke, and toVariant turns it back into
 * the object. Script errors go to the site.
 */
#include "script/JsEngine.h"

#include <QJSEngine>
#include <QSaveFile>

#include <algorithm>

namespace ulvek::script {

namespace {

// Makes the script-side object of a member table over the bridge, with
// the members' builder; errors of the native side become `Error`s carrying
// the HRESULT as `number`.
const char* const kWrapperSource = R"JS(
(function (bridge, build) {
    return function (handle, table) {
        var o = {};
        Object.defineProperty(o, "__ulvekHandle", { value: handle });
        return build(o, table, function (dispid, kind, args) {
            var r = bridge.invoke(handle, dispid, kind, Array.prototype.slice.call(args));
            if (r.failed) {
                var e = new Error(r.message);
                e.number = r.hr;
                throw e;
            }
            return r.value;
        });
    };
})
)JS";

} // namespace

QJSValue CJsBridge::invoke(int handle, int dispid, int kind, const QJSValue& args)
{
    return m_engine.BridgeInvoke(handle, dispid, kind, args);
}

CJsEngine::CJsEngine(IScriptSite& site, const EngineOptions& options)
    : m_site(site)
    , m_options(options)
{ }

CJsEngine::~CJsEngine()
{
    // Script values must be let go while their engine lives, so they are cleared first. The engine
    // is reset by hand because m_bridge is declared after it: by default the bridge would be
    // destroyed before the engine that still refers to it.
    m_functions.clear();
    m_make = QJSValue();
    m_engine.reset();
}

bool CJsEngine::Init(QString& why)
{
    m_engine = std::make_unique<QJSEngine>();
    m_engine->installExtensions(QJSEngine::ConsoleExtension);
    m_bridge = std::make_unique<CJsBridge>(*this);
    // The bridge has no QObject parent, so by default the engine would take ownership and could
    // delete it on garbage collection; m_bridge owns it.
    QJSEngine::setObjectOwnership(m_bridge.get(), QJSEngine::CppOwnership);
    const QJSValue factory = m_engine->evaluate(QString::fromUtf8(kWrapperSource));
    const QJSValue build = m_engine->evaluate(QStringLiteral("(%1)").arg(MemberObjectBuilderSource()));
    for (const QJSValue& part : { factory, build }) {
        if (part.isError() || !part.isCallable()) {
            why = QStringLiteral("the object wrapper did not compile: %1").arg(part.toString());
            return false;
        }
    }
    // Calling the factory keeps the bridge and the builder in a closure; m_make is the inner
    // function that takes a handle and a member table.
    m_make = factory.call({ m_engine->newQObject(m_bridge.get()), build });
    return m_make.isCallable();
}

void CJsEngine::AddNamedObject(const QString& name, std::shared_ptr<IDispatchObject> object)
{
    m_named.emplace_back(name, std::move(object));
}

QJSValue CJsEngine::wrap(const std::shared_ptr<IDispatchObject>& object)
{
    // The index of the new entry is the handle. Entries are only appended, so a handle stays valid
    // as long as the engine, and wrapping the same object twice gives two handles.
    const int handle = static_cast<int>(m_objects.size());
    m_objects.push_back(object);
    const std::vector<MemberInfo>& members = object->Members();
    QJSValue table = m_engine->newArray(static_cast<uint>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) {
        const MemberInfo& m = members[i];
        QJSValue row = m_engine->newArray(4);
        row.setProperty(0, m.name);
        row.setProperty(1, m.dispid);
        row.setProperty(2, MemberKindNumber(m.kind));
        row.setProperty(3, static_cast<int>(m.params.size()));
        table.setProperty(static_cast<quint32>(i), row);
    }
    return m_make.call({ handle, table });
}

bool CJsEngine::Run(const std::vector<ScriptFile>& files)
{
    m_files = files;
    m_joined = std::make_unique<CJoinedScript>(files);
    m_runName = files.empty() ? QString() : files.front().path;
    if (!m_options.debugFile.isEmpty()) {
        QSaveFile out(m_options.debugFile);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(m_joined->Text().toUtf8());
            // The text runs under the debug file's name only once that file is really written;
            // otherwise the first script's path stays. Invoke compares error file names with
            // m_runName, so it must be the name given to evaluate.
            if (out.commit())
                m_runName = m_options.debugFile;
        }
    }
    for (const auto& [name, object] : m_named)
        m_engine->globalObject().setProperty(name, wrap(object));
    QStringList thrownAt;
    const QJSValue result = m_engine->evaluate(m_joined->Text(), m_runName, 1, &thrownAt);
    // A thrown value need not be an Error: throw 5 fails isError but still fills thrownAt.
    if (result.isError() || !thrownAt.isEmpty()) {
        ScriptErrorInfo info;
        info.message = result.toString();
        m_joined->Locate(result.property(QStringLiteral("lineNumber")).toInt(), info.file, info.line);
        for (const ScriptFile& f : m_files)
            if (f.path == info.file)
                info.sourceLine = LineOf(f.text, info.line);
        m_site.OnScriptError(info);
        return false;
    }
    return true;
}

DISPID CJsEngine::Resolve(const QString& name)
{
    // A name keeps the function found first: if the script later rebinds the global, the cached id
    // still calls the old one. Misses are not cached, so a function defined later can still be
    // found.
    const auto it = m_ids.constFind(name);
    if (it != m_ids.constEnd())
        return *it;
    const QJSValue f = m_engine->globalObject().property(name);
    if (!f.isCallable())
        return kNoDispId;
    // A managed value leaves a thrown exception on the engine, so a thrown
    // number or text is told apart from an answer.
    m_functions.emplace_back(f, m_engine.get());
    // Ids start at 1: the first function gets id 1 and sits at index 0, hence the id - 1 in
    // Invoke.
    const auto id = static_cast<DISPID>(m_functions.size());
    m_ids.insert(name, id);
    return id;
}

HRESULT CJsEngine::Invoke(DISPID id, const std::vector<Variant>& args, Variant* result)
{
    if (id < 1 || id > static_cast<DISPID>(m_functions.size()))
        return DISP_E_MEMBERNOTFOUND;
    QJSValueList list;
    list.reserve(static_cast<qsizetype>(args.size()));
    for (const Variant& a : args)
        list.append(toJs(a));
    const QJSValue answer = m_functions[static_cast<size_t>(id - 1)].call(list);
    if (m_engine->hasError()) {
        // catchError answers the thrown value and clears it from the engine; left in place it
        // would be taken for a failure of the next call.
        const QJSValue error = m_engine->catchError();
        ScriptErrorInfo info;
        info.message = error.toString();
        const int joinedLine = error.property(QStringLiteral("lineNumber")).toInt();
        const QString fileName = error.property(QStringLiteral("fileName")).toString();
        // Lines are mapped only for errors raised in the joined text. endsWith also accepts the
        // run name behind a prefix, as in a file URL; an error from elsewhere keeps its own file
        // and line.
        if (m_joined && (fileName.isEmpty() || fileName.endsWith(m_runName) || fileName == m_runName)) {
            m_joined->Locate(joinedLine, info.file, info.line);
            for (const ScriptFile& f : m_files)
                if (f.path == info.file)
                    info.sourceLine = LineOf(f.text, info.line);
        } else {
            info.file = fileName;
            info.line = joinedLine;
        }
        m_site.OnScriptError(info);
        return DISP_E_EXCEPTION;
    }
    if (result)
        *result = toVariant(answer);
    return S_OK;
}

Variant CJsEngine::toVariant(const QJSValue& v) const
{
    if (v.isUndefined())
        return {};
    if (v.isNull())
        return Variant::null();
    if (v.isBool())
        return Variant(v.toBool());
    if (v.isNumber())
        return VariantFromScriptNumber(v.toNumber());
    if (v.isString())
        return Variant(v.toString());
    // Arrays are objects too, so this test must come before isObject, or an array would end as its
    // text. Elements convert recursively: [1, [2, 3]] gives an array holding a number and an
    // array.
    if (v.isArray()) {
        const int n = v.property(QStringLiteral("length")).toInt();
        std::vector<Variant> items;
        items.reserve(static_cast<size_t>(std::max(n, 0)));
        for (int i = 0; i < n; ++i)
            items.push_back(toVariant(v.property(static_cast<quint32>(i))));
        return Variant(items);
    }
    if (v.isObject()) {
        const QJSValue handle = v.property(QStringLiteral("__ulvekHandle"));
        if (handle.isNumber()) {
            const int h = handle.toInt();
            if (h >= 0 && h < static_cast<int>(m_objects.size()))
                return Variant::fromObject(m_objects[static_cast<size_t>(h)]);
        }
    }
    return Variant(v.toString());
}

QJSValue CJsEngine::toJs(const Variant& v)
{
    if (v.isArray()) {
        const std::vector<Variant>& items = v.array();
        QJSValue a = m_engine->newArray(static_cast<uint>(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
            a.setProperty(static_cast<quint32>(i), toJs(items[i]));
        return a;
    }
    switch (v.vt()) {
    case VT_EMPTY:
    case VT_ERROR:
        return QJSValue(QJSValue::UndefinedValue);
    case VT_NULL:
        return QJSValue(QJSValue::NullValue);
    case VT_BOOL:
        return QJSValue(v.boolVal() != 0);
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
        return QJSValue(v.toInt());
    case VT_UI4:
    case VT_UINT:
        // Through int, 4294967295 would turn into -1; a double holds each 32-bit value exactly.
        return QJSValue(static_cast<double>(v.ui4()));
    case VT_R4:
        return QJSValue(static_cast<double>(v.r4()));
    case VT_R8:
        return QJSValue(v.r8());
    case VT_BSTR:
        return QJSValue(v.bstr());
    case VT_UNKNOWN: {
        auto object = std::dynamic_pointer_cast<IDispatchObject>(v.object());
        // An object returned by a member becomes a wrapper in turn, so script calls can be
        // chained; one that is no IDispatchObject becomes null.
        return object ? wrap(object) : QJSValue(QJSValue::NullValue);
    }
    default:
        return QJSValue(v.toString());
    }
}

QJSValue CJsEngine::BridgeInvoke(int handle, int dispid, int kind, const QJSValue& args)
{
    QJSValue answer = m_engine->newObject();
    // The member is looked up in the object's own table, so an unknown dispid or a handle out of
    // range leaves hr at this value.
    HRESULT hr = DISP_E_MEMBERNOTFOUND;
    QString message;
    Variant result;
    if (handle >= 0 && handle < static_cast<int>(m_objects.size())) {
        // Kept alive across the call: the object may be dropped meanwhile.
        const std::shared_ptr<IDispatchObject> object = m_objects[static_cast<size_t>(handle)];
        for (const MemberInfo& m : object->Members()) {
            if (m.dispid != dispid)
                continue;
            std::vector<Variant> list;
            const int n = args.property(QStringLiteral("length")).toInt();
            for (int i = 0; i < n; ++i)
                list.push_back(toVariant(args.property(static_cast<quint32>(i))));
            hr = InvokeMember(*object, m, InvokeKindFromNumber(kind), std::move(list), result, message);
            break;
        }
    }
    answer.setProperty(QStringLiteral("failed"), Failed(hr));
    answer.setProperty(QStringLiteral("hr"), static_cast<double>(hr));
    if (Failed(hr)) {
        answer.setProperty(QStringLiteral("message"), message.isEmpty() ? DescribeHResult(hr) : message);
        return answer;
    }
    answer.setProperty(QStringLiteral("value"), toJs(result));
    return answer;
}

} // namespace ulvek::script
