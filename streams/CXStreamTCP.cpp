/*
 * Implements a blocking IPv4 TCP stream on POSIX sockets that can be used and closed from
 * different threads. m_socket holds the descriptor, or -1 when closed, and in a stream in use it
 * changes under m_mutex. Transfers hold m_ioLock shared while they use the descriptor; Close first
 * takes it out of m_socket, then shuts the socket down to wake blocked threads, and closes it
 * under the exclusive lock. Transfers pass through SocketForTransfer, which refuses to go on after
 * a recorded failure. Open connects, Listen prepares a listener, and Accept or AcceptNew turns an
 * incoming connection into a stream.
 */
#include "streams/CXStreamTCP.h"

#include "foundation/CXDebug.h"
#include "foundation/CXTime.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The socket calls of connected streams that this thread has made.
thread_local unsigned long long t_socketCalls = 0;

void CountSocketCall() { ++t_socketCalls; }

// Upper bound for one recv: a full read of 300000 bytes asks for 131072, 131072 and then 37856.
constexpr unsigned long long kMaxPiece = 131072;
constexpr unsigned long long kMaxRequest = 1ull << 31;

// Elapsed milliseconds on the monotonic clock, for time-outs that survive interrupted waits.
long long NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// poll() for one descriptor, restarted after a signal with the time that is left. Answers poll's
// result; revents receives the events.
int PollOne(int fd, short events, int timeoutMs, short& revents)
{
    // Fixed before the first wait, so repeated signals cannot stretch the time-out. A negative
    // time-out waits without limit and needs no deadline.
    long long deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : 0;
    for (;;) {
        pollfd p;
        p.fd = fd;
        p.events = events;
        p.revents = 0;
        CountSocketCall();
        int result = poll(&p, 1, timeoutMs);
        if (result >= 0 || errno != EINTR) {
            revents = p.revents;
            return result;
        }
        if (timeoutMs >= 0) {
            // Of 1000 ms, a signal after 300 leaves 700. With nothing left, 0 makes the next poll
            // return without waiting.
            long long left = deadline - NowMs();
            timeoutMs = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

// The error of a receive or send that its socket's time-out (SO_RCVTIMEO, SO_SNDTIMEO) ended.
bool IsTimeOutError(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

void SetNoSigPipe(int)
{
    // Linux has no per-socket SO_NOSIGPIPE: every send passes MSG_NOSIGNAL instead.
}

} // namespace

unsigned long long CXStreamTCP::CountThisThreadsSocketCallsForTesting() { return t_socketCalls; }

CXStreamTCP::CXStreamTCP() : CXStream(CAPS_READ | CAPS_WRITE), m_socket(-1), m_noDelay(false)
{
    memset(&m_localAddress, 0, sizeof(m_localAddress));
    memset(&m_remoteAddress, 0, sizeof(m_remoteAddress));
}

CXStreamTCP::~CXStreamTCP() { Close(); }

// Connects to address and leaves the socket blocking. A negative time-out leaves the wait to
// connect itself; 0 does not wait for a pending connection; a positive one limits the wait in
// poll. Failures come back as Eof, except that opening an open stream closes it and answers
// WrongState.
CXResultCode CXStreamTCP::Open(const CXInetAddress& address, int timeoutMs)
{
    m_mutex.LockMutex();
    if (m_socket.load() >= 0) {
        CXDebugBreak("CXStreamTCP::Open> Already open");
        SetLastResult(CXResultCode::WrongState);
        m_mutex.UnlockMutex();
        Close();
        return CXResultCode::WrongState;
    }
    ResetLastResult();
    address.GetINADDR(m_remoteAddress);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        CXDebugPrint("socket> error %d", errno);
        SetLastResult(CXResultCode::Eof);
        m_mutex.UnlockMutex();
        return CXResultCode::Eof;
    }
    // Published before connecting, so that a Close from another thread finds the descriptor and
    // can shut it down.
    m_socket.store(fd);
    m_mutex.UnlockMutex();

    bool failed = false;
    {
        CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareWrite);
        // Between the two locks another thread may have closed the socket; its descriptor is then
        // no longer ours.
        if (m_socket.load() != fd)
            return CXResultCode::Eof;
        SetNoSigPipe(fd);

        sockaddr_in local;
        memset(&local, 0, sizeof(local));
        local.sin_family = AF_INET;
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            CXDebugPrint("bind> errno=%d", errno);
            failed = true;
        }
        int savedFlags = 0;
        if (!failed && timeoutMs >= 0) {
            savedFlags = fcntl(fd, F_GETFL);
            // Only a non-blocking connect returns while the connection is pending, which lets poll
            // enforce the time-out.
            int result = fcntl(fd, F_SETFL, (savedFlags < 0 ? 0 : savedFlags) | O_NONBLOCK);
            if (result != 0)
                CXDebugPrint("CXStreamTCP::Open> fcntl(F_SETFL, O_NONBLOCK) returned %d", result);
        }
        if (!failed && connect(fd, reinterpret_cast<const sockaddr*>(&m_remoteAddress), sizeof(m_remoteAddress)) != 0) {
            int error = errno;
            // An interrupted connect goes on in the kernel, so it is waited for like a pending one
            // rather than called again.
            if (error == EINTR || (timeoutMs > 0 && error == EINPROGRESS)) {
                // poll, not select: a descriptor number above 1023 would overrun an fd_set.
                short revents = 0;
                int result = PollOne(fd, POLLOUT, timeoutMs, revents);
                if (result < 0) {
                    CXDebugPrint("CXStreamTCP::Open> select returned error %d", errno);
                    failed = true;
                } else if (result == 0) {
                    failed = true;
                } else {
                    // A socket turns writable when connecting fails as well; SO_ERROR tells the
                    // two apart.
                    int soError = 0;
                    socklen_t length = sizeof(soError);
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) {
                        CXDebugPrint("CXStreamTCP::Open> getsockopt failed with err=%d", errno);
                        failed = true;
                    } else if (soError != 0) {
                        failed = true;
                    }
                }
            } else {
                failed = true;
            }
        }
        if (!failed && timeoutMs >= 0) {
            // Back to the saved flags, since reads and writes count on a blocking socket.
            int result = fcntl(fd, F_SETFL, savedFlags < 0 ? 0 : savedFlags);
            if (result != 0)
                CXDebugPrint("CXStreamTCP::Open> fcntl(F_SETFL, 0) returned %d", result);
        }
        if (!failed) {
            socklen_t length = sizeof(m_localAddress);
            getsockname(fd, reinterpret_cast<sockaddr*>(&m_localAddress), &length);
            AddCapsAtomically(STATE_OPEN);
            RemoveCapsAtomically(CAPS_PARTIAL_READ | STATE_EOF);
        } else {
            SetLastResult(CXResultCode::Eof);
        }
    }
    if (failed) {
        // Outside the scope above, because Close takes m_ioLock exclusively.
        Close();
        return CXResultCode::Eof;
    }
    return CXResultCode::OK;
}

