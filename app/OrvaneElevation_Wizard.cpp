#include "app/OrvaneElevation_Wizard.h"

#include "app/DidedMain.h"
#include "app/OrvanePrompt.h"
#include "app/OrvaneTask_Worker.h"
#include "app/OrvaneWindow.h"
#include "worker/OrvaneElevation.h"
#include "worker/OrvaneLauncher.h"
#include "worker/OrvaneRootsHalf.h"
#include "worker/OrvaneWorker.h"
#include "foundation/CXDebug.h"
#include "platform/posix/CXDescriptorWrite.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXSpawn.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"
#include "ui/KolmApplicationShell.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <iterator>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

OrvaneWizardElevation::Launcher s_launcherForTesting;

// The copy this instance handed its work to, while it runs on as our child (read by PassOnToTheCopy).
std::atomic<pid_t> s_handedOnPid{-1};
// A request to end that came while the copy was being started, before its number was known: it goes
// on to the copy as soon as the copy runs (HoldOnTo).
std::atomic<int> s_signalForTheCopy{0};
std::function<void(pid_t)> s_copyStartedHookForTesting;
// The first instance's end of the copy's end note (read at the copy's end), and the copy's.
int s_endNoteFromTheCopy = -1;
int s_endNoteToTheFirst = -1;
// The requests to end that go on to the copy, and what they did before.
constexpr int kPassedOnSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction s_signalsBefore[std::size(kPassedOnSignals)];
bool s_passingOn = false;
OrvaneWizardElevation::WorkerLauncher s_workerLauncherForTesting;

// Whether the copy this instance handed its work to still runs. It is not reaped here: the end of the
// process learns its exit status from it (WaitForHandedOnInstance).
bool HandedOnInstanceRuns()
{
    if (s_handedOnPid <= 0)
        return false;
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(s_handedOnPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == EINTR; // asked again on the next tick; no child of ours is none to wait for
    return info.si_pid == 0;
}

// The one road by which work is handed to a copy: the copy runs on as our child, and this instance's
// quit, its windows gone, is held until the copy has ended. Its run loop goes on meanwhile, so that it
// answers its display and the reader's bus as an application without windows instead of sitting on
// them unanswering; then the framework stops as at any end, and the process ends with the copy's
// status (WaitForHandedOnInstance).
// A request to end (a session's logout, kill, Ctrl+C) that reaches this instance while its copy does
// the road goes on to the copy: this instance ends when the copy has, with the copy's status, so that
// whoever asked learns how the road ended.
void PassOnToTheCopy(int signal)
{
    const int saved = errno;
    // Kept first, then handed on when the copy's number is known; HoldOnTo does it the other way
    // round, so that whichever comes second hands it on, once.
    s_signalForTheCopy.store(signal);
    const pid_t copy = s_handedOnPid.load();
    if (copy > 0)
        if (const int pending = s_signalForTheCopy.exchange(0); pending != 0)
            (void)kill(copy, pending);
    errno = saved;
}

void StopPassingOn()
{
    if (!s_passingOn)
        return;
    s_passingOn = false;
    for (size_t i = 0; i < std::size(kPassedOnSignals); ++i)
        (void)sigaction(kPassedOnSignals[i], &s_signalsBefore[i], nullptr);
}

// From before the copy starts: a request to end that comes while it starts is kept for it, never
// the end of this instance with the copy left to work on alone. Every thread of the process takes
// the signal by the same action.
void StartPassingOn()
{
    if (s_passingOn)
        return;
    struct sigaction action = {};
    action.sa_handler = &PassOnToTheCopy;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kPassedOnSignals); ++i)
        (void)sigaction(kPassedOnSignals[i], &action, &s_signalsBefore[i]);
    s_passingOn = true;
}

void HoldOnTo(pid_t copy)
{
    StartPassingOn();
    s_handedOnPid.store(copy);
    if (const int pending = s_signalForTheCopy.exchange(0); pending != 0)
        (void)kill(copy, pending);
    KolmSetQuitHold(&HandedOnInstanceRuns);
}

