#include "platform/WndTask.h"

#include "platform/ProgramError.h"
#include "platform/ThreadCall.h"
#include "platform/Trace.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

namespace {

// The answers to one waiting message.
struct PendingReply {
    std::mutex mutex;
    std::condition_variable done;
    size_t remaining = 0;
    bool abandoned = false; // the sender stopped waiting: receivers are not called any more
    std::vector<qint64> answers;
};

// One per receiver of a waiting message. It travels inside the queued call and
// dies with it, whether the call ran or was dropped with its receiver, so the
// sender is never left waiting for a receiver that went away.
struct ReplySlot {
    ReplySlot(std::shared_ptr<PendingReply> r, size_t i)
        : reply(std::move(r))
        , index(i)
    { }
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;
    std::shared_ptr<PendingReply> reply;
    size_t index = 0;
    ~ReplySlot()
    {
        std::lock_guard lock(reply->mutex);
        --reply->remaining;
        reply->done.notify_all();
    }
};

bool hasEventLoop()
{
    return QCoreApplication::instance() && QAbstractEventDispatcher::instance(QThread::currentThread());
}

} // namespace

struct CWndTask::Shared {
    struct Receiver {
        QObject* object = nullptr; // alive while listed: its destroyed() unlists it under the mutex
        QPointer<QObject> guard; // for direct calls on the receiver's own thread
        ITaskReceiver* receiver = nullptr;
        QMetaObject::Connection destroyedConnection;
        CThreadCallSink* sink = nullptr; // on the receiver's thread; runs the queued calls
    };

    // Deletes a receiver's sink: at once on its own thread, else from its
    // thread's event loop.
    static void dropSink(Receiver& r)
    {
        if (!r.sink)
            return;
        if (r.sink->thread() == QThread::currentThread())
            delete r.sink;
        else
            r.sink->deleteLater();
        r.sink = nullptr;
    }

    std::mutex mutex;
    std::condition_variable wake; // stop requests and the worker's end
    CWndTask* task = nullptr; // null once the task is being destroyed
    std::vector<Receiver> receivers;
    std::vector<std::shared_ptr<PendingReply>> pending;
    QEventLoop* waitLoop = nullptr; // the loop WaitEnd runs, to be left early when the worker ends
    CThreadCallSink* waitSink = nullptr; // posts the loop's quit
};

CWndTask::CWndTask(const QString& name, int message, int periodMs)
    : name_(name)
    , message_(message)
    , periodMs_(periodMs)
    , shared_(std::make_shared<Shared>())
{
    shared_->task = this;
}

CWndTask::~CWndTask()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->task = nullptr;
        for (Shared::Receiver& r : shared_->receivers) {
            QObject::disconnect(r.destroyedConnection);
            Shared::dropSink(r);
        }
        shared_->receivers.clear();
    }
    if (IsRunning())
        ProgramError(
            "WndTask", __LINE__, QStringLiteral("task %1 destroyed while its worker runs").arg(name_));
    StopAndJoin();
}

bool CWndTask::AddWnd(QObject* receiver)
{
    ITaskReceiver* target = dynamic_cast<ITaskReceiver*>(receiver);
    if (!target) {
        ProgramError(
            "WndTask", __LINE__, QStringLiteral("receiver of task %1 cannot take task messages").arg(name_));
        return false;
    }
    std::lock_guard lock(shared_->mutex);
    for (const Shared::Receiver& r : shared_->receivers) {
        if (r.object == receiver)
            return true;
    }
    Shared::Receiver r;
    r.object = receiver;
    r.guard = receiver;
    r.receiver = target;
    r.sink = new CThreadCallSink(receiver);
    // Direct: destroyed() comes on the deleting thread, before ~QObject drops
    // the calls still queued for the receiver; after it nothing new is queued.
    r.destroyedConnection
        = QObject::connect(receiver, &QObject::destroyed, [weak = std::weak_ptr<Shared>(shared_), receiver] {
              if (auto shared = weak.lock()) {
                  std::lock_guard lock(shared->mutex);
                  std::erase_if(shared->receivers, [&](Shared::Receiver& x) {
                      if (x.object != receiver)
                          return false;
                      Shared::dropSink(x);
                      return true;
                  });
              }
          });
    shared_->receivers.push_back(std::move(r));
    return true;
}

void CWndTask::RemoveWnd(QObject* receiver)
{
    std::lock_guard lock(shared_->mutex);
    std::erase_if(shared_->receivers, [&](Shared::Receiver& r) {
        if (r.object != receiver)
            return false;
        QObject::disconnect(r.destroyedConnection);
        Shared::dropSink(r);
        return true;
    });
}

