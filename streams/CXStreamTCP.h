// CXStreamTCP: a CXStream over one connected IPv4 TCP socket, or a listening socket that accepts
// connections. The HTTP client opens one per request with a connect time-out and send and receive
// time-outs; the TLS stream runs on top of one.
//
// It has no buffer window: every Read and Write is a socket call. Without CAPS_PARTIAL_READ a read
// blocks until all requested bytes have arrived; with it a read returns as soon as some have (at most
// 131072 at a time). A receive or send that its time-out ended is recorded as TimeOut; every other
// socket failure (refused or timed-out connect, reset, the peer's orderly end) as Eof. From then on
// reads and writes do nothing until the stream is opened again. An orderly end of the peer's data also sets STATE_EOF, which tells it apart
// from a reset or a time-out.
//
// Threads: one thread may read while another writes, and any thread may Close: Close shuts the
// socket down first (which wakes a blocked recv, send or accept) and closes the descriptor only once
// no operation is inside it, so a descriptor number is never reused under a running call. Writing to
// a peer that has gone never raises SIGPIPE.
#pragma once

#include "foundation/CXAtomicInt.h"
#include "concurrency/CXMutex.h"
#include "concurrency/CXReadWriteLock.h"
#include "streams/CXInetAddress.h"
#include "streams/CXStream.h"

#include <atomic>
#include <netinet/in.h>
#include <sys/uio.h>

class CXStreamTCP : public CXStream {
public:
    CXStreamTCP();
    ~CXStreamTCP() override;

    // Connects to address. timeoutMs > 0 bounds the wait for the connection; 0 fails at once unless
    // the connection is made at once; a negative value waits as long as the system does. Answers
    // the recorded result: OK when open, Eof for every connection failure, WrongState when the stream
    // was already open (it is then closed).
    CXResultCode Open(const CXInetAddress& address, int timeoutMs);
    void Close() override;
    // Shuts down the sending side; the stream can still read.
    void CloseWriting();
    bool IsOpen() const { return m_socket.load(std::memory_order_acquire) >= 0; }

    // Socket options. NotInitialised (after a report) on a closed stream, else OK.
    CXResultCode SetNoDelay(bool noDelay);
    // Milliseconds; a negative value counts as 0 (no time-out).
    CXResultCode SetReceiveTimeout(int ms);
    CXResultCode SetSendTimeout(int ms);
    CXResultCode SetKernelReceiveBufferSize(unsigned long bytes);
    CXResultCode SetKernelSendBufferSize(unsigned long bytes);
    CXResultCode SetWindowsLocalhostFastPath(bool on);

    // Pushes out data that the kernel holds back for coalescing.
    void Flush(Flags<unsigned int> flags) override;
    // Only CAPS_PARTIAL_READ can change.
    void SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask) override;

    // True when a read would not block. A socket in an error state is closed and answers false.
    virtual bool HasData();
    // Waits until a read would not block, for at most timeoutMs (a negative value: as long as it
    // takes): true when bytes have arrived, or the peer's end or a failure that a read reports;
    // false when the time ran out or the stream is closed. Close from another thread wakes it.
    virtual bool WaitForData(int timeoutMs);

    // Listens on port (0 lets the system choose; GetLocalAddress tells which) on 127.0.0.1 or on
    // every interface. OK when listening.
    CXResultCode Listen(unsigned short port, bool loopbackOnly);
    // Waits for the first connection and turns this stream into it (the listening socket is
    // closed). True when the stream is then open.
    bool Accept();
    // Waits for a connection and answers a new open stream for it (owned by the caller), this
    // stream listening on; null when accept fails or this stream was closed meanwhile.
    CXStreamTCP* AcceptNew();

    // WrongState and the empty address on a closed stream. The local address 0.0.0.0 is reported as
    // 127.0.0.1.
    CXResultCode GetLocalAddress(CXInetAddress& address) const;
    CXResultCode GetRemoteAddress(CXInetAddress& address) const;

    unsigned long long VirtualWrite(const void* src, unsigned long long size) override;
    unsigned long long VirtualRead(void* dst, unsigned long long size) override;
    // The bytes the socket has received, at most 131072, without waiting for more.
    unsigned long long ReadWithoutWaiting(void* dst, unsigned long long size) override;
    // Sends the pieces one after another as if written in turn, in as few socket calls as the kernel
    // takes them (a frame header and its payload go out together). Answers the bytes sent; a
    // shortfall is recorded as VirtualWrite records it. More than kMaxGatherPieces pieces send nothing.
    unsigned long long WriteGather(const iovec* pieces, int count);
    static constexpr int kMaxGatherPieces = 64;

    // The system calls that this thread has made on connected streams (their reads, writes, waits,
    // socket options and closes): a test bounds what an exchange costs by it.
    static unsigned long long CountThisThreadsSocketCallsForTesting();

    // Connect and receive time-outs of the HTTP client.
    static constexpr int kConnectTimeoutMs = 10000;
    static constexpr int kIOTimeoutMs = 45000;

protected:
    CXResultCode SetTimeoutOption(int option, int ms, const char* who);
    CXResultCode SetBufferSizeOption(int option, unsigned long bytes, const char* who);
    // The socket a transfer of size bytes may use, called under m_ioLock; -1 when the stream is not
    // open (NotInitialised), the size is too large (DataLost) or an earlier failure stands.
    int SocketForTransfer(unsigned long long size);

    sockaddr_in m_localAddress;
    sockaddr_in m_remoteAddress;
    // -1 when closed. Changed under m_mutex; read under m_ioLock by the operations.
    std::atomic<int> m_socket;
    bool m_noDelay;
    CXMutex m_mutex;
    CXReadWriteLock m_ioLock;
    CXAtomicInt m_acceptWaiters;
};