// Takes the descriptor out of use in steps: emptying m_socket turns new calls away and lets one of
// several closers go on; shutdown wakes the blocked threads; the exclusive lock waits until they
// have left. Closing the descriptor earlier would let the kernel give its number to another socket
// while a thread still uses it. On a closed stream it does nothing.
void CXStreamTCP::Close()
{
    int fd;
    {
        CXScopeLock<CXMutex> guard(m_mutex);
        fd = m_socket.load();
        if (fd < 0)
            return;
        m_socket.store(-1);
    }
    // Wakes every thread blocked in recv, send or accept on it; they leave the shared lock, and only
    // then is the descriptor closed below.
    CountSocketCall();
    shutdown(fd, SHUT_RDWR);
    // An accept that sleeps on holds the shared lock, and the exclusive lock below would wait for
    // it without end.
    while (m_acceptWaiters.GetValue() != 0) {
        // Where shutting down a listening socket does not wake accept, a connection does.
        CXStreamTCP waker;
        sockaddr_in target = m_localAddress;
        // A listener on INADDR_ANY is reached over loopback; m_localAddress itself stays as it is.
        if (target.sin_addr.s_addr == htonl(INADDR_ANY))
            target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (waker.Open(CXInetAddress(target), 1000) != CXResultCode::OK)
            usleep(10000);
    }
    CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareWrite);
    CountSocketCall();
    ::close(fd);
    RemoveCapsAtomically(STATE_OPEN | CAPS_PARTIAL_READ);
    m_noDelay = false;
}

