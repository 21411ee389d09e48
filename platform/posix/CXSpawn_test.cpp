#include "platform/posix/CXSpawn.h"

#include "foundation/CXTestTemporary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <mutex>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> Split(const char* line)
{
    std::vector<CXString> arguments;
    CXSpawn::SplitArgumentList(CXStringArgument(line), arguments);
    std::vector<std::string> out;
    for (const CXString& argument : arguments)
        out.emplace_back(argument.GetCString(), argument.GetLength());
    return out;
}

struct SplitRow {
    const char* name;
    const char* line;
    std::vector<std::string> expected;
};

// Reads everything from fd until the end.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[256];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

CXSpawnRequest ShellRequest(const char* script, CXSpawnMode mode)
{
    CXSpawnRequest request;
    request.m_executablePath = "/bin/sh";
    request.m_arguments = {"sh", "-c", script};
    request.m_mode = mode;
    return request;
}

// Runs the request with its standard output on a pipe and answers what it wrote.
std::string RunCapturing(CXSpawnRequest request, CXResultCode& result, int& status)
{
    int pipeFds[2];
    EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    request.m_stdoutFd = pipeFds[1];
    CXSpawnOutcome outcome;
    result = CXSpawn::Spawn(request, outcome);
    close(pipeFds[1]);
    std::string text = ReadAll(pipeFds[0]);
    close(pipeFds[0]);
    if (request.m_mode == CXSpawnMode::Keep && outcome.m_pid > 0)
        EXPECT_TRUE(CXSpawn::WaitForChild(outcome.m_pid, status).IsOK());
    else
        status = outcome.m_waitStatus;
    return text;
}

} // namespace

TEST(CXSpawnTest, SplitArgumentListTable)
{
    const SplitRow rows[] = {
        {"empty line", "", {}},
        {"blanks only", " \t  ", {}},
        {"plain words", "a b\tc", {"a", "b", "c"}},
        {"quoted and escaped blank", "a \"b c\" d\\ e", {"a", "b c", "d e"}},
        {"escaped quote inside quotes", "\"say \\\"hi\\\"\"", {"say \"hi\""}},
        {"empty quotes give an empty argument", "a \"\" b", {"a", "", "b"}},
        {"unclosed quote runs to the end", "x \"y z", {"x", "y z"}},
        {"quote inside a word is literal", "ab\"cd", {"ab\"cd"}},
        {"a closing quote ends the argument", "\"a b\"c", {"a b", "c"}},
        {"trailing backslash stands for itself", "a\\", {"a\\"}},
        {"backslash takes any next character", "\\\\x \\$HOME", {"\\x", "$HOME"}},
        {"no shell expansion", "$(rm -rf /) `id` ; |", {"$(rm", "-rf", "/)", "`id`", ";", "|"}},
    };
    for (const SplitRow& row : rows)
        EXPECT_EQ(Split(row.line), row.expected) << row.name;
}

TEST(CXSpawnTest, SplitAppendsToWhatIsThere)
{
    std::vector<CXString> arguments = {"first"};
    CXSpawn::SplitArgumentList(CXStringArgument("second"), arguments);
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_STREQ(arguments[1].GetCString(), "second");
}

TEST(CXSpawnTest, WaitGivesTheExitStatus)
{
    CXSpawnOutcome outcome;
    ASSERT_TRUE(CXSpawn::Spawn(ShellRequest("exit 3", CXSpawnMode::Wait), outcome).IsOK());
    ASSERT_TRUE(WIFEXITED(outcome.m_waitStatus));
    EXPECT_EQ(WEXITSTATUS(outcome.m_waitStatus), 3);
    EXPECT_EQ(outcome.m_pid, -1);
}

TEST(CXSpawnTest, ArgumentsArriveUnchanged)
{
    CXSpawnRequest request = ShellRequest("printf '%s|' \"$@\"", CXSpawnMode::Wait);
    request.m_arguments.push_back("sh");
    request.m_arguments.push_back("a b");
    request.m_arguments.push_back("$(id)");
    request.m_arguments.push_back("");
    CXResultCode result;
    int status = 0;
    EXPECT_EQ(RunCapturing(request, result, status), "a b|$(id)||");
    EXPECT_TRUE(result.IsOK());
}

