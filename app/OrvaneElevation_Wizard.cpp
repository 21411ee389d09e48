#include "app/OrvaneElevation_Wizard.h"

#include "app/DidedMain.h"
#include "app/OrvanePrompt.h"
#include "app/OrvaneTask_Worker.h"
#include "app/OrvaneWindow.h"
#include "worker/OrvaneElevation.h"
#include "worker/OrvaneRootsHalf.h"
#include "worker/OrvaneWorker.h"
#include "platform/posix/CXRootsWindow.h"
#include "foundation/CXDebug.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXSpawn.h"
#include "system/CXFileSystem.h"
#include "system/CXInstalledLayout.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"
#include "ui/KolmApplicationShell.h"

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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

OrvaneWizardElevation::Launcher s_launcherForTesting;

// Starts the window as user (that user's rights and environment, the channel's other end on a
// descriptor of its own), then becomes root's half: the worker's program serving that window. Returns
// only when either could not be started, with why; nothing it started is left running then.
void HandWindowToUser(uid_t user, const std::vector<std::string>& added, int argc, const char* const* argv, CXString& why)
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        why = CXLocalisedErrnoText(errno);
        return;
    }
    self[length] = '\0';
    // The worker's program, which root's half becomes: one that nobody but root and the owner of this
    // program could have swapped, opened once and started from that descriptor.
    const CXFilePath worker = OrvaneWizardElevation::GetWorkerPath();
    const int program = open(worker.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st, own;
    if (program < 0 || fstat(program, &st) != 0 || stat(self, &own) != 0) {
        why = CXLocalisedStringOr("$orvane_roots_window_no_worker", "the program's worker '$1' cannot be opened: $2",
                                  CXShownName(worker), CXLocalisedErrnoText(errno));
        if (program >= 0)
            close(program);
        return;
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & 022) != 0 || (st.st_uid != 0 && st.st_uid != own.st_uid)) {
        why = CXLocalisedStringOr("$orvane_roots_window_worker_untrusted",
                                  "the program's worker '$1' is not a regular file that only root or the program's owner may change",
                                  CXShownName(worker));
        close(program);
        return;
    }
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
        why = CXLocalisedErrnoText(errno);
        close(program);
        return;
    }
    // The window gets nothing of root's own standard descriptors: its input is /dev/null, and what it
    // prints goes through two pipes that root's half copies to root's output and error.
    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int printed[2] = {-1, -1}, said[2] = {-1, -1};
    if (nothing < 0 || pipe2(printed, O_CLOEXEC) != 0 || pipe2(said, O_CLOEXEC) != 0) {
        why = CXLocalisedErrnoText(errno);
        for (const int fd : {nothing, printed[0], printed[1], said[0], said[1], channel[0], channel[1], program})
            if (fd >= 0)
                close(fd);
        return;
    }
    CXSpawnRequest request;
    request.m_executablePath = self;
    request.m_arguments.push_back(argc > 0 && argv[0] ? argv[0] : self);
    // The first value of an option counts: the channel comes before anything the command line says.
    request.m_arguments.push_back(CXString::Fromf("--%s=%d", OrvaneRootsHalf::kWizardOption, channel[1]));
    for (int i = 1; i < argc; ++i)
        request.m_arguments.push_back(argv[i] ? argv[i] : "");
    std::vector<std::string> handed = GetEnvironmentRootWasHanded();
    handed.insert(handed.end(), added.begin(), added.end());
    for (const std::string& entry : CXMakeUsersWindowEnvironment(user, handed))
        request.m_environment.push_back(CXString(entry.c_str()));
    request.m_keptDescriptors = {channel[1]};
    request.m_stdinFd = nothing;
    request.m_stdoutFd = printed[1];
    request.m_stderrFd = said[1];
    request.m_runAsUser = true;
    request.m_userID = user;
    request.m_mode = CXSpawnMode::Keep;
    CXSpawnOutcome outcome;
    const CXResultCode started = CXSpawn::Spawn(request, outcome);
    for (const int fd : {channel[1], nothing, printed[1], said[1]})
        close(fd);
    if (started.IsFailure()) {
        if (outcome.m_pid > 0) {
            int status = 0;
            (void)CXSpawn::WaitForChild(outcome.m_pid, status);
        }
        why = CXLocalisedResultText(started);
        for (const int fd : {channel[0], printed[0], said[0], program})
            close(fd);
        return;
    }
    const std::string serve = std::string(OrvaneRootsHalf::kServeOption) + std::to_string(channel[0]);
    const std::string window = std::string(OrvaneRootsHalf::kWindowOption) + std::to_string(outcome.m_pid);
    const std::string pipes = std::string(OrvaneRootsHalf::kOutputOption) + std::to_string(printed[0]) + "," + std::to_string(said[0]);
    char* const arguments[] = {const_cast<char*>(OrvaneWorker::kProgramName), const_cast<char*>(serve.c_str()),
                               const_cast<char*>(window.c_str()), const_cast<char*>(pipes.c_str()), nullptr};
    for (const int fd : {channel[0], printed[0], said[0]})
        (void)fcntl(fd, F_SETFD, 0);
    fflush(nullptr);
    syscall(SYS_execveat, program, "", arguments, environ, AT_EMPTY_PATH);
    const int error = errno;
    // Root's half did not start: the window it would serve goes too.
    (void)kill(outcome.m_pid, SIGKILL);
    int status = 0;
    (void)CXSpawn::WaitForChild(outcome.m_pid, status);
    for (const int fd : {channel[0], printed[0], said[0], program})
        close(fd);
    why = CXLocalisedStringOr("$orvane_roots_window_no_worker", "the program's worker '$1' cannot be opened: $2",
                              CXShownName(worker), CXLocalisedErrnoText(error));
}

