#include "streams/CXHTTPServer.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"
#include "foundation/CXSpinLock.h"
#include "foundation/CXStringUtils.h"
#include "foundation/CXTime.h"
#include "streams/CXHTTPHeadReader.h"
#include "streams/CXStreamCopy.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamTCP.h"
#include "system/CXTimeNatural.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace {

const char* const kServerName = "CXHTTPServer (Kolm)";

// A decimal number of digits only (no sign, no blanks), at most 18 digits so that it fits.
bool ParseDecimal(const char*& cursor, long long& value)
{
    const char* start = cursor;
    value = 0;
    while (*cursor >= '0' && *cursor <= '9') {
        if (cursor - start >= 18)
            return false;
        value = value * 10 + (*cursor - '0');
        ++cursor;
    }
    return cursor > start;
}

// One byte range of a Range header. kNone: the header is absent, malformed, open-ended or names
// several ranges, and the whole body is served. kRange: [first, last] with last >= first. kSuffix:
// the last `first` bytes.
enum class RangeKind { kNone, kRange, kSuffix };

RangeKind ParseRange(const CXString& header, long long& first, long long& last)
{
    const char* cursor = header.GetCString();
    if (strncmp(cursor, "bytes=", 6) != 0)
        return RangeKind::kNone;
    cursor += 6;
    if (*cursor == '-') {
        ++cursor;
        if (!ParseDecimal(cursor, first) || *cursor != 0)
            return RangeKind::kNone;
        return RangeKind::kSuffix;
    }
    if (!ParseDecimal(cursor, first) || *cursor != '-')
        return RangeKind::kNone;
    ++cursor;
    if (!ParseDecimal(cursor, last) || *cursor != 0 || last < first)
        return RangeKind::kNone;
    return RangeKind::kRange;
}

bool IsKeepAlive(const std::map<CXString, CXString>& headers)
{
    auto found = headers.find("connection");
    return found != headers.end() && found->second.EqualsCaseInsensitive("keep-alive");
}

// Whether the client keeps its connection for another request: its Connection field's options
// ("close", "keep-alive", in a list of options, ASCII case ignored) say so, and without either an
// HTTP/1.1 connection persists and an HTTP/1.0 one ends.
bool WantsToKeepTheConnection(const std::map<CXString, CXString>& headers, bool http11)
{
    auto found = headers.find("connection");
    if (found == headers.end())
        return http11;
    std::vector<CXString> options;
    Split(CXStringArgument(found->second), ',', options);
    bool keep = http11;
    for (const CXString& option : options) {
        CXStringEdit word(option);
        RemoveLeadingWhitespace(word);
        RemoveTrailingWhitespace(word);
        if (word.AsString().EqualsCaseInsensitive("close"))
            return false;
        if (word.AsString().EqualsCaseInsensitive("keep-alive"))
            keep = true;
    }
    return keep;
}

// The most of a body stream that goes into the write of the reply's head.
constexpr unsigned long long kBodyWithTheHead = 65536;

} // namespace

// ---- Request and reply ----

CXHTTPServer::HTTPRequest::HTTPRequest() : m_body(nullptr) {}

CXHTTPServer::HTTPRequest::~HTTPRequest() { delete m_body; }

CXString CXHTTPServer::HTTPRequest::GetHeader(const CXString& name) const
{
    if (name.IsEmpty() || name != AsLowercase(name))
        CXDebugBreak("CXHTTPServer::HTTPRequest::GetHeader> malformed header specified: %s", name.GetCString());
    auto found = m_headers.find(name);
    return found == m_headers.end() ? CXString() : found->second;
}

CXHTTPServer::HTTPReply::HTTPReply() : m_status(404), m_bodyStream(nullptr)
{
    m_headers["server"] = kServerName;
    m_headers["content-type"] = "text/html";
    m_headers["date"] = CXTimeNatural(CXTime::GetTimestamp()).GetRFC822String();
}

CXHTTPServer::HTTPReply::~HTTPReply() { delete m_bodyStream; }

// ---- Serving one connection ----

CXHTTPServer::CXHTTPServer() : m_listener(nullptr), m_acceptThread(nullptr) {}

CXHTTPServer::~CXHTTPServer() { Stop(); }

void CXHTTPServer::Serve(CXStream* stream, const Handler& handler, const CXInetAddress& remote)
{
    ServeConnection(stream, handler, remote, nullptr);
}

