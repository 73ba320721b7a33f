// Python.h first, as the Python documentation asks.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "script/PyEngine.h"

#include <QByteArray>

#include <limits>
#include <mutex>

namespace ulvek::script {

namespace {

// The objects one engine has bound, by handle; shared with the capsule the
// Python wrappers hold, which may outlive the engine.
struct PyRegistry {
    // The index is the handle. wrapObject appends; only the engine's destructor empties the list,
    // after which an old wrapper's handle fails the range check in nativeInvoke.
    std::vector<std::shared_ptr<IDispatchObject>> objects;
};

const char* const kCapsuleName = "ulvek.registry";

// The script-side object of a member table; a failing HRESULT raises
// ScriptError with `hresult`.
const char* const kHelperSource = R"PY(
class ScriptError(Exception):
    def __init__(self, message, hresult):
        super().__init__(message)
        self.hresult = hresult

def make(registry, handle, table):
    def call(dispid, kind, args):
        hr, value, message = invoke(registry, handle, dispid, kind, args)
        if hr < 0:
            raise ScriptError(message, hr)
        return value
    def method(d):
        return staticmethod(lambda *a: call(d, 0, a))
    def getter(d):
        return lambda *a: call(d, 1, a)
    def putter(d):
        return lambda *a: call(d, 2, a)
    attrs = {"_ulvek_handle": handle, "__slots__": ()}
    for name, dispid, kind, params in table:
        if kind == 0:
            attrs[name] = method(dispid)
            continue
        readable = kind in (1, 3)
        writable = kind in (2, 3)
        g = getter(dispid)
        p = putter(dispid)
        if readable:
            attrs["get_" + name] = staticmethod(g)
        if writable:
            attrs["put_" + name] = staticmethod(p)
        if params == 0:
            attrs[name] = property((lambda g: lambda self: g())(g) if readable else None,
                                   (lambda p: lambda self, v: p(v))(p) if writable else None)
        elif readable:
            attrs[name] = staticmethod(g)
    return type("Dispatch", (), attrs)()
)PY";

// Holds the GIL for a scope. Ensure and Release nest, so a method may take it again when a host
// object calls back into the engine on the same thread; each Gil must die on the thread that made
// it.
class Gil {
public:
    Gil()
        : m_state(PyGILState_Ensure())
    { }
    ~Gil() { PyGILState_Release(m_state); }
    Gil(const Gil&) = delete;
    Gil& operator=(const Gil&) = delete;

private:
    PyGILState_STATE m_state;
};

PyObject* g_helpers = nullptr; // the module _ulvek (strong, for the process)

PyObject* toPy(const Variant& v, PyObject* capsule);
Variant fromPy(PyObject* o, const PyRegistry& registry);

PyRegistry* registryOf(PyObject* capsule)
{
    auto* shared = static_cast<std::shared_ptr<PyRegistry>*>(PyCapsule_GetPointer(capsule, kCapsuleName));
    return shared ? shared->get() : nullptr;
}

// Registers the object under a new handle and has the Python helper make build a wrapper from its
// member table. Answers a new reference, or nullptr with a Python error set. The caller must hold
// the GIL, and each call adds an entry, even for an object wrapped before.
PyObject* wrapObject(const std::shared_ptr<IDispatchObject>& object, PyObject* capsule)
{
    PyRegistry* registry = registryOf(capsule);
    if (!registry)
        return nullptr;
    const auto handle = static_cast<long>(registry->objects.size());
    registry->objects.push_back(object);
    const std::vector<MemberInfo>& members = object->Members();
    PyObject* table = PyList_New(static_cast<Py_ssize_t>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) {
        const MemberInfo& m = members[i];
        // These numbers are a contract with make: 0 is a method, 1 and 3 are readable, 2 and 3
        // writable. A property Width of kind 3 without parameters becomes get_Width, put_Width and
        // a Python property Width.
        int kind = 0;
        switch (m.kind) {
        case MemberKind::Method:
            kind = 0;
            break;
        case MemberKind::PropertyGet:
            kind = 1;
            break;
        case MemberKind::PropertyPut:
            kind = 2;
            break;
        case MemberKind::Property:
            kind = 3;
            break;
        }
        const QByteArray name = m.name.toUtf8();
        // PyList_SET_ITEM steals the new tuple, so nothing is released here. The s# and n formats
        // take Py_ssize_t, hence the casts and PY_SSIZE_T_CLEAN at the top.
        PyList_SET_ITEM(table, static_cast<Py_ssize_t>(i),
            Py_BuildValue("(s#iin)", name.constData(), static_cast<Py_ssize_t>(name.size()),
                static_cast<int>(m.dispid), kind, static_cast<Py_ssize_t>(m.params.size())));
    }
    PyObject* make = PyObject_GetAttrString(g_helpers, "make");
    PyObject* wrapped = make ? PyObject_CallFunction(make, "OlO", capsule, handle, table) : nullptr;
    Py_XDECREF(make);
    Py_DECREF(table);
    return wrapped;
}

// Answers a new reference, or nullptr with a Python error set, and needs the GIL. Arrays become
// lists, recursively; empty, null and error values all become None, which fromPy turns into an
// empty Variant.
PyObject* toPy(const Variant& v, PyObject* capsule)
{
    if (v.isArray()) {
        const std::vector<Variant>& items = v.array();
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
        for (size_t i = 0; i < items.size(); ++i) {
            PyObject* item = toPy(items[i], capsule);
            if (!item) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
        }
        return list;
    }
    switch (v.vt()) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR:
        Py_RETURN_NONE;
    case VT_BOOL:
        return PyBool_FromLong(v.boolVal() != 0);
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
        return PyLong_FromLong(v.toInt());
    case VT_UI4:
    case VT_UINT:
        return PyLong_FromUnsignedLong(v.ui4());
    case VT_R4:
        return PyFloat_FromDouble(v.r4());
    case VT_R8:
        return PyFloat_FromDouble(v.r8());
    case VT_BSTR: {
        const QString& s = v.bstr();
        return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, s.utf16(), s.size());
    }
    case VT_UNKNOWN: {
        auto object = std::dynamic_pointer_cast<IDispatchObject>(v.object());
        if (!object)
            Py_RETURN_NONE;
        return wrapObject(object, capsule);
    }
    default: {
        const QByteArray s = v.toString().toUtf8();
        return PyUnicode_FromStringAndSize(s.constData(), s.size());
    }
    }
}

