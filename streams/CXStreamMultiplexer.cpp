#include "streams/CXStreamMultiplexer.h"

#include "foundation/CXDebug.h"
#include "foundation/CXSpinLock.h"
#include "foundation/CXStringUtils.h"
#include "streams/CXStreamMultiplexerStream.h"
#include "streams/CXStreamTCP.h"

#include <algorithm>
#include <cstring>

namespace {

// The reader's read-ahead of frame headers, and the most bytes of a data frame it gathers before
// queuing them.
constexpr size_t kInputBufferSize = 64 * 1024;
constexpr size_t kPieceSize = 256 * 1024;
// Where the underlying stream takes no gathered write, pieces up to this size are joined into one
// write with their neighbours.
constexpr size_t kJoinedPieceLimit = 16 * 1024;
constexpr size_t kStagingSize = 64 * 1024;

void PutUInt32(unsigned char* out, unsigned int value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

// Writes the pieces in turn to a stream that takes no gathered write: small ones joined in staging so
// that a header and a short payload go out in one write. Answers the bytes written, stopping at the
// first shortfall.
unsigned long long WritePieces(CXStream& stream, const iovec* pieces, int count, std::vector<unsigned char>& staging)
{
    unsigned long long written = 0;
    size_t staged = 0;
    auto writeStaged = [&]() {
        unsigned long long n = staged > 0 ? stream.Write(staging.data(), staged) : 0;
        written += n;
        bool whole = n == staged;
        staged = 0;
        return whole;
    };
    for (int i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const unsigned char*>(pieces[i].iov_base);
        size_t length = pieces[i].iov_len;
        if (length <= kJoinedPieceLimit) {
            if (staged + length > kStagingSize && !writeStaged())
                return written;
            if (staging.size() < kStagingSize)
                staging.resize(kStagingSize);
            memcpy(staging.data() + staged, bytes, length);
            staged += length;
            continue;
        }
        if (!writeStaged())
            return written;
        unsigned long long n = stream.Write(bytes, length);
        written += n;
        if (n < length)
            return written;
    }
    (void)writeStaged(); // a shortfall shows in written
    return written;
}

unsigned int GetUInt32(const unsigned char* in)
{
    return (static_cast<unsigned int>(in[0]) << 24) | (static_cast<unsigned int>(in[1]) << 16) |
           (static_cast<unsigned int>(in[2]) << 8) | static_cast<unsigned int>(in[3]);
}

} // namespace

CXStreamMultiplexer::CXStreamMultiplexer()
    : CXThread("CXStreamMultiplexer"),
      m_locks(std::make_shared<Locks>()),
      m_stream(nullptr),
      m_flag(false),
      m_remoteClosed(true),
      m_inputStart(0),
      m_inputEnd(0),
      m_partialReads(false)
{
}

CXStreamMultiplexer::~CXStreamMultiplexer() { Shutdown(); }

void CXStreamMultiplexer::Shutdown()
{
    RequestStop();
    // Closing the underlying stream wakes the reader and any writer blocked in it.
    if (m_stream)
        m_stream->Close();
    Stop();
    SetRemoteEndClosed();
    // Once every stream is detached, a writer that still uses the underlying stream holds the send
    // lock; taking it here waits for the last one before the stream is forgotten.
    CXScopeLock<CXStreamMultiplexer::Wire> send(m_locks->m_send);
    CXScopeLock<CXMutex> map(m_locks->m_map);
    m_stream = nullptr;
    m_locks->m_send.SetStream(nullptr);
}

void CXStreamMultiplexer::Close() { Shutdown(); }

CXStreamMultiplexerStream* CXStreamMultiplexer::Open(CXStream* stream, bool flag)
{
    Shutdown();
    if (!stream) {
        CXDebugBreak("CXStreamMultiplexer::Open> null stream");
        return nullptr;
    }
    {
        CXScopeLock<CXStreamMultiplexer::Wire> send(m_locks->m_send);
        CXScopeLock<CXMutex> map(m_locks->m_map);
        m_stream = stream;
        m_locks->m_send.SetStream(stream);
        m_remoteClosed = false;
    }
    m_flag = flag;
    if (m_input.size() < kInputBufferSize)
        m_input.resize(kInputBufferSize);
    m_inputStart = m_inputEnd = 0;
    m_partialReads = false;

    // No flush: the underlying stream is expected to send writes at once, as a TCP stream does.
    unsigned char code[4];
    PutUInt32(code, flag ? kCodeServer : kCodeClient);
    (void)stream->Write(code, sizeof(code)); // a failed write shows as a missing answer
    unsigned int received = 0;
    if (ReadExact(code, sizeof(code)))
        received = GetUInt32(code);
    if (received == (flag ? kCodeClient : kCodeServer)) {
        CXStreamMultiplexerStream* first;
        {
            CXScopeLock<CXMutex> map(m_locks->m_map);
            first = InternalCreateStream(0);
        }
        // The reader takes what has arrived rather than waiting for a full buffer, where the stream
        // can do that; otherwise it reads exactly the bytes each frame announces.
        if (stream->HasCaps(CXStream::CAPS_PARTIAL_READ)) {
            m_partialReads = true;
        } else if (dynamic_cast<CXStreamTCP*>(stream)) {
            stream->SetCaps(CXStream::CAPS_PARTIAL_READ, CXStream::CAPS_PARTIAL_READ);
            m_partialReads = stream->HasCaps(CXStream::CAPS_PARTIAL_READ);
        }
        Start();
        return first;
    }
    CXDebugPrint("CXStreamMultiplexer::Open> improper response '%s' from remote end",
                 CXStringFromFourCharCode(received).GetCString());
    stream->Close();
    Stop();
    SetRemoteEndClosed();
    CXScopeLock<CXStreamMultiplexer::Wire> send(m_locks->m_send);
    CXScopeLock<CXMutex> map(m_locks->m_map);
    m_stream = nullptr;
    m_locks->m_send.SetStream(nullptr);
    return nullptr;
}

bool CXStreamMultiplexer::IsLocalStreamID(unsigned int id) const
{
    // Id 0 belongs to both ends: each makes its own stream 0 when it opens.
    return m_flag ? (id & 1) != 0 : (id != 0 && (id & 1) == 0);
}

unsigned int CXStreamMultiplexer::FirstFreeLocalStreamID() const
{
    for (unsigned int id = m_flag ? 1 : 2; id < 0xFFFFFFFDu; id += 2)
        if (m_streams.find(id) == m_streams.end())
            return id;
    return kInvalidStreamID;
}

unsigned int CXStreamMultiplexer::GetUniqueStreamID()
{
    CXScopeLock<CXMutex> map(m_locks->m_map);
    if (!m_stream)
        return kInvalidStreamID;
    return FirstFreeLocalStreamID();
}

bool CXStreamMultiplexer::IsCurrentStreamID(unsigned int id)
{
    CXScopeLock<CXMutex> map(m_locks->m_map);
    return m_streams.find(id) != m_streams.end();
}

bool CXStreamMultiplexer::CreateStream(unsigned int& id, CXStream*& stream)
{
    id = kInvalidStreamID;
    stream = nullptr;
    CXStreamMultiplexerStream* created = nullptr;
    unsigned int newID;
    {
        CXScopeLock<CXMutex> map(m_locks->m_map);
        if (!m_stream) {
            CXDebugBreak("CXStreamMultiplexer::CreateStream> called on closed multiplexer");
            return false;
        }
        if (!m_stream->HasCaps(CXStream::STATE_OPEN) || m_remoteClosed)
            return false;
        newID = FirstFreeLocalStreamID();
        if (newID == kInvalidStreamID)
            return false;
        created = InternalCreateStream(newID);
        if (!created)
            return false;
    }
    SendRequest frame;
    frame.m_command = kCommandCreate;
    frame.m_id = newID;
    m_locks->m_send.Send(frame); // a failure shows when the stream is used
    id = newID;
    stream = created;
    return true;
}

bool CXStreamMultiplexer::OpenStream(unsigned int id, CXStream*& stream)
{
    stream = nullptr;
    if (IsLocalStreamID(id)) {
        CXDebugBreak("CXStreamMultiplexer::OpenStream> called with local stream id: %d", static_cast<int>(id));
        return false;
    }
    CXScopeLock<CXMutex> map(m_locks->m_map);
    auto found = m_streams.find(id);
    if (found == m_streams.end()) {
        CXDebugBreak("CXStreamMultiplexer::OpenStream> called with unknown stream id: %d", static_cast<int>(id));
        return false;
    }
    if (found->second.m_opened) {
        CXDebugBreak("CXStreamMultiplexer::OpenStream> called with already-opened stream id: %d", static_cast<int>(id));
        return false;
    }
    if (!found->second.m_stream) {
        CXDebugBreak("CXStreamMultiplexer::OpenStream> internal failure: null stream?");
        return false;
    }
    found->second.m_opened = true;
    stream = found->second.m_stream;
    return true;
}

CXStreamMultiplexerStream* CXStreamMultiplexer::InternalCreateStream(unsigned int id)
{
    GarbageCollect();
    if (m_streams.find(id) != m_streams.end()) {
        CXDebugBreak("CXStreamMultiplexer::CreateLocalStream> duplicate stream id: %d", static_cast<int>(id));
        return nullptr;
    }
    auto* stream = new CXStreamMultiplexerStream(this, id);
    StreamInfo& info = m_streams[id];
    info.m_stream = stream;
    info.m_opened = true;
    return stream;
}

void CXStreamMultiplexer::GarbageCollect()
{
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        if (it->second.m_opened && !it->second.m_stream)
            it = m_streams.erase(it);
        else
            ++it;
    }
}