TEST(CXSpawnTest, EnvironmentReplacesTheCallers)
{
    CXSpawnRequest request = ShellRequest("printf '%s,%s' \"$ONLY\" \"$HOME\"", CXSpawnMode::Wait);
    request.m_environment = {"ONLY=this"};
    CXResultCode result;
    int status = 0;
    EXPECT_EQ(RunCapturing(request, result, status), "this,");
}

TEST(CXSpawnTest, WorkingDirectoryIsEntered)
{
    CXSpawnRequest request = ShellRequest("pwd", CXSpawnMode::Wait);
    request.m_workingDirectory = "/";
    CXResultCode result;
    int status = 0;
    EXPECT_EQ(RunCapturing(request, result, status), "/\n");
}

TEST(CXSpawnTest, StartFailuresAreAnswered)
{
    CXSpawnOutcome outcome;
    CXSpawnRequest missingFolder = ShellRequest("exit 0", CXSpawnMode::Wait);
    missingFolder.m_workingDirectory = "/no/such/folder/anywhere";
    EXPECT_EQ(CXSpawn::Spawn(missingFolder, outcome), CXResultCode::NotFound);

    // An executable file that is no program: execve refuses it with ENOEXEC.
    std::string garbage = CXTestTemporaryPattern("cxspawn-garbage-XXXXXX");
    int fd = mkstemp(garbage.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "\x01\x02\x03\x04", 4), 4);
    close(fd);
    chmod(garbage.c_str(), 0755);
    CXSpawnRequest notAProgram;
    notAProgram.m_executablePath = garbage.c_str();
    notAProgram.m_mode = CXSpawnMode::Wait;
    EXPECT_EQ(CXSpawn::Spawn(notAProgram, outcome), CXResultCode::FromPosixErr(ENOEXEC));
    unlink(garbage.c_str());

    CXSpawnRequest bareName;
    bareName.m_executablePath = "no-such-program-anywhere";
    EXPECT_EQ(CXSpawn::Spawn(bareName, outcome), CXResultCode::NotFound);
    EXPECT_EQ(outcome.m_pid, -1);
}

TEST(CXSpawnTest, CallersMemoryIsNotMadeCopyOnWrite)
{
    // A child that shared the caller's pages copy-on-write leaves every one of them write-protected:
    // the next write of any thread of the caller to each page faults (and on a busy machine stops
    // the caller's other processors for it), even once the child has gone on to its program.
    constexpr size_t kPages = 1024;
    const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = kPages * pageSize;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    (void)madvise(memory, size, MADV_NOHUGEPAGE); // one fault per page, not per huge page
    auto* bytes = static_cast<volatile char*>(memory);
    for (size_t page = 0; page < kPages; ++page)
        bytes[page * pageSize] = 1; // present and written before the start

    CXSpawnOutcome outcome;
    ASSERT_TRUE(CXSpawn::Spawn(ShellRequest("exit 0", CXSpawnMode::Wait), outcome).IsOK());
    rusage before{}, after{};
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
    for (size_t page = 0; page < kPages; ++page)
        bytes[page * pageSize] = 2;
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
    munmap(memory, size);
    EXPECT_LT(after.ru_minflt - before.ru_minflt, static_cast<long>(kPages / 8));
}

