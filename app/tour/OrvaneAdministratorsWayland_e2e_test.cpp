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
//  - sudo keeps none of it: the window goes to the compositor of the user's session, whatever its
//    socket's name (wayland-0, or wayland-1 as sway takes on a fresh runtime folder), in the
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
// desktop (OrvaneUsersReader, the reader's user's session), by the buttons' names in the row's
// language. In a reader's row (the user's window, in English or German by turns, as the X table reads
// them) the reader reads each page of every road as it opens, its text and its control's name in the
// row's language and nothing of the other (from the tree: the headless compositor gives the window no
// keyboard, so no control takes the focus), and hears the work pass; at each page, and at each done
// page in every row of a window of the user's, root found no bus of the user's (no connection of
// root's on the session or accessibility bus, by the bus daemons' lists and the sockets root's
// processes hold) and no process of root's maps the toolkit. Acting for nobody, no window may be
// shown: one line, exit 1, nothing left, no product.
//
// Without weston the rows skip, counted, saying so.
#include "app/tour/OrvaneDemoWizard.h"
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneE2ETestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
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
using namespace orvane_e2e::road_button;

namespace {

struct WaylandRow {
    const char* name;
    AdministratorsRoad road;
    bool forTheUser;                // in the user's login session; else in none (root's own login: root's session)
    const char* language = nullptr; // a reader's row, in "en" or "de"; none: the pages are pressed in English, not read
    const char* socket = nullptr;   // the compositor's socket; none: the row's road's usual one
};

std::string RowName(const WaylandRow& row)
{
    return std::string(row.name) + (!row.language ? "" : strcmp(row.language, "de") == 0 ? "_ReadInGerman" : "_ReadInEnglish");
}

// A row as its name says it (the test's listing shows it).
void PrintTo(const WaylandRow& row, std::ostream* out) { *out << RowName(row); }

// Why the compositor's rows skip (weston, and its Xwayland where the row needs it), "" when they run.
std::string WhatTheCompositorsRowsLack(bool xwayland)
{
    if (access("/usr/bin/weston", X_OK) != 0)
        return "no Wayland compositor: /usr/bin/weston is missing (scripts/setup.sh installs weston)";
    if (xwayland && access("/usr/bin/Xwayland", X_OK) != 0)
        return "no Xwayland: /usr/bin/Xwayland is missing (scripts/setup.sh installs xwayland)";
    return std::string();
}

class OrvaneAdministratorsWaylandE2E : public OrvaneAdministratorsRoadsTest, public ::testing::WithParamInterface<WaylandRow> {
protected:
    void SetUp() override
    {
        OrvaneAdministratorsRoadsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const std::string lacking = WhatTheCompositorsRowsLack(false); !lacking.empty())
            GTEST_SKIP() << lacking;
        const WaylandRow row = GetParam();
        m_language = row.language;
        // The headless compositor has no keyboard to give the window: no control takes the focus, and a
        // page is read from the tree, its controls' names among its objects.
        m_focusIsTold = false;
        m_rootsOwn = row.road == AdministratorsRoad::RootsOwnLogin;
        m_drawer = m_rootsOwn ? 0 : kTableUser;
        // The compositor's socket: the session's own name where sudo leaves the window to find it, a
        // name of the compositor's own where the terminal's environment is kept.
        // A row may name its own (sway on a fresh runtime folder takes wayland-1).
        m_socket = row.socket ? row.socket : row.road == AdministratorsRoad::Sudo || m_rootsOwn ? "wayland-0" : "orvane-wl-kept";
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
        // The reader is on before any program starts: root's own window joins only an accessibility bus
        // that runs.
        const std::string bus = StartTheReadersSession();
        ASSERT_EQ(bus, "");
    }

