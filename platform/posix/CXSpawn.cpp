#include "platform/posix/CXSpawn.h"

#include "platform/posix/CXPasswordEntry.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

extern char** environ;

const char* const kCXSpawnDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

namespace {

// The child is not a fork: it is started with the caller's memory (CLONE_VM), on a stack of its
// own, and the calling thread waits until it has started its program or failed (CLONE_VFORK). A
// fork would mark every page of the caller copy-on-write, and each thread of the caller, the window's
// among them, would then take a fault on the next write to each page it touches.
//
// So the child may change nothing but its own stack: everything it needs is prepared before the
// start, and it calls only async-signal-safe functions that act on itself alone. Its signal
// handlers are the caller's code on the caller's memory: the caller blocks every signal over the
// start and the child sets caught signals back to their default before it unblocks them.
constexpr size_t kChildStackBytes = 64 * 1024;

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

// Everything the child needs, prepared before the start.
struct ChildPlan {
    const char* path = nullptr;
    // The program's file, when it is started from a descriptor (-1: path).
    int programFd = -1;
    bool newSession = false;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workingDirectory = nullptr;
    int fds[3] = {-1, -1, -1};
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    const gid_t* groups = nullptr;
    size_t groupCount = 0;
    bool detach = false;
    // The caller's process, which the child ends with (0: none).
    pid_t endWith = 0;
    // Detach: the top of the stack the program's own process starts on.
    char* grandchildStack = nullptr;
    // The C library's clone (LibraryClone), for the child and, detached, the program's own process.
    CloneFunction startClone = nullptr;
    int errorFd = -1;
    int highestFd = 1024;
    const int* kept = nullptr;
    size_t keptCount = 0;
};

bool HasInnerNul(const CXString& text) { return strlen(text.GetCString()) != text.GetLength(); }

// What the child runs is not instrumented and reaches the kernel directly: a sanitizer's wrappers
// (of dup2, close, sigaction, _exit) keep their books in the caller's memory, which the child shares.
#define KOLM_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))

// The C library's own clone, looked up in the C library itself, past any wrapper in front of it. The
// thread sanitizer wraps clone and takes every clone for a fork: its wrapper runs its after-fork
// steps in the child (the process is marked as forked, its record of the descriptors reset, the
// calling thread's counts wound back) and, since this child shares the caller's memory, on the
// caller's own books; the caller then runs its after-fork steps on top. Through the wrapper, the
// calling thread's locks go unseen from then on (a hand-over under a lock with another thread is
// reported as a race) and a thread started afterwards is refused.
CloneFunction LibraryClone()
{
    static const CloneFunction s_clone = [] {
        if (void* library = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD)) {
            auto found = reinterpret_cast<CloneFunction>(dlsym(library, "clone"));
            dlclose(library);
            if (found)
                return found;
        }
        return static_cast<CloneFunction>(&clone);
    }();
    return s_clone;
}

// The kernel's own record of a signal's action, as rt_sigaction reads and writes it (the C
// library's struct sigaction is laid out differently).
struct KernelSignalAction {
    void (*handler)(int) = SIG_DFL;
    unsigned long flags = 0;
    void (*restorer)() = nullptr;
    unsigned long mask = 0;
};
#if !defined(__x86_64__) && !defined(__aarch64__)
#error "KernelSignalAction: check the kernel's sigaction layout on this architecture"
#endif
constexpr unsigned long kKernelSignalSetBytes = sizeof(unsigned long);
constexpr int kKernelSignalCount = 64;

[[noreturn]] KOLM_CHILD_CODE void ChildExit(int status)
{
    for (;;)
        syscall(SYS_exit_group, status);
}

[[noreturn]] KOLM_CHILD_CODE void ChildFail(const ChildPlan& plan, int error)
{
    // The parent reads the number from the error pipe; the exit status carries it as well.
    (void)syscall(SYS_write, plan.errorFd, &error, sizeof error);
    ChildExit(error & 0xFF);
}