qint64 CWndTask::Msg(qint64 value, bool wait)
{
    const int message = message_;
    std::shared_ptr<PendingReply> reply;
    std::vector<Shared::Receiver> direct; // waiting calls to receivers on this thread
    std::vector<size_t> directIndex;
    QThread* const here = QThread::currentThread();
    {
        // Calls are queued with the mutex held, so a receiver that is being
        // destroyed is either still listed (and its queued call dropped with
        // its sink, or not run by it) or already gone from the list.
        std::lock_guard lock(shared_->mutex);
        if (shared_->receivers.empty())
            return 0;
        if (wait) {
            if (StopRequested())
                return 0;
            reply = std::make_shared<PendingReply>();
            reply->remaining = shared_->receivers.size();
            reply->answers.assign(shared_->receivers.size(), 0);
            shared_->pending.push_back(reply);
        }
        for (size_t i = 0; i < shared_->receivers.size(); ++i) {
            const Shared::Receiver& r = shared_->receivers[i];
            if (wait && r.object->thread() == here) {
                direct.push_back(r);
                directIndex.push_back(i);
                continue;
            }
            std::shared_ptr<ReplySlot> slot;
            if (wait)
                slot = std::make_shared<ReplySlot>(reply, i);
            r.sink->Post([weak = std::weak_ptr<Shared>(shared_), target = r.receiver, message, value, slot] {
                CWndTask* task = nullptr;
                if (auto shared = weak.lock()) {
                    std::lock_guard lock(shared->mutex);
                    task = shared->task;
                }
                if (!task)
                    return; // the task was deleted after it sent this
                if (slot) {
                    std::unique_lock lock(slot->reply->mutex);
                    if (slot->reply->abandoned)
                        return;
                    lock.unlock();
                    const qint64 answer = target->OnTaskMessage(task, message, value);
                    lock.lock();
                    slot->reply->answers[slot->index] = answer;
                } else {
                    target->OnTaskMessage(task, message, value);
                }
            });
        }
    }
    if (!wait)
        return 0;

    for (size_t k = 0; k < direct.size(); ++k) {
        // The receiver lives on this thread; an earlier receiver may have deleted it.
        const qint64 answer = direct[k].guard ? direct[k].receiver->OnTaskMessage(this, message, value) : 0;
        std::lock_guard lock(reply->mutex);
        reply->answers[directIndex[k]] = answer;
        --reply->remaining;
    }

    qint64 result = 0;
    {
        std::unique_lock lock(reply->mutex);
        reply->done.wait(lock, [&] { return reply->remaining == 0 || reply->abandoned; });
        if (!reply->abandoned)
            result = reply->answers.back();
        reply->abandoned = true; // late receivers are not called any more
    }
    std::lock_guard lock(shared_->mutex);
    std::erase(shared_->pending, reply);
    return result;
}

bool CWndTask::Start()
{
    if (IsRunning())
        return false;
    if (thread_.joinable())
        thread_.join(); // the previous run has left its body already
    stop_.store(false, std::memory_order_release);
    running_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        running_.store(false, std::memory_order_release);
        ProgramError("WndTask", __LINE__, QStringLiteral("task %1 not started: %2").arg(name_, e.what()));
        return false;
    }
    return true;
}

void CWndTask::run()
{
    TraceF(TraceThreads, QStringLiteral("Task %1 started"), name_);
    try {
        Execute();
    } catch (const std::exception& e) {
        ProgramError("WndTask", __LINE__, QStringLiteral("task %1 failed: %2").arg(name_, e.what()));
    } catch (...) {
        ProgramError("WndTask", __LINE__, QStringLiteral("task %1 failed").arg(name_));
    }
    TraceF(TraceThreads, QStringLiteral("Task %1 ended"), name_);
    std::lock_guard lock(shared_->mutex);
    running_.store(false, std::memory_order_release);
    if (shared_->waitSink)
        shared_->waitSink->Post([loop = shared_->waitLoop] { loop->quit(); });
    shared_->wake.notify_all();
}

void CWndTask::RequestStop()
{
    stop_.store(true, std::memory_order_release);
    std::lock_guard lock(shared_->mutex);
    for (const auto& reply : shared_->pending) {
        std::lock_guard replyLock(reply->mutex);
        reply->abandoned = true;
        reply->done.notify_all();
    }
    shared_->wake.notify_all();
}

bool CWndTask::WaitEnd(int tries, int intervalMs, bool requestStop)
{
    if (requestStop)
        RequestStop();
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        ProgramError("WndTask", __LINE__, QStringLiteral("task %1 waits for itself").arg(name_));
        return false;
    }
    for (int i = 0; i < tries && IsRunning(); ++i) {
        if (hasEventLoop()) {
            // Input events stay queued: the wait services queued calls,
            // timers and painting, but does not run the user's commands.
            QEventLoop loop;
            QTimer::singleShot(qMax(intervalMs, 0), &loop, &QEventLoop::quit);
            // Dies before the loop: a quit still queued then goes unrun.
            CThreadCallSink sink(&loop);
            QEventLoop* outer = nullptr;
            CThreadCallSink* outerSink = nullptr;
            {
                std::lock_guard lock(shared_->mutex);
                if (!IsRunning())
                    break;
                outer = shared_->waitLoop;
                outerSink = shared_->waitSink;
                shared_->waitLoop = &loop;
                shared_->waitSink = &sink;
            }
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            std::lock_guard lock(shared_->mutex);
            shared_->waitLoop = outer;
            shared_->waitSink = outerSink;
        } else {
            std::unique_lock lock(shared_->mutex);
            shared_->wake.wait_for(
                lock, std::chrono::milliseconds(qMax(intervalMs, 0)), [&] { return !IsRunning(); });
        }
    }
    if (IsRunning())
        return false;
    if (thread_.joinable())
        thread_.join();
    return true;
}

void CWndTask::StopAndJoin()
{
    RequestStop();
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        ProgramError("WndTask", __LINE__, QStringLiteral("task %1 joins itself").arg(name_));
        thread_.detach();
        return;
    }
    thread_.join();
}

bool CWndTask::WaitForStop(int ms)
{
    std::unique_lock lock(shared_->mutex);
    return shared_->wake.wait_for(
        lock, std::chrono::milliseconds(qMax(ms, 0)), [&] { return StopRequested(); });
}