void CXHTTPServer::ServeConnection(CXStream* stream, const Handler& handler, const CXInetAddress& remote,
                                   Connection* connection)
{
    if (!stream) {
        CXDebugBreak("CXHTTPServer::Serve> null stream");
        return;
    }
    CXInetAddress peer = remote;
    auto* tcp = dynamic_cast<CXStreamTCP*>(stream);
    if (tcp) {
        if (!peer)
            (void)tcp->GetRemoteAddress(peer); // a closed stream leaves the empty address
        if (m_limits.m_idleTimeoutMs > 0) {
            // A silent client releases its connection; so does one that stops taking the reply.
            (void)tcp->SetReceiveTimeout(m_limits.m_idleTimeoutMs);
            (void)tcp->SetSendTimeout(m_limits.m_idleTimeoutMs);
        }
    }
    // One reader for the whole connection: what it read ahead past one request belongs to its body
    // or to the next request.
    CXHTTPHeadReader reader(*stream);
    for (bool first = true;; first = false) {
        // A kept connection whose next request has not begun may be taken to make room for another
        // client; once a byte of it is here, it is a request under way.
        if (!first && connection && tcp && !BeginTheNextRequest(reader, *connection))
            break;
        HTTPRequest request;
        HTTPReply reply;
        request.m_remoteAddress = peer;
        bool callHandler = false;
        if (!ReadRequest(reader, request, reply, callHandler))
            break;
        if (callHandler && handler)
            handler(&request, &reply);
        if (!WriteReply(stream, request, reply, connection))
            break;
        if (connection && m_afterAReplyForTesting)
            m_afterAReplyForTesting();
        if (!IsKeepAlive(reply.m_headers))
            break;
    }
    if (connection)
        MarkEnding(*connection);
    stream->Close();
}

bool CXHTTPServer::ReadRequest(CXHTTPHeadReader& reader, HTTPRequest& request, HTTPReply& reply, bool& callHandler)
{
    callHandler = false;
    CXStringEdit line;
    bool ended = false;
    unsigned long budget = m_limits.m_maxRequestLine;
    if (reader.ReadLine(line, m_limits.m_maxRequestLine, budget, ended) != CXResultCode::OK) {
        // A malformed line leaves no telling where the next request starts: the connection ends.
        reply.m_status = reader.WasBareCR() ? 400 : 414;
        reply.m_headers["connection"] = "Close";
        return true;
    }
    // An empty line, or a connection that ends (or falls silent) before a whole request line, ends
    // the conversation.
    if (!ended || line.GetLength() == 0)
        return false;

    std::vector<CXString> parts;
    Split(CXStringArgument(line), ' ', parts);
    if (parts.size() < 2 || parts[0].IsEmpty() || parts[1].IsEmpty()) {
        reply.m_status = 400;
        return true;
    }
    request.m_method = AsLowercase(parts[0]);
    // "HTTP/1.1" (or a later 1.x); an HTTP/1.0 request, or one without a version, is 1.0's.
    const bool http11 = parts.size() >= 3 && parts[2].GetLength() >= 8 &&
                        strncmp(parts[2].GetCString(), "HTTP/1.", 7) == 0 && parts[2] != "HTTP/1.0";
    const CXString& target = parts[1];
    request.m_uri = CXURI(CXString::Fromf(target[0] == '/' ? "https://server%s" : "https://server/%s", target.GetCString()));
    bool badTarget = request.m_uri.IsEmpty();

    budget = m_limits.m_maxHeaderBytes;
    for (;;) {
        if (reader.ReadFieldLine(line, m_limits.m_maxHeaderLine, budget, ended) != CXResultCode::OK) {
            // A folded line is refused as a CR without its LF is: which field it belongs to is
            // read one way here and another way by a reader in front.
            reply.m_status = reader.WasBareCR() || reader.WasFolded() ? 400 : 431;
            reply.m_headers["connection"] = "Close";
            return true;
        }
        if (!ended)
            return false;
        if (line.GetLength() == 0)
            break;
        CXStringEdit name;
        CXStringEdit value;
        if (!Split(line, CXStringArgument(":"), name, value))
            continue; // not a header line: nothing to learn from it
        name.ToLower();
        RemoveLeadingWhitespace(value);
        request.m_headers[name.AsString()] = value.AsString();
    }
    reply.m_headers["connection"] = WantsToKeepTheConnection(request.m_headers, http11) ? "Keep-Alive" : "Close";

    int refusal = ReadBody(reader, request);
    if (refusal < 0)
        return false;
    if (refusal > 0) {
        reply.m_status = refusal;
        reply.m_headers["connection"] = "Close";
        return true;
    }
    if (badTarget) {
        // CXURI refused the target (a control byte, a malformed authority): nothing to hand over.
        reply.m_status = 400;
        return true;
    }
    callHandler = true;
    return true;
}

