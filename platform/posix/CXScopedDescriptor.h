// CXScopedDescriptor: closes a file descriptor on every path out of a scope, unless it was released.
// Owns at most one descriptor; not copyable. Reset closes the one it owns before it takes another.
// It does not report a failing close: the descriptor is gone either way.
#pragma once

#include <unistd.h>

class CXScopedDescriptor {
public:
    explicit CXScopedDescriptor(int fd = -1) : m_fd(fd) {}
    ~CXScopedDescriptor() { Reset(); }
    CXScopedDescriptor(const CXScopedDescriptor&) = delete;
    CXScopedDescriptor& operator=(const CXScopedDescriptor&) = delete;

    int Get() const { return m_fd; }
    // Hands the descriptor to the caller, who closes it.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};