void CXStreamMultiplexer::DetachStream(StreamInfo& info)
{
    CXStreamMultiplexerStream* stream = info.m_stream;
    info.m_stream = nullptr;
    if (!stream)
        return;
    stream->Detach();
    if (info.m_opened)
        stream->m_incoming.Close(); // its user keeps it and reads what was queued
    else
        delete stream; // detached first, so its destructor leaves the map alone
}

void CXStreamMultiplexer::SetRemoteEndClosedLocked()
{
    for (auto& entry : m_streams)
        DetachStream(entry.second);
    m_streams.clear();
    m_remoteClosed = true;
}

void CXStreamMultiplexer::SetRemoteEndClosed()
{
    CXScopeLock<CXMutex> map(m_locks->m_map);
    SetRemoteEndClosedLocked();
}

void CXStreamMultiplexer::ForgetStream(unsigned int id, CXStreamMultiplexerStream* stream)
{
    auto found = m_streams.find(id);
    if (found != m_streams.end() && found->second.m_stream == stream)
        found->second.m_stream = nullptr;
}

void CXStreamMultiplexer::ReceiveCreateFromRemoteEnd(unsigned int id)
{
    CXScopeLock<CXMutex> map(m_locks->m_map);
    GarbageCollect();
    if (id == 0 || IsLocalStreamID(id)) {
        CXDebugPrint("CXStreamMultiplexer::Proc> refused create of stream id %u from the remote end", id);
        return;
    }
    unsigned int pending = 0;
    for (const auto& entry : m_streams)
        if (!entry.second.m_opened && entry.second.m_stream)
            ++pending;
    auto found = m_streams.find(id);
    bool replacesPending = found != m_streams.end() && !found->second.m_opened && found->second.m_stream;
    if (pending >= kMaxPendingStreams && !replacesPending) {
        CXDebugPrint("CXStreamMultiplexer::Proc> refused create of stream id %u: %u streams wait to be opened", id,
                     pending);
        return;
    }
    StreamInfo& info = m_streams[id];
    // The other end reuses an id it has closed: the old stream here ends and a fresh one waits.
    DetachStream(info);
    info.m_stream = new CXStreamMultiplexerStream(this, id);
    info.m_opened = false;
}

