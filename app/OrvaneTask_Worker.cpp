#include "app/OrvaneTask_Worker.h"

#include "app/OrvaneElevation_Wizard.h"
#include "worker/OrvaneElevation.h"
#include "worker/OrvaneWorkerProtocol.h"
#include "concurrency/CXWorkerHost.h"
#include "foundation/CXDebug.h"
#include "patch/OrvanePatchSegments.h"
#include "platform/posix/CXDescriptorWrite.h"
#include "platform/posix/CXSpawn.h"
#include "system/CXLocalisedString.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

CXString s_searchPathForTesting;
constexpr int kEndWaitMilliseconds = 15000;
int s_endWaitForTesting = 0;

bool SendOn(int fd, const std::vector<std::string>& fields)
{
    return CXSendAll(fd, OrvaneWorkerProtocol::Encode(fields));
}

// Every line read from fd, and a last one without its line end, goes to the log under the
// launcher's name; ends at the end of the input, or soon after stop is set, and closes fd.
void LogErrorOutput(int fd, const std::string& name, const std::atomic<bool>& stop)
{
    std::string pending;
    char buffer[1024];
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        const int polled = poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR)
            break;
        if (polled <= 0) {
            if (stop)
                break;
            continue;
        }
        const ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(count));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            CXDebugPrint("%s: %s", name.c_str(), pending.substr(0, end).c_str());
            pending.erase(0, end + 1);
        }
        // A line that never ends is logged in pieces rather than held without bound.
        if (pending.size() > 4096) {
            CXDebugPrint("%s: %s", name.c_str(), pending.c_str());
            pending.clear();
        }
    }
    if (!pending.empty())
        CXDebugPrint("%s: %s", name.c_str(), pending.c_str());
    close(fd);
}

} // namespace

OrvaneTask_Worker::AnswerLine::~AnswerLine()
{
    if (fd >= 0)
        close(fd);
}

OrvaneTask_Worker::OrvaneTask_Worker(std::vector<CXString> commandLine, std::vector<std::vector<std::string>> inputs)
    : m_commandLine(std::move(commandLine)), m_inputs(std::move(inputs))
{
}

OrvaneTask_Worker::~OrvaneTask_Worker()
{
    // A question not yet put to the user is not put any more.
    if (m_answers)
        CXWorkerHost::GetSingleton()->CancelOutstandingTasks(m_answers.get(), false);
    if (m_toWorker >= 0) {
        // A worker still at work stops and rolls back; its input's end says the same to one that
        // has not read the line yet.
        (void)SendLine({"cancel"});
        (void)shutdown(m_toWorker, SHUT_WR);
    }
    bool heard = false;
    {
        CXScopeLock<CXSpinLock> scope(m_lock);
        heard = m_heardAnything;
    }
    // pkexec that is still asking for the password has not started the worker: nothing of ours runs
    // yet, and it may be ended. (The process is not reaped before the end of this destructor.)
    if (m_pid > 0 && !heard)
        (void)kill(m_pid, SIGTERM);
    // A worker whose work is over only writes its log and leaves; a disk that takes its time makes
    // that slow. It is waited for a while, then left to finish on its own (its work is done, and it
    // ends by itself). A worker still at work rolls back: that is waited for to its end.
    bool over = false;
    {
        CXScopeLock<CXSpinLock> scope(m_lock);
        over = m_record.state == ProgressInfo::STATE_SUCCEEDED || m_record.state == ProgressInfo::STATE_FAILED;
    }
    bool leftRunning = false;
    if (m_pid > 0 && over && !HasEnded()) {
        const int wait = GetEndWait();
        CXDebugPrint("OrvaneTask_Worker> the worker (pid %d) has done its work and still ends; waiting up to %d ms",
                     static_cast<int>(m_pid), wait);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
        while (!HasEnded() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!HasEnded()) {
            CXDebugPrint("OrvaneTask_Worker> the worker (pid %d) has not ended within %d ms: it is left to finish "
                         "on its own",
                         static_cast<int>(m_pid), wait);
            leftRunning = true;
            m_stopWaiting = true;
            *m_stopErrorReader = true;
            if (m_fromWorker >= 0)
                (void)shutdown(m_fromWorker, SHUT_RD); // the reader's read ends
        }
    }
    if (m_reader.joinable())
        m_reader.join();
    if (m_pid > 0 && !leftRunning) {
        int status = 0;
        (void)CXSpawn::WaitForChild(m_pid, status);
    }
    // The child is gone (its standard error has reached its end), or left running.
    if (m_errorReader.joinable())
        m_errorReader.join();
    if (m_toWorker >= 0)
        close(m_toWorker);
}

