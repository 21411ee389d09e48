#include "platform/posix/CXRootsWindow.h"

#include "foundation/CXSanitizers.h"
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


int64_t NowMs();

// What the look's child asks the user's X server, prepared before the fork (the child makes only
// system calls): the display's number and host name as the X library matches them in an authority
// file, and that file (the window's XAUTHORITY, else .Xauthority in the user's home).
struct XQuestion {
    long number = -1;
    char numberText[8] = {};
    char host[256] = {};
    std::string authority;
    int64_t deadline = 0; // the child's own, before the parent's: the rest of the look is not lost
};

// Waits for fd to be ready for events until the deadline; false at it.
bool WaitFor(int fd, short events, int64_t deadline)
{
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0)
            return false;
        pollfd ready{fd, events, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR)
            continue;
        return polled > 0 && (ready.revents & events) != 0;
    }
}

bool SendAll(int fd, const unsigned char* data, size_t size, int64_t deadline)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR && (errno != EAGAIN || !WaitFor(fd, POLLOUT, deadline))) {
            return false;
        }
    }
    return true;
}

// Reads size bytes into data (null: reads them and throws them away).
bool ReceiveAll(int fd, unsigned char* data, size_t size, int64_t deadline)
{
    unsigned char scratch[4096];
    while (size > 0) {
        unsigned char* into = data ? data : scratch;
        const size_t want = data ? size : (size < sizeof scratch ? size : sizeof scratch);
        const ssize_t n = recv(fd, into, want, MSG_DONTWAIT);
        if (n > 0) {
            if (data)
                data += n;
            size -= static_cast<size_t>(n);
        } else if (n == 0 || (errno != EINTR && (errno != EAGAIN || !WaitFor(fd, POLLIN, deadline)))) {
            return false;
        }
    }
    return true;
}

unsigned Little16(const unsigned char* at) { return at[0] | (at[1] << 8u); }
unsigned long Little32(const unsigned char* at) { return Little16(at) | (static_cast<unsigned long>(Little16(at + 2)) << 16u); }
void PutLittle16(unsigned char* at, unsigned value)
{
    at[0] = static_cast<unsigned char>(value & 0xff);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xff);
}

// The user's cookie for the display from the authority file, as the X library picks it: the first
// MIT-MAGIC-COOKIE-1 entry for this host's local connections (or any host's), for this display's
// number (or any). Answers its length, 0 for none.
size_t ReadCookie(const XQuestion& question, unsigned char* cookie, size_t room)
{
    const int fd = open(question.authority.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0)
        return 0;
    static unsigned char file[65536];
    size_t size = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        for (ssize_t n; size < sizeof file && (n = read(fd, file + size, sizeof file - size)) > 0;)
            size += static_cast<size_t>(n);
    close(fd);
    static constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";
    const size_t hostLength = strlen(question.host), numberLength = strlen(question.numberText);
    for (size_t at = 0; at + 2 <= size;) {
        const unsigned family = (file[at] << 8u) | file[at + 1];
        at += 2;
        const unsigned char* field[4];
        size_t length[4];
        bool whole = true;
        for (int i = 0; i < 4 && whole; ++i) {
            whole = at + 2 <= size;
            if (!whole)
                break;
            length[i] = (file[at] << 8u) | file[at + 1];
            field[i] = file + at + 2;
            at += 2 + length[i];
            whole = at <= size;
        }
        if (!whole)
            return 0;
        const bool host = family == 0xffff || (family == 256 && length[0] == hostLength && memcmp(field[0], question.host, hostLength) == 0);
        const bool number = length[1] == 0 || (length[1] == numberLength && memcmp(field[1], question.numberText, numberLength) == 0);
        const bool kind = length[2] == sizeof kCookieName - 1 && memcmp(field[2], kCookieName, length[2]) == 0;
        if (host && number && kind && length[3] <= room) {
            memcpy(cookie, field[3], length[3]);
            return length[3];
        }
    }
    return 0;
}

// One QueryExtension; its reply's major opcode (0: absent), or -1 when not answered.
int QueryExtension(int fd, const char* name, unsigned sequence, int64_t deadline)
{
    const size_t length = strlen(name), padded = (length + 3) & ~size_t{3};
    unsigned char request[64] = {98, 0};
    if (8 + padded > sizeof request)
        return -1;
    PutLittle16(request + 2, static_cast<unsigned>((8 + padded) / 4));
    PutLittle16(request + 4, static_cast<unsigned>(length));
    memcpy(request + 8, name, length);
    unsigned char reply[32];
    if (!SendAll(fd, request, 8 + padded, deadline) || !ReceiveAll(fd, reply, sizeof reply, deadline) || reply[0] != 1 ||
        Little16(reply + 2) != sequence)
        return -1;
    return reply[8] ? reply[9] : 0;
}

