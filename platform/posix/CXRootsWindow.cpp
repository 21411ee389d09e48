#include "platform/posix/CXRootsWindow.h"

#include "platform/posix/CXDescriptorWrite.h"
#include "platform/posix/CXPasswordEntry.h"
#include "platform/posix/CXPlatformGlue.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The user of the process that listens on the Unix socket at path (abstract: a leading NUL), or
// kNobody when nothing listens there. The connection is made without waiting and closed unused: a
// listener's credentials are the peer's from the moment the connection is queued.
// Only system calls: a forked child asks it too.
uid_t ListenerUser(const char* path, size_t pathLength, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (pathLength == 0 || pathLength + offset >= sizeof(address.sun_path))
        return CXDisplayServer::kNobody;
    memcpy(address.sun_path + offset, path, pathLength);
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + pathLength + (abstract ? 0 : 1));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return CXDisplayServer::kNobody;
    uid_t owner = CXDisplayServer::kNobody;
    int connected;
    do
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    while (connected != 0 && errno == EINTR);
    if (connected == 0 || errno == EINPROGRESS) {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials &&
            credentials.pid > 0)
            owner = credentials.uid;
    }
    close(fd);
    return owner;
}

uid_t ListenerUser(const std::string& path, bool abstract) { return ListenerUser(path.data(), path.size(), abstract); }

// The display number of a local X display value (":0", ":0.1", "unix:0"), -2 for one on the network,
// or -1 for one that is not well formed.
long LocalDisplayNumber(const char* display)
{
    if (!display)
        return -1;
    const char* colon = strrchr(display, ':');
    if (!colon)
        return -1;
    const std::string host(display, static_cast<size_t>(colon - display));
    if (!host.empty() && host != "unix")
        return -2;
    const char* digits = colon + 1;
    if (*digits < '0' || *digits > '9')
        return -1;
    char* end = nullptr;
    errno = 0;
    const long number = strtol(digits, &end, 10);
    if (errno != 0 || number < 0 || number > 65535 || (*end != '\0' && *end != '.'))
        return -1;
    return number;
}

} // namespace

uid_t CXReadX11DisplayServerUser(const char* display)
{
    const long number = LocalDisplayNumber(display);
    if (number == -2)
        return CXDisplayServer::kNetwork;
    if (number < 0)
        return CXDisplayServer::kNobody;
    // The X library tries the abstract socket first and the one in the file system only when nothing
    // listens there: the server it would reach is the one asked.
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    const uid_t abstract = ListenerUser(path, true);
    return abstract != CXDisplayServer::kNobody ? abstract : ListenerUser(path, false);
}

uid_t CXReadWaylandDisplayServerUser(const char* display, const char* runtimeFolder)
{
    if (!display || !*display)
        return CXDisplayServer::kNobody;
    if (display[0] == '/')
        return ListenerUser(display, false);
    if (!runtimeFolder || runtimeFolder[0] != '/')
        return CXDisplayServer::kNobody;
    return ListenerUser(std::string(runtimeFolder) + "/" + display, false);
}

uid_t CXReadRootsWaylandDisplayServerUser(const char* display, const char* rootsRuntimeFolder)
{
    const uid_t owner = CXReadWaylandDisplayServerUser(display, rootsRuntimeFolder);
    if (owner != CXDisplayServer::kNobody || !display || !*display || display[0] == '/')
        return owner;
    // Nothing of that name in root's own folder: the name is one of the folder of whoever handed it.
    struct stat st;
    const std::string path = std::string(rootsRuntimeFolder ? rootsRuntimeFolder : "") + "/" + display;
    return rootsRuntimeFolder && lstat(path.c_str(), &st) == 0 ? CXDisplayServer::kNobody : CXDisplayServer::kElsewhere;
}