// Python owns the UTF-8 buffer, so the text is copied into the QString. A failed conversion gives
// an empty text and clears the Python error, so callers need not check.
QString fromPyString(PyObject* o)
{
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size);
    if (!utf8) {
        PyErr_Clear();
        return {};
    }
    return QString::fromUtf8(utf8, size);
}

// The caller holds the GIL and keeps its reference to o. A value with no direct counterpart goes
// over as its str() text, and Python errors raised on the way are cleared.
Variant fromPy(PyObject* o, const PyRegistry& registry)
{
    if (o == Py_None)
        return {};
    // bool is a subclass of int in Python, so this check must come before the one for int, or True
    // would go over as the number 1.
    if (PyBool_Check(o))
        return Variant(o == Py_True);
    if (PyLong_Check(o)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
        // An int outside 32 bits goes over as a double: 2147483647 stays an integer, 2147483648
        // becomes 2147483648.0.
        if (overflow == 0 && n >= std::numeric_limits<int32_t>::min()
            && n <= std::numeric_limits<int32_t>::max())
            return Variant(static_cast<int32_t>(n));
        // Even a double has a limit: 10**400 raises OverflowError here, which is cleared and
        // answered as an error value.
        const double d = PyLong_AsDouble(o);
        if (PyErr_Occurred()) {
            PyErr_Clear();
            return Variant::error(DISP_E_TYPEMISMATCH);
        }
        return Variant(d);
    }
    if (PyFloat_Check(o))
        return Variant(PyFloat_AsDouble(o));
    if (PyUnicode_Check(o))
        return Variant(fromPyString(o));
    if (PyList_Check(o) || PyTuple_Check(o)) {
        PyObject* seq = PySequence_Fast(o, "");
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
        std::vector<Variant> items;
        items.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i)
            items.push_back(fromPy(PySequence_Fast_GET_ITEM(seq, i), registry));
        Py_DECREF(seq);
        return Variant(items);
    }
    // make puts _ulvek_handle on the wrapper's class, so a wrapped object comes back as the very
    // object it stands for. A handle that is no int counts as -1 and fails the range check.
    if (PyObject* handle = PyObject_GetAttrString(o, "_ulvek_handle")) {
        const long h = PyLong_Check(handle) ? PyLong_AsLong(handle) : -1;
        Py_DECREF(handle);
        if (h >= 0 && h < static_cast<long>(registry.objects.size()))
            return Variant::fromObject(registry.objects[static_cast<size_t>(h)]);
    }
    PyErr_Clear();
    PyObject* text = PyObject_Str(o);
    if (!text) {
        PyErr_Clear();
        return {};
    }
    Variant v(fromPyString(text));
    Py_DECREF(text);
    return v;
}

