#include "worker/OrvaneLauncher.h"

#include "worker/OrvaneDebugLog.h"
#include "worker/OrvaneElevation.h"
#include "worker/OrvaneRootsHalf.h"
#include "worker/OrvaneWorker.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXRootsWindow.h"
#include "platform/posix/CXSpawn.h"
#include "system/CXFileSystem.h"
#include "system/CXInstalledLayout.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

const OrvaneLauncher::ProgramTexts OrvaneLauncher::kWorkerTexts = {
    "$orvane_roots_window_no_worker", "the program's worker '$1' cannot be opened: $2",
    "$orvane_roots_window_worker_untrusted",
    "the program's worker '$1' is not a regular file that only root or the program's owner may change"};
const OrvaneLauncher::ProgramTexts OrvaneLauncher::kWindowTexts = {
    "$orvane_launcher_no_window_program", "the program's window program '$1' cannot be opened: $2",
    "$orvane_launcher_window_program_untrusted",
    "the program's window program '$1' is not a regular file that only root or the program's owner may change"};

namespace {

// What started the road, taken at the launcher's very start (TakeWhatStartedTheRoad).
OrvaneLauncher::Starter s_starter;
std::function<void()> s_beforeTheWindowStartsForTesting;

void Say(const char* program, const CXString& line)
{
    fprintf(stderr, "%s: %s\n", program, line.GetCString());
    fflush(stderr);
}

// "NAME=value" entries as an environment block; the strings stay the vector's.
std::vector<char*> EnvironmentBlock(std::vector<std::string>& entries)
{
    std::vector<char*> block;
    for (std::string& entry : entries)
        block.push_back(entry.data());
    block.push_back(nullptr);
    return block;
}

// Becomes the program opened as fd (OpenTrustedProgram) with argv and the environment; answers the
// errno of a start that failed.
int BecomeProgram(int fd, char* const* argv, std::vector<std::string> environment)
{
    std::vector<char*> block = EnvironmentBlock(environment);
    fflush(nullptr);
    syscall(SYS_execveat, fd, "", argv, block.data(), AT_EMPTY_PATH);
    return errno;
}

// Starts the window as user (that user's rights and environment, the channel's other end on a
// descriptor of its own), then becomes root's half: the worker's program serving that window. Returns
// only when either could not be started, with why; nothing it started is left running then.
void HandWindowToUser(uid_t user, const std::vector<std::string>& added, int argc, const char* const* argv,
                      const CXFilePath& windowProgram, CXString& why)
{
    // The worker's program, which root's half becomes: one that nobody but root and the owner of this
    // program could have swapped, opened once and started from that descriptor (the window's likewise,
    // StartUsersWindow).
    const CXFilePath worker = OrvaneLauncher::GetHelperPath(OrvaneWorker::kProgramName);
    const int program = OrvaneLauncher::OpenTrustedProgram(worker, OrvaneLauncher::kWorkerTexts, why);
    if (program < 0)
        return;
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
    request.m_arguments.push_back(argc > 0 && argv[0] ? argv[0] : windowProgram.c_str());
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
    // From the window's start until root's half passes them on, a request to end waits: it would end
    // this process and leave the window unserved. The window itself starts with none blocked.
    sigset_t ends, before;
    sigemptyset(&ends);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&ends, signal);
    (void)sigprocmask(SIG_BLOCK, &ends, &before);
    CXSpawnOutcome outcome;
    const bool started = OrvaneLauncher::StartUsersWindow(windowProgram, user, request, outcome, why);
    for (const int fd : {channel[1], nothing, printed[1], said[1]})
        close(fd);
    if (!started) {
        (void)sigprocmask(SIG_SETMASK, &before, nullptr);
        for (const int fd : {channel[0], printed[0], said[0], program})
            close(fd);
        return;
    }
    const std::string serve = std::string(OrvaneRootsHalf::kServeOption) + std::to_string(channel[0]);
    const std::string windowPid = std::string(OrvaneRootsHalf::kWindowOption) + std::to_string(outcome.m_pid);
    const std::string pipes = std::string(OrvaneRootsHalf::kOutputOption) + std::to_string(printed[0]) + "," + std::to_string(said[0]);
    const std::string startedBy = OrvaneLauncher::StartedByOption(s_starter);
    char* const arguments[] = {const_cast<char*>(OrvaneWorker::kProgramName), const_cast<char*>(serve.c_str()),
                               const_cast<char*>(windowPid.c_str()), const_cast<char*>(pipes.c_str()),
                               const_cast<char*>(startedBy.c_str()), nullptr};
    for (const int fd : {channel[0], printed[0], said[0], s_starter.parent, s_starter.terminal})
        if (fd >= 0)
            (void)fcntl(fd, F_SETFD, 0);
    fflush(nullptr);
    syscall(SYS_execveat, program, "", arguments, environ, AT_EMPTY_PATH);
    const int error = errno;
    // Root's half did not start: the window it would serve goes too.
    (void)kill(outcome.m_pid, SIGKILL);
    int status = 0;
    (void)CXSpawn::WaitForChild(outcome.m_pid, status);
    (void)sigprocmask(SIG_SETMASK, &before, nullptr);
    for (const int fd : {channel[0], printed[0], said[0], program})
        close(fd);
    why = CXLocalisedStringOr(OrvaneLauncher::kWorkerTexts.unopenedKey, OrvaneLauncher::kWorkerTexts.unopenedText,
                              CXShownName(worker), CXLocalisedErrnoText(error));
}

} // namespace