// What the end of the copy leaves this instance to do: a copy ended by a signal could neither say how
// the road ended nor delete itself. The line says so in the user's language, and the copy, whose lock
// died with it, goes now. Answers the process's exit code.
int EndOfTheCopy(int status)
{
    int code = 0;
    if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
    } else {
        const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        const CXString shown = CXSpawn::SignalName(signal);
        // What the copy's page said of its work before the signal came, if it came that far.
        char told = 0;
        if (s_endNoteFromTheCopy < 0 || read(s_endNoteFromTheCopy, &told, 1) != 1 || (told != '0' && told != '1')) {
            OrvaneWindow::TellTerminal(CXLocalisedStringOr(
                "$orvane_copy_ended_by_signal_line",
                "the copy of the program that did the work was ended by a signal ($1) before it could say how the work ended",
                shown));
            code = 1;
        } else {
            OrvaneWindow::TellTerminal(CXLocalisedStringOr(
                "$orvane_copy_ended_after_its_end_line",
                "the copy of the program that did the work was ended by a signal ($1) after it had said how the work ended",
                shown));
            code = told == '0' ? 0 : 1;
        }
    }
    if (s_endNoteFromTheCopy >= 0)
        close(s_endNoteFromTheCopy);
    s_endNoteFromTheCopy = -1;
    // Whatever the copy made by this instance left goes, known by the folder this instance made (an
    // uninstall's copy may have removed the program it was copied from), and with it every other
    // leftover, by the rule each start follows. Nothing left is the usual case.
    (void)OrvaneElevation::RemoveMadeCopy();
    (void)OrvaneElevation::RemoveLeftoverCopies();
    return code;
}

// Starts a copy's command line as this instance's child and holds on to it from its start: the
// requests to end go on to it from before it starts, and its end, whenever it comes, is this
// instance's to wait for and say (WaitForHandedOnInstance). 0 once it runs, -1 when it could not be
// started (a request to end that came meanwhile then ends this instance as it would have).
int LaunchForReal(const std::vector<CXString>& commandLine)
{
    StartPassingOn();
    CXSpawnRequest request;
    request.m_executablePath = commandLine.front();
    request.m_arguments = commandLine;
    request.m_mode = CXSpawnMode::Keep;
    // The copy's end note: a pipe whose writing end only the copy holds. Without one the copy's end
    // by a signal is said as a road cut short, as before.
    int note[2] = {-1, -1};
    if (s_endNoteFromTheCopy < 0 && pipe2(note, O_CLOEXEC | O_NONBLOCK) == 0) {
        request.m_arguments.push_back(CXString::Fromf("--%s=%d", OrvaneWizardElevation::kEndNoteOption, note[1]));
        request.m_keptDescriptors.push_back(note[1]);
    }
    CXSpawnOutcome outcome;
    CXResultCode result = CXSpawn::Spawn(request, outcome);
    if (note[1] >= 0)
        close(note[1]);
    if (result.IsFailure() && note[0] >= 0)
        close(note[0]);
    else if (note[0] >= 0)
        s_endNoteFromTheCopy = note[0];
    if (result.IsFailure()) {
        if (outcome.m_pid > 0) {
            int status = 0;
            (void)CXSpawn::WaitForChild(outcome.m_pid, status);
        }
        CXDebugPrint("OrvaneElevation> unable to start %s (%s)", commandLine.front().GetCString(), result.GetName());
        StopPassingOn();
        if (const int pending = s_signalForTheCopy.exchange(0); pending != 0)
            (void)raise(pending);
        return -1;
    }
    if (s_copyStartedHookForTesting)
        s_copyStartedHookForTesting(outcome.m_pid);
    HoldOnTo(outcome.m_pid);
    return 0;
}

int Launch(const std::vector<CXString>& commandLine)
{
    return s_launcherForTesting ? s_launcherForTesting(commandLine) : LaunchForReal(commandLine);
}

void QuitAfterGivingUp()
{
    OrvaneWindow::SetDidEscalateAndIsNowQuitting(true);
    QuitCage();
}

// One plain sheet; dismissing it quits. giveUp also lets the window close without its question. The
// road failed either way: the window ends it with 1 and the sheet's text.
bool Fail(UIElement* element, const CXString& text, bool giveUp)
{
    CXDebugPrint("ElevateIfNecessary> %s", text.GetCString());
    if (auto* window = dynamic_cast<OrvaneWindow*>(CXUIWindow::GetParentWindowForUIElement(element)))
        window->NoteRoadFailed(OrvaneWindow::MakeFailedLine(text));
    OrvanePrompt::ShowMessage(element, text, [giveUp](int) {
        if (giveUp)
            QuitAfterGivingUp();
        else
            QuitCage();
    });
    return true;
}

} // namespace

