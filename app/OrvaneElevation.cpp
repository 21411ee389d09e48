#include "app/OrvaneElevation.h"

#include "app/DidedMain.h"
#include "app/OrvanePrompt.h"
#include "app/OrvaneWindow.h"
#include "foundation/CXDebug.h"
#include "foundation/CXRandom.h"
#include "platform/posix/CXSpawn.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "ui/KolmApplicationShell.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

OrvaneElevation::Launcher s_launcherForTesting;
int s_runningAsRootForTesting = -1;
CXFilePath s_copyRootForTesting;
std::function<uint32_t()> s_randomForTesting;

// A system folder where every user may make entries but, thanks to the sticky bit, nobody may
// rename or remove root's: a folder made there by root stays root's.
constexpr const char* kCopyRoot = "/var/tmp";
// The root-only folder made in it for each copy: this prefix and the six characters mkdtemp chooses.
constexpr std::string_view kCopyFolderPrefix = "orvane-";
constexpr std::string_view kCopyFolderUnique = "XXXXXX";

CXFilePath CopyRoot() { return s_copyRootForTesting ? s_copyRootForTesting : CXFilePath(kCopyRoot); }
const char* const kSessionVariables[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};

bool IsRoot()
{
    if (s_runningAsRootForTesting >= 0)
        return s_runningAsRootForTesting == 1;
    return geteuid() == 0;
}

CXString Text(const std::string& text) { return CXString(text.data(), static_cast<unsigned long>(text.size())); }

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

// Starts the command line and waits until either the program itself runs (pkexec, and env after
// it, replace themselves with it, so the child's argv[0] becomes the program) or the child ends.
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
    // The program is the entry right after the session variables (or the first one without pkexec).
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
        if (ReadCommandName(outcome.m_pid) == wanted)
            return 0; // it runs on as our child; it outlives this instance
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

// One plain sheet; dismissing it quits. giveUp also lets the window close without its question.
bool Fail(UIElement* element, const CXString& text, bool giveUp)
{
    CXDebugPrint("ElevateIfNecessary> %s", text.GetCString());
    OrvanePrompt::ShowMessage(element, text, [giveUp](int) {
        if (giveUp)
            QuitAfterGivingUp();
        else
            QuitCage();
    });
    return true;
}