// The copy this instance handed its work to, while it runs on as our child (read by PassOnToTheCopy).
volatile sig_atomic_t s_handedOnPid = -1;
// The requests to end that go on to the copy, and what they did before.
constexpr int kPassedOnSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction s_signalsBefore[std::size(kPassedOnSignals)];
bool s_passingOn = false;
OrvaneWizardElevation::WorkerLauncher s_workerLauncherForTesting;

std::string ReadCommandName(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    if (n <= 0)
        return std::string();
    buffer[n] = 0;
    return std::string(buffer); // the first NUL-terminated entry: argv[0]
}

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
    const pid_t copy = s_handedOnPid;
    if (copy > 0)
        (void)kill(copy, signal);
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

void HoldOnTo(pid_t copy)
{
    s_handedOnPid = copy;
    if (!s_passingOn) {
        struct sigaction action = {};
        action.sa_handler = &PassOnToTheCopy;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < std::size(kPassedOnSignals); ++i)
            (void)sigaction(kPassedOnSignals[i], &action, &s_signalsBefore[i]);
        s_passingOn = true;
    }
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
        OrvaneWindow::TellTerminal(CXLocalisedStringOr(
            "$orvane_copy_ended_by_signal_line",
            "the copy of the program that did the work was ended by a signal ($1) before it could say how the work ended",
            shown));
        code = 1;
    }
    // The copy made by this instance is no longer held by it: whatever the copy left goes with every
    // other leftover, by the rule each start follows. Nothing left is the usual case.
    OrvaneElevation::LetGoOfMadeCopy();
    (void)OrvaneElevation::RemoveLeftoverCopies();
    return code;
}