    void TearDown() override
    {
        // Everything started at the desktop ends with the reader's user's (the compositor and its
        // clients, the buses and the reader's registry, found by the mark in their environment).
        OrvaneAdministratorsRoadsTest::TearDown();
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
    // switches a reader's desktop turns on for its programs, in the row's language.
    void Start(const OrvaneDesktopApplicationFolder& folder, const std::vector<std::string>& arguments) override
    {
        std::vector<std::string> shell{"-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", "-u", "XAUTHORITY", "WAYLAND_DISPLAY=" + m_socket,
                                       "XDG_RUNTIME_DIR=" + m_runtime, "XDG_SESSION_TYPE=wayland",
                                       "DBUS_SESSION_BUS_ADDRESS=" + m_reader.BusAddress(), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                                       "QT_ACCESSIBILITY=1"};
        std::vector<std::string> words = arguments;
        InTheRowsLanguage(folder, words, shell);
        StartOnRoad(GetParam().road, folder, words, shell);
    }

    // The reader's user at work: what the reader script printed for the step.
    std::string Reader(const std::string& step) const
    {
        return m_reader.Read(step);
    }
    bool Showing(const Said& button) const
    {
        return Reader("--name orvane-patcher 'push button' '" + std::string(In(button)) + "'").rfind("name: ", 0) == 0;
    }
    // Presses the button (by its name in the row's language) once it has shown for the key guard's
    // moment, until what it brings has come (a press the page took before its guard let it is pressed
    // again).
    void Press(const Said& said, const std::function<bool()>& brought)
    {
        const std::string button = In(said);
        ASSERT_TRUE(PollUntil([&] { return Showing(said); }, kWorkMs, 200)) << "no button " << button << " shows";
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
    void PressOnce(const Said& said)
    {
        const std::string button = In(said);
        ASSERT_TRUE(PollUntil([&] { return Showing(said); }, kWorkMs, 200)) << "no button " << button << " shows";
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
        ReadTheWork();
        for (const ProgramProcess& process : ProgramProcessesIn(folder.folder))
            EXPECT_FALSE(process.mapsToolkit && process.uid != drawer) << when << ":\n" << Describe(ProgramProcessesIn(folder.folder));
        if (drawer != 0) {
            std::string connections;
            EXPECT_EQ(m_reader.RootOnTheBuses(connections), "") << when << ":\n" << connections;
        }
        ASSERT_NO_FATAL_FAILURE(PressOnce(road_button::kQuit));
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
        ASSERT_NO_FATAL_FAILURE(Press(kSignIn, [&] { return !Showing(kSignIn); }));
    }

    // Each page is read (in a reader's row) before the press that leaves it.
    void InstallPages() override
    {
        ReadPage(road_page::kWelcome);
        ASSERT_NO_FATAL_FAILURE(Press(kContinue, [&] { return Showing(kAgree); }));
        ReadPage(road_page::kAgreement);
        ASSERT_NO_FATAL_FAILURE(Press(kAgree, [&] { return !Showing(kAgree); }));
        ReadPage(road_page::kTarget);
        ASSERT_NO_FATAL_FAILURE(Press(kContinue, [&] { return Showing(kInstall); }));
        ReadPage(road_page::kReady);
        ASSERT_NO_FATAL_FAILURE(PressOnce(kInstall));
        m_work = road_page::kInstallation;
    }
    void UpdatePages() override
    {
        ReadPage(road_page::kPatchTarget);
        ASSERT_NO_FATAL_FAILURE(Press(kContinue, [&] { return Showing(kSignIn); }));
        ReadPage(road_page::kPatchSignIn);
        ASSERT_NO_FATAL_FAILURE(SignIn());
        ReadPage(road_page::kPatchStream);
        ASSERT_NO_FATAL_FAILURE(Press(kContinue, [&] { return Showing(kUpdate); }));
        ReadPage(road_page::kPatchReady);
        ASSERT_NO_FATAL_FAILURE(PressOnce(kUpdate));
        m_work = road_page::kPatch;
    }
    void StreamPages() override
    {
        ReadPage(road_page::kStreamChangeTarget);
        ASSERT_NO_FATAL_FAILURE(Press(kContinue, [&] { return Showing(kSignIn); }));
        ReadPage(road_page::kStreamChangeSignIn);
        ASSERT_NO_FATAL_FAILURE(SignIn());
        ReadPage(road_page::kStreamChangeStream);
        ASSERT_NO_FATAL_FAILURE(PressOnce(kDone));
    }
    void RemovalPages() override
    {
        ReadPage(road_page::kUninstallWelcome);
        ASSERT_NO_FATAL_FAILURE(Press(kContinue, [&] { return Showing(kRemove); }));
        ReadPage(road_page::kUninstallTarget);
        ASSERT_NO_FATAL_FAILURE(PressOnce(kRemove));
        m_work = road_page::kUninstall;
    }

    bool m_rootsOwn = false;
    uid_t m_drawer = 0;
    std::string m_socket, m_runtime;
    pid_t m_compositor = -1;
};

TEST_P(OrvaneAdministratorsWaylandE2E, TheWindowIsDrawnByWhomTheRowSaysAndTheWorkIsRoots)
{
    const WaylandRow row = GetParam();
    if (m_rootsOwn || row.forTheUser) {
        WalkTheLifeOfAProduct(m_drawer);
        printf("[row] %s: %s by uid %u; root's processes: %s%s%s\n", RowName(row).c_str(),
               HasFailure() ? "FAILED, the window expected to be drawn"
                            : "walked (install, patch, stream change, uninstall), the window drawn",
               static_cast<unsigned>(m_drawer), m_rootsProcesses.c_str(),
               m_pagesRead.empty() ? "" : "; read by the user's reader, root on no bus: ", m_pagesRead.c_str());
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
    printf("[row] %s: %s; no window; said: %s", RowName(row).c_str(), HasFailure() ? "FAILED" : "refused, exit 1", output.c_str());
}

INSTANTIATE_TEST_SUITE_P(Roads, OrvaneAdministratorsWaylandE2E,
                         ::testing::Values(WaylandRow{"Sudo_ForTheUser", AdministratorsRoad::Sudo, true, "en"},
                                           WaylandRow{"Sudo_ForTheUser_CompositorOnWayland1", AdministratorsRoad::Sudo, true, "de",
                                                      "wayland-1"},
                                           WaylandRow{"SudoE_ForTheUser", AdministratorsRoad::SudoKeepingTheEnvironment, true, "de"},
                                           WaylandRow{"SuM_ForTheUser", AdministratorsRoad::SuM, true, "en"},
                                           WaylandRow{"SuP_ForTheUser", AdministratorsRoad::SuP, true, "de"},
                                           WaylandRow{"Sudo_ForNobody", AdministratorsRoad::Sudo, false},
                                           WaylandRow{"SudoE_ForNobody", AdministratorsRoad::SudoKeepingTheEnvironment, false},
                                           WaylandRow{"SuM_ForNobody", AdministratorsRoad::SuM, false},
                                           WaylandRow{"SuP_ForNobody", AdministratorsRoad::SuP, false},
                                           WaylandRow{"RootsOwnLogin_RootsCompositor", AdministratorsRoad::RootsOwnLogin, false}),
                         [](const ::testing::TestParamInfo<WaylandRow>& info) { return RowName(info.param); });

// A compositor of the user's beside the X display plain sudo hands root (sudo keeps DISPLAY and drops
// XDG_SESSION_TYPE): the X server itself tells which one the person is at. Beside the user's X desktop
// (a nested session, a test compositor, a second seat on wayland-1), the window goes on the X display;
// where the X display is the compositor's own Xwayland, the window goes to the compositor.
struct BesideRow {
    const char* name;
    bool xwayland; // the X display is the compositor's Xwayland; else an X desktop of the user's (Xvfb)
};

void PrintTo(const BesideRow& row, std::ostream* out) { *out << row.name; }

class OrvaneAdministratorsBesideXE2E : public OrvaneAdministratorsRoadRowTest, public ::testing::WithParamInterface<BesideRow> {
protected:
    void SetUp() override
    {
        OrvaneAdministratorsRoadRowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const std::string lacking = WhatTheCompositorsRowsLack(GetParam().xwayland); !lacking.empty())
            GTEST_SKIP() << lacking;
        m_runtime = "/run/user/" + std::to_string(kTableUser);
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
        m_session = CXTestLoginSession::SessionFolder(kTableUser);
        ASSERT_FALSE(m_session.empty()) << CXTestLoginSession(kTableUser).Refusal();
        // The user's X server: the X desktop of the row, or the one the compositor runs in as a window
        // (its seat has a keyboard and a pointer there, as a person's compositor has).
        m_desktop->SetDisplayUser(kTableUser, m_userHome + "/.screen");
        ASSERT_TRUE(m_desktop->StartDisplay()) << m_desktop->Error();
        m_display = m_desktop->Display();
        ASSERT_NO_FATAL_FAILURE(StartTheCompositor());
    }

    void TearDown() override
    {
        if (m_compositor > 0) {
            (void)kill(-m_compositor, SIGTERM);
            if (!PollUntil([&] { return waitpid(m_compositor, nullptr, WNOHANG) == m_compositor; }, 10000)) {
                (void)kill(-m_compositor, SIGKILL);
                (void)waitpid(m_compositor, nullptr, 0);
            }
        }
        OrvaneAdministratorsRoadsTest::TearDown();
    }

    // The X sockets the user's processes listen on.
    static std::vector<std::string> UsersXSockets()
    {
        std::vector<std::string> sockets;
        if (DIR* folder = opendir("/tmp/.X11-unix")) {
            while (dirent* entry = readdir(folder)) {
                struct stat st;
                const std::string path = std::string("/tmp/.X11-unix/") + entry->d_name;
                if (entry->d_name[0] == 'X' && lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == kTableUser)
                    sockets.push_back(entry->d_name + 1);
            }
            closedir(folder);
        }
        return sockets;
    }

    // The user's compositor on wayland-1, a window of the user's X server, in its own process group; with
    // its Xwayland in an Xwayland row, brought up by a client of the user's as the person's desktop has.
    // (An Xwayland before 23.1 tells itself by its input devices, which a compositor with a seat has.)
    void StartTheCompositor()
    {
        const std::string log = m_scratch + "/weston.log";
        const std::string command = "exec setpriv --reuid=" + std::to_string(kTableUser) + " --regid=" + std::to_string(kTableUser) +
                                    " --clear-groups env -i PATH=/usr/bin:/bin HOME='" + m_userHome + "' XDG_RUNTIME_DIR='" +
                                    m_runtime + "' DISPLAY='" + m_display +
                                    "' weston --backend=x11-backend.so --use-pixman --idle-time=0 --socket=wayland-1" +
                                    (GetParam().xwayland ? " --xwayland" : "") + " >'" + log + "' 2>&1";
        const std::vector<std::string> before = UsersXSockets();
        m_compositor = fork();
        ASSERT_GE(m_compositor, 0);
        if (m_compositor == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        (void)setpgid(m_compositor, m_compositor);
        struct stat st;
        const auto text = [&] { std::string read; (void)ReadFile(log, read); return read; };
        ASSERT_TRUE(PollUntil([&] { return lstat((m_runtime + "/wayland-1").c_str(), &st) == 0 && S_ISSOCK(st.st_mode); }, kWindowMs))
            << "the compositor did not come up:\n" << text();
        if (!GetParam().xwayland)
            return;
        ASSERT_TRUE(PollUntil([&] {
            for (const std::string& number : UsersXSockets())
                if (std::find(before.begin(), before.end(), number) == before.end()) {
                    m_display = ":" + number;
                    return true;
                }
            return false;
        }, kWindowMs)) << "the compositor's Xwayland listens on no X socket:\n" << text();
        const std::string up = Output("setpriv --reuid=" + std::to_string(kTableUser) + " --regid=" + std::to_string(kTableUser) +
                                      " --clear-groups env -i DISPLAY=" + m_display + " timeout 60 xdpyinfo -queryExtensions");
        ASSERT_NE(up.find("XInputExtension"), std::string::npos) << "the compositor's Xwayland does not answer:\n" << up << text();
    }

    std::string m_runtime, m_display;
    pid_t m_compositor = -1;
};

TEST_P(OrvaneAdministratorsBesideXE2E, TheWindowGoesWhereThePersonIs)
{
    const BesideRow row = GetParam();
    // Plain sudo, typed in a terminal of the X display: DISPLAY alone is kept.
    StartOnRoad(AdministratorsRoad::Sudo, m_app, {"--target", m_target},
                {"-u", "WAYLAND_DISPLAY", "-u", "XDG_SESSION_TYPE", "-u", "QT_QPA_PLATFORM", "-u", "XAUTHORITY",
                 "DISPLAY=" + m_display, "XDG_RUNTIME_DIR=" + m_runtime});
    std::vector<ProgramProcess> processes;
    ASSERT_TRUE(WaitForTheUsersWindowAndRootsPart(m_app.folder, kTableUser, kWindowMs, processes))
        << "no window of the user's beside root's windowless part:\n" << Describe(processes) << m_desktop->ProgramOutput();
    pid_t window = 0;
    for (const ProgramProcess& process : processes) {
        EXPECT_FALSE(process.uid == 0 && process.mapsToolkit) << "root maps the toolkit:\n" << Describe(processes);
        if (process.uid == kTableUser && process.mapsToolkit)
            window = process.pid;
    }
    ASSERT_GT(window, 0);
    std::string maps, environment;
    const std::string plugin = row.xwayland ? "/platforms/libqwayland-" : "/platforms/libqxcb";
    EXPECT_TRUE(PollUntil([&] { return ReadFile("/proc/" + std::to_string(window) + "/maps", maps) && maps.find(plugin) != std::string::npos; },
                          kWindowMs))
        << "the window maps no " << plugin;
    ASSERT_TRUE(ReadFile("/proc/" + std::to_string(window) + "/environ", environment));
    const bool onTheCompositor = environment.find(std::string("\0WAYLAND_DISPLAY=wayland-1\0", 27)) != std::string::npos;
    EXPECT_EQ(onTheCompositor, row.xwayland) << "the window's environment names the compositor: " << onTheCompositor;
    if (!row.xwayland) {
        // Drawn on the person's X screen, and quit there.
        OrvaneDesktopWindow shown = Window();
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Key(shown, "ctrl+q")) << m_desktop->Error();
        EXPECT_TRUE(m_desktop->WaitForProgram(kExitMs).exited) << m_desktop->ProgramOutput();
    } else {
        (void)m_desktop->KillProgram(SIGTERM); // sudo hands it on to root's part, which ends the window
    }
    EXPECT_TRUE(PollUntil([&] { return ProgramProcessesIn(m_app.folder).empty(); }, kExitMs))
        << Describe(ProgramProcessesIn(m_app.folder));
    printf("[row] %s: the window drawn by uid %u on %s\n", row.name, static_cast<unsigned>(kTableUser),
           onTheCompositor ? "the compositor (wayland-1)" : ("the X display " + m_display).c_str());
}

INSTANTIATE_TEST_SUITE_P(Roads, OrvaneAdministratorsBesideXE2E,
                         ::testing::Values(BesideRow{"Sudo_CompositorBesideAnXDesktop", false},
                                           BesideRow{"Sudo_CompositorBesideItsXwayland", true}),
                         [](const ::testing::TestParamInfo<BesideRow>& info) { return std::string(info.param.name); });

} // namespace