// _ulvek.invoke(registry, handle, dispid, kind, args) -> (hr, value, message)
PyObject* nativeInvoke(PyObject*, PyObject* args)
{
    PyObject* capsule = nullptr;
    long handle = 0;
    int dispid = 0;
    int kind = 0;
    PyObject* list = nullptr;
    if (!PyArg_ParseTuple(args, "OliiO", &capsule, &handle, &dispid, &kind, &list))
        return nullptr;
    PyRegistry* registry = registryOf(capsule);
    if (!registry)
        return nullptr;
    HRESULT hr = DISP_E_MEMBERNOTFOUND;
    QString message;
    Variant result;
    if (handle >= 0 && handle < static_cast<long>(registry->objects.size())) {
        // A strong reference, since the GIL is given up below: meanwhile a new wrapper may make
        // the list grow and move its entries, or the engine's destructor may clear it.
        const std::shared_ptr<IDispatchObject> object = registry->objects[static_cast<size_t>(handle)];
        for (const MemberInfo& m : object->Members()) {
            if (m.dispid != dispid)
                continue;
            std::vector<Variant> values;
            PyObject* seq = PySequence_Fast(list, "arguments");
            if (!seq)
                return nullptr;
            for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i)
                values.push_back(fromPy(PySequence_Fast_GET_ITEM(seq, i), *registry));
            Py_DECREF(seq);
            const InvokeKind k = kind == 0 ? InvokeKind::Method
                : kind == 1                ? InvokeKind::Get
                                           : InvokeKind::Put;
            // The object may raise events whose handlers are Python again
            // (they take the GIL back), and Python's threads may run.
            Py_BEGIN_ALLOW_THREADS hr = InvokeMember(*object, m, k, std::move(values), result, message);
            // The two macros open and close one block, and END takes the GIL back. The break must
            // stay behind END, or the loop would be left without the GIL that toPy needs.
            Py_END_ALLOW_THREADS break;
        }
    }
    // The None gets its own reference because the N format below hands value over to the tuple
    // without adding one.
    PyObject* value = Failed(hr) ? (Py_INCREF(Py_None), Py_None) : toPy(result, capsule);
    if (!value)
        return nullptr;
    const QByteArray text = (Failed(hr) && message.isEmpty() ? DescribeHResult(hr) : message).toUtf8();
    return Py_BuildValue(
        "(lNs#)", static_cast<long>(hr), value, text.constData(), static_cast<Py_ssize_t>(text.size()));
}

PyMethodDef kMethods[] = {
    { "invoke", nativeInvoke, METH_VARARGS, nullptr },
    { nullptr, nullptr, 0, nullptr },
};

PyModuleDef kModule
    = { PyModuleDef_HEAD_INIT, "_ulvek", nullptr, -1, kMethods, nullptr, nullptr, nullptr, nullptr };

PyObject* initModule()
{
    return PyModule_Create(&kModule);
}