int CXHTTPServer::ReadBody(CXHTTPHeadReader& reader, HTTPRequest& request)
{
    bool isPost = request.m_method == "post";
    auto lengthHeader = request.m_headers.find("content-length");
    bool hasLength = lengthHeader != request.m_headers.end();
    long long length = 0;
    if (hasLength) {
        CXStringEdit text(lengthHeader->second);
        RemoveTrailingWhitespace(text);
        const char* cursor = text.GetCString();
        if (!ParseDecimal(cursor, length) || *cursor != 0)
            return 400;
        if (static_cast<unsigned long long>(length) > m_limits.m_maxBody)
            return 413;
    }
    if (!isPost) {
        // A body on another method is not handed over, but it must be passed over, or its bytes
        // would be read as the next request.
        if (length > 0 && reader.ReadDiscard(static_cast<unsigned long long>(length)) != static_cast<unsigned long long>(length))
            return -1;
        return 0;
    }

    auto* body = new CXStreamDynamicBuffer;
    request.m_body = body;
    if (hasLength) {
        // The bytes the head's reader took ahead are the body's first; the buffer grows as the bytes
        // arrive, never ahead of them.
        if (length > 0 && Copy(body, &reader, static_cast<unsigned long long>(length)) != CXResultCode::OK)
            return -1;
    } else {
        // No length: the body is lines up to the first empty one, each ended with CR LF.
        unsigned long long budget64 = m_limits.m_maxBody;
        for (;;) {
            unsigned long budget = static_cast<unsigned long>(std::min<unsigned long long>(budget64, ~0ul));
            unsigned long before = budget;
            CXStringEdit line;
            bool ended = false;
            if (reader.ReadLine(line, budget, budget, ended) != CXResultCode::OK)
                return reader.WasBareCR() ? 400 : 413;
            budget64 -= before - budget;
            if (line.GetLength() == 0)
                break;
            if (budget64 < 2)
                return 413;
            budget64 -= 2;
            line.Add(CXStringArgument("\r\n"));
            if (body->Write(line.GetBuffer(), line.GetLength()) != line.GetLength())
                return -1;
            if (!ended)
                break;
        }
    }
    (void)body->Seek(0); // a memory stream always reaches 0
    return 0;
}