// Ends the sending direction only: the peer reads to the end of the data while this side can still
// receive.
void CXStreamTCP::CloseWriting()
{
    CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
    int fd = m_socket.load();
    if (fd < 0)
        return;
    CountSocketCall();
    shutdown(fd, SHUT_WR);
    RemoveCapsAtomically(CAPS_WRITE);
}

CXResultCode CXStreamTCP::SetNoDelay(bool noDelay)
{
    CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
    int fd = m_socket.load();
    if (fd < 0) {
        CXDebugPrint("CXStreamTCP::SetNoDelay> called on unopened stream");
        return CXResultCode::NotInitialised;
    }
    int value = noDelay ? 1 : 0;
    CountSocketCall();
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)); // result not needed: best effort
    // Remembered for Flush, which has nothing to push out when the delay is off.
    m_noDelay = noDelay;
    return CXResultCode::OK;
}

CXResultCode CXStreamTCP::SetTimeoutOption(int option, int ms, const char* who)
{
    CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
    int fd = m_socket.load();
    if (fd < 0) {
        CXDebugPrint("CXStreamTCP::%s> called on unopened stream", who);
        return CXResultCode::NotInitialised;
    }
    // For these options zero means no time-out, and a negative value is taken as that. 1500 ms
    // becomes 1 s and 500000 us.
    if (ms < 0)
        ms = 0;
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    CountSocketCall();
    (void)setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
    return CXResultCode::OK;
}

CXResultCode CXStreamTCP::SetBufferSizeOption(int option, unsigned long bytes, const char* who)
{
    CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
    int fd = m_socket.load();
    if (fd < 0) {
        CXDebugPrint("CXStreamTCP::%s> called on unopened stream", who);
        return CXResultCode::NotInitialised;
    }
    // The option takes an int, so larger values are capped rather than wrapped to a negative
    // number.
    int value = bytes > 0x7fffffff ? 0x7fffffff : static_cast<int>(bytes);
    CountSocketCall();
    (void)setsockopt(fd, SOL_SOCKET, option, &value, sizeof(value));
    return CXResultCode::OK;
}

CXResultCode CXStreamTCP::SetReceiveTimeout(int ms) { return SetTimeoutOption(SO_RCVTIMEO, ms, "SetReceiveTimeout"); }

CXResultCode CXStreamTCP::SetSendTimeout(int ms) { return SetTimeoutOption(SO_SNDTIMEO, ms, "SetSendTimeout"); }

CXResultCode CXStreamTCP::SetKernelReceiveBufferSize(unsigned long bytes)
{
    return SetBufferSizeOption(SO_RCVBUF, bytes, "SetKernelReceiveBufferSize");
}

CXResultCode CXStreamTCP::SetKernelSendBufferSize(unsigned long bytes)
{
    return SetBufferSizeOption(SO_SNDBUF, bytes, "SetKernelSendBufferSize");
}

CXResultCode CXStreamTCP::SetWindowsLocalhostFastPath(bool) { return CXResultCode::NotImplemented; }

