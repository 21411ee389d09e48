/*
 * Both entry points run one shared loop, which decides whether to retry, advance or fail; they
 * differ in the system call they pass it and in how they hold off SIGPIPE.
 */
#include "platform/posix/CXDescriptorWrite.h"

#include "platform/posix/CXScopedSigPipeBlock.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

template <typename WriteSome>
bool WriteWhole(const void* bytes, size_t size, WriteSome writeSome)
{
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = writeSome(next, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero fails too: retrying a call that takes nothing might never end.
        if (n <= 0)
            return false;
        // If 4 of 10 bytes went out, the next call offers the remaining 6.
        next += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool CXWriteAll(int fd, const void* bytes, size_t size)
{
    if (fd < 0)
        return false;
    // A reader that is gone is a failed write (EPIPE), never the end of the process.
    CXScopedSigPipeBlock sigPipe;
    return WriteWhole(bytes, size, [fd, &sigPipe](const char* data, size_t count) {
        const ssize_t n = write(fd, data, count);
        if (n < 0 && errno == EPIPE)
            sigPipe.NoteBrokenPipe();
        return n;
    });
}

bool CXSendAll(int fd, const void* bytes, size_t size)
{
    // A negative descriptor fails even for size zero, which the loop alone would answer with true.
    return fd >= 0 &&
           WriteWhole(bytes, size, [fd](const char* data, size_t count) { return send(fd, data, count, MSG_NOSIGNAL); });
}
