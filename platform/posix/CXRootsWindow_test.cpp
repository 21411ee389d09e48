#include "platform/posix/CXRootsWindow.h"

#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXTestLoginSession.h"
#include "platform/posix/CXTestStalledFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <functional>
#include <future>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <vector>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = CXDisplayServer::kNobody;

CXDisplayServer Server(const char* named, uid_t owner)
{
    CXDisplayServer server;
    server.named = named;
    server.owner = owner;
    return server;
}

// No display of that kind named.
CXDisplayServer None() { return Server("", kNobody); }

TEST(CXRootsWindowTest, RootDrawsOnlyOnItsOwnDisplayOutsideAUsersSession)
{
    using Kind = CXRootsWindowPlan::Kind;
    constexpr uid_t kNoSession = kNobody;
    struct Row {
        const char* name;
        bool offscreen;
        CXDisplayServer x, wayland;
        uid_t actsFor, session;
        Kind kind;
        uid_t user;
        const char* shown; // the display the plan names
    } rows[] = {
        {"offscreen opens no display", true, Server("DISPLAY=:0", 1000), None(), 1000, 1000, Kind::RootsOwn, 0, ""},
        {"root's own X server, no session", false, Server("DISPLAY=:5", 0), None(), 0, kNoSession, Kind::RootsOwn, 0, ""},
        {"root's own X server, root's own session", false, Server("DISPLAY=:5", 0), None(), 0, 0, Kind::RootsOwn, 0, ""},
        {"root's X server in a user's session (sudo)", false, Server("DISPLAY=:0", 0), None(), 1000, 1000, Kind::ForUser, 1000,
         "DISPLAY=:0"},
        {"a user's X server, sudo in that user's session", false, Server("DISPLAY=:0", 1000), None(), 1000, 1000, Kind::ForUser,
         1000, "DISPLAY=:0"},
        {"a user's X server, su in that user's session", false, Server("DISPLAY=:0", 1000), None(), 1000, 1000, Kind::ForUser, 1000,
         "DISPLAY=:0"},
        // A variable that names root or no user in the user's session (su -m with SUDO_UID=0): root acts
        // for itself, as the worker does, and draws for nobody on the user's display.
        {"a user's X server, root itself in that user's session", false, Server("DISPLAY=:0", 1000), None(), 0, 1000,
         Kind::Refused, 0, "DISPLAY=:0"},
        {"a Wayland name root's folder does not hold, root itself in the user's session", false, None(),
         Server("WAYLAND_DISPLAY=wayland-1", CXDisplayServer::kElsewhere), 0, 1000, Kind::Refused, 0,
         "WAYLAND_DISPLAY=wayland-1"},
        {"a user's X server, root's own session", false, Server("DISPLAY=:0", 1000), None(), 0, 0, Kind::Refused, 0, "DISPLAY=:0"},
        {"a user's X server, no session", false, Server("DISPLAY=:0", 1000), None(), 0, kNoSession, Kind::Refused, 0, "DISPLAY=:0"},
        {"a network display's server is unknown", false, Server("DISPLAY=host:0", CXDisplayServer::kNetwork), None(), 0, kNoSession,
         Kind::Refused, 0, "DISPLAY=host:0"},
        {"a local display nobody listens on is the toolkit's to refuse", false, Server("DISPLAY=:9", kNobody), None(), 0,
         kNoSession, Kind::RootsOwn, 0, ""},
        {"a user's compositor beside root's X", false, Server("DISPLAY=:5", 0), Server("WAYLAND_DISPLAY=wayland-0", 1000), 0, 0,
         Kind::Refused, 0, "WAYLAND_DISPLAY=wayland-0"},
        {"a Wayland socket nobody listens on", false, None(), Server("WAYLAND_DISPLAY=wayland-0", kNobody), 0, kNoSession,
         Kind::RootsOwn, 0, ""},
        {"no display named", false, None(), None(), 1000, 1000, Kind::RootsOwn, 0, ""},
        // Handed no display for a user whom no session proves (sudo outside the user's session, which
        // keeps no WAYLAND_DISPLAY; pkexec, which keeps nothing): acting for nobody, root says so.
        {"no display named, a user named whom no session proves", false, None(), None(), kNobody, kNoSession, Kind::Refused,
         0, ""},
        {"no display named, a user named in another user's session", false, None(), None(), kNobody, 1001, Kind::Refused, 0,
         ""},
        {"no display named, nobody named, no session", false, None(), None(), 0, kNoSession, Kind::RootsOwn, 0, ""},
        {"no display named, root's own session", false, None(), None(), 0, 0, Kind::RootsOwn, 0, ""},
        {"offscreen, a user named whom no session proves", true, None(), None(), kNobody, kNoSession, Kind::RootsOwn, 0, ""},
        {"a display nobody listens on, a user named whom no session proves", false, Server("DISPLAY=:9", kNobody), None(),
         kNobody, kNoSession, Kind::RootsOwn, 0, ""},
        {"a Wayland name root's folder does not hold, sudo -E in the user's session", false, None(),
         Server("WAYLAND_DISPLAY=wayland-1", CXDisplayServer::kElsewhere), 1000, 1000, Kind::ForUser, 1000,
         "WAYLAND_DISPLAY=wayland-1"},
        // su -m or su -p typed by a user in no login session: the name is of the folder of whoever
        // handed it, which root never looks in; acting for nobody, root refuses it as any display
        // that is not root's own, and so for a user named whom no session proves (sudo -E).
        {"a Wayland name root's folder does not hold, acting for nobody", false, None(),
         Server("WAYLAND_DISPLAY=wayland-1", CXDisplayServer::kElsewhere), 0, kNoSession, Kind::Refused, 0,
         "WAYLAND_DISPLAY=wayland-1"},
        {"a Wayland name root's folder does not hold, a user named whom no session proves", false, None(),
         Server("WAYLAND_DISPLAY=wayland-1", CXDisplayServer::kElsewhere), kNobody, kNoSession, Kind::Refused, 0,
         "WAYLAND_DISPLAY=wayland-1"},
        // In root's own session the name is of root's own folder, which does not hold it: the toolkit's
        // start says that there is no socket there.
        {"a Wayland name root's folder does not hold, root's own session", false, None(),
         Server("WAYLAND_DISPLAY=wayland-1", CXDisplayServer::kElsewhere), 0, 0, Kind::RootsOwn, 0, ""},
        {"a Wayland name root's folder does not hold, su in the user's session", false, None(),
         Server("WAYLAND_DISPLAY=wayland-1", CXDisplayServer::kElsewhere), 1000, 1000, Kind::ForUser, 1000,
         "WAYLAND_DISPLAY=wayland-1"},
        // sudo typed by user 1000 in the session of user 1001: the variable is not proved, and the
        // session's owner is not the one who asked.
        {"sudo in another user's session", false, Server("DISPLAY=:0", 1000), None(), kNobody, 1001, Kind::Refused, 0,
         "DISPLAY=:0"},
        {"sudo in another user's session on that user's display", false, Server("DISPLAY=:0", 1001), None(), kNobody, 1001,
         Kind::Refused, 0, "DISPLAY=:0"},
        // Acting for 1001, whose window would go on the X server of 1000.
        {"su in a user's session on a third user's display", false, Server("DISPLAY=:0", 1000), None(), 1001, 1001,
         Kind::Refused, 1001, "DISPLAY=:0"},
        {"sudo in the user's session with a third user's compositor", false, Server("DISPLAY=:0", 1001),
         Server("WAYLAND_DISPLAY=wayland-0", 1000), 1001, 1001, Kind::Refused, 1001, "WAYLAND_DISPLAY=wayland-0"},
        {"su in a user's session on a network display", false, Server("DISPLAY=host:10", CXDisplayServer::kNetwork), None(),
         1001, 1001, Kind::ForUser, 1001, "DISPLAY=host:10"},
    };
    for (const Row& row : rows) {
        const CXDisplayServer servers[] = {row.x, row.wayland};
        const CXRootsWindowPlan plan = CXPlanRootsWindowFor(row.offscreen, servers, 2, row.actsFor, row.session);
        EXPECT_EQ(plan.kind, row.kind) << row.name;
        EXPECT_STREQ(plan.display.named.GetCString(), row.shown) << row.name;
        EXPECT_EQ(plan.user, row.user) << row.name;
    }
}

