#include "platform/posix/CXRootsWindow.h"

#include <gtest/gtest.h>

#include <csignal>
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
            snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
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

        // Nothing listens in the user's folder yet; then root's listener there proves nothing.
        EXPECT_TRUE(CXFindUsersSessionWaylandDisplay(kUser, folder.c_str()).named.IsEmpty());
        {
            Listener planted(users + "/wayland-0", 0);
            ASSERT_TRUE(planted.Ready());
            EXPECT_TRUE(CXFindUsersSessionWaylandDisplay(kUser, folder.c_str()).named.IsEmpty());
        }
        (void)unlink((users + "/wayland-0").c_str());
        Listener compositor(users + "/wayland-0", kUser);
        ASSERT_TRUE(compositor.Ready());
        const CXDisplayServer found = CXFindUsersSessionWaylandDisplay(kUser, folder.c_str());
        EXPECT_STREQ(found.named.GetCString(), "WAYLAND_DISPLAY=wayland-0");
        EXPECT_EQ(found.owner, kUser);
        // Root itself, and a folder that is not the user's own, find none.
        EXPECT_TRUE(CXFindUsersSessionWaylandDisplay(0, folder.c_str()).named.IsEmpty());
        ASSERT_EQ(chown(users.c_str(), 0, 0), 0);
        EXPECT_TRUE(CXFindUsersSessionWaylandDisplay(kUser, folder.c_str()).named.IsEmpty());
    }
    for (const std::string& path : {roots + "/wayland-0", roots + "/stale", users + "/wayland-0"})
        (void)unlink(path.c_str());
    for (const std::string& path : {roots, users, folder})
        (void)rmdir(path.c_str());
}

} // namespace