bool IsSafeCopyRoot(const CXFilePath& root)
{
    struct stat st;
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (s_copyRootForTesting)
        return true;
    // Owned by root, and either the sticky bit or nobody else may write there.
    return st.st_uid == 0 && ((st.st_mode & S_ISVTX) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

} // namespace

void MakeDirectoryRecursive(const CXFilePath& path)
{
    if (!path || CXFileSystem::Exists(path.c_str()))
        return;
    CXFilePath parent = path.GetParentPath();
    if (parent && parent != path)
        MakeDirectoryRecursive(parent);
    (void)CXFileSystem::MakeDirectory(path.c_str()); // a folder that was not made shows up at its first use
}

bool OrvaneElevation::NeedsCopy(bool isDataInternalised, const CXFilePath& executable, const CXFilePath& target,
                                bool isUninstall)
{
    const bool inside = static_cast<bool>(CXFilePath::GetPathRelativeTo(executable, target));
    return !isDataInternalised || inside || isUninstall;
}

bool OrvaneElevation::IsWorkHere(int32_t stage, bool isRoot, bool isDataInternalised, const CXFilePath& executable,
                                 const CXFilePath& target, bool isUninstall)
{
    if (stage >= 2)
        return true;
    if (stage == 1 || isRoot)
        return !NeedsCopy(isDataInternalised, executable, target, isUninstall);
    return false;
}

std::vector<CXString> OrvaneElevation::MakeArguments(const CXFilePath& target, int32_t nextStage, bool selfDelete,
                                                     bool launchTarget, bool uninstall)
{
    std::vector<CXString> arguments = {"--target", target.AsString(), "--escalationstage", CXString::Fromf("%d", nextStage),
                                       "--start"};
    if (selfDelete)
        arguments.push_back("--selfdeleteonexit");
    if (launchTarget)
        arguments.push_back("--launchtargetonexit");
    if (uninstall)
        arguments.push_back("--uninstall");
    return arguments;
}

std::vector<CXString> OrvaneElevation::MakeCommandLine(const CXFilePath& executable, const std::vector<CXString>& arguments,
                                                       bool isRoot)
{
    std::vector<CXString> line;
    if (!isRoot) {
        line.push_back("pkexec");
        line.push_back("env");
        // pkexec hands the program a clean environment: the session variables it needs to reach the
        // user's display go through env, and nothing else does.
        for (const char* name : kSessionVariables)
            if (const char* value = getenv(name); value && *value)
                line.push_back(Text(std::string(name) + "=" + value));
    }
    line.push_back(executable.AsString());
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

CXFilePath OrvaneElevation::ChooseCopyFolder(const CXFilePath& base, const CXFilePath& executableName)
{
    CXFilePath folder = base.GetAddPath(executableName.c_str());
    folder.SetExt("");
    if (!CXFileSystem::Exists(folder.c_str()))
        return folder;
    const uint32_t n = s_randomForTesting ? s_randomForTesting() : CXRandom::GetInt();
    folder = base.GetAddPath(CXString::Fromf("%08x_%s", n, executableName.c_str()).GetCString());
    folder.SetExt("");
    if (!CXFileSystem::Exists(folder.c_str()))
        return folder;
    return CXFilePath();
}

namespace {

CXString TempFolderFailure(int32_t result, const char* destination)
{
    return CXLocalisedStringOr("$orvane_elevation_temp_failed",
                               "Unable to create installation data temp folder. (result: $1, dst: '$2')",
                               static_cast<int>(result), CXString(destination));
}

} // namespace

CXFilePath OrvaneElevation::MakeRootOnlyFolder(CXString& failure)
{
    const CXFilePath root = CopyRoot();
    if (!IsSafeCopyRoot(root)) {
        failure = TempFolderFailure(CXResultCode::AccessDenied, root.c_str());
        return CXFilePath();
    }
    std::string pattern = std::string(root.c_str()) + "/";
    pattern.append(kCopyFolderPrefix).append(kCopyFolderUnique);
    if (!mkdtemp(pattern.data())) {
        failure = TempFolderFailure(CXResultCode::FromPosixErr(errno), pattern.c_str());
        return CXFilePath();
    }
    // mkdtemp makes it 0700 and ours; say so only after looking, never by trusting the call.
    struct stat st;
    if (lstat(pattern.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        (void)rmdir(pattern.c_str());
        failure = TempFolderFailure(CXResultCode::AccessDenied, pattern.c_str());
        return CXFilePath();
    }
    return CXFilePath(Text(pattern));
}

CXFilePath OrvaneElevation::MakeTemporaryCopy(const CXFilePath& executable, CXString& failure)
{
    // The application folder holds the executable and its data folder.
    const CXFilePath application = executable.GetParentPath();
    const CXFilePath executableName(executable.GetFilename());
    const CXFilePath base = MakeRootOnlyFolder(failure);
    if (!base)
        return CXFilePath();
    const CXFilePath folder = ChooseCopyFolder(base, executableName);
    if (!folder) {
        failure = CXLocalisedStringOr("$orvane_elevation_copy_in_use",
                                      "Unable to copy installation data to target disk (path in use.)");
        return CXFilePath();
    }
    CXResultCode result = CXFileSystem::MakeDirectory(folder.c_str());
    if (result != CXResultCode::OK) {
        failure = TempFolderFailure(result, folder.c_str());
        return CXFilePath();
    }
    const CXFilePath destination = folder.GetAddPath(application.GetFilename().GetCString());
    result = CXFileSystem::CopyTree(destination, application, true);
    if (result != CXResultCode::OK) {
        failure = CXLocalisedStringOr("$orvane_elevation_copy_failed",
                                      "Unable to copy installation data to target disk. (result: $1, src: '$2', dst: '$3')",
                                      static_cast<int>(result), CXString(application.c_str()),
                                      CXString(destination.c_str()));
        return CXFilePath();
    }
    return destination.GetAddPath(executableName.c_str());
}

bool OrvaneElevation::RemoveTemporaryCopyFolders(const CXFilePath& executable)
{
    const CXFilePath folder = executable.GetParentPath().GetParentPath();
    const CXFilePath base = folder.GetParentPath();
    const std::string name = base.GetFilename().GetCString();
    if (!folder || !base || !(base.GetParentPath() == CopyRoot()) ||
        name.size() != kCopyFolderPrefix.size() + kCopyFolderUnique.size() || name.rfind(kCopyFolderPrefix, 0) != 0)
        return false;
    // rmdir removes only an empty folder and never follows a link: whatever is left inside stays.
    if (rmdir(folder.c_str()) != 0)
        return false;
    return rmdir(base.c_str()) == 0;
}

bool OrvaneElevation::WillHandWorkOn(const CXFilePath& target, bool isDataInternalised)
{
    return !IsWorkHere(g_escalationStage, IsRoot(), isDataInternalised, CXFileSystem::GetApplicationFilePath(), target,
                       g_bIsUninstall);
}

bool ElevateIfNecessary(UIElement* element, const CXFilePath& target, bool isDataInternalised, const CXString& bundleId)
{
    (void)bundleId; // the copy no longer goes to the settings folder: see MakeRootOnlyFolder
    const bool root = IsRoot();
    const CXFilePath self = CXFileSystem::GetApplicationFilePath();
    if (OrvaneElevation::IsWorkHere(g_escalationStage, root, isDataInternalised, self, target, g_bIsUninstall))
        return false;

    // Stage 0 as a normal user: pkexec relaunches this program at stage 1. Stage 1, or stage 0 as
    // root (which starts as stage 1 would), with a copy needed: the copy starts at stage 2.
    const bool copy = g_escalationStage == 1 || root;
    int32_t nextStage = g_escalationStage + 1;
    CXFilePath executable = self;
    if (copy) {
        nextStage = 2;
        CXString failure;
        executable = OrvaneElevation::MakeTemporaryCopy(self, failure);
        if (!executable)
            return Fail(element, failure, false);
    }
    const std::vector<CXString> arguments = OrvaneElevation::MakeArguments(
        target, nextStage, copy, g_bShouldLaunchTargetOnExit, g_bIsUninstall);
    const int status = Launch(OrvaneElevation::MakeCommandLine(executable, arguments, root));
    if (status == OrvaneElevation::kPkexecCancelled && !root) {
        QuitAfterGivingUp();
        return true;
    }
    if (status != 0) {
        if (status == OrvaneElevation::kPkexecRefused && !root)
            return Fail(element,
                        CXLocalisedStringOr("$orvane_elevation_refused", "Unable to acquire necessary permissions: $1", status),
                        true);
        return Fail(element,
                    CXLocalisedStringOr("$orvane_elevation_failed", "Unable to relaunch '$1' with necessary permissions: $2",
                                        CXString(executable.c_str()), status),
                    true);
    }
    OrvaneWindow::SetDidEscalateAndIsNowQuitting(true);
    // The new instance opens the product when asked, not this one.
    g_bShouldLaunchTargetOnExit = false;
    QuitCage();
    return true;
}

void OrvaneElevation::SetLauncherForTesting(Launcher launcher) { s_launcherForTesting = std::move(launcher); }
void OrvaneElevation::SetRunningAsRootForTesting(int root) { s_runningAsRootForTesting = root; }
void OrvaneElevation::SetCopyRootForTesting(const CXFilePath& folder) { s_copyRootForTesting = folder; }
void OrvaneElevation::SetRandomForTesting(std::function<uint32_t()> random) { s_randomForTesting = std::move(random); }
