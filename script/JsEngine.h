// JavaScript through QJSEngine. The files run as one text joined with
// banners (script/ScriptText.h); errors are reported at the file and line
// of the part they come from. Objects are bound through their member
// tables by a small generated wrapper over one native invoke.
#pragma once

#include "script/ScriptEngine.h"

#include <QHash>
#include <QJSManagedValue>
#include <QJSValue>
#include <QObject>

#include <memory>
#include <vector>

class QJSEngine;

namespace ulvek::script {

class CJsEngine;

// The one native entry of the wrappers; scripts never see it by name.
class CJsBridge : public QObject {
    Q_OBJECT
public:
    explicit CJsBridge(CJsEngine& engine)
        : m_engine(engine)
    { }
    // Answers { failed, hr, message, value }.
    Q_INVOKABLE QJSValue invoke(int handle, int dispid, int kind, const QJSValue& args);

private:
    CJsEngine& m_engine;
};

class CJsEngine final : public IScriptEngine {
public:
    CJsEngine(IScriptSite& site, const EngineOptions& options);
    ~CJsEngine() override;

    bool Init(QString& why) override;
    void AddNamedObject(const QString& name, std::shared_ptr<IDispatchObject> object) override;
    bool Run(const std::vector<ScriptFile>& files) override;
    DISPID Resolve(const QString& name) override;
    HRESULT Invoke(DISPID id, const std::vector<Variant>& args, Variant* result) override;

    // For the bridge.
    QJSValue BridgeInvoke(int handle, int dispid, int kind, const QJSValue& args);

private:
    Variant toVariant(const QJSValue& v) const;
    QJSValue toJs(const Variant& v);
    QJSValue wrap(const std::shared_ptr<IDispatchObject>& object);

    IScriptSite& m_site;
    EngineOptions m_options;
    std::unique_ptr<QJSEngine> m_engine;
    std::unique_ptr<CJsBridge> m_bridge;
    QJSValue m_make; // the wrapper generator
    std::vector<std::pair<QString, std::shared_ptr<IDispatchObject>>> m_named;
    std::vector<std::shared_ptr<IDispatchObject>> m_objects; // by handle
    std::vector<QJSManagedValue> m_functions; // by id - 1
    QHash<QString, DISPID> m_ids;
    std::unique_ptr<CJoinedScript> m_joined;
    std::vector<ScriptFile> m_files;
    QString m_runName;
};

} // namespace ulvek::script