// Whether the user's X server is a compositor's Xwayland: 'Y' when it carries the XWAYLAND extension
// (Xwayland from 23.1 on) or names its input devices as Xwayland does ("xwayland-pointer", the earlier
// ones), 'N' when it does neither, '?' when it did not tell (refused, silent, not local). Asked with the
// user's rights and the user's own cookie, within the question's deadline. Only system calls.
char AskXServer(const XQuestion& question)
{
    if (question.number < 0)
        return '?';
    char path[sizeof(sockaddr_un::sun_path)];
    const int pathLength = snprintf(path, sizeof path, "/tmp/.X11-unix/X%ld", question.number);
    if (pathLength <= 0 || static_cast<size_t>(pathLength) + 1 >= sizeof path)
        return '?';
    int fd = -1;
    // The abstract socket first, then the one in the file system, as the X library connects.
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path + (abstract ? 1 : 0), path, static_cast<size_t>(pathLength));
        const socklen_t length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(pathLength) + 1);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return '?';
        int connected;
        do
            connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
        while (connected != 0 && errno == EINTR);
        int error = 0;
        socklen_t size = sizeof error;
        if (connected == 0 || (errno == EINPROGRESS && WaitFor(fd, POLLOUT, question.deadline) &&
                               getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0))
            break;
        close(fd);
        fd = -1;
    }
    if (fd < 0)
        return '?';
    static constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";
    unsigned char cookie[256];
    const size_t cookieLength = ReadCookie(question, cookie, sizeof cookie);
    unsigned char setup[12 + 20 + 256] = {'l', 0};
    PutLittle16(setup + 2, 11);
    size_t setupLength = 12;
    if (cookieLength > 0) {
        PutLittle16(setup + 6, sizeof kCookieName - 1);
        PutLittle16(setup + 8, static_cast<unsigned>(cookieLength));
        memcpy(setup + 12, kCookieName, sizeof kCookieName - 1);
        memcpy(setup + 12 + 20, cookie, cookieLength);
        setupLength = 12 + 20 + ((cookieLength + 3) & ~size_t{3});
    }
    unsigned char head[8];
    char answer = '?';
    if (SendAll(fd, setup, setupLength, question.deadline) && ReceiveAll(fd, head, sizeof head, question.deadline) &&
        head[0] == 1 && ReceiveAll(fd, nullptr, Little16(head + 6) * size_t{4}, question.deadline)) {
        const int xwayland = QueryExtension(fd, "XWAYLAND", 1, question.deadline);
        const int input = xwayland == 0 ? QueryExtension(fd, "XInputExtension", 2, question.deadline) : -1;
        if (xwayland > 0) {
            answer = 'Y';
        } else if (input == 0) {
            answer = 'N';
        } else if (input > 0) {
            // ListInputDevices: the devices, their classes, then their names.
            const unsigned char request[4] = {static_cast<unsigned char>(input), 2, 1, 0};
            unsigned char reply[32];
            static unsigned char list[65536];
            size_t size = 0;
            if (SendAll(fd, request, sizeof request, question.deadline) && ReceiveAll(fd, reply, sizeof reply, question.deadline) &&
                reply[0] == 1 && Little16(reply + 2) == 3 && (size = Little32(reply + 4) * size_t{4}) <= sizeof list &&
                ReceiveAll(fd, list, size, question.deadline)) {
                const size_t devices = reply[8];
                size_t at = devices * 8, classes = 0;
                for (size_t i = 0; i < devices && i * 8 + 5 < size; ++i)
                    classes += list[i * 8 + 5];
                for (size_t i = 0; i < classes && at + 1 < size; ++i)
                    at += list[at + 1] ? list[at + 1] : size; // a class's length, in bytes
                answer = at <= size ? 'N' : '?';
                static constexpr char kXwaylandDevice[] = "xwayland-";
                for (size_t i = 0; i < devices && at < size && answer == 'N'; ++i) {
                    const size_t length = list[at];
                    if (at + 1 + length > size) {
                        answer = '?';
                        break;
                    }
                    if (length >= sizeof kXwaylandDevice - 1 && memcmp(list + at + 1, kXwaylandDevice, sizeof kXwaylandDevice - 1) == 0)
                        answer = 'Y';
                    at += 1 + length;
                }
            }
        }
    }
    close(fd);
    return answer;
}