void CXStreamTCP::Flush(Flags<unsigned int>)
{
    CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
    int fd = m_socket.load();
    if (fd < 0) {
        CXDebugPrint("CXStreamTCP::Flush> called on unopened stream");
        return;
    }
    if (!m_noDelay) {
        // Turning no-delay on sends what the kernel holds back; then back to coalescing.
        int on = 1;
        int off = 0;
        CountSocketCall();
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        CountSocketCall();
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof(off));
    }
}

// Callers can switch CAPS_PARTIAL_READ and nothing else; other bits in mask are ignored. The bit
// follows value only if mask names it.
void CXStreamTCP::SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask)
{
    if (mask.GetValue() & CAPS_PARTIAL_READ) {
        RemoveCapsAtomically(CAPS_PARTIAL_READ);
        if (value.GetValue() & CAPS_PARTIAL_READ)
            AddCapsAtomically(CAPS_PARTIAL_READ);
    }
}

// Gives the descriptor for a transfer of size bytes, or -1 with the refusal in the last result.
// The caller must hold m_ioLock shared and keep it until the transfer ends, or the descriptor
// could be closed under it.
int CXStreamTCP::SocketForTransfer(unsigned long long size)
{
    int fd = m_socket.load();
    if (fd < 0) {
        SetLastResult(CXResultCode::NotInitialised);
        return -1;
    }
    if (size >= kMaxRequest) {
        SetLastResult(CXResultCode::DataLost);
        return -1;
    }
    // A recorded failure sticks: later transfers move nothing until the result is reset, so data
    // cannot continue after a gap unnoticed.
    if (m_lastResult.IsFailure())
        return -1;
    return fd;
}

unsigned long long CXStreamTCP::VirtualWrite(const void* src, unsigned long long size)
{
    CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
    int fd = SocketForTransfer(size);
    if (fd < 0)
        return 0;
    const char* bytes = static_cast<const char*>(src);
    unsigned long long sent = 0;
    // send may take part of the data: if 600 of 1000 bytes go, the next round sends 400 from
    // offset 600.
    while (sent < size) {
        CountSocketCall();
        ssize_t n = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 1)
            break;
        sent += static_cast<unsigned long long>(n);
    }
    if (sent < size) {
        // Saved before CXDebugPrint, whose own calls could change errno.
        const int error = errno;
        CXDebugPrint("CXStreamTCP::BufferedWrite> send returned err %d", error);
        SetLastResult(IsTimeOutError(error) ? CXResultCode::TimeOut : CXResultCode::Eof);
    }
    return sent;
}

unsigned long long CXStreamTCP::WriteGather(const iovec* pieces, int count)
{
    unsigned long long size = 0;
    for (int i = 0; i < count; ++i)
        size += pieces[i].iov_len;
    CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
    int fd = SocketForTransfer(size);
    if (count > kMaxGatherPieces) {
        CXDebugBreak("CXStreamTCP::WriteGather> %d pieces, more than %d", count, kMaxGatherPieces);
        return 0;
    }
    if (fd < 0 || count <= 0)
        return 0;
    // sendmsg moves on past what it sent; the caller's pieces stay as they were.
    iovec local[kMaxGatherPieces];
    std::copy(pieces, pieces + count, local);
    iovec* next = local;
    int left = count;
    unsigned long long sent = 0;
    while (sent < size) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<size_t>(left);
        CountSocketCall();
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 1)
            break;
        sent += static_cast<unsigned long long>(n);
        size_t done = static_cast<size_t>(n);
        // Pieces of 10, 20 and 30 with 25 sent: the first is stepped over, 15 remain, and the
        // second shrinks to its last 5 bytes. The >= also passes empty pieces and those sent
        // exactly.
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        // With everything sent, next points past the last piece and must not be touched.
        if (left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    if (sent < size) {
        const int error = errno;
        CXDebugPrint("CXStreamTCP::BufferedWrite> send returned err %d", error);
        SetLastResult(IsTimeOutError(error) ? CXResultCode::TimeOut : CXResultCode::Eof);
    }
    return sent;
}