// A listener on a socket in the file system (or an abstract one, "@name"), made by a child process with
// the given user's rights, which then serves what connects (by default: nothing, it only listens).
class Listener {
public:
    Listener(const std::string& path, uid_t user, std::function<void(int listening)> serve = nullptr)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            if (user != geteuid() && (setgid(user) != 0 || setuid(user) != 0))
                _exit(1);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            socklen_t length = sizeof address;
            if (path[0] == '@') { // an abstract name, which leaves nothing on disk
                memcpy(address.sun_path + 1, path.data() + 1, path.size() - 1);
                length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
            } else {
                snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            }
            // A backlog for every look a test makes: nobody accepts, and each look leaves a connection queued.
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, SOMAXCONN) != 0)
                _exit(1);
            (void)!write(ready[1], "r", 1);
            if (serve)
                serve(fd);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        m_ready = m_pid > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~Listener()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            (void)waitpid(m_pid, nullptr, 0);
        }
    }
    bool Ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

TEST(CXRootsWindowTest, TheServerIsAskedThroughItsSocket)
{
    char pattern[] = "/tmp/cxrootswindow_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    // Another user's listener, where the test may take another identity; the test's own otherwise.
    const uid_t other = geteuid() == 0 ? 65534 : geteuid();
    {
        Listener mine(folder + "/mine", geteuid());
        Listener theirs(folder + "/theirs", other);
        ASSERT_TRUE(mine.Ready() && theirs.Ready());
        EXPECT_EQ(CXReadWaylandDisplayServerUser((folder + "/mine").c_str(), nullptr), geteuid());
        EXPECT_EQ(CXReadWaylandDisplayServerUser("theirs", folder.c_str()), other);
        // Nothing listening, a name without a runtime folder, a network X display: nobody's.
        EXPECT_EQ(CXReadWaylandDisplayServerUser("gone", folder.c_str()), kNobody);
        EXPECT_EQ(CXReadWaylandDisplayServerUser("theirs", nullptr), kNobody);
        EXPECT_EQ(CXReadX11DisplayServerUser("example.org:0"), CXDisplayServer::kNetwork);
        EXPECT_EQ(CXReadX11DisplayServerUser(":notanumber"), kNobody);
    }
    for (const char* name : {"/mine", "/theirs"})
        (void)unlink((folder + name).c_str());
    (void)rmdir(folder.c_str());
}

