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
// desktop. Acting for nobody, no window may be shown: one line, exit 1, nothing left, no product.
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
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace orvane_e2e;

namespace {

// Marks the environment of what the test starts for the one at the desktop (the compositor, the bus
// and what the bus starts), so that the tear-down finds them all.
constexpr const char* kMarker = "ORVANE_E2E_WAYLAND_RUN";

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
        ASSERT_EQ(access("/usr/bin/dbus-daemon", X_OK), 0) << "no session bus (scripts/setup.sh installs dbus-daemon)";
        ASSERT_EQ(Output("/usr/bin/python3 -c 'import pyatspi'"), "") << "no reader's library pyatspi (scripts/setup.sh)";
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
        m_marker = std::string(kMarker) + "=" + m_scratch;
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
        if (m_rootsOwn || row.forTheUser) {
            m_session = CXTestLoginSession::SessionFolder(m_drawer);
            ASSERT_FALSE(m_session.empty()) << CXTestLoginSession(m_drawer).Refusal();
        }
        std::string script;
        ASSERT_TRUE(ReadFile(ORVANE_READER_SCRIPT, script)) << ORVANE_READER_SCRIPT;
        m_reader = m_scratch + "/orvane-read-accessible.py";
        ASSERT_TRUE(WriteFile(m_reader, script, 0644));

        ASSERT_NO_FATAL_FAILURE(StartTheCompositor());
        // The session bus where a session keeps it; the accessibility bus starts on it when first asked.
        const std::string bus = Output(AtTheDesktop() + "dbus-daemon --session --fork --address='unix:path=" + m_runtime +
                                       "/bus' --print-address=1 --print-pid=1");
        const size_t newline = bus.find('\n');
        ASSERT_NE(newline, std::string::npos) << bus;
        m_busAddress = bus.substr(0, newline);
    }

    void TearDown() override
    {
        OrvaneAdministratorsRoadsTest::TearDown();
        // Everything started at the desktop: the compositor and its clients, the buses and the
        // reader's registry, found by the mark in their environment.
        for (int round = 0; round < 2; ++round) {
            for (pid_t pid : Marked())
                (void)kill(pid, round == 0 ? SIGTERM : SIGKILL);
            if (PollUntil([&] { return Marked().empty(); }, 5000))
                break;
        }
        if (m_compositor > 0)
            (void)waitpid(m_compositor, nullptr, 0);
    }

    // The words that run a command as the one at the desktop, in that one's session's environment and
    // nothing else.
    std::string AtTheDesktop() const
    {
        std::string words = m_rootsOwn ? std::string()
                                       : "setpriv --reuid=" + std::to_string(kTableUser) + " --regid=" + std::to_string(kTableUser) +
                                             " --clear-groups ";
        words += "env -i PATH=/usr/bin:/bin HOME='" + (m_rootsOwn ? m_home : m_userHome) + "' XDG_RUNTIME_DIR='" + m_runtime +
                 "' '" + m_marker + "' ";
        if (!m_busAddress.empty())
            words += "DBUS_SESSION_BUS_ADDRESS='" + m_busAddress + "' ";
        return words;
    }

    // The compositor, headless, listening on the row's socket in the runtime folder of the one at the
    // desktop.
    void StartTheCompositor()
    {
        const std::string log = m_scratch + "/weston.log";
        // Made before the fork: the child makes only system calls.
        const std::string command = "exec " + AtTheDesktop() + "weston --backend=headless-backend.so --idle-time=0 --socket='" +
                                    m_socket + "' >'" + log + "' 2>&1";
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

    // Every process whose environment holds the test's mark.
    std::vector<pid_t> Marked() const
    {
        std::vector<pid_t> found;
        if (DIR* proc = opendir("/proc")) {
            while (dirent* entry = readdir(proc)) {
                const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
                std::string environment;
                if (pid > 0 && ReadFile("/proc/" + std::to_string(pid) + "/environ", environment) &&
                    environment.find(m_marker + '\0') != std::string::npos)
                    found.push_back(pid);
            }
            closedir(proc);
        }
        return found;
    }

    // The program of folder started on the row's road, from a terminal of the Wayland desktop: no X
    // display, the compositor's socket, the runtime folder, the session bus, and the toolkit's reader
    // switches a reader's desktop turns on for its programs.
    void Start(const OrvaneDesktopApplicationFolder& folder, const std::vector<std::string>& arguments) override
    {
        StartOnRoad(GetParam().road, folder, arguments,
                    {"-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", "-u", "XAUTHORITY", "WAYLAND_DISPLAY=" + m_socket,
                     "XDG_RUNTIME_DIR=" + m_runtime, "XDG_SESSION_TYPE=wayland", "DBUS_SESSION_BUS_ADDRESS=" + m_busAddress,
                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1"});
    }

    // The reader's user at work: what the reader script printed for the step.
    std::string Reader(const std::string& step) const
    {
        return Output(AtTheDesktop() + "/usr/bin/python3 '" + m_reader + "' " + step);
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

    // The done page's Quit ends the road, root's part with it.
    void QuitAndEnd(const OrvaneDesktopApplicationFolder& folder, uid_t drawer, const char* when) override
    {
        for (const ProgramProcess& process : ProgramProcessesIn(folder.folder))
            EXPECT_FALSE(process.mapsToolkit && process.uid != drawer) << when << ":\n" << Describe(ProgramProcessesIn(folder.folder));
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
    std::string m_socket, m_runtime, m_reader, m_busAddress, m_marker;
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
    // session, so the user's session's compositor is not looked for; sudo -E, su -m and su -p hand
    // root a name its own runtime folder does not hold, a display that is not root's own.
    Start(m_app, {"--target", m_target});
    const std::string output = RefusedWithOneLine(
        row.road == AdministratorsRoad::Sudo
            ? std::string("no display: set DISPLAY or WAYLAND_DISPLAY")
            : "no window with administrator rights on a display that is not root's own (WAYLAND_DISPLAY=" + m_socket +
                  ": no socket of that name in root's own runtime folder)");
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