bool OrvaneWizardElevation::NeedsWorker(const CXFilePath& target, bool isDataInternalised)
{
    // A target the page's own checks refuse (none, or not absolute) goes to no worker.
    if (g_escalationStage != 0 || !target.IsAbsolutePath())
        return false;
    // Root needs no rights, only a copy when the work would touch the program; a user needs the
    // rights wherever they cannot do the work alone.
    if (IsRunningAsRoot())
        return OrvaneElevation::NeedsCopy(isDataInternalised, CXFileSystem::GetApplicationFilePath(), target, g_bIsUninstall);
    return !OrvaneElevation::UserCanDoTheWork(target, g_bIsUninstall);
}

bool OrvaneWizardElevation::WillHandWorkOn(const CXFilePath& target, bool isDataInternalised)
{
    // The worker is handed its addresses by the page; only a relaunched wizard (the user's own copy)
    // reads them from the saved record.
    if (NeedsWorker(target, isDataInternalised))
        return false;
    const bool direct =
        IsRunningAsRoot() || (g_escalationStage == 0 && OrvaneElevation::UserCanDoTheWork(target, g_bIsUninstall));
    return !OrvaneElevation::IsWorkHere(g_escalationStage, direct, isDataInternalised, CXFileSystem::GetApplicationFilePath(), target,
                       g_bIsUninstall);
}

CXFilePath OrvaneWizardElevation::GetWorkerPath()
{
    // Installed, the worker lies in the helpers' folder of the program's prefix (the one the polkit
    // action names); in an application folder, beside the program.
    return OrvaneLauncher::GetHelperPath(OrvaneWorker::kProgramName);
}

std::vector<CXString> OrvaneWizardElevation::MakeWorkerCommandLine(const CXFilePath& target, bool uninstall, bool isRoot)
{
    std::vector<CXString> line;
    const int channel = OrvaneRootsHalf::GetChannel();
    if (!isRoot && channel >= 0) {
        // The administrator already granted the rights: root's half runs the worker, as pkexec would.
        line.push_back(GetWorkerPath().AsString());
        line.push_back(CXString::Fromf("%s%d", OrvaneRootsHalf::kThroughOption, channel));
        for (const CXString& argument : OrvaneWorker::MakeArguments(target, 1, uninstall, false))
            line.push_back(argument);
        return line;
    }
    // pkexec runs the worker with a clean environment of its own: no display, no runtime folder.
    if (!isRoot)
        line.push_back("pkexec");
    line.push_back(GetWorkerPath().AsString());
    for (const CXString& argument : OrvaneWorker::MakeArguments(target, 1, uninstall, false))
        line.push_back(argument);
    return line;
}

OrvaneTask* OrvaneWizardElevation::MakeWorkerTask(const CXFilePath& target, const CXString& controlAddress,
                                            const CXString& dataAddress)
{
    std::vector<CXString> line = MakeWorkerCommandLine(target, g_bIsUninstall, IsRunningAsRoot());
    if (s_workerLauncherForTesting)
        line = s_workerLauncherForTesting(line);
    std::vector<std::vector<std::string>> inputs;
    if (!g_bIsUninstall) {
        inputs.push_back({"control", std::string(controlAddress.GetCString(), controlAddress.GetLength())});
        inputs.push_back({"data", std::string(dataAddress.GetCString(), dataAddress.GetLength())});
    }
    auto* task = new OrvaneTask_Worker(std::move(line), std::move(inputs));
    if (!IsRunningAsRoot() && OrvaneRootsHalf::GetChannel() >= 0)
        task->KeepDescriptor(OrvaneRootsHalf::GetChannel());
    return task;
}