namespace {

// A name a compositor's socket may have, as the window's environment will carry it: "wayland-" and
// letters, digits, '.', '_' or '-', never a lock file.
bool IsCompositorName(const char* name, size_t length)
{
    static constexpr char kPrefix[] = "wayland-";
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;
    if (length <= kPrefixLength || length > 64 || memcmp(name, kPrefix, kPrefixLength) != 0)
        return false;
    if (length >= 5 && memcmp(name + length - 5, ".lock", 5) == 0)
        return false;
    for (size_t i = kPrefixLength; i < length; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-'))
            return false;
    }
    return true;
}


// The child's look, with the user's rights alone: "F\n" when the folder is the user's, a line "W NAME\n"
// for each compositor, and "E\n" at its end. Only system calls: the parent may have other threads.
[[noreturn]] void LookAsTheUser(int out, uid_t user, gid_t group, const char* folder)
{
    // Nothing of root's but the answer's pipe: a look held in the user's file system holds nothing
    // else (root's terminal, a file system's device) while it waits.
    if (out != 0 && syscall(SYS_dup3, out, 0, O_CLOEXEC) != 0)
        _exit(1);
    out = 0;
    (void)syscall(SYS_close_range, 1, ~0U, 0);
    const gid_t groups[1] = {group};
    if (syscall(SYS_setgroups, 1, groups) != 0 || syscall(SYS_setresgid, group, group, group) != 0 ||
        syscall(SYS_setresuid, user, user, user) != 0)
        _exit(1);
    struct stat st;
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user) {
        (void)CXWriteAll(out, "E\n", 2); // the parent reads a cut answer as none
        _exit(0);
    }
    (void)CXWriteAll(out, "F\n", 2);
    alignas(8) char entries[8192];
    size_t found = 0;
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            const size_t length = strlen(entry->d_name);
            if (found >= CXUsersRuntimeFolder::kMaximumCompositors || !IsCompositorName(entry->d_name, length))
                continue;
            // The user's socket, and a listener of the user's on it.
            if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != user)
                continue;
            char path[sizeof(sockaddr_un::sun_path)];
            const int written = snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
            if (written <= 0 || static_cast<size_t>(written) >= sizeof path || ListenerUser(path, static_cast<size_t>(written), false) != user)
                continue;
            char line[80];
            const int size = snprintf(line, sizeof line, "W %s\n", entry->d_name);
            if (size > 0 && static_cast<size_t>(size) < sizeof line)
                (void)CXWriteAll(out, line, static_cast<size_t>(size));
            ++found;
        }
    }
    (void)CXWriteAll(out, "E\n", 2); // the parent reads a cut answer as none
    _exit(0);
}

// How long the look waits for its killed child to end.
constexpr int kReapBoundMs = 1000;

int64_t NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

CXUsersRuntimeFolder CXLookIntoUsersRuntimeFolder(uid_t user, const char* runtimeRoot, int deadlineMs)
{
    CXUsersRuntimeFolder look;
    if (user == 0 || user >= CXDisplayServer::kElsewhere || !runtimeRoot || runtimeRoot[0] != '/')
        return look;
    CXPasswordEntry account;
    if (!account.Read(user))
        return look;
    const gid_t group = account.Get()->pw_gid;
    const std::string folder = std::string(runtimeRoot) + "/" + std::to_string(user);
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0)
        return look;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        LookAsTheUser(answer[1], user, group, folder.c_str());
    }
    close(answer[1]);
    if (child < 0) {
        close(answer[0]);
        return look;
    }
    std::string text;
    const int64_t deadline = NowMs() + deadlineMs;
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0)
            break;
        pollfd ready{answer[0], POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char buffer[1024];
        const ssize_t n = read(answer[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || text.size() + static_cast<size_t>(n) > 4096)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(answer[0]);
    // Whatever it did, the child ends here: a look stalled in a user's file system is killed. A wait
    // whose request the file system's server has taken does not end with the kill, only with the
    // server's answer: the child is waited for within a bound, and one that has not ended by then is
    // left (it can do nothing more, and is the system's once this process has ended).
    (void)kill(child, SIGKILL);
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    pollfd gone{ended, POLLIN, 0};
    const int64_t reapBy = NowMs() + kReapBoundMs;
    int status = 0;
    for (;;) {
        const pid_t reaped = waitpid(child, &status, WNOHANG);
        if (reaped != 0 && !(reaped < 0 && errno == EINTR))
            break;
        const int64_t left = reapBy - NowMs();
        if (left <= 0)
            break;
        if (ended < 0 || poll(&gone, 1, static_cast<int>(left)) < 0)
            (void)poll(nullptr, 0, left < 10 ? static_cast<int>(left) : 10);
    }
    if (ended >= 0)
        close(ended);
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "E\n") != 0)
        return look;
    look.answered = true;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line == "F")
            look.usersOwn = true;
        else if (line.rfind("W ", 0) == 0 && look.usersOwn && IsCompositorName(line.c_str() + 2, line.size() - 2) &&
                 look.compositors.size() < CXUsersRuntimeFolder::kMaximumCompositors)
            look.compositors.push_back(line.substr(2));
    }
    return look;
}