// The child's look, with the user's rights alone: "F\n" when the folder is the user's, a line "W NAME\n"
// for each compositor, and "E\n" at its end. Only system calls: the parent may have other threads.
[[noreturn]] void LookAsTheUser(int out, uid_t user, gid_t group, const char* folder, const XQuestion* x)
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
    // Beside an X display named: whether that is the compositor's own Xwayland ("X Y"), another X
    // server ("X N"), or cannot be told ("X ?").
    if (x && found == 1) {
        const char line[] = {'X', ' ', AskXServer(*x), '\n'};
        (void)CXWriteAll(out, line, sizeof line);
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

CXUsersRuntimeFolder CXLookIntoUsersRuntimeFolder(uid_t user, const char* runtimeRoot, int deadlineMs, const char* xDisplay,
                                                  const char* xAuthority)
{
    CXUsersRuntimeFolder look;
    if (user == 0 || user >= CXDisplayServer::kElsewhere || !runtimeRoot || runtimeRoot[0] != '/')
        return look;
    CXPasswordEntry account;
    if (!account.Read(user))
        return look;
    const gid_t group = account.Get()->pw_gid;
    const std::string folder = std::string(runtimeRoot) + "/" + std::to_string(user);
    // The X server is asked within two thirds of the look's time, so that the rest of the answer comes
    // in time whatever the server does.
    XQuestion question;
    if (xDisplay) {
        question.number = LocalDisplayNumber(xDisplay);
        (void)snprintf(question.numberText, sizeof question.numberText, "%ld", question.number);
        if (gethostname(question.host, sizeof question.host - 1) != 0)
            question.host[0] = '\0';
        question.authority = xAuthority && *xAuthority ? std::string(xAuthority)
                             : account.Get()->pw_dir  ? std::string(account.Get()->pw_dir) + "/.Xauthority"
                                                      : std::string();
        question.deadline = NowMs() + deadlineMs * 2 / 3;
    }
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0)
        return look;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        LookAsTheUser(answer[1], user, group, folder.c_str(), xDisplay ? &question : nullptr);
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
        else if (line.size() == 3 && line.rfind("X ", 0) == 0)
            look.xServer = line[2] == 'Y'   ? CXUsersRuntimeFolder::XServer::Xwayland
                           : line[2] == 'N' ? CXUsersRuntimeFolder::XServer::Other
                                            : CXUsersRuntimeFolder::XServer::Untold;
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
    // The one decision's answer, as the worker takes it: a user named whom the session does not prove
    // is nobody to act for, and root acting for itself (a variable that names root or no user) draws for
    // nobody either, though the session is a user's.
    plan.user = actsFor == CXDisplayServer::kNobody ? 0 : actsFor;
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

namespace {

// The toolkit's scale variables, which the window takes of the person's environment.
constexpr const char* kScaleVariables[] = {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                           "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI"};

// A scale value: a number, a switch, a policy's name, or a list of screens' factors ("1.5;2",
// "HDMI-1=2;DP-1=1").
bool IsScaleValue(const char* value, size_t length)
{
    if (length == 0 || length > 256)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = value[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == ';' || c == '=' ||
              c == '-' || c == '_' || c == ':'))
            return false;
    }
    return true;
}

