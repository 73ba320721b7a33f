// Runs calls of other threads on the GUI thread: the scripting host's
// executor. It lives on the GUI thread (made there); a worker hands it a
// call and waits until the GUI thread has run it.
//
// A call the GUI thread never runs (the executor went first, the program
// is ending, an empty call) answers RPC_E_DISCONNECTED: the worker never
// reads an answer that nobody wrote. The executor reads nothing of its
// owner on the worker's side; the call itself runs on the GUI thread.
//
// Threads: Call from any thread; on the GUI thread it runs the call at
// once. Make and delete the executor on the GUI thread; a worker must not
// start a Call after the executor's destructor began (its owner outlives
// the workers that fire through it).
#pragma once

#include "script/ScriptTypes.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class CThreadCallSink;

namespace ulvek::script {

class CScriptExecutor : public QObject {
public:
    CScriptExecutor();
    ~CScriptExecutor() override;

    bool OnGuiThread() const;
    // Runs `call` on the GUI thread and answers its HRESULT.
    HRESULT Call(const std::function<HRESULT()>& call);
    // Calls of other threads handed over and not yet ended (run or dropped).
    int Pending() const { return m_pending->load(); }

private:
    std::shared_ptr<std::atomic<int>> m_pending = std::make_shared<std::atomic<int>>(0);
    CThreadCallSink* m_sink; // a child: pending calls go with it
};

} // namespace ulvek::script