// A Wayland name is weighed where root's own compositor would listen: a name root's runtime folder does
// not hold is the socket of whoever handed root the variable (sudo -E), never looked for elsewhere by
// root; a path is asked where it points. Handed no display at all, root finds the session's compositor
// of the user it acts for in that user's own runtime folder, proved by the listener's user.
TEST(CXRootsWindowTest, AWaylandDisplayIsWeighedInRootsFolderAndTheUsersSession)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's runtime folder and listener need root";
    constexpr uid_t kUser = 65534;
    char pattern[] = "/tmp/cxrootswindow_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const std::string roots = folder + "/0", users = folder + "/" + std::to_string(kUser);
    ASSERT_EQ(mkdir(roots.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(users.c_str(), 0700), 0);
    ASSERT_EQ(chown(users.c_str(), kUser, kUser), 0);
    {
        Listener rootsOwn(roots + "/wayland-0", 0);
        ASSERT_TRUE(rootsOwn.Ready());
        ASSERT_EQ(close(open((roots + "/stale").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
        EXPECT_EQ(CXReadRootsWaylandDisplayServerUser("wayland-0", roots.c_str()), 0u);
        EXPECT_EQ(CXReadRootsWaylandDisplayServerUser("wayland-1", roots.c_str()), CXDisplayServer::kElsewhere);
        EXPECT_EQ(CXReadRootsWaylandDisplayServerUser("wayland-1", (folder + "/missing").c_str()), CXDisplayServer::kElsewhere);
        EXPECT_EQ(CXReadRootsWaylandDisplayServerUser("stale", roots.c_str()), kNobody);
        EXPECT_EQ(CXReadRootsWaylandDisplayServerUser((users + "/gone").c_str(), roots.c_str()), kNobody);

    }
    for (const std::string& path : {roots + "/wayland-0", roots + "/stale"})
        (void)unlink(path.c_str());
    for (const std::string& path : {roots, users, folder})
        (void)rmdir(path.c_str());
}

// A scratch runtime root with a runtime folder of kUser (0700, the user's), removed with everything in it.
class UsersRuntime {
public:
    static constexpr uid_t kUser = 65534;
    UsersRuntime()
    {
        char pattern[] = "/tmp/cxrootswindow_test_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        m_root = pattern;
        m_users = m_root + "/" + std::to_string(kUser);
        m_ready = chmod(m_root.c_str(), 0755) == 0 && mkdir(m_users.c_str(), 0700) == 0 &&
                  chown(m_users.c_str(), kUser, kUser) == 0;
    }
    ~UsersRuntime()
    {
        m_listeners.clear();
        const std::string command = "rm -rf '" + m_root + "'";
        if (!m_root.empty())
            (void)!system(command.c_str());
    }
    bool Ready() const { return m_ready; }
    const std::string& Root() const { return m_root; }
    const std::string& Users() const { return m_users; }
    // A listener on the socket name in the user's folder, of the user's (or of owner's).
    bool Listen(const std::string& name, uid_t owner = kUser)
    {
        m_listeners.push_back(std::make_unique<Listener>(m_users + "/" + name, owner));
        return m_listeners.back()->Ready();
    }

private:
    std::string m_root, m_users;
    bool m_ready = false;
    std::vector<std::unique_ptr<Listener>> m_listeners;
};

// A stand-in X server of kUser's on the abstract socket of display :number, as Xwayland and Xvfb
// listen: a child that answers the connection's setup (or refuses it, or never answers anything) and
// QueryExtension, and lists input devices of the names it is given.
class StandInXServer {
public:
    enum class Kind {
        XwaylandExtension, // carries XWAYLAND
        XwaylandDevices,   // an Xwayland before 23.1: no XWAYLAND, its input devices named "xwayland-..."
        PlainX,            // Xvfb's or a desktop's X server: neither
        NoInput,           // no XInputExtension at all
        Refuses,           // refuses every connection's setup
        Silent,            // takes the connection and never answers
        WantsCookie,       // admits only a client that brings the cookie "0123456789abcdef"
    };
    static constexpr char kCookie[] = "0123456789abcdef";

    StandInXServer(long number, uid_t user, Kind kind)
        : m_listener("@/tmp/.X11-unix/X" + std::to_string(number), user, [kind](int listening) {
              for (;;) {
                  const int client = accept(listening, nullptr, nullptr);
                  if (client >= 0)
                      Serve(client, kind);
              }
          })
    {
    }
    bool Ready() const { return m_listener.Ready(); }

private:
    static bool ReadAll(int fd, unsigned char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t n = read(fd, data, size);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    static void Put16(std::string& out, size_t at, unsigned value)
    {
        out[at] = static_cast<char>(value & 0xff);
        out[at + 1] = static_cast<char>((value >> 8) & 0xff);
    }
    static void Serve(int client, Kind kind)
    {
        unsigned char head[12];
        std::vector<unsigned char> rest;
        if (kind == Kind::Silent || !ReadAll(client, head, sizeof head)) {
            if (kind == Kind::Silent)
                pause();
            close(client);
            return;
        }
        const size_t nameLength = head[6] | (head[7] << 8), dataLength = head[8] | (head[9] << 8);
        rest.resize(((nameLength + 3) & ~size_t{3}) + ((dataLength + 3) & ~size_t{3}));
        if (!ReadAll(client, rest.data(), rest.size())) {
            close(client);
            return;
        }
        const std::string cookie(reinterpret_cast<const char*>(rest.data()) + ((nameLength + 3) & ~size_t{3}), dataLength);
        const bool admitted = kind != Kind::Refuses && (kind != Kind::WantsCookie || cookie == kCookie);
        std::string setup(8, '\0');
        setup[0] = admitted ? 1 : 0;
        Put16(setup, 2, 11);
        (void)!write(client, setup.data(), setup.size());
        unsigned sequence = 0;
        for (unsigned char request[4]; admitted && ReadAll(client, request, sizeof request);) {
            std::vector<unsigned char> body((request[2] | (request[3] << 8)) * size_t{4} - 4);
            if (!ReadAll(client, body.data(), body.size()))
                break;
            ++sequence;
            std::string reply(32, '\0');
            reply[0] = 1;
            Put16(reply, 2, sequence);
            if (request[0] == 98) {
                const std::string name(reinterpret_cast<const char*>(body.data()) + 4, body[0] | (body[1] << 8));
                const bool present = (name == "XWAYLAND" && kind == Kind::XwaylandExtension) ||
                                     (name == "XInputExtension" && kind != Kind::NoInput);
                reply[8] = present ? 1 : 0;
                reply[9] = present ? static_cast<char>(name == "XWAYLAND" ? 150 : 131) : 0;
            } else if (request[0] == 131 && request[1] == 2) {
                // Each device: its record, one key class, its name.
                const std::vector<std::string> names =
                    kind == Kind::XwaylandDevices
                        ? std::vector<std::string>{"Virtual core pointer", "Virtual core keyboard", "xwayland-pointer:14", "xwayland-keyboard:14"}
                        : std::vector<std::string>{"Virtual core pointer", "Virtual core keyboard", "Virtual core XTEST pointer"};
                std::string records, classes, strings;
                for (size_t i = 0; i < names.size(); ++i) {
                    records += std::string{0, 0, 0, 0, static_cast<char>(i + 2), 1, 0, 0};
                    classes += std::string{0, 8, 8, static_cast<char>(255), static_cast<char>(248), 0, 0, 0};
                    strings += static_cast<char>(names[i].size()) + names[i];
                }
                std::string list = records + classes + strings;
                list.resize((list.size() + 3) & ~size_t{3}, '\0');
                reply[1] = 2;
                Put16(reply, 4, static_cast<unsigned>(list.size() / 4));
                reply[8] = static_cast<char>(names.size());
                reply += list;
            }
            (void)!write(client, reply.data(), reply.size());
        }
        close(client);
    }

    Listener m_listener;
};

// An authority file of the user's, with the stand-in's cookie for every display, as a desktop's.
std::string WriteAuthority(const std::string& folder, uid_t user)
{
    auto field = [](const std::string& bytes) {
        return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 255)} + bytes;
    };
    const std::string path = folder + "/Xauthority";
    const std::string text = std::string("\xff\xff", 2) + field("") + field("") + field("MIT-MAGIC-COOKIE-1") +
                             field(StandInXServer::kCookie);
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fchown(fd, user, user) != 0) {
        if (fd >= 0)
            close(fd);
        return std::string();
    }
    close(fd);
    return path;
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

// The compositors of a user's session are found whatever their sockets are named (sway on a fresh
// runtime folder takes wayland-1): the user's sockets with a listener of the user's, never a lock file,
// a socket root planted, or a socket of the user's with root listening on it. The look is the user's:
// a folder that is not the user's holds none, and root itself has none to find.
TEST(CXRootsWindowTest, TheUsersCompositorsAreFoundWhateverTheirSocketsAreNamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's runtime folder and listener need root";
    UsersRuntime runtime;
    ASSERT_TRUE(runtime.Ready());
    constexpr uid_t kUser = UsersRuntime::kUser;
    CXUsersRuntimeFolder look = CXLookIntoUsersRuntimeFolder(kUser, runtime.Root().c_str());
    EXPECT_TRUE(look.answered && look.usersOwn);
    EXPECT_EQ(Joined(look.compositors), "");

    ASSERT_TRUE(runtime.Listen("wayland-1"));
    ASSERT_EQ(close(open((runtime.Users() + "/wayland-1.lock").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
    ASSERT_TRUE(runtime.Listen("wayland-0", 0)); // root's socket in the user's folder
    ASSERT_TRUE(runtime.Listen("other-socket"));
    look = CXLookIntoUsersRuntimeFolder(kUser, runtime.Root().c_str());
    EXPECT_TRUE(look.answered && look.usersOwn);
    EXPECT_EQ(Joined(look.compositors), "wayland-1");

    // A second compositor of the user's: both are candidates.
    ASSERT_TRUE(runtime.Listen("wayland-2"));
    look = CXLookIntoUsersRuntimeFolder(kUser, runtime.Root().c_str());
    std::sort(look.compositors.begin(), look.compositors.end());
    EXPECT_EQ(Joined(look.compositors), "wayland-1 wayland-2");

    EXPECT_FALSE(CXLookIntoUsersRuntimeFolder(0, runtime.Root().c_str()).answered);
    ASSERT_EQ(chown(runtime.Users().c_str(), 0, 0), 0);
    look = CXLookIntoUsersRuntimeFolder(kUser, runtime.Root().c_str());
    EXPECT_FALSE(look.usersOwn);
    EXPECT_EQ(Joined(look.compositors), "");
}

// A FUSE file system that never answers, mounted (allow_other) at path in the calling process's own
// mount namespace: every look-up below it waits until the process that holds the device ends.
bool MountSilentFileSystem(const std::string& path)
{
    const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0)
        return false;
    const std::string options =
        "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    return mount("kolm-silent", path.c_str(), "fuse.kolm-silent", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// Runs body in a child with a mount namespace of its own over a silent file system at the user's
// runtime folder; answers the child's exit code, or -1 when it did not end within the bound (killed).
int RunOverASilentFolder(const UsersRuntime& runtime, const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !MountSilentFileSystem(runtime.Users()))
            _exit(90);
        _exit(body());
    }
    for (int waited = 0; waited < 300; ++waited) { // 30 s: a loaded machine's room, many times the deadline
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 91;
        usleep(100 * 1000);
    }
    kill(child, SIGKILL);
    (void)waitpid(child, nullptr, 0);
    return -1;
}

// Root stats no path a user's environment names, and waits on no folder of a user's without a bound:
// a user's file system that never answers (FUSE, allow_other) at the runtime folder the user handed
// (sudo -E, su -m) or at the user's own runtime folder leaves the window's environment made, and the
// look into the folder ended within its deadline, having learned nothing.
TEST(CXRootsWindowTest, AUsersFolderThatNeverAnswersStallsNoLookOfRoots)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system and another user's folder need root";
    UsersRuntime runtime;
    ASSERT_TRUE(runtime.Ready());
    const std::string users = runtime.Users();
    const std::string root = runtime.Root();
    const int made = RunOverASilentFolder(runtime, [&] {
        const std::vector<std::string> environment =
            CXMakeUsersWindowEnvironment(UsersRuntime::kUser, {"XDG_RUNTIME_DIR=" + users, "DISPLAY=:0"});
        for (const std::string& entry : environment)
            if (entry == "DBUS_SESSION_BUS_ADDRESS=unix:path=" + users + "/bus")
                return 0;
        return 2;
    });
    ASSERT_NE(made, 90) << "no silent file system could be mounted: " << strerror(errno);
    EXPECT_EQ(made, 0) << "-1: the window's environment was not made within the bound";
    const int looked = RunOverASilentFolder(runtime, [&] {
        const CXUsersRuntimeFolder look = CXLookIntoUsersRuntimeFolder(UsersRuntime::kUser, root.c_str(), 500);
        return look.answered || look.usersOwn || !look.compositors.empty() ? 3 : 0;
    });
    EXPECT_EQ(looked, 0) << "-1: the look did not end within the bound; 3: it learned something";
}

// The children of the calling process, of all its threads.
std::vector<pid_t> Children()
{
    std::vector<pid_t> children;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            if (FILE* file = fopen(("/proc/self/task/" + std::string(task->d_name) + "/children").c_str(), "re")) {
                int pid;
                while (fscanf(file, "%d", &pid) == 1)
                    children.push_back(pid);
                fclose(file);
            }
        }
        closedir(tasks);
    }
    return children;
}