// Two ways to read. With CAPS_PARTIAL_READ one recv answers with whatever has arrived; without it
// the loop goes on until size bytes are there, the peer ends, or an error or time-out stops it.
// Bytes received before a failure are still counted: if 60 of 100 arrive and the peer closes, the
// answer is 60 with Eof and STATE_EOF.
unsigned long long CXStreamTCP::VirtualRead(void* dst, unsigned long long size)
{
    CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
    int fd = SocketForTransfer(size);
    if (fd < 0)
        return 0;
    char* bytes = static_cast<char*>(dst);
    unsigned long long received = 0;
    bool failed = false;
    bool orderlyEnd = false;
    int error = 0;
    if (LoadCaps() & CAPS_PARTIAL_READ) {
        for (;;) {
            CountSocketCall();
            ssize_t n = recv(fd, bytes, size < kMaxPiece ? size : kMaxPiece, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                received = static_cast<unsigned long long>(n);
            } else {
                failed = true;
                orderlyEnd = n == 0;
                error = n < 0 ? errno : 0;
            }
            break;
        }
    } else {
        // MSG_WAITALL can still return early, for instance after a signal, so the count is added
        // up here.
        while (received < size) {
            unsigned long long piece = size - received;
            if (piece > kMaxPiece)
                piece = kMaxPiece;
            CountSocketCall();
            ssize_t n = recv(fd, bytes + received, piece, MSG_WAITALL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                orderlyEnd = n == 0;
                error = n < 0 ? errno : 0;
                break;
            }
            received += static_cast<unsigned long long>(n);
        }
        failed = received < size;
    }
    if (failed) {
        if (error != 0)
            CXDebugPrint("CXStreamTCP::BufferedRead> recv returned err %d (at timestamp %lld)", error,
                         CXTime::GetTimestamp());
        // The receive time-out ran out: a peer that says nothing is no end of the data.
        SetLastResult(IsTimeOutError(error) ? CXResultCode::TimeOut : CXResultCode::Eof);
        // Only the peer's orderly end marks STATE_EOF; a time-out or an error leaves it alone.
        if (orderlyEnd)
            AddCapsAtomically(STATE_EOF);
    }
    return received;
}

// Takes what is already there, at most one piece. A zero can mean nothing yet or the end, and the
// last result tells which: it stays untouched when there is merely nothing to read.
unsigned long long CXStreamTCP::ReadWithoutWaiting(void* dst, unsigned long long size)
{
    // A recv of zero bytes returns 0, which would look like the peer's end.
    if (size == 0)
        return 0;
    CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
    int fd = SocketForTransfer(size);
    if (fd < 0)
        return 0;
    for (;;) {
        CountSocketCall();
        ssize_t n = recv(fd, dst, size < kMaxPiece ? size : kMaxPiece, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0)
            return static_cast<unsigned long long>(n);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        // The peer's orderly end or a failure, recorded as a read records it.
        const int error = n < 0 ? errno : 0;
        if (error != 0)
            CXDebugPrint("CXStreamTCP::ReadWithoutWaiting> recv returned err %d", error);
        SetLastResult(CXResultCode::Eof);
        if (n == 0)
            AddCapsAtomically(STATE_EOF);
        return 0;
    }
}

// Asks without waiting whether a read would find something. It can change the stream: an error,
// hang-up or urgent data without readable bytes closes it.
bool CXStreamTCP::HasData()
{
    bool closeIt = false;
    {
        CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
        int fd = m_socket.load();
        if (fd < 0)
            return false;
        short revents = 0;
        int result = PollOne(fd, POLLIN | POLLPRI, 0, revents);
        if (result < 0) {
            CXDebugPrint("CXStreamTCP::HasData> select returned error %d", errno);
            return false;
        }
        // Tested before the hang-up, so bytes that arrived ahead of it can still be read.
        if (revents & POLLIN)
            return true;
        closeIt = (revents & (POLLERR | POLLHUP | POLLNVAL | POLLPRI)) != 0;
    }
    // Closing takes the exclusive lock, so the shared one is given up first.
    if (closeIt)
        Close();
    return false;
}