bool CXHTTPServer::WriteReply(CXStream* stream, const HTTPRequest& request, HTTPReply& reply, Connection* connection)
{
    CXStream* bodyStream = reply.m_bodyStream;
    bool sized = true;
    unsigned long long length = 0;
    if (bodyStream) {
        if (bodyStream->HasCaps(CXStream::CAPS_SIZE)) {
            if (!bodyStream->GetRemainingSize(length))
                length = bodyStream->GetSize();
        } else {
            sized = false;
        }
    } else {
        length = reply.m_textBody.GetLength();
    }

    bool sendBody = true;
    if (reply.m_status == 200 && sized) {
        long long first = 0;
        long long last = 0;
        RangeKind kind = RangeKind::kNone;
        auto range = request.m_headers.find("range");
        if (range != request.m_headers.end())
            kind = ParseRange(range->second, first, last);
        if (kind == RangeKind::kSuffix) {
            // The last `first` bytes; a suffix longer than the body is the whole body.
            unsigned long long count = std::min<unsigned long long>(static_cast<unsigned long long>(first), length);
            first = static_cast<long long>(length - count);
            last = count > 0 ? static_cast<long long>(length) - 1 : -1;
            if (count == 0)
                first = static_cast<long long>(length); // nothing to serve: answered 416 below
        }
        if (kind != RangeKind::kNone) {
            if (static_cast<unsigned long long>(first) >= length) {
                reply.m_status = 416;
                reply.m_headers["content-range"] = CXString::Fromf("bytes */%llu", length);
                length = 0;
                sendBody = false;
            } else {
                unsigned long long end = std::min<unsigned long long>(static_cast<unsigned long long>(last) + 1, length);
                unsigned long long skip = static_cast<unsigned long long>(first);
                if (bodyStream) {
                    if (bodyStream->ReadDiscard(skip) != skip) {
                        CXDebugPrint("CXHTTPServer::Serve> could not reach the start of the range");
                        return false;
                    }
                } else {
                    reply.m_textBody.Replace(0, static_cast<unsigned long>(skip), CXStringArgument(""));
                    reply.m_textBody.SetLength(static_cast<unsigned long>(end - skip));
                }
                reply.m_status = 206;
                reply.m_headers["content-range"] = CXString::Fromf("bytes %llu-%llu/%llu", skip, end - 1, length);
                length = end - skip;
            }
        }
    }
    if (sized) {
        reply.m_headers["content-length"] = CXString::Fromf("%llu", length);
    } else if (reply.m_headers.count("connection")) {
        // Only the end of the connection can tell where a body of unknown length ends.
        reply.m_headers["connection"] = "Close";
    }

    CXStringEdit head;
    head.Addf("HTTP/1.1 %d RESPONSE\r\n", reply.m_status);
    for (const auto& header : reply.m_headers) {
        head.Add(CXStringArgument(header.first));
        head.Add(CXStringArgument(": "));
        head.Add(CXStringArgument(header.second));
        head.Add(CXStringArgument("\r\n"));
    }
    head.Add(CXStringArgument("\r\n"));

    // The head goes out with the body, or with the body's first bytes, in one write: a reply in
    // two writes costs a system call and, to a client that waits for the second, a round trip.
    unsigned long long left = sendBody ? length : 0;
    bool bodyEnded = !sendBody;
    if (sendBody && !bodyStream) {
        head.Add(CXStringArgument(reply.m_textBody.GetBuffer(), static_cast<unsigned long>(length)));
        left = 0;
        bodyEnded = true;
    } else if (sendBody) {
        const unsigned long long first = sized ? std::min(length, kBodyWithTheHead) : kBodyWithTheHead;
        const unsigned long headLength = head.GetLength();
        if (sized && length == 0) {
            bodyEnded = true;
        } else if (head.Upsize(headLength, static_cast<unsigned long>(first) + 1)) {
            // A stream may give its bytes in pieces (a pipe, a socket, a stream over one): a short
            // read is no end, only a read that gives nothing is.
            unsigned long long got = 0;
            bool dry = false;
            while (got < first && !dry) {
                const unsigned long long piece = bodyStream->Read(head.GetBuffer() + headLength + got, first - got);
                got += piece;
                dry = piece == 0;
            }
            head.SetLength(headLength + static_cast<unsigned long>(got));
            if (sized && got < first) {
                CXDebugPrint("CXHTTPServer::Serve> the reply's body stream ended before its size");
                return false;
            }
            left = sized ? length - got : 0;
            bodyEnded = sized ? left == 0 : dry;
        }
    }
    // Once the client may have the whole reply, it may leave or come back at once: the connection
    // is marked as one that may free its slot before its reply's last bytes go out. A body of
    // unknown length is no such case: its end is the connection's, which is marked ending first.
    if (bodyEnded)
        MarkReplied(connection);
    if (stream->Write(head.GetBuffer(), head.GetLength()) != head.GetLength() || stream->GetLastResult().IsFailure()) {
        CXDebugPrint("CXHTTPServer::Serve> client disconnected before receiving all reply headers");
        return false;
    }
    if (!bodyEnded) {
        bool ok;
        if (sized) {
            // The last piece goes out after the mark; the pieces before it keep the copy's own
            // chunks whole.
            const unsigned long long last = (left - 1) % kBodyWithTheHead + 1;
            ok = (left == last || Copy(stream, bodyStream, left - last) == CXResultCode::OK);
            if (ok) {
                MarkReplied(connection);
                ok = Copy(stream, bodyStream, last) == CXResultCode::OK;
            }
        } else {
            ok = Copy(stream, bodyStream) == CXResultCode::OK || stream->GetLastResult().IsOK();
        }
        if (!ok || stream->GetLastResult().IsFailure()) {
            CXDebugPrint("CXHTTPServer::Serve> client disconnected before receiving all reply body");
            return false;
        }
    }
    stream->Flush(0);
    return true;
}

// ---- Listening ----