// The process that started root, as a folder of /proc: this process's parent, when its effective,
// saved and file-system user ids are root's (sudo keeps the user's real one, so that the user may
// signal it; no user may trace such a process or change its memory), opened before its number could
// be another's. -1 otherwise.
int OpenTheProcessThatStartedRoot()
{
    const pid_t parent = getppid();
    if (parent <= 1)
        return -1;
    const int folder = open(("/proc/" + std::to_string(parent)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    if (getppid() != parent) { // ended before it was opened: the number may be another process's now
        close(folder);
        return -1;
    }
    const int status = openat(folder, "status", O_RDONLY | O_CLOEXEC);
    char text[4096];
    ssize_t size = status >= 0 ? read(status, text, sizeof text - 1) : -1;
    if (status >= 0)
        close(status);
    text[size > 0 ? size : 0] = '\0';
    const char* uids = size > 0 ? strstr(text, "\nUid:") : nullptr;
    unsigned long ids[4] = {1, 1, 1, 1};
    if (!uids || sscanf(uids, "\nUid: %lu %lu %lu %lu", &ids[0], &ids[1], &ids[2], &ids[3]) != 4 || ids[1] != 0 || ids[2] != 0 ||
        ids[3] != 0) {
        close(folder);
        return -1;
    }
    return folder;
}

std::vector<std::string> ReadScaleOfTheProcessThatStartedRoot()
{
    const int folder = OpenTheProcessThatStartedRoot();
    if (folder < 0)
        return {};
    std::vector<std::string> scale = CXReadScaleOfProcess(folder);
    close(folder);
    return scale;
}

} // namespace

std::vector<std::string> CXReadScaleOfProcess(int processFolder)
{
    std::vector<std::string> scale;
    const int fd = openat(processFolder, "environ", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return scale;
    std::string text;
    char buffer[16384];
    for (ssize_t n; text.size() < 256 * 1024 && (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        for (const char* name : kScaleVariables)
            if (entry.compare(0, equals, name) == 0 && strlen(name) == equals &&
                IsScaleValue(entry.c_str() + equals + 1, entry.size() - equals - 1) && !FindEntry(scale, name))
                scale.push_back(entry);
    }
    return scale;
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
    const std::string root = runtimeRoot ? runtimeRoot : "/run/user";
    const std::string rootsRuntime = root + "/0";
    if (wayland && *wayland) {
        servers[1].named = CXString::Fromf("WAYLAND_DISPLAY=%s", wayland);
        // Root's own compositor listens in root's own runtime folder.
        servers[1].owner = CXReadRootsWaylandDisplayServerUser(wayland, rootsRuntime.c_str());
    }
    // The one decision of whom root acts for, which the worker's rules take as well.
    uid_t actsFor = 0;
    const CXRootActsForNobody::Cause cause = GetWhyRootActsForNobody(nullptr, &actsFor).cause;
    if (cause != CXRootActsForNobody::Cause::None && cause != CXRootActsForNobody::Cause::NamesNoUser)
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
    // Whether the X display named is the compositor's own Xwayland or the person's X desktop beside a
    // compositor of the user's (a nested session, a second seat) is asked of the X server itself.
    const bool besideX = !looked && preferCompositor && display && *display;
    const std::string* authority = FindEntry(handed, "XAUTHORITY");
    if (!looked && (preferCompositor || !FindEntry(handed, "XDG_RUNTIME_DIR")))
        look = CXLookIntoUsersRuntimeFolder(plan.user, root.c_str(), kCXUsersRuntimeFolderDeadlineMs, besideX ? display : nullptr,
                                            besideX && authority ? authority->c_str() + strlen("XAUTHORITY=") : nullptr);
    if (besideX && look.compositors.size() == 1 && look.xServer != CXUsersRuntimeFolder::XServer::Xwayland &&
        look.xServer != CXUsersRuntimeFolder::XServer::Other) {
        CXRootsWindowPlan unknown;
        unknown.kind = CXRootsWindowPlan::Kind::DesktopUnknown;
        unknown.user = plan.user;
        unknown.display = servers[0];
        unknown.compositors = look.compositors;
        unknown.runtimeFolder = usersRuntime;
        return unknown;
    }
    if (preferCompositor && look.compositors.size() == 1 && look.xServer != CXUsersRuntimeFolder::XServer::Other) {
        plan.environment = {"WAYLAND_DISPLAY=" + look.compositors.front(), "XDG_SESSION_TYPE=wayland",
                            "XDG_RUNTIME_DIR=" + usersRuntime};
    } else if (look.usersOwn && !FindEntry(handed, "XDG_RUNTIME_DIR")) {
        plan.environment = {"XDG_RUNTIME_DIR=" + usersRuntime};
    }
    // The person's scale, which sudo does not keep: where root was handed none of it, the scale of the
    // environment the process that started root was started with (sudo's or su's: the person's shell's).
    bool scaleHanded = false;
    for (const char* name : kScaleVariables)
        scaleHanded = scaleHanded || FindEntry(handed, name);
    if (!scaleHanded)
        for (std::string& entry : ReadScaleOfTheProcessThatStartedRoot())
            plan.environment.push_back(std::move(entry));
    return plan;
}

namespace {

// What the window's environment takes of the one root was handed: the user's session's, and what the
// road names for the person's desktop. Nothing else, whatever its name: a root shell's own variables
// stay root's.
constexpr const char* kUsersWindowVariables[] = {
    // The display and the session at it.
    "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_CLASS", "XDG_SESSION_ID", "XDG_SEAT", "XDG_VTNR", "DESKTOP_SESSION",
    // The runtime folder and the buses in it.
    "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
    // The user's places.
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "TMPDIR",
    // The language.
    "LANGUAGE", "LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY",
    "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
    // The toolkit's platform, theme, input method, pointer and reader switches of the desktop.
    "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_IM_MODULE", "XMODIFIERS", "XCURSOR_THEME", "XCURSOR_SIZE",
    "QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
    // The scale (kScaleVariables).
    "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI",
#if KOLM_ANY_SANITIZER
    // A sanitizer build's own options (its report's exit code): such a build is never shipped.
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS",
#endif
};

// The search path of the user's window: a login's, never the one root was handed.
constexpr const char* kUsersSearchPath = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";

} // namespace

std::vector<std::string> CXMakeUsersWindowEnvironment(uid_t user, const std::vector<std::string>& handed)
{
    std::vector<std::string> environment;
    for (const std::string& entry : handed) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        const std::string name = entry.substr(0, equals);
        bool allowed = false;
        for (const char* each : kUsersWindowVariables)
            allowed = allowed || name == each;
        if (!allowed)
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
    environment.push_back(std::string("PATH=") + kUsersSearchPath);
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
