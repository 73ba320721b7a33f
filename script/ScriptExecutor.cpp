#include "script/ScriptExecutor.h"

#include "platform/ThreadCall.h"
#include "platform/Trace.h"

#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace ulvek::script {

namespace {

struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    HRESULT result = RPC_E_DISCONNECTED;
};

// Signals the waiting worker when the call is destroyed, run or not: a
// call Qt drops with its sink ends the wait as surely as one that ran.
struct Signal {
    std::shared_ptr<Completion> completion;
    std::shared_ptr<std::atomic<int>> pending;
    HRESULT result = RPC_E_DISCONNECTED;
    ~Signal()
    {
        --*pending;
        const std::lock_guard<std::mutex> lock(completion->mutex);
        completion->result = result;
        completion->finished = true;
        completion->done.notify_all();
    }
};

} // namespace

CScriptExecutor::CScriptExecutor()
    : m_sink(new CThreadCallSink(this))
{
    m_sink->setParent(this);
}

CScriptExecutor::~CScriptExecutor() = default;

bool CScriptExecutor::OnGuiThread() const
{
    return QThread::currentThread() == thread();
}

HRESULT CScriptExecutor::Call(const std::function<HRESULT()>& call)
{
    if (!call)
        return RPC_E_DISCONNECTED;
    if (OnGuiThread())
        return call();
    const auto threadId = reinterpret_cast<quintptr>(QThread::currentThreadId());
    TraceF(TraceInterThread, QStringLiteral("Inter-thread Invoke from %1"), threadId);
    auto completion = std::make_shared<Completion>();
    auto signal = std::make_shared<Signal>();
    signal->completion = completion;
    const std::shared_ptr<std::atomic<int>> pending = m_pending;
    signal->pending = pending;
    m_sink->Post([signal, &call] {
        TraceF(TraceInterThread, QStringLiteral("Inter-thread Invoke: start executing from main thread"));
        signal->result = call();
        TraceF(TraceInterThread, QStringLiteral("Inter-thread Invoke: executed from main thread"));
    });
    signal.reset();
    // Counted once handed over (the call's end may count down first): from
    // here on this thread touches nothing of the executor.
    ++*pending;
    std::unique_lock<std::mutex> lock(completion->mutex);
    completion->done.wait(lock, [&] { return completion->finished; });
    TraceF(TraceInterThread, QStringLiteral("Inter-thread Invoke from %1 completed: %2"), threadId,
        QStringLiteral("%1").arg(static_cast<uint32_t>(completion->result), 8, 16, QLatin1Char('0')));
    return completion->result;
}

} // namespace ulvek::script