bool OrvaneTask_Worker::SetTaskFilepath(const CXFilePath& target)
{
    // The worker was given its target on its command line and judges it itself.
    return static_cast<bool>(target);
}

CXString OrvaneTask_Worker::DescribeLauncherFailure(int status, bool pkexecMissing)
{
    if (pkexecMissing)
        return CXLocalisedStringOr("$orvane_elevation_no_pkexec",
                                   "Administrator rights are needed here, but pkexec is not installed. Install it, or "
                                   "choose a folder that you can write. Nothing was changed.");
    if (status == OrvaneWizardElevation::kPkexecCancelled)
        return CXLocalisedStringOr("$orvane_elevation_cancelled",
                                   "The request for administrator rights was dismissed. Nothing was changed.");
    if (status == OrvaneWizardElevation::kPkexecRefused)
        return CXLocalisedStringOr("$orvane_elevation_not_granted",
                                   "Administrator rights were not granted (the authentication failed, or no "
                                   "authentication agent is running). Nothing was changed.");
    return CXString();
}

void OrvaneTask_Worker::StartTask()
{
    if (m_started)
        return;
    m_started = true;
    {
        CXScopeLock<CXSpinLock> scope(m_lock);
        m_record.state = ProgressInfo::STATE_BUSY;
        // Only pkexec asks for administrator rights; a process that is root already starts its worker
        // directly and asks nothing.
        m_record.status = !m_commandLine.empty() && m_commandLine.front() == "pkexec"
                              ? CXLocalisedStringOr("$orvane_elevation_waiting", "Waiting for administrator rights…")
                              : CXLocalisedStringOr("$orvane_worker_starting", "Starting…");
    }
    // pkexec asks for the administrator's password and then runs what it is given: only a worker that
    // nobody but the administrator could have changed, and the one the installed polkit action names.
    // Otherwise nothing is started.
    if (m_commandLine.size() >= 2 && m_commandLine.front() == "pkexec") {
        const CXString why = OrvaneElevation::CheckWorkerForRights(CXFilePath(m_commandLine[1].GetCString()));
        if (!why.IsEmpty()) {
            Fail(CXLocalisedStringOr("$orvane_elevation_worker_untrusted",
                                     "This copy of the program cannot ask for administrator rights: $1 Nothing was "
                                     "changed.",
                                     why));
            return;
        }
    }
    // One socket for both directions: a write to a worker that is gone fails (EPIPE, never SIGPIPE),
    // and the end of our half tells the worker that the wizard is gone.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        Fail(CXLocalisedStringOr("$orvane_elevation_failed", "Unable to relaunch '$1' with necessary permissions: $2",
                                 m_commandLine.empty() ? CXString() : m_commandLine.front(), CXLocalisedErrnoText(errno)));
        return;
    }
    int errors[2] = {-1, -1};
    if (pipe2(errors, O_CLOEXEC) != 0)
        errors[0] = errors[1] = -1; // the child's standard error stays ours then
    CXSpawnRequest request;
    request.m_executablePath = m_commandLine.front();
    request.m_arguments = m_commandLine;
    request.m_searchPath = s_searchPathForTesting;
    request.m_stdinFd = pair[1];
    request.m_stdoutFd = pair[1];
    request.m_stderrFd = errors[1];
    request.m_keptDescriptors = m_keptDescriptors;
    request.m_mode = CXSpawnMode::Keep;
    CXSpawnOutcome outcome;
    const CXResultCode result = CXSpawn::Spawn(request, outcome);
    close(pair[1]);
    if (errors[1] >= 0) {
        close(errors[1]);
        const std::string name = m_commandLine.front().GetCString();
        const int fd = errors[0];
        m_errorReader = std::thread([fd, name, stop = m_stopErrorReader] { LogErrorOutput(fd, name, *stop); });
    }
    m_toWorker = pair[0];
    m_fromWorker = pair[0];
    if (result.IsFailure()) {
        if (outcome.m_pid > 0) {
            int status = 0;
            (void)CXSpawn::WaitForChild(outcome.m_pid, status);
        }
        const bool missing = result == CXResultCode::NotFound || result == CXResultCode::FromPosixErr(ENOENT);
        CXString text = m_commandLine.front() == "pkexec" ? DescribeLauncherFailure(0, missing) : CXString();
        if (text.IsEmpty())
            text = CXLocalisedStringOr("$orvane_elevation_failed", "Unable to relaunch '$1' with necessary permissions: $2",
                                       m_commandLine.front(), CXLocalisedResultText(result));
        Fail(text);
        close(m_toWorker);
        m_toWorker = m_fromWorker = -1;
        return;
    }
    m_pid = outcome.m_pid;
    m_answers = std::make_shared<AnswerLine>();
    m_answers->fd = fcntl(m_toWorker, F_DUPFD_CLOEXEC, 3);
    for (const std::vector<std::string>& input : m_inputs)
        (void)SendLine(input);
    (void)SendLine({"start"});
    m_reader = std::thread([this] { ReadLines(); });
}