void CXStreamMultiplexer::ReceiveCloseFromRemoteEnd(unsigned int id)
{
    CXScopeLock<CXMutex> map(m_locks->m_map);
    auto found = m_streams.find(id);
    if (found != m_streams.end() && found->second.m_stream)
        found->second.m_stream->m_incoming.Close();
}

bool CXStreamMultiplexer::ReceiveDataFromRemoteEnd(unsigned int id, unsigned int length)
{
    // A stream that knows its end (a file, a memory block) tells whether the frame can be whole.
    if (m_stream->HasCaps(CXStream::CAPS_SIZE | CXStream::CAPS_TELL) &&
        !m_stream->HasCaps(CXStream::CAPS_SIZE_REMAINING)) {
        unsigned long long remaining = 0;
        (void)m_stream->GetRemainingSize(remaining); // true for these flags
        if (length > remaining + (m_inputEnd - m_inputStart)) {
            CXDebugPrint("CXStreamMultiplexer::Proc> data frame for stream %u announces %u bytes, more than can follow",
                         id, length);
            return false;
        }
    }
    // When the stream's user waits in a read (the queue is then empty), the bytes go from the
    // underlying stream straight into its buffer. Otherwise they go a bounded piece at a time into a
    // queue chunk: a piece is gathered whole (they are the frame's, so they are on their way; nothing
    // beyond the frame is read) and queued without another copy, which also wakes the stream's reader
    // once per piece rather than once per socket read.
    unsigned long long left = length;
    while (left > 0) {
        CXStreamMultiplexerStream* waiting = nullptr;
        unsigned char* dst = nullptr;
        size_t want = 0;
        {
            CXScopeLock<CXMutex> map(m_locks->m_map);
            auto found = m_streams.find(id);
            if (found != m_streams.end() && found->second.m_stream) {
                CXStreamMultiplexerStream* stream = found->second.m_stream;
                CXScopeLock<CXCondition> queue(stream->m_incoming.GetCondition());
                CXStreamMultiplexerStream::PostedRead& posted = stream->m_posted;
                if (posted.m_dst && posted.m_filled < posted.m_room && stream->m_incoming.IsWriterOpen()) {
                    // The read cannot return (nor its stream go away) until the buffer is let go.
                    posted.m_busy = true;
                    waiting = stream;
                    dst = posted.m_dst + posted.m_filled;
                    want = static_cast<size_t>(std::min<unsigned long long>(left, posted.m_room - posted.m_filled));
                }
            }
        }
        if (waiting) {
            size_t have = ReadFrameBytes(dst, want);
            // The read is woken only once its buffer is full or its stream has ended, and outside the
            // lock so that it does not wake into a lock still held here; it does not return (nor its
            // stream go away) until m_waking is cleared after the wake.
            const CXCondition& condition = waiting->m_incoming.GetCondition();
            bool wake;
            {
                CXScopeLock<CXCondition> queue(condition);
                CXStreamMultiplexerStream::PostedRead& posted = waiting->m_posted;
                posted.m_filled += have;
                posted.m_busy = false;
                wake = posted.m_filled == posted.m_room || !waiting->m_incoming.IsWriterOpen();
                if (wake)
                    waiting->m_waking.store(true, std::memory_order_relaxed);
            }
            if (wake) {
                condition.BroadcastCondition();
                waiting->m_waking.store(false, std::memory_order_release);
            }
            left -= have;
            if (have < want)
                return false; // the stream ended inside the frame: what came is still delivered
            continue;
        }

        want = static_cast<size_t>(std::min<unsigned long long>(left, kPieceSize));
        auto* piece = static_cast<unsigned char*>(CXStreamFIFO::AllocateChunk(want));
        if (!piece) {
            CXDebugPrint("CXStreamMultiplexer::Proc> no memory for %zu bytes of stream %u", want, id);
            return false;
        }
        size_t have = ReadFrameBytes(piece, want);
        left -= have;
        {
            CXScopeLock<CXMutex> map(m_locks->m_map);
            auto found = m_streams.find(id);
            // Bytes for an id without a live stream, or for one whose receiving side has ended, are
            // passed over; the frames after them are read as usual.
            if (found != m_streams.end() && found->second.m_stream) {
                CXStreamMultiplexerStream* stream = found->second.m_stream;
                CXStreamFIFO& queue = stream->m_incoming;
                CXScopeLock<CXCondition> guard(queue.GetCondition());
                if (queue.IsWriterOpen()) {
                    // A read may have started waiting while the piece was gathered: these bytes
                    // come first, so they fill its buffer before any go to the queue.
                    CXStreamMultiplexerStream::PostedRead& posted = stream->m_posted;
                    size_t taken = 0;
                    if (posted.m_dst && posted.m_filled < posted.m_room) {
                        taken = std::min(have, posted.m_room - posted.m_filled);
                        memcpy(posted.m_dst + posted.m_filled, piece, taken);
                        posted.m_filled += taken;
                        queue.GetCondition().BroadcastCondition();
                        if (taken < have)
                            memmove(piece, piece + taken, have - taken);
                    }
                    queue.AppendChunk(piece, have - taken); // frees it when nothing is left
                    piece = nullptr;
                }
            }
        }
        CXStreamFIFO::FreeChunk(piece);
        if (have < want)
            return false; // the stream ended inside the frame: what came is still delivered
    }
    return true;
}

