// Calls handed to another thread's event loop in a way ThreadSanitizer can
// follow.
//
// A queued call crosses threads through Qt's event queue, whose locking is
// inside Qt; Qt is not built for ThreadSanitizer, so the call's data, written
// on one thread and read on the other, looks unordered to it and every queued
// call is reported as a race. A CThreadCallSink lives on the thread that runs
// the calls; Post() wraps the function in an event of ours, marks it released
// before it is posted and acquired before it runs, which is exactly the order
// the event queue gives.
//
// Threads: make the sink on any thread (it moves itself to its target's
// thread); Post from any thread; delete it on its own thread or with
// deleteLater(). A function is run only while the target lives; one that was
// not run (the target or the sink went first) is destroyed unrun, on whatever
// thread Qt drops the event.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class CThreadCallSink : public QObject {
public:
    // Runs calls on target's thread while target lives. Made without parent.
    explicit CThreadCallSink(QObject* target);

    void Post(std::function<void()> call);

protected:
    bool event(QEvent* e) override;

private:
    QPointer<QObject> m_target;
};

// Marks for ThreadSanitizer that what this thread did before Release(tag)
// happens before what another thread does after Acquire(tag). Nothing
// without ThreadSanitizer.
void TsanRelease(const void* tag);
void TsanAcquire(const void* tag);