void OrvaneWizardElevation::TakeRootsHalf(const CXString& descriptor)
{
    // Root's half ends with this window, and this window with root's half: a window left without it
    // could do none of the work it shows.
    (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
    OrvaneRootsHalf::TakeChannel(std::string(descriptor.GetCString(), descriptor.GetLength()));
}

int OrvaneWizardElevation::HandWindowOnIfNotRootsOwn(int argc, const char* const* argv, const char* program)
{
    // The window this program hands on is its own program, with the same command line.
    return OrvaneLauncher::HandWindowOnIfNotRootsOwn(argc, argv, program, CXFileSystem::GetApplicationFilePath());
}

bool ElevateIfNecessary(UIElement* element, const CXFilePath& target, bool isDataInternalised, const CXString& bundleId)
{
    (void)bundleId; // the copy no longer goes to the settings folder: see MakeRootOnlyFolder
    const CXFilePath self = CXFileSystem::GetApplicationFilePath();
    // The worker's road is the page's (MakeWorkerTask): the work goes on from this instance.
    if (OrvaneWizardElevation::NeedsWorker(target, isDataInternalised))
        return false;
    // A copy of an earlier run of this user that was killed is removed first.
    (void)OrvaneElevation::RemoveLeftoverCopies(); // nothing to remove is the usual case
    const bool root = IsRunningAsRoot();
    // A user who can do the work alone is asked for nothing: the instance goes on as a root one
    // would (here, or from a copy it starts itself).
    const bool direct = root || (g_escalationStage == 0 && OrvaneElevation::UserCanDoTheWork(target, g_bIsUninstall));
    if (OrvaneElevation::IsWorkHere(g_escalationStage, direct, isDataInternalised, self, target, g_bIsUninstall))
        return false;

    // Stage 1 (a wizard started at that stage), or a user who can do the work and needs a copy: the
    // copy starts at stage 2 and deletes itself at its end.
    CXString failure;
    const CXFilePath executable = OrvaneElevation::MakeTemporaryCopy(self, failure);
    if (!executable)
        return Fail(element, failure, false);
    // The next instance keeps the record where this one keeps it: the folder as it really lies (the
    // copy takes none that is reached through a link), when there is one yet; without it the copy
    // finds the same one from the same environment.
    CXFilePath configFolder;
    if (char* real = realpath(CXFileSystem::GetUserConfigFolderPath().c_str(), nullptr)) {
        configFolder = CXFilePath(real);
        free(real);
    }
    const std::vector<CXString> arguments =
        OrvaneElevation::MakeArguments(target, 2, true, g_bLaunchAskedOnCommandLine, g_bIsUninstall, configFolder);
    const int status = Launch(OrvaneElevation::MakeCommandLine(executable, arguments, true));
    if (status != 0)
        return Fail(element,
                    CXLocalisedStringOr("$orvane_elevation_failed", "Unable to relaunch '$1' with necessary permissions: $2",
                                        CXShownName(executable), status),
                    true);
    OrvaneWindow::SetDidEscalateAndIsNowQuitting(true);
    // The new instance opens the product when asked, not this one.
    g_bShouldLaunchTargetOnExit = false;
    QuitCage();
    return true;
}

void OrvaneWizardElevation::SetWorkerLauncherForTesting(WorkerLauncher launcher)
{
    s_workerLauncherForTesting = std::move(launcher);
}
int OrvaneWizardElevation::WaitForHandedOnInstance(int code)
{
    KolmSetQuitHold(nullptr);
    const pid_t copy = s_handedOnPid;
    if (copy <= 0)
        return code;
    // The quit was held until the copy ended (HoldOnTo): it is reaped at once. A loop left otherwise
    // waits for it here, passing a request to end on meanwhile. Its number is forgotten before it is
    // reaped, so that no request is passed on to another process that gets the number later.
    siginfo_t info = {};
    while (waitid(P_PID, static_cast<id_t>(copy), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    s_handedOnPid.store(-1);
    StopPassingOn();
    int status = 0;
    if (CXSpawn::WaitForChild(copy, status).IsFailure())
        return code; // reaped elsewhere: nothing more to learn
    return EndOfTheCopy(status);
}

void OrvaneWizardElevation::SetHandedOnInstanceForTesting(pid_t copy) { HoldOnTo(copy); }

int OrvaneWizardElevation::StartHandedOnInstance(const std::vector<CXString>& commandLine)
{
    return LaunchForReal(commandLine);
}

void OrvaneWizardElevation::TakeEndNote(const CXString& descriptor)
{
    const std::string text(descriptor.GetCString(), descriptor.GetLength());
    if (g_escalationStage < 2 || s_endNoteToTheFirst >= 0 || text.empty() ||
        text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return;
    const int fd = atoi(text.c_str());
    struct stat st;
    if (fd <= STDERR_FILENO || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    (void)fcntl(fd, F_SETFD, FD_CLOEXEC); // nothing this copy starts holds it
    s_endNoteToTheFirst = fd;
}

void OrvaneWizardElevation::TellHowTheWorkEnded(bool succeeded)
{
    if (s_endNoteToTheFirst < 0)
        return;
    const char told = succeeded ? '0' : '1';
    // A first instance gone has nobody left to tell: the write fails, and the copy goes on to its end.
    (void)CXWriteAll(s_endNoteToTheFirst, &told, 1);
    close(s_endNoteToTheFirst);
    s_endNoteToTheFirst = -1;
}

void OrvaneWizardElevation::SetCopyStartedHookForTesting(std::function<void(pid_t)> hook)
{
    s_copyStartedHookForTesting = std::move(hook);
}

void OrvaneWizardElevation::SetLauncherForTesting(Launcher launcher) { s_launcherForTesting = std::move(launcher); }