bool OrvaneTask_Worker::SendLine(const std::vector<std::string>& fields) { return SendOn(m_toWorker, fields); }

void OrvaneTask_Worker::AskForSegment(unsigned int number, const CXString& note)
{
    // Asked on the main thread, where the chooser may run its modal loop; this thread reads on.
    std::shared_ptr<AnswerLine> answers = m_answers;
    CXWorkerHost::GetSingleton()->EnqueueTaskOnMainThread(answers.get(), [answers, number, note] {
        const PatchSegmentPromptFunction prompt = GetPatchSegmentPromptFunction();
        CXFilePath chosen;
        if (prompt) {
            // Why the worker did not take the file named last comes first, so the user can pick again.
            CXString text = CXLocalisedString(CXString("$please_select_segment"), number);
            if (!note.IsEmpty())
                text = note + " " + text;
            chosen = prompt(number, text);
        }
        if (chosen)
            (void)SendOn(answers->fd, {"segment", std::string(chosen.c_str())});
        else
            (void)SendOn(answers->fd, {"segment"});
    });
}

void OrvaneTask_Worker::ReadLines()
{
    OrvaneWorkerProtocol::LineReader reader;
    bool broken = false;
    CXString refusal;
    int endState = -1;
    int commitStage = 0;
    bool removal = false; // the stage is an uninstall's removal's
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(m_fromWorker, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reader.Add(buffer, static_cast<size_t>(n));
        std::string line;
        std::vector<std::string> fields;
        ProgressInfo info;
        while (!broken && reader.Next(line)) {
            {
                CXScopeLock<CXSpinLock> scope(m_lock);
                m_heardAnything = true;
            }
            if (!OrvaneWorkerProtocol::Decode(line, fields)) {
                broken = true;
            } else if (fields[0] == "progress" && endState < 0 && refusal.IsEmpty()) {
                if (OrvaneWorkerProtocol::DecodeProgress(fields, info))
                    Publish(info);
                else
                    broken = true;
            } else if (fields[0] == "segment" && fields.size() == 3 && endState < 0 && refusal.IsEmpty() &&
                       fields[1].size() <= 3 && !fields[1].empty() &&
                       fields[1].find_first_not_of("0123456789") == std::string::npos && fields[1][0] != '0' &&
                       std::stoul(fields[1]) <= kMaxPatchSegmentCount) {
                AskForSegment(static_cast<unsigned int>(std::stoul(fields[1])),
                              CXString(fields[2].data(), static_cast<unsigned long>(fields[2].size())));
            } else if (const int stage = OrvaneWorkerProtocol::DecodeCommit(fields, &removal);
                       stage > 0 && endState < 0 && refusal.IsEmpty()) {
                commitStage = std::max(commitStage, stage);
            } else if (fields[0] == "refused" && fields.size() == 2) {
                refusal = CXString(fields[1].data(), static_cast<unsigned long>(fields[1].size()));
            } else if (fields[0] == "end" && fields.size() == 2 && (fields[1] == "4" || fields[1] == "5")) {
                endState = fields[1][0] - '0';
            } else {
                broken = true;
            }
        }
        if (broken || reader.Failed()) {
            broken = true;
            break;
        }
    }
    // Waited for without reaping: the process id stays the worker's until the destructor reaps it, so
    // nothing done with it meanwhile can reach another process. Its end follows the end of its lines
    // at once, unless it is slow to leave; then the destructor may stop the wait.
    siginfo_t info = {};
    int waited = -1;
    while (m_pid > 0) {
        info = {};
        waited = waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT | WNOHANG);
        if (waited == 0 && info.si_pid != 0)
            break;
        if (waited != 0 && errno != EINTR)
            break;
        if (m_stopWaiting) {
            waited = -1;
            break;
        }
        if (waited == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int exitStatus = waited == 0 && info.si_code == CLD_EXITED ? info.si_status : -1;
    bool heard = false;
    {
        CXScopeLock<CXSpinLock> scope(m_lock);
        m_exitStatus = exitStatus;
        heard = m_heardAnything;
    }
    if (!refusal.IsEmpty()) {
        Fail(refusal);
    } else if (broken) {
        Fail(CXLocalisedStringOr("$orvane_worker_broken", "The privileged part of the program said something it should "
                                                          "not have; the work was stopped."));
    } else if (endState < 0) {
        // Ended without its end: what it left is what it said before (its commit, its last record).
        const bool killed = waited == 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED);
        char how[64];
        if (killed)
            snprintf(how, sizeof(how), "a signal (%s)", CXSpawn::SignalName(info.si_status).GetCString());
        else
            snprintf(how, sizeof(how), "status %d", exitStatus);
        int32_t lastState = ProgressInfo::STATE_NOT_STARTED;
        {
            CXScopeLock<CXSpinLock> scope(m_lock);
            lastState = m_record.state;
        }
        using CutShort = OrvaneWorkerProtocol::CutShort;
        const CutShort left = OrvaneWorkerProtocol::JudgeCutShort(lastState, commitStage, removal);
        if (left == CutShort::AfterItsCommit) {
            // The product is in place, or removed: the page says it is done, and only the log is told
            // how the worker ended (its own log may be missing).
            CXDebugPrint("OrvaneTask_Worker> the worker ended by %s after its work was committed", how);
            Succeed();
        } else if (left == CutShort::AfterItsFailure) {
            // Its failure, said with its cause, stands: it had rolled back before it ended.
            CXDebugPrint("OrvaneTask_Worker> the worker ended by %s after its work had failed", how);
            CXScopeLock<CXSpinLock> scope(m_lock);
            m_ended = true;
        } else {
            CXString text = heard ? CXString() : DescribeLauncherFailure(exitStatus, false);
            if (text.IsEmpty() && killed)
                text = CXLocalisedStringOr("$orvane_worker_killed",
                                           "The privileged part of the program was ended by a signal ($1) before its work was done.",
                                           CXSpawn::SignalName(info.si_status));
            if (text.IsEmpty())
                text = CXLocalisedStringOr("$orvane_worker_ended",
                                           "The privileged part of the program ended before its work was done (status $1).",
                                           exitStatus);
            if (left == CutShort::InItsCommit)
                text = text + " " +
                       CXLocalisedStringOr("$orvane_worker_cut_in_commit",
                                           "Each file is whole, but some may be new and the others as they were: the "
                                           "same road, run again, finishes the work.");
            else if (left == CutShort::InItsRemoval)
                text = text + " " +
                       CXLocalisedStringOr("$orvane_worker_cut_in_removal",
                                           "Part of the product may be removed already: the same road, run again, "
                                           "finishes the removal.");
            Fail(text, CXString(), left == CutShort::InItsCommit);
        }
    } else {
        CXScopeLock<CXSpinLock> scope(m_lock);
        m_ended = true;
        // The last record the worker sent is its end; a worker that ends as it did not report is not believed.
        if (m_record.state != endState) {
            m_record.state = ProgressInfo::STATE_FAILED;
        }
    }
}