size_t CXStreamMultiplexer::ReadFrameBytes(unsigned char* dst, size_t size)
{
    size_t have = std::min(size, m_inputEnd - m_inputStart);
    memcpy(dst, m_input.data() + m_inputStart, have);
    m_inputStart += have;
    while (have < size) {
        unsigned long long got = m_stream->Read(dst + have, size - have);
        if (got == 0)
            break;
        have += static_cast<size_t>(got);
    }
    return have;
}

void CXStreamMultiplexer::Wire::Send(SendRequest& request) const
{
    std::unique_lock<std::mutex> guard(m_mutex);
    SendLocked(request, guard);
}

void CXStreamMultiplexer::Wire::SendLocked(SendRequest& request, std::unique_lock<std::mutex>& guard) const
{
    m_queue.push_back(&request);
    if (Acquire(request, guard))
        Serve(request, guard);
}

bool CXStreamMultiplexer::Wire::Acquire(SendRequest& request, std::unique_lock<std::mutex>& guard) const
{
    if (!m_held) {
        // A free wire has an empty queue (one let go of while others wait is handed to the first).
        m_held = true;
        request.m_state = SendRequest::State::Holding;
        return true;
    }
    while (request.m_state == SendRequest::State::Queued || request.m_state == SendRequest::State::Sent)
        request.m_wake.wait(guard);
    if (request.m_state == SendRequest::State::Holding)
        return true;
    if (SendRequest* next = request.m_wakeNext) {
        next->m_state = SendRequest::State::Finished;
        next->m_wake.notify_one();
    }
    return false;
}

