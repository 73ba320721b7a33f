#include "platform/WndTask.h"
#include "platform/ProgramError.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace {

// Bounds for waits that end as soon as their condition holds; they only keep
// a broken build from hanging the suite.
constexpr int kTries = 2000;
constexpr int kIntervalMs = 10;

class Receiver : public QObject, public ITaskReceiver {
public:
    struct Call {
        int message;
        qint64 value;
        bool onOwnThread;
    };

    qint64 OnTaskMessage(CWndTask* task, int message, qint64 value) override
    {
        lastTask = task;
        calls.push_back({ message, value, QThread::currentThread() == thread() });
        if (onMessage)
            onMessage(value);
        return value * 2;
    }

    std::vector<Call> calls;
    CWndTask* lastTask = nullptr;
    std::function<void(qint64)> onMessage;
};

// A task whose body is given by the test.
class LambdaTask : public CWndTask {
public:
    explicit LambdaTask(std::function<void(LambdaTask&)> body)
        : CWndTask(QStringLiteral("LambdaTask"))
        , body_(std::move(body))
    { }
    ~LambdaTask() override { StopAndJoin(); }

    using CWndTask::Msg;
    using CWndTask::WaitForStop;

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(LambdaTask&)> body_;
};

// Runs the event loop until cond holds (or the bound is reached).
bool pumpUntil(const std::function<bool()>& cond)
{
    QEventLoop loop;
    QTimer check;
    int ticks = 0;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (cond() || ++ticks > kTries * kIntervalMs)
            loop.quit();
    });
    check.start(1);
    if (!cond())
        loop.exec();
    return cond();
}

} // namespace

TEST(WndTask, PostedMessagesArriveInOrderOnTheReceiversThread)
{
    Receiver r;
    LambdaTask task([](LambdaTask& t) {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(t.Msg(i), 0);
    });
    EXPECT_EQ(task.Message(), WM_QVN_TASK_NOTIFY);
    ASSERT_TRUE(task.AddWnd(&r));
    ASSERT_TRUE(task.AddWnd(&r)); // twice registered, once called
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(task.WaitEnd(kTries, kIntervalMs, false));
    EXPECT_FALSE(task.IsRunning());
    QCoreApplication::processEvents();

    ASSERT_EQ(r.calls.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.calls[i].value, i);
        EXPECT_EQ(r.calls[i].message, 1025);
        EXPECT_TRUE(r.calls[i].onOwnThread);
    }
    EXPECT_EQ(r.lastTask, &task);
}

// The worker blocks in a waiting message until the GUI thread answers; the
// GUI thread is inside WaitEnd, which must service that call.
TEST(WndTask, WaitingMessageIsAnsweredWhileTheOwnerWaits)
{
    Receiver first;
    Receiver last;
    std::vector<qint64> answers;
    LambdaTask task([&](LambdaTask& t) {
        answers.push_back(t.Msg(21, true));
        answers.push_back(t.Msg(-4, true));
    });
    last.onMessage = [&](qint64) { EXPECT_TRUE(task.IsRunning()); };
    task.AddWnd(&first);
    task.AddWnd(&last);
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(task.WaitEnd(kTries, kIntervalMs, false));
    EXPECT_EQ(answers, (std::vector<qint64> { 42, -8 }));
    EXPECT_EQ(first.calls.size(), 2u);
    EXPECT_EQ(last.calls.size(), 2u);
}

TEST(WndTask, WaitingMessageWithoutReceiversAnswersZero)
{
    qint64 answer = -1;
    LambdaTask task([&](LambdaTask& t) { answer = t.Msg(5, true); });
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(task.WaitEnd(kTries, kIntervalMs, false));
    EXPECT_EQ(answer, 0);
}

TEST(WndTask, ReceiverOnTheWorkersOwnThreadIsCalledDirectly)
{
    qint64 answer = 0;
    bool direct = false;
    LambdaTask task([&](LambdaTask& t) {
        Receiver own; // lives on the worker thread, which runs no event loop
        t.AddWnd(&own);
        answer = t.Msg(7, true);
        direct = own.calls.size() == 1 && own.calls[0].onOwnThread;
    });
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(task.WaitEnd(kTries, kIntervalMs, false));
    EXPECT_EQ(answer, 14);
    EXPECT_TRUE(direct);
}