// A user's own file system at the runtime folder whose server takes the look's listing and never
// answers it holds the look's child past its kill (a request the server has taken ends only with its
// answer): the look still ends within its deadline and the short bound it gives its killed child,
// having learned nothing, and leaves that child to end when the file system answers.
TEST(CXRootsWindowTest, ALookHeldInAUsersFileSystemPastItsKillEndsWithinItsBound)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system and another user's folder need root";
    UsersRuntime runtime;
    ASSERT_TRUE(runtime.Ready());
    CXTestStalledFileSystem stalled;
    std::string why;
    ASSERT_TRUE(stalled.Mount(runtime.Users(), UsersRuntime::kUser, UsersRuntime::kUser, false, why)) << why;
    const std::string root = runtime.Root();
    auto look = std::async(std::launch::async, [&root] { return CXLookIntoUsersRuntimeFolder(UsersRuntime::kUser, root.c_str(), 500); });
    // 30 s: a loaded machine's room, many times the deadline and the bound.
    const bool ended = look.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const int held = stalled.HeldRequests();
    const std::vector<pid_t> left = Children();
    stalled.Unmount();
    const CXUsersRuntimeFolder result = look.get();
    for (const pid_t pid : left)
        (void)waitpid(pid, nullptr, 0);
    EXPECT_TRUE(ended) << "the look waited for its killed child";
    EXPECT_GE(held, 1) << "the look did not reach the file system";
    EXPECT_FALSE(result.answered || !result.compositors.empty());
}


} // namespace

