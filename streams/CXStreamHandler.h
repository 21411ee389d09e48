// CXStreamHandler: one process-wide thread ("CXStreamHandler") that watches registered streams and
// calls back when one has data to read or is no longer open. It polls: a pass asks every registered
// stream in order (a TCP stream whether a read would not block, any other stream whether GetSize()
// is non-zero, or whether STATE_OPEN is gone) and calls the matching callbacks; when a pass called
// no data callback, the thread sleeps 100 ms before the next one.
//
// Guarantees: callbacks run on the handler thread without the handler's mutex held, each on its own
// handle to the callback object, so a callback may add or remove handlers, its own included.
// RemoveStreamHandler returns only once the handler will call back no more for the stream: from
// another thread it waits for the handler to take the request between passes; from inside a
// callback it takes effect at once. A closed-stream callback is called on every pass for as long as
// the stream stays closed and registered.
//
// Not guaranteed: a stream stays registered until it is removed, and must live until then; the
// handler reads it from its own thread (GetSize, HasData, its flags), so a stream whose reads are not
// safe against that should be read only from its callbacks. KillSingleton must not race with other
// calls into the handler, and must not be called from a callback. Lock()/Unlock() hold the handler's
// element list still; the holder must not call the other functions meanwhile.
#pragma once

#include "concurrency/CXEvent.h"
#include "concurrency/CXMutex.h"
#include "concurrency/CXThread.h"
#include "foundation/CXArray.h"
#include "foundation/CXCallback.h"
#include "streams/CXStream.h"

#include <cstdint>

class CXStreamHandler : public CXThread {
public:
    // Event kinds.
    static constexpr unsigned int kEventData = 0;
    static constexpr unsigned int kEventClosed = 1;

    struct Element {
        uint32_t m_event = kEventData;
        CXStream* m_stream = nullptr;
        CXCallback m_callback;
        // Tells an element apart from one that took its place while a callback ran.
        uint64_t m_serial = 0;
    };

    struct Request {
        Request* m_next = nullptr;
        CXCondition m_condition;
        bool m_done = false;
        bool m_deleteWhenHandled = false;
        // Request kinds.
        static constexpr uint32_t kRemoveStream = 0;
        uint32_t m_kind = kRemoveStream;
        CXStream* m_stream = nullptr;
    };

    // The handler, made and started on first use.
    static CXStreamHandler* GetSingleton();
    // Stops the thread, deletes the handler and forgets it.
    static void KillSingleton();
    static void Lock();
    static void Unlock();
    // True on the handler thread.
    static bool IsInHandlerThread();

    // Calls callback (with the stream's address) on the handler thread whenever the stream has data
    // (kEventData) or is not open (kEventClosed). The handler takes a handle to the callback object.
    static void AddStreamHandler(CXStream* stream, unsigned int event, CXCallbackBase* callback);
    // Removes every handler of the stream (see the guarantees above).
    static void RemoveStreamHandler(CXStream* stream);

    void Proc() override;
    // Wakes the thread from its sleep, then stops it.
    void Stop() override;

private:
    CXStreamHandler();
    ~CXStreamHandler() override;

    // One pass over the elements; true when a data callback was called.
    bool RunPass();
    void MakeRequest(uint32_t kind, CXStream* stream, bool deleteWhenHandled);
    // The caller holds m_mutex.
    void HandlePendingRequests();
    void HandleRequest(Request* request);
    long FindElement(uint64_t serial) const;

    CXArray<Element> m_elements;
    CXMutex m_mutex;
    Request* m_requests;
    uint64_t m_nextSerial;
    CXEvent m_wake;
};
