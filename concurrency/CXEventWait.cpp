/*
 * Blocks a thread by polling event references and sleeping between rounds. Both waits take one
 * timestamp at the start and compare every round with it, so a signal that comes and goes during a
 * sleep can still count.
 */
#include "concurrency/CXEventWait.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"

void CXEventWait::WaitOnEvent(const CXGenericEventRef& event)
{
    const CXGenericEventTimestamp start = CXGenericEventTimestamp::GetCurrentTimestamp();
    for (;;) {
        // An empty reference reads as signalled, which also ends the wait on an event that died.
        if (event.IsEmpty() || event.HasSignalledSince(start))
            return;
        CXThread::Sleep(kPollMilliseconds);
    }
}

unsigned long CXEventWait::WaitOnAnyEvent(const std::vector<CXGenericEventRef>& events)
{
    if (events.empty()) {
        CXDebugBreak("CXEventWait::WaitOnAnyEvent> no events to wait for");
        // Without this return an empty list would poll forever; the value can be no real index.
        return static_cast<unsigned long>(-1);
    }
    const CXGenericEventTimestamp start = CXGenericEventTimestamp::GetCurrentTimestamp();
    for (;;) {
        // Every round restarts at index 0, so the lowest index wins among events ready together.
        for (unsigned long i = 0; i < events.size(); ++i)
            if (events[i].IsEmpty() || events[i].HasSignalledSince(start))
                return i;
        CXThread::Sleep(kPollMilliseconds);
    }
}