TEST(CXSpawnTest, CallersLocksStillOrderItsThreadsAfterAStart)
{
    // The child shares the caller's memory, so a thread checker that took the start for a fork would
    // keep its fork books in the caller's memory too: the caller's locks would go unseen from then
    // on, a hand-over under a lock between it and another thread would be reported as a race, and a
    // thread started afterwards would be refused (a checked build fails on either). Both with and
    // without another thread running over the start, as the window's does in the program.
    struct Row {
        const char* name;
        CXSpawnMode mode;
        bool threadOverTheStart;
    };
    const Row rows[] = {
        {"waited, alone", CXSpawnMode::Wait, false},
        {"waited, another thread running", CXSpawnMode::Wait, true},
        {"detached, alone", CXSpawnMode::Detach, false},
        {"detached, another thread running", CXSpawnMode::Detach, true},
    };
    for (const Row& row : rows) {
        std::mutex lock;
        int shared = 0;
        std::promise<void> started;
        std::shared_future<void> go = started.get_future().share();
        auto handOver = [&] {
            go.wait();
            std::lock_guard<std::mutex> hold(lock);
            ++shared;
        };
        std::thread other;
        if (row.threadOverTheStart)
            other = std::thread(handOver);
        CXSpawnOutcome outcome;
        EXPECT_TRUE(CXSpawn::Spawn(ShellRequest("exit 0", row.mode), outcome).IsOK()) << row.name;
        if (!row.threadOverTheStart)
            other = std::thread(handOver);
        {
            std::lock_guard<std::mutex> hold(lock);
            ++shared;
        }
        started.set_value();
        other.join();
        EXPECT_EQ(shared, 2) << row.name;
    }
}

void IgnoreSignal(int) {}

TEST(CXSpawnTest, ProgramStartsWithTheDefaultSignals)
{
    // The caller blocks one signal, ignores SIGPIPE, SIGXFSZ and another, and catches a third: the
    // program starts with nothing blocked, SIGPIPE and SIGXFSZ at their default and the other ignored
    // signal still ignored.
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore {}, caught {}, previousPipe {}, previousFileSize {}, previousHup {}, previousUsr1 {};
    ignore.sa_handler = SIG_IGN;
    caught.sa_handler = IgnoreSignal;
    sigaction(SIGPIPE, &ignore, &previousPipe);
    sigaction(SIGXFSZ, &ignore, &previousFileSize);
    sigaction(SIGHUP, &ignore, &previousHup);
    sigaction(SIGUSR1, &caught, &previousUsr1);
    CXSpawnRequest request;
    request.m_executablePath = "/bin/cat";
    request.m_arguments = {"cat", "/proc/self/status"};
    request.m_mode = CXSpawnMode::Wait;
    CXResultCode result;
    int status = 0;
    const std::string text = RunCapturing(request, result, status);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    sigaction(SIGXFSZ, &previousFileSize, nullptr);
    sigaction(SIGHUP, &previousHup, nullptr);
    sigaction(SIGUSR1, &previousUsr1, nullptr);
    ASSERT_TRUE(result.IsOK());
    auto field = [&text](const char* name) {
        const size_t at = text.find(std::string("\n") + name + ":\t");
        return at == std::string::npos ? ~0ULL : std::stoull(text.substr(at + strlen(name) + 3, 16), nullptr, 16);
    };
    EXPECT_EQ(field("SigBlk"), 0u);
    EXPECT_EQ(field("SigIgn"), 1ULL << (SIGHUP - 1));
    EXPECT_EQ(field("SigCgt"), 0u);
}

TEST(CXSpawnTest, KeptChildOfAFailedStartHasEndedWithTheErrno)
{
    CXSpawnRequest request;
    request.m_executablePath = "/no/such/program";
    CXSpawnOutcome outcome;
    EXPECT_EQ(CXSpawn::Spawn(request, outcome), CXResultCode::NotFound);
    ASSERT_GT(outcome.m_pid, 0);
    int status = 0;
    ASSERT_TRUE(CXSpawn::WaitForChild(outcome.m_pid, status).IsOK());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ENOENT);
}

TEST(CXSpawnTest, NulInsideAStringIsRefused)
{
    CXSpawnRequest request = ShellRequest("exit 0", CXSpawnMode::Wait);
    request.m_arguments.push_back(CXString("a\0b", 3));
    CXSpawnOutcome outcome;
    EXPECT_EQ(CXSpawn::Spawn(request, outcome), CXResultCode::ParamErr);
}