void OrvaneTask_Worker::Publish(const ProgressInfo& info)
{
    CXScopeLock<CXSpinLock> scope(m_lock);
    // "Not started" would make the page let the task go: the worker's task has begun once it reports.
    if (m_ended || info.state == ProgressInfo::STATE_NOT_STARTED)
        return;
    m_record = info;
}

void OrvaneTask_Worker::Succeed()
{
    CXScopeLock<CXSpinLock> scope(m_lock);
    m_ended = true;
    m_record.state = ProgressInfo::STATE_SUCCEEDED;
    m_record.progress = 1.0f;
    m_record.error = CXString();
    m_record.detail = CXString();
}

void OrvaneTask_Worker::Fail(const CXString& error, const CXString& detail, bool partlyChanged)
{
    CXScopeLock<CXSpinLock> scope(m_lock);
    m_ended = true;
    m_partlyChanged = partlyChanged;
    m_record.state = ProgressInfo::STATE_FAILED;
    m_record.status = CXLocalisedString("$orvane_operation_failed");
    m_record.error = error;
    m_record.detail = detail;
}

void OrvaneTask_Worker::CancelTask() { (void)SendLine({"cancel"}); }

void OrvaneTask_Worker::GetTaskProgress(ProgressInfo& out) const { CopyProgress(m_lock, m_record, out); }

