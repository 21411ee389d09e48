// DNSResolverCore: turns a host name into IPv4 dotted text, synchronously (Resolve) or on up to eight
// resolver threads (AsyncResolve). A dotted address is answered as it is and "localhost" (any case) as
// 127.0.0.1 without a look-up; everything else goes to the system resolver, IPv4 only.
//
// Guarantees: Resolve takes no lock and may run on many threads at once (the system call behind it is
// thread-safe). An async request is owned by the core from the moment it is handed over and is
// deleted after its ResolveComplete has run on a resolver thread. The destructor waits until every
// resolver thread has finished. Not guaranteed: any order among async completions.
#pragma once

#include "concurrency/CXMutex.h"
#include "concurrency/CXThread.h"
#include "foundation/CXArray.h"
#include "foundation/CXLinkedList.h"
#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"

#include <functional>

// A request for AsyncResolve. Subclasses receive the answer in ResolveComplete (on a resolver thread;
// the empty text when the name did not resolve).
class DNSResolverData {
public:
    explicit DNSResolverData(const CXString& host) : m_host(host) {}
    virtual ~DNSResolverData() = default;
    virtual void ResolveComplete(const CXString& result) = 0;

    CXString m_host;
};

class DNSResolverCore;

// One resolver thread: takes requests from its core's queue until the queue is empty, then ends.
class DNSResolverThread : public CXThread {
public:
    explicit DNSResolverThread(DNSResolverCore* core);
    ~DNSResolverThread() override;
    void Proc() override;

    CXLinkedListNode<DNSResolverThread> m_node;
    DNSResolverCore* m_core;
};

class DNSResolverCore {
public:
    DNSResolverCore();
    virtual ~DNSResolverCore();

    // The dotted text of host, or the empty text when it does not resolve.
    virtual void Resolve(const CXString& host, CXString& result);
    // Resolve's answer with why it failed: NotFound for a name that does not exist (or has no IPv4
    // address), TimeOut when the name service gave no answer in time, InternalFailure for any other
    // failure of the system resolver. Asks the system (or the seam), never an override of Resolve.
    CXResultCode Lookup(const CXString& host, CXString& result);
    // Queues the request (the core owns it from now on) and starts a resolver thread when fewer than
    // eight run.
    virtual void AsyncResolve(DNSResolverData* request);

    static constexpr int kMaxThreads = 8;

    // Test seam: answers in place of the system resolver (after the dotted and "localhost" answers),
    // with the system resolver's code (0, EAI_NONAME, EAI_AGAIN, ...) and on 0 the dotted text; an
    // empty function restores it. The function may block, as a resolver that never answers does.
    static void SetSystemLookupForTesting(std::function<int(const CXString& host, CXString& result)> lookup);

private:
    friend class DNSResolverThread;
    // Deletes the threads that have finished their queue work. Called without m_mutex held.
    void ReapFinishedThreads();

    CXMutex m_mutex;
    CXArray<DNSResolverData*> m_queue;
    CXLinkedListHead<DNSResolverThread> m_threads;
    int m_threadCount;
    // Threads that left m_threads and are ending; deleted once their bodies have returned.
    CXArray<DNSResolverThread*> m_finished;
};