const char* OrvaneLauncher::ProgramNameOf(const char* argv0)
{
    if (!argv0 || !*argv0)
        return "orvane-patcher";
    const char* slash = strrchr(argv0, '/');
    return slash && slash[1] ? slash + 1 : argv0;
}

CXFilePath OrvaneLauncher::GetHelperPath(const char* name)
{
    return GetHelperPathOf(CXFileSystem::GetApplicationFilePath(), name);
}

CXFilePath OrvaneLauncher::GetHelperPathOf(const CXFilePath& program, const char* name)
{
    CXInstalledFolders installed;
    if (CXGetInstalledFolders(program, installed))
        return installed.helpers.GetAddPath(name);
    return program.GetParentPath().GetAddPath(name);
}

OrvaneLauncher::Starter OrvaneLauncher::TakeWhatStartedTheRoad()
{
    Starter starter;
    const pid_t parent = getppid();
    starter.parent = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
    // A parent that ended between the look and the watch left this process to another: gone. One that
    // ended since answers the watch at once. (One that ended before this step has already handed the
    // process on: nothing but the program's loading comes before it.)
    if ((starter.parent < 0 && errno == ESRCH) || (starter.parent >= 0 && getppid() != parent))
        starter.parentGone = true;
    if (starter.parent >= 0) {
        pollfd ended = {starter.parent, POLLIN, 0};
        starter.parentGone = starter.parentGone || poll(&ended, 1, 0) > 0;
        (void)fcntl(starter.parent, F_SETFD, FD_CLOEXEC);
    }
    // The terminal is opened without becoming anybody's and without waiting for a line's carrier; it is
    // never read or written, only watched for its hang-up.
    starter.terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (starter.terminal >= 0 && !isatty(starter.terminal)) {
        close(starter.terminal);
        starter.terminal = -1;
    }
    return starter;
}

void OrvaneLauncher::NoteWhatStartedTheRoad()
{
    static bool s_noted = false;
    if (!s_noted && IsRunningAsRoot())
        s_starter = TakeWhatStartedTheRoad();
    s_noted = true;
}

std::string OrvaneLauncher::StartedByOption(const Starter& starter)
{
    const auto named = [](int fd) { return fd >= 0 ? std::to_string(fd) : std::string("-"); };
    return std::string(OrvaneRootsHalf::kStartedByOption) + named(starter.parent) + "," + named(starter.terminal);
}

bool OrvaneLauncher::HasTheRoadEnded(const Starter& starter)
{
    if (starter.parentGone)
        return true;
    pollfd watched[2] = {{starter.parent, POLLIN, 0}, {starter.terminal, 0, 0}};
    return poll(watched, 2, 0) > 0 && (watched[0].revents != 0 || watched[1].revents != 0);
}

bool OrvaneLauncher::StartUsersWindow(const CXFilePath& window, uid_t user, CXSpawnRequest& request, CXSpawnOutcome& outcome,
                                      CXString& why)
{
    const int program = OpenTrustedProgram(window, kWindowTexts, why);
    if (program < 0)
        return false;
    if (s_beforeTheWindowStartsForTesting)
        s_beforeTheWindowStartsForTesting();
    request.m_executablePath = window.AsString();
    request.m_executableFd = program;
    request.m_runAsUser = true;
    request.m_userID = user;
    request.m_newSession = true;
    request.m_mode = CXSpawnMode::Keep;
    const CXResultCode started = CXSpawn::Spawn(request, outcome);
    close(program);
    request.m_executableFd = -1;
    if (started.IsFailure()) {
        if (outcome.m_pid > 0) {
            int status = 0;
            (void)CXSpawn::WaitForChild(outcome.m_pid, status);
        }
        outcome.m_pid = -1;
        why = CXLocalisedResultText(started);
        return false;
    }
    return true;
}

