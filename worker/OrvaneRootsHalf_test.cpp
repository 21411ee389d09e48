#include "worker/OrvaneRootsHalf.h"

#include "worker/OrvaneLauncher.h"
#include "worker/OrvaneWorker.h"
#include "app/OrvaneTestSupport.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"
#include "platform/posix/CXTestStalledFileSystem.h"
#include "app/OrvaneTestRootTempMountPoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sched.h>
#include <sys/mount.h>
#include <future>
#include <poll.h>
#include <iterator>
#include <string>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Sends text with the descriptors (up to four) as one packet.
bool SendWithDescriptors(int socket, const std::string& text, const std::vector<int>& fds)
{
    iovec part{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    if (!fds.empty() && fds.size() <= 4) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        memcpy(CMSG_DATA(header), fds.data(), fds.size() * sizeof(int));
    }
    return sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Waits (with room for a loaded machine) until the child ends: the child, or 0 when it has not ended.
pid_t WaitForTheEnd(pid_t child, int& status)
{
    pid_t ended = 0;
    for (int i = 0; i < 6000 && ended == 0; ++i) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ended;
}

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
        const char* temporary = getenv("TMPDIR");
        std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/orvanerootshalf_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_ran = m_folder + "/ran";
        m_pids = m_folder + "/pids";
        m_worker = m_folder + "/worker";
        ASSERT_TRUE(WriteScript(m_worker, "echo $$ >> '" + m_pids + "'\necho ran >> '" + m_ran +
                                              "'\nread line\necho \"got $line for $*\"\nexit 3\n"));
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
        // A root's half that did not end by itself is made to: its worker and its window killed.
        if (m_served.valid() && m_served.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            for (const pid_t pid : WorkerPids())
                (void)kill(pid, SIGKILL);
            (void)kill(m_window, SIGKILL);
        }
        if (m_served.valid())
            (void)m_served.get();
        OrvaneRootsHalf::SetWorkerProgramForTesting("");
        OrvaneRootsHalf::SetEndBoundForTesting(0);
        for (const struct sigaction* none : {&m_default}) {
            for (const int signal : {SIGTERM, SIGHUP, SIGINT})
                (void)sigaction(signal, none, nullptr);
        }
        OrvaneRootsHalf::SetCheckDeadlineForTesting(0);
    (void)rmdir((m_folder + "/fuse").c_str());
    for (const std::string& file : {m_ran, m_pids, m_worker, m_folder + "/fifo", m_folder + "/socket", m_folder + "/file",
                                        m_folder + "/killed", m_folder + "/checks", m_folder + "/" + OrvaneWorker::kProgramName})
            (void)unlink(file.c_str());
        (void)rmdir(m_folder.c_str());
    }

    static bool WriteScript(const std::string& path, const std::string& body)
    {
        FILE* script = fopen(path.c_str(), "w");
        if (!script)
            return false;
        fprintf(script, "#!/bin/sh\n%s", body.c_str());
        fclose(script);
        return chmod(path.c_str(), 0755) == 0;
    }

    // The process ids of the workers started so far.
    std::vector<pid_t> WorkerPids() const { return Pids(m_pids); }

    // The process ids a stand-in wrote into a file, one a line.
    static std::vector<pid_t> Pids(const std::string& path)
    {
        std::vector<pid_t> pids;
        if (FILE* file = fopen(path.c_str(), "r")) {
            int pid;
            while (fscanf(file, "%d", &pid) == 1)
                pids.push_back(pid);
            fclose(file);
        }
        return pids;
    }

    // Whether a process has ended (gone, or ended and not reaped yet).
    static bool HasEnded(pid_t pid)
    {
        const std::string stat = OrvaneTestReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
    }

    // Reaps a child of the test's that root's half left (it ends once its file system is gone).
    static void ReapLeft(pid_t pid)
    {
        int status = 0;
        for (int i = 0; i < 6000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The test's waits for an answer on the channel end with a failure, not a hang.
    void BoundTheTestsWaits()
    {
        const timeval bound = {60, 0};
        ASSERT_EQ(setsockopt(m_channel[1], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    }

    // A file system of a user's that never answers, at "fuse" in the test's folder, open to root.
    bool MountStalled(CXTestStalledFileSystem& stalled, std::string& why)
    {
        const std::string point = m_folder + "/fuse";
        return mkdir(point.c_str(), 0755) == 0 && stalled.Mount(point, 65534, 65534, true, why);
    }

    // Sends a request to run the worker with these descriptors, as a window (or whoever holds the
    // channel) can, without waiting for its answer.
    bool Ask(const std::vector<int>& fds)
    {
        static const char kFields[] = "run\0--target\0/opt/Product\0--escalationstage\0" "1";
        return SendWithDescriptors(m_channel[1], std::string(kFields, sizeof kFields - 1), fds);
    }

    // A Unix socket bound to the name "socket" in the test's folder; -1 when it cannot be.
    int BoundSocket() const
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", m_folder.c_str());
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Waits (with room for a loaded machine) until the condition holds.
    static bool WaitUntil(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 6000; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }

    bool Served() { return m_served.wait_for(std::chrono::seconds(60)) == std::future_status::ready; }

    void WaitForTheHandler()
    {
        struct sigaction current = {};
        ASSERT_TRUE(WaitUntil([&current] {
            (void)sigaction(SIGTERM, nullptr, &current);
            return current.sa_handler != SIG_DFL;
        }));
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

    std::string m_folder, m_ran, m_pids, m_worker;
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

// Whatever the window hands root's half as the worker's input and output, and whoever keeps a copy of
// the channel (here the test keeps the window's end open throughout), root's half ends once the window
// process has ended: a worker whose input never ends is killed within the bound, and root's half holds
// no copy of what it handed on while the worker runs.
struct HandedRow {
    const char* name;
    bool runs;
};
const HandedRow kHandedRows[] = {
    {"OnePipesBothEnds", true},  {"AFifoOpenedToReadAndWrite", true}, {"TheChannelsOwnEnd", true},
    {"AListeningSocket", true},  {"APipesPathOnly", false},           {"ASocketsPathOnly", false},
    {"AThirdDescriptor", false}, {"ARegularFile", false},
};

class OrvaneRootsHalfHandedTest : public OrvaneRootsHalfServeTest, public ::testing::WithParamInterface<int> {};

TEST_P(OrvaneRootsHalfHandedTest, RootsHalfEndsWithTheWindowWhateverItWasHanded)
{
    OrvaneRootsHalf::SetEndBoundForTesting(300);
    const int kind = GetParam();
    const HandedRow& row = kHandedRows[kind];
    std::vector<int> handed, ours;
    int pair[2];
    switch (kind) {
    case 0:
        ASSERT_EQ(pipe2(pair, O_CLOEXEC), 0);
        handed = {pair[0], pair[1]};
        break;
    case 1: {
        const std::string fifo = m_folder + "/fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        handed = {fd, fd};
        break;
    }
    case 2:
        handed = {m_channel[1], m_channel[1]};
        break;
    case 3: {
        const int fd = BoundSocket();
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(listen(fd, 1), 0);
        handed = {fd, fd};
        break;
    }
    case 4: {
        ASSERT_EQ(pipe2(pair, O_CLOEXEC), 0);
        ours = {pair[0], pair[1]};
        const int fd = open(("/proc/self/fd/" + std::to_string(pair[0])).c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        handed = {fd, fd};
        break;
    }
    case 5: {
        const int fd = BoundSocket();
        ASSERT_GE(fd, 0) << strerror(errno);
        ours = {fd};
        const int path = open((m_folder + "/socket").c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(path, 0);
        handed = {path, path};
        break;
    }
    case 6:
        ASSERT_EQ(pipe2(pair, O_CLOEXEC), 0);
        handed = {pair[0], pair[1], pair[0]};
        break;
    case 7: {
        const int fd = open((m_folder + "/file").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        handed = {fd, fd};
        break;
    }
    }
    struct stat handedFile;
    ASSERT_EQ(fstat(handed[0], &handedFile), 0);
    ASSERT_TRUE(Ask(handed));
    for (const int fd : handed)
        if (fd != m_channel[1])
            close(fd);
    for (const int fd : ours)
        close(fd);
    if (row.runs) {
        ASSERT_TRUE(WaitUntil([this] { return !Ran().empty(); })) << "the worker did not start";
        if (kind != 2) {
            // Root's half keeps no copy of what went on to the worker: it closes them once the worker
            // has started, which the worker's own start above does not wait for.
            std::vector<std::string> copies;
            const auto held = [&copies, &handedFile] {
                copies.clear();
                if (DIR* fds = opendir("/proc/self/fd")) {
                    while (dirent* entry = readdir(fds)) {
                        struct stat st;
                        if (entry->d_name[0] != '.' && stat(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), &st) == 0 &&
                            st.st_dev == handedFile.st_dev && st.st_ino == handedFile.st_ino)
                            copies.push_back(entry->d_name);
                    }
                    closedir(fds);
                }
                return copies.size();
            };
            EXPECT_TRUE(WaitUntil([&held] { return held() == 0; })) << "descriptors still held: " << copies.size();
        }
    } else {
        char answer[256] = {};
        pollfd answered = {m_channel[1], POLLIN, 0};
        ASSERT_EQ(poll(&answered, 1, 60000), 1) << "no answer: the request was run";
        ASSERT_GT(recv(m_channel[1], answer, sizeof answer - 1, 0), 0);
        EXPECT_EQ(std::string(answer).rfind("refused ", 0), 0u) << answer;
        EXPECT_EQ(Ran(), "");
    }
    // The window ends; the channel's end it had stays open in another holder (the test).
    close(m_tell);
    m_tell = -1;
    ASSERT_TRUE(Served()) << "root's half outlived its window";
    EXPECT_EQ(m_served.get(), 7);
    for (const pid_t pid : WorkerPids())
        EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "the worker " << pid << " still runs";
}

INSTANTIATE_TEST_SUITE_P(Kinds, OrvaneRootsHalfHandedTest, ::testing::Range(0, static_cast<int>(std::size(kHandedRows))),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kHandedRows[info.param].name); });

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
// product is refused as the worker would refuse it), made by the worker's program in a process of its
// own (here a copy of the built program beside the test's configuration), and nothing runs. A check
// that is not the window's own request, or that comes with descriptors, is refused.
TEST_F(OrvaneRootsHalfServeTest, ACheckIsAnsweredWithTheWorkersOwnCheckAndRunsNothing)
{
    OrvaneTestInitFramework();
    ASSERT_EQ(mkdir((m_folder + "/data").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder + "/data/patch-config.txt",
                                    "application-bundle-id com.example.product\npatch-anchor-file bin/tool\n"));
    const std::string program = m_folder + "/" + OrvaneWorker::kProgramName;
    ASSERT_TRUE(OrvaneTestWriteFile(program, OrvaneTestReadFile(ORVANE_WORKER_PATH)));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    OrvaneRootsHalf::SetWorkerProgramForTesting(program);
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
    ASSERT_TRUE(SendWithDescriptors(m_channel[1], request, {pipeEnds[0]}));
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

// The check's process answers within its deadline or is given up: one that never answers is killed
// and the window is told at once that the target could not be checked; root's half serves on.
TEST_F(OrvaneRootsHalfServeTest, ACheckThatDoesNotAnswerWithinItsDeadlineIsGivenUp)
{
    ASSERT_TRUE(WriteScript(m_worker, "echo $$ >> '" + m_folder + "/checks'\nexec sleep 600\n"));
    OrvaneRootsHalf::SetCheckDeadlineForTesting(300);
    ASSERT_NO_FATAL_FAILURE(BoundTheTestsWaits());
    const auto asked = std::chrono::steady_clock::now();
    CXString refusal("unset");
    EXPECT_FALSE(OrvaneRootsHalf::AskCheck(m_channel[1], {"--target", "/opt/Product", "--escalationstage", "1"}, refusal))
        << "answered: " << refusal.GetCString();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300));
    const std::vector<pid_t> checks = Pids(m_folder + "/checks");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(WaitUntil([&checks] { return HasEnded(checks[0]); })) << "the check that did not answer runs on";
    EXPECT_EQ(End(), 7);
}

// A check held in a user's file system whose server never answers (a target there; root enters it where
// the user's mounts may be opened to others) is killed at its deadline, which does not end its wait: it
// takes the place of the next check, which is answered at once as not made, with no second process of
// root's started; and root's half ends with the window without waiting for it.
TEST_F(OrvaneRootsHalfServeTest, ACheckHeldInAUsersFileSystemTakesTheNextOnesPlaceAndHoldsNothing)
{
    CXTestStalledFileSystem stalled;
    std::string why;
    if (!MountStalled(stalled, why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(WriteScript(m_worker, "echo $$ >> '" + m_folder + "/checks'\nexec ls '" + m_folder + "/fuse/Product'\n"));
    OrvaneRootsHalf::SetCheckDeadlineForTesting(300);
    ASSERT_NO_FATAL_FAILURE(BoundTheTestsWaits());
    const std::vector<std::string> arguments = {"--target", m_folder + "/fuse/Product", "--escalationstage", "1"};
    CXString refusal("unset");
    EXPECT_FALSE(OrvaneRootsHalf::AskCheck(m_channel[1], arguments, refusal)) << "answered: " << refusal.GetCString();
    EXPECT_TRUE(stalled.WaitForHeldRequests(1)) << "the check did not reach the file system";
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(OrvaneRootsHalf::AskCheck(m_channel[1], arguments, refusal)) << "answered: " << refusal.GetCString();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30)) << "the second check waited";
    const std::vector<pid_t> checks = Pids(m_folder + "/checks");
    EXPECT_EQ(checks.size(), 1u) << "a second check was started while the first one was held";
    close(m_tell);
    m_tell = -1;
    const bool served = Served();
    stalled.Unmount();
    EXPECT_TRUE(served) << "root's half waited for a check held in a user's file system";
    if (served) {
        EXPECT_EQ(m_served.get(), 7);
    }
    for (const pid_t pid : checks)
        ReapLeft(pid);
}

// A worker held in a user's file system whose server never answers (its target there) does not end
// when root's half kills it, the window's end past the bound: root's half does not wait for it.
TEST_F(OrvaneRootsHalfServeTest, AWorkerKilledInAWaitOnAUsersFileSystemDoesNotHoldRootsHalf)
{
    CXTestStalledFileSystem stalled;
    std::string why;
    if (!MountStalled(stalled, why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(WriteScript(m_worker, "echo $$ >> '" + m_pids + "'\necho ran >> '" + m_ran + "'\nexec ls '" + m_folder + "/fuse/Product'\n"));
    OrvaneRootsHalf::SetEndBoundForTesting(300);
    int input[2], output[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ASSERT_TRUE(Ask({input[0], output[1]}));
    ASSERT_TRUE(WaitUntil([this] { return !Ran().empty(); })) << "the worker did not start";
    EXPECT_TRUE(stalled.WaitForHeldRequests(1)) << "the worker did not reach the file system";
    close(m_tell);
    m_tell = -1;
    const bool served = Served();
    stalled.Unmount();
    EXPECT_TRUE(served) << "root's half waited for a worker held in a user's file system";
    if (served) {
        EXPECT_EQ(m_served.get(), 7);
    }
    for (const pid_t pid : WorkerPids())
        ReapLeft(pid);
    for (const int fd : {input[0], input[1], output[0], output[1]})
        close(fd);
}

TEST_F(OrvaneRootsHalfServeTest, ASignalThatWouldEndRootsHalfGoesToTheWindowAndItsEndIsSaid)
{
    // Root's half's handler is in place once it serves: wait for it rather than for a moment.
    ASSERT_NO_FATAL_FAILURE(WaitForTheHandler());
    // The window ends by the signal passed on (a logout's), and root's half says so on its standard
    // error as it ends: the road does not end in silence. The channel stays held meanwhile.
    testing::internal::CaptureStderr();
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    const bool served = Served();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(served) << "root's half outlived its window";
    EXPECT_EQ(m_served.get(), OrvaneWorker::kExitFailed);
    EXPECT_NE(said.find("orvane-patcher: the window was ended by a signal (SIGTERM)\n"), std::string::npos) << said;
}

// A window that does not end when root's half passes on a request to end (here a stopped one) does
// not keep root's half: within the bound it is killed and root's half ends, though the channel's
// other end is still held.
class OrvaneRootsHalfStoppedWindowTest : public OrvaneRootsHalfServeTest, public ::testing::WithParamInterface<int> {};

TEST_P(OrvaneRootsHalfStoppedWindowTest, AStoppedWindowDoesNotKeepRootsHalfPastItsEnd)
{
    OrvaneRootsHalf::SetEndBoundForTesting(300);
    ASSERT_NO_FATAL_FAILURE(WaitForTheHandler());
    ASSERT_EQ(kill(m_window, SIGSTOP), 0);
    siginfo_t stopped = {};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(m_window), &stopped, WSTOPPED | WNOWAIT), 0);
    ASSERT_EQ(kill(getpid(), GetParam()), 0);
    ASSERT_TRUE(Served()) << "root's half waits for a stopped window";
    EXPECT_EQ(m_served.get(), OrvaneWorker::kExitFailed);
}

INSTANTIATE_TEST_SUITE_P(Signals, OrvaneRootsHalfStoppedWindowTest, ::testing::Values(SIGHUP, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// A worker a signal ended is told as such to the relay, which ends by it as the worker did.
TEST_F(OrvaneRootsHalfServeTest, AWorkerASignalEndedIsToldByItsSignal)
{
    const std::string killed = m_folder + "/killed";
    ASSERT_TRUE(WriteScript(killed, "kill -KILL $$\n"));
    OrvaneRootsHalf::SetWorkerProgramForTesting(killed);
    int input[2], output[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    int signal = 0;
    EXPECT_EQ(OrvaneRootsHalf::Relay(m_channel[1], {"--target", "/opt/Product", "--escalationstage", "1"}, input[0], output[1], &signal),
              OrvaneWorker::kExitFailed);
    EXPECT_EQ(signal, SIGKILL);
    for (const int fd : {input[0], input[1], output[0], output[1]})
        close(fd);
    EXPECT_EQ(End(), 7);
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

// The window takes a channel only when root made it: one that a process of another user made (the
// user who runs the window, or anybody who hands it one) is no channel to root's half, also when the
// test itself runs as root.
TEST(OrvaneRootsHalfChannelTest, AChannelAnotherUserMadeIsNotTaken)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a channel of another user's needs root to make (as this user, the test above refuses the test's own)";
    int carrier[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, carrier), 0);
    const pid_t maker = fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        // A second process as another user makes the channel and hands its end over.
        int made[2];
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0 ||
            socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, made) != 0)
            _exit(1);
        _exit(SendWithDescriptors(carrier[1], "c", {made[1]}) ? 0 : 1);
    }
    close(carrier[1]);
    int status = 0;
    ASSERT_EQ(waitpid(maker, &status, 0), maker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    char byte;
    iovec part{&byte, 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ASSERT_EQ(recvmsg(carrier[0], &message, MSG_CMSG_CLOEXEC), 1);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    ASSERT_NE(header, nullptr);
    int theirs = -1;
    memcpy(&theirs, CMSG_DATA(header), sizeof theirs);
    close(carrier[0]);
    OrvaneRootsHalf::TakeChannel(theirs);
    EXPECT_EQ(OrvaneRootsHalf::GetChannel(), -1);
    // Root's own, beside it, is taken: the refusal above is the owner's.
    int roots[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, roots), 0);
    OrvaneRootsHalf::TakeChannel(roots[1]);
    EXPECT_EQ(OrvaneRootsHalf::GetChannel(), roots[1]);
    OrvaneRootsHalf::ForgetChannelForTesting();
    for (const int fd : {theirs, roots[0], roots[1]})
        close(fd);
}

// What started the road ends while root's half serves, or before root's half took its watch: the
// process that started the launcher (sudo, su) ends alone, as a SIGHUP to sudo ends it, or the terminal
// the road was typed in is hung up (its master closed). Root's half sends the window a hang-up and ends
// with it, though the window holds its channel. A stand-in of sudo starts a stand-in of the launcher,
// which takes what started it as the launcher does at its very start, starts the window, and becomes
// the built program in its serving mode; in the "before" rows it waits, at the moment between the
// launcher's start and root's half's watch, until the test has ended what started it.
struct StarterRow {
    const char* name;
    bool terminal; // the road typed in a pseudo-terminal of the test's, hung up; else the parent's end
    bool before;   // ended before root's half took its watch
};

const StarterRow kStarterRows[] = {
    {"TheParentEndsWhileRootsHalfServes", false, false},
    {"TheParentEndedBeforeRootsHalfsWatch", false, true},
    {"TheTerminalIsHungUpWhileRootsHalfServes", true, false},
    {"TheTerminalWasHungUpBeforeRootsHalfsWatch", true, true},
};

class OrvaneRootsHalfStarterTest : public ::testing::TestWithParam<StarterRow> {};

TEST_P(OrvaneRootsHalfStarterTest, TheEndOfWhatStartedTheRoadEndsIt)
{
    const StarterRow row = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "root's half serves only as root";
    int master = -1;
    std::string slave;
    if (row.terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0) << strerror(errno);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
    }
    // Root's half, left without its parent, becomes this process's child, so that nothing is left.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int told[2], end[2], go[2], said[2];
    for (int* fds : {told, end, go, said})
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t sudo = fork();
    ASSERT_GE(sudo, 0);
    if (sudo == 0) {
        // sudo's stand-in: a session of its own, the test's terminal its controlling one in the terminal
        // rows; it survives the hang-up there (as sudo's second process does), so that only the
        // terminal tells.
        for (const int fd : {end[1], go[1], told[0], said[0], master})
            if (fd >= 0)
                close(fd);
        if (setsid() < 0)
            _exit(80);
        if (row.terminal) {
            signal(SIGHUP, SIG_IGN);
            const int tty = open(slave.c_str(), O_RDWR | O_CLOEXEC);
            if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
                _exit(81);
        }
        const pid_t launcher = fork();
        if (launcher == 0) {
            signal(SIGHUP, SIG_DFL);
            const OrvaneLauncher::Starter starter = OrvaneLauncher::TakeWhatStartedTheRoad();
            if (starter.parentGone || starter.parent < 0 || (row.terminal && starter.terminal < 0))
                _exit(82);
            int channel[2];
            if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, channel) != 0)
                _exit(90);
            const pid_t window = fork();
            if (window == 0) {
                // The window, holding its end of the channel, ends only by a signal.
                close(said[1]);
                for (;;)
                    pause();
            }
            const pid_t pids[2] = {getpid(), window};
            (void)!write(told[1], pids, sizeof pids);
            if (row.before) {
                char byte;
                (void)!read(go[0], &byte, 1); // until the test has ended what started the road
            }
            if (dup2(said[1], STDERR_FILENO) < 0)
                _exit(92);
            const std::string serve = std::string(OrvaneRootsHalf::kServeOption) + std::to_string(channel[0]);
            const std::string named = std::string(OrvaneRootsHalf::kWindowOption) + std::to_string(window);
            const std::string startedBy = OrvaneLauncher::StartedByOption(starter);
            for (const int fd : {channel[0], starter.parent, starter.terminal})
                if (fd >= 0)
                    (void)fcntl(fd, F_SETFD, 0);
            execl(ORVANE_WORKER_PATH, OrvaneWorker::kProgramName, serve.c_str(), named.c_str(), startedBy.c_str(),
                  static_cast<char*>(nullptr));
            _exit(91);
        }
        for (const int fd : {said[1], told[1], go[0]})
            close(fd);
        char byte;
        (void)!read(end[0], &byte, 1); // until the test ends this stand-in of sudo
        _exit(0);
    }
    for (const int fd : {told[1], end[0], go[0], said[1]})
        close(fd);
    pid_t pids[2] = {-1, -1};
    ASSERT_EQ(read(told[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
    close(told[0]);
    const int half = static_cast<int>(syscall(SYS_pidfd_open, pids[0], 0));
    ASSERT_GE(half, 0) << strerror(errno);
    const auto serving = [&pids] {
        std::string line;
        if (FILE* file = fopen(("/proc/" + std::to_string(pids[0]) + "/cmdline").c_str(), "r")) {
            int c;
            while ((c = fgetc(file)) != EOF)
                line.push_back(static_cast<char>(c));
            fclose(file);
        }
        return line.find(OrvaneRootsHalf::kServeOption) != std::string::npos;
    };
    const auto endTheStarter = [&] {
        if (row.terminal) {
            close(master);
            master = -1;
        } else {
            close(end[1]);
            end[1] = -1;
            int status = 0;
            EXPECT_EQ(waitpid(sudo, &status, 0), sudo);
        }
    };
    if (row.before) {
        endTheStarter();
        close(go[1]);
        go[1] = -1;
    } else {
        // Root's half serving (its handler in place) before the end: its command line is its own, and
        // it is in its wait.
        for (int i = 0; i < 6000 && !serving(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(serving());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        endTheStarter();
    }
    // Root's half ends within the bound: the window's hang-up, or its kill.
    pollfd ended = {half, POLLIN, 0};
    const bool gone = poll(&ended, 1, 3 * OrvaneRootsHalf::kEndBoundMilliseconds) == 1;
    EXPECT_TRUE(gone) << "root's half outlived what started the road";
    if (!gone)
        for (const pid_t pid : pids)
            (void)kill(pid, SIGKILL);
    close(half);
    std::string err;
    char buffer[512];
    for (ssize_t n; (n = read(said[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<size_t>(n));
    close(said[0]);
    if (gone) {
        EXPECT_NE(err.find("SIGHUP"), std::string::npos) << "the window was not ended by a hang-up: " << err;
    }
    for (int* fd : {&end[1], &go[1], &master})
        if (*fd >= 0)
            close(*fd);
    // Whatever is left of the stand-ins is this process's to reap.
    int status = 0;
    while (waitpid(-1, &status, 0) > 0) {
    }
    (void)prctl(PR_SET_CHILD_SUBREAPER, 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, OrvaneRootsHalfStarterTest, ::testing::ValuesIn(kStarterRows),
                         [](const ::testing::TestParamInfo<StarterRow>& info) { return std::string(info.param.name); });

// A check held in a user's file system whose server never answers (where the user's mounts may be
// opened to others) does not keep root's half's process, which sudo waits for: the built program
// serving a window that asks for a check of a target there, answers at the check's deadline that it
// could not be made, and ends with the window, though the check's process has not ended.
TEST(OrvaneRootsHalfProgramTest, ACheckHeldInAUsersFileSystemDoesNotKeepRootsHalfsProcess)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's half serves only as root";
    const char* temporary = getenv("TMPDIR");
    std::string folder = std::string(temporary && *temporary ? temporary : "/tmp") + "/orvanerootshalf_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string point = folder + "/fuse", rootsTemporary = folder + "/kolm-0";
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(rootsTemporary.c_str(), 0700), 0);
    CXTestStalledFileSystem stalled;
    std::string why;
    if (!stalled.Mount(point, 65534, 65534, true, why)) {
        (void)!system(("rm -rf '" + folder + "'").c_str());
        GTEST_SKIP() << why;
    }
    // Root's log goes to a scratch folder laid over root's own temporary folder, in a mount namespace
    // of root's half's own.
    OrvaneTestRootTempMountPoint mountPoint;
    ASSERT_TRUE(mountPoint.Hold()) << strerror(errno);
    // The check's process, left by root's half, becomes this process's child, to be waited for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string target = point + "/Product";
    const auto started = std::chrono::steady_clock::now();
    const pid_t half = fork();
    ASSERT_GE(half, 0);
    if (half == 0) {
        int channel[2];
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(rootsTemporary.c_str(), OrvaneTestRootTempMountPoint::kPath, nullptr, MS_BIND, nullptr) != 0 ||
            socketpair(AF_UNIX, SOCK_SEQPACKET, 0, channel) != 0)
            _exit(90);
        const pid_t window = fork();
        if (window == 0) {
            // The window asks for the check, and ends once answered: 7 when the check was not made.
            close(channel[0]);
            CXString refusal;
            _exit(OrvaneRootsHalf::AskCheck(channel[1], {"--target", target, "--escalationstage", "1"}, refusal) ? 91 : 7);
        }
        close(channel[1]);
        const std::string serve = std::string(OrvaneRootsHalf::kServeOption) + std::to_string(channel[0]);
        const std::string named = std::string(OrvaneRootsHalf::kWindowOption) + std::to_string(window);
        execl(ORVANE_WORKER_PATH, OrvaneWorker::kProgramName, serve.c_str(), named.c_str(), static_cast<char*>(nullptr));
        _exit(92);
    }
    int status = 0;
    const pid_t ended = WaitForTheEnd(half, status);
    const auto took = std::chrono::steady_clock::now() - started;
    const int held = stalled.HeldRequests();
    stalled.Unmount();
    EXPECT_EQ(ended, half) << "root's half's process was kept by its check";
    if (ended != half)
        (void)waitpid(half, &status, 0);
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_GE(held, 1) << "the check did not reach the file system";
    std::cout << "root's half ended " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after its start (the check's deadline is 10 s)" << std::endl;
    // What root's half left (the check's process, ended with the file system) is reaped here.
    for (int i = 0; i < 500 && waitpid(-1, &status, WNOHANG) >= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (void)prctl(PR_SET_CHILD_SUBREAPER, 0);
    (void)!system(("rm -rf '" + folder + "'").c_str());
}

// What the window prints reaches root's standard output and error through root's half, each to its
// own, without what a terminal would take for a command: the window is the user's.
TEST(OrvaneRootsHalfOutputTest, TheWindowsOutputReachesRootsOwnWithoutTerminalCommands)
{
    int channel[2], printed[2], said[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel), 0);
    ASSERT_EQ(pipe2(printed, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
    const pid_t window = fork();
    ASSERT_GE(window, 0);
    if (window == 0) {
        static const char kOut[] = "page one\n";
        static const char kErr[] = "\x1b]0;title\x07" "closed \xc2\x9b" "2J early\n";
        const bool written = write(printed[1], kOut, sizeof kOut - 1) == static_cast<ssize_t>(sizeof kOut - 1) &&
                             write(said[1], kErr, sizeof kErr - 1) == static_cast<ssize_t>(sizeof kErr - 1);
        _exit(written ? 5 : 90);
    }
    for (const int fd : {printed[1], said[1], channel[1]})
        close(fd);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = OrvaneRootsHalf::Serve(channel[0], window, printed[0], said[0]);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 5);
    EXPECT_EQ(out, "page one\n");
    EXPECT_NE(err.find("?]0;title?closed ??2J early\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

// A C1 control of the window's whose two bytes come in two reads, and one as a lone byte, are replaced
// as one in a single read is: a window that writes 4095 bytes and the first byte of a CSI, then the
// rest, does not clear root's terminal.
TEST(OrvaneRootsHalfOutputTest, AC1ControlCutBetweenTwoReadsOrAloneIsReplacedToo)
{
    int channel[2], printed[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel), 0);
    ASSERT_EQ(pipe2(printed, O_CLOEXEC), 0);
    const std::string first = std::string(4095, 'x') + "\xc2";
    const pid_t window = fork();
    ASSERT_GE(window, 0);
    if (window == 0) {
        static const char kRest[] = "\x9b" "2J \x9b" "0m \xc3\xa4\n";
        const bool written = write(printed[1], first.data(), first.size()) == static_cast<ssize_t>(first.size()) &&
                             write(printed[1], kRest, sizeof kRest - 1) == static_cast<ssize_t>(sizeof kRest - 1);
        _exit(written ? 5 : 90);
    }
    for (const int fd : {printed[1], channel[1]})
        close(fd);
    testing::internal::CaptureStdout();
    const int code = OrvaneRootsHalf::Serve(channel[0], window, printed[0], -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 5);
    EXPECT_EQ(out, std::string(4095, 'x') + "??2J ?0m \xc3\xa4\n");
}

// Root's output that nobody reads (a terminal whose reader is stopped, a pipe) does not hold root's
// half: what it does not take within the bound is dropped, and root's half ends with its window. Root's
// half in a process of its own, its output and error on the stand-in.
TEST(OrvaneRootsHalfOutputTest, AnOutputNobodyReadsDoesNotHoldRootsHalf)
{
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "a terminal whose reader is stopped" : "a pipe nobody reads");
        int reader = -1, writer = -1;
        if (terminal) {
            reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(reader, 0) << strerror(errno);
            ASSERT_EQ(grantpt(reader), 0);
            ASSERT_EQ(unlockpt(reader), 0);
            writer = open(ptsname(reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
        } else {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            reader = ends[0];
            writer = ends[1];
        }
        ASSERT_GE(writer, 0) << strerror(errno);
        const pid_t half = fork();
        ASSERT_GE(half, 0);
        if (half == 0) {
            int channel[2], printed[2], said[2];
            if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0 || pipe2(printed, O_CLOEXEC) != 0 ||
                pipe2(said, O_CLOEXEC) != 0)
                _exit(90);
            const pid_t window = fork();
            if (window == 0) {
                // A megabyte on each, then the window ends.
                const std::string line = "a line of the window's, as long as lines go on a terminal, or a little longer\n";
                for (size_t sent = 0; sent < (1u << 20); sent += line.size())
                    if (write(printed[1], line.data(), line.size()) < 0 || write(said[1], line.data(), line.size()) < 0)
                        _exit(91);
                _exit(5);
            }
            for (const int fd : {printed[1], said[1], channel[1]})
                close(fd);
            if (window < 0 || dup2(writer, STDOUT_FILENO) < 0 || dup2(writer, STDERR_FILENO) < 0)
                _exit(92);
            _exit(OrvaneRootsHalf::Serve(channel[0], window, printed[0], said[0]));
        }
        close(writer);
        int status = 0;
        const pid_t ended = WaitForTheEnd(half, status);
        EXPECT_EQ(ended, half) << "root's half is held by an output nobody reads";
        if (ended != half) {
            // Let it go: read what it waits to write.
            (void)fcntl(reader, F_SETFL, O_NONBLOCK);
            char drained[4096];
            while (waitpid(half, &status, WNOHANG) == 0)
                (void)!read(reader, drained, sizeof drained);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
            char some[64];
            EXPECT_GT(read(reader, some, sizeof some), 0) << "nothing of the window's reached root's output";
        }
        close(reader);
    }
}

// The worker runs in a session of its own (nothing typed on root's terminal reaches it but through
// root's half), and ends when root's half's process does, however that ends: root's half killed, its
// worker, waiting on an input that never ends, is killed too.
TEST(OrvaneRootsHalfProcessTest, TheWorkerEndsWithRootsHalfAndHearsNothingTypedOnItsTerminal)
{
    const char* temporary = getenv("TMPDIR");
    std::string folder = std::string(temporary && *temporary ? temporary : "/tmp") + "/orvanerootshalf_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string worker = folder + "/worker", pidFile = folder + "/pid";
    ASSERT_TRUE(OrvaneTestWriteFile(worker, "#!/bin/sh\necho $$ > '" + pidFile + ".new'\nmv '" + pidFile + ".new' '" + pidFile +
                                                "'\nread line\n"));
    ASSERT_EQ(chmod(worker.c_str(), 0755), 0);
    OrvaneRootsHalf::SetWorkerProgramForTesting(worker);
    // Root's half's worker, left without root's half, becomes this process's child, to be waited for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int channel[2], input[2], output[2], told[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel), 0);
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
    const pid_t half = fork();
    ASSERT_GE(half, 0);
    if (half == 0) {
        const pid_t window = fork();
        if (window == 0) {
            for (;;)
                pause();
        }
        (void)!write(told[1], &window, sizeof window);
        close(channel[1]);
        _exit(OrvaneRootsHalf::Serve(channel[0], window));
    }
    OrvaneRootsHalf::SetWorkerProgramForTesting("");
    close(channel[0]);
    close(told[1]);
    pid_t window = -1;
    ASSERT_EQ(read(told[0], &window, sizeof window), static_cast<ssize_t>(sizeof window));
    close(told[0]);
    static const char kFields[] = "run\0--target\0/opt/Product\0--escalationstage\0" "1";
    ASSERT_TRUE(SendWithDescriptors(channel[1], std::string(kFields, sizeof kFields - 1), {input[0], output[1]}));
    pid_t started = -1;
    for (int i = 0; i < 6000 && started <= 0; ++i) {
        const std::string text = OrvaneTestReadFile(pidFile);
        started = text == "<missing>" ? -1 : atoi(text.c_str());
        if (started <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(started, 0) << "the worker did not start";
    EXPECT_EQ(getsid(started), started) << "the worker is in root's terminal's session";
    EXPECT_NE(getpgid(started), getpgid(half)) << "the worker is in root's half's process group";
    ASSERT_EQ(kill(half, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(half, &status, 0), half);
    const pid_t ended = WaitForTheEnd(started, status);
    EXPECT_EQ(ended, started) << "the worker outlived root's half";
    if (ended != started) {
        (void)kill(started, SIGKILL);
        (void)waitpid(started, &status, 0);
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    (void)kill(window, SIGKILL);
    (void)waitpid(window, &status, 0);
    (void)prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (const int fd : {channel[1], input[0], input[1], output[0], output[1]})
        close(fd);
    (void)!system(("rm -rf '" + folder + "'").c_str());
}

} // namespace