namespace {

bool Holds(const std::vector<std::string>& entries, const std::string& entry)
{
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// The window of a root that su -l or sudo started in a user's session (nobody named, or the session's
// owner named) goes to that user's compositor whatever its socket is named, also before the X display
// sudo kept (the compositor's Xwayland); where none or more than one is found, the plan says so with
// the candidates, for the user to name one.
TEST(CXRootsWindowTest, TheWindowGoesToTheCompositorOfTheUsersSessionWhateverItsName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's session, runtime folder and listeners need root";
    UsersRuntime runtime;
    ASSERT_TRUE(runtime.Ready());
    constexpr uid_t kUser = UsersRuntime::kUser;
    const CXTestLoginSession login(kUser);
    CX_ASSERT_LOGIN_SESSION(login);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SUDO_UID", "PKEXEC_UID"})
        unsetenv(name);
    // The user's X servers (abstract sockets, as Xwayland's), for the rows that name them: the
    // compositor's Xwayland, an X desktop of the user's, and one that never answers.
    const std::string x = "7345", desktop = "7346", silent = "7347";
    StandInXServer xServer(7345, kUser, StandInXServer::Kind::XwaylandExtension);
    StandInXServer desktopServer(7346, kUser, StandInXServer::Kind::PlainX);
    StandInXServer silentServer(7347, kUser, StandInXServer::Kind::Silent);
    ASSERT_TRUE(xServer.Ready() && desktopServer.Ready() && silentServer.Ready());
    using Kind = CXRootsWindowPlan::Kind;
    const std::string folder = "XDG_RUNTIME_DIR=" + runtime.Users();

    CXRootsWindowPlan plan = CXPlanRootsWindow(runtime.Root().c_str());
    EXPECT_EQ(plan.kind, Kind::CompositorUnknown) << "no compositor";
    EXPECT_EQ(plan.user, kUser);
    EXPECT_EQ(Joined(plan.compositors), "");
    EXPECT_EQ(plan.runtimeFolder, runtime.Users());

    ASSERT_TRUE(runtime.Listen("wayland-1"));
    plan = CXPlanRootsWindow(runtime.Root().c_str());
    EXPECT_EQ(plan.kind, Kind::ForUser) << "one compositor, on wayland-1";
    EXPECT_EQ(plan.user, kUser);
    EXPECT_STREQ(plan.display.named.GetCString(), "WAYLAND_DISPLAY=wayland-1");
    EXPECT_TRUE(Holds(plan.environment, "WAYLAND_DISPLAY=wayland-1") && Holds(plan.environment, folder))
        << Joined(plan.environment);

    setenv("DISPLAY", (":" + x).c_str(), 1);
    plan = CXPlanRootsWindow(runtime.Root().c_str());
    EXPECT_EQ(plan.kind, Kind::ForUser) << "the compositor before its Xwayland";
    EXPECT_TRUE(Holds(plan.environment, "WAYLAND_DISPLAY=wayland-1") && Holds(plan.environment, "XDG_SESSION_TYPE=wayland") &&
                Holds(plan.environment, folder))
        << Joined(plan.environment);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    plan = CXPlanRootsWindow(runtime.Root().c_str());
    EXPECT_EQ(plan.kind, Kind::ForUser) << "a platform named stays";
    EXPECT_FALSE(Holds(plan.environment, "WAYLAND_DISPLAY=wayland-1")) << Joined(plan.environment);
    unsetenv("QT_QPA_PLATFORM");
    // The person's X desktop beside a compositor of the same user's (a nested session, a second seat):
    // the window goes on the X display it was handed.
    setenv("DISPLAY", (":" + desktop).c_str(), 1);
    plan = CXPlanRootsWindow(runtime.Root().c_str());
    EXPECT_EQ(plan.kind, Kind::ForUser) << "the X desktop beside a compositor";
    EXPECT_STREQ(plan.display.named.GetCString(), ("DISPLAY=:" + desktop).c_str());
    EXPECT_FALSE(Holds(plan.environment, "WAYLAND_DISPLAY=wayland-1") || Holds(plan.environment, "XDG_SESSION_TYPE=wayland"))
        << Joined(plan.environment);
    // An X server that does not tell: which one the person is at is the person's to say.
    setenv("DISPLAY", (":" + silent).c_str(), 1);
    plan = CXPlanRootsWindow(runtime.Root().c_str());
    EXPECT_EQ(plan.kind, Kind::DesktopUnknown) << "an X server that does not tell";
    EXPECT_EQ(plan.user, kUser);
    EXPECT_STREQ(plan.display.named.GetCString(), ("DISPLAY=:" + silent).c_str());
    EXPECT_EQ(Joined(plan.compositors), "wayland-1");
    setenv("DISPLAY", (":" + x).c_str(), 1);

    ASSERT_TRUE(runtime.Listen("wayland-2"));
    plan = CXPlanRootsWindow(runtime.Root().c_str());
    EXPECT_EQ(plan.kind, Kind::ForUser) << "two compositors beside an X display: the X display";
    EXPECT_EQ(Joined(plan.environment), folder);
    unsetenv("DISPLAY");
    plan = CXPlanRootsWindow(runtime.Root().c_str());
    EXPECT_EQ(plan.kind, Kind::CompositorUnknown) << "two compositors, no display named";
    std::sort(plan.compositors.begin(), plan.compositors.end());
    EXPECT_EQ(Joined(plan.compositors), "wayland-1 wayland-2");
}

// Beside the one compositor of the user's, the X display named is asked which it is, by the look's
// child with the user's rights and the user's own cookie: an X server that carries XWAYLAND, or whose
// input devices an earlier Xwayland named, is the compositor's; one that does neither is an X desktop;
// one that refuses, never answers or is not local tells nothing, and says so within the look's time.
// Without a compositor, or with two, nothing is asked.
TEST(CXRootsWindowTest, TheXServerBesideTheCompositorSaysWhetherItIsItsXwayland)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's runtime folder and listeners need root";
    UsersRuntime runtime;
    ASSERT_TRUE(runtime.Ready());
    constexpr uid_t kUser = UsersRuntime::kUser;
    const std::string authority = WriteAuthority(runtime.Users(), kUser);
    ASSERT_FALSE(authority.empty());
    ASSERT_TRUE(runtime.Listen("wayland-1"));
    using Kind = StandInXServer::Kind;
    using XServer = CXUsersRuntimeFolder::XServer;
    const struct {
        const char* name;
        Kind kind;
        XServer told;
    } rows[] = {
        {"carries XWAYLAND", Kind::XwaylandExtension, XServer::Xwayland},
        {"an earlier Xwayland's devices", Kind::XwaylandDevices, XServer::Xwayland},
        {"an X desktop", Kind::PlainX, XServer::Other},
        {"an X server without input extension", Kind::NoInput, XServer::Other},
        {"admits the user's cookie only", Kind::WantsCookie, XServer::Other},
        {"refuses", Kind::Refuses, XServer::Untold},
        {"never answers", Kind::Silent, XServer::Untold},
    };
    long number = 7400;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StandInXServer server(++number, kUser, row.kind);
        ASSERT_TRUE(server.Ready());
        const std::string display = ":" + std::to_string(number);
        const auto started = std::chrono::steady_clock::now();
        const CXUsersRuntimeFolder look =
            CXLookIntoUsersRuntimeFolder(kUser, runtime.Root().c_str(), 1500, display.c_str(), authority.c_str());
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_TRUE(look.answered) << "the answer was cut at the look's deadline";
        EXPECT_EQ(Joined(look.compositors), "wayland-1");
        EXPECT_EQ(look.xServer, row.told);
        EXPECT_LT(took.count(), 1500 + 1000) << "the look outlived its deadline";
    }
    // A cookie file only root may read is no cookie the user's look can send: root's own never leaves.
    {
        StandInXServer server(++number, kUser, Kind::WantsCookie);
        ASSERT_TRUE(server.Ready());
        const std::string roots = runtime.Root() + "/roots-only";
        ASSERT_EQ(mkdir(roots.c_str(), 0700), 0);
        const std::string rootsCookie = WriteAuthority(roots, 0);
        ASSERT_FALSE(rootsCookie.empty());
        EXPECT_EQ(CXLookIntoUsersRuntimeFolder(kUser, runtime.Root().c_str(), 1500, (":" + std::to_string(number)).c_str(),
                                               rootsCookie.c_str())
                      .xServer,
                  XServer::Untold);
    }
    // Not a local display: not asked over the network.
    EXPECT_EQ(CXLookIntoUsersRuntimeFolder(kUser, runtime.Root().c_str(), 1500, "localhost:10.0", authority.c_str()).xServer,
              XServer::Untold);
    // No display to ask about, or two compositors (nothing to choose between): not asked.
    EXPECT_EQ(CXLookIntoUsersRuntimeFolder(kUser, runtime.Root().c_str(), 1500).xServer, XServer::NotAsked);
    ASSERT_TRUE(runtime.Listen("wayland-2"));
    StandInXServer server(++number, kUser, Kind::XwaylandExtension);
    ASSERT_TRUE(server.Ready());
    EXPECT_EQ(CXLookIntoUsersRuntimeFolder(kUser, runtime.Root().c_str(), 1500, (":" + std::to_string(number)).c_str(),
                                           authority.c_str())
                  .xServer,
              XServer::NotAsked);
}

