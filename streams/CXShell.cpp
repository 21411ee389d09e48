/*
 * Runs a program as a child process and offers its pipes as a stream. Execute builds a spawn
 * request, gives the child one end of each pipe and keeps the other two: writes go straight to
 * m_writeFd, while reads from m_readFd may pass through m_readBuffer, which GetSize fills too.
 * Polling, waiting and killing share m_pid and m_waitStatus; once the child is reaped m_pid is -1,
 * so no later call can hit a process that got the same number. Pipes and child are tracked apart:
 * output left in the pipe can still be read after the exit code was collected, until Close or the
 * next Execute.
 */
#include "streams/CXShell.h"

#include "foundation/CXDebug.h"
#include "platform/posix/CXScopedSigPipeBlock.h"
#include "platform/posix/CXSpawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The exit code of a wait status; a child ended by a signal gives 128 plus the signal, as shells
// report it, so that a crash never reads as success.
int ExitCodeOf(int status)
{
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    // An exit status of 3 arrives as 0x0300, and the shift brings the 3 down.
    return (status >> 8) & 0xFF;
}

// Takes the member by reference and resets it to -1, so closing twice cannot hit an unrelated file
// that was given the same number meanwhile.
void CloseDescriptor(int32_t& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Repeats a read that a signal interrupted. The callers take any result below 1 as no data or the
// end, so an EINTR must not reach them.
ssize_t ReadRetrying(int fd, void* dst, size_t size)
{
    for (;;) {
        ssize_t n = read(fd, dst, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

} // namespace

CXShell::CXShell()
    : CXStream(CAPS_READ | CAPS_WRITE | CAPS_SIZE | CAPS_SIZE_REMAINING),
      m_readBufferCount(0),
      m_readBufferPos(0),
      m_interleavedStdErr(true),
      m_blocking(false),
      m_usePipes(true),
      m_pid(-1),
      m_readFd(-1),
      m_writeFd(-1),
      m_waitStatus(0)
{
}

CXShell::~CXShell() { ClosePipes(); }

void CXShell::AddArgumentList(const CXString& line)
{
    std::vector<CXString> arguments;
    CXSpawn::SplitArgumentList(CXStringArgument(line), arguments);
    for (const CXString& argument : arguments)
        m_arguments.Append(argument);
}

bool CXShell::PollChild()
{
    // waitpid reads 0 and -1 as "any child of the group" and "any child", which would take the
    // status of somebody else's child.
    if (m_pid <= 0)
        return false;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(m_pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    // An error such as ECHILD means there is no such child to wait for. It is forgotten, and
    // m_waitStatus keeps the 0 that Execute stored.
    if (got < 0) {
        CXDebugPrint("CXShell::IsExecuting> waitpid returned errno=%d", errno);
        m_pid = -1;
        return false;
    }
    if (got == 0)
        return true;
    // Reaping gives the status only once, so it is kept here for a later GetExitCode.
    m_waitStatus = status;
    m_pid = -1;
    return false;
}

void CXShell::ReportIfExecuting(const char* message)
{
    if (PollChild())
        CXDebugBreak("%s", message);
}

void CXShell::SetInterleavedStdErr(bool interleaved)
{
    ReportIfExecuting("CXShell::SetInterleavedStdErr> cannot change state while executing");
    m_interleavedStdErr = interleaved;
}

void CXShell::SetBlocking(bool blocking)
{
    ReportIfExecuting("CXShell::SetBlocking> cannot change state while executing");
    m_blocking = blocking;
}

void CXShell::SetUsePipes(bool usePipes)
{
    ReportIfExecuting("CXShell::SetUsePipes> cannot change state while executing");
    m_usePipes = usePipes;
}

CXResultCode CXShell::Execute()
{
    // The poll also reaps a child that has ended, so a finished program can be started again
    // without asking for its exit code first.
    if (PollChild()) {
        CXDebugPrint("CXShell::Execute> already executing");
        return CXResultCode::WrongState;
    }
    // Pipes of an earlier child are of no use to this one.
    ClosePipes();
    m_readBufferCount = 0;
    m_readBufferPos = 0;

    CXSpawnRequest request;
    // Made absolute here: the child changes its folder before it starts the program.
    CXFilePath executable = m_executablePath;
    if (!executable.IsAbsolutePath() && executable.Length()) {
        char folder[4096];
        if (getcwd(folder, sizeof folder)) {
            CXFilePath absolute(folder);
            absolute.AddPath(CXStringArgument(executable.c_str()));
            executable = absolute;
        }
    }
    request.m_executablePath = executable.AsString();
    // Falls back to the folder of the absolute path: /bin/sh starts in /bin.
    request.m_workingDirectory = m_workingDirectory.Length() ? m_workingDirectory.AsString()
                                                             : executable.GetParentPath().AsString();
    // By convention the first argument is the program's own name, here "sh" for /bin/sh. The added
    // arguments follow it; they stay in the list, so another Execute passes them again.
    request.m_arguments.push_back(m_executablePath.GetFilename());
    for (const CXString& argument : m_arguments)
        request.m_arguments.push_back(argument);
    for (const CXString& entry : m_environment)
        request.m_environment.push_back(entry);
    request.m_mode = CXSpawnMode::Keep;

    // -1 marks an end that is not open, so closeAll can run from each failure below, even when
    // only the first pipe was made.
    int output[2] = {-1, -1};
    int input[2] = {-1, -1};
    int devNull = -1;
    auto closeAll = [&] {
        for (int fd : {output[0], output[1], input[0], input[1], devNull})
            if (fd >= 0)
                close(fd);
    };
    if (m_usePipes) {
        // With O_CLOEXEC a child started later does not inherit these ends. If it held a copy of
        // this input's write end, CloseWriting would not let the first child see the end of its
        // input.
        if (pipe2(output, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0) {
            // errno is taken before closeAll, because close may change it.
            CXResultCode failure = CXResultCode::FromPosixErr(errno);
            closeAll();
            SetLastResult(failure);
            return failure;
        }
        request.m_stdoutFd = output[1];
        request.m_stdinFd = input[0];
        if (m_interleavedStdErr) {
            request.m_stderrFd = output[1];
        } else {
            // Not a closed descriptor 2: the child's next file would take its place and receive
            // its error messages.
            devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (devNull < 0) {
                CXResultCode failure = CXResultCode::FromPosixErr(errno);
                closeAll();
                SetLastResult(failure);
                return failure;
            }
            request.m_stderrFd = devNull;
        }
    }

    CXSpawnOutcome outcome;
    CXResultCode result = CXSpawn::Spawn(request, outcome);
    // Spawn can fail and still give a pid: the child existed but could not start the program. That
    // case goes on below like a success, so that GetExitCode can reap the child and give its
    // errno; only without a pid is everything undone here.
    if (outcome.m_pid <= 0) {
        closeAll();
        CXDebugPrint("CXShell::Execute> unable to start %s (%s)", m_executablePath.c_str(), result.GetName());
        SetLastResult(result);
        return result;
    }
    // The child's ends belong to the child now.
    for (int* fd : {&output[1], &input[0], &devNull}) {
        // These copies must go. With output[1] still open here, reads would never reach the end
        // after the child exits; with input[0] open, a write to a dead child would not fail with
        // EPIPE.
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    m_caps |= STATE_OPEN;
    m_caps &= ~STATE_EOF;
    ResetLastResult();
    m_pid = outcome.m_pid;
    // Without pipes both are -1: a read then reports the end at once and a write gives WrongState.
    m_readFd = output[0];
    m_writeFd = input[1];
    m_waitStatus = 0;
    if (result.IsFailure())
        CXDebugPrint("CXShell::Execute> unable to start %s (%s)", m_executablePath.c_str(), result.GetName());
    return result;
}

bool CXShell::IsExecuting() { return PollChild(); }

void CXShell::WaitForProcessExit()
{
    if (m_pid <= 0)
        return;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(m_pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got == m_pid)
        m_waitStatus = status;
    // A failed wait forgets the child as well, since it would fail the same way next time.
    if (got == m_pid || got < 0)
        m_pid = -1;
}

int CXShell::GetExitCode()
{
    if (m_pid <= 0)
        return ExitCodeOf(m_waitStatus);
    int status = 0;
    pid_t got;
    do {
        got = waitpid(m_pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != m_pid) {
        CXDebugPrint("CXShell::GetExitCode> waitpid returned pid=%d errno=%d", static_cast<int>(got), errno);
        m_pid = -1;
        return 0;
    }
    m_pid = -1;
    m_waitStatus = status;
    return ExitCodeOf(status);
}

void CXShell::Kill()
{
    if (m_pid < 1)
        return;
    pid_t pid = m_pid;
    m_pid = -1;
    // GetExitCode gives 0 after this, not the 137 (128 + 9) that SIGKILL would otherwise show.
    m_waitStatus = 0;
    int result = kill(pid, SIGKILL);
    if (result != 0) {
        CXDebugPrint("CXShell::Kill> kill(pid=%d) returned %d", static_cast<int>(pid), result);
        return;
    }
    // Reaped at once, so that no zombie stays behind for the rest of the process's life.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void CXShell::CloseWriting() { CloseDescriptor(m_writeFd); }

void CXShell::Close()
{
    // The pid and any bytes in m_readBuffer are kept: the exit code can still be asked for, and a
    // read delivers those bytes before it reports the end.
    ClosePipes();
    m_caps &= ~STATE_OPEN;
}

void CXShell::ClosePipes()
{
    CloseDescriptor(m_readFd);
    CloseDescriptor(m_writeFd);
}

unsigned long long CXShell::DeliverBuffered(unsigned char* dst, unsigned long long size)
{
    if (m_readBufferCount <= 0 || m_readBufferPos >= static_cast<uint32_t>(m_readBufferCount))
        return 0;
    unsigned long long available = static_cast<uint32_t>(m_readBufferCount) - m_readBufferPos;
    // With 10 bytes buffered and 4 already delivered, a request for 100 gets the remaining 6.
    unsigned long long take = available < size ? available : size;
    memcpy(dst, m_readBuffer + m_readBufferPos, static_cast<size_t>(take));
    m_readBufferPos += static_cast<uint32_t>(take);
    return take;
}

unsigned long long CXShell::VirtualRead(void* dst, unsigned long long size)
{
    auto* out = static_cast<unsigned char*>(dst);
    unsigned long long done = DeliverBuffered(out, size);
    if (done == size)
        return done;
    if (m_readFd < 0) {
        m_caps |= STATE_EOF;
        SetLastResult(CXResultCode::Eof);
        return done;
    }
    // A running child is asked with a zero timeout, and "nothing yet" returns without STATE_EOF,
    // so callers can tell it from the end. A child that closed its output makes poll report a
    // hang-up, which counts as ready, and the read below then finds the end.
    if (PollChild() && !m_blocking) {
        pollfd entry = {m_readFd, POLLIN, 0};
        int ready;
        do {
            ready = poll(&entry, 1, 0);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return done;
    }
    unsigned long long rest = size - done;
    // The buffer is empty here, so reading past it keeps the bytes in order. A request for 5000
    // goes straight to the caller; one for 100 fetches up to 4096 and leaves the rest for later
    // reads.
    if (rest >= kReadBufferSize) {
        size_t chunk = rest > (1u << 30) ? (1u << 30) : static_cast<size_t>(rest);
        ssize_t n = ReadRetrying(m_readFd, out + done, chunk);
        if (n < 1) {
            m_caps |= STATE_EOF;
            SetLastResult(CXResultCode::Eof);
            return done;
        }
        m_caps &= ~STATE_EOF;
        return done + static_cast<unsigned long long>(n);
    }
    ssize_t n = ReadRetrying(m_readFd, m_readBuffer, kReadBufferSize);
    m_readBufferPos = 0;
    if (n < 1) {
        m_readBufferCount = 0;
        m_caps |= STATE_EOF;
        SetLastResult(CXResultCode::Eof);
        return done;
    }
    m_readBufferCount = static_cast<int32_t>(n);
    return done + DeliverBuffered(out + done, rest);
}

unsigned long long CXShell::GetSize() const
{
    // Unread bytes must be answered first, as a refill would overwrite them. The answer is
    // therefore at most 4096, even when the pipe holds more.
    if (m_readBufferCount > 0 && m_readBufferPos < static_cast<uint32_t>(m_readBufferCount))
        return static_cast<uint32_t>(m_readBufferCount) - m_readBufferPos;
    if (m_readFd < 0)
        return 0;
    int flags = fcntl(m_readFd, F_GETFL);
    if (flags < 0)
        return 0;
    // Makes an empty pipe fail the read at once instead of waiting. The old flags must come back
    // afterwards, because blocking reads rely on this descriptor to wait.
    fcntl(m_readFd, F_SETFL, flags | O_NONBLOCK);
    ssize_t n = ReadRetrying(m_readFd, m_readBuffer, kReadBufferSize);
    fcntl(m_readFd, F_SETFL, flags);
    m_readBufferPos = 0;
    // The end of the output also gives 0 here and sets no STATE_EOF; that is left to the next
    // read.
    m_readBufferCount = n > 0 ? static_cast<int32_t>(n) : 0;
    return static_cast<unsigned long long>(m_readBufferCount);
}

unsigned long long CXShell::VirtualWrite(const void* src, unsigned long long size)
{
    if (m_writeFd < 0) {
        SetLastResult(CXResultCode::WrongState);
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(src);
    unsigned long long written = 0;
    CXScopedSigPipeBlock sigPipe;
    // A pipe may take only part of a chunk, so this goes on until all is written, waiting whenever
    // the pipe is full. After a failure the caller gets the count written before it.
    while (written < size) {
        unsigned long long rest = size - written;
        size_t chunk = rest > (1u << 30) ? (1u << 30) : static_cast<size_t>(rest);
        ssize_t n = write(m_writeFd, bytes + written, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int error = n < 0 ? errno : EIO;
            if (error == EPIPE)
                sigPipe.NoteBrokenPipe();
            SetLastResult(CXResultCode::FromPosixErr(error));
            break;
        }
        written += static_cast<unsigned long long>(n);
    }
    return written;
}
