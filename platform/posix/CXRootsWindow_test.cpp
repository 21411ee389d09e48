#include "platform/posix/CXRootsWindow.h"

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
        {"a user's X server, su in that user's session", false, Server("DISPLAY=:0", 1000), None(), 0, 1000, Kind::ForUser, 1000,
         "DISPLAY=:0"},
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
         Server("WAYLAND_DISPLAY=wayland-1", CXDisplayServer::kElsewhere), 0, 1000, Kind::ForUser, 1000,
         "WAYLAND_DISPLAY=wayland-1"},
        // sudo typed by user 1000 in the session of user 1001: the variable is not proved, and the
        // session's owner is not the one who asked.
        {"sudo in another user's session", false, Server("DISPLAY=:0", 1000), None(), kNobody, 1001, Kind::Refused, 0,
         "DISPLAY=:0"},
        {"sudo in another user's session on that user's display", false, Server("DISPLAY=:0", 1001), None(), kNobody, 1001,
         Kind::Refused, 0, "DISPLAY=:0"},
        // Acting for 1001, whose window would go on the X server of 1000.
        {"su in a user's session on a third user's display", false, Server("DISPLAY=:0", 1000), None(), 0, 1001,
         Kind::Refused, 1001, "DISPLAY=:0"},
        {"sudo in the user's session with a third user's compositor", false, Server("DISPLAY=:0", 1001),
         Server("WAYLAND_DISPLAY=wayland-0", 1000), 1001, 1001, Kind::Refused, 1001, "WAYLAND_DISPLAY=wayland-0"},
        {"su in a user's session on a network display", false, Server("DISPLAY=host:10", CXDisplayServer::kNetwork), None(),
         0, 1001, Kind::ForUser, 1001, "DISPLAY=host:10"},
    };
    for (const Row& row : rows) {
        const CXDisplayServer servers[] = {row.x, row.wayland};
        const CXRootsWindowPlan plan = CXPlanRootsWindowFor(row.offscreen, servers, 2, row.actsFor, row.session);
        EXPECT_EQ(plan.kind, row.kind) << row.name;
        EXPECT_STREQ(plan.display.named.GetCString(), row.shown) << row.name;
        EXPECT_EQ(plan.user, row.user) << row.name;
    }
}

// A listener on a socket in the file system, made by a child process with the given user's rights.
class Listener {
public:
    Listener(const std::string& path, uid_t user)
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
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0)
                _exit(1);
            (void)!write(ready[1], "r", 1);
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
    // The user's X server (an abstract socket, as Xwayland's), for the rows that name it.
    const std::string x = "7345";
    Listener xServer("@/tmp/.X11-unix/X" + x, kUser);
    ASSERT_TRUE(xServer.Ready());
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

} // namespace