CXRootsWindowPlan CXPlanRootsWindowFor(bool offscreen, const CXDisplayServer* servers, size_t count, uid_t actsFor,
                                       uid_t sessionOwner)
{
    CXRootsWindowPlan plan;
    if (offscreen)
        return plan;
    const CXDisplayServer* foreign = nullptr;
    const CXDisplayServer* first = nullptr;
    const bool usersSession = sessionOwner != 0 && sessionOwner != CXDisplayServer::kNobody;
    bool named = false;
    for (size_t i = 0; i < count; ++i) {
        named = named || !servers[i].named.IsEmpty();
        if (servers[i].named.IsEmpty() || servers[i].owner == CXDisplayServer::kNobody)
            continue;
        // A name root's folder does not hold is the socket of the user root acts for (or whose session
        // it runs in); acting for nobody, it is a display that is not root's own. Only in root's own
        // session is it a name of root's own folder that is not there, which the toolkit's start says.
        if (servers[i].owner == CXDisplayServer::kElsewhere && actsFor == 0 && sessionOwner == 0)
            continue;
        if (!first)
            first = &servers[i];
        if (servers[i].owner != 0 && !foreign)
            foreign = &servers[i];
    }
    // Handed no display at all for a user whom the session does not prove (sudo or pkexec outside that
    // user's login session): there is nobody's session to find a display in, and the user's own display
    // would be one that is not root's. Root says so, and how to run it, rather than only that no display
    // is named (which setting one would not mend).
    if (!named && actsFor == CXDisplayServer::kNobody) {
        plan.kind = CXRootsWindowPlan::Kind::Refused;
        return plan;
    }
    if (!first || (!foreign && !usersSession))
        return plan;
    plan.display = foreign ? *foreign : *first;
    // A user named whom the session does not prove is nobody to act for, and the session's owner is
    // not the one named either: the window goes to neither.
    plan.user = actsFor == CXDisplayServer::kNobody ? 0 : actsFor != 0 ? actsFor : (usersSession ? sessionOwner : 0);
    plan.kind = plan.user != 0 ? CXRootsWindowPlan::Kind::ForUser : CXRootsWindowPlan::Kind::Refused;
    // The window is the user's, on the user's own display: a display whose server a third user runs
    // is that user's screen, which the one root acts for has no business drawing on with root's help.
    for (size_t i = 0; plan.user != 0 && i < count; ++i) {
        const uid_t owner = servers[i].owner;
        if (!servers[i].named.IsEmpty() && owner != 0 && owner < CXDisplayServer::kElsewhere && owner != plan.user) {
            plan.kind = CXRootsWindowPlan::Kind::Refused;
            plan.display = servers[i];
            break;
        }
    }
    return plan;
}

namespace {

// The value of name in a list of "NAME=value" entries (the last one), or null.
const std::string* FindEntry(const std::vector<std::string>& entries, const char* name)
{
    const size_t length = strlen(name);
    const std::string* found = nullptr;
    for (const std::string& entry : entries)
        if (entry.size() > length && entry[length] == '=' && entry.compare(0, length, name) == 0)
            found = &entry;
    return found;
}

} // namespace

