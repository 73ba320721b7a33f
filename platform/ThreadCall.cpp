#include "platform/ThreadCall.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <mutex>

#if defined(__SANITIZE_THREAD__)
#define ULVEK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ULVEK_TSAN 1
#endif
#endif

#ifdef ULVEK_TSAN
#include <sanitizer/tsan_interface.h>
#endif

void TsanRelease(const void* tag)
{
#ifdef ULVEK_TSAN
    __tsan_release(const_cast<void*>(tag));
#else
    (void)tag;
#endif
}

void TsanAcquire(const void* tag)
{
#ifdef ULVEK_TSAN
    __tsan_acquire(const_cast<void*>(tag));
#else
    (void)tag;
#endif
}

namespace {

const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class CallEvent : public QEvent {
public:
    explicit CallEvent(std::function<void()> call)
        : QEvent(kCallEvent)
        , call(std::move(call))
    { }
    // A call dropped unrun is destroyed on the thread that drops it: ordered
    // after its post as well.
    ~CallEvent() override { TsanAcquire(this); }
    std::function<void()> call;
};

} // namespace

CThreadCallSink::CThreadCallSink(QObject* target)
    : m_target(target)
{
    if (target && target->thread() != thread())
        moveToThread(target->thread());
}

void CThreadCallSink::Post(std::function<void()> call)
{
    auto* e = new CallEvent(std::move(call));
    TsanRelease(e);
    // Qt guards its queue of posted events with a lock ThreadSanitizer does
    // not see (Qt is not built for it), so two threads posting at once look
    // like a race on the queue's memory. One lock of ours around the post
    // shows the order; Qt holds its own lock there anyway.
    static std::mutex posting;
    std::lock_guard lock(posting);
    QCoreApplication::postEvent(this, e);
}

bool CThreadCallSink::event(QEvent* e)
{
    // Before anything reads the event: it was written on the posting thread.
    // Acquiring an event nobody released is a no-op.
    TsanAcquire(e);
    if (e->type() != kCallEvent)
        return QObject::event(e);
    auto* call = static_cast<CallEvent*>(e);
    if (m_target && call->call)
        call->call();
    return true;
}
