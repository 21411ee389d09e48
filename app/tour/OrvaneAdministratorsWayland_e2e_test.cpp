// The administrator's road on a Wayland desktop: the program started by root as sudo starts it, in the
// login session of the user at the compositor (SUDO_UID naming that user), with no X display at all.
// The user runs the compositor (a headless weston, its socket in the user's own runtime folder, which
// the test lays over /run/user in its own mount namespace) and a session bus in that folder, where a
// session keeps it. Root draws nothing: the window is a process of the user's that maps the toolkit's
// Wayland client plugin and talks to the user's compositor, root's part is the worker's program
// serving it, and no process of root's maps a library of the user interface or of a display. The road
// is driven as a reader's user drives it, by the reader's actions on the user's accessibility bus (the
// compositor takes no keys from outside), and the installation into a folder only root may write is
// finished by root's worker.
//  - sudo -E keeps the user's WAYLAND_DISPLAY (a socket name of the compositor's own) and
//    XDG_RUNTIME_DIR: the window goes to that socket, which root never looks for.
//  - sudo keeps neither: the window goes to the compositor of the user's session, wayland-0 in the
//    user's runtime folder, proved by the user's process listening there.
// The reader's switch of the toolkit (QT_LINUX_ACCESSIBILITY_ALWAYS_ON), which a reader's desktop
// turns on for its programs, is handed on as the accessibility tests hand it on.
//
// Without weston the rows skip, counted, saying so.
#include "app/tour/OrvaneDemoWizard.h"
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneE2ETestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <pwd.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace orvane_e2e;

