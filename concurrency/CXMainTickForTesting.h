// Test helper: drives the main thread's idle tick the way the application's 60 Hz timer does
// (CXThread::Yield(0), then one pass of the main thread's task host), so that tests of posted
// messages, the worker pool's main-thread jobs and other main-host tasks run without an
// application shell.
//
// Call EnsureStarted() and Tick() on the test's main thread (the one that started the thread
// system). It starts only what the tick needs: the safe-pointer lock, the thread system with the
// caller as the main thread, and the caller's task host; an empty host is taken down at exit.
#pragma once

#include "concurrency/CXSafePointer.h"
#include "concurrency/CXTask.h"
#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"

#include <cstdlib>
#include <functional>

class CXMainTickForTesting {
public:
    CXMainTickForTesting() = delete;

    static void EnsureStarted()
    {
        CXSafePointerBase::CreateSafePointerMutex();
        if (!CXThread::CXIsInitialised())
            CXThread::CXInit();
        if (!CXThread::IsCurrentThreadMainThread())
            CXDebugBreak("CXMainTickForTesting::EnsureStarted> not on the main thread");
        if (!CXTaskHost::HasCurrentThreadTaskHost()) {
            CXTaskHost::InitCurrentThreadTaskHost();
            // The host lives until the test program ends; take it down then, so leak checks stay
            // quiet (exit runs on the main thread, which owns the host).
            static bool s_registered = false;
            if (!s_registered) {
                s_registered = true;
                atexit([] {
                    // A host that still carries tasks (a live worker pool) is left to the process end.
                    if (CXTaskHost::HasCurrentThreadTaskHost() &&
                        CXTaskHost::GetCurrentThreadTaskHost()->GetActiveTaskCount() == 0)
                        CXTaskHost::KillCurrentThreadTaskHost();
                });
            }
        }
    }

    // Takes the caller's task host down once nothing uses it (pending adds counted), so a test that
    // made it leaves no host behind; a host still in use stays.
    static void DropIdleHost()
    {
        if (!CXTaskHost::HasCurrentThreadTaskHost())
            return;
        CXTaskHost* host = CXTaskHost::GetCurrentThreadTaskHost();
        host->ProcessTaskAdds();
        if (host->GetActiveTaskCount() == 0)
            CXTaskHost::KillCurrentThreadTaskHost();
    }

    // One idle tick.
    static void Tick()
    {
        CXThread::Yield(0);
        CXTaskHost::GetCurrentThreadTaskHost()->IdleTasks();
    }

    // Ticks until done() answers true, at most maxTicks times, sleeping a millisecond between
    // ticks so that other threads get on; answers done()'s last answer.
    static bool TickUntil(const std::function<bool()>& done, int maxTicks = 20000)
    {
        for (int i = 0; i < maxTicks; ++i) {
            if (done())
                return true;
            Tick();
            CXThread::Sleep(1);
        }
        return done();
    }
};