void OrvaneLauncher::SetBeforeTheWindowStartsForTesting(std::function<void()> seam)
{
    s_beforeTheWindowStartsForTesting = std::move(seam);
}

int OrvaneLauncher::OpenTrustedProgram(const CXFilePath& program, const ProgramTexts& texts, CXString& why)
{
    // The running program's owner, by the file its process was started from (never a path that could
    // have been swapped since).
    struct stat own;
    const int fd = open(program.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || stat("/proc/self/exe", &own) != 0) {
        why = CXLocalisedStringOr(texts.unopenedKey, texts.unopenedText, CXShownName(program), CXLocalisedErrnoText(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & 022) != 0 || (st.st_uid != 0 && st.st_uid != own.st_uid)) {
        why = CXLocalisedStringOr(texts.untrustedKey, texts.untrustedText, CXShownName(program));
        close(fd);
        return -1;
    }
    return fd;
}

bool OrvaneLauncher::EndsBeforeTheWindow(int argc, const char* const* argv, const CXCommandLineArguments::OptionDefinition* options)
{
    CXCommandLineArguments arguments;
    arguments.SetOptionDefinitions(options);
    // "--help", "--version" and an option that does not exist, whichever comes first, end the run.
    if (arguments.FindUnknownOption(argc, argv) >= 0)
        return true;
    (void)arguments.ParseArguments(argc, argv); // its problems are read below
    using Problem = CXCommandLineArguments::ProblemKind;
    const Problem problem = arguments.GetFirstProblem().kind;
    if (problem == Problem::kMissingValue || problem == Problem::kUnexpectedValue || problem == Problem::kStrayArgument)
        return true;
    if (arguments.HasOption("settings") && !arguments.HasOption("target"))
        return true;
    // A configuration folder the run may not take is refused before the window, as the window
    // program weighs it (for root: one inside the invoking user's home only).
    if (arguments.HasOption("configfolder") &&
        CXFileSystem::UseUserConfigFolder(CXFilePath(arguments.GetStringOption("configfolder", CXString()))).IsFailure())
        return true;
    return arguments.HasOption("checkforpatch");
}

namespace {

// HandWindowOnIfNotRootsOwn for a plan made.
int HandWindowOn(const CXRootsWindowPlan& plan, int argc, const char* const* argv, const char* program, const CXFilePath& window)
{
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
    if (plan.kind == CXRootsWindowPlan::Kind::CompositorUnknown) {
        // The compositor of the user's session is to be named: which ones were found, if any.
        std::string names;
        for (const std::string& name : plan.compositors)
            names += (names.empty() ? "" : ", ") + name;
        const CXString user = CXString::Fromf("%lu", static_cast<unsigned long>(plan.user));
        const CXString folder(plan.runtimeFolder.c_str());
        Say(program, plan.compositors.empty()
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
    if (plan.kind == CXRootsWindowPlan::Kind::DesktopUnknown) {
        // An X display and a compositor of the user's, and the X server did not tell whether it is that
        // compositor's: the user says which one the desktop is.
        const CXString compositor(plan.compositors.empty() ? "" : plan.compositors.front().c_str());
        Say(program, CXLocalisedStringOr("$orvane_roots_window_desktop_unknown",
                                         "no window with administrator rights for user $1: $2 is named, and a compositor of "
                                         "that user's listens in $3 ($4), and the X server did not tell whether it is that "
                                         "compositor's: name your desktop, for instance sudo XDG_SESSION_TYPE=x11 $5 for the "
                                         "X display, or sudo XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=$4 $5 for the compositor",
                                         CXString::Fromf("%lu", static_cast<unsigned long>(plan.user)), plan.display.named,
                                         CXString(plan.runtimeFolder.c_str()), compositor, CXString(program)));
        return 1;
    }
    if (plan.kind == CXRootsWindowPlan::Kind::Refused && plan.user != 0) {
        Say(program, CXLocalisedStringOr("$orvane_roots_window_third_user",
                                         "no window with administrator rights for user $1 on a display of another user's ($2: $3): "
                                         "start it as the user at that display, from that user's own session",
                                         CXString::Fromf("%lu", static_cast<unsigned long>(plan.user)), plan.display.named, server));
        return 1;
    }
    if (plan.kind == CXRootsWindowPlan::Kind::Refused && plan.display.named.IsEmpty()) {
        Say(program, CXLocalisedStringOr("$orvane_roots_window_refused_no_display",
                                         "no window with administrator rights: no display is named (neither DISPLAY nor "
                                         "WAYLAND_DISPLAY), and the program acts for no user in whose login session it runs: "
                                         "start it as the user at the display, who is asked for administrator rights where the "
                                         "work needs them, or through sudo from that user's session"));
        return 1;
    }
    if (plan.kind == CXRootsWindowPlan::Kind::Refused) {
        Say(program, CXLocalisedStringOr("$orvane_roots_window_refused",
                                         "no window with administrator rights on a display that is not root's own ($1: $2), and "
                                         "the program acts for no user in whose login session it runs: start it as the user at "
                                         "that display, who is asked for administrator rights where the work needs them, or "
                                         "through sudo from that user's session",
                                         plan.display.named, server));
        return 1;
    }
    CXString why;
    if (OrvaneLauncher::HasTheRoadEnded(s_starter)) {
        // Ended before the window: none is started for a road nobody is left at.
        Say(program, CXLocalisedStringOr("$orvane_roots_window_road_ended",
                                         "no window with administrator rights: the process that started the program has "
                                         "ended, or its terminal was hung up"));
        return 1;
    }
    HandWindowToUser(plan.user, plan.environment, argc, argv, window, why);
    Say(program, CXLocalisedStringOr("$orvane_roots_window_not_started",
                                     "cannot show the window with the rights of user $1 on the display ($2): $3",
                                     CXString::Fromf("%lu", static_cast<unsigned long>(plan.user)), plan.display.named, why));
    return 1;
}

} // namespace

int OrvaneLauncher::HandWindowOnIfNotRootsOwn(int argc, const char* const* argv, const char* program, const CXFilePath& window)
{
    return HandWindowOn(CXPlanRootsWindow(), argc, argv, program, window);
}

int OrvaneLauncher::Main(int argc, char** argv, const CXCommandLineArguments::OptionDefinition* options,
                         CommandLineAnswer answer)
{
    // Root's road ends with what started it: taken before anything else, so that an end that comes
    // from now on is seen (root's half watches these).
    NoteWhatStartedTheRoad();
    // Debug lines never reach the user's standard error, and this process stores none (the window
    // program and root's half keep logs of their own).
    OrvaneDebugLog::Install();
    OrvaneDebugLog::Discard();
    const char* program = ProgramNameOf(argc > 0 ? argv[0] : nullptr);
    const CXFilePath window = GetHelperPath(kWindowProgramName);
    if (!IsRunningAsRoot()) {
        // A user's own run: the window program in this process, as it was started (the user's rights,
        // environment and descriptors).
        execv(window.c_str(), argv);
        const int error = errno;
        (void)OrvaneWorker::ReadConfigurationAndTexts(); // the line below in the user's language
        Say(program, CXLocalisedStringOr(kWindowTexts.unopenedKey, kWindowTexts.unopenedText, CXShownName(window),
                                         CXLocalisedErrnoText(error)));
        return 1;
    }
    // The environment as root was handed it: the window program run as root takes it as the program
    // itself would have (it cleans it as this process does now).
    std::vector<std::string> handed;
    for (char** entry = environ; entry && *entry; ++entry)
        handed.emplace_back(*entry);
    umask(022);
    MakeRootsEnvironment(CXRootEnvironment::Window);
    // In root's own places: what killed runs of root's roads left goes first, whichever way this one
    // then goes (the window program as root, root's half, or one line and the end).
    OrvaneElevation::RemoveWhatKilledRunsLeftAtRoadStart();
    (void)OrvaneWorker::ReadConfigurationAndTexts(); // a missing one leaves the English lines
    // Help, version and a refused command line need no window program: root maps no toolkit for them.
    if (const int answered = answer ? answer(argc, argv) : -1; answered >= 0)
        return answered;
    CXString why;
    const int fd = OpenTrustedProgram(window, kWindowTexts, why);
    if (fd < 0) {
        Say(program, why);
        return 1;
    }
    const CXRootsWindowPlan plan = CXPlanRootsWindow();
    if (plan.kind != CXRootsWindowPlan::Kind::RootsOwn) {
        if (EndsBeforeTheWindow(argc, argv, options)) {
            // No window comes: the window program runs as root with no display named at all, and
            // opens none.
            std::vector<std::string> headless;
            for (const std::string& entry : handed)
                if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
                    headless.push_back(entry);
            handed.swap(headless);
        } else {
            close(fd);
            return HandWindowOn(plan, argc, argv, program, window);
        }
    }
    const int error = BecomeProgram(fd, argv, handed);
    close(fd);
    Say(program, CXLocalisedStringOr(kWindowTexts.unopenedKey, kWindowTexts.unopenedText, CXShownName(window),
                                     CXLocalisedErrnoText(error)));
    return 1;
}