// Starts the interpreter once; later calls answer the first result.
bool ensureInterpreter(QString& why)
{
    // Both outcomes last for the process: a failed start is not tried again, and each later call
    // answers the stored reason.
    static std::once_flag once;
    static bool ok = false;
    static QString reason;
    std::call_once(once, [] {
        if (Py_IsInitialized()) {
            reason = QStringLiteral("Python was started by someone else in this process");
            return;
        }
        // The table of built-in modules must be extended before the interpreter starts; one that
        // already runs would not know _ulvek.
        PyImport_AppendInittab("_ulvek", &initModule);
        PyConfig config;
        // An isolated configuration ignores PYTHON* variables and the user's site directory;
        // without Python's signal handlers, Ctrl+C keeps the host program's handling.
        PyConfig_InitIsolatedConfig(&config);
        config.install_signal_handlers = 0;
        config.use_environment = 0;
        config.user_site_directory = 0;
        config.parse_argv = 0;
        const PyStatus status = Py_InitializeFromConfig(&config);
        PyConfig_Clear(&config);
        if (PyStatus_Exception(status)) {
            reason = QStringLiteral("Python did not start: %1")
                         .arg(QString::fromUtf8(status.err_msg ? status.err_msg : "unknown error"));
            return;
        }
        g_helpers = PyImport_ImportModule("_ulvek");
        PyObject* dict = g_helpers ? PyModule_GetDict(g_helpers) : nullptr;
        // The source runs in the module's own namespace: there make finds invoke as a global, and
        // make and ScriptError become attributes that wrapObject and Init fetch.
        PyObject* done = dict ? PyRun_String(kHelperSource, Py_file_input, dict, dict) : nullptr;
        if (!done) {
            PyErr_Print();
            reason = QStringLiteral("the Python object wrapper did not load");
        } else {
            Py_DECREF(done);
            ok = true;
        }
        // From here the GIL is taken only around calls.
        PyEval_SaveThread();
    });
    // Empty after a good start, so why is reset here; StartDebugAdapter counts on that when it
    // later tests why for emptiness.
    why = reason;
    return ok;
}

} // namespace

// What one engine holds in Python. The object pointers are strong references and may be touched
// only under the GIL. ns serves as globals for the engine's files, functions is indexed by id - 1,
// and registry is shared with the capsule, so wrappers that outlive the engine still find a valid,
// though emptied, list.
struct PyState {
    PyObject* ns = nullptr;
    PyObject* capsule = nullptr;
    std::shared_ptr<PyRegistry> registry = std::make_shared<PyRegistry>();
    std::vector<PyObject*> functions;
};

CPyEngine::CPyEngine(IScriptSite& site, const EngineOptions&)
    : m_site(site)
{ }

CPyEngine::~CPyEngine()
{
    // Without a successful interpreter start there is no state, and the GIL must not be asked for.
    if (!m_py)
        return;
    Gil gil;
    for (PyObject* f : m_py->functions)
        Py_DECREF(f);
    if (m_py->ns) {
        // Functions and the namespace refer to each other: clear it so the
        // script's objects go now, not at some later collection.
        PyDict_Clear(m_py->ns);
        Py_DECREF(m_py->ns);
    }
    Py_XDECREF(m_py->capsule);
    // The objects go with the engine, whatever script object still names
    // them; the wrappers' classes are cycles only a collection frees.
    m_py->registry->objects.clear();
    PyGC_Collect();
    m_py.reset();
}

bool CPyEngine::Init(QString& why)
{
    if (!ensureInterpreter(why))
        return false;
    Gil gil;
    m_py = std::make_unique<PyState>();
    // Each engine has its own globals, so two engines do not see each other's names.
    // PyDict_SetItemString adds its own references, so the temporaries are released right after.
    m_py->ns = PyDict_New();
    PyDict_SetItemString(m_py->ns, "__builtins__", PyEval_GetBuiltins());
    PyObject* name = PyUnicode_FromString("__template__");
    PyDict_SetItemString(m_py->ns, "__name__", name);
    Py_DECREF(name);
    // Puts the class within reach of template code, so that it can catch a failing member call
    // with except ScriptError.
    PyObject* error = PyObject_GetAttrString(g_helpers, "ScriptError");
    if (error) {
        PyDict_SetItemString(m_py->ns, "ScriptError", error);
        Py_DECREF(error);
    }
    m_py->capsule
        = PyCapsule_New(new std::shared_ptr<PyRegistry>(m_py->registry), kCapsuleName, [](PyObject* c) {
              delete static_cast<std::shared_ptr<PyRegistry>*>(PyCapsule_GetPointer(c, kCapsuleName));
          });
    return m_py->capsule != nullptr;
}

