#include "streams/DNSResolverCore.h"

#include "foundation/CXDebug.h"
#include "streams/CXInetAddress.h"

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The test seam; the flag spares Resolve the lock when no seam is set.
std::mutex s_lookupMutex;
std::function<int(const CXString&, CXString&)> s_lookupForTesting;
std::atomic<bool> s_hasLookupForTesting{false};

} // namespace

void DNSResolverCore::SetSystemLookupForTesting(std::function<int(const CXString& host, CXString& result)> lookup)
{
    std::lock_guard<std::mutex> guard(s_lookupMutex);
    s_lookupForTesting = std::move(lookup);
    s_hasLookupForTesting.store(static_cast<bool>(s_lookupForTesting));
}

DNSResolverThread::DNSResolverThread(DNSResolverCore* core)
    : CXThread(CXString("DNSResolver")), m_node(this), m_core(core)
{
}

DNSResolverThread::~DNSResolverThread() = default;

void DNSResolverThread::Proc()
{
    while (!IsStopRequested()) {
        DNSResolverData* request = nullptr;
        {
            CXScopeLock<CXMutex> guard(m_core->m_mutex);
            if (m_core->m_queue.IsEmpty()) {
                m_core->m_threads.Remove(&m_node);
                m_core->m_threadCount--;
                m_core->m_finished.Append(this);
                return;
            }
            request = m_core->m_queue[0];
            m_core->m_queue.Remove(0);
        }
        CXString result;
        m_core->Resolve(request->m_host, result);
        request->ResolveComplete(result);
        delete request;
    }
    // Asked to stop with work left: the thread still leaves the core's books.
    CXScopeLock<CXMutex> guard(m_core->m_mutex);
    m_core->m_threads.Remove(&m_node);
    m_core->m_threadCount--;
    m_core->m_finished.Append(this);
}

DNSResolverCore::DNSResolverCore() : m_threadCount(0) {}

DNSResolverCore::~DNSResolverCore()
{
    for (;;) {
        int count;
        {
            CXScopeLock<CXMutex> guard(m_mutex);
            count = m_threadCount;
        }
        if (count == 0)
            break;
        usleep(100000);
    }
    ReapFinishedThreads();
    // Requests that no thread took (possible only when a thread was asked to stop) are dropped.
    for (DNSResolverData* request : m_queue)
        delete request;
    m_queue.RemoveAll();
}

namespace {

// What a failed system lookup means for the caller: a name that does not exist (or has no IPv4
// address) is NotFound; a name service that gave no answer in time, or none it could stand by for now,
// is TimeOut; anything else (a failing name service, no memory) is InternalFailure.
CXResultCode ResultOfLookup(int error)
{
    switch (error) {
    case 0:
        return CXResultCode::OK;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return CXResultCode::NotFound;
    case EAI_AGAIN:
        return CXResultCode::TimeOut;
    default:
        return CXResultCode::InternalFailure;
    }
}

} // namespace

void DNSResolverCore::Resolve(const CXString& host, CXString& result) { (void)Lookup(host, result); }

CXResultCode DNSResolverCore::Lookup(const CXString& host, CXString& result)
{
    result.Clear();
    if (host.IsEmpty())
        return CXResultCode::NotFound;
    CXInetAddress dotted(host.GetCString(), 0);
    if (dotted.GetIPAddressString() == host) {
        result = host;
        return CXResultCode::OK;
    }
    if (host.EqualsCaseInsensitive("localhost")) {
        result = "127.0.0.1";
        return CXResultCode::OK;
    }
    std::function<int(const CXString&, CXString&)> lookup;
    if (s_hasLookupForTesting.load()) {
        std::lock_guard<std::mutex> guard(s_lookupMutex);
        lookup = s_lookupForTesting;
    }
    if (lookup) {
        const int error = lookup(host, result);
        if (error != 0 || result.IsEmpty()) {
            result.Clear();
            return error != 0 ? ResultOfLookup(error) : CXResultCode(CXResultCode::NotFound);
        }
        return CXResultCode::OK;
    }
    // getaddrinfo, not gethostbyname: this runs on worker and patch threads at once, and
    // gethostbyname answers in a static buffer.
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int error = getaddrinfo(host.GetCString(), nullptr, &hints, &list);
    if (error != 0 || !list) {
        CXDebugPrint("DNSResolverCore::Resolver> domain='%s' err=%d", host.GetCString(), error);
        CXDebugPrint("DNSResolverCore::Resolver> err: %s", gai_strerror(error));
        if (list)
            freeaddrinfo(list);
        return error != 0 ? ResultOfLookup(error) : CXResultCode(CXResultCode::NotFound);
    }
    for (addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            const unsigned char* b = reinterpret_cast<const unsigned char*>(&address->sin_addr.s_addr);
            result = CXString::Fromf("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
            break;
        }
    }
    freeaddrinfo(list);
    return result.IsEmpty() ? CXResultCode(CXResultCode::NotFound) : CXResultCode(CXResultCode::OK);
}

void DNSResolverCore::AsyncResolve(DNSResolverData* request)
{
    if (!request)
        return;
    ReapFinishedThreads();
    CXScopeLock<CXMutex> guard(m_mutex);
    m_queue.Append(request);
    if (m_threadCount < kMaxThreads) {
        DNSResolverThread* thread = new DNSResolverThread(this);
        m_threads.InsertLast(&thread->m_node);
        m_threadCount++;
        thread->Start();
    }
}

void DNSResolverCore::ReapFinishedThreads()
{
    CXArray<DNSResolverThread*> finished;
    {
        CXScopeLock<CXMutex> guard(m_mutex);
        finished = m_finished;
        m_finished.RemoveAll();
    }
    for (DNSResolverThread* thread : finished) {
        // The body has left the core's books; wait until it has left the thread too.
        thread->Stop();
        delete thread;
    }
}