void OrvaneTask_Worker::SetRetryResponse(bool retry)
{
    {
        CXScopeLock<CXSpinLock> scope(m_lock);
        if (m_ended || m_record.state != ProgressInfo::STATE_RETRY_QUESTION)
            return;
    }
    // Shown at once as the task of this process shows it; the worker's next record follows.
    AnswerRetryQuestion(m_lock, m_record, retry);
    (void)SendLine({"retry", retry ? "1" : "0"});
}

int OrvaneTask_Worker::GetExitStatus() const
{
    CXScopeLock<CXSpinLock> scope(m_lock);
    return m_exitStatus;
}

void OrvaneTask_Worker::SetSearchPathForTesting(const CXString& folders) { s_searchPathForTesting = folders; }

int OrvaneTask_Worker::GetEndWait() { return s_endWaitForTesting > 0 ? s_endWaitForTesting : kEndWaitMilliseconds; }

void OrvaneTask_Worker::SetEndWaitForTesting(int milliseconds) { s_endWaitForTesting = milliseconds; }

bool OrvaneTask_Worker::LeftTargetPartlyChanged() const
{
    CXScopeLock<CXSpinLock> scope(m_lock);
    return m_partlyChanged;
}

bool OrvaneTask_Worker::HasEnded() const
{
    CXScopeLock<CXSpinLock> scope(m_lock);
    return m_ended || m_pid <= 0;
}
