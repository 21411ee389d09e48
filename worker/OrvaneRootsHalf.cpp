#include "worker/OrvaneRootsHalf.h"

#include "worker/OrvaneElevation.h"
#include "worker/OrvaneWorker.h"
#include "foundation/CXDebug.h"
#include "platform/posix/CXSpawn.h"
#include "system/CXLocalisedString.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <mutex>
#include <memory>
#include <condition_variable>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// The longest request: the worker's arguments, a path among them.
constexpr size_t kMaximumRequestBytes = 64 * 1024;
constexpr const char kRunWord[] = "run";
constexpr const char kCheckWord[] = "check";
constexpr const char kCheckedWord[] = "checked ";
// How long root's half waits for the worker's check of a target: a look-up answers in milliseconds;
// one in a file system that never answers is given up.
constexpr int kCheckDeadlineMs = 10000;
constexpr const char kEndedWord[] = "ended ";
constexpr const char kRefusedWord[] = "refused ";
constexpr const char kKilledWord[] = "killed ";
// The name root's half's own lines begin with: the program the administrator started.
constexpr const char kWindowProgramName[] = "orvane-patcher";
// The longest root's half waits for its own output to take a piece of the window's before it drops
// the copy.
constexpr int kOutputWaitMilliseconds = 1000;
// How many pieces of the window's output root's half copies once the window has ended.
constexpr int kLastOutputPieces = 16;
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

int s_channel = -1;
std::string s_workerProgramForTesting;
int s_endBoundForTesting = 0;
// Shared with the signal handler, which may run on any thread of the process: lock-free atomics,
// which a handler may touch, and which order the wake pipe's making before its use there.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> s_window{-1};
// The signal that asked root's half to end (0: none yet), and the pipe that wakes its wait for it.
std::atomic<int> s_endAsked{0};
std::atomic<int> s_wakeFd{-1};
// The process that started root's half, watched by its pidfd (-1: none watched).
int s_parentFd = -1;

void PassOnToTheWindow(int signal)
{
    const int saved = errno;
    if (const int window = s_window.load(); window > 0)
        (void)kill(static_cast<pid_t>(window), signal);
    s_endAsked = signal;
    if (const int wake = s_wakeFd.load(); wake >= 0)
        (void)!write(wake, "", 1);
    errno = saved;
}

int EndBound() { return s_endBoundForTesting > 0 ? s_endBoundForTesting : OrvaneRootsHalf::kEndBoundMilliseconds; }

int64_t NowMilliseconds()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A child of root's half, watched by its pidfd (without one, by looking now and then) and waited for
// without being reaped until its end is taken.
struct Child {
    pid_t pid = -1;
    int fd = -1;

    void Watch(pid_t child)
    {
        pid = child;
        fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    }
    bool HasEnded() const
    {
        if (pid <= 0)
            return true;
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno != EINTR; // nothing left to wait for
        return info.si_pid == pid;
    }
    // Reaps the child that has ended: its wait status, -1 when it could not be had.
    int Reap()
    {
        int status = 0;
        const bool reaped = !CXSpawn::WaitForChild(pid, status).IsFailure();
        if (fd >= 0)
            close(fd);
        fd = -1;
        pid = -1;
        return reaped ? status : -1;
    }
};

