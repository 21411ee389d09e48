#include "streams/CXStreamHandler.h"

#include "foundation/CXSpinLock.h"
#include "foundation/CXDebug.h"
#include "streams/CXStreamTCP.h"

#include <vector>

namespace {

CXStreamHandler* gSingleton = nullptr;
CXMutex gSingletonLock;

constexpr unsigned int kIdleMilliseconds = 100;

bool StreamHasData(CXStream* stream)
{
    if (auto* tcp = dynamic_cast<CXStreamTCP*>(stream))
        return tcp->HasData();
    return stream->GetSize() != 0;
}

} // namespace

CXStreamHandler::CXStreamHandler() : CXThread("CXStreamHandler"), m_requests(nullptr), m_nextSerial(1)
{
    m_elements.SetBlockSize(128);
}

CXStreamHandler::~CXStreamHandler()
{
    // Nobody waits for ever on a request that came after the thread's last pass.
    CXScopeLock<CXMutex> guard(m_mutex);
    HandlePendingRequests();
    m_elements.RemoveAll();
}

CXStreamHandler* CXStreamHandler::GetSingleton()
{
    CXScopeLock<CXMutex> guard(gSingletonLock);
    if (!gSingleton) {
        gSingleton = new CXStreamHandler;
        gSingleton->Start();
    }
    return gSingleton;
}

void CXStreamHandler::KillSingleton()
{
    if (IsInHandlerThread()) {
        CXDebugBreak("CXStreamHandler::KillSingleton> called on the handler thread");
        return;
    }
    CXStreamHandler* handler;
    {
        CXScopeLock<CXMutex> guard(gSingletonLock);
        handler = gSingleton;
        gSingleton = nullptr;
    }
    // Stopped outside the lock: a callback that is still running may ask for the singleton.
    if (handler) {
        handler->Stop();
        delete handler;
    }
}

void CXStreamHandler::Lock() { GetSingleton()->m_mutex.LockMutex(); }

void CXStreamHandler::Unlock() { GetSingleton()->m_mutex.UnlockMutex(); }

bool CXStreamHandler::IsInHandlerThread() { return dynamic_cast<CXStreamHandler*>(CXThread::GetCurrentThread()) != nullptr; }

void CXStreamHandler::AddStreamHandler(CXStream* stream, unsigned int event, CXCallbackBase* callback)
{
    if (!stream || (event != kEventData && event != kEventClosed)) {
        if (!stream)
            CXDebugBreak("CXStreamHandler::AddStreamHandler> bad stream param");
        else
            CXDebugBreak("CXStreamHandler::AddStreamHandler> bad event param %u", event);
        // The handler would have owned the callback: a callback object nobody else holds goes now.
        CXCallback dropped(callback);
        return;
    }
    CXStreamHandler* handler = IsInHandlerThread() ? static_cast<CXStreamHandler*>(CXThread::GetCurrentThread()) : GetSingleton();
    CXScopeLock<CXMutex> guard(handler->m_mutex);
    Element element;
    element.m_event = event;
    element.m_stream = stream;
    element.m_callback = callback;
    element.m_serial = handler->m_nextSerial++;
    handler->m_elements.Append(element);
}

void CXStreamHandler::RemoveStreamHandler(CXStream* stream)
{
    if (!stream) {
        CXDebugBreak("CXStreamHandler::RemoveStreamHandler> bad stream param");
        return;
    }
    CXStreamHandler* handler = IsInHandlerThread() ? static_cast<CXStreamHandler*>(CXThread::GetCurrentThread()) : GetSingleton();
    handler->MakeRequest(Request::kRemoveStream, stream, false);
}

void CXStreamHandler::Stop()
{
    RequestStop();
    m_wake.SetEvent();
    CXThread::Stop();
}

void CXStreamHandler::Proc()
{
    bool busy = true;
    while (!IsStopRequested()) {
        if (!busy) {
            (void)m_wake.WaitOnEvent(CXTimeVal::FromNow(kIdleMilliseconds)); // woken early for requests and Stop
            m_wake.ClearEvent();
            if (IsStopRequested())
                break;
        }
        busy = RunPass();
        CXScopeLock<CXMutex> guard(m_mutex);
        HandlePendingRequests();
    }
    CXScopeLock<CXMutex> guard(m_mutex);
    HandlePendingRequests();
}

long CXStreamHandler::FindElement(uint64_t serial) const
{
    for (unsigned long i = 0; i < m_elements.GetCount(); ++i)
        if (m_elements[i].m_serial == serial)
            return static_cast<long>(i);
    return -1;
}

bool CXStreamHandler::RunPass()
{
    bool calledData = false;
    CXScopeLock<CXMutex> guard(m_mutex);
    // The elements may change while a callback runs (a callback may remove itself or add others):
    // walk the ones present when the pass began, and skip those gone since.
    std::vector<uint64_t> serials;
    serials.reserve(m_elements.GetCount());
    for (const Element& element : m_elements)
        serials.push_back(element.m_serial);
    for (uint64_t serial : serials) {
        long index = FindElement(serial);
        if (index < 0)
            continue;
        const Element& element = m_elements[static_cast<unsigned long>(index)];
        bool fire = element.m_event == kEventClosed ? !element.m_stream->HasCaps(CXStream::STATE_OPEN)
                                                    : StreamHasData(element.m_stream);
        if (!fire)
            continue;
        if (element.m_event == kEventData)
            calledData = true;
        // The copy keeps the callback object alive even when the callback removes its element;
        // it is made and dropped under the mutex, which guards every handle of the elements.
        CXCallback callback = element.m_callback;
        CXStream* stream = element.m_stream;
        m_mutex.UnlockMutex();
        callback(stream);
        m_mutex.LockMutex();
    }
    return calledData;
}

void CXStreamHandler::MakeRequest(uint32_t kind, CXStream* stream, bool deleteWhenHandled)
{
    Request local;
    Request* request = deleteWhenHandled ? new Request : &local;
    request->m_kind = kind;
    request->m_stream = stream;
    request->m_deleteWhenHandled = deleteWhenHandled;
    {
        CXScopeLock<CXMutex> guard(m_mutex);
        request->m_next = m_requests;
        m_requests = request;
        // On the handler thread (inside a callback) nobody else would ever take it: handle it now.
        if (CXThread::GetCurrentThread() == this) {
            HandlePendingRequests();
            return;
        }
    }
    m_wake.SetEvent();
    if (deleteWhenHandled)
        return;
    request->m_condition.LockMutex();
    while (!request->m_done)
        request->m_condition.WaitForCondition();
    request->m_condition.UnlockMutex();
}

void CXStreamHandler::HandlePendingRequests()
{
    // Newest first: the list is kept with the newest at its head.
    while (Request* request = m_requests) {
        m_requests = request->m_next;
        request->m_next = nullptr;
        HandleRequest(request);
    }
}

void CXStreamHandler::HandleRequest(Request* request)
{
    if (request->m_kind == Request::kRemoveStream) {
        for (unsigned long i = m_elements.GetCount(); i-- > 0;)
            if (m_elements[i].m_stream == request->m_stream)
                m_elements.Remove(i);
    }
    if (request->m_deleteWhenHandled) {
        delete request;
        return;
    }
    // Signalled before the unlock: once the waiter sees the flag it may destroy the request, so the
    // unlock is the last touch.
    request->m_condition.LockMutex();
    request->m_done = true;
    request->m_condition.SignalCondition();
    request->m_condition.UnlockMutex();
}