TEST(WndTask, StopRequestEndsAPeriodicBody)
{
    std::atomic<int> cycles { 0 };
    LambdaTask task([&](LambdaTask& t) {
        do
            ++cycles;
        while (!t.WaitForStop(60'000)); // a long period: only the stop can end the wait
    });
    ASSERT_TRUE(task.Start());
    EXPECT_FALSE(task.Start()); // still running
    EXPECT_FALSE(task.WaitEnd(1, 1, false));
    EXPECT_TRUE(task.IsRunning());
    EXPECT_TRUE(task.WaitEnd(kTries, kIntervalMs, true));
    EXPECT_TRUE(task.StopRequested());
    EXPECT_EQ(cycles, 1);

    // A new start clears the stop request of the last run.
    ASSERT_TRUE(task.Start());
    EXPECT_FALSE(task.StopRequested());
    EXPECT_TRUE(task.WaitEnd(kTries, kIntervalMs, true));
    EXPECT_EQ(cycles, 2);
}

// The GUI thread stops and joins the task from inside the receiver, while the
// worker is known to wait for that receiver's answer: the stop must release it.
TEST(WndTask, StopReleasesAWorkerWaitingForTheJoiningThread)
{
    Receiver r;
    qint64 answer = -1;
    bool joined = false;
    LambdaTask task([&](LambdaTask& t) { answer = t.Msg(3, true); });
    r.onMessage = [&](qint64) {
        task.StopAndJoin(); // no events serviced here
        joined = !task.IsRunning();
    };
    task.AddWnd(&r);
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(pumpUntil([&] { return joined; }));
    EXPECT_EQ(answer, 0); // abandoned, not the receiver's 6
}

// Same, with the owner joining without servicing events at all.
TEST(WndTask, JoinWithoutEventsDoesNotDeadlockAWaitingWorker)
{
    Receiver r;
    std::atomic<bool> sending { false };
    qint64 answer = -1;
    LambdaTask task([&](LambdaTask& t) {
        sending = true;
        answer = t.Msg(3, true);
    });
    task.AddWnd(&r);
    ASSERT_TRUE(task.Start());
    while (!sending)
        std::this_thread::yield();
    task.StopAndJoin();
    EXPECT_EQ(answer, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(r.calls.empty()); // the abandoned message is not delivered late
}

TEST(WndTask, DestroyingARunningTaskJoinsAndDropsItsQueuedMessages)
{
    Receiver r;
    std::atomic<int> posted { 0 };
    auto* task = new LambdaTask([&](LambdaTask& t) {
        while (!t.StopRequested()) {
            t.Msg(posted);
            ++posted;
            t.WaitForStop(1);
        }
    });
    task->AddWnd(&r);
    ASSERT_TRUE(task->Start());
    ASSERT_TRUE(pumpUntil([&] { return !r.calls.empty(); }));
    delete task; // messages still queued name a task that is gone
    const size_t delivered = r.calls.size();
    QCoreApplication::processEvents();
    EXPECT_EQ(r.calls.size(), delivered);
    EXPECT_GT(posted, 0);
}

TEST(WndTask, DestroyedReceiverIsDropped)
{
    auto* gone = new Receiver;
    Receiver stays;
    std::atomic<bool> removed { false };
    std::atomic<int> afterRemoval { 0 };
    LambdaTask task([&](LambdaTask& t) {
        while (!t.StopRequested()) {
            t.Msg(1);
            if (removed)
                ++afterRemoval;
            t.WaitForStop(1);
        }
    });
    task.AddWnd(gone);
    task.AddWnd(&stays);
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(pumpUntil([&] { return !gone->calls.empty(); }));
    delete gone; // with calls still queued for it
    removed = true;
    ASSERT_TRUE(pumpUntil([&] { return afterRemoval > 3; }));
    EXPECT_TRUE(task.WaitEnd(kTries, kIntervalMs, true));
    QCoreApplication::processEvents();
    EXPECT_FALSE(stays.calls.empty());
}

TEST(WndTask, RejectedReceiverAndFailedBodyAreProgramErrors)
{
    const int before = ProgramErrorCount();
    QObject plain;
    LambdaTask task([](LambdaTask&) { throw std::runtime_error("bad image"); });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(task.AddWnd(&plain));
    ASSERT_TRUE(task.Start());
    EXPECT_TRUE(task.WaitEnd(kTries, kIntervalMs, false));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ProgramErrorCount() - before, 2);
    EXPECT_NE(err.find("bad image"), std::string::npos) << err;
}