// Starts a copy's command line and waits until either the program itself runs (the child's argv[0]
// is the program) or the child ends.
int LaunchForReal(const std::vector<CXString>& commandLine)
{
    CXSpawnRequest request;
    request.m_executablePath = commandLine.front();
    request.m_arguments = commandLine;
    request.m_mode = CXSpawnMode::Keep;
    CXSpawnOutcome outcome;
    CXResultCode result = CXSpawn::Spawn(request, outcome);
    if (result.IsFailure()) {
        if (outcome.m_pid > 0) {
            int status = 0;
            (void)CXSpawn::WaitForChild(outcome.m_pid, status);
        }
        CXDebugPrint("OrvaneElevation> unable to start %s (%s)", commandLine.front().GetCString(), result.GetName());
        return -1;
    }
    // The program is the first absolute entry.
    CXString program = commandLine.front();
    for (const CXString& entry : commandLine)
        if (entry.GetLength() > 0 && entry.GetCString()[0] == '/') {
            program = entry;
            break;
        }
    const std::string wanted(program.GetCString(), program.GetLength());
    for (;;) {
        int status = 0;
        pid_t done = waitpid(outcome.m_pid, &status, WNOHANG);
        if (done == outcome.m_pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (ReadCommandName(outcome.m_pid) == wanted) {
            HoldOnTo(outcome.m_pid);
            return 0;
        }
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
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
    const CXFilePath self = CXFileSystem::GetApplicationFilePath();
    CXInstalledFolders installed;
    if (CXGetInstalledFolders(self, installed))
        return installed.helpers.GetAddPath(OrvaneWorker::kProgramName);
    return self.GetParentPath().GetAddPath(OrvaneWorker::kProgramName);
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
    const CXRootsWindowPlan plan = CXPlanRootsWindow();
    if (plan.kind == CXRootsWindowPlan::Kind::RootsOwn)
        return -1;
    // A Wayland name root's own runtime folder does not hold names a socket root never looks for: whose
    // it is stays unknown, and the line says where root looked instead of a user's number.
    const CXString server =
        plan.display.owner == CXDisplayServer::kNetwork
            ? CXLocalisedStringOr("$orvane_roots_window_no_server", "no local server of a known user")
        : plan.display.owner == CXDisplayServer::kElsewhere
            ? CXLocalisedStringOr("$orvane_roots_window_elsewhere", "no socket of that name in root's own runtime folder")
            : CXLocalisedStringOr("$orvane_roots_window_server", "its server runs as user $1",
                                  CXString::Fromf("%lu", static_cast<unsigned long>(plan.display.owner)));
    const auto say = [program](const CXString& line) {
        fprintf(stderr, "%s: %s\n", program, line.GetCString());
        fflush(stderr);
    };
    if (plan.kind == CXRootsWindowPlan::Kind::CompositorUnknown) {
        // The compositor of the user's session is to be named: which ones were found, if any.
        std::string names;
        for (const std::string& name : plan.compositors)
            names += (names.empty() ? "" : ", ") + name;
        const CXString user = CXString::Fromf("%lu", static_cast<unsigned long>(plan.user));
        const CXString folder(plan.runtimeFolder.c_str());
        say(plan.compositors.empty()
                ? CXLocalisedStringOr("$orvane_roots_window_no_compositor",
                                      "no window with administrator rights for user $1: no display is named, and no "
                                      "compositor of that user's listens in $2: name the display of your desktop, "
                                      "for instance sudo WAYLAND_DISPLAY=wayland-1 $3 (the name of its socket in $2), "
                                      "or DISPLAY=:0 for an X display",
                                      user, folder, CXString(program))
                : CXLocalisedStringOr("$orvane_roots_window_compositors",
                                      "no window with administrator rights for user $1: no display is named, and more "
                                      "than one compositor of that user's listens in $2 ($3): name the one of your "
                                      "desktop, for instance sudo WAYLAND_DISPLAY=$4 $5",
                                      user, folder, CXString(names.c_str()), CXString(plan.compositors.front().c_str()),
                                      CXString(program)));
        return 1;
    }
    if (plan.kind == CXRootsWindowPlan::Kind::Refused && plan.user != 0) {
        say(CXLocalisedStringOr("$orvane_roots_window_third_user",
                                "no window with administrator rights for user $1 on a display of another user's ($2: $3): "
                                "start it as the user at that display, from that user's own session",
                                CXString::Fromf("%lu", static_cast<unsigned long>(plan.user)), plan.display.named, server));
        return 1;
    }
    if (plan.kind == CXRootsWindowPlan::Kind::Refused && plan.display.named.IsEmpty()) {
        say(CXLocalisedStringOr("$orvane_roots_window_refused_no_display",
                                "no window with administrator rights: no display is named (neither DISPLAY nor "
                                "WAYLAND_DISPLAY), and the program acts for no user in whose login session it runs: "
                                "start it as the user at the display, who is asked for administrator rights where the "
                                "work needs them, or through sudo from that user's session"));
        return 1;
    }
    if (plan.kind == CXRootsWindowPlan::Kind::Refused) {
        say(CXLocalisedStringOr("$orvane_roots_window_refused",
                                "no window with administrator rights on a display that is not root's own ($1: $2), and "
                                "the program acts for no user in whose login session it runs: start it as the user at "
                                "that display, who is asked for administrator rights where the work needs them, or "
                                "through sudo from that user's session",
                                plan.display.named, server));
        return 1;
    }
    CXString why;
    HandWindowToUser(plan.user, plan.environment, argc, argv, why);
    say(CXLocalisedStringOr("$orvane_roots_window_not_started",
                            "cannot show the window with the rights of user $1 on the display ($2): $3",
                            CXString::Fromf("%lu", static_cast<unsigned long>(plan.user)), plan.display.named, why));
    return 1;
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
    s_handedOnPid = -1;
    StopPassingOn();
    int status = 0;
    if (CXSpawn::WaitForChild(copy, status).IsFailure())
        return code; // reaped elsewhere: nothing more to learn
    return EndOfTheCopy(status);
}

void OrvaneWizardElevation::SetHandedOnInstanceForTesting(pid_t copy) { HoldOnTo(copy); }

void OrvaneWizardElevation::SetLauncherForTesting(Launcher launcher) { s_launcherForTesting = std::move(launcher); }
