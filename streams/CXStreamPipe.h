// CXStreamPipe: one end of an in-process pipe. Two ends joined with Open form a pair: what one end
// writes, the other reads, through a CXStreamFIFO on the reading side. A write can tell the other end
// that bytes have come through its write notification.
//
// Guarantees: writing never blocks (the bytes are queued); a read without CAPS_PARTIAL_READ waits
// until all bytes asked for have come or the pair is closed, with CAPS_PARTIAL_READ it returns what
// is there. Closing either end closes the pair: both ends lose STATE_OPEN, and each reader gets the
// bytes already queued for it and then the end (Eof). The link between the ends is guarded by both
// ends' mutexes, so one thread may close while another writes; an end that is destroyed closes
// first.
//
// The write notification runs on the writing thread after the writer has let go of its mutex, so no
// lock of the pair is held while it runs: it may read and write its own end, and two threads that
// write on the two ends while both ends answer in their notifications never wait for each other.
// Closing an end, or changing its notification, waits until the notifications of that end that run
// on other threads have returned (a notification may close its own end), so the end and its callback
// outlive every call.
//
// Not guaranteed: a notification must not destroy either end of the pair (the write that calls it
// still uses both). One thread reads an end at a time.
#pragma once

#include "concurrency/CXMutex.h"
#include "foundation/CXCallback.h"
#include "streams/CXStream.h"
#include "streams/CXStreamFIFO.h"

class CXStreamPipe : public CXStream {
public:
    CXStreamPipe();
    ~CXStreamPipe() override;

    // Closes this end, then joins it to remote (null: only closes). WrongState (after a report)
    // when remote is already joined to an end, ParamErr (after a report) when it is this end.
    CXResultCode Open(CXStreamPipe* remote);
    void Close() override;

    // The bytes queued for this end.
    unsigned long long GetSize() const override;
    // Only CAPS_PARTIAL_READ can change; it applies to this end's reads.
    void SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask) override;
    // Called with this end (as its address) each time the other end has written to it.
    void SetWriteNotificationCallback(CXCallbackBase* callback);

    unsigned long long VirtualWrite(const void* src, unsigned long long size) override;
    unsigned long long VirtualRead(void* dst, unsigned long long size) override;

private:
    // Locks this end and the end it is joined to (in address order, so two ends never wait for
    // each other); answers that end, which stays joined while both are held.
    CXStreamPipe* LockPair();
    void UnlockPair(CXStreamPipe* remote);
    // Waits until no other thread runs a notification of this end.
    void WaitForNotifications() const;

    CXMutex m_mutex;
    CXStreamPipe* m_remote;
    CXStreamFIFO m_incoming;
    CXCallback m_writeNotification;
    // The notifications of this end that are running, guarded by the condition's own lock. A writer
    // counts one in while it holds the mutex of the end that wrote, which Close takes too: once an end
    // is unlinked no new notification of it starts.
    CXCondition m_notifyState;
    int m_notificationsRunning;
};
