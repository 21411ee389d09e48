// CXEventWait: blocking waits on generic events, by polling.
//
// A thread waits until an event, or the first of several events, has signalled since the wait
// began. The events are asked through their references every 10 ms (under the process-wide event
// lock that CXGenericEventRef takes), so any kind of generic event can be waited for without the
// event knowing about waiters. An empty reference, or one whose event died during the wait, counts
// as signalled, so a wait never outlives its event.
//
// Not provided: a time-out, and prompt wake-up (a wait may notice a signal up to 10 ms late). The
// waits do not release the cooperative lock.
#pragma once

#include "concurrency/CXGenericEvent.h"

#include <vector>

class CXEventWait {
public:
    CXEventWait() = delete;

    static constexpr unsigned int kPollMilliseconds = 10;

    // Returns once the event has signalled since the call, or the reference is (or becomes) empty.
    static void WaitOnEvent(const CXGenericEventRef& event);
    // The index of the first reference, in order, that is empty or has signalled since the call. An
    // empty list is a usage error: reported, and answered with -1 (all bits set) at once.
    static unsigned long WaitOnAnyEvent(const std::vector<CXGenericEventRef>& events);
};