// Waits under the shared lock; a Close from another thread ends the wait through its shutdown.
// Unlike HasData, it leaves the stream open whatever it sees. False means the time ran out, poll
// failed or the stream was already closed.
bool CXStreamTCP::WaitForData(int timeoutMs)
{
    CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
    int fd = m_socket.load();
    if (fd < 0)
        return false;
    short revents = 0;
    int result = PollOne(fd, POLLIN | POLLPRI, timeoutMs < 0 ? -1 : timeoutMs, revents);
    if (result < 0) {
        CXDebugPrint("CXStreamTCP::WaitForData> poll returned error %d", errno);
        return false;
    }
    // An end or a failure is news as bytes are: the read that follows reports it.
    return result > 0 && revents != 0;
}

// Replaces whatever socket the stream held by a listener. With port 0 the kernel chooses one, and
// getsockname below stores it for GetLocalAddress.
CXResultCode CXStreamTCP::Listen(unsigned short port, bool loopbackOnly)
{
    Close();
    int fd;
    {
        CXScopeLock<CXMutex> guard(m_mutex);
        ResetLastResult();
        // Another thread can have opened the stream since Close let go of m_mutex.
        if (m_socket.load() >= 0) {
            CXDebugPrint("CXStreamTCP::Listen> Already open");
            return CXResultCode::WrongState;
        }
        memset(&m_localAddress, 0, sizeof(m_localAddress));
        m_localAddress.sin_family = AF_INET;
        m_localAddress.sin_port = htons(port);
        m_localAddress.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            CXDebugPrint("socket> error %d", errno);
            SetLastResult(CXResultCode::Eof);
            return CXResultCode::Eof;
        }
        // SO_REUSEADDR lets a restarted server take its port back at once. SO_REUSEPORT is left off:
        // on Linux it would let another process listen on the same port and take our connections.
        int on = 1;
        (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (bind(fd, reinterpret_cast<sockaddr*>(&m_localAddress), sizeof(m_localAddress)) != 0) {
            CXDebugPrint("bind> errno=%d", errno);
            ::close(fd);
            SetLastResult(CXResultCode::Eof);
            return CXResultCode::Eof;
        }
        m_socket.store(fd);
    }
    bool failed = false;
    {
        CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
        if (m_socket.load() != fd)
            return CXResultCode::WrongState;
        // The system's largest queue: clients that arrive together wait for their accept in it,
        // where a short one drops their connection requests and they retry a second or more later.
        if (listen(fd, SOMAXCONN) != 0) {
            CXDebugPrint("listen> errno=%d", errno);
            failed = true;
        } else {
            socklen_t length = sizeof(m_localAddress);
            getsockname(fd, reinterpret_cast<sockaddr*>(&m_localAddress), &length);
        }
    }
    if (failed) {
        SetLastResult(CXResultCode::Eof);
        Close();
        return CXResultCode::Eof;
    }
    return CXResultCode::OK;
}

