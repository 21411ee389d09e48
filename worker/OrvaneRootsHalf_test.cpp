#include "worker/OrvaneRootsHalf.h"

#include "worker/OrvaneWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(OrvaneRootsHalfTest, OnlyTheWindowsOwnRequestIsRun)
{
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool runs;
    } rows[] = {
        {"an installation or patch", {"--target", "/opt/Product", "--escalationstage", "1"}, true},
        {"an uninstall", {"--target", "/opt/Product", "--escalationstage", "1", "--uninstall"}, true},
        {"the copy's own stage", {"--target", "/opt/Product", "--escalationstage", "2"}, false},
        {"a copy that deletes itself", {"--target", "/opt/Product", "--escalationstage", "1", "--selfdeleteonexit"}, false},
        {"an option the worker does not take", {"--target", "/opt/Product", "--escalationstage", "1", "--serve-window=3"}, false},
        {"no target", {"--escalationstage", "1"}, false},
        {"nothing", {}, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(OrvaneRootsHalf::CheckRequest(row.arguments).IsEmpty(), row.runs) << row.name;
}

// Root's half on one end of a channel, its window a child that ends when told (its status then 7),
// and a stand-in worker that answers one line of its input with what it was given.
class OrvaneRootsHalfServeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orvanerootshalf_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_ran = m_folder + "/ran";
        m_worker = m_folder + "/worker";
        FILE* script = fopen(m_worker.c_str(), "w");
        ASSERT_NE(script, nullptr);
        fprintf(script, "#!/bin/sh\necho ran >> '%s'\nread line\necho \"got $line for $*\"\nexit 3\n", m_ran.c_str());
        fclose(script);
        ASSERT_EQ(chmod(m_worker.c_str(), 0755), 0);
        OrvaneRootsHalf::SetWorkerProgramForTesting(m_worker);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, m_channel), 0);
        int told[2];
        ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
        m_window = fork();
        if (m_window == 0) {
            char byte;
            close(told[1]);
            while (read(told[0], &byte, 1) < 0) {
            }
            _exit(7);
        }
        close(told[0]);
        m_tell = told[1];
        ASSERT_GT(m_window, 0);
        m_served = std::async(std::launch::async, [this] { return OrvaneRootsHalf::Serve(m_channel[0], m_window); });
    }
    void TearDown() override
    {
        if (m_tell >= 0)
            close(m_tell);
        if (m_channel[1] >= 0)
            close(m_channel[1]);
        if (m_served.valid())
            (void)m_served.get();
        OrvaneRootsHalf::SetWorkerProgramForTesting("");
        for (const struct sigaction* none : {&m_default}) {
            for (const int signal : {SIGTERM, SIGHUP, SIGINT})
                (void)sigaction(signal, none, nullptr);
        }
        (void)unlink(m_ran.c_str());
        (void)unlink(m_worker.c_str());
        (void)rmdir(m_folder.c_str());
    }

    // Relays the arguments with a pipe pair of the test's as the worker's input and output: answers
    // the relay's status and the worker's one line.
    int Relay(const std::vector<std::string>& arguments, std::string& said)
    {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            return -1;
        (void)!write(input[1], "hello\n", 6);
        close(input[1]);
        const int code = OrvaneRootsHalf::Relay(m_channel[1], arguments, input[0], output[1]);
        close(input[0]);
        close(output[1]);
        char buffer[512];
        const ssize_t n = read(output[0], buffer, sizeof buffer);
        said.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        close(output[0]);
        return code;
    }

    std::string Ran() const
    {
        std::string text;
        if (FILE* file = fopen(m_ran.c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, file))
                text += buffer;
            fclose(file);
        }
        return text;
    }

    int End()
    {
        close(m_tell);
        m_tell = -1;
        close(m_channel[1]);
        m_channel[1] = -1;
        return m_served.get();
    }

    std::string m_folder, m_ran, m_worker;
    int m_channel[2] = {-1, -1};
    int m_tell = -1;
    pid_t m_window = -1;
    std::future<int> m_served;
    struct sigaction m_default = {};
};

TEST_F(OrvaneRootsHalfServeTest, TheWorkerRunsOnTheWindowsPipesAndItsStatusComesBack)
{
    std::string said;
    EXPECT_EQ(Relay({"--target", "/opt/Product", "--escalationstage", "1"}, said), 3);
    EXPECT_EQ(said, "got hello for --target /opt/Product --escalationstage 1\n");
    // A request root's half refuses runs nothing, and the relay ends as a refused worker does.
    EXPECT_EQ(Relay({"--target", "/opt/Product", "--escalationstage", "2"}, said), OrvaneWorker::kExitRefused);
    EXPECT_EQ(said, "");
    EXPECT_EQ(Ran(), "ran\n");
    // The channel's end is the window's end: root's half answers with the window's status.
    EXPECT_EQ(End(), 7);
}

TEST_F(OrvaneRootsHalfServeTest, ARequestWithoutItsTwoDescriptorsIsRefused)
{
    static const char kFields[] = "run\0--target\0/opt/Product\0--escalationstage\0" "1";
    const std::string request(kFields, sizeof kFields - 1);
    ASSERT_EQ(send(m_channel[1], request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    char answer[256] = {};
    ASSERT_GT(recv(m_channel[1], answer, sizeof answer - 1, 0), 0);
    EXPECT_EQ(std::string(answer).rfind("refused ", 0), 0u) << answer;
    EXPECT_EQ(Ran(), "");
    EXPECT_EQ(End(), 7);
}

TEST_F(OrvaneRootsHalfServeTest, ASignalThatWouldEndRootsHalfGoesToTheWindow)
{
    // Root's half's handler is in place once it serves: wait for it rather than for a moment.
    struct sigaction current = {};
    for (int i = 0; i < 5000; ++i) {
        (void)sigaction(SIGTERM, nullptr, &current);
        if (current.sa_handler != SIG_DFL)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(current.sa_handler, SIG_DFL);
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    siginfo_t info = {};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(m_window), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(info.si_code, CLD_KILLED);
    EXPECT_EQ(info.si_status, SIGTERM);
    EXPECT_EQ(End(), OrvaneWorker::kExitFailed);
}

TEST(OrvaneRootsHalfChannelTest, OnlyAPacketChannelWhoseOtherEndIsRootsIsTaken)
{
    int packets[2], stream[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, packets), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream), 0);
    OrvaneRootsHalf::TakeChannel(stream[1]);
    EXPECT_EQ(OrvaneRootsHalf::GetChannel(), -1);
    OrvaneRootsHalf::TakeChannel(packets[1]);
    // Made by this process: its other end is root's only when the test runs as root.
    EXPECT_EQ(OrvaneRootsHalf::GetChannel(), geteuid() == 0 ? packets[1] : -1);
    OrvaneRootsHalf::ForgetChannelForTesting();
    for (const int fd : {packets[0], packets[1], stream[0], stream[1]})
        close(fd);
}

} // namespace