namespace {

struct WaylandRow {
    const char* name;
    bool keepsEnvironment; // sudo -E; else sudo, which resets it
    const char* socket;    // the compositor's socket name in the user's runtime folder
};

class OrvaneAdministratorsWaylandE2E : public OrvaneUserDesktopTest, public ::testing::WithParamInterface<WaylandRow> {
protected:
    void SetUp() override
    {
        OrvaneUserDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (access("/usr/bin/weston", X_OK) != 0)
            GTEST_SKIP() << "no Wayland compositor: /usr/bin/weston is missing (scripts/setup.sh installs weston)";
        const passwd* user = getpwnam("nobody");
        ASSERT_NE(user, nullptr) << "no user nobody";
        m_user = user->pw_uid;
        m_group = user->pw_gid;
        for (const char* sub : {"", "/.local", "/.local/share", "/.local/state", "/.config", "/.cache", "/.runtime", "/.tmp"}) {
            MakeFolders(m_home + sub);
            ASSERT_EQ(chown((m_home + sub).c_str(), m_user, m_group), 0);
        }
        // The runtime folders of the machine's sessions, the user's among them, in the test's scratch.
        const std::string runUser = m_scratch + "/run-user";
        MakeFolders(runUser);
        MakeFolders("/run/user");
        ASSERT_EQ(mount(runUser.c_str(), "/run/user", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        m_runMounted = true;
        m_runtime = "/run/user/" + std::to_string(m_user);
        ASSERT_EQ(mkdir(m_runtime.c_str(), 0700), 0) << strerror(errno);
        ASSERT_EQ(chown(m_runtime.c_str(), m_user, m_group), 0);

        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
        m_session = CXTestLoginSession::SessionFolder(m_user);
        ASSERT_FALSE(m_session.empty()) << CXTestLoginSession(m_user).Refusal();
        const std::string why = m_reader.Prepare(m_user, m_group, m_home, m_runtime, m_scratch);
        ASSERT_EQ(why, "");

        ASSERT_NO_FATAL_FAILURE(StartTheCompositor(GetParam().socket));
        const std::string bus = m_reader.StartSessionBus();
        ASSERT_EQ(bus, "");
    }

    void TearDown() override
    {
        OrvaneUserDesktopTest::TearDown();
        // Everything started for the user: the compositor and its clients, the buses and the reader's
        // registry, found by the mark in their environment.
        m_reader.End();
        if (m_compositor > 0)
            (void)waitpid(m_compositor, nullptr, 0);
        if (m_runMounted)
            (void)umount2("/run/user", MNT_DETACH);
        m_runMounted = false;
    }

    // The user's compositor, headless, listening on the socket of that name in the user's runtime folder.
    void StartTheCompositor(const std::string& socket)
    {
        const std::string log = m_scratch + "/weston.log";
        // Made before the fork: the child makes only system calls.
        const std::string command = "exec " + m_reader.AsTheUser() +
                                    "weston --backend=headless-backend.so --idle-time=0 --socket='" + socket + "' >'" + log +
                                    "' 2>&1";
        m_compositor = fork();
        ASSERT_GE(m_compositor, 0);
        if (m_compositor == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        struct stat st;
        ASSERT_TRUE(PollUntil([&] { return lstat((m_runtime + "/" + socket).c_str(), &st) == 0 && S_ISSOCK(st.st_mode); },
                              kWindowMs))
            << "the compositor did not come up:\n" << [&] { std::string text; (void)ReadFile(log, text); return text; }();
    }

    // Root starts the program as sudo does, in the user's login session: sudo -E keeps the user's
    // environment (the compositor's socket name, the runtime folder, the bus); sudo resets it, and no
    // display is named at all.
    void StartAsRootThroughSudo(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> prefix = {"/bin/sh", "-c", "echo $$ >'" + m_session + "/cgroup.procs' && exec \"$@\"", "sh",
                                           "env", "-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", "-u", "XAUTHORITY"};
        if (GetParam().keepsEnvironment) {
            prefix.insert(prefix.end(), {"WAYLAND_DISPLAY=" + std::string(GetParam().socket), "XDG_RUNTIME_DIR=" + m_runtime,
                                         "XDG_SESSION_TYPE=wayland", "DBUS_SESSION_BUS_ADDRESS=" + m_reader.BusAddress()});
        } else {
            for (const char* reset : {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"})
                prefix.insert(prefix.end(), {"-u", reset});
        }
        prefix.insert(prefix.end(), {"SUDO_UID=" + std::to_string(m_user), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                                     "QT_ACCESSIBILITY=1"});
        m_desktop->SetProgramCommandPrefix(prefix);
        ASSERT_TRUE(m_desktop->StartProgram(m_app, arguments, m_home)) << m_desktop->Error();
    }

    // The reader's user at work: what the reader script printed for the step.
    std::string Reader(const std::string& step) const
    {
        return m_reader.Read(step);
    }
    bool Showing(const std::string& button) const
    {
        return Reader("--name orvane-patcher 'push button' '" + button + "'").rfind("name: ", 0) == 0;
    }
    // Presses the button once it has shown for the key guard's moment, until what it brings has come
    // (a press the page took before its guard let it is pressed again).
    void Press(const std::string& button, const std::function<bool()>& brought)
    {
        ASSERT_TRUE(PollUntil([&] { return Showing(button); }, kWindowMs, 200)) << "no button " << button << " shows";
        bool pressed = false;
        for (int tries = 0; tries < 4 && !pressed; ++tries) {
            usleep(kStillMs * 1000);
            const std::string done = Reader("--action orvane-patcher 'push button' '" + button + "' Press");
            EXPECT_EQ(done.find("no application"), std::string::npos) << done;
            pressed = PollUntil(brought, kWindowMs / 2, 200);
        }
        ASSERT_TRUE(pressed) << button << " was pressed, and what it brings did not come";
    }

    uid_t m_user = 0;
    gid_t m_group = 0;
    std::string m_runtime, m_session;
    OrvaneUsersReader m_reader;
    pid_t m_compositor = -1;
    bool m_runMounted = false;
};

TEST_P(OrvaneAdministratorsWaylandE2E, TheWindowIsTheUsersOnTheUsersCompositorAndRootsWorkerInstalls)
{
    // The folder the product goes into is root's alone: only the worker can install there.
    StartAsRootThroughSudo({"--target", m_target});
    std::vector<ProgramProcess> processes;
    ASSERT_TRUE(WaitForTheUsersWindowAndRootsPart(m_app.folder, m_user, kWindowMs, processes))
        << "no window of the user's beside root's windowless part:\n"
        << Describe(processes) << m_desktop->ProgramOutput();
    for (const ProgramProcess& process : processes)
        EXPECT_FALSE(process.uid == 0 && process.mapsToolkit) << "root maps the toolkit:\n" << Describe(processes);

    // The window's process is the user's, drawing through the toolkit's Wayland client on the socket of
    // the user's compositor (the user's own: its owner), with no X display named.
    const std::string socket = m_runtime + "/" + GetParam().socket;
    struct stat st;
    ASSERT_EQ(lstat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, m_user) << "the compositor's socket is not the user's";
    for (const ProgramProcess& process : processes) {
        if (process.uid != m_user || !process.mapsToolkit)
            continue;
        // The toolkit loads its platform plugin a moment after its libraries.
        std::string maps, environment;
        EXPECT_TRUE(PollUntil([&] { return ReadFile("/proc/" + std::to_string(process.pid) + "/maps", maps) &&
                                           maps.find("/platforms/libqwayland-") != std::string::npos; },
                              kWindowMs))
            << "the window maps no Wayland client plugin";
        ASSERT_TRUE(ReadFile("/proc/" + std::to_string(process.pid) + "/environ", environment));
        EXPECT_NE(environment.find(std::string("WAYLAND_DISPLAY=") + GetParam().socket + '\0'), std::string::npos);
        EXPECT_NE(environment.find("XDG_RUNTIME_DIR=" + m_runtime + '\0'), std::string::npos);
        EXPECT_TRUE(environment.rfind("DISPLAY=", 0) != 0 && environment.find(std::string("\0DISPLAY=", 9)) == std::string::npos)
            << "an X display is named";
    }

    // The road, by the reader's actions: welcome, agreement, target page, Install.
    ASSERT_NO_FATAL_FAILURE(Press("Continue", [&] { return Showing("Agree"); }));
    ASSERT_NO_FATAL_FAILURE(Press("Agree", [&] { return !Showing("Agree"); }));
    ASSERT_NO_FATAL_FAILURE(Press("Continue", [&] { return Showing("Install"); }));
    const std::string install = Reader("--action orvane-patcher 'push button' Install Press");
    ASSERT_NE(install.find("action: True"), std::string::npos) << install;
    const std::vector<std::string> list{"uninstall.dat"};
    ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list).empty(); }, kWorkMs))
        << Lines(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list)) << m_desktop->ProgramOutput();
    ASSERT_EQ(lstat((m_target + "/" + kDemoAnchorFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the product was not installed by root's worker";
    EXPECT_FALSE(Exists(m_pkexecCalls)) << "pkexec was asked, though sudo had granted the rights";
    for (const ProgramProcess& process : ProgramProcessesIn(m_app.folder))
        EXPECT_FALSE(process.uid == 0 && process.mapsToolkit) << "root maps the toolkit:\n" << Describe(processes);
    // Root's part, at work for the window that the reader drives, has found no bus of the user's.
    std::string connections;
    EXPECT_EQ(m_reader.RootOnTheBuses(connections), "") << connections;

    // The done page's Quit ends the road, root's part with it.
    ASSERT_TRUE(PollUntil([&] { return Showing("Quit"); }, kWorkMs, 200)) << "no done page";
    usleep(kStillMs * 1000);
    const std::string quit = Reader("--action orvane-patcher 'push button' Quit Press");
    EXPECT_NE(quit.find("action: True"), std::string::npos) << quit;
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0) << m_desktop->ProgramOutput();
    EXPECT_TRUE(PollUntil([&] { return ProgramProcessesIn(m_app.folder).empty(); }, kExitMs))
        << Describe(ProgramProcessesIn(m_app.folder));
}

INSTANTIATE_TEST_SUITE_P(Sudo, OrvaneAdministratorsWaylandE2E,
                         ::testing::Values(WaylandRow{"SudoKeepingTheEnvironment", true, "orvane-wl-kept"},
                                           WaylandRow{"SudoResettingTheEnvironment", false, "wayland-0"}),
                         [](const ::testing::TestParamInfo<WaylandRow>& info) { return std::string(info.param.name); });

} // namespace
