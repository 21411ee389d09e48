// CXTestKernelLoginUser: sets the kernel's login user of the test process (/proc/self/loginuid) while
// the object lives, and puts back the one before. Whom root acts for never follows it: any process may
// set its own login user once while it is unset, to any user, so a test sets it to show that doing
// so gains nothing. Changing it once set takes root's audit-control capability; whether it was set is
// the object's truth value, for the test to assert. Only the main thread may write it. Test-only.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

class CXTestKernelLoginUser {
public:
    explicit CXTestKernelLoginUser(uid_t user) : m_before(Read()) { m_set = m_before == user || Write(user); }
    ~CXTestKernelLoginUser()
    {
        if (m_set && Read() != m_before)
            (void)Write(m_before); // refused without the capability: the test's process ends soon
    }
    CXTestKernelLoginUser(const CXTestKernelLoginUser&) = delete;
    CXTestKernelLoginUser& operator=(const CXTestKernelLoginUser&) = delete;

    explicit operator bool() const { return m_set; }

    // The login user of the calling process; -1 when unset or unreadable.
    static uid_t Read()
    {
        char text[32] = {0};
        const int fd = open("/proc/self/loginuid", O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof(text) - 1);
        if (fd >= 0)
            close(fd);
        return n > 0 ? static_cast<uid_t>(strtoul(text, nullptr, 10)) : static_cast<uid_t>(-1);
    }

private:
    static bool Write(uid_t user)
    {
        const std::string text = std::to_string(user);
        const int fd = open("/proc/self/loginuid", O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0)
            close(fd);
        return written;
    }

    uid_t m_before;
    bool m_set = false;
};