void CXStreamMultiplexer::Wire::HandOn() const
{
    if (m_queue.empty()) {
        m_held = false;
        return;
    }
    SendRequest* next = m_queue.front();
    next->m_state = SendRequest::State::Holding;
    next->m_wake.notify_one();
}

void CXStreamMultiplexer::Wire::LockMutex() const
{
    std::unique_lock<std::mutex> guard(m_mutex);
    SendRequest request;
    m_queue.push_back(&request);
    (void)Acquire(request, guard); // nobody else finishes a request for the wire itself
    m_queue.pop_front();           // it was handed the wire at the front
}

void CXStreamMultiplexer::Wire::UnlockMutex() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    HandOn();
}

void CXStreamMultiplexer::Wire::SetStream(CXStream* stream)
{
    m_stream = stream;
    m_gather = dynamic_cast<CXStreamTCP*>(stream) != nullptr;
}

void CXStreamMultiplexer::Wire::Serve(SendRequest& mine, std::unique_lock<std::mutex>& guard) const
{
    unsigned int extraBatches = 0;
    for (;;) {
        if (mine.m_state == SendRequest::State::Finished) {
            if (extraBatches == kMaxExtraBatches || m_queue.empty() || m_queue.front()->m_command == 0) {
                HandOn();
                return;
            }
            ++extraBatches;
        } else if (m_queue.front()->m_command == 0) {
            // A thread wants the wire to itself: it goes first, then this request waits its turn.
            mine.m_state = SendRequest::State::Queued;
            HandOn();
            if (!Acquire(mine, guard))
                return;
            continue;
        }
        SendRequest* batch[kBatchFrames];
        size_t count = 0;
        while (count < kBatchFrames && !m_queue.empty() && m_queue.front()->m_command != 0) {
            batch[count++] = m_queue.front();
            m_queue.pop_front();
        }
        guard.unlock();
        SendBatch(batch, count);
        guard.lock();
        SendRequest* woken = nullptr;
        SendRequest** link = &woken;
        for (size_t i = 0; i < count; ++i) {
            SendRequest* request = batch[i];
            if (request->m_result.IsFailure() || request->m_sent == request->m_size) {
                if (request != &mine) {
                    request->m_state = SendRequest::State::Sent;
                    request->m_wakeNext = nullptr;
                    *link = request;
                    link = &request->m_wakeNext;
                } else {
                    mine.m_state = SendRequest::State::Finished;
                }
            } else {
                m_queue.push_back(request);
            }
        }
        if (woken) {
            woken->m_state = SendRequest::State::Finished;
            woken->m_wake.notify_one();
        }
    }
}

