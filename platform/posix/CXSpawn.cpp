#include "platform/posix/CXSpawn.h"

#include "platform/posix/CXPasswordEntry.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

extern char** environ;

const char* const kCXSpawnDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

namespace {

// Everything the child needs, prepared before fork: after fork only async-signal-safe calls are
// allowed in the child (another thread may have held the allocator's lock at that moment).
struct ChildPlan {
    const char* path = nullptr;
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
    int errorFd = -1;
    int highestFd = 1024;
};

bool HasInnerNul(const CXString& text) { return strlen(text.GetCString()) != text.GetLength(); }

[[noreturn]] void ChildFail(const ChildPlan& plan, int error)
{
    // The parent reads the number from the error pipe; the exit status carries it as well.
    ssize_t ignored = write(plan.errorFd, &error, sizeof error);
    (void)ignored;
    _exit(error & 0xFF);
}

void MarkDescriptorsCloseOnExec(const ChildPlan& plan)
{
#if defined(CLOSE_RANGE_CLOEXEC)
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    // Older kernels: flag one descriptor after the other up to the highest the parent could have.
    for (int fd = 3; fd < plan.highestFd; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            (void)fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

[[noreturn]] void RunChild(const ChildPlan& plan)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across execve; the framework ignores SIGPIPE for its sockets,
    // which a program like cat must not inherit.
    struct sigaction defaultAction;
    memset(&defaultAction, 0, sizeof defaultAction);
    defaultAction.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaultAction, nullptr);

    if (plan.detach) {
        setsid();
        pid_t grandchild = fork();
        if (grandchild < 0)
            ChildFail(plan, errno);
        if (grandchild > 0)
            _exit(0);
    }

    // Sources that sit on 0..2 themselves would be overwritten by an earlier dup2: move them up.
    int fds[3] = {plan.fds[0], plan.fds[1], plan.fds[2]};
    for (int target = 0; target < 3; ++target) {
        if (fds[target] >= 0 && fds[target] < 3) {
            int moved = fcntl(fds[target], F_DUPFD_CLOEXEC, 3);
            if (moved < 0)
                ChildFail(plan, errno);
            fds[target] = moved;
        }
    }
    for (int target = 0; target < 3; ++target) {
        if (fds[target] >= 0 && dup2(fds[target], target) < 0)
            ChildFail(plan, errno);
    }
    MarkDescriptorsCloseOnExec(plan);

    if (plan.workingDirectory && chdir(plan.workingDirectory) != 0)
        ChildFail(plan, errno);
    if (plan.switchUser) {
        if (setgroups(plan.groupCount, plan.groups) != 0 || setgid(plan.gid) != 0 || setuid(plan.uid) != 0)
            ChildFail(plan, errno);
    }
    execve(plan.path, plan.argv, plan.envp);
    ChildFail(plan, errno);
}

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

    if (request.m_executablePath.GetLength() == 0 || HasInnerNul(request.m_executablePath) ||
        HasInnerNul(request.m_searchPath) || HasInnerNul(request.m_workingDirectory))
        return CXResultCode::ParamErr;
    for (const CXString& argument : request.m_arguments)
        if (HasInnerNul(argument))
            return CXResultCode::ParamErr;
    for (const CXString& entry : request.m_environment)
        if (HasInnerNul(entry))
            return CXResultCode::ParamErr;

    CXString path = request.m_executablePath;
    if (!strchr(path.GetCString(), '/')) {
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
    plan.argv = argv.data();
    plan.envp = request.m_environment.empty() ? environ : envp.data();
    plan.workingDirectory = request.m_workingDirectory.GetLength() ? request.m_workingDirectory.GetCString() : nullptr;
    plan.fds[0] = request.m_stdinFd;
    plan.fds[1] = request.m_stdoutFd;
    plan.fds[2] = request.m_stderrFd;
    plan.detach = request.m_mode == CXSpawnMode::Detach;
    plan.highestFd = HighestDescriptor();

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

    pid_t pid = fork();
    if (pid == 0)
        RunChild(plan);
    int forkError = errno;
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
