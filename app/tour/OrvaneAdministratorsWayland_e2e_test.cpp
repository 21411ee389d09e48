// The administrator's roads on a Wayland desktop, the Wayland column of the administrators' table: the
// built program started with root's rights by the real sudo, sudo -E, su -m and su -p, typed by the
// table's user in a terminal of a desktop with no X display at all, or by root at root's own login on
// root's own compositor; acting for the user in that user's login session, or for nobody (in no login
// session). The accounts, sudo's and su's rules and the users' runtime folders are the table's
// (OrvaneAdministratorsRoadsTest).
//
// The compositor is a headless weston run by the one at the desktop (the user, or root for root's own
// login), its socket in that one's runtime folder, with a session bus there, where a session keeps
// it. The terminal's environment names them (WAYLAND_DISPLAY, XDG_RUNTIME_DIR, the bus):
//  - sudo keeps none of it: the window goes to the compositor of the user's session, wayland-0 in the
//    user's runtime folder, proved by the user's process listening there;
//  - sudo -E, su -m and su -p keep it: the window goes to the socket of the name the user's terminal
//    has (a name of the compositor's own), which root never looks for;
//  - root's own login: root's window, on root's own compositor in root's own runtime folder.
// A window that is not root's is a process of the user's that maps the toolkit's Wayland client
// plugin and talks to the user's compositor; root's part is the worker's program serving it, and no
// process of root's maps a library of the user interface or of a display. Each road that shows a window
// walks one product's life with it, as the X rows do: the installation into a folder only root may
// write, the online patch, the stream change and the uninstall, each judged by who draws, exit 0, no
// process left, the product's files and where the record is. The compositor takes no keys from
// outside: the pages are driven by a reader's actions on the accessibility bus of the one at the
// desktop (OrvaneUsersReader, the reader's user's session); at each done page of a window of the
// user's, root found no bus of the user's (no connection of root's on the session or accessibility bus,
// by the bus daemons' lists and the sockets root's processes hold). Acting for nobody, no window may be
// shown: one line, exit 1, nothing left, no product.
//
// Without weston the rows skip, counted, saying so.
#include "app/tour/OrvaneDemoWizard.h"
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneE2ETestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace orvane_e2e;

namespace {

struct WaylandRow {
    const char* name;
    AdministratorsRoad road;
    bool forTheUser; // in the user's login session; else in none (root's own login: root's session)
};

// A row as its name says it (the test's listing shows it).
void PrintTo(const WaylandRow& row, std::ostream* out) { *out << row.name; }

class OrvaneAdministratorsWaylandE2E : public OrvaneAdministratorsRoadsTest, public ::testing::WithParamInterface<WaylandRow> {
protected:
    void SetUp() override
    {
        OrvaneAdministratorsRoadsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (access("/usr/bin/weston", X_OK) != 0)
            GTEST_SKIP() << "no Wayland compositor: /usr/bin/weston is missing (scripts/setup.sh installs weston)";
        const WaylandRow row = GetParam();
        m_rootsOwn = row.road == AdministratorsRoad::RootsOwnLogin;
        m_drawer = m_rootsOwn ? 0 : kTableUser;
        // The compositor's socket: the session's own name where sudo leaves the window to find it, a
        // name of the compositor's own where the terminal's environment is kept.
        m_socket = row.road == AdministratorsRoad::Sudo || m_rootsOwn ? "wayland-0" : "orvane-wl-kept";
        m_runtime = "/run/user/" + std::to_string(m_drawer);
        if (m_rootsOwn) {
            // Root's own runtime folder, as root's login makes it.
            ASSERT_TRUE(mkdir(m_runtime.c_str(), 0700) == 0 || errno == EEXIST) << strerror(errno);
            ASSERT_EQ(chmod(m_runtime.c_str(), 0700), 0);
        }
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
        if (m_rootsOwn || row.forTheUser) {
            m_session = CXTestLoginSession::SessionFolder(m_drawer);
            ASSERT_FALSE(m_session.empty()) << CXTestLoginSession(m_drawer).Refusal();
        }
        // The one at the desktop is the reader's user, whose reader drives the pages.
        const std::string why = m_reader.Prepare(m_drawer, m_drawer, m_rootsOwn ? m_home : m_userHome, m_runtime, m_scratch);
        ASSERT_EQ(why, "");

        ASSERT_NO_FATAL_FAILURE(StartTheCompositor());
        std::string bus = m_reader.StartSessionBus();
        ASSERT_EQ(bus, "");
        // The reader is on before any program starts: root's own window joins only an accessibility bus
        // that runs.
        bus = m_reader.TurnTheReaderOn();
        ASSERT_EQ(bus, "");
    }

    void TearDown() override
    {
        OrvaneAdministratorsRoadsTest::TearDown();
        // Everything started at the desktop: the compositor and its clients, the buses and the
        // reader's registry, found by the mark in their environment.
        m_reader.End();
        if (m_compositor > 0)
            (void)waitpid(m_compositor, nullptr, 0);
    }

