// Script calls of worker threads run on the GUI thread; engines closed or
// reloaded under a running call live until it returns; calls nest to a
// bound. The GUI thread here is the test's main thread, served by pumpUntil
// while workers wait.
#include "script/ScriptExecutor.h"
#include "script/ScriptMng.h"
#include "tests/script/ScriptTestSupport.h"

#include <QThread>

#include <atomic>
#include <thread>

namespace ulvek::script::testing {
namespace {

// Runs every test of the suite once per language; the sources of a pair must define the same
// functions with the same answers.
class ScriptThreadTest : public ::testing::TestWithParam<Lang> {
protected:
    QByteArray source(const char* js, const char* py) const
    {
        return QByteArray(GetParam().code == kJs.code ? js : py);
    }
};

// Runs `call` on a worker and serves the GUI thread until it ends.
template <typename F> auto onWorker(F call)
{
    // Written by the worker and read after join, so no lock is needed. The call must return a
    // value whose type has a default.
    decltype(call()) result {};
    std::atomic<bool> done { false };
    std::thread worker([&] {
        result = call();
        // Set after result, as the pumping loop stops on it.
        done = true;
    });
    // A plain join would deadlock: the worker waits for the GUI thread to run its script call, and
    // this thread is the GUI thread.
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
    worker.join();
    return result;
}

TEST_P(ScriptThreadTest, WorkerCallRunsOnTheGuiThreadWithTheSecondaryTable)
{
    ScriptFixture f;
    // Both fields start at the opposite of what the first call must report, so a handler that
    // never ran fails the checks.
    struct Seen {
        bool guiThread = false;
        bool primary = true;
    } seen;
    auto app = std::make_shared<FakeObject>(
        std::vector<MemberInfo> { { u"Where"_qs, 1, MemberKind::Method, {}, VT_EMPTY } },
        [&](DISPID, InvokeKind, std::vector<Variant>&, Variant&) {
            seen.guiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            // Read inside the handler, since the table is switched only for the length of the
            // call.
            seen.primary = f.db.IsMainParTable();
            return S_OK;
        });
    ASSERT_TRUE(f.loadTemplate({ { QStringLiteral("s") + QLatin1String(GetParam().ext),
                                   source("function OnBeforeReadPar(ipa) { app.Where(); return ipa != 2; }\n"
                                          "function Boom() { throw new Error('boom'); }\n",
                                       "def OnBeforeReadPar(ipa):\n    app.Where()\n    return ipa != 2\n"
                                       "def Boom():\n    raise RuntimeError('boom')\n"),
                                   {} } },
        QString::fromLatin1(GetParam().attr)));
    f.makeScript().SetAutomationObject(app);
    ASSERT_TRUE(f.script->LoadScripts());
    CQVNScript& script = *f.script;

    bool allow = true;
    // Parameter 2 is the one the script refuses (ipa != 2), so allow has to turn from true to
    // false.
    EXPECT_EQ(onWorker([&] { return script.FireOnBeforeReadPar(2, &allow); }), S_OK);
    EXPECT_FALSE(allow) << "the worker got the script's answer";
    EXPECT_TRUE(seen.guiThread);
    EXPECT_FALSE(seen.primary) << "a background reader's call sees the secondary table";
    EXPECT_TRUE(f.db.IsMainParTable()) << "the table that was current comes back";

    // The block's read events keep the primary table.
    EXPECT_EQ(onWorker([&] {
        // Set and cleared on the worker itself, closely around the one call it is meant for.
        // seen.primary is still false from the call before, so the true expected below must come
        // from this one.
        CQVNScript::SetKeepTable(true);
        const HRESULT hr = script.FireOnBeforeReadPar(1, &allow);
        CQVNScript::SetKeepTable(false);
        return hr;
    }),
        S_OK);
    EXPECT_TRUE(seen.primary);

    // The table that was current is restored, not forced to the primary one.
    f.db.SelectParTable(false);
    EXPECT_EQ(onWorker([&] { return script.FireOnBeforeReadPar(1, &allow); }), S_OK);
    EXPECT_FALSE(f.db.IsMainParTable());
    // Back to the primary table before the remaining calls.
    f.db.SelectParTable(true);

    EXPECT_EQ(
        onWorker([&] { return script.CallFunction(u"NoSuchFunction"_qs, {}, nullptr); }), DISP_E_UNKNOWNNAME);
    // A function that throws and a function that does not exist must stay distinguishable to the
    // caller, hence two different codes.
    EXPECT_EQ(onWorker([&] { return script.CallFunction(u"Boom"_qs, {}, nullptr); }), DISP_E_EXCEPTION);
}

TEST_P(ScriptThreadTest, WorkersFireWhileTheScriptsReload)
{
    ScriptFixture f;
    ASSERT_TRUE(f.loadSource(GetParam(),
        source("function OnAfterSysCmd(c) { return c; }\nfunction OnBeforeSysCmd(c) { return true; }\n",
            "def OnAfterSysCmd(c):\n    return c\ndef OnBeforeSysCmd(c):\n    return True\n")));
    CQVNScript& script = *f.script;
    std::atomic<bool> stop { false };
    // Rounds in which both events succeeded and the script's true arrived.
    std::atomic<int> ran { 0 };
    // Rounds with a code other than S_OK or E_FAIL. E_FAIL is expected now and then, as a call may
    // arrive while no engine is loaded.
    std::atomic<int> odd { 0 };
    const auto fire = [&](int n) {
        while (!stop) {
            // Reset in each round, so that true can only come from the script.
            bool allow = false;
            const HRESULT a = script.FireOnAfterSysCmd(n);
            const HRESULT b = script.FireOnBeforeSysCmd(n, &allow);
            if (a == S_OK && b == S_OK && allow)
                ++ran;
            else if ((a != S_OK && a != E_FAIL) || (b != S_OK && b != E_FAIL))
                ++odd;
        }
    };
    std::thread one(fire, 1);
    std::thread two(fire, 2);
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(script.LoadScripts());
        // Lets waiting workers' calls run between two reloads; without it they would stay queued
        // through the whole loop.
        QCoreApplication::processEvents();
    }
    // The workers may have met nothing but reloads so far, so wait for one full success before
    // stopping them.
    EXPECT_TRUE(pumpUntil([&] { return ran.load() > 0; }));
    stop = true;
    std::atomic<int> joined { 0 };
    // After stop a worker can still be inside a call that needs this thread. Joining is therefore
    // left to a third thread while this one keeps serving events.
    std::thread joiner([&] {
        one.join();
        two.join();
        joined = 1;
    });
    EXPECT_TRUE(pumpUntil([&] { return joined.load() == 1; }));
    joiner.join();
    EXPECT_EQ(odd.load(), 0);
}

TEST_P(ScriptThreadTest, EngineClosedOrReloadedInItsHandlerLivesUntilTheCallReturns)
{
    ScriptFixture f;
    // Captured by reference and filled in after the template is loaded; the handler must not run
    // before that.
    CQVNScript* script = nullptr;
    // Starts as true, so the false expected later proves that the Reload branch ran.
    bool enabledInHandler = true;
    auto app = std::make_shared<FakeObject>(
        std::vector<MemberInfo> { { u"Close"_qs, 1, MemberKind::Method, {}, VT_EMPTY },
            { u"Reload"_qs, 2, MemberKind::Method, {}, VT_BOOL } },
        [&](DISPID id, InvokeKind, std::vector<Variant>&, Variant& r) {
            if (id == 1) {
                script->CloseEngine();
            } else {
                // A reload in the middle of the script call that asked for it: the load may not
                // replace the engine at once, which the next line records.
                r = Variant(script->LoadScripts());
                enabledInHandler = script->IsEnabled();
            }
            return S_OK;
        });
    // Both handlers go on working after app.Close() or app.Reload(): the first still builds a
    // two-element list and measures it. An engine destroyed too early would break there.
    ASSERT_TRUE(f.loadTemplate({ { QStringLiteral("s") + QLatin1String(GetParam().ext),
                                   source("function OnBeforeSysCmd(c) { app.Close(); var t = [c, c]; return "
                                          "t.length == 2; }\n"
                                          "function OnBeforeReadPar(i) { app.Reload(); return i == 1; }\n",
                                       "def OnBeforeSysCmd(c):\n    app.Close()\n    t = [c, c]\n"
                                       "    return len(t) == 2\n"
                                       "def OnBeforeReadPar(i):\n    app.Reload()\n    return i == 1\n"),
                                   {} } },
        QString::fromLatin1(GetParam().attr)));
    script = &f.makeScript();
    script->SetAutomationObject(app);
    ASSERT_TRUE(script->LoadScripts());

    bool allow = true;
    EXPECT_EQ(script->FireOnBeforeReadPar(1, &allow), S_OK) << "the reloading handler ran to its end";
    EXPECT_TRUE(allow);
    EXPECT_FALSE(enabledInHandler) << "no engine starts under a running call";
    EXPECT_TRUE(script->IsEnabled()) << "the new scripts are in once it returned";
    allow = false;
    // Answered by the newly loaded scripts; the handler reloads once more, so the sequence is
    // shown to be repeatable.
    EXPECT_EQ(script->FireOnBeforeReadPar(1, &allow), S_OK);
    EXPECT_TRUE(allow);

    // Preset to the opposite of the script's answer here, and to true before the next call, where
    // no answer may be written.
    allow = false;
    EXPECT_EQ(script->FireOnBeforeSysCmd(3, &allow), S_OK) << "the closing handler ran to its end";
    EXPECT_TRUE(allow);
    allow = true;
    EXPECT_EQ(script->FireOnBeforeSysCmd(3, &allow), E_FAIL) << "closed: nothing runs";
    EXPECT_TRUE(allow);
}

TEST_P(ScriptThreadTest, HandlerThatRaisesItsOwnEventEndsInAnError)
{
    ScriptFixture f;
    CQVNScript* script = nullptr;
    // Handler entries now open; deepest keeps the highest number reached.
    int depth = 0;
    int deepest = 0;
    // ReadPar raises the read event of the parameter again, as a read of
    // the drive does.
    auto app = std::make_shared<FakeObject>(
        std::vector<MemberInfo> { { u"ReadPar"_qs, 1, MemberKind::Method, { { VT_I4, false } }, VT_R8 } },
        [&](DISPID, InvokeKind, std::vector<Variant>& a, Variant& r) {
            deepest = std::max(deepest, ++depth);
            bool keep = true;
            // Re-enters the script from within its own handler: event, ReadPar, event, and so on,
            // until the manager refuses a further level.
            const HRESULT hr = script->FireOnAfterReadPar(a[0].i4(), 1.0, &keep);
            --depth;
            r = Variant(1.0);
            // The refusal is handed back to the script as the result of ReadPar, so it travels up
            // level by level and the outermost event fails too.
            return hr;
        });
    ASSERT_TRUE(
        f.loadTemplate({ { QStringLiteral("s") + QLatin1String(GetParam().ext),
                           source("function OnAfterReadPar(ipa, v) { return app.ReadPar(ipa) > 0; }\n",
                               "def OnAfterReadPar(ipa, v):\n    return app.ReadPar(ipa) > 0\n"),
                           {} } },
            QString::fromLatin1(GetParam().attr)));
    script = &f.makeScript();
    script->SetAutomationObject(app);
    ASSERT_TRUE(script->LoadScripts());
    bool keep = true;
    EXPECT_TRUE(Failed(script->FireOnAfterReadPar(1, 1.0, &keep)));
    EXPECT_TRUE(keep) << "a failed call writes no answer";
    EXPECT_LE(deepest, CScriptMng::kMaxNesting);
    // The outermost event leads to depth 1, the next to depth 2, so deepest follows the number of
    // levels let through. The pair of checks accepts the bound itself or one less, and so also
    // catches recursion that ends far too early.
    EXPECT_GE(deepest, CScriptMng::kMaxNesting - 1);
    // Still usable afterwards.
    EXPECT_TRUE(script->IsEnabled());
}

INSTANTIATE_TEST_SUITE_P(Script, ScriptThreadTest, ::testing::Values(kJs, kPy), langName);

TEST(ScriptExecutor, CallTheGuiThreadNeverRanAnswersDisconnected)
{
    // On the heap so that it can be destroyed while a call is still waiting in it.
    auto executor = std::make_unique<CScriptExecutor>();
    bool ran = false;
    // Preset to S_OK, so that a call that returned without an answer of its own would not pass.
    std::atomic<HRESULT> answer { S_OK };
    std::thread worker([&] {
        answer = executor->Call([&] {
            ran = true;
            return S_OK;
        });
    });
    // The call is handed over; the executor goes before the GUI thread
    // gets to it.
    // (Served events would run it: wait without serving them.)
    QElapsedTimer waited;
    waited.start();
    // Pending() is polled to be sure that the call is queued before the executor goes; ten seconds
    // bound the wait.
    while (executor->Pending() != 1 && waited.elapsed() < 10000)
        std::this_thread::yield();
    ASSERT_EQ(executor->Pending(), 1);
    // Destruction has to answer the waiting call. Nothing serves events here, so without that
    // answer the join below would never return.
    executor.reset();
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(answer.load(), RPC_E_DISCONNECTED);

    CScriptExecutor live;
    EXPECT_EQ(live.Call({}), RPC_E_DISCONNECTED) << "a null request";
    // S_FALSE rather than S_OK shows that the request's own result is passed through unchanged. No
    // events are served here, so a queued call could not finish.
    EXPECT_EQ(live.Call([] { return S_FALSE; }), S_FALSE) << "on the GUI thread it runs at once";
}

} // namespace
} // namespace ulvek::script::testing