void CPyEngine::AddNamedObject(const QString& name, std::shared_ptr<IDispatchObject> object)
{
    m_named.emplace_back(name, std::move(object));
}

// Turns the pending Python error into a ScriptErrorInfo and passes it to the site. The caller
// holds the GIL; the error is consumed, so no later call trips over it.
void CPyEngine::reportError()
{
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;
    // Fetch hands over three references, released at the end, and clears the error; normalizing
    // makes value a real exception instance, whose attributes are read below.
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    ScriptErrorInfo info;
    const auto attrString = [](PyObject* o, const char* name) {
        QString s;
        if (PyObject* a = PyObject_GetAttrString(o, name)) {
            if (PyUnicode_Check(a))
                s = fromPyString(a);
            Py_DECREF(a);
        }
        PyErr_Clear();
        return s;
    };
    const auto attrInt = [](PyObject* o, const char* name) {
        int n = 0;
        if (PyObject* a = PyObject_GetAttrString(o, name)) {
            if (PyLong_Check(a))
                n = static_cast<int>(PyLong_AsLong(a));
            Py_DECREF(a);
        }
        PyErr_Clear();
        return n;
    };
    // A syntax error comes from compiling, before there is a frame in the file, so its place is
    // read from the exception and not from the traceback.
    if (value && PyErr_GivenExceptionMatches(type, PyExc_SyntaxError)) {
        info.file = attrString(value, "filename");
        info.line = attrInt(value, "lineno");
        info.column = attrInt(value, "offset");
        info.message = QStringLiteral("SyntaxError: %1").arg(attrString(value, "msg"));
    } else {
        const QString typeName = type ? attrString(type, "__name__") : QString();
        QString text;
        if (value) {
            if (PyObject* s = PyObject_Str(value)) {
                text = fromPyString(s);
                Py_DECREF(s);
            }
            PyErr_Clear();
        }
        info.message = text.isEmpty() ? typeName : QStringLiteral("%1: %2").arg(typeName, text);
        // The innermost frame in one of the template's files.
        for (PyObject* t = tb; t && t != Py_None;) {
            PyObject* frame = PyObject_GetAttrString(t, "tb_frame");
            PyObject* code = frame ? PyObject_GetAttrString(frame, "f_code") : nullptr;
            const QString file = code ? attrString(code, "co_filename") : QString();
            for (const ScriptFile& f : m_files)
                if (f.path == file) {
                    info.file = file;
                    info.line = attrInt(t, "tb_lineno");
                }
            Py_XDECREF(code);
            Py_XDECREF(frame);
            PyObject* next = PyObject_GetAttrString(t, "tb_next");
            PyErr_Clear();
            if (t != tb)
                Py_DECREF(t);
            t = next;
            if (t == Py_None) {
                Py_DECREF(t);
                break;
            }
        }
    }
    for (const ScriptFile& f : m_files)
        if (f.path == info.file)
            info.sourceLine = LineOf(f.text, info.line);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    PyErr_Clear();
    m_site.OnScriptError(info);
}

bool CPyEngine::Run(const std::vector<ScriptFile>& files)
{
    if (!m_py)
        return false;
    // Set before anything can fail, because reportError looks up files and source lines here.
    m_files = files;
    Gil gil;
    for (const auto& [name, object] : m_named) {
        PyObject* wrapped = wrapObject(object, m_py->capsule);
        if (!wrapped) {
            reportError();
            return false;
        }
        PyDict_SetItemString(m_py->ns, name.toUtf8().constData(), wrapped);
        Py_DECREF(wrapped);
    }
    std::vector<PyObject*> codes;
    const auto dropCodes = [&codes] {
        for (PyObject* c : codes)
            Py_DECREF(c);
    };
    // All files are compiled before one runs, so a syntax error in the last file stops the run
    // with no file executed.
    for (const ScriptFile& f : files) {
        PyCompilerFlags flags = _PyCompilerFlags_INIT;
        // The path given here becomes co_filename, which reportError compares with the ScriptFile
        // paths.
        PyObject* code = Py_CompileStringExFlags(
            f.text.toUtf8().constData(), f.path.toUtf8().constData(), Py_file_input, &flags, -1);
        if (!code) {
            reportError();
            dropCodes();
            return false;
        }
        codes.push_back(code);
    }
    for (PyObject* code : codes) {
        // One dict serves as globals and locals, so top-level names of one file are seen by the
        // next files and by Resolve. If a file raises, what earlier files did stays in the
        // namespace.
        PyObject* done = PyEval_EvalCode(code, m_py->ns, m_py->ns);
        if (!done) {
            reportError();
            dropCodes();
            return false;
        }
        Py_DECREF(done);
    }
    dropCodes();
    return true;
}