    // The compositor, headless, listening on the row's socket in the runtime folder of the one at the
    // desktop.
    void StartTheCompositor()
    {
        const std::string log = m_scratch + "/weston.log";
        // Made before the fork: the child makes only system calls.
        const std::string command = "exec " + m_reader.AsTheUser() +
                                    "weston --backend=headless-backend.so --idle-time=0 --socket='" + m_socket + "' >'" + log +
                                    "' 2>&1";
        m_compositor = fork();
        ASSERT_GE(m_compositor, 0);
        if (m_compositor == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        struct stat st;
        ASSERT_TRUE(PollUntil([&] { return lstat((m_runtime + "/" + m_socket).c_str(), &st) == 0 && S_ISSOCK(st.st_mode); },
                              kWindowMs))
            << "the compositor did not come up:\n" << [&] { std::string text; (void)ReadFile(log, text); return text; }();
    }

    // The program of folder started on the row's road, from a terminal of the Wayland desktop: no X
    // display, the compositor's socket, the runtime folder, the session bus, and the toolkit's reader
    // switches a reader's desktop turns on for its programs.
    void Start(const OrvaneDesktopApplicationFolder& folder, const std::vector<std::string>& arguments) override
    {
        StartOnRoad(GetParam().road, folder, arguments,
                    {"-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", "-u", "XAUTHORITY", "WAYLAND_DISPLAY=" + m_socket,
                     "XDG_RUNTIME_DIR=" + m_runtime, "XDG_SESSION_TYPE=wayland", "DBUS_SESSION_BUS_ADDRESS=" + m_reader.BusAddress(),
                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1"});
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
        ASSERT_TRUE(PollUntil([&] { return Showing(button); }, kWorkMs, 200)) << "no button " << button << " shows";
        bool pressed = false;
        for (int tries = 0; tries < 4 && !pressed; ++tries) {
            usleep(kStillMs * 1000);
            const std::string done = Reader("--action orvane-patcher 'push button' '" + button + "' Press");
            EXPECT_EQ(done.find("no application"), std::string::npos) << done;
            pressed = PollUntil(brought, kWindowMs / 2, 200);
        }
        ASSERT_TRUE(pressed) << button << " was pressed, and what it brings did not come";
    }
    // Presses the button once, when it has shown for the key guard's moment: what it brings is the
    // caller's to wait for (work, or the program's end).
    void PressOnce(const std::string& button)
    {
        ASSERT_TRUE(PollUntil([&] { return Showing(button); }, kWorkMs, 200)) << "no button " << button << " shows";
        usleep(kStillMs * 1000);
        const std::string done = Reader("--action orvane-patcher 'push button' '" + button + "' Press");
        ASSERT_NE(done.find("action: True"), std::string::npos) << button << ": " << done;
    }

    // The window's process maps the toolkit's Wayland client and is told the compositor's socket (the
    // drawer's: its owner) and the runtime folder, no X display.
    void JudgeTheWindowsProcess(const ProgramProcess& window, const char* when) override
    {
        struct stat st;
        EXPECT_TRUE(lstat((m_runtime + "/" + m_socket).c_str(), &st) == 0 && st.st_uid == window.uid)
            << when << ": the compositor's socket is not the drawer's";
        // The toolkit loads its platform plugin a moment after its libraries.
        std::string maps, environment;
        EXPECT_TRUE(PollUntil([&] { return ReadFile("/proc/" + std::to_string(window.pid) + "/maps", maps) &&
                                           maps.find("/platforms/libqwayland-") != std::string::npos; },
                              kWindowMs))
            << when << ": the window maps no Wayland client plugin";
        ASSERT_TRUE(ReadFile("/proc/" + std::to_string(window.pid) + "/environ", environment));
        EXPECT_NE(environment.find("WAYLAND_DISPLAY=" + m_socket + '\0'), std::string::npos) << when;
        EXPECT_NE(environment.find("XDG_RUNTIME_DIR=" + m_runtime + '\0'), std::string::npos) << when;
        EXPECT_TRUE(environment.rfind("DISPLAY=", 0) != 0 && environment.find(std::string("\0DISPLAY=", 9)) == std::string::npos)
            << when << ": an X display is named";
    }

    // The done page's Quit ends the road, root's part with it. Root's part, at work for a window of the
    // user's that the reader drives, has found no bus of the user's.
    void QuitAndEnd(const OrvaneDesktopApplicationFolder& folder, uid_t drawer, const char* when) override
    {
        for (const ProgramProcess& process : ProgramProcessesIn(folder.folder))
            EXPECT_FALSE(process.mapsToolkit && process.uid != drawer) << when << ":\n" << Describe(ProgramProcessesIn(folder.folder));
        if (drawer != 0) {
            std::string connections;
            EXPECT_EQ(m_reader.RootOnTheBuses(connections), "") << when << ":\n" << connections;
        }
        ASSERT_NO_FATAL_FAILURE(PressOnce("Quit"));
        EndsWithZero(folder, when);
    }

    // The account page, filled in through the reader and signed in; the stream page comes.
    void SignIn()
    {
        ASSERT_TRUE(PollUntil([&] { return Reader("--set-text orvane-patcher text '' " + std::string(kDemoUserName))
                                               .find("set-text: True") != std::string::npos; },
                              kWorkMs))
            << "no account page";
        ASSERT_NE(Reader("--set-text orvane-patcher 'password text' '' " + std::string(kDemoPassword)).find("set-text: True"),
                  std::string::npos);
        ASSERT_NO_FATAL_FAILURE(Press("Sign In", [&] { return !Showing("Sign In"); }));
    }

    void InstallPages() override
    {
        ASSERT_NO_FATAL_FAILURE(Press("Continue", [&] { return Showing("Agree"); }));
        ASSERT_NO_FATAL_FAILURE(Press("Agree", [&] { return !Showing("Agree"); }));
        ASSERT_NO_FATAL_FAILURE(Press("Continue", [&] { return Showing("Install"); }));
        ASSERT_NO_FATAL_FAILURE(PressOnce("Install"));
    }
    void UpdatePages() override
    {
        ASSERT_NO_FATAL_FAILURE(Press("Continue", [&] { return Showing("Sign In"); }));
        ASSERT_NO_FATAL_FAILURE(SignIn());
        ASSERT_NO_FATAL_FAILURE(Press("Continue", [&] { return Showing("Update"); }));
        ASSERT_NO_FATAL_FAILURE(PressOnce("Update"));
    }
    void StreamPages() override
    {
        ASSERT_NO_FATAL_FAILURE(Press("Continue", [&] { return Showing("Sign In"); }));
        ASSERT_NO_FATAL_FAILURE(SignIn());
        ASSERT_NO_FATAL_FAILURE(PressOnce("Done"));
    }
    void RemovalPages() override
    {
        ASSERT_NO_FATAL_FAILURE(Press("Continue", [&] { return Showing("Remove"); }));
        ASSERT_NO_FATAL_FAILURE(PressOnce("Remove"));
    }

    bool m_rootsOwn = false;
    uid_t m_drawer = 0;
    std::string m_socket, m_runtime;
    OrvaneUsersReader m_reader; // the reader of the one at the desktop
    pid_t m_compositor = -1;
};

TEST_P(OrvaneAdministratorsWaylandE2E, TheWindowIsDrawnByWhomTheRowSaysAndTheWorkIsRoots)
{
    const WaylandRow row = GetParam();
    if (m_rootsOwn || row.forTheUser) {
        WalkTheLifeOfAProduct(m_drawer);
        printf("[row] %s: %s by uid %u; root's processes: %s\n", row.name,
               HasFailure() ? "FAILED, the window expected to be drawn"
                            : "walked (install, patch, stream change, uninstall), the window drawn",
               static_cast<unsigned>(m_drawer), m_rootsProcesses.c_str());
        return;
    }
    // Root acts for nobody: sudo hands root no display at all, and the user it names is proved by no
    // session, so the user's session's compositor is not looked for, and root says that it acts for no
    // user in whose session it runs and how to run it, as the other roads do; sudo -E, su -m and su -p
    // hand root a name its own runtime folder does not hold, a display that is not root's own.
    Start(m_app, {"--target", m_target});
    const std::string actsForNobody =
        ", and the program acts for no user in whose login session it runs: start it as the user at ";
    const std::string output = RefusedWithOneLine(
        row.road == AdministratorsRoad::Sudo
            ? "no window with administrator rights: no display is named (neither DISPLAY nor WAYLAND_DISPLAY)" + actsForNobody +
                  "the display"
            : "no window with administrator rights on a display that is not root's own (WAYLAND_DISPLAY=" + m_socket +
                  ": no socket of that name in root's own runtime folder)" + actsForNobody + "that display");
    printf("[row] %s: %s; no window; said: %s", row.name, HasFailure() ? "FAILED" : "refused, exit 1", output.c_str());
}

INSTANTIATE_TEST_SUITE_P(Roads, OrvaneAdministratorsWaylandE2E,
                         ::testing::Values(WaylandRow{"Sudo_ForTheUser", AdministratorsRoad::Sudo, true},
                                           WaylandRow{"SudoE_ForTheUser", AdministratorsRoad::SudoKeepingTheEnvironment, true},
                                           WaylandRow{"SuM_ForTheUser", AdministratorsRoad::SuM, true},
                                           WaylandRow{"SuP_ForTheUser", AdministratorsRoad::SuP, true},
                                           WaylandRow{"Sudo_ForNobody", AdministratorsRoad::Sudo, false},
                                           WaylandRow{"SudoE_ForNobody", AdministratorsRoad::SudoKeepingTheEnvironment, false},
                                           WaylandRow{"SuM_ForNobody", AdministratorsRoad::SuM, false},
                                           WaylandRow{"SuP_ForNobody", AdministratorsRoad::SuP, false},
                                           WaylandRow{"RootsOwnLogin_RootsCompositor", AdministratorsRoad::RootsOwnLogin, false}),
                         [](const ::testing::TestParamInfo<WaylandRow>& info) { return std::string(info.param.name); });

} // namespace
