#include "platform/posix/CXDescriptorWrite.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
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