struct CXHTTPServer::Connection {
    ~Connection()
    {
        delete m_thread;
        delete m_stream;
    }
    // kBusy: in a request or before its first, its reply not yet going out; kReplied: its reply's
    // last bytes are going out or out, and its thread goes on to end it or to wait for the next
    // request without waiting for the client first; kIdle: a kept connection between two requests;
    // kClaimed: taken by the accept loop to make room, no longer served; kEnding: its thread ends it
    // (the client left, its time ran out, its last reply is out) and frees its slot without waiting
    // for anyone. The connection's thread and the accept loop change it by compare-and-swap, so a
    // request that has begun is never taken.
    enum State { kBusy, kReplied, kIdle, kClaimed, kEnding };
    CXStreamTCP* m_stream = nullptr;
    CXThreadDelegate* m_thread = nullptr;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_state{kBusy};
    // When it became idle, in the order of the server's idle turns: the smallest waited longest.
    std::atomic<unsigned long long> m_idleTurn{0};
};

namespace {

std::atomic<unsigned long long> s_idleTurns{0};

} // namespace

bool CXHTTPServer::BeginTheNextRequest(CXHTTPHeadReader& reader, Connection& connection)
{
    // Only this thread changes a connection that is not idle.
    if (reader.GetHeldCount() > 0) {
        // The next request came with the last one: it is under way.
        connection.m_state.store(Connection::kBusy, std::memory_order_release);
        return true;
    }
    connection.m_idleTurn.store(++s_idleTurns, std::memory_order_relaxed);
    connection.m_state.store(Connection::kIdle, std::memory_order_release);
    // One read waits for the request (the socket's receive time-out, the idle time-out, bounds it)
    // and brings its first bytes, which the request's reading takes. The client's end, or no request
    // in time, brings none: the connection goes from idle straight to ending, never through busy, so
    // that a full server waits for its slot rather than turning a new client away while it is freed.
    // The accept loop's claim closes the stream, which ends the read.
    const bool request = reader.ReadAhead();
    int expected = Connection::kIdle;
    if (!connection.m_state.compare_exchange_strong(expected, request ? Connection::kBusy : Connection::kEnding,
                                                    std::memory_order_acq_rel))
        return false; // claimed to make room: the accept loop closes it
    return request;
}

void CXHTTPServer::MarkReplied(Connection* connection)
{
    if (connection)
        connection->m_state.store(Connection::kReplied, std::memory_order_release); // busy until now: this thread's alone
}

void CXHTTPServer::MarkEnding(Connection& connection)
{
    // A claimed connection is the accept loop's already, and stays so; one that left its idle wait
    // to end is ending already.
    for (const int from : {Connection::kBusy, Connection::kReplied}) {
        int expected = from;
        if (connection.m_state.compare_exchange_strong(expected, Connection::kEnding, std::memory_order_acq_rel))
            break;
    }
    if (m_beforeAConnectionEndsForTesting)
        m_beforeAConnectionEndsForTesting();
}

bool CXHTTPServer::ASlotMayComeFree() const
{
    // Busy is the one state that waits for its client before it can end: an idle connection is
    // claimed, and every other one ends, or turns idle, on its own thread's way.
    for (const auto& connection : m_connections)
        if (connection->m_state.load(std::memory_order_acquire) != Connection::kBusy)
            return true;
    return false;
}

std::shared_ptr<CXHTTPServer::Connection> CXHTTPServer::ClaimIdleConnection()
{
    for (;;) {
        auto oldest = m_connections.end();
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if ((*it)->m_state.load(std::memory_order_acquire) != Connection::kIdle)
                continue;
            if (oldest == m_connections.end() ||
                (*it)->m_idleTurn.load(std::memory_order_relaxed) < (*oldest)->m_idleTurn.load(std::memory_order_relaxed))
                oldest = it;
        }
        if (oldest == m_connections.end())
            return nullptr;
        int expected = Connection::kIdle;
        // Its next request may begin meanwhile: then it stays, and another idle one is looked for.
        if (!(*oldest)->m_state.compare_exchange_strong(expected, Connection::kClaimed, std::memory_order_acq_rel))
            continue;
        std::shared_ptr<Connection> claimed = *oldest;
        m_connections.erase(oldest);
        return claimed;
    }
}

int CXHTTPServer::CountIdleConnectionsForTesting()
{
    CXScopeLock<CXMutex> guard(m_mutex);
    int idle = 0;
    for (const auto& connection : m_connections)
        if (connection->m_state.load(std::memory_order_acquire) == Connection::kIdle)
            ++idle;
    return idle;
}

