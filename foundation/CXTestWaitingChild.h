// CXTestWaitingChild: a child process for a test that needs one beside its own threads (a loopback
// server the child talks to). The child is forked at once, while the test runs no other thread yet, and
// waits for a word from the test (the server's address, known only once the server runs); then it does
// its work with that word and ends with the work's answer (_exit: none of the parent's exit handlers run
// twice).
//
// Why not fork later: a child forked beside a running thread is a copy of a process in the middle of what
// that thread did (a lock of the allocator or of the thread table taken for good, with nobody left to
// release it), and under the thread sanitizer a child that starts a thread of its own ends at once with
// "dup thread with used id" (the new thread gets the id of one that is gone in the child).
//
// The word ends at its first NUL, not at the end of the pipe: children forked after this one hold copies of
// its pipe, so the pipe's end may never come. A child never told, or still running when the object goes, is
// killed and reaped then. Test-only.
#pragma once

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class CXTestWaitingChild {
public:
    // The child's answer when its pipe ended before a whole word came.
    static constexpr int kUntold = 125;

    explicit CXTestWaitingChild(const std::function<int(const std::string&)>& work)
    {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(pipeEnds[1]);
            std::string word;
            for (;;) {
                char c;
                const ssize_t n = read(pipeEnds[0], &c, 1);
                if (n == 1 && c == '\0')
                    break;
                if (n == 1)
                    word.push_back(c);
                else if (n == 0 || errno != EINTR)
                    _exit(kUntold);
            }
            close(pipeEnds[0]);
            _exit(work(word));
        }
        close(pipeEnds[0]);
        if (m_pid < 0)
            close(pipeEnds[1]);
        else
            m_pipe = pipeEnds[1];
    }
    ~CXTestWaitingChild()
    {
        if (m_pipe >= 0)
            close(m_pipe);
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            int status;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    CXTestWaitingChild(const CXTestWaitingChild&) = delete;
    CXTestWaitingChild& operator=(const CXTestWaitingChild&) = delete;

    // The child's process id; not above 0 when the fork failed.
    pid_t Pid() const { return m_pid; }

    // Sends the word (which holds no NUL); false when it could not be sent whole or was sent before.
    bool Tell(const std::string& word)
    {
        if (m_pipe < 0)
            return false;
        const std::string message = word + '\0';
        size_t sent = 0;
        while (sent < message.size()) {
            const ssize_t n = write(m_pipe, message.data() + sent, message.size() - sent);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        close(m_pipe);
        m_pipe = -1;
        return sent == message.size();
    }

    // Waits for the child's end and answers its status as waitpid gives it, or -1 when there is no child.
    int Wait()
    {
        if (m_pid <= 0 || m_reaped)
            return -1;
        int status = 0;
        pid_t got;
        while ((got = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (got != m_pid)
            return -1;
        m_reaped = true;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_pipe = -1;
    bool m_reaped = false;
};
