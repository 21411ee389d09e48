#include "worker/OrvaneRootsHalf.h"

#include "worker/OrvaneWorker.h"
#include "foundation/CXDebug.h"
#include "platform/posix/CXSpawn.h"
#include "system/CXLocalisedString.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// The longest request: the worker's arguments, a path among them.
constexpr size_t kMaximumRequestBytes = 64 * 1024;
constexpr const char kRunWord[] = "run";
constexpr const char kCheckWord[] = "check";
constexpr const char kCheckedWord[] = "checked ";
// How long root's half waits for the worker's check of a target: a look-up answers in milliseconds;
// one in a file system that never answers is ended.
constexpr int kCheckDeadlineMs = 10000;
constexpr const char kEndedWord[] = "ended ";
constexpr const char kRefusedWord[] = "refused ";

int s_channel = -1;
std::string s_workerProgramForTesting;
volatile sig_atomic_t s_window = -1;

void PassOnToTheWindow(int signal)
{
    const int saved = errno;
    if (s_window > 0)
        (void)kill(static_cast<pid_t>(s_window), signal);
    errno = saved;
}

bool SendPacket(int channel, const std::string& text, const int* fds, size_t count)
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
        sent = sendmsg(channel, &message, MSG_NOSIGNAL);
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
    struct stat st;
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Runs the worker with the request's arguments on in and out and answers its exit status (a signal:
// kExitFailed), or -1 when it could not be started.
int RunWorker(const std::vector<std::string>& arguments, int in, int out)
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
    int status = 0;
    if (outcome.m_pid > 0)
        (void)CXSpawn::WaitForChild(outcome.m_pid, status);
    if (started.IsFailure()) {
        CXDebugPrint("OrvaneRootsHalf> cannot start the worker (%s)", started.GetName());
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : OrvaneWorker::kExitFailed;
}

// A check of a target that has not ended yet: its answer, once there is one.
struct PendingCheck {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::string answer;
};
std::shared_ptr<PendingCheck> s_pendingCheck;

// The worker's check of the request's target (OrvaneWorker::CheckTarget), on a thread of its own that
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
    std::thread([check, target = options.target, uninstall = options.uninstall] {
        const CXString refusal = OrvaneWorker::CheckTarget(target, uninstall);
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

int OrvaneRootsHalf::Serve(int channel, pid_t window)
{
    s_window = window;
    struct sigaction pass = {};
    pass.sa_handler = PassOnToTheWindow;
    sigemptyset(&pass.sa_mask);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        (void)sigaction(signal, &pass, nullptr);
    std::string text;
    std::vector<int> fds;
    while (ReceivePacket(channel, text, fds)) {
        const std::vector<std::string> fields = SplitFields(text);
        std::string answer;
        if (!fields.empty() && fields.front() == kCheckWord) {
            // What the target page must know of a folder its user may not look into: the worker's own
            // check of the target the same request would run on, with root's rules, and nothing more.
            const std::vector<std::string> arguments(fields.begin() + 1, fields.end());
            const CXString refusal = fds.empty() ? CheckRequest(arguments) : CXString("descriptors came with a check");
            answer = refusal.IsEmpty() ? CheckWithinTheDeadline(arguments) : std::string(kRefusedWord) + refusal.GetCString();
        } else if (fields.empty() || fields.front() != kRunWord || fds.size() != 2 || !IsPipeOrSocket(fds[0]) || !IsPipeOrSocket(fds[1])) {
            answer = std::string(kRefusedWord) + "not a request to run the worker with its input and output";
        } else {
            const std::vector<std::string> arguments(fields.begin() + 1, fields.end());
            const CXString refusal = CheckRequest(arguments);
            if (!refusal.IsEmpty()) {
                answer = std::string(kRefusedWord) + refusal.GetCString();
            } else {
                const int code = RunWorker(arguments, fds[0], fds[1]);
                answer = code < 0 ? std::string(kRefusedWord) + "the worker could not be started"
                                  : kEndedWord + std::to_string(code);
            }
        }
        for (const int fd : fds)
            close(fd);
        if (!answer.empty() && answer.compare(0, strlen(kRefusedWord), kRefusedWord) == 0)
            CXDebugPrint("OrvaneRootsHalf> %s", answer.c_str());
        (void)SendPacket(channel, answer, nullptr, 0); // a window that went learns nothing more
    }
    close(channel);
    int status = 0;
    const CXResultCode waited = CXSpawn::WaitForChild(window, status);
    s_window = -1;
    if (waited.IsFailure())
        return OrvaneWorker::kExitFailed;
    return WIFEXITED(status) ? WEXITSTATUS(status) : OrvaneWorker::kExitFailed;
}

int OrvaneRootsHalf::Relay(int channel, const std::vector<std::string>& arguments, int in, int out)
{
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
        code = Relay(fd, arguments, STDIN_FILENO, STDOUT_FILENO);
        return true;
    }
    const std::string serve = OptionValue(argv[1], kServeOption);
    if (serve.empty())
        return false;
    const std::string window = argc == 3 ? OptionValue(argv[2], kWindowOption) : std::string();
    const long pid = window.empty() || window.find_first_not_of("0123456789") != std::string::npos ? 0 : atol(window.c_str());
    // Only the program that started the window as its own child serves it: a run that merely names a
    // process (through pkexec, say) serves nothing.
    siginfo_t child = {};
    if (!ParseDescriptor(serve, fd) || pid <= 0 || geteuid() != 0 ||
        waitid(P_PID, static_cast<id_t>(pid), &child, WEXITED | WNOHANG | WNOWAIT) != 0) {
        fprintf(stderr, "%s: refusing to serve a window it did not start\n", OrvaneWorker::kProgramName);
        code = OrvaneWorker::kExitRefused;
        return true;
    }
    code = Serve(fd, static_cast<pid_t>(pid));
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

void OrvaneRootsHalf::ForgetChannelForTesting() { s_channel = -1; }
