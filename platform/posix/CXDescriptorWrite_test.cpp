#include "platform/posix/CXDescriptorWrite.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// More than a pipe holds at once: the writes come back short and the rest must follow.
TEST(CXDescriptorWrite, AWholeBufferArrivesThroughShortWrites)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
    std::string sent(1 << 20, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7 + i / 4096);
    std::string received;
    std::thread reader([&] {
        char buffer[1000];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
            received.append(buffer, static_cast<size_t>(n));
    });
    EXPECT_TRUE(CXWriteAll(fds[1], sent));
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(received == sent);
}

// The test keeps SIGPIPE's default action: a send that raised it would end the test program.
TEST(CXDescriptorWrite, ASocketWithoutPeerAnswersFalseWithoutASignal)
{
    struct sigaction previous;
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    ASSERT_EQ(sigaction(SIGPIPE, &standard, &previous), 0);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    close(pair[1]);
    EXPECT_FALSE(CXSendAll(pair[0], std::string("line\n")));
    close(pair[0]);
    EXPECT_FALSE(CXWriteAll(-1, std::string("x")));
    EXPECT_FALSE(CXSendAll(-1, std::string("x")));
    sigaction(SIGPIPE, &previous, nullptr);
}

// A write to a pipe or socket whose reader is gone, with SIGPIPE's default action: each answers
// false with EPIPE, the test program lives on, no SIGPIPE is left pending and the thread's signal
// mask is as it was.
TEST(CXDescriptorWrite, AReaderThatIsGoneIsAFailedWriteNotASignal)
{
    struct Row {
        const char* what;
        bool socket;
        bool (*write)(int, const void*, size_t);
    };
    const Row rows[] = {
        {"CXWriteAll to a pipe", false, [](int fd, const void* b, size_t n) { return CXWriteAll(fd, b, n); }},
        {"CXWriteAll to a socket", true, [](int fd, const void* b, size_t n) { return CXWriteAll(fd, b, n); }},
        {"CXSendAll to a socket", true, [](int fd, const void* b, size_t n) { return CXSendAll(fd, b, n); }},
    };
    struct sigaction previous;
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    ASSERT_EQ(sigaction(SIGPIPE, &standard, &previous), 0);
    sigset_t maskBefore;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int fds[2];
        ASSERT_EQ(row.socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : pipe2(fds, O_CLOEXEC), 0);
        const int writeEnd = row.socket ? fds[0] : fds[1];
        close(row.socket ? fds[1] : fds[0]);
        errno = 0;
        EXPECT_FALSE(row.write(writeEnd, "0", 1));
        EXPECT_EQ(errno, EPIPE);
        close(writeEnd);
        sigset_t pending, mask;
        sigemptyset(&pending);
        ASSERT_EQ(sigpending(&pending), 0);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE is left pending";
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
        EXPECT_EQ(sigismember(&mask, SIGPIPE), sigismember(&maskBefore, SIGPIPE));
    }
    sigaction(SIGPIPE, &previous, nullptr);
}