// The person's scale comes from the environment a process was started with, as /proc shows it: the
// scale variables of their kind, nothing else.
TEST(CXRootsWindowTest, TheScaleIsReadFromTheEnvironmentAProcessWasStartedWith)
{
    int ready[2], held[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(held, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Says it runs, then waits in the same process (its environment is read there) until killed.
        char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("echo >&3; read line"),
                              nullptr};
        char* const envp[] = {const_cast<char*>("QT_SCALE_FACTOR=2"), const_cast<char*>("QT_SCREEN_SCALE_FACTORS=DP-1=2;HDMI-1=1.5"),
                              const_cast<char*>("QT_FONT_DPI=$(touch /x)"), const_cast<char*>("ROOTS_OWN=secret"), nullptr};
        dup2(ready[1], 3);
        dup2(held[0], 0);
        execve("/bin/sh", argv, envp);
        _exit(127);
    }
    close(ready[1]);
    close(held[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    const int folder = open(("/proc/" + std::to_string(child)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::vector<std::string> scale = CXReadScaleOfProcess(folder);
    close(folder);
    kill(child, SIGKILL);
    (void)waitpid(child, nullptr, 0);
    close(held[1]);
    EXPECT_EQ(Joined(scale), "QT_SCALE_FACTOR=2 QT_SCREEN_SCALE_FACTORS=DP-1=2;HDMI-1=1.5");
}

// The window's environment: the plan's additions replace what root was handed, and a runtime folder
// without a session bus named gets the bus in it, named without a look.
TEST(CXRootsWindowTest, TheWindowsEnvironmentTakesThePlansAdditionsLast)
{
    const std::vector<std::string> environment = CXMakeUsersWindowEnvironment(
        65534, {"WAYLAND_DISPLAY=wayland-0", "SUDO_UID=1000", "XDG_RUNTIME_DIR=/nowhere/1", "WAYLAND_DISPLAY=wayland-1",
                "XDG_RUNTIME_DIR=/run/user/65534"});
    EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                            [](const std::string& entry) { return entry.rfind("WAYLAND_DISPLAY=", 0) == 0; }),
              1);
    EXPECT_TRUE(Holds(environment, "WAYLAND_DISPLAY=wayland-1"));
    EXPECT_TRUE(Holds(environment, "XDG_RUNTIME_DIR=/run/user/65534"));
    EXPECT_TRUE(Holds(environment, "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus"));
    EXPECT_FALSE(Holds(environment, "SUDO_UID=1000"));
    EXPECT_FALSE(Holds(CXMakeUsersWindowEnvironment(65534, {"XDG_RUNTIME_DIR=/run/user/a,b"}),
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/a,b/bus"));
}

// The window's environment is the user's session's and what the road names for the person's desktop,
// nothing else of root's, on each road's environment: sudo's (reset: root's HOME, SHELL, MAIL, search
// path, terminal and sudo's own variables, beside what its rules keep), su -m's (the user's shell's,
// with whatever root's rules or root's profile put there), root's own shell's in the user's session.
TEST(CXRootsWindowTest, TheWindowsEnvironmentHoldsNothingOfRootsOwn)
{
    const std::vector<std::string> rootsOwn = {
        "ROOTS_OWN_SECRET=tiger", "HISTFILE=/root/.bash_history", "SSH_AUTH_SOCK=/tmp/ssh-root/agent.1", "MAIL=/var/mail/root",
        "SHELL=/bin/bash", "TERM=xterm", "PWD=/root", "OLDPWD=/root/work", "SUDO_UID=65534", "SUDO_GID=65534",
        "SUDO_USER=nobody", "SUDO_COMMAND=/usr/bin/orvane-patcher", "PKEXEC_UID=65534", "LD_LIBRARY_PATH=/root/lib",
        "PATH=/root/bin:/usr/local/sbin:/usr/sbin:/sbin", "HOME=/root", "USER=root", "LOGNAME=root"};
    const struct {
        const char* road;
        std::vector<std::string> handed;
    } roads[] = {
        {"sudo", {"DISPLAY=:0", "XAUTHORITY=/home/someone/.Xauthority", "LANG=de_DE.UTF-8", "TMPDIR=/home/someone/tmp"}},
        {"su -m",
         {"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/65534", "XDG_SESSION_TYPE=wayland",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus", "LANGUAGE=de:en", "LC_TIME=de_DE.UTF-8",
          "QT_SCALE_FACTOR=2", "XDG_CONFIG_HOME=/home/someone/.config", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}},
        {"root's own shell", {"DISPLAY=:0", "LANG=C.UTF-8"}},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        std::vector<std::string> handed = rootsOwn;
        handed.insert(handed.end(), road.handed.begin(), road.handed.end());
        const std::vector<std::string> environment = CXMakeUsersWindowEnvironment(65534, handed);
        for (const std::string& entry : road.handed)
            EXPECT_TRUE(Holds(environment, entry)) << entry << " is the session's: " << Joined(environment);
        for (const std::string& entry : rootsOwn)
            EXPECT_FALSE(Holds(environment, entry)) << entry << " is root's: " << Joined(environment);
        for (const char* name : {"ROOTS_OWN_SECRET=", "HISTFILE=", "SSH_AUTH_SOCK=", "MAIL=", "SHELL=", "TERM=", "PWD=",
                                 "OLDPWD=", "SUDO_", "PKEXEC_UID=", "LD_LIBRARY_PATH="})
            for (const std::string& entry : environment)
                EXPECT_NE(entry.rfind(name, 0), 0u) << entry << " is root's";
        EXPECT_TRUE(Holds(environment, "PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games")) << Joined(environment);
        EXPECT_TRUE(Holds(environment, "USER=nobody")) << Joined(environment);
    }
}

// Whom root acts for is one answer for every value a user's shell may hand root through su -m or su -p
// (SUDO_UID, PKEXEC_UID: absent, root, the session's owner, another user, 4294967295, not digits,
// empty): the decision read before the program makes root's environment, the one read after it (what
// root's half and its worker read), and the user the window's plan draws for. A variable that names
// root or no user has root act for itself: the plan draws for nobody on the user's display, as the
// worker takes none of the user's folders.
TEST(CXRootsWindowTest, WhomRootActsForIsOneAnswerForTheWindowAndTheWorker)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's session, runtime folder and display need root";
    UsersRuntime runtime;
    ASSERT_TRUE(runtime.Ready());
    constexpr uid_t kUser = UsersRuntime::kUser, kNone = CXTestLoginSession::kUnset;
    const CXTestLoginSession login(kUser);
    CX_ASSERT_LOGIN_SESSION(login);
    StandInXServer desktop(7390, kUser, StandInXServer::Kind::PlainX);
    ASSERT_TRUE(desktop.Ready());
    using Kind = CXRootsWindowPlan::Kind;
    const struct {
        const char* variable; // null: neither is set
        const char* value;
        uid_t actsFor; // kNone: a user named whom the session does not prove
    } rows[] = {
        {nullptr, nullptr, kUser}, {"SUDO_UID", "0", 0},          {"SUDO_UID", "65534", kUser}, {"SUDO_UID", "4545", kNone},
        {"SUDO_UID", "4294967295", 0}, {"SUDO_UID", "12; id", 0}, {"SUDO_UID", "", 0},         {"PKEXEC_UID", "0", 0},
        {"PKEXEC_UID", "65534", kUser}, {"PKEXEC_UID", "x", 0},
    };
    for (const auto& row : rows) {
        const std::string name = row.variable ? std::string(row.variable) + "='" + row.value + "'" : std::string("neither");
        SCOPED_TRACE(name);
        int said[2];
        ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (const char* each : {"SUDO_UID", "PKEXEC_UID", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                unsetenv(each);
            setenv("DISPLAY", ":7390", 1);
            if (row.variable)
                setenv(row.variable, row.value, 1);
            const uid_t before = GetUserRootActsFor();
            MakeRootsEnvironment(CXRootEnvironment::Window);
            const uid_t after = GetUserRootActsFor();
            const CXRootsWindowPlan plan = CXPlanRootsWindow(runtime.Root().c_str());
            const long answer[] = {static_cast<long>(before), static_cast<long>(after), static_cast<long>(plan.kind),
                                   static_cast<long>(plan.user)};
            _exit(write(said[1], answer, sizeof answer) == sizeof answer ? 0 : 1);
        }
        close(said[1]);
        long answer[4] = {-1, -1, -1, -1};
        const bool read = ::read(said[0], answer, sizeof answer) == sizeof answer;
        close(said[0]);
        int status = 0;
        (void)waitpid(child, &status, 0);
        ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const uid_t expected = row.actsFor == kNone ? 0 : row.actsFor;
        EXPECT_EQ(static_cast<uid_t>(answer[0]), expected) << "the decision as the program is started";
        EXPECT_EQ(static_cast<uid_t>(answer[1]), expected) << "the decision in root's environment (root's half, its worker)";
        EXPECT_EQ(static_cast<Kind>(answer[2]), expected != 0 ? Kind::ForUser : Kind::Refused) << "the window's plan";
        EXPECT_EQ(static_cast<uid_t>(answer[3]), expected) << "the user the window is drawn for";
    }
}

} // namespace
