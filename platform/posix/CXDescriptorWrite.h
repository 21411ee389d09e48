// Writing a whole buffer to a file descriptor: the loop every caller would otherwise write again
// (a short write goes on where it stopped, an interrupted one is retried).
//
// Guarantees: true only when every byte was handed to the kernel. Neither raises SIGPIPE (a pipe or
// socket whose reader is gone answers false, with errno EPIPE), so a process that keeps the default
// SIGPIPE action can write to a reader that may go away. Not guaranteed: that the bytes reached the
// disk (the caller syncs) or the peer; after a false, how many bytes went out.
#pragma once

#include <cstddef>
#include <string>

// Any descriptor: a file, a pipe, a socket. SIGPIPE is blocked on the calling thread for the write
// (CXScopedSigPipeBlock).
[[nodiscard]] bool CXWriteAll(int fd, const void* bytes, size_t size);
[[nodiscard]] inline bool CXWriteAll(int fd, const std::string& text) { return CXWriteAll(fd, text.data(), text.size()); }

// A socket only: send with MSG_NOSIGNAL.
[[nodiscard]] bool CXSendAll(int fd, const void* bytes, size_t size);
[[nodiscard]] inline bool CXSendAll(int fd, const std::string& text) { return CXSendAll(fd, text.data(), text.size()); }