CXRootsWindowPlan CXPlanRootsWindow(const char* runtimeRoot)
{
    const char* platform = getenv("QT_QPA_PLATFORM");
    const bool offscreen = platform && strcmp(platform, "offscreen") == 0;
    CXDisplayServer servers[2];
    const char* display = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if (display && *display) {
        servers[0].named = CXString::Fromf("DISPLAY=%s", display);
        servers[0].owner = CXReadX11DisplayServerUser(display);
    }
    const std::string root = runtimeRoot ? runtimeRoot : "/run/user";
    const std::string rootsRuntime = root + "/0";
    if (wayland && *wayland) {
        servers[1].named = CXString::Fromf("WAYLAND_DISPLAY=%s", wayland);
        // Root's own compositor listens in root's own runtime folder.
        servers[1].owner = CXReadRootsWaylandDisplayServerUser(wayland, rootsRuntime.c_str());
    }
    // The one decision of whom root acts for, which the worker's rules take as well.
    uid_t actsFor = 0;
    if (GetWhyRootActsForNobody(nullptr, &actsFor).cause != CXRootActsForNobody::Cause::None)
        actsFor = CXDisplayServer::kNobody; // named, but not by the session the process runs in
    const uid_t sessionOwner = GetLoginSessionOwner();
    const bool named = (display && *display) || (wayland && *wayland) || (platform && *platform);
    const uid_t user = actsFor == CXDisplayServer::kNobody ? 0 : actsFor;
    const std::vector<std::string>& handed = GetEnvironmentRootWasHanded();
    const std::string usersRuntime = root + "/" + std::to_string(user);
    CXUsersRuntimeFolder look;
    bool looked = false;
    if (!named && user != 0) {
        // Handed no display (sudo keeps no WAYLAND_DISPLAY, su -l nothing): the compositor of the
        // session of the user root acts for, whatever its socket is named.
        look = CXLookIntoUsersRuntimeFolder(user, root.c_str());
        looked = true;
        if (look.compositors.size() != 1) {
            CXRootsWindowPlan unknown;
            unknown.kind = CXRootsWindowPlan::Kind::CompositorUnknown;
            unknown.user = user;
            unknown.compositors = look.compositors;
            unknown.runtimeFolder = usersRuntime;
            return unknown;
        }
        servers[1].owner = user;
        servers[1].named = CXString::Fromf("WAYLAND_DISPLAY=%s", look.compositors.front().c_str());
    }
    CXRootsWindowPlan plan = CXPlanRootsWindowFor(offscreen, servers, 2, actsFor, sessionOwner);
    if (plan.kind != CXRootsWindowPlan::Kind::ForUser)
        return plan;
    // An X display named without a Wayland one (plain sudo keeps DISPLAY alone) on a desktop whose
    // compositor is the user's: the compositor draws the window at the output's scale, where its
    // Xwayland would draw it at 1. Not where the user's own session says it is an X one, nor where a
    // platform is named.
    const std::string* sessionType = FindEntry(handed, "XDG_SESSION_TYPE");
    const bool xSession = sessionType && *sessionType == "XDG_SESSION_TYPE=x11";
    const bool preferCompositor = looked || (!(wayland && *wayland) && !(platform && *platform) && !xSession);
    if (!looked && (preferCompositor || !FindEntry(handed, "XDG_RUNTIME_DIR")))
        look = CXLookIntoUsersRuntimeFolder(plan.user, root.c_str());
    if (preferCompositor && look.compositors.size() == 1) {
        plan.environment = {"WAYLAND_DISPLAY=" + look.compositors.front(), "XDG_SESSION_TYPE=wayland",
                            "XDG_RUNTIME_DIR=" + usersRuntime};
    } else if (look.usersOwn && !FindEntry(handed, "XDG_RUNTIME_DIR")) {
        plan.environment = {"XDG_RUNTIME_DIR=" + usersRuntime};
    }
    return plan;
}

std::vector<std::string> CXMakeUsersWindowEnvironment(uid_t user, const std::vector<std::string>& handed)
{
    static const char* const kReplaced[] = {"HOME", "USER", "LOGNAME", "SUDO_UID", "SUDO_GID", "SUDO_USER", "SUDO_COMMAND",
                                            "SUDO_HOME", "PKEXEC_UID", "MAIL"};
    std::vector<std::string> environment;
    for (const std::string& entry : handed) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        const std::string name = entry.substr(0, equals);
        bool replaced = false;
        for (const char* each : kReplaced)
            replaced = replaced || name == each;
        if (replaced)
            continue;
        // A later entry of the same name replaces an earlier one.
        bool earlier = false;
        for (std::string& kept : environment)
            if (kept.size() > equals && kept[equals] == '=' && kept.compare(0, equals, name) == 0) {
                kept = entry;
                earlier = true;
            }
        if (!earlier)
            environment.push_back(entry);
    }
    CXPasswordEntry account;
    if (account.Read(user) && account.Get()->pw_name) {
        environment.push_back(std::string("USER=") + account.Get()->pw_name);
        environment.push_back(std::string("LOGNAME=") + account.Get()->pw_name);
        if (account.Get()->pw_dir && account.Get()->pw_dir[0] == '/')
            environment.push_back(std::string("HOME=") + account.Get()->pw_dir);
    }
    const std::string* runtime = FindEntry(environment, "XDG_RUNTIME_DIR");
    if (runtime && !FindEntry(environment, "DBUS_SESSION_BUS_ADDRESS")) {
        // Named as an address only where the folder needs no escaping in one.
        const std::string folder = runtime->substr(strlen("XDG_RUNTIME_DIR="));
        const bool plain = !folder.empty() && folder[0] == '/' &&
                           folder.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") ==
                               std::string::npos;
        if (plain)
            environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder + "/bus");
    }
    return environment;
}
