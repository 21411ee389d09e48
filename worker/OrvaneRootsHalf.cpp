#include "worker/OrvaneRootsHalf.h"

#include "worker/OrvaneElevation.h"
#include "worker/OrvaneWorker.h"
#include "foundation/CXDebug.h"
#include "foundation/CXTerminalText.h"
#include "platform/posix/CXDescriptorWrite.h"
#include "platform/posix/CXSpawn.h"
#include "system/CXLocalisedString.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace {

// The longest request: the worker's arguments, a path among them.
constexpr size_t kMaximumRequestBytes = 64 * 1024;
constexpr const char kRunWord[] = "run";
constexpr const char kCheckWord[] = "check";
constexpr const char kCheckedWord[] = "checked ";
// How long root's half waits for the worker's check of a target: a look-up answers in milliseconds;
// one in a file system that never answers is given up.
constexpr int kCheckDeadlineMs = 10000;
// How long root's half waits for a process of its own that it killed (a worker, a check) or for a
// window it killed: one in a file system's request that its server never answers does not end until
// the server answers, and root's half does not wait for it past this.
constexpr int kKilledEndMilliseconds = 2000;
constexpr const char kEndedWord[] = "ended ";
constexpr const char kRefusedWord[] = "refused ";
constexpr const char kKilledWord[] = "killed ";
// The name root's half's own lines begin with: the program the administrator started.
constexpr const char kWindowProgramName[] = "orvane-patcher";
// The longest root's half waits for its own output to take a piece of the window's before it drops
// the piece, and, once the window has ended, for the last of the window's output to be taken.
constexpr int kOutputWaitMilliseconds = 1000;
// How many pieces of the window's output root's half copies once the window has ended.
constexpr int kLastOutputPieces = 16;
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

int s_channel = -1;
std::string s_workerProgramForTesting;
int s_endBoundForTesting = 0;
int s_checkDeadlineForTesting = 0;
// Shared with the signal handler, which may run on any thread of the process: lock-free atomics,
// which a handler may touch, and which order the wake pipe's making before its use there.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> s_window{-1};
// The signal that asked root's half to end (0: none yet), and the pipe that wakes its wait for it.
std::atomic<int> s_endAsked{0};
std::atomic<int> s_wakeFd{-1};
// What started the road, as the launcher took it at its very start: the process that started it,
// watched by its pidfd, and the controlling terminal it was typed in, watched for its hang-up only
// (never read or written). -1: none watched.
int s_parentFd = -1;
int s_terminalFd = -1;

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

int CheckDeadline() { return s_checkDeadlineForTesting > 0 ? s_checkDeadlineForTesting : kCheckDeadlineMs; }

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
    // Forgets a child that has not ended (one killed in a wait the kernel does not break): it is not
    // reaped here, and once root's half's process ends it is nobody's but the system's.
    void Leave()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        pid = -1;
    }
    // Waits for the child's end at most until the deadline: true when it has ended.
    bool WaitUntil(int64_t deadline) const
    {
        while (!HasEnded()) {
            const int64_t left = deadline - NowMilliseconds();
            if (left <= 0)
                return false;
            pollfd ended = {fd, POLLIN, 0};
            if (fd < 0 || poll(&ended, 1, static_cast<int>(std::min<int64_t>(left, 100))) < 0)
                (void)poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left, 10)));
        }
        return true;
    }
    // Kills the child and reaps it when it ends within kKilledEndMilliseconds: its wait status, or -1
    // (not ended: left).
    int KillWithinBound()
    {
        if (pid <= 0)
            return -1;
        (void)kill(pid, SIGKILL);
        if (WaitUntil(NowMilliseconds() + kKilledEndMilliseconds))
            return Reap();
        CXDebugPrint("OrvaneRootsHalf> process %d, killed, has not ended within %d ms (a request to a file system that is not "
                     "answered): not waited for",
                     static_cast<int>(pid), kKilledEndMilliseconds);
        Leave();
        return -1;
    }
};

// Root's own output or error, to which root's half copies one of the window's pipes: written without
// waiting past a bound on what holds it (a terminal whose reader is stopped, a pipe nobody reads), and
// without what a terminal would take for a command (CXTerminalText, across the pipe's reads).
class RootsOutput {
public:
    explicit RootsOutput(int original) : m_original(original) { Open(); }
    ~RootsOutput() { Close(); }
    RootsOutput(const RootsOutput&) = delete;
    RootsOutput& operator=(const RootsOutput&) = delete;