void CXStreamMultiplexer::Wire::SendBatch(SendRequest* const* batch, size_t count) const
{
    CXStream* stream = m_stream;
    if (!stream) {
        for (size_t i = 0; i < count; ++i)
            batch[i]->m_result = CXResultCode::WrongState;
        return;
    }
    unsigned char headers[kBatchFrames][9];
    iovec pieces[2 * kBatchFrames];
    int used = 0;
    unsigned long long total = 0;
    for (size_t i = 0; i < count; ++i) {
        SendRequest* request = batch[i];
        unsigned char* header = headers[i];
        header[0] = request->m_command;
        PutUInt32(header + 1, request->m_id);
        size_t headerSize = 5;
        request->m_frame = 0;
        if (request->m_command == kCommandData) {
            request->m_frame =
                static_cast<unsigned int>(std::min<unsigned long long>(request->m_size - request->m_sent, kMaxFrameLength));
            PutUInt32(header + 5, request->m_frame);
            headerSize = 9;
        }
        pieces[used++] = iovec{header, headerSize};
        total += headerSize;
        if (request->m_frame > 0) {
            pieces[used++] = iovec{const_cast<unsigned char*>(request->m_data + request->m_sent), request->m_frame};
            total += request->m_frame;
        }
    }
    unsigned long long written =
        m_gather ? static_cast<CXStreamTCP*>(stream)->WriteGather(pieces, used) : WritePieces(*stream, pieces, used, m_staging);
    stream->Flush(CXStream::FLUSH_NATIVE);
    CXResultCode failure = CXResultCode::OK;
    if (written < total) {
        failure = stream->GetLastResult();
        if (!failure.IsFailure())
            failure = CXResultCode::Eof;
    }
    // A frame counts only when it went out whole: the stream is of no further use after a cut one.
    unsigned long long offset = 0;
    for (size_t i = 0; i < count; ++i) {
        SendRequest* request = batch[i];
        offset += (request->m_command == kCommandData ? 9 : 5) + request->m_frame;
        if (offset <= written)
            request->m_sent += request->m_frame;
        else
            request->m_result = failure;
    }
}

bool CXStreamMultiplexer::ReadExact(void* dst, size_t size)
{
    auto* out = static_cast<unsigned char*>(dst);
    while (size > 0) {
        if (m_inputEnd > m_inputStart) {
            size_t n = std::min(size, m_inputEnd - m_inputStart);
            memcpy(out, m_input.data() + m_inputStart, n);
            m_inputStart += n;
            out += n;
            size -= n;
            continue;
        }
        if (!m_partialReads)
            return m_stream->Read(out, size) == size;
        unsigned long long got = m_stream->Read(m_input.data(), m_input.size());
        if (got == 0)
            return false;
        m_inputStart = 0;
        m_inputEnd = static_cast<size_t>(got);
    }
    return true;
}

bool CXStreamMultiplexer::ReadUInt32(unsigned int& value)
{
    unsigned char bytes[4];
    if (!ReadExact(bytes, sizeof(bytes)))
        return false;
    value = GetUInt32(bytes);
    return true;
}

void CXStreamMultiplexer::Proc()
{
    while (!IsStopRequested()) {
        unsigned char command;
        if (!ReadExact(&command, 1) || m_stream->GetLastResult().IsFailure())
            break;
        if (command == kCommandCreate || command == kCommandClose || command == kCommandData) {
            // A frame cut short by the end of the stream is not acted on.
            unsigned int id;
            if (!ReadUInt32(id))
                break;
            if (command == kCommandData) {
                unsigned int length;
                if (!ReadUInt32(length) || !ReceiveDataFromRemoteEnd(id, length))
                    break;
            } else if (command == kCommandClose) {
                ReceiveCloseFromRemoteEnd(id);
            } else {
                ReceiveCreateFromRemoteEnd(id);
            }
        } else {
            CXDebugPrint("CXStreamMultiplexer::Proc> unknown command %d", command);
        }
    }
    SetRemoteEndClosed();
}
