#include "system/CXSystemCall.h"

#include "concurrency/CXMutex.h"
#include "foundation/CXSpinLock.h"
#include "concurrency/CXThread.h"
#include "concurrency/CXWorkerHost.h"
#include "foundation/CXDebug.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXPreferredLanguages.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <string>
#include <vector>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Guards the activity map (and nothing else).
CXMutex s_systemCallMutex;

// One activity: the inhibitor process and the write end of the pipe that keeps it alive; -1 for an
// activity that holds no inhibitor.
struct Activity {
    pid_t m_pid = -1;
    int m_holdFd = -1;
};
std::map<void*, Activity> s_activities;

// --- Test seams ---
CXMutex s_seamMutex;
CXSystemCall::Spawner s_spawner;
std::atomic<const char* (*)(const char*)> s_environmentLookup{nullptr};
std::atomic<long> s_effectiveUIDForTesting{-1};

// The folders where programs are looked for by a process that runs as root: never the caller's
// PATH, which a privileged process does not trust.
const char* const kTrustedSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// Variables of the desktop session that a program run for the user needs to find its display, its
// bus and its languages.
const char* const kSessionVariables[] = {"DISPLAY",     "WAYLAND_DISPLAY", "XAUTHORITY",          "XDG_CURRENT_DESKTOP",
                                         "XDG_SESSION_TYPE", "LANG",       "LANGUAGE",            "LC_ALL",
                                         "LC_MESSAGES"};

const char* GetEnvironment(const char* name)
{
    const char* (*lookup)(const char*) = s_environmentLookup.load();
    return lookup ? lookup(name) : getenv(name);
}

long EffectiveUID()
{
    long uid = s_effectiveUIDForTesting.load();
    return uid >= 0 ? uid : static_cast<long>(geteuid());
}

CXResultCode SpawnThroughSeam(const CXSpawnRequest& request, CXSpawnOutcome& outcome)
{
    CXSystemCall::Spawner spawner;
    {
        CXScopeLock<CXMutex> guard(s_seamMutex);
        spawner = s_spawner;
    }
    return spawner ? spawner(request, outcome) : CXSpawn::Spawn(request, outcome);
}

CXString MakeString(const std::string& text) { return CXString(text.data(), static_cast<unsigned long>(text.size())); }

// Who a desktop program runs as, with which environment and search path.
struct LaunchIdentity {
    bool m_runAsUser = false;
    uid_t m_userID = 0;
    std::vector<CXString> m_environment;
    CXString m_searchPath;
};

