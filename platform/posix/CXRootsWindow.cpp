#include "platform/posix/CXRootsWindow.h"

#include "platform/posix/CXPasswordEntry.h"
#include "platform/posix/CXPlatformGlue.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The user of the process that listens on the Unix socket at path (abstract: a leading NUL), or
// kNobody when nothing listens there. The connection is made without waiting and closed unused: a
// listener's credentials are the peer's from the moment the connection is queued.
uid_t ListenerUser(const std::string& path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.empty() || path.size() + offset >= sizeof(address.sun_path))
        return CXDisplayServer::kNobody;
    memcpy(address.sun_path + offset, path.data(), path.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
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

CXDisplayServer CXFindUsersSessionWaylandDisplay(uid_t user, const char* runtimeRoot)
{
    CXDisplayServer found;
    if (user == 0 || !runtimeRoot || runtimeRoot[0] != '/')
        return found;
    const std::string folder = std::string(runtimeRoot) + "/" + std::to_string(user);
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user)
        return found;
    if (ListenerUser(folder + "/wayland-0", false) != user)
        return found;
    found.owner = user;
    found.named = "WAYLAND_DISPLAY=wayland-0";
    return found;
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
    const std::string rootsRuntime = std::string(runtimeRoot ? runtimeRoot : "/run/user") + "/0";
    if (wayland && *wayland) {
        servers[1].named = CXString::Fromf("WAYLAND_DISPLAY=%s", wayland);
        // Root's own compositor listens in root's own runtime folder.
        servers[1].owner = CXReadRootsWaylandDisplayServerUser(wayland, rootsRuntime.c_str());
    }
    uid_t actsFor = 0;
    if (GetWhyRootActsForNobody(nullptr, &actsFor).cause != CXRootActsForNobody::Cause::None)
        actsFor = CXDisplayServer::kNobody; // named, but not by the session the process runs in
    const uid_t sessionOwner = GetLoginSessionOwner();
    const bool named = (display && *display) || (wayland && *wayland) || (platform && *platform);
    std::vector<std::string> environment;
    if (!named) {
        // Handed no display (sudo keeps no WAYLAND_DISPLAY): the compositor of the session of the user
        // root acts for, proved by its socket's listener.
        const uid_t user = actsFor == CXDisplayServer::kNobody ? 0 : actsFor != 0 ? actsFor : sessionOwner;
        if (user != 0 && user != CXDisplayServer::kNobody) {
            servers[1] = CXFindUsersSessionWaylandDisplay(user, runtimeRoot);
            if (!servers[1].named.IsEmpty())
                environment = {"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland",
                               "XDG_RUNTIME_DIR=" + std::string(runtimeRoot) + "/" + std::to_string(user)};
        }
    }
    CXRootsWindowPlan plan = CXPlanRootsWindowFor(offscreen, servers, 2, actsFor, sessionOwner);
    if (plan.kind == CXRootsWindowPlan::Kind::ForUser)
        plan.environment = environment;
    return plan;
}

std::vector<std::string> CXMakeUsersWindowEnvironment(uid_t user, const std::vector<std::string>& handed, const char* runtimeRoot)
{
    static const char* const kReplaced[] = {"HOME", "USER", "LOGNAME", "SUDO_UID", "SUDO_GID", "SUDO_USER", "SUDO_COMMAND",
                                            "SUDO_HOME", "PKEXEC_UID", "MAIL"};
    std::vector<std::string> environment;
    bool hasRuntime = false, hasBus = false;
    std::string runtime;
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
        if (name == "XDG_RUNTIME_DIR") {
            hasRuntime = true;
            runtime = entry.substr(equals + 1);
        }
        hasBus = hasBus || name == "DBUS_SESSION_BUS_ADDRESS";
        environment.push_back(entry);
    }
    CXPasswordEntry account;
    if (account.Read(user) && account.Get()->pw_name) {
        environment.push_back(std::string("USER=") + account.Get()->pw_name);
        environment.push_back(std::string("LOGNAME=") + account.Get()->pw_name);
        if (account.Get()->pw_dir && account.Get()->pw_dir[0] == '/')
            environment.push_back(std::string("HOME=") + account.Get()->pw_dir);
    }
    if (!hasRuntime && runtimeRoot) {
        const std::string folder = std::string(runtimeRoot) + "/" + std::to_string(user);
        struct stat st;
        if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user) {
            environment.push_back("XDG_RUNTIME_DIR=" + folder);
            runtime = folder;
        }
    }
    if (!hasBus && !runtime.empty()) {
        struct stat st;
        const std::string bus = runtime + "/bus";
        if (lstat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == user)
            environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus);
    }
    return environment;
}