CXResultCode CXHTTPServer::Listen(unsigned short port, bool loopbackOnly)
{
    Stop();
    auto* listener = new CXStreamTCP;
    CXResultCode result = listener->Listen(port, loopbackOnly);
    CXInetAddress address;
    if (result == CXResultCode::OK)
        result = listener->GetLocalAddress(address);
    if (result != CXResultCode::OK) {
        delete listener;
        return result.IsFailure() ? result : CXResultCode(CXResultCode::InternalFailure);
    }
    m_listener = listener;
    return CXResultCode::OK;
}

unsigned short CXHTTPServer::GetPort() const
{
    CXInetAddress address;
    if (!m_listener || m_listener->GetLocalAddress(address) != CXResultCode::OK)
        return 0;
    return address.GetPortNumber();
}

void CXHTTPServer::Start(Handler handler)
{
    if (!m_listener) {
        CXDebugBreak("CXHTTPServer::Start> not listening");
        return;
    }
    if (m_acceptThread) {
        CXDebugBreak("CXHTTPServer::Start> already started");
        return;
    }
    m_handler = std::move(handler);
    m_acceptThread = CXThread::CallFunctionInNewThread([this] { AcceptLoop(); }, "CXHTTPServer", true);
}

void CXHTTPServer::AcceptLoop()
{
    while (CXThread* self = CXThread::GetCurrentThread()) {
        if (self->IsStopRequested())
            break;
        CXStreamTCP* accepted = m_listener->AcceptNew();
        if (!accepted) {
            if (!m_listener->IsOpen() || self->IsStopRequested())
                break;
            CXThread::Sleep(10); // a passing failure (out of descriptors): try again shortly
            continue;
        }
        std::shared_ptr<Connection> claimed;
        bool room = false;
        unsigned long long waitFrom = 0;
        CXTime::GetNanoseconds(&waitFrom);
        for (;;) {
            ReapFinished(false);
            bool mayComeFree = false;
            {
                CXScopeLock<CXMutex> guard(m_mutex);
                if (m_connections.size() < static_cast<size_t>(kMaxConnections)) {
                    room = true;
                } else {
                    // A full server makes room from a kept connection that waits between requests,
                    // as a client of a kept connection expects it may be closed; one in a request
                    // stays.
                    claimed = ClaimIdleConnection();
                    room = claimed != nullptr;
                    mayComeFree = !room && ASlotMayComeFree();
                }
            }
            // A slot that comes free in a moment is waited for; the new client is turned away only
            // when every connection waits for its client.
            unsigned long long now = 0;
            CXTime::GetNanoseconds(&now);
            if (room || !mayComeFree || now - waitFrom >= kFreeSlotWaitMs * 1000000ull || self->IsStopRequested())
                break;
            CXThread::Sleep(1);
        }
        if (!room) {
            delete accepted; // closes it: the client sees the connection end
            continue;
        }
        if (claimed) {
            // Outside the lock: its thread wakes from its wait and ends.
            claimed->m_stream->Close();
            if (claimed->m_thread)
                claimed->m_thread->Stop();
            claimed.reset();
        }
        CXScopeLock<CXMutex> guard(m_mutex);
        auto connection = std::make_shared<Connection>();
        connection->m_stream = accepted;
        Connection* raw = connection.get();
        m_connections.push_back(connection);
        raw->m_thread = CXThread::CallFunctionInNewThread(
            [this, raw] {
                ServeConnection(raw->m_stream, m_handler, CXInetAddress(), raw);
                raw->m_done.store(true, std::memory_order_release);
            },
            "CXHTTPServer::Connection", true);
    }
}

void CXHTTPServer::ReapFinished(bool all)
{
    std::vector<std::shared_ptr<Connection>> finished;
    {
        CXScopeLock<CXMutex> guard(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (all || (*it)->m_done.load(std::memory_order_acquire)) {
                if (all)
                    (*it)->m_stream->Close(); // wakes a read or write in progress
                finished.push_back(*it);
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: Stop waits for each body to return.
    for (auto& connection : finished)
        if (connection->m_thread)
            connection->m_thread->Stop();
}

void CXHTTPServer::Stop()
{
    if (m_acceptThread) {
        m_acceptThread->RequestStop();
        if (m_listener)
            m_listener->Close(); // wakes the accept
        m_acceptThread->Stop();
        delete m_acceptThread;
        m_acceptThread = nullptr;
    }
    delete m_listener;
    m_listener = nullptr;
    ReapFinished(true);
}