// The environment of a program started for the user behind pkexec: the user's own identity and the
// session's display, bus and language variables, and nothing else of root's environment.
std::vector<CXString> MakeUserEnvironment(uid_t uid, const passwd& entry)
{
    std::vector<CXString> environment;
    environment.push_back(MakeString(std::string("HOME=") + (entry.pw_dir ? entry.pw_dir : "/")));
    environment.push_back(MakeString(std::string("USER=") + entry.pw_name));
    environment.push_back(MakeString(std::string("LOGNAME=") + entry.pw_name));
    if (entry.pw_shell && *entry.pw_shell)
        environment.push_back(MakeString(std::string("SHELL=") + entry.pw_shell));
    environment.push_back(MakeString(std::string("PATH=") + kCXSpawnDefaultSearchPath));

    std::string runtime = "/run/user/" + std::to_string(uid);
    struct stat st;
    if (stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) {
        environment.push_back(MakeString("XDG_RUNTIME_DIR=" + runtime));
        std::string bus = runtime + "/bus";
        if (stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            environment.push_back(MakeString("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus));
    }
    for (const char* name : kSessionVariables)
        if (const char* value = GetEnvironment(name); value && *value)
            environment.push_back(MakeString(std::string(name) + "=" + value));
    return environment;
}

// A desktop program (browser, file manager) never runs as root: a root instance that acts for a user
// (started through pkexec or sudo: GetUserRootActsFor) starts it as that user; a root instance that
// acts for nobody starts nothing and says so.
CXResultCode DecideLaunchIdentity(const char* who, LaunchIdentity& identity)
{
    identity = LaunchIdentity();
    bool root = EffectiveUID() == 0;
    if (!root) {
        const char* path = GetEnvironment("PATH");
        identity.m_searchPath = path && *path ? path : kCXSpawnDefaultSearchPath;
        return CXResultCode::OK;
    }
    identity.m_searchPath = kTrustedSearchPath;
    // Whom root acts for is decided in one place for every road: a variable alone, which su -m hands
    // on from a user's shell, names nobody.
    const uid_t uid = GetUserRootActsFor(GetEnvironment);
    if (uid == 0) {
        CXDebugPrint("%s> refusing to start a desktop program as root: it acts for no user (PKEXEC_UID or SUDO_UID "
                     "naming the user of its login session)",
                     who);
        return CXResultCode::AccessDenied;
    }
    std::string buffer(16384, '\0');
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) {
        CXDebugPrint("%s> refusing to start a desktop program as root: user %lu is unknown", who,
                     static_cast<unsigned long>(uid));
        return CXResultCode::AccessDenied;
    }
    identity.m_runAsUser = true;
    identity.m_userID = uid;
    identity.m_environment = MakeUserEnvironment(uid, entry);
    return CXResultCode::OK;
}

CXSpawnRequest MakeRequest(const LaunchIdentity& identity, std::vector<CXString> arguments, CXSpawnMode mode)
{
    CXSpawnRequest request;
    request.m_executablePath = arguments.front();
    request.m_searchPath = identity.m_searchPath;
    request.m_arguments = std::move(arguments);
    request.m_environment = identity.m_environment;
    request.m_runAsUser = identity.m_runAsUser;
    request.m_userID = identity.m_userID;
    request.m_mode = mode;
    return request;
}

// The URL for a log line: no user information, no query, no fragment.
std::string RedactURL(const char* url)
{
    std::string text(url);
    text = text.substr(0, text.find_first_of("?#"));
    size_t scheme = text.find("://");
    size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    size_t hostEnd = text.find('/', hostStart);
    size_t at = text.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
    if (scheme != std::string::npos && at != std::string::npos && at >= hostStart)
        text.erase(hostStart, at + 1 - hostStart);
    return text;
}

// Opens a URL or file URI with the user's default application; nobody waits for it.
CXResultCode OpenWithDefaultApplication(const char* who, const char* url, const LaunchIdentity& identity)
{
    CXSpawnOutcome outcome;
    CXResultCode result = SpawnThroughSeam(MakeRequest(identity, {"xdg-open", url}, CXSpawnMode::Detach), outcome);
    if (result.IsFailure())
        CXDebugPrint("%s> unable to open '%s' with xdg-open (%s)", who, RedactURL(url).c_str(), result.GetName());
    return result;
}

// Asks the file manager over the session bus (method ShowItems or ShowFolders) to show the URI. OK
// only when the call went through; the tools' output is dropped.
CXResultCode ShowWithFileManager(const char* method, const CXString& uri, const LaunchIdentity& identity)
{
    // The URI is percent-encoded, so it holds no quote or comma that the tools would read as syntax.
    std::string gdbusMethod = std::string("org.freedesktop.FileManager1.") + method;
    std::string list = std::string("['") + uri.GetCString() + "']";
    std::vector<CXString> gdbus = {"gdbus",
                                   "call",
                                   "--session",
                                   "--timeout",
                                   "5",
                                   "--dest",
                                   "org.freedesktop.FileManager1",
                                   "--object-path",
                                   "/org/freedesktop/FileManager1",
                                   "--method",
                                   MakeString(gdbusMethod),
                                   MakeString(list),
                                   "''"};
    std::vector<CXString> dbusSend = {"dbus-send",
                                      "--session",
                                      "--print-reply",
                                      "--reply-timeout=5000",
                                      "--dest=org.freedesktop.FileManager1",
                                      "/org/freedesktop/FileManager1",
                                      MakeString(gdbusMethod),
                                      MakeString(std::string("array:string:") + uri.GetCString()),
                                      "string:"};

    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    CXResultCode result = CXResultCode::NotFound;
    for (std::vector<CXString>* command : {&gdbus, &dbusSend}) {
        CXSpawnRequest request = MakeRequest(identity, *command, CXSpawnMode::Wait);
        request.m_stdoutFd = devNull;
        request.m_stderrFd = devNull;
        CXSpawnOutcome outcome;
        result = SpawnThroughSeam(request, outcome);
        // Only a missing tool sends us on to the next one; a refused call means there is no file
        // manager on the bus, which the other tool would not change.
        if (result == CXResultCode::NotFound)
            continue;
        if (result.IsOK() && !(WIFEXITED(outcome.m_waitStatus) && WEXITSTATUS(outcome.m_waitStatus) == 0))
            result = CXResultCode::NotFound;
        break;
    }
    if (devNull >= 0)
        close(devNull);
    return result;
}

// The absolute form of a path (relative paths are taken from the working folder); empty when the
// working folder cannot be read.
CXFilePath MakeAbsolute(const char* path)
{
    CXFilePath result(path);
    if (result.IsAbsolutePath())
        return result;
    char buffer[4096];
    if (!getcwd(buffer, sizeof buffer))
        return CXFilePath();
    CXFilePath folder(buffer);
    folder.AddPath(CXStringArgument(path));
    return folder;
}

enum class RevealKind { File, Folder };

CXResultCode RevealOnMainThread(const char* who, const char* path, RevealKind kind)
{
    if (!path || !*path)
        return CXResultCode::ParamErr;
    if (!CXThread::IsCurrentThreadMainThread())
        CXDebugBreak("%s> must be called on main thread", who);
    CXFilePath absolute = MakeAbsolute(path);
    CXString uri = absolute.AsFileURIString();
    if (uri.GetLength() == 0)
        return CXResultCode::ParamErr;
    LaunchIdentity identity;
    CXResultCode result = DecideLaunchIdentity(who, identity);
    if (result.IsFailure())
        return result;
    if (ShowWithFileManager(kind == RevealKind::File ? "ShowItems" : "ShowFolders", uri, identity).IsOK())
        return CXResultCode::OK;
    // No file manager answers on the bus: open the folder itself.
    CXFilePath folder = kind == RevealKind::File ? absolute.GetParentPath() : absolute;
    CXString folderURI = folder.AsFileURIString();
    return OpenWithDefaultApplication(who, folderURI.GetCString(), identity);
}

CXResultCode RunRevealOnMainThread(const CXFilePath& path, CXResultCode (*routine)(const char*))
{
    CXString text = CXFileSystem::GetNativeFilepathString(path);
    if (CXThread::IsCurrentThreadMainThread())
        return routine(text.GetCString());
    static char s_revealCookie;
    return CXWorkerHost::GetSingleton()->EnqueueTaskOnMainThreadAndWait<CXResultCode>(
        &s_revealCookie, [text, routine]() -> CXResultCode { return routine(text.GetCString()); });
}

// The language code of a localisation name in a comparable form: lower case, '-' for '_'.
std::string NormaliseLanguageName(const CXString& name)
{
    std::string text(name.GetCString(), name.GetLength());
    for (char& c : text) {
        if (c == '_')
            c = '-';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// An inhibitor that lasts as long as the pipe behind its standard input stays open: when the
// activity ends, or when this process dies, cat sees the end of its input and the inhibitor goes.
void StartInhibitor(const CXString& reason, Activity& activity)
{
    LaunchIdentity identity;
    const char* path = GetEnvironment("PATH");
    identity.m_searchPath = EffectiveUID() == 0 ? kTrustedSearchPath : (path && *path ? path : kCXSpawnDefaultSearchPath);
    CXString cat = CXSpawn::FindExecutable("cat", identity.m_searchPath.GetCString());
    if (cat.GetLength() == 0)
        cat = "/bin/cat";
    int holdPipe[2];
    if (pipe2(holdPipe, O_CLOEXEC) != 0)
        return;
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<CXString> arguments = {"systemd-inhibit", "--what=idle", "--mode=block",
                                       MakeString(std::string("--why=") + reason.GetCString()), cat};
    CXSpawnRequest request = MakeRequest(identity, arguments, CXSpawnMode::Keep);
    request.m_stdinFd = holdPipe[0];
    request.m_stdoutFd = devNull;
    request.m_stderrFd = devNull;
    CXSpawnOutcome outcome;
    CXResultCode result = SpawnThroughSeam(request, outcome);
    close(holdPipe[0]);
    if (devNull >= 0)
        close(devNull);
    if (result.IsOK()) {
        activity.m_pid = outcome.m_pid;
        activity.m_holdFd = holdPipe[1];
        return;
    }
    close(holdPipe[1]);
    if (outcome.m_pid > 0) {
        int status = 0;
        (void)CXSpawn::WaitForChild(outcome.m_pid, status); // a failed start: only reaped
    }
}

} // namespace

// --- URLs, files and icons ---

CXResultCode CXSystemCall::LaunchURL(const char* url)
{
    if (!url || !*url)
        return CXResultCode::ParamErr;
    LaunchIdentity identity;
    CXResultCode result = DecideLaunchIdentity("CXSystemCall::LaunchURL", identity);
    if (result.IsFailure())
        return result;
    return OpenWithDefaultApplication("CXSystemCall::LaunchURL", url, identity);
}

namespace {

// Whether the user holds the group: the process's own groups when it is that user, else the user's
// groups from the password and group databases (none known: only what others may counts).
bool UserHoldsGroup(uid_t uid, gid_t group)
{
    if (uid == geteuid()) {
        if (getegid() == group)
            return true;
        const int count = getgroups(0, nullptr);
        std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
        const int got = count > 0 ? getgroups(count, groups.data()) : 0;
        for (int i = 0; i < got; ++i)
            if (groups[static_cast<size_t>(i)] == group)
                return true;
        return false;
    }
    std::string buffer(16384, '\0');
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<size_t>(i)] == group)
            return true;
    return false;
}

// Why the program cannot be run as the user, in the user's words, or empty when it can: the program
// is not there (the errno's words), is no regular file, lies on a disk mounted noexec, or the user has
// no execute permission for it (root needs one execute bit, whoever it is for).
CXString WhyProgramCannotRun(const CXFilePath& program, uid_t uid)
{
    struct stat st;
    if (stat(program.c_str(), &st) != 0)
        return CXLocalisedResultText(CXResultCode::FromPosixErr(errno));
    if (!S_ISREG(st.st_mode))
        return CXLocalisedStringOr("$launch_not_a_file", "it is not a program file");
    struct statvfs fs;
    if (statvfs(program.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0)
        return CXLocalisedStringOr("$launch_disk_noexec", "the disk it is on does not let programs run (it is mounted noexec)");
    mode_t bit = S_IXOTH;
    if (uid == 0)
        bit = S_IXUSR | S_IXGRP | S_IXOTH;
    else if (st.st_uid == uid)
        bit = S_IXUSR;
    else if (UserHoldsGroup(uid, st.st_gid))
        bit = S_IXGRP;
    if ((st.st_mode & bit) != 0)
        return CXString();
    return CXLocalisedStringOr("$launch_not_permitted", "user $1 may not run it (it has no execute permission for that user)",
                               static_cast<int>(uid));
}

} // namespace

CXString CXSystemCall::WhyRootActsForNobody()
{
    if (!IsRunningAsRoot())
        return CXString();
    const CXRootActsForNobody why = GetWhyRootActsForNobody(GetEnvironment);
    const CXString variable(why.variable);
    const long long named = static_cast<long long>(why.named);
    switch (why.cause) {
    case CXRootActsForNobody::Cause::NoLoginSession:
        return CXLocalisedStringOr("$root_acts_for_nobody_no_session",
                                   "The administrator acts for nobody here: $1 names user $2, but this program runs in "
                                   "no login session of that user's. Start it from that user's own login (a terminal "
                                   "of the user's desktop, or a login shell).",
                                   variable, named);
    case CXRootActsForNobody::Cause::AnotherUsersSession:
        return CXLocalisedStringOr("$root_acts_for_nobody_other_session",
                                   "The administrator acts for nobody here: $1 names user $2, but this program runs in "
                                   "the login session of user $3.",
                                   variable, named, static_cast<long long>(why.sessionOwner));
    case CXRootActsForNobody::Cause::SessionsDisagree:
        return CXLocalisedStringOr("$root_acts_for_nobody_sessions_disagree",
                                   "The administrator acts for nobody here: $1 names user $2, but the system's records "
                                   "of this program's login session name two users.",
                                   variable, named);
    case CXRootActsForNobody::Cause::NamesNoUser:
        return why.named == 0 ? CXLocalisedStringOr("$root_acts_for_itself_named_root",
                                                     "The administrator acts for nobody here: $1 names root, so this program "
                                                     "acts for root itself, though it runs in the login session of user $2.",
                                                     variable, static_cast<long long>(why.sessionOwner))
                              : CXLocalisedStringOr("$root_acts_for_itself_named_nobody",
                                                    "The administrator acts for nobody here: $1 names no user, so this program "
                                                    "acts for root itself, though it runs in the login session of user $2.",
                                                    variable, static_cast<long long>(why.sessionOwner));
    case CXRootActsForNobody::Cause::None:
        break;
    }
    return CXString();
}

bool CXSystemCall::CanStartDesktopPrograms(const CXFilePath& program, CXString* why)
{
    LaunchIdentity identity;
    if (DecideLaunchIdentity("CXSystemCall::CanStartDesktopPrograms", identity).IsFailure()) {
        if (why)
            *why = CXLocalisedStringOr("$launch_no_user",
                                       "this copy runs as root for no user it could start programs as");
        return false;
    }
    if (!program)
        return true;
    const uid_t uid = identity.m_runAsUser ? identity.m_userID : static_cast<uid_t>(EffectiveUID());
    const CXString reason = WhyProgramCannotRun(program, uid);
    if (reason.IsEmpty())
        return true;
    CXDebugPrint("CXSystemCall::CanStartDesktopPrograms> '%s' cannot be run as user %lu: %s", program.c_str(),
                 static_cast<unsigned long>(uid), reason.GetCString());
    if (why)
        *why = reason;
    return false;
}

CXResultCode CXSystemCall::LaunchApplication(const CXFilePath& executable)
{
    if (!executable || !executable.IsAbsolutePath())
        return CXResultCode::ParamErr;
    LaunchIdentity identity;
    CXResultCode result = DecideLaunchIdentity("CXSystemCall::LaunchApplication", identity);
    if (result.IsFailure())
        return result;
    CXSpawnRequest request = MakeRequest(identity, {CXString(executable.c_str())}, CXSpawnMode::Detach);
    request.m_workingDirectory = CXString(executable.GetParentPath().c_str());
    CXSpawnOutcome outcome;
    result = SpawnThroughSeam(request, outcome);
    if (result.IsFailure())
        CXDebugPrint("CXSystemCall::LaunchApplication> unable to start '%s' (%s)", executable.c_str(), result.GetName());
    return result;
}

void ObjectiveC_LaunchURL(const char* url) { (void)CXSystemCall::LaunchURL(url); } // no result by design

CXResultCode ObjectiveC_OpenFileWithFinder(const char* path)
{
    return RevealOnMainThread("ObjectiveC_OpenFileWithFinder", path, RevealKind::File);
}

CXResultCode ObjectiveC_OpenFolderWithFinder(const char* path)
{
    return RevealOnMainThread("ObjectiveC_OpenFolderWithFinder", path, RevealKind::Folder);
}

CXResultCode CXSystemCall::RevealFileInFinder(CXFilePath path)
{
    return RunRevealOnMainThread(path, &ObjectiveC_OpenFileWithFinder);
}

CXResultCode CXSystemCall::RevealFolderInFinder(CXFilePath path)
{
    return RunRevealOnMainThread(path, &ObjectiveC_OpenFolderWithFinder);
}

namespace {

// The installed image services. Set once at start-up, read by every call: a small record under a
// lock, copied out, so a call never sees half of a replacement.
std::mutex s_imageServicesLock;
CXSystemCall::ImageServices s_imageServices;

CXSystemCall::ImageServices CurrentImageServices()
{
    std::lock_guard<std::mutex> guard(s_imageServicesLock);
    return s_imageServices;
}

} // namespace

void CXSystemCall::SetImageServices(const ImageServices& services)
{
    std::lock_guard<std::mutex> guard(s_imageServicesLock);
    s_imageServices = services;
}

void CXSystemCall::RefreshIconImageForFileAtPath(const CXFilePath&) {}

CXPlatformImage* CXSystemCall::GetIconImageForFileAtPath(const CXFilePath& path)
{
    ImageServices services = CurrentImageServices();
    return services.iconForFile && path ? services.iconForFile(path) : nullptr;
}

bool CXSystemCall::IsSoupItemSupportedImageType(KolmSoup* soup, int item)
{
    ImageServices services = CurrentImageServices();
    return soup && services.isSoupItemImage && services.isSoupItemImage(soup, item);
}

bool CXSystemCall::GetImageFromSoupItem(KolmSoup* soup, int item, CXPlatformImage*& image)
{
    image = nullptr;
    ImageServices services = CurrentImageServices();
    if (!soup || !services.imageFromSoupItem)
        return false;
    if (!services.imageFromSoupItem(soup, item, image)) {
        image = nullptr;
        return false;
    }
    return image != nullptr;
}

// --- Download progress ---

void* CXSystemCall::BeginFilePathDownloadProgress(const CXFilePath& path)
{
    auto* progress = new CXFilePathDownloadProgress;
    progress->m_fileURI = MakeAbsolute(path.c_str()).AsFileURIString();
    return progress;
}

void CXSystemCall::UpdateFilePathDownloadProgress(void* handle, float fraction)
{
    if (!handle)
        return;
    auto* progress = static_cast<CXFilePathDownloadProgress*>(handle);
    // A NaN fraction fails both tests and counts as nothing done.
    if (!(fraction >= 0.0f)) {
        progress->m_completedUnitCount = 0;
        return;
    }
    double limited = fraction > 1.0f ? 1.0 : static_cast<double>(fraction);
    progress->m_completedUnitCount = static_cast<int64_t>(limited * CXFilePathDownloadProgress::kTotalUnitCount);
}

void CXSystemCall::EndFilePathDownloadProgress(void* handle) { delete static_cast<CXFilePathDownloadProgress*>(handle); }

// --- Bookmarks and relocated applications ---

CXString CXSystemCall::GetApplicationSandboxBookmarkForFileAtPath(const CXFilePath& path)
{
    CXFilePath absolute = path.Length() ? MakeAbsolute(path.c_str()) : CXFilePath();
    if (absolute.AsFileURIString().GetLength() == 0) {
        CXDebugPrint("CXSystemCall::GetApplicationSandboxBookmarkForFileAtPath> unable to create NSURL from filepath: %s",
                     path.c_str());
        return CXString();
    }
    return absolute.AsString();
}

namespace {

// A bookmark is an absolute path; anything else resolves to nothing.
CXFilePath ResolveBookmark(const CXString& bookmark)
{
    if (bookmark.GetLength() == 0 || bookmark.GetCString()[0] != '/' || strlen(bookmark.GetCString()) != bookmark.GetLength())
        return CXFilePath();
    return CXFilePath(bookmark);
}

} // namespace

CXFilePath CXSystemCall::DetermineFilepathForApplicationSandboxBookmark(const CXString& bookmark)
{
    CXFilePath path = ResolveBookmark(bookmark);
    if (!path)
        CXDebugPrint("CXSystemCall::DetermineFilepathForApplicationSandboxBookmark> unable to resolve NSURL from bookmark");
    return path;
}

CXFilePath CXSystemCall::OpenAccessToApplicationSandboxBookmark(const CXString& bookmark)
{
    CXFilePath path = ResolveBookmark(bookmark);
    if (!path)
        CXDebugPrint("CXSystemCall::OpenAccessToApplicationSandboxBookmark> unable to resolve NSURL from bookmark");
    return path;
}

void CXSystemCall::CloseAccessToApplicationSandboxBookmark(const CXString&) {}

CXFilePath CXSystemCall::GetSourcePathFromTranslocatedPath(const CXFilePath& path) { return path; }

// --- Processes ---

CXResultCode CXSystemCall::LaunchExternalProcess(const CXFilePath& executable, const CXString& arguments,
                                                 const CXFilePath& workingFolder)
{
    if (!CXFileSystem::Exists(executable.c_str()))
        return CXResultCode::NotFound;
    CXSpawnRequest request;
    // A path with a '/' is never looked up on the search path.
    request.m_executablePath = executable.GetFirstChar() == '/' ? executable.AsString() : MakeAbsolute(executable.c_str()).AsString();
    request.m_arguments.push_back(executable.GetFilename());
    CXSpawn::SplitArgumentList(CXStringArgument(arguments), request.m_arguments);
    request.m_workingDirectory = workingFolder.Length() ? workingFolder.AsString() : CXFilePath(request.m_executablePath).GetParentPath().AsString();
    request.m_mode = CXSpawnMode::Detach;
    CXSpawnOutcome outcome;
    CXResultCode result = SpawnThroughSeam(request, outcome);
    if (result.IsFailure())
        CXDebugPrint("CXSystemCall::LaunchExternalProcess> unable to start %s (%s)", executable.c_str(), result.GetName());
    return CXResultCode::OK;
}

CXSystemCall::ProcessRef CXSystemCall::GetCurrentProcess() { return ProcessRef(static_cast<int32_t>(getpid())); }

CXResultCode CXSystemCall::TerminateProcess(const ProcessRef& process, int)
{
    if (process.m_pid <= 0)
        return CXResultCode::ParamErr;
    if (kill(process.m_pid, SIGKILL) == 0)
        return CXResultCode::OK;
    int error = errno;
    if (process.m_pid == getpid())
        abort();
    return CXResultCode::FromPosixErr(error);
}

CXResultCode CXSystemCall::TerminateProcesses(const std::vector<ProcessRef>& processes, int unused)
{
    CXResultCode first = CXResultCode::OK;
    for (const ProcessRef& process : processes) {
        CXResultCode result = TerminateProcess(process, unused);
        if (first.IsOK() && result.IsFailure())
            first = result;
    }
    return first;
}

CXResultCode CXSystemCall::AppendProcessesWithExecutableFilepath(const CXFilePath&, std::vector<ProcessRef>&)
{
    CXDebugBreak("CXSystemCall::AppendProcessesWithExecutableFilepath> not implemented");
    return CXResultCode::NotImplemented;
}

// --- Activities ---

void CXSystemCall::BeginActivity(void* owner, bool userInitiated, const CXString& reason)
{
    CXScopeLock<CXMutex> guard(s_systemCallMutex);
    if (s_activities.find(owner) != s_activities.end())
        return;
    Activity activity;
    if (userInitiated) {
        StartInhibitor(reason, activity);
        // Without an inhibitor the platform gave no activity, and none is recorded.
        if (activity.m_holdFd < 0)
            return;
    }
    s_activities.emplace(owner, activity);
}

void CXSystemCall::EndActivity(void* owner)
{
    Activity activity;
    {
        CXScopeLock<CXMutex> guard(s_systemCallMutex);
        auto found = s_activities.find(owner);
        if (found == s_activities.end())
            return;
        activity = found->second;
        s_activities.erase(found);
    }
    // Outside the lock: the inhibitor ends once its input closes, and is reaped here.
    if (activity.m_holdFd >= 0)
        close(activity.m_holdFd);
    if (activity.m_pid > 0) {
        int status = 0;
        (void)CXSpawn::WaitForChild(activity.m_pid, status); // how the inhibitor ended does not matter
    }
}

unsigned long CXSystemCall::GetActivityCountForTesting()
{
    CXScopeLock<CXMutex> guard(s_systemCallMutex);
    return static_cast<unsigned long>(s_activities.size());
}

// --- Languages ---

std::vector<CXString> CXSystemCall::GetSystemPreferredLanguages(const std::vector<CXString>& available)
{
    std::vector<std::string> names;
    for (const CXString& name : available)
        names.push_back(NormaliseLanguageName(name));
    std::vector<bool> taken(available.size(), false);
    std::vector<CXString> result;
    auto take = [&](size_t index) {
        if (!taken[index]) {
            taken[index] = true;
            result.push_back(available[index]);
        }
    };
    for (const CXString& preferred : CXPlatformGetPreferredLanguageCodes(s_environmentLookup.load())) {
        std::string code = NormaliseLanguageName(preferred);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == code)
                take(i);
        if (code.find('-') == std::string::npos) {
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i].compare(0, code.size() + 1, code + "-") == 0)
                    take(i);
        }
    }
    return result;
}

// --- Test seams ---

void CXSystemCall::SetSpawnerForTesting(Spawner spawner)
{
    CXScopeLock<CXMutex> guard(s_seamMutex);
    s_spawner = std::move(spawner);
}

void CXSystemCall::SetEnvironmentForTesting(const char* (*lookup)(const char* name)) { s_environmentLookup.store(lookup); }

void CXSystemCall::SetEffectiveUserIDForTesting(long uid) { s_effectiveUIDForTesting.store(uid); }