// Writes a piece of the window's output to root's: waits for root's output a bounded time, and once
// that output has stalled only takes what it takes at once; what it does not take is dropped.
void WriteBounded(int to, const char* data, size_t size, bool& stalled)
{
    while (size > 0) {
        pollfd p = {to, POLLOUT, 0};
        int ready;
        do
            ready = poll(&p, 1, stalled ? 0 : kOutputWaitMilliseconds);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0 || (p.revents & POLLOUT) == 0) {
            stalled = true;
            return;
        }
        stalled = false;
        // Small pieces: a terminal that says it takes more takes at least this much without waiting.
        const ssize_t written = write(to, data, size < 256 ? size : 256);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// Copies what the window wrote on one of its pipes (non-blocking) to root's: closes the pipe at its
// end. Answers whether something came.
bool CopyOut(int& from, int to, bool& stalled)
{
    char buffer[4096];
    ssize_t n;
    do
        n = read(from, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN)
        return false;
    if (n <= 0) {
        close(from);
        from = -1;
        return false;
    }
    // The window is the user's: it writes nothing to root's terminal that a terminal would take for
    // a command (an escape sequence, a C1 control in UTF-8).
    for (ssize_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(buffer[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
            buffer[i] = '?';
        else if (c == 0xc2 && i + 1 < n && static_cast<unsigned char>(buffer[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(buffer[i + 1]) <= 0x9f)
            buffer[i] = buffer[i + 1] = '?';
    }
    WriteBounded(to, buffer, static_cast<size_t>(n), stalled);
    return true;
}

bool SendPacket(int channel, const std::string& text, const int* fds, size_t count, int flags = 0)
{
    iovec part{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(count * sizeof(int));
        memcpy(CMSG_DATA(header), fds, count * sizeof(int));
    }
    ssize_t sent;
    do
        sent = sendmsg(channel, &message, MSG_NOSIGNAL | flags);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(text.size());
}

// One packet: its text and the descriptors that came with it (every one received, also past what
// the caller wants, so that none is left open unseen). False at the end of the channel or on an error.
bool ReceivePacket(int channel, std::string& text, std::vector<int>& fds)
{
    text.assign(kMaximumRequestBytes + 1, '\0');
    fds.clear();
    iovec part{text.data(), text.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do
        received = recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            fds.push_back(fd);
        }
    }
    if (received <= 0) {
        for (const int fd : fds)
            close(fd);
        fds.clear();
        return false;
    }
    // A cut packet or cut descriptors are no request: answered as refused, not run.
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0)
        text.clear();
    else
        text.resize(static_cast<size_t>(received));
    return true;
}

std::vector<std::string> SplitFields(const std::string& text)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

bool IsPipeOrSocket(int fd)
{
    // A descriptor of a path only (O_PATH) names a pipe or a socket without being one to read or
    // write: fstat answers for it all the same.
    const int flags = fcntl(fd, F_GETFL);
    struct stat st;
    return flags >= 0 && (flags & O_PATH) == 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Starts the worker with the request's arguments on in and out: its process id, or -1 when it could
// not be started.
pid_t StartWorker(const std::vector<std::string>& arguments, int in, int out)
{
    CXSpawnRequest request;
    request.m_executablePath = s_workerProgramForTesting.empty() ? "/proc/self/exe" : s_workerProgramForTesting.c_str();
    request.m_arguments.push_back(OrvaneWorker::kProgramName);
    for (const std::string& argument : arguments)
        request.m_arguments.push_back(CXString(argument.c_str()));
    request.m_stdinFd = in;
    request.m_stdoutFd = out;
    request.m_mode = CXSpawnMode::Keep;
    CXSpawnOutcome outcome;
    const CXResultCode started = CXSpawn::Spawn(request, outcome);
    if (started.IsFailure()) {
        int status = 0;
        if (outcome.m_pid > 0)
            (void)CXSpawn::WaitForChild(outcome.m_pid, status);
        CXDebugPrint("OrvaneRootsHalf> cannot start the worker (%s)", started.GetName());
        return -1;
    }
    return outcome.m_pid;
}

// The answer to the window for a worker's wait status.
std::string DescribeWorkerEnd(int status)
{
    if (status >= 0 && WIFSIGNALED(status))
        return kKilledWord + std::to_string(WTERMSIG(status));
    return kEndedWord + std::to_string(status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : OrvaneWorker::kExitFailed);
}

// A check of a target that has not ended yet: its answer, once there is one.
struct PendingCheck {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::string answer;
};
std::shared_ptr<PendingCheck> s_pendingCheck;

// The worker's check of the request's target on its road (OrvaneWorker::CheckTarget), on a thread of its own that
// root's half waits for within kCheckDeadlineMs: a target in a user's file system that never answers
// stalls that thread, never root's half, which answers that the target could not be checked and takes
// no further check while it waits (such a wait ends with the process, the kernel ends it as it ends a
// killed one). A thread rather than a child: a child forked beside other threads may find a lock held
// that it needs (the debug channel's, the allocator's). The answer, or a refusal.
std::string CheckWithinTheDeadline(const std::vector<std::string>& arguments)
{
    const std::string unchecked = std::string(kRefusedWord) + "the target could not be checked";
    if (s_pendingCheck) {
        const std::lock_guard<std::mutex> lock(s_pendingCheck->mutex);
        if (!s_pendingCheck->done)
            return unchecked;
    }
    std::vector<const char*> argv = {OrvaneWorker::kProgramName};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    OrvaneWorker::Options options;
    (void)OrvaneWorker::ParseArguments(static_cast<int>(argv.size()), argv.data(), options); // checked already
    const auto check = std::make_shared<PendingCheck>();
    s_pendingCheck = check;
    std::thread([check, options] {
        const CXString refusal = OrvaneWorker::CheckTarget(options);
        const std::lock_guard<std::mutex> lock(check->mutex);
        check->answer = std::string(kCheckedWord) + refusal.GetCString();
        check->done = true;
        check->ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(check->mutex);
    if (!check->ended.wait_for(lock, std::chrono::milliseconds(kCheckDeadlineMs), [&] { return check->done; }))
        return unchecked;
    return check->answer;
}

// Answers one request of the window's: refused at once, or its worker started (then worker watches
// it and the answer comes at its end). The request's descriptors are closed here either way.
std::string TakeRequest(const std::string& text, std::vector<int>& fds, Child& worker)
{
    const std::vector<std::string> fields = SplitFields(text);
    std::string answer;
    if (!fields.empty() && fields.front() == kCheckWord) {
        // What the target page must know of a folder its user may not look into: the worker's own
        // check of the target the same request would run on, with root's rules, and nothing more.
        const std::vector<std::string> arguments(fields.begin() + 1, fields.end());
        const CXString refusal = fds.empty() ? OrvaneRootsHalf::CheckRequest(arguments) : CXString("descriptors came with a check");
        answer = refusal.IsEmpty() ? CheckWithinTheDeadline(arguments) : std::string(kRefusedWord) + refusal.GetCString();
    } else if (fields.empty() || fields.front() != kRunWord || fds.size() != 2 || !IsPipeOrSocket(fds[0]) || !IsPipeOrSocket(fds[1])) {
        answer = std::string(kRefusedWord) + "not a request to run the worker with its input and output";
    } else {
        const std::vector<std::string> arguments(fields.begin() + 1, fields.end());
        const CXString refusal = OrvaneRootsHalf::CheckRequest(arguments);
        if (!refusal.IsEmpty()) {
            answer = std::string(kRefusedWord) + refusal.GetCString();
        } else {
            const pid_t pid = StartWorker(arguments, fds[0], fds[1]);
            if (pid > 0)
                worker.Watch(pid);
            else
                answer = std::string(kRefusedWord) + "the worker could not be started";
        }
    }
    // The worker holds its own copies: root's half keeps none of what the window handed it.
    for (const int fd : fds)
        close(fd);
    fds.clear();
    if (!answer.empty())
        CXDebugPrint("OrvaneRootsHalf> %s", answer.c_str());
    return answer;
}

void SayLine(const CXString& line)
{
    fprintf(stderr, "%s: %s\n", kWindowProgramName, line.GetCString());
    fflush(stderr);
}

std::string OptionValue(const char* argument, const char* option)
{
    const size_t length = strlen(option);
    return argument && strncmp(argument, option, length) == 0 ? std::string(argument + length) : std::string();
}

bool ParseDescriptor(const std::string& text, int& fd)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    fd = atoi(text.c_str());
    return fd >= 3;
}

} // namespace

CXString OrvaneRootsHalf::CheckRequest(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv = {OrvaneWorker::kProgramName};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    OrvaneWorker::Options options;
    const CXString refusal = OrvaneWorker::ParseArguments(static_cast<int>(argv.size()), argv.data(), options);
    if (!refusal.IsEmpty())
        return refusal;
    // Only what the window's pages start: the first stage, which makes its own copy where it needs one.
    if (options.stage != 1 || options.selfDelete)
        return CXLocalisedStringOr("$orvane_roots_half_refused", "The request to run the worker as '$1' is not one a window makes.",
                                   CXString(OrvaneWorker::kProgramName));
    return CXString();
}

int OrvaneRootsHalf::Serve(int channel, pid_t window, int output, int errors)
{
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        wake[0] = wake[1] = -1;
    s_wakeFd = wake[1];
    s_window = window;
    struct sigaction pass = {}, ignore = {}, before[std::size(kEndSignals)] = {}, pipeBefore = {};
    pass.sa_handler = PassOnToTheWindow;
    sigemptyset(&pass.sa_mask);
    for (size_t i = 0; i < std::size(kEndSignals); ++i)
        (void)sigaction(kEndSignals[i], &pass, &before[i]);
    // Root's own output that went away ends the copy, not root's half.
    ignore.sa_handler = SIG_IGN;
    (void)sigaction(SIGPIPE, &ignore, &pipeBefore);
    for (const int fd : {output, errors})
        if (fd >= 0)
            (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool stalled[2] = {false, false};

    Child windowChild, worker;
    windowChild.Watch(window);
    bool windowEnded = false, workerKilled = false, windowKilled = false;
    int64_t windowEndedAt = 0, endAskedAt = 0;
    std::string text;
    std::vector<int> fds;
    for (;;) {
        const int64_t now = NowMilliseconds();
        if (!windowEnded && windowChild.HasEnded()) {
            windowEnded = true;
            windowEndedAt = now;
        }
        if (worker.pid > 0 && worker.HasEnded()) {
            const std::string answer = DescribeWorkerEnd(worker.Reap());
            // A window that does not read its answers, or went, learns nothing more: root's half never
            // waits for it to take one.
            if (channel >= 0)
                (void)SendPacket(channel, answer, nullptr, 0, MSG_DONTWAIT);
        }
        if (windowEnded && worker.pid <= 0)
            break;
        if (s_endAsked != 0 && endAskedAt == 0)
            endAskedAt = now;
        int wait = -1;
        const auto bound = [&wait, now](int64_t since) {
            const int64_t left = since + EndBound() - now;
            wait = wait < 0 ? static_cast<int>(left > 0 ? left : 0) : std::min(wait, static_cast<int>(left > 0 ? left : 0));
        };
        if (windowEnded && worker.pid > 0 && !workerKilled) {
            if (now - windowEndedAt >= EndBound()) {
                // The window is gone and its worker runs on (an input that never ends): killed, it
                // leaves what it did whole for the same road run again.
                (void)kill(worker.pid, SIGKILL);
                workerKilled = true;
                SayLine(CXLocalisedStringOr("$orvane_roots_half_worker_stopped_line",
                                            "the administrator's worker still ran $1 s after the window had ended and was "
                                            "stopped: the same road run again finishes or reverts its work",
                                            CXString(std::to_string((EndBound() + 999) / 1000).c_str())));
            } else {
                bound(windowEndedAt);
            }
        }
        if (!windowEnded && endAskedAt != 0 && !windowKilled) {
            if (now - endAskedAt >= EndBound()) {
                // Asked to end, the window did not (a stopped one, or one that ignores it).
                (void)kill(window, SIGKILL);
                windowKilled = true;
            } else {
                bound(endAskedAt);
            }
        }

        pollfd watched[7];
        nfds_t count = 0;
        const auto add = [&watched, &count](int fd, short events) -> pollfd* {
            if (fd < 0)
                return nullptr;
            watched[count] = {fd, events, 0};
            return &watched[count++];
        };
        pollfd* woken = add(wake[0], POLLIN);
        pollfd* parentGone = add(windowEnded ? -1 : s_parentFd, POLLIN);
        (void)add(windowEnded ? -1 : windowChild.fd, POLLIN);
        (void)add(worker.pid > 0 ? worker.fd : -1, POLLIN);
        // One worker at a time: a request while one runs waits for it.
        pollfd* asked = add(worker.pid > 0 || windowEnded ? -1 : channel, POLLIN);
        pollfd* printed = add(output, POLLIN);
        pollfd* said = add(errors, POLLIN);
        if ((!windowEnded && windowChild.fd < 0) || (worker.pid > 0 && worker.fd < 0))
            wait = wait < 0 ? 100 : std::min(wait, 100); // no pidfd: looked at now and then
        if (poll(watched, count, wait) < 0 && errno != EINTR)
            break;
        if (woken && (woken->revents & POLLIN)) {
            char drained[64];
            while (read(wake[0], drained, sizeof drained) > 0) {
            }
        }
        if (parentGone && parentGone->revents) {
            close(s_parentFd);
            s_parentFd = -1;
            PassOnToTheWindow(SIGHUP);
        }
        if (printed && printed->revents)
            (void)CopyOut(output, STDOUT_FILENO, stalled[0]);
        if (said && said->revents)
            (void)CopyOut(errors, STDERR_FILENO, stalled[1]);
        if (asked && asked->revents) {
            if (!ReceivePacket(channel, text, fds)) {
                // Every holder of the window's end closed it: no more requests, but root's half
                // ends with the window process, not with the channel.
                close(channel);
                channel = -1;
            } else {
                const std::string answer = TakeRequest(text, fds, worker);
                if (!answer.empty())
                    (void)SendPacket(channel, answer, nullptr, 0, MSG_DONTWAIT);
            }
        }
    }
    // What the window said last, as far as it is there now and up to a bound: a process the window
    // left behind may hold its pipes and write on, and root's half waits for none of it.
    for (int piece = 0; piece < kLastOutputPieces && output >= 0 && CopyOut(output, STDOUT_FILENO, stalled[0]); ++piece) {
    }
    for (int piece = 0; piece < kLastOutputPieces && errors >= 0 && CopyOut(errors, STDERR_FILENO, stalled[1]); ++piece) {
    }
    for (const int fd : {output, errors, channel})
        if (fd >= 0)
            close(fd);
    if (worker.pid > 0) {
        (void)kill(worker.pid, SIGKILL);
        (void)worker.Reap();
    }
    const int status = windowChild.Reap();
    s_window = -1;
    for (size_t i = 0; i < std::size(kEndSignals); ++i)
        (void)sigaction(kEndSignals[i], &before[i], nullptr);
    (void)sigaction(SIGPIPE, &pipeBefore, nullptr);
    s_wakeFd = -1;
    s_endAsked = 0;
    for (const int fd : wake)
        if (fd >= 0)
            close(fd);
    if (status >= 0 && WIFSIGNALED(status))
        SayLine(CXLocalisedStringOr("$orvane_roots_half_window_signal_line", "the window was ended by a signal ($1)",
                                    CXSpawn::SignalName(WTERMSIG(status))));
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : OrvaneWorker::kExitFailed;
}

int OrvaneRootsHalf::Relay(int channel, const std::vector<std::string>& arguments, int in, int out, int* killedBy)
{
    if (killedBy)
        *killedBy = 0;
    std::string request = kRunWord;
    for (const std::string& argument : arguments) {
        request.push_back('\0');
        request += argument;
    }
    const int fds[2] = {in, out};
    if (request.size() > kMaximumRequestBytes || !SendPacket(channel, request, fds, 2)) {
        fprintf(stderr, "%s: cannot reach the administrator's instance: %s\n", OrvaneWorker::kProgramName, strerror(errno));
        return OrvaneWorker::kExitFailed;
    }
    std::string answer;
    std::vector<int> received;
    if (!ReceivePacket(channel, answer, received)) {
        fprintf(stderr, "%s: the administrator's instance ended before the worker did\n", OrvaneWorker::kProgramName);
        return OrvaneWorker::kExitFailed;
    }
    for (const int fd : received)
        close(fd);
    if (answer.compare(0, strlen(kEndedWord), kEndedWord) == 0) {
        const std::string code = answer.substr(strlen(kEndedWord));
        if (!code.empty() && code.size() <= 3 && code.find_first_not_of("0123456789") == std::string::npos)
            return atoi(code.c_str());
    }
    if (answer.compare(0, strlen(kKilledWord), kKilledWord) == 0) {
        const std::string signal = answer.substr(strlen(kKilledWord));
        if (!signal.empty() && signal.size() <= 2 && signal.find_first_not_of("0123456789") == std::string::npos &&
            atoi(signal.c_str()) > 0 && atoi(signal.c_str()) < NSIG) {
            if (killedBy)
                *killedBy = atoi(signal.c_str());
            return OrvaneWorker::kExitFailed;
        }
    }
    fprintf(stderr, "%s: %s\n", OrvaneWorker::kProgramName, answer.c_str());
    return OrvaneWorker::kExitRefused;
}

bool OrvaneRootsHalf::AskCheck(int channel, const std::vector<std::string>& arguments, CXString& refusal)
{
    std::string request = kCheckWord;
    for (const std::string& argument : arguments) {
        request.push_back('\0');
        request += argument;
    }
    std::string answer;
    std::vector<int> received;
    if (request.size() > kMaximumRequestBytes || !SendPacket(channel, request, nullptr, 0) ||
        !ReceivePacket(channel, answer, received))
        return false;
    for (const int fd : received)
        close(fd);
    if (answer.compare(0, strlen(kCheckedWord), kCheckedWord) != 0) {
        CXDebugPrint("OrvaneRootsHalf> the check of the target was not answered: %s", answer.c_str());
        return false;
    }
    refusal = CXString(answer.c_str() + strlen(kCheckedWord));
    return true;
}

bool OrvaneRootsHalf::RunMode(int argc, const char* const* argv, int& code)
{
    if (argc < 2)
        return false;
    int fd = -1;
    if (const std::string through = OptionValue(argv[1], kThroughOption); !through.empty()) {
        if (!ParseDescriptor(through, fd)) {
            fprintf(stderr, "%s: '%s' names no channel\n", OrvaneWorker::kProgramName, kThroughOption);
            code = OrvaneWorker::kExitRefused;
            return true;
        }
        const std::vector<std::string> arguments(argv + 2, argv + argc);
        int killedBy = 0;
        code = Relay(fd, arguments, STDIN_FILENO, STDOUT_FILENO, &killedBy);
        if (killedBy > 0) {
            // The relay ends as the worker did, as pkexec's child would be seen to: by its signal.
            struct sigaction plain = {};
            plain.sa_handler = SIG_DFL;
            sigemptyset(&plain.sa_mask);
            (void)sigaction(killedBy, &plain, nullptr);
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, killedBy);
            (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
            (void)raise(killedBy);
        }
        return true;
    }
    const std::string serve = OptionValue(argv[1], kServeOption);
    if (serve.empty())
        return false;
    const std::string window = argc == 3 || argc == 4 ? OptionValue(argv[2], kWindowOption) : std::string();
    const long pid = window.empty() || window.find_first_not_of("0123456789") != std::string::npos ? 0 : atol(window.c_str());
    // The window's output and error pipes, when it was given them.
    int output = -1, errors = -1;
    bool outputsNamed = argc == 3;
    if (argc == 4) {
        const std::string pipes = OptionValue(argv[3], kOutputOption);
        const size_t comma = pipes.find(',');
        outputsNamed = comma != std::string::npos && ParseDescriptor(pipes.substr(0, comma), output) &&
                       ParseDescriptor(pipes.substr(comma + 1), errors) && output != errors;
    }
    // Only the program that started the window as its own child serves it: a run that merely names a
    // process (through pkexec, say) serves nothing.
    siginfo_t child = {};
    if (!ParseDescriptor(serve, fd) || pid <= 0 || geteuid() != 0 || !outputsNamed || fd == output || fd == errors ||
        waitid(P_PID, static_cast<id_t>(pid), &child, WEXITED | WNOHANG | WNOWAIT) != 0) {
        fprintf(stderr, "%s: refusing to serve a window it did not start\n", OrvaneWorker::kProgramName);
        code = OrvaneWorker::kExitRefused;
        return true;
    }
    // What killed runs of the road left in root's places goes before the window can ask anything: a
    // road that ends before any worker (nothing left to remove, a refusal) takes it too.
    OrvaneElevation::RemoveWhatKilledRunsLeftAtRoadStart();
    // Its lines in the language the rest of the road speaks, from its own configuration.
    (void)OrvaneWorker::ReadConfigurationAndTexts();
    // The end of the process that started root's half (sudo, su) is a hang-up: the window is told to
    // end. Watched as a process (all its threads), and looked at again once the watch is in place.
    const pid_t parent = getppid();
    s_parentFd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
    if (getppid() != parent) {
        if (s_parentFd >= 0)
            close(s_parentFd);
        s_parentFd = -1;
        s_endAsked = SIGHUP;
        (void)kill(static_cast<pid_t>(pid), SIGHUP);
    }
    code = Serve(fd, static_cast<pid_t>(pid), output, errors);
    if (s_parentFd >= 0)
        close(s_parentFd);
    s_parentFd = -1;
    return true;
}

void OrvaneRootsHalf::TakeChannel(int fd)
{
    s_channel = -1;
    ucred peer{};
    socklen_t size = sizeof peer;
    int type = 0;
    socklen_t typeSize = sizeof type;
    if (fd < 3 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_SEQPACKET ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != 0) {
        CXDebugPrint("OrvaneRootsHalf> descriptor %d is no channel to root's half: ignored", fd);
        return;
    }
    // Not handed on to anything this window starts, but for the relay, which is given it by number.
    (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
    s_channel = fd;
}

void OrvaneRootsHalf::TakeChannel(const std::string& descriptor)
{
    int fd = -1;
    if (ParseDescriptor(descriptor, fd))
        TakeChannel(fd);
}

int OrvaneRootsHalf::GetChannel() { return s_channel; }

void OrvaneRootsHalf::SetWorkerProgramForTesting(const std::string& path) { s_workerProgramForTesting = path; }

void OrvaneRootsHalf::SetEndBoundForTesting(int milliseconds) { s_endBoundForTesting = milliseconds; }

void OrvaneRootsHalf::ForgetChannelForTesting() { s_channel = -1; }