KOLM_CHILD_CODE void MarkDescriptorsCloseOnExec(const ChildPlan& plan)
{
#if defined(CLOSE_RANGE_CLOEXEC) && defined(SYS_close_range)
    if (syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    // Older kernels: flag one descriptor after the other up to the highest the parent could have.
    for (int fd = 3; fd < plan.highestFd; ++fd) {
        long flags = syscall(SYS_fcntl, fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            (void)syscall(SYS_fcntl, fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

[[noreturn]] KOLM_CHILD_CODE void RunProgram(const ChildPlan& plan)
{
    // Sources that sit on 0..2 themselves would be overwritten by an earlier dup2: move them up.
    int fds[3] = {plan.fds[0], plan.fds[1], plan.fds[2]};
    for (int target = 0; target < 3; ++target) {
        if (fds[target] >= 0 && fds[target] < 3) {
            long moved = syscall(SYS_fcntl, fds[target], F_DUPFD_CLOEXEC, 3);
            if (moved < 0)
                ChildFail(plan, errno);
            fds[target] = static_cast<int>(moved);
        }
    }
    // Each source is 3 or above by now, never its own target.
    for (int target = 0; target < 3; ++target) {
        if (fds[target] >= 0 && syscall(SYS_dup3, fds[target], target, 0) < 0)
            ChildFail(plan, errno);
    }
    MarkDescriptorsCloseOnExec(plan);
    for (size_t i = 0; i < plan.keptCount; ++i)
        if (syscall(SYS_fcntl, plan.kept[i], F_SETFD, 0) != 0)
            ChildFail(plan, errno);

    if (plan.workingDirectory && syscall(SYS_chdir, plan.workingDirectory) != 0)
        ChildFail(plan, errno);
    // The C library's setuid and friends would change every thread of what they take for their
    // process: here, the caller's threads.
    if (plan.switchUser) {
        if (syscall(SYS_setgroups, plan.groupCount, plan.groups) != 0 || syscall(SYS_setgid, plan.gid) != 0 ||
            syscall(SYS_setuid, plan.uid) != 0)
            ChildFail(plan, errno);
    }
    if (plan.endWith != 0) {
        // After the change of user, which clears it. Set before the caller is looked at: a caller
        // that ended in between is seen as gone.
        if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
            ChildFail(plan, errno);
        if (syscall(SYS_getppid) != plan.endWith)
            ChildExit(SIGKILL + 128);
    }
    if (plan.programFd >= 0)
        syscall(SYS_execveat, plan.programFd, "", plan.argv, plan.envp, AT_EMPTY_PATH);
    else
        syscall(SYS_execve, plan.path, plan.argv, plan.envp);
    ChildFail(plan, errno);
}

KOLM_CHILD_CODE int StartProgram(void* plan) { RunProgram(*static_cast<const ChildPlan*>(plan)); }

[[noreturn]] KOLM_CHILD_CODE void RunChild(const ChildPlan& plan)
{
    // Every signal is blocked here (the caller's doing). A handler of the caller must not run in the
    // child, and execve would reset it anyway: it is reset now, then everything is unblocked. An
    // ignored signal stays ignored across execve, except SIGPIPE and SIGXFSZ: the framework ignores
    // them for its sockets and its writes (a write past the file-size limit fails with EFBIG, which it
    // says), and a program like cat, or the product it starts, must not inherit that.
    const KernelSignalAction defaultAction;
    for (int signal = 1; signal <= kKernelSignalCount; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP)
            continue;
        KernelSignalAction current;
        if (syscall(SYS_rt_sigaction, signal, nullptr, &current, kKernelSignalSetBytes) != 0)
            continue;
        if (current.handler != SIG_DFL && (current.handler != SIG_IGN || signal == SIGPIPE || signal == SIGXFSZ))
            (void)syscall(SYS_rt_sigaction, signal, &defaultAction, nullptr, kKernelSignalSetBytes);
    }
    const unsigned long none = 0;
    (void)syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSignalSetBytes);

    if (plan.newSession && syscall(SYS_setsid) < 0)
        ChildFail(plan, errno);
    if (plan.detach) {
        (void)syscall(SYS_setsid);
        // The program's own process, started the same way; this one ends once it has started.
        auto* shared = const_cast<ChildPlan*>(&plan);
        if (plan.startClone(StartProgram, plan.grandchildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, shared) < 0)
            ChildFail(plan, errno);
        ChildExit(0);
    }
    RunProgram(plan);
}

KOLM_CHILD_CODE int StartChild(void* plan) { RunChild(*static_cast<const ChildPlan*>(plan)); }

// The user's primary group and supplementary groups; false when the user is unknown.
bool LookUpUser(uid_t uid, gid_t& gid, std::vector<gid_t>& groups)
{
    CXPasswordEntry entry;
    if (!entry.Read(uid) || !entry.Get()->pw_name)
        return false;
    const passwd* found = entry.Get();
    gid = found->pw_gid;
    int count = 32;
    for (int tries = 0; tries < 8; ++tries) {
        groups.assign(static_cast<size_t>(count), 0);
        int wanted = count;
        if (getgrouplist(found->pw_name, gid, groups.data(), &wanted) >= 0) {
            groups.resize(static_cast<size_t>(wanted));
            return true;
        }
        count = wanted > count ? wanted : count * 2;
    }
    // A user in more groups than we care to list still gets the primary group.
    groups.assign(1, gid);
    return true;
}

int HighestDescriptor()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return limit.rlim_cur > 65536 ? 65536 : static_cast<int>(limit.rlim_cur);
    return 65536;
}

// Reads the child's start failure: 0 when the program started (the pipe closed on execve).
int ReadChildError(int fd)
{
    int error = 0;
    size_t got = 0;
    while (got < sizeof error) {
        ssize_t n = read(fd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got == sizeof error ? (error ? error : EIO) : 0;
}

} // namespace

CXResultCode CXSpawn::Spawn(const CXSpawnRequest& request, CXSpawnOutcome& outcome)
{
    outcome = CXSpawnOutcome();

    const bool fromFd = request.m_executableFd >= 0;
    if (fromFd && (request.m_executableFd < 3 || fcntl(request.m_executableFd, F_GETFD) < 0))
        return CXResultCode::ParamErr;
    if ((!fromFd && request.m_executablePath.GetLength() == 0) || HasInnerNul(request.m_executablePath) ||
        HasInnerNul(request.m_searchPath) || HasInnerNul(request.m_workingDirectory))
        return CXResultCode::ParamErr;
    for (const CXString& argument : request.m_arguments)
        if (HasInnerNul(argument))
            return CXResultCode::ParamErr;
    for (const CXString& entry : request.m_environment)
        if (HasInnerNul(entry))
            return CXResultCode::ParamErr;
    // A kept descriptor below 3 would be one of the three the request sets up, or lost to them.
    for (const int fd : request.m_keptDescriptors)
        if (fd < 3 || fcntl(fd, F_GETFD) < 0)
            return CXResultCode::ParamErr;

    CXString path = request.m_executablePath;
    if (!fromFd && !strchr(path.GetCString(), '/')) {
        const char* searchPath =
            request.m_searchPath.GetLength() ? request.m_searchPath.GetCString() : kCXSpawnDefaultSearchPath;
        path = FindExecutable(request.m_executablePath.GetCString(), searchPath);
        if (path.GetLength() == 0)
            return CXResultCode::NotFound;
    }

    std::vector<char*> argv;
    if (request.m_arguments.empty()) {
        argv.push_back(const_cast<char*>(request.m_executablePath.GetCString()));
    } else {
        for (const CXString& argument : request.m_arguments)
            argv.push_back(const_cast<char*>(argument.GetCString()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const CXString& entry : request.m_environment)
        envp.push_back(const_cast<char*>(entry.GetCString()));
    envp.push_back(nullptr);

    ChildPlan plan;
    plan.path = path.GetCString();
    plan.programFd = request.m_executableFd;
    plan.newSession = request.m_newSession && request.m_mode != CXSpawnMode::Detach;
    plan.argv = argv.data();
    plan.envp = request.m_environment.empty() ? environ : envp.data();
    plan.workingDirectory = request.m_workingDirectory.GetLength() ? request.m_workingDirectory.GetCString() : nullptr;
    plan.fds[0] = request.m_stdinFd;
    plan.fds[1] = request.m_stdoutFd;
    plan.fds[2] = request.m_stderrFd;
    plan.detach = request.m_mode == CXSpawnMode::Detach;
    plan.endWith = request.m_endWithCaller && !plan.detach ? getpid() : 0;
    plan.highestFd = HighestDescriptor();
    plan.kept = request.m_keptDescriptors.data();
    plan.keptCount = request.m_keptDescriptors.size();

    std::vector<gid_t> groups;
    if (request.m_runAsUser && (request.m_userID != geteuid() || request.m_userID != getuid())) {
        if (!LookUpUser(request.m_userID, plan.gid, groups))
            return CXResultCode::NotFound;
        plan.switchUser = true;
        plan.uid = request.m_userID;
        plan.groups = groups.data();
        plan.groupCount = groups.size();
    }

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return CXResultCode::FromPosixErr(errno);
    plan.errorFd = errorPipe[1];

    // The child's stack, and below it the grandchild's when the program is detached.
    const size_t stackBytes = plan.detach ? 2 * kChildStackBytes : kChildStackBytes;
    void* stack = mmap(nullptr, stackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        int mapError = errno;
        close(errorPipe[0]);
        close(errorPipe[1]);
        return CXResultCode::FromPosixErr(mapError);
    }
    char* stackTop = static_cast<char*>(stack) + stackBytes;
    plan.grandchildStack = plan.detach ? static_cast<char*>(stack) + kChildStackBytes : nullptr;
    plan.startClone = LibraryClone();
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    // Returns once the child has started its program or ended.
    pid_t pid = plan.startClone(StartChild, stackTop, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    munmap(stack, stackBytes);
    close(errorPipe[1]);
    if (pid < 0) {
        close(errorPipe[0]);
        return CXResultCode::FromPosixErr(forkError);
    }
    int childError = ReadChildError(errorPipe[0]);
    close(errorPipe[0]);

    switch (request.m_mode) {
    case CXSpawnMode::Keep:
        outcome.m_pid = pid;
        break;
    case CXSpawnMode::Wait: {
        int status = 0;
        CXResultCode waited = WaitForChild(pid, status);
        if (childError == 0 && waited.IsFailure())
            return waited;
        outcome.m_waitStatus = status;
        break;
    }
    case CXSpawnMode::Detach: {
        // The intermediate child ends at once; the program itself belongs to nobody.
        int status = 0;
        (void)WaitForChild(pid, status); // its status says nothing the error pipe did not
        break;
    }
    }
    return childError ? CXResultCode::FromPosixErr(childError) : CXResultCode(CXResultCode::OK);
}

CXResultCode CXSpawn::WaitForChild(pid_t pid, int& waitStatus)
{
    waitStatus = 0;
    if (pid <= 0)
        return CXResultCode::ParamErr;
    for (;;) {
        pid_t got = waitpid(pid, &waitStatus, 0);
        if (got == pid)
            return CXResultCode::OK;
        if (got < 0 && errno == EINTR)
            continue;
        return CXResultCode::FromPosixErr(got < 0 ? errno : ECHILD);
    }
}

void CXSpawn::SplitArgumentList(const CXStringArgument& line, std::vector<CXString>& arguments)
{
    const char* text = line.GetText();
    unsigned long length = line.GetLength();
    unsigned long i = 0;
    std::string argument;
    while (i < length) {
        char c = text[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        argument.clear();
        bool quoted = c == '"';
        if (quoted)
            ++i;
        while (i < length) {
            c = text[i];
            if (quoted ? c == '"' : (c == ' ' || c == '\t'))
                break;
            if (c == '\\' && i + 1 < length) {
                argument.push_back(text[i + 1]);
                i += 2;
                continue;
            }
            argument.push_back(c);
            ++i;
        }
        // Step over the closing quote; a blank that ended an unquoted argument is skipped above.
        if (quoted && i < length)
            ++i;
        arguments.emplace_back(argument.data(), static_cast<unsigned long>(argument.size()));
    }
}

CXString CXSpawn::FindExecutable(const char* name, const char* searchPath)
{
    if (!name || !*name || strchr(name, '/') || !searchPath)
        return CXString();
    const char* start = searchPath;
    for (;;) {
        const char* end = strchr(start, ':');
        size_t length = end ? static_cast<size_t>(end - start) : strlen(start);
        if (length) {
            std::string candidate(start, length);
            if (candidate.back() != '/')
                candidate.push_back('/');
            candidate += name;
            struct stat st;
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return CXString(candidate.c_str(), static_cast<unsigned long>(candidate.size()));
        }
        if (!end)
            return CXString();
        start = end + 1;
    }
}

CXString CXSpawn::SignalName(int signal)
{
    const char* name = signal > 0 ? sigabbrev_np(signal) : nullptr;
    return name ? CXString((std::string("SIG") + name).c_str()) : CXString(std::to_string(signal).c_str());
}