TEST(CXSpawnTest, BareNameIsFoundOnTheSearchPath)
{
    CXSpawnRequest request;
    request.m_executablePath = "sh";
    request.m_searchPath = "::/no/such:/bin";
    request.m_arguments = {"sh", "-c", "exit 7"};
    request.m_mode = CXSpawnMode::Wait;
    CXSpawnOutcome outcome;
    ASSERT_TRUE(CXSpawn::Spawn(request, outcome).IsOK());
    EXPECT_EQ(WEXITSTATUS(outcome.m_waitStatus), 7);

    EXPECT_STREQ(CXSpawn::FindExecutable("sh", "/bin").GetCString(), "/bin/sh");
    EXPECT_EQ(CXSpawn::FindExecutable("../bin/sh", "/bin").GetLength(), 0u);
    // A folder is not a program.
    EXPECT_EQ(CXSpawn::FindExecutable("bin", "/").GetLength(), 0u);
}

TEST(CXSpawnTest, ChildDoesNotInheritOtherDescriptors)
{
    // A descriptor without close-on-exec, as code outside the framework may leave one.
    int leaked[2];
    ASSERT_EQ(pipe(leaked), 0);
    std::string script = "test -e /proc/self/fd/" + std::to_string(leaked[0]) + " && exit 1; exit 0";
    CXSpawnOutcome outcome;
    ASSERT_TRUE(CXSpawn::Spawn(ShellRequest(script.c_str(), CXSpawnMode::Wait), outcome).IsOK());
    EXPECT_EQ(WEXITSTATUS(outcome.m_waitStatus), 0);
    close(leaked[0]);
    close(leaked[1]);
}

TEST(CXSpawnTest, OnlyTheKeptDescriptorsReachTheChildBesidesTheStandardOnes)
{
    // Both ends made close-on-exec, as the framework makes its own: only the one named is handed on.
    int kept[2];
    ASSERT_EQ(pipe2(kept, O_CLOEXEC), 0);
    const std::string script = "test -e /proc/self/fd/" + std::to_string(kept[1]) + " || exit 1; test -e /proc/self/fd/" +
                               std::to_string(kept[0]) + " && exit 2; echo through >&" + std::to_string(kept[1]) + "; exit 0";
    CXSpawnRequest request = ShellRequest(script.c_str(), CXSpawnMode::Wait);
    request.m_keptDescriptors = {kept[1]};
    CXSpawnOutcome outcome;
    ASSERT_TRUE(CXSpawn::Spawn(request, outcome).IsOK());
    EXPECT_EQ(WEXITSTATUS(outcome.m_waitStatus), 0);
    close(kept[1]);
    EXPECT_EQ(ReadAll(kept[0]), "through\n");
    close(kept[0]);
    // A standard descriptor, or one that is not open, is no channel to keep.
    for (const int fd : {0, 2, kept[1]}) {
        request.m_keptDescriptors = {fd};
        EXPECT_EQ(CXSpawn::Spawn(request, outcome), CXResultCode::ParamErr) << fd;
    }
}

TEST(CXSpawnTest, StandardDescriptorsMayComeFromLowNumbers)
{
    // The child's output pipe end sits on descriptor 0 or 1 in the parent: moving it into place
    // must not be undone by another dup2.
    int savedIn = dup(0);
    ASSERT_GE(savedIn, 0);
    close(0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0); // takes 0 as its read end
    CXSpawnRequest request = ShellRequest("echo swapped", CXSpawnMode::Wait);
    request.m_stdoutFd = pipeFds[1];
    request.m_stdinFd = pipeFds[0];
    CXSpawnOutcome outcome;
    CXResultCode result = CXSpawn::Spawn(request, outcome);
    close(pipeFds[1]);
    std::string text = ReadAll(pipeFds[0]);
    close(pipeFds[0]);
    dup2(savedIn, 0);
    close(savedIn);
    EXPECT_TRUE(result.IsOK());
    EXPECT_EQ(text, "swapped\n");
}

TEST(CXSpawnTest, DetachedProgramRunsOnItsOwn)
{
    CXResultCode result;
    int status = 0;
    std::string text = RunCapturing(ShellRequest("echo detached", CXSpawnMode::Detach), result, status);
    EXPECT_TRUE(result.IsOK());
    EXPECT_EQ(text, "detached\n");

    CXSpawnRequest missing;
    missing.m_executablePath = "/no/such/program";
    missing.m_mode = CXSpawnMode::Detach;
    CXSpawnOutcome outcome;
    EXPECT_EQ(CXSpawn::Spawn(missing, outcome), CXResultCode::NotFound);
    EXPECT_EQ(outcome.m_pid, -1);
}