// Waits for one connection and turns this stream from the listener into that connection; the
// listening socket is closed even when accept fails. AcceptNew keeps the listener instead. Answers
// true only if the connection was adopted.
bool CXStreamTCP::Accept()
{
    // Raised before m_socket is read, so that a Close that empties it later sees the waiter and
    // keeps waking it. Each way out lowers it again.
    m_acceptWaiters.Increment();
    int listening;
    int accepted = -1;
    sockaddr_in remote;
    memset(&remote, 0, sizeof(remote));
    {
        CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
        listening = m_socket.load();
        if (listening < 0) {
            m_acceptWaiters.Decrement();
            return false;
        }
        socklen_t length = sizeof(remote);
        do {
            accepted = accept4(listening, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC);
        } while (accepted < 0 && errno == EINTR);
        if (accepted < 0) {
            CXDebugPrint("accept> %d", errno);
            SetLastResult(CXResultCode::TimeOut);
        }
    }
    m_acceptWaiters.Decrement();

    bool closeListening = false;
    {
        CXScopeLock<CXMutex> guard(m_mutex);
        // Whoever empties m_socket owns the closing; if Close came first, this thread leaves the
        // descriptor alone.
        if (m_socket.load() == listening) {
            m_socket.store(-1);
            closeListening = true;
        }
    }
    if (closeListening) {
        // Wakes other threads in accept on it, since they hold the shared lock that the next line
        // waits for.
        shutdown(listening, SHUT_RDWR);
        CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareWrite);
        ::close(listening);
        RemoveCapsAtomically(STATE_OPEN);
    }
    bool adopted = false;
    if (accepted >= 0) {
        CXScopeLock<CXMutex> guard(m_mutex);
        // If another thread closed or reopened the stream meanwhile, the connection has no place
        // here and is closed below.
        if (closeListening && m_socket.load() < 0) {
            SetNoSigPipe(accepted);
            m_remoteAddress = remote;
            RemoveCapsAtomically(CAPS_PARTIAL_READ | STATE_EOF);
            (void)fcntl(accepted, F_SETFL, 0); // a blocking socket, whatever the listener's flags were
            m_socket.store(accepted);
            AddCapsAtomically(STATE_OPEN);
            adopted = true;
        }
    }
    if (accepted >= 0 && !adopted)
        ::close(accepted);
    return adopted;
}

// Waits for a connection and returns it as a new stream that the caller must delete, while this
// one goes on listening. Several threads may wait at once, as they share m_ioLock. Null means that
// accept failed or the listener was closed.
CXStreamTCP* CXStreamTCP::AcceptNew()
{
    m_acceptWaiters.Increment();
    int accepted = -1;
    sockaddr_in remote;
    memset(&remote, 0, sizeof(remote));
    int listening;
    {
        CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
        listening = m_socket.load();
        if (listening >= 0) {
            socklen_t length = sizeof(remote);
            do {
                accepted = accept4(listening, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC);
            } while (accepted < 0 && errno == EINTR);
            if (accepted < 0)
                CXDebugPrint("accept> %d", errno);
        }
    }
    m_acceptWaiters.Decrement();
    if (accepted < 0)
        return nullptr;
    // The listener went away after accept returned, and the connection may be the one Close makes
    // to wake waiters.
    if (m_socket.load() != listening) {
        ::close(accepted);
        return nullptr;
    }
    CXStreamTCP* stream = new CXStreamTCP();
    SetNoSigPipe(accepted);
    stream->m_localAddress = m_localAddress;
    stream->m_remoteAddress = remote;
    stream->m_socket.store(accepted);
    stream->AddCapsAtomically(STATE_OPEN);
    return stream;
}

CXResultCode CXStreamTCP::GetLocalAddress(CXInetAddress& address) const
{
    CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
    if (m_socket.load() < 0) {
        address = CXInetAddress();
        return CXResultCode::WrongState;
    }
    sockaddr_in local = m_localAddress;
    // Changes the copy only, so callers get an address they can connect to on this machine.
    if (local.sin_addr.s_addr == htonl(INADDR_ANY))
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address = CXInetAddress(local);
    return CXResultCode::OK;
}

CXResultCode CXStreamTCP::GetRemoteAddress(CXInetAddress& address) const
{
    CXReadWriteLockScope scope(m_ioLock, CXReadWriteLock::kShareRead);
    // A closed stream may still hold its last peer's address, which is not handed out.
    if (m_socket.load() < 0) {
        address = CXInetAddress();
        return CXResultCode::WrongState;
    }
    address = CXInetAddress(m_remoteAddress);
    return CXResultCode::OK;
}
