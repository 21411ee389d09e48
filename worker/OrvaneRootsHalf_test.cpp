#include "worker/OrvaneRootsHalf.h"

#include "worker/OrvaneWorker.h"
#include "app/OrvaneTestSupport.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The target page of the administrator's window asks root's half what the worker would say of a
// folder its user may not look into: the answer is the worker's own check, with root's rules and its
// own configuration (the product in a folder only root may enter is taken; a folder without the
// product is refused as the worker would refuse it), and nothing runs. A check that is not the window's
// own request, or that comes with descriptors, is refused.
TEST_F(OrvaneRootsHalfServeTest, ACheckIsAnsweredWithTheWorkersOwnCheckAndRunsNothing)
{
    OrvaneTestInitFramework();
    ASSERT_EQ(mkdir((m_folder + "/data").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder + "/data/patch-config.txt",
                                    "application-bundle-id com.example.product\npatch-anchor-file bin/tool\n"));
    SetDataFileStartupDirectoryForTesting(CXFilePath(m_folder.c_str()));
    CXFileSystem::SetApplicationFilePathForTesting(CXFilePath((m_folder + "/" + OrvaneWorker::kProgramName).c_str()));
    const std::string product = m_folder + "/Product", empty = m_folder + "/Empty";
    ASSERT_EQ(mkdir(product.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((product + "/bin").c_str(), 0700), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(product + "/bin/tool", "tool\n"));
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool answered;
        const char* refusal; // a part of it; "" for taken
    } rows[] = {
        {"the product in a folder only root enters", {"--target", product, "--escalationstage", "1"}, true, ""},
        {"a folder without the product", {"--target", empty, "--escalationstage", "1"}, true, "does not hold the product"},
        {"a folder that is not there", {"--target", m_folder + "/Gone", "--escalationstage", "1"}, true, "is gone"},
        {"not the window's own request", {"--target", product, "--escalationstage", "2"}, false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CXString refusal("unset");
        EXPECT_EQ(OrvaneRootsHalf::AskCheck(m_channel[1], row.arguments, refusal), row.answered);
        if (!row.answered)
            continue;
        const std::string said(refusal.GetCString(), refusal.GetLength());
        if (*row.refusal == '\0')
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(row.refusal), std::string::npos) << said;
    }
    // Descriptors that come with a check are no check.
    static const char kFields[] = "check\0--target\0/opt/Product\0--escalationstage\0" "1";
    const std::string request(kFields, sizeof kFields - 1);
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    iovec part{const_cast<char*>(request.data()), request.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &pipeEnds[0], sizeof(int));
    ASSERT_EQ(sendmsg(m_channel[1], &message, 0), static_cast<ssize_t>(request.size()));
    char answer[256] = {};
    ASSERT_GT(recv(m_channel[1], answer, sizeof answer - 1, 0), 0);
    EXPECT_EQ(std::string(answer).rfind("refused ", 0), 0u) << answer;
    for (const int fd : pipeEnds)
        close(fd);
    EXPECT_EQ(Ran(), "") << "a check runs no worker";
    EXPECT_EQ(End(), 7);
    SetDataFileStartupDirectoryForTesting(CXFilePath());
    CXFileSystem::SetApplicationFilePathForTesting(CXFilePath());
    (void)!system(("rm -rf '" + product + "' '" + empty + "' '" + m_folder + "/data'").c_str());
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