// A child in a session of its own has no controlling terminal and leads its own process group, so that
// nothing typed on the caller's terminal reaches it; one bound to its caller ends when the thread that
// started it ends, though it would run on by itself.
namespace {

struct SessionRow {
    const char* name;
    bool bound;
    bool asAnotherUser; // the change of user clears the kernel's bond: it is made after it
};
const SessionRow kSessionRows[] = {{"Free", false, false}, {"BoundToItsCaller", true, false}, {"BoundAsAnotherUser", true, true}};

class CXSpawnSessionTest : public ::testing::TestWithParam<SessionRow> {};

} // namespace

TEST_P(CXSpawnSessionTest, AKeptChildMayHaveASessionOfItsOwnAndEndWithItsCaller)
{
    const SessionRow& row = GetParam();
    if (row.asAnotherUser && geteuid() != 0)
        GTEST_SKIP() << "starting a child as another user needs root";
    {
        const bool bound = row.bound;
        CXSpawnRequest request;
        request.m_executablePath = "/bin/sleep";
        request.m_arguments = {"sleep", "600"};
        request.m_newSession = true;
        request.m_endWithCaller = bound;
        request.m_runAsUser = row.asAnotherUser;
        request.m_userID = 65534;
        CXSpawnOutcome outcome;
        CXResultCode started;
        // Started from a thread that ends at once.
        std::thread([&] { started = CXSpawn::Spawn(request, outcome); }).join();
        ASSERT_TRUE(started.IsOK()) << started.GetName();
        const pid_t child = outcome.m_pid;
        EXPECT_EQ(getsid(child), child);
        EXPECT_EQ(getpgid(child), child);
        siginfo_t info = {};
        int ended = -1;
        for (int i = 0; i < 3000; ++i) {
            info = {};
            ended = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
            if (ended != 0 || info.si_pid == child || !bound)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(ended, 0);
        if (bound) {
            EXPECT_EQ(info.si_pid, child) << "the child outlived the thread that started it";
            EXPECT_EQ(info.si_code, CLD_KILLED);
            EXPECT_EQ(info.si_status, SIGKILL);
        } else {
            EXPECT_EQ(info.si_pid, 0) << "a free child ended with its caller's thread";
        }
        (void)kill(child, SIGKILL);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CXSpawnSessionTest, ::testing::ValuesIn(kSessionRows),
                         [](const ::testing::TestParamInfo<SessionRow>& info) { return std::string(info.param.name); });

TEST(CXSpawnTest, RunsAsAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing the user needs root";
    passwd* nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user 'nobody'";
    // A thread of the caller that lives through the start.
    std::promise<void> go;
    uid_t otherThread = 1;
    std::thread other([&otherThread, started = go.get_future()]() mutable {
        started.wait();
        otherThread = geteuid();
    });
    CXSpawnRequest request = ShellRequest("id -u; id -G", CXSpawnMode::Wait);
    request.m_runAsUser = true;
    request.m_userID = nobody->pw_uid;
    CXResultCode result;
    int status = 0;
    std::string text = RunCapturing(request, result, status);
    go.set_value();
    other.join();
    // Only the child changed its user: the caller, and every thread of it, is still root.
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(otherThread, 0u);
    ASSERT_TRUE(result.IsOK());
    EXPECT_EQ(text.substr(0, text.find('\n')), std::to_string(nobody->pw_uid));
    // Root's supplementary groups are gone.
    EXPECT_EQ(text.find(" 0 "), std::string::npos);
    EXPECT_NE(text.substr(text.find('\n') + 1), "0\n");

    request.m_userID = 0x7ffffff0; // no such user
    CXSpawnOutcome outcome;
    EXPECT_EQ(CXSpawn::Spawn(request, outcome), CXResultCode::NotFound);
}

// A program given as a descriptor is the file that descriptor named, whatever its path names when the
// child starts it; the child takes on the request's user before it starts it, so that user's rights
// decide whether it may.
TEST(CXSpawnTest, AProgramGivenAsADescriptorIsTheFileItNamed)
{
    const std::string folder = CXTestMakeTemporaryFolder("cxspawn-fd-XXXXXX");
    const std::string program = folder + "/program";
    const auto copy = [](const char* from, const std::string& to, mode_t mode) {
        CXSpawnRequest request = ShellRequest("cp \"$0\" \"$1\" && chmod \"$2\" \"$1\"", CXSpawnMode::Wait);
        request.m_arguments.insert(request.m_arguments.end(), {from, to.c_str(), mode == 0700 ? "0700" : "0755"});
        CXSpawnOutcome outcome;
        return CXSpawn::Spawn(request, outcome).IsOK() && WIFEXITED(outcome.m_waitStatus) && WEXITSTATUS(outcome.m_waitStatus) == 0;
    };
    ASSERT_TRUE(copy("/bin/echo", program, 0755));
    const int fd = open(program.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(fd, 3);
    // Another program now lies at the path.
    ASSERT_TRUE(copy("/bin/true", folder + "/other", 0755));
    ASSERT_EQ(rename((folder + "/other").c_str(), program.c_str()), 0);
    CXSpawnRequest request;
    request.m_executablePath = program.c_str();
    request.m_executableFd = fd;
    request.m_arguments = {"echo", "the file the descriptor named"};
    request.m_mode = CXSpawnMode::Wait;
    CXResultCode result;
    int status = 0;
    EXPECT_EQ(RunCapturing(request, result, status), "the file the descriptor named\n");
    EXPECT_TRUE(result.IsOK());
    close(fd);

    CXSpawnOutcome outcome;
    request.m_executableFd = 1; // one of the standard three, which the start sets up
    EXPECT_EQ(CXSpawn::Spawn(request, outcome), CXResultCode::ParamErr);
    request.m_executableFd = 1000; // not open
    EXPECT_EQ(CXSpawn::Spawn(request, outcome), CXResultCode::ParamErr);

    passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (nobody) {
        // Root's own program, mode 0700: the child has taken nobody's rights before it starts it.
        const std::string roots = folder + "/roots";
        ASSERT_TRUE(copy("/bin/echo", roots, 0700));
        const int rootsFd = open(roots.c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(rootsFd, 3);
        request.m_executableFd = rootsFd;
        request.m_runAsUser = true;
        request.m_userID = nobody->pw_uid;
        EXPECT_EQ(CXSpawn::Spawn(request, outcome), CXResultCode::FromPosixErr(EACCES));
        close(rootsFd);
    }
    CXSpawnRequest clean = ShellRequest("rm -rf \"$0\"", CXSpawnMode::Wait);
    clean.m_arguments.push_back(folder.c_str());
    (void)CXSpawn::Spawn(clean, outcome);
}

// A program started in a session of its own leads it, and has no controlling terminal.
TEST(CXSpawnTest, ASessionOfItsOwnHasNoControllingTerminal)
{
    for (const bool own : {false, true}) {
        CXSpawnRequest request = ShellRequest("read line; cut -d' ' -f6,7 /proc/$$/stat", CXSpawnMode::Keep);
        request.m_newSession = own;
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        request.m_stdinFd = in[0];
        request.m_stdoutFd = out[1];
        CXSpawnOutcome outcome;
        ASSERT_TRUE(CXSpawn::Spawn(request, outcome).IsOK());
        close(in[0]);
        close(out[1]);
        const pid_t session = getsid(outcome.m_pid);
        ASSERT_EQ(write(in[1], "\n", 1), 1);
        close(in[1]);
        const std::string said = ReadAll(out[0]);
        close(out[0]);
        int status = 0;
        EXPECT_TRUE(CXSpawn::WaitForChild(outcome.m_pid, status).IsOK());
        if (own) {
            EXPECT_EQ(session, outcome.m_pid);
            EXPECT_EQ(said, std::to_string(outcome.m_pid) + " 0\n");
        } else {
            EXPECT_EQ(session, getsid(0));
        }
    }
}