DISPID CPyEngine::Resolve(const QString& name)
{
    if (!m_py)
        return kNoDispId;
    const auto it = m_ids.constFind(name);
    if (it != m_ids.constEnd())
        return *it;
    Gil gil;
    PyObject* f = PyDict_GetItemString(m_py->ns, name.toUtf8().constData()); // borrowed
    if (!f || !PyCallable_Check(f))
        return kNoDispId;
    // The dict's reference is only borrowed; our own keeps the function alive when the script
    // rebinds or deletes the name, and the id goes on calling it.
    Py_INCREF(f);
    m_py->functions.push_back(f);
    const auto id = static_cast<DISPID>(m_py->functions.size());
    m_ids.insert(name, id);
    return id;
}

HRESULT CPyEngine::Invoke(DISPID id, const std::vector<Variant>& args, Variant* result)
{
    if (!m_py || id < 1 || id > static_cast<DISPID>(m_py->functions.size()))
        return DISP_E_MEMBERNOTFOUND;
    Gil gil;
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(args.size()));
    for (size_t i = 0; i < args.size(); ++i) {
        PyObject* a = toPy(args[i], m_py->capsule);
        if (!a) {
            Py_DECREF(tuple);
            reportError();
            return DISP_E_TYPEMISMATCH;
        }
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), a);
    }
    PyObject* answer = PyObject_Call(m_py->functions[static_cast<size_t>(id - 1)], tuple, nullptr);
    Py_DECREF(tuple);
    if (!answer) {
        reportError();
        return DISP_E_EXCEPTION;
    }
    // Converted while answer is still held; after a raised exception result stays as it was.
    if (result)
        *result = fromPy(answer, *m_py->registry);
    Py_DECREF(answer);
    return S_OK;
}

bool CPyEngine::StartDebugAdapter(int port, const QString& python, QString& why)
{
    if (!ensureInterpreter(why))
        return false;
    // One adapter serves the whole process: once it has started, later calls succeed at once and
    // their port and python are ignored. A failed start leaves the flag off, so it can be tried
    // again.
    static bool started = false;
    if (started)
        return true;
    Gil gil;
    // debugpy runs its adapter in a separate Python process and so needs the path of an
    // interpreter; in an embedding program sys.executable need not be one. listen returns without
    // waiting for a client.
    const QByteArray source = QStringLiteral("import debugpy\n"
                                             "debugpy.configure(python=%1)\n"
                                             "debugpy.listen(('127.0.0.1', %2))\n")
                                  .arg(QStringLiteral("'%1'").arg(
                                      QString(python).replace(QLatin1Char('\''), QStringLiteral("\\'"))))
                                  .arg(port)
                                  .toUtf8();
    PyObject* ns = PyDict_New();
    PyDict_SetItemString(ns, "__builtins__", PyEval_GetBuiltins());
    PyObject* done = PyRun_String(source.constData(), Py_file_input, ns, ns);
    Py_DECREF(ns);
    // The error text goes to the caller through why and not to the site, as no template code is
    // involved.
    if (!done) {
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* tb = nullptr;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        if (value)
            if (PyObject* s = PyObject_Str(value)) {
                why = fromPyString(s);
                Py_DECREF(s);
            }
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        PyErr_Clear();
        if (why.isEmpty())
            why = QStringLiteral("debugpy did not start");
        return false;
    }
    Py_DECREF(done);
    started = true;
    return true;
}

} // namespace ulvek::script
