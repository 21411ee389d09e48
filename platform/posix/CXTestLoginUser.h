// CXTestLoginUser: for a test that acts for a user as root, makes the kernel's login user of the test
// process (/proc/self/loginuid) that user while the object lives, and puts back the one before. A
// process with root's rights believes PKEXEC_UID and SUDO_UID only when they name its login user.
//
// What the kernel allows: any process may set its login user once while it is unset; changing or
// unsetting it afterwards takes root's audit-control capability (and none may when the system made
// login users immutable). A test executable run by ctest is a process of one test, so one login user
// per test works wherever the run's login user is unset; more (or putting the one before back) need the
// capability, which root has unless a container took it away. Whether it was set is the object's
// truth value: a test asserts it, so a kernel that refuses fails the test with its reason rather than
// passing it for another. Only the main thread may write the process's login user: construct it there.
// Test-only.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

class CXTestLoginUser {
public:
    // The value the kernel shows for an unset login user.
    static constexpr uid_t kUnset = static_cast<uid_t>(-1);

    explicit CXTestLoginUser(uid_t user) : m_before(Read())
    {
        m_set = m_before == user || Write(user);
        if (!m_set)
            m_error = errno;
    }
    ~CXTestLoginUser()
    {
        if (m_set && Read() != m_before)
            (void)Write(m_before); // refused without the capability: the test's process ends soon
    }
    CXTestLoginUser(const CXTestLoginUser&) = delete;
    CXTestLoginUser& operator=(const CXTestLoginUser&) = delete;

    explicit operator bool() const { return m_set; }
    // Why the kernel refused, for the test's message.
    std::string Refusal() const
    {
        return std::string("the kernel did not set the login user: ") + strerror(m_error) +
               " (once set, it takes the audit-control capability to change)";
    }

    // The login user of the calling process; kUnset when unset or unreadable.
    static uid_t Read()
    {
        char text[32] = {0};
        const int fd = open("/proc/self/loginuid", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return kUnset;
        const ssize_t n = read(fd, text, sizeof(text) - 1);
        close(fd);
        return n > 0 ? static_cast<uid_t>(strtoul(text, nullptr, 10)) : kUnset;
    }
    // Sets the login user of the calling process (kUnset unsets it); only system calls, so a child
    // forked beside the test's threads may call it before it execs.
    static bool Write(uid_t user)
    {
        char digits[16];
        int length = 0;
        for (unsigned value = static_cast<unsigned>(user); length == 0 || value != 0; value /= 10)
            digits[length++] = static_cast<char>('0' + value % 10);
        char text[16];
        for (int i = 0; i < length; ++i)
            text[i] = digits[length - 1 - i];
        const int fd = open("/proc/self/loginuid", O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool written = write(fd, text, static_cast<size_t>(length)) == length;
        const int error = errno;
        close(fd);
        errno = error;
        return written;
    }

private:
    uid_t m_before;
    bool m_set = false;
    int m_error = 0;
};