    // Copies what the window wrote on its pipe from (non-blocking): what root's output has not taken by
    // the deadline is dropped. Closes the pipe at its end. Answers whether something came.
    bool CopyFrom(int& from, int64_t deadline)
    {
        char buffer[4096];
        ssize_t n;
        do
            n = read(from, buffer, sizeof buffer);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EAGAIN)
            return false;
        std::string shown;
        if (n <= 0) {
            close(from);
            from = -1;
            m_filter.Finish(shown);
            Write(shown.data(), shown.size(), deadline);
            return false;
        }
        m_filter.Add(buffer, static_cast<size_t>(n), shown);
        Write(shown.data(), shown.size(), deadline);
        return true;
    }

    // Writes what root's output takes by the deadline; the rest is dropped. Once a piece was dropped,
    // the next is given only what is taken at once, until one goes whole.
    void Write(const char* data, size_t size, int64_t deadline)
    {
        // Root's descriptor may have been given another file meanwhile: written to what it is now.
        struct stat now;
        if (m_original >= 0 && fstat(m_original, &now) == 0 &&
            (now.st_dev != m_file.st_dev || now.st_ino != m_file.st_ino || now.st_rdev != m_file.st_rdev)) {
            Close();
            Open();
        }
        if (m_stalled)
            deadline = 0;
        while (size > 0 && m_fd >= 0) {
            const ssize_t written = m_socket ? send(m_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : write(m_fd, data, size);
            if (written > 0) {
                data += written;
                size -= static_cast<size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const int64_t left = deadline - NowMilliseconds();
                pollfd ready = {m_fd, POLLOUT, 0};
                if (left > 0 && (poll(&ready, 1, static_cast<int>(left)) >= 0 || errno == EINTR))
                    continue;
                m_stalled = true;
                return;
            }
            // Gone (no reader, a hung-up terminal): nothing more goes there.
            Close();
        }
        m_stalled = size > 0;
    }

private:
    void Open()
    {
        m_file = {};
        if (m_original < 0 || fstat(m_original, &m_file) != 0)
            return;
        if (S_ISSOCK(m_file.st_mode)) {
            m_fd = m_original;
            m_socket = true;
            return;
        }
        if (!S_ISFIFO(m_file.st_mode) && !S_ISCHR(m_file.st_mode)) {
            m_fd = m_original; // a file takes what it is given
            return;
        }
        // A terminal or a pipe: written through a description of root's half's own that does not wait.
        // Root's own descriptor stays as it is: its flags are shared with whoever else holds it (the
        // shell that started the program).
        const int fd = open(("/proc/self/fd/" + std::to_string(m_original)).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat opened;
        if (fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == m_file.st_dev && opened.st_ino == m_file.st_ino &&
            opened.st_rdev == m_file.st_rdev) {
            m_fd = fd;
            m_own = true;
            return;
        }
        if (fd >= 0)
            close(fd);
        CXDebugPrint("OrvaneRootsHalf> descriptor %d cannot be written without waiting (%s): the window's output to it is dropped",
                     m_original, strerror(errno));
    }
    void Close()
    {
        if (m_own)
            close(m_fd);
        m_fd = -1;
        m_own = false;
        m_socket = false;
    }

    const int m_original;
    struct stat m_file = {};
    int m_fd = -1;
    bool m_own = false;
    bool m_socket = false;
    bool m_stalled = false;
    CXTerminalText m_filter{CXTerminalText::Shown::Replaced, "\n\t"};
};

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

// Starts the worker's program (the worker, or its check) with these arguments on in, out and errors
// (-1: root's half's own): its process id, or -1 when it could not be started. The program runs in a
// session of its own, so that nothing typed on root's terminal reaches it but through root's half, and
// it ends when root's half's process does, however that ends.
pid_t StartWorkersProgram(const std::vector<std::string>& arguments, int in, int out, int errors)
{
    CXSpawnRequest request;
    request.m_executablePath = s_workerProgramForTesting.empty() ? "/proc/self/exe" : s_workerProgramForTesting.c_str();
    request.m_arguments.push_back(OrvaneWorker::kProgramName);
    for (const std::string& argument : arguments)
        request.m_arguments.push_back(CXString(argument.c_str()));
    request.m_stdinFd = in;
    request.m_stdoutFd = out;
    request.m_stderrFd = errors;
    request.m_mode = CXSpawnMode::Keep;
    request.m_newSession = true;
    request.m_endWithCaller = true;
    CXSpawnOutcome outcome;
    const CXResultCode started = CXSpawn::Spawn(request, outcome);
    if (started.IsFailure()) {
        int status = 0;
        if (outcome.m_pid > 0)
            (void)CXSpawn::WaitForChild(outcome.m_pid, status);
        CXDebugPrint("OrvaneRootsHalf> cannot start the worker's program (%s)", started.GetName());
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

std::string Unchecked() { return std::string(kRefusedWord) + "the target could not be checked"; }

// The worker's check of a target (OrvaneWorker::CheckTarget) for the window, in a process of its own:
// the worker's program in its check mode, which writes its answer on a pipe and ends. Root's half
// waits for the answer within the check's deadline, never in a file system itself: a target in a
// user's file system that never answers stalls the check's process, which is then killed, and root's
// half answers that the target could not be checked. A check killed so and not ended yet (a request
// the file system's server holds does not end with a kill) takes the place of the next: a check asked
// for meanwhile is answered at once as not made, so that a window cannot pile up root's processes.
// A process started by a new program, not a fork of root's half: its threads' locks stay its own.
struct Check {
    Child process;
    int answer = -1; // the answer's pipe, until the answer is given (-1: given)
    bool killed = false;
    std::string text;
    int64_t deadline = 0;

    bool IsWaitedFor() const { return answer >= 0; }

    // Starts the check of the arguments (taken already): false when it could not be started.
    bool Start(const std::vector<std::string>& arguments)
    {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0)
            return false;
        const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
        std::vector<std::string> checked = {OrvaneRootsHalf::kCheckOption};
        checked.insert(checked.end(), arguments.begin(), arguments.end());
        const pid_t pid = nothing >= 0 ? StartWorkersProgram(checked, nothing, pipeEnds[1], nothing) : -1;
        close(pipeEnds[1]);
        if (nothing >= 0)
            close(nothing);
        if (pid <= 0) {
            close(pipeEnds[0]);
            return false;
        }
        (void)fcntl(pipeEnds[0], F_SETFL, fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
        process.Watch(pid);
        killed = false;
        answer = pipeEnds[0];
        text.clear();
        deadline = NowMilliseconds() + CheckDeadline();
        return true;
    }

    // Reads what the check wrote: its answer once it is whole (the pipe's end), else empty.
    std::string Read()
    {
        char buffer[4096];
        ssize_t n;
        do
            n = read(answer, buffer, sizeof buffer);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EAGAIN)
            return std::string();
        if (n > 0 && text.size() + static_cast<size_t>(n) <= kMaximumRequestBytes) {
            text.append(buffer, static_cast<size_t>(n));
            return std::string();
        }
        close(answer);
        answer = -1;
        // Its answer said, the check's process ends by itself: waited for within the bound, else
        // killed and, while it has not ended, in the next one's place.
        if (process.WaitUntil(NowMilliseconds() + kKilledEndMilliseconds))
            (void)process.Reap();
        else
            killed = kill(process.pid, SIGKILL) == 0;
        if (n == 0 && text.compare(0, strlen(kCheckedWord), kCheckedWord) == 0)
            return text;
        CXDebugPrint("OrvaneRootsHalf> the check ended without its answer");
        return Unchecked();
    }

    // The check's deadline passed without its answer: it is killed, and answered as not made.
    std::string GiveUp()
    {
        close(answer);
        answer = -1;
        killed = kill(process.pid, SIGKILL) == 0;
        CXDebugPrint("OrvaneRootsHalf> the check of the target did not answer within %d ms", CheckDeadline());
        return Unchecked();
    }
};

// The check's answer, in the worker's program's check mode: what the worker's run with these (stage-1)
// arguments would say of its target before it changes anything, empty when it takes it.
CXString AnswerCheck(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv = {OrvaneWorker::kProgramName};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    OrvaneWorker::Options options;
    (void)OrvaneWorker::ParseArguments(static_cast<int>(argv.size()), argv.data(), options); // checked already
    return OrvaneWorker::CheckTarget(options);
}

// Answers one request of the window's: refused at once, or its worker or its check started (then
// worker or check watches it, and the answer comes at its end). The request's descriptors are closed
// here either way.
std::string TakeRequest(const std::string& text, std::vector<int>& fds, Child& worker, Check& check)
{
    const std::vector<std::string> fields = SplitFields(text);
    std::string answer;
    if (!fields.empty() && fields.front() == kCheckWord) {
        // What the target page must know of a folder its user may not look into: the worker's own
        // check of the target the same request would run on, with root's rules, and nothing more.
        const std::vector<std::string> arguments(fields.begin() + 1, fields.end());
        const CXString refusal = fds.empty() ? OrvaneRootsHalf::CheckRequest(arguments) : CXString("descriptors came with a check");
        if (!refusal.IsEmpty())
            answer = std::string(kRefusedWord) + refusal.GetCString();
        else if (check.process.pid > 0 && !check.process.HasEnded())
            answer = Unchecked(); // one killed still holds its place
        else {
            if (check.process.pid > 0)
                (void)check.process.Reap();
            if (!check.Start(arguments))
                answer = Unchecked();
        }
    } else if (fields.empty() || fields.front() != kRunWord || fds.size() != 2 || !IsPipeOrSocket(fds[0]) || !IsPipeOrSocket(fds[1])) {
        answer = std::string(kRefusedWord) + "not a request to run the worker with its input and output";
    } else {
        const std::vector<std::string> arguments(fields.begin() + 1, fields.end());
        const CXString refusal = OrvaneRootsHalf::CheckRequest(arguments);
        if (!refusal.IsEmpty()) {
            answer = std::string(kRefusedWord) + refusal.GetCString();
        } else {
            const pid_t pid = StartWorkersProgram(arguments, fds[0], fds[1], -1);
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

// One line of root's half's own on root's error output.
void SayLine(RootsOutput& errors, const CXString& line)
{
    const std::string text = std::string(kWindowProgramName) + ": " + line.GetCString() + "\n";
    errors.Write(text.data(), text.size(), NowMilliseconds() + kOutputWaitMilliseconds);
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

// The value of kStartedByOption, "PIDFD,TERMINAL" ("-" for none): a process's pidfd and a terminal's
// descriptor (a character device: one hung up already is no terminal to isatty), each what it says it
// is; taken close-on-exec.
bool TakeStarter(const std::string& text, int& parent, int& terminal)
{
    struct stat st;
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    const std::string first = text.substr(0, comma), second = text.substr(comma + 1);
    if ((first != "-" && (!ParseDescriptor(first, parent) ||
                          (syscall(SYS_pidfd_send_signal, parent, 0, nullptr, 0) != 0 && errno != ESRCH))) ||
        (second != "-" && (!ParseDescriptor(second, terminal) || fstat(terminal, &st) != 0 || !S_ISCHR(st.st_mode))) ||
        (parent >= 0 && parent == terminal))
        return false;
    for (const int fd : {parent, terminal})
        if (fd >= 0)
            (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
    return true;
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
    // The launcher blocked them from the window's start on (OrvaneLauncher): one that came since is
    // passed on now.
    sigset_t ends;
    sigemptyset(&ends);
    for (const int signal : kEndSignals)
        sigaddset(&ends, signal);
    (void)sigprocmask(SIG_UNBLOCK, &ends, nullptr);
    // Root's own output that went away ends the copy, not root's half.
    ignore.sa_handler = SIG_IGN;
    (void)sigaction(SIGPIPE, &ignore, &pipeBefore);
    for (const int fd : {output, errors})
        if (fd >= 0)
            (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    RootsOutput rootsOutput(STDOUT_FILENO), rootsErrors(STDERR_FILENO);

    Child windowChild, worker;
    Check check;
    windowChild.Watch(window);
    bool windowEnded = false, workerKilled = false, windowKilled = false;
    int64_t windowEndedAt = 0, endAskedAt = 0, workerKilledAt = 0, windowKilledAt = 0;
    std::string text;
    std::vector<int> fds;
    for (;;) {
        const int64_t now = NowMilliseconds();
        if (!windowEnded && windowChild.HasEnded()) {
            windowEnded = true;
            windowEndedAt = now;
        }
        if (!windowEnded && windowKilled && now - windowKilledAt >= kKilledEndMilliseconds) {
            // Killed, the window has not ended (a wait of its own in a file system of its user's):
            // root's half goes on as if it had, and does not wait for it.
            windowEnded = true;
            windowEndedAt = now;
            windowChild.Leave();
        }
        if (worker.pid > 0 && worker.HasEnded()) {
            const std::string answer = DescribeWorkerEnd(worker.Reap());
            // A window that does not read its answers, or went, learns nothing more: root's half never
            // waits for it to take one.
            if (channel >= 0)
                (void)SendPacket(channel, answer, nullptr, 0, MSG_DONTWAIT);
        }
        if (windowEnded && workerKilled && worker.pid > 0 && now - workerKilledAt >= kKilledEndMilliseconds) {
            CXDebugPrint("OrvaneRootsHalf> the worker, killed, has not ended within %d ms: not waited for", kKilledEndMilliseconds);
            worker.Leave();
        }
        if (windowEnded && worker.pid <= 0)
            break;
        if (check.IsWaitedFor() && now >= check.deadline) {
            const std::string answer = check.GiveUp();
            if (channel >= 0)
                (void)SendPacket(channel, answer, nullptr, 0, MSG_DONTWAIT);
        }
        if (s_endAsked != 0 && endAskedAt == 0)
            endAskedAt = now;
        int wait = -1;
        const auto until = [&wait, now](int64_t at) {
            const int left = at > now ? static_cast<int>(at - now) : 0;
            wait = wait < 0 ? left : std::min(wait, left);
        };
        const auto bound = [&until](int64_t since) { until(since + EndBound()); };
        if (windowEnded && worker.pid > 0 && !workerKilled) {
            if (now - windowEndedAt >= EndBound()) {
                // The window is gone and its worker runs on (an input that never ends): killed, it
                // leaves what it did whole for the same road run again.
                (void)kill(worker.pid, SIGKILL);
                workerKilled = true;
                workerKilledAt = now;
                SayLine(rootsErrors, CXLocalisedStringOr("$orvane_roots_half_worker_stopped_line",
                                            "the administrator's worker still ran $1 s after the window had ended and was "
                                            "stopped: the same road run again finishes or reverts its work",
                                            CXString(std::to_string((EndBound() + 999) / 1000).c_str())));
            } else {
                bound(windowEndedAt);
            }
        }
        if (workerKilled && worker.pid > 0)
            until(workerKilledAt + kKilledEndMilliseconds);
        if (check.IsWaitedFor())
            until(check.deadline);
        if (!windowEnded && endAskedAt != 0 && !windowKilled) {
            if (now - endAskedAt >= EndBound()) {
                // Asked to end, the window did not (a stopped one, or one that ignores it).
                (void)kill(window, SIGKILL);
                windowKilled = true;
                windowKilledAt = now;
            } else {
                bound(endAskedAt);
            }
        }
        if (windowKilled && !windowEnded)
            until(windowKilledAt + kKilledEndMilliseconds);

        pollfd watched[8];
        nfds_t count = 0;
        const auto add = [&watched, &count](int fd, short events) -> pollfd* {
            if (fd < 0)
                return nullptr;
            watched[count] = {fd, events, 0};
            return &watched[count++];
        };
        pollfd* woken = add(wake[0], POLLIN);
        pollfd* parentGone = add(windowEnded ? -1 : s_parentFd, POLLIN);
        pollfd* hungUp = add(windowEnded ? -1 : s_terminalFd, 0);
        (void)add(windowEnded ? -1 : windowChild.fd, POLLIN);
        (void)add(worker.pid > 0 ? worker.fd : -1, POLLIN);
        // One worker or check at a time: a request while one runs waits for it.
        pollfd* asked = add(worker.pid > 0 || check.IsWaitedFor() || windowEnded ? -1 : channel, POLLIN);
        pollfd* checked = add(check.answer, POLLIN);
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
        // The end of what started the road ends it as a logout does: the window is sent a hang-up.
        for (auto [watch, fd] : {std::pair{parentGone, &s_parentFd}, std::pair{hungUp, &s_terminalFd}})
            if (watch && watch->revents) {
                close(*fd);
                *fd = -1;
                PassOnToTheWindow(SIGHUP);
            }
        if (printed && printed->revents)
            (void)rootsOutput.CopyFrom(output, NowMilliseconds() + kOutputWaitMilliseconds);
        if (said && said->revents)
            (void)rootsErrors.CopyFrom(errors, NowMilliseconds() + kOutputWaitMilliseconds);
        if (checked && checked->revents) {
            const std::string answer = check.Read();
            if (!answer.empty() && channel >= 0)
                (void)SendPacket(channel, answer, nullptr, 0, MSG_DONTWAIT);
        }
        if (asked && asked->revents) {
            if (!ReceivePacket(channel, text, fds)) {
                // Every holder of the window's end closed it: no more requests, but root's half
                // ends with the window process, not with the channel.
                close(channel);
                channel = -1;
            } else {
                const std::string answer = TakeRequest(text, fds, worker, check);
                if (!answer.empty())
                    (void)SendPacket(channel, answer, nullptr, 0, MSG_DONTWAIT);
            }
        }
    }
    // What the window said last, as far as it is there now and up to a bound: a process the window
    // left behind may hold its pipes and write on, and root's half waits for none of it, nor for a
    // terminal that does not take it.
    const int64_t lastOutput = NowMilliseconds() + kOutputWaitMilliseconds;
    for (int piece = 0; piece < kLastOutputPieces && output >= 0 && rootsOutput.CopyFrom(output, lastOutput); ++piece) {
    }
    for (int piece = 0; piece < kLastOutputPieces && errors >= 0 && rootsErrors.CopyFrom(errors, lastOutput); ++piece) {
    }
    for (const int fd : {output, errors, channel, check.answer})
        if (fd >= 0)
            close(fd);
    check.answer = -1;
    (void)worker.KillWithinBound();
    if (check.process.pid > 0 && check.process.HasEnded())
        (void)check.process.Reap();
    else if (check.process.pid > 0 && check.killed)
        check.process.Leave(); // given up already
    else
        (void)check.process.KillWithinBound();
    const int status = windowChild.pid > 0 ? windowChild.Reap() : -1;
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
        SayLine(rootsErrors, CXLocalisedStringOr("$orvane_roots_half_window_signal_line", "the window was ended by a signal ($1)",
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
    if (strcmp(argv[1], kCheckOption) == 0) {
        // The check of a target root's half asked for: its answer on the standard output.
        const std::vector<std::string> arguments(argv + 2, argv + argc);
        const CXString refusal = CheckRequest(arguments);
        if (!refusal.IsEmpty()) {
            fprintf(stderr, "%s: %s\n", OrvaneWorker::kProgramName, refusal.GetCString());
            code = OrvaneWorker::kExitRefused;
            return true;
        }
        const CXString answer = AnswerCheck(arguments);
        code = CXWriteAll(STDOUT_FILENO, std::string(kCheckedWord) + answer.GetCString()) ? OrvaneWorker::kExitSucceeded
                                                                                           : OrvaneWorker::kExitFailed;
        return true;
    }
    const std::string serve = OptionValue(argv[1], kServeOption);
    if (serve.empty())
        return false;
    const std::string window = argc >= 3 && argc <= 5 ? OptionValue(argv[2], kWindowOption) : std::string();
    const long pid = window.empty() || window.find_first_not_of("0123456789") != std::string::npos ? 0 : atol(window.c_str());
    // The window's output and error pipes, and what started the road, when it was given them.
    int output = -1, errors = -1, parent = -1, terminal = -1;
    bool optionsTaken = true;
    for (int i = 3; i < argc && optionsTaken; ++i) {
        if (const std::string pipes = OptionValue(argv[i], kOutputOption); !pipes.empty() && i == 3) {
            const size_t comma = pipes.find(',');
            optionsTaken = comma != std::string::npos && ParseDescriptor(pipes.substr(0, comma), output) &&
                           ParseDescriptor(pipes.substr(comma + 1), errors) && output != errors;
        } else {
            optionsTaken = i == argc - 1 && TakeStarter(OptionValue(argv[i], kStartedByOption), parent, terminal);
        }
    }
    // Only the program that started the window as its own child serves it: a run that merely names a
    // process (through pkexec, say) serves nothing.
    siginfo_t child = {};
    const auto oneOfTheOthers = [&](int handed) { return handed >= 0 && (handed == fd || handed == output || handed == errors); };
    if (!ParseDescriptor(serve, fd) || pid <= 0 || geteuid() != 0 || !optionsTaken || fd == output || fd == errors ||
        oneOfTheOthers(parent) || oneOfTheOthers(terminal) ||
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
    // The end of the process that started the road (sudo, su, root's shell) and a hang-up of the
    // terminal it was typed in are watched from the descriptors the launcher took at its very start:
    // an end that came before this moment is seen all the same.
    s_parentFd = parent;
    s_terminalFd = terminal;
    code = Serve(fd, static_cast<pid_t>(pid), output, errors);
    for (int* watched : {&s_parentFd, &s_terminalFd}) {
        if (*watched >= 0)
            close(*watched);
        *watched = -1;
    }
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

void OrvaneRootsHalf::SetCheckDeadlineForTesting(int milliseconds) { s_checkDeadlineForTesting = milliseconds; }

void OrvaneRootsHalf::ForgetChannelForTesting() { s_channel = -1; }
