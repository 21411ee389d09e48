// The administrator's roads on X displays, as a table: the built program started with root's rights by
// the real sudo, sudo -E, su -m and su -p, typed by a user, or by root at root's own login, on
//  - an X server the user runs, which admits every local client,
//  - an X server the user runs that admits only the seat's user (access control on, a cookie nobody
//    is handed, and the host list "SI:localuser:USER" alone, as a user's compositor starts Xwayland),
//  - root's own X server (for root's own login only),
// acting for the user in that user's login session, or for nobody (in no login session).
//
// The user is an account of the test's own: the password and group databases, sudo's rules, su's and
// sudo's PAM stacks and sudo's state folders are scratch files laid over the real ones in the test
// process's private mount namespace (which everything it starts shares), so sudo and su run as on a
// machine where that user may use them without a password, and nothing outside the scratch space is
// written. Each row that shows a window walks one product's life with it: the installation into a folder
// only root may write, the online patch, the stream change and the uninstall; each run is judged by who
// draws the window (read from /proc: no process of root's maps the toolkit or a display library unless
// root draws on its own display) and where the record is. The rows that show no window are judged by
// their one line, their exit code, and that nothing is left.
//
// In the rows with a reader the user's session is a reader's user's: a session bus of the user's in
// the user's runtime folder (where a login keeps it, and where the user's terminal names it), the
// accessibility bus it starts when a reader first asks, and the reader's switch on that bus turned on
// as a screen reader turns it on (the launcher's ScreenReaderEnabled, which the toolkit asks as it
// starts). The reader, a process of the user's, reads each page of every road as it opens, through the
// accessibility interface a screen reader uses: the page's text and the focused control's name, in the
// row's language (German from LANGUAGE, as the user's terminal has it), and it hears the pages that pass
// without waiting for anybody (the work in progress). At each page the bus daemons' own lists of their
// connections, with the credentials they took from the sockets, name no process of root's, and no
// process of root's maps the toolkit: root found no bus.
#include "app/tour/OrvaneDemoWizard.h"
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneE2ETestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

using namespace orvane_e2e;

namespace {

using Road = AdministratorsRoad;
enum class Screen { UsersX, UsersXForTheSeatsUserOnly, RootsX };
// Another user's session: the command typed by the user in a session of a second account's.
enum class ActingFor { TheUserInTheUsersSession, NobodyInNoSession, NobodyInAnotherUsersSession };

struct Row {
    Road road;
    Screen screen;
    ActingFor actingFor;
    const char* language = nullptr; // a reader's row, in "en" or "de"; none without a reader
};

std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    static const char* const kRoads[] = {"Sudo", "SudoE", "SuM", "SuP", "RootsOwnLogin"};
    static const char* const kScreens[] = {"UsersX", "UsersXSeatOnly", "RootsX"};
    std::string name = std::string(kRoads[static_cast<int>(info.param.road)]) + "_" +
                       kScreens[static_cast<int>(info.param.screen)];
    if (info.param.road != Road::RootsOwnLogin)
        name += info.param.actingFor == ActingFor::TheUserInTheUsersSession ? "_ForTheUser"
                : info.param.actingFor == ActingFor::NobodyInNoSession      ? "_ForNobody"
                                                                             : "_InAnotherUsersSession";
    if (info.param.language)
        name += std::string("_ReadIn") + (strcmp(info.param.language, "de") == 0 ? "German" : "English");
    return name;
}

// A row as its name says it (the test's listing shows it).
void PrintTo(const Row& row, std::ostream* out)
{
    *out << RowName(::testing::TestParamInfo<Row>(row, 0));
}

constexpr uid_t kOtherUser = 4244; // whose session the other session rows run in

// An X authority file with one cookie for every display (family "wild", no address, no number): the
// server takes every cookie of its file, a client the entry that matches its display.
std::string WildCookieFile()
{
    auto field = [](const std::string& bytes) {
        return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 255)} + bytes;
    };
    std::string cookie(16, '\0');
    FILE* random = fopen("/dev/urandom", "rb");
    if (!random || fread(cookie.data(), 1, cookie.size(), random) != cookie.size())
        cookie = "orvane-table-key";
    if (random)
        fclose(random);
    return std::string("\xff\xff", 2) + field("") + field("") + field("MIT-MAGIC-COOKIE-1") + field(cookie);
}

// Whether a client that brings no credentials (as root: the test's own process) is let in.
bool LetInWithoutCredentials(const std::string& display)
{
    xcb_auth_info_t none{};
    xcb_connection_t* connection = xcb_connect_to_display_with_auth_info(display.c_str(), &none, nullptr);
    const bool in = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return in;
}

// Turns the display's access control on with the user as the only host-list entry; answers why not.
std::string AdmitOnlyTheSeatsUser(const std::string& display, const std::string& user)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr); // with the cookie (XAUTHORITY)
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return "the driver cannot reach " + display + " with its cookie";
    }
    std::string why;
    auto check = [&](xcb_void_cookie_t request, const char* what) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, request)) {
            why = std::string(what) + " refused (error " + std::to_string(error->error_code) + ")";
            free(error);
        }
    };
    xcb_list_hosts_reply_t* hosts = xcb_list_hosts_reply(connection, xcb_list_hosts(connection), nullptr);
    for (xcb_host_iterator_t host = xcb_list_hosts_hosts_iterator(hosts); hosts && host.rem && why.empty(); xcb_host_next(&host))
        check(xcb_change_hosts_checked(connection, XCB_HOST_MODE_DELETE, host.data->family, host.data->address_len,
                                       xcb_host_address(host.data)),
              "removing a host");
    free(hosts);
    const std::string entry = std::string("localuser") + '\0' + user;
    if (why.empty())
        check(xcb_change_hosts_checked(connection, XCB_HOST_MODE_INSERT, XCB_FAMILY_SERVER_INTERPRETED,
                                       static_cast<uint16_t>(entry.size()), reinterpret_cast<const uint8_t*>(entry.data())),
              "SI:localuser");
    if (why.empty())
        check(xcb_set_access_control_checked(connection, XCB_ACCESS_CONTROL_ENABLE), "access control");
    xcb_disconnect(connection);
    return why;
}

class OrvaneAdministratorsTableE2E : public OrvaneAdministratorsRoadsTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        OrvaneAdministratorsRoadsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const Row row = GetParam();
        if (row.screen != Screen::RootsX) {
            if (row.screen == Screen::UsersXForTheSeatsUserOnly) {
                // Nobody is handed the cookie but the driver's own tools.
                const std::string authority = m_userHome + "/.screen/authority";
                ASSERT_TRUE(WriteFile(authority, WildCookieFile(), 0600));
                ASSERT_EQ(chown(authority.c_str(), kTableUser, kTableUser), 0);
                m_desktop->SetDisplayAuthority(authority);
                setenv("XAUTHORITY", authority.c_str(), 1);
            }
            m_desktop->SetDisplayUser(kTableUser, m_userHome + "/.screen");
            ASSERT_TRUE(m_desktop->StartDisplay()) << m_desktop->Error();
            if (row.screen == Screen::UsersXForTheSeatsUserOnly) {
                const std::string why = AdmitOnlyTheSeatsUser(m_desktop->Display(), kTableUserName);
                ASSERT_TRUE(why.empty()) << why;
                ASSERT_FALSE(LetInWithoutCredentials(m_desktop->Display())) << "the display lets root in";
            } else {
                ASSERT_TRUE(LetInWithoutCredentials(m_desktop->Display())) << "the display lets no local client in";
            }
        }
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
        if (row.road == Road::RootsOwnLogin)
            m_session = CXTestLoginSession::SessionFolder(0);
        else if (row.actingFor == ActingFor::TheUserInTheUsersSession)
            m_session = CXTestLoginSession::SessionFolder(kTableUser);
        else if (row.actingFor == ActingFor::NobodyInAnotherUsersSession)
            m_session = CXTestLoginSession::SessionFolder(kOtherUser);
        const bool inASession = row.road == Road::RootsOwnLogin || row.actingFor != ActingFor::NobodyInNoSession;
        ASSERT_TRUE(!inASession || !m_session.empty()) << CXTestLoginSession(kTableUser).Refusal();
        m_language = row.language;
        if (row.language) {
            ASSERT_NO_FATAL_FAILURE(StartTheUsersReader());
        }
    }

    // The user's session bus in the user's runtime folder, the reader's switch on, a reader listening.
    void StartTheUsersReader()
    {
        const std::string runtime = "/run/user/" + std::to_string(kTableUser);
        ASSERT_TRUE(Exists(runtime)) << "no runtime folder of the user's: the machine has no /run/user";
        std::string why = m_reader.Prepare(kTableUser, kTableUser, m_userHome, runtime, m_scratch);
        ASSERT_EQ(why, "");
        why = StartTheReadersSession();
        ASSERT_EQ(why, "");
    }

    void TearDown() override
    {
        OrvaneAdministratorsRoadsTest::TearDown();
        unsetenv("XAUTHORITY");
    }

    // In a reader's row the terminal is a reader's user's: the session's runtime folder and bus, the
    // user's language.
    void Start(const OrvaneDesktopApplicationFolder& folder, const std::vector<std::string>& arguments) override
    {
        if (!m_language || GetParam().road == Road::RootsOwnLogin) {
            StartOnRoad(GetParam().road, folder, arguments);
            return;
        }
        std::vector<std::string> shell{"XDG_RUNTIME_DIR=" + m_reader.Runtime(), "DBUS_SESSION_BUS_ADDRESS=" + m_reader.BusAddress()};
        std::vector<std::string> words = arguments;
        InTheRowsLanguage(folder, words, shell);
        StartOnRoad(GetParam().road, folder, words, shell);
    }

    // The window's Quit on a page that has one; the program ends with 0 and leaves no process.
    void QuitAndEnd(const OrvaneDesktopApplicationFolder& folder, uid_t drawer, const char* when) override
    {
        ReadTheWork();
        OrvaneDesktopWindow window = Window();
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        JudgeWhoDraws(folder.folder, drawer, when);
        ASSERT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
        EndsWithZero(folder, when);
    }

    void SignIn(const OrvaneDesktopWindow& window)
    {
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Click(window, kUserNameField) && m_desktop->Key(window, "ctrl+a") &&
                    m_desktop->Type(kDemoUserName) && m_desktop->Click(window, kPasswordField) &&
                    m_desktop->Key(window, "ctrl+a") && m_desktop->Type(kDemoPassword) &&
                    m_desktop->KeyThenChange(window, "Return", kSettleMs))
            << m_desktop->Error() << "\n" << m_desktop->FailedWaits();
    }

    // In a reader's row each page is read before the key that leaves it.
    void InstallPages() override
    {
        const OrvaneDesktopWindow window = Window();
        if (!m_language) {
            WalkToTheInstall(window);
            return;
        }
        ReadPage(road_page::kWelcome);
        Return(window);
        OrvaneDesktopWindow sheet;
        ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, sheet)) << "no agreement sheet";
        ReadPage(road_page::kAgreement);
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Click(sheet, kAgreeButton)) << m_desktop->Error();
        ReadPage(road_page::kTarget);
        Return(window);
        ReadPage(road_page::kReady);
        Return(window);
        m_work = road_page::kInstallation;
    }
    void UpdatePages() override
    {
        const OrvaneDesktopWindow window = Window();
        ReadPage(road_page::kPatchTarget);
        Return(window); // target page
        ReadPage(road_page::kPatchSignIn);
        SignIn(window); // account page
        ReadPage(road_page::kPatchStream);
        Return(window); // stream page
        ReadPage(road_page::kPatchReady);
        Return(window); // check-patch page: Update
        m_work = road_page::kPatch;
    }
    void StreamPages() override
    {
        const OrvaneDesktopWindow window = Window();
        ReadPage(road_page::kStreamChangeTarget);
        Return(window); // target page
        ReadPage(road_page::kStreamChangeSignIn);
        SignIn(window); // account page
        ReadPage(road_page::kStreamChangeStream);
        Return(window); // stream page: Done
    }
    // Remove is never the default (Shift-Tab from Cancel, Space).
    void RemovalPages() override
    {
        const OrvaneDesktopWindow window = Window();
        ReadPage(road_page::kUninstallWelcome);
        Return(window); // welcome (uninstall)
        ReadPage(road_page::kUninstallTarget);
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Key(window, "shift+Tab") && m_desktop->Key(window, "space")) << m_desktop->Error();
        ASSERT_TRUE(PollUntil([&] { return !Exists(m_target); }, kWorkMs)) << "the product is still there";
        // Read before the pointer moves.
        m_work = road_page::kUninstall;
        ReadTheWork();
        // The pointer rests where the last Quit was: onto the page's text first.
        ASSERT_TRUE(m_desktop->Click(Window(), OrvaneDesktopPoint{250, 100, OrvaneDesktopPoint::TopLeft}));
    }
};

TEST_P(OrvaneAdministratorsTableE2E, TheWindowIsDrawnByWhomTheRowSaysAndTheWorkIsRoots)
{
    const Row row = GetParam();
    const bool rootsOwn = row.road == Road::RootsOwnLogin && row.screen == Screen::RootsX;
    const bool forTheUser = row.road != Road::RootsOwnLogin && row.actingFor == ActingFor::TheUserInTheUsersSession;
    const std::string name = RowName(::testing::TestParamInfo<Row>(row, 0));
    if (rootsOwn || forTheUser) {
        const uid_t drawer = rootsOwn ? 0 : kTableUser;
        WalkTheLifeOfAProduct(drawer);
        printf("[row] %s: %s by uid %u; root's processes: %s%s%s\n", name.c_str(),
               HasFailure() ? "FAILED, the window expected to be drawn"
                            : "walked (install, patch, stream change, uninstall), the window drawn",
               static_cast<unsigned>(drawer), m_rootsProcesses.c_str(),
               m_pagesRead.empty() ? "" : "; read by the user's reader, root on no bus: ", m_pagesRead.c_str());
        return;
    }
    // Root acts for nobody on a display that is not root's: one line, 1, no window, nothing left. In
    // another user's session, sudo's variable is proved by nothing, and su's session owner is not the
    // display's: the window is that third user's to draw on neither.
    Start(m_app, {"--target", m_target});
    const std::string server = "DISPLAY=" + m_desktop->Display() + ": its server runs as user " + std::to_string(kTableUser);
    const bool suInAnotherUsersSession =
        row.actingFor == ActingFor::NobodyInAnotherUsersSession && (row.road == Road::SuM || row.road == Road::SuP);
    const std::string output = RefusedWithOneLine(
        suInAnotherUsersSession ? "no window with administrator rights for user " + std::to_string(kOtherUser) +
                                      " on a display of another user's (" + server + ")"
                                : "no window with administrator rights on a display that is not root's own (" + server + ")");
    printf("[row] %s: %s; no window; said: %s", name.c_str(), HasFailure() ? "FAILED" : "refused, exit 1",
           output.c_str());
}

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    // On the user's X server the user's window is read by the user's reader, each road once, in English
    // and German by turns.
    for (Road road : {Road::Sudo, Road::SudoKeepingTheEnvironment, Road::SuM, Road::SuP})
        for (Screen screen : {Screen::UsersX, Screen::UsersXForTheSeatsUserOnly})
            for (ActingFor actingFor : {ActingFor::TheUserInTheUsersSession, ActingFor::NobodyInNoSession})
                rows.push_back({road, screen, actingFor,
                                screen == Screen::UsersX && actingFor == ActingFor::TheUserInTheUsersSession
                                    ? (road == Road::Sudo || road == Road::SuM ? "en" : "de")
                                    : nullptr});
    for (Road road : {Road::Sudo, Road::SuM})
        rows.push_back({road, Screen::UsersX, ActingFor::NobodyInAnotherUsersSession});
    for (Screen screen : {Screen::RootsX, Screen::UsersX, Screen::UsersXForTheSeatsUserOnly})
        rows.push_back({Road::RootsOwnLogin, screen, ActingFor::NobodyInNoSession});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Roads, OrvaneAdministratorsTableE2E, ::testing::ValuesIn(Rows()), RowName);

// Whom root acts for, through the programs themselves: for each value the user's shell may hand root
// in SUDO_UID or PKEXEC_UID (su -m and su -p keep it; sudo -E keeps PKEXEC_UID), typed in the user's
// terminal in the user's session on the user's X display, the program (the launcher) and the worker,
// each started on the same road with the same shell, agree: acting for the user, the window is drawn by
// the user and the worker takes a new folder in the user's own folder for the installation; acting for
// root itself (a variable that names root or no user) or for nobody (a user the session does not
// prove), no window is drawn, one line says why, and the worker refuses the user's folder.
enum class Answer { TheUser, RootItself, Nobody };
struct ActsForRow {
    const char* name;
    Road road;
    const char* variable; // null: neither is set
    const char* value;
    Answer answer;
};

void PrintTo(const ActsForRow& row, std::ostream* out) { *out << row.name; }

class OrvaneWhomRootActsForE2E : public OrvaneAdministratorsRoadRowTest, public ::testing::WithParamInterface<ActsForRow> {
protected:
    void SetUp() override
    {
        OrvaneAdministratorsRoadRowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_desktop->SetDisplayUser(kTableUser, m_userHome + "/.screen");
        ASSERT_TRUE(m_desktop->StartDisplay()) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
        m_session = CXTestLoginSession::SessionFolder(kTableUser);
        ASSERT_FALSE(m_session.empty()) << CXTestLoginSession(kTableUser).Refusal();
        // A folder of the user's own, where the user's installation may go.
        m_usersFolder = m_userHome + "/Games";
        MakeFolders(m_usersFolder);
        ASSERT_EQ(chown(m_usersFolder.c_str(), kTableUser, kTableUser), 0);
    }

    // The user's shell: neither variable but the row's.
    std::vector<std::string> Shell() const
    {
        std::vector<std::string> shell{"-u", "SUDO_UID", "-u", "PKEXEC_UID"};
        if (GetParam().variable)
            shell.push_back(std::string(GetParam().variable) + "=" + GetParam().value);
        return shell;
    }

    std::string m_usersFolder;
};

TEST_P(OrvaneWhomRootActsForE2E, TheWindowAndTheWorkerActForTheSameOne)
{
    const ActsForRow row = GetParam();
    const std::string target = m_usersFolder + "/" + kDemoProductFolderName;
    // The program: the window drawn by the user, or one line.
    StartOnRoad(row.road, m_app, {"--target", target}, Shell());
    const auto usersWindow = [&] {
        for (const ProgramProcess& process : ProgramProcessesIn(m_app.folder))
            if (process.uid == kTableUser && process.mapsToolkit)
                return true;
        return false;
    };
    // Ended, not yet reaped (the driver reaps it).
    const auto ended = [&] {
        std::string stat;
        return !ReadFile("/proc/" + std::to_string(m_desktop->ProgramPid()) + "/stat", stat) || stat.find(") Z ") != std::string::npos;
    };
    ASSERT_TRUE(PollUntil([&] { return usersWindow() || ended(); }, kWindowMs)) << "neither a window nor an end";
    const bool drawnByTheUser = usersWindow();
    std::string said;
    if (drawnByTheUser) {
        OrvaneDesktopWindow window = Window();
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Key(window, "ctrl+q")) << m_desktop->Error();
        (void)m_desktop->WaitForProgram(kExitMs);
    } else {
        const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
        EXPECT_TRUE(end.exited && end.exitCode == 1) << m_desktop->ProgramOutput();
        said = m_desktop->ProgramOutput();
        EXPECT_NE(said.find(std::string(kProgram) + ": no window with administrator rights on a display that is not root's own (DISPLAY=" +
                            m_desktop->Display() + ": its server runs as user " + std::to_string(kTableUser) + ")"),
                  std::string::npos)
            << said;
        EXPECT_TRUE(m_desktop->Windows().empty());
    }
    EXPECT_TRUE(PollUntil([&] { return ProgramProcessesIn(m_app.folder).empty(); }, kExitMs))
        << Describe(ProgramProcessesIn(m_app.folder));
    (void)StopWatchingRoot();
    // The worker, on the same road with the same shell: the user's folder taken, or refused.
    OrvaneDesktopApplicationFolder worker = m_app;
    worker.executable = m_app.folder + "/orvane-patcher-worker";
    StartOnRoad(row.road, worker, {"--target", target, "--escalationstage", "1"}, Shell());
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    const std::string workersLine = m_desktop->ProgramOutput();
    const bool refused = end.exited && end.exitCode == 2 &&
                         workersLine.find("belongs to neither the administrator nor you") != std::string::npos;
    EXPECT_TRUE(end.exited) << workersLine;
    EXPECT_EQ(drawnByTheUser, row.answer == Answer::TheUser) << "the window: " << (drawnByTheUser ? "the user's" : said);
    EXPECT_EQ(!refused, row.answer == Answer::TheUser) << "the worker: " << workersLine;
    EXPECT_EQ(drawnByTheUser, !refused) << "the window and the worker act for two";
    if (row.answer == Answer::RootItself) {
        EXPECT_NE(workersLine.find("so this program acts for root itself, though it runs in the login session of user " +
                                   std::to_string(kTableUser)),
                  std::string::npos)
            << workersLine;
    }
    printf("[row] %s: window %s; worker %s\n", row.name, drawnByTheUser ? "drawn by the user" : "refused with one line",
           refused ? "refused the user's folder" : "took the user's folder");
}

INSTANTIATE_TEST_SUITE_P(
    Values, OrvaneWhomRootActsForE2E,
    ::testing::Values(ActsForRow{"SuM_Neither", Road::SuM, nullptr, nullptr, Answer::TheUser},
                      ActsForRow{"SuM_SudoUidRoot", Road::SuM, "SUDO_UID", "0", Answer::RootItself},
                      ActsForRow{"SuM_SudoUidTheUser", Road::SuM, "SUDO_UID", "4243", Answer::TheUser},
                      ActsForRow{"SuM_SudoUidAnotherUser", Road::SuM, "SUDO_UID", "4244", Answer::Nobody},
                      ActsForRow{"SuM_SudoUidAllOnes", Road::SuM, "SUDO_UID", "4294967295", Answer::RootItself},
                      ActsForRow{"SuM_SudoUidNotDigits", Road::SuM, "SUDO_UID", "43x", Answer::RootItself},
                      ActsForRow{"SuM_SudoUidEmpty", Road::SuM, "SUDO_UID", "", Answer::RootItself},
                      ActsForRow{"SuP_PkexecUidRoot", Road::SuP, "PKEXEC_UID", "0", Answer::RootItself},
                      ActsForRow{"SuP_PkexecUidTheUser", Road::SuP, "PKEXEC_UID", "4243", Answer::TheUser},
                      ActsForRow{"SuP_PkexecUidEmpty", Road::SuP, "PKEXEC_UID", "", Answer::RootItself},
                      ActsForRow{"SudoE_PkexecUidRoot", Road::SudoKeepingTheEnvironment, "PKEXEC_UID", "0", Answer::RootItself},
                      ActsForRow{"Sudo_PkexecUidRoot", Road::Sudo, "PKEXEC_UID", "0", Answer::TheUser}),
    [](const ::testing::TestParamInfo<ActsForRow>& info) { return std::string(info.param.name); });

// An X desktop scaled by QT_SCALE_FACTOR alone (Xft.dpi unset): the user's own runs draw at that scale,
// and so does the administrator's window under plain sudo, which keeps none of the scale: the window
// takes the person's scale from the environment sudo itself was started with. Judged by the window's
// environment and by its size beside the same road without the scale.
class OrvaneAdministratorsScaleE2E : public OrvaneAdministratorsRoadRowTest {
protected:
    void SetUp() override
    {
        OrvaneAdministratorsRoadsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_desktop->SetDisplayUser(kTableUser, m_userHome + "/.screen");
        ASSERT_TRUE(m_desktop->StartDisplay(2560, 1600)) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
        m_session = CXTestLoginSession::SessionFolder(kTableUser);
        ASSERT_FALSE(m_session.empty()) << CXTestLoginSession(kTableUser).Refusal();
    }

    // The window of a plain sudo run from a terminal with the shell's words, its environment, quit.
    OrvaneDesktopWindow ShownBySudo(const std::vector<std::string>& shell, std::string& environment)
    {
        StartOnRoad(Road::Sudo, m_app, {"--target", m_target}, shell);
        std::vector<ProgramProcess> processes;
        EXPECT_TRUE(WaitForTheUsersWindowAndRootsPart(m_app.folder, kTableUser, kWindowMs, processes)) << Describe(processes);
        for (const ProgramProcess& process : processes)
            if (process.uid == kTableUser && process.mapsToolkit)
                (void)ReadFile("/proc/" + std::to_string(process.pid) + "/environ", environment);
        OrvaneDesktopWindow window = Window();
        EXPECT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        window = Window();
        EXPECT_TRUE(m_desktop->Key(window, "ctrl+q")) << m_desktop->Error();
        EXPECT_TRUE(m_desktop->WaitForProgram(kExitMs).exited) << m_desktop->ProgramOutput();
        EXPECT_TRUE(PollUntil([&] { return ProgramProcessesIn(m_app.folder).empty(); }, kExitMs))
            << Describe(ProgramProcessesIn(m_app.folder));
        return window;
    }
};

TEST_F(OrvaneAdministratorsScaleE2E, TheWindowTakesThePersonsScaleUnderSudo)
{
    std::string plain, scaled;
    const OrvaneDesktopWindow atOne = ShownBySudo({"-u", "QT_SCALE_FACTOR"}, plain);
    const OrvaneDesktopWindow atTwo = ShownBySudo({"QT_SCALE_FACTOR=2"}, scaled);
    EXPECT_NE(scaled.find(std::string("QT_SCALE_FACTOR=2") + '\0'), std::string::npos) << "the window was not given the scale";
    EXPECT_EQ(plain.find("QT_SCALE_FACTOR="), std::string::npos);
    EXPECT_GE(atTwo.width * 10, atOne.width * 18) << atOne.width << "x" << atOne.height << " at 1, " << atTwo.width << "x"
                                                  << atTwo.height << " at 2";
    EXPECT_GE(atTwo.height * 10, atOne.height * 18);
    printf("[row] Sudo_ScaledXDesktop: %dx%d at scale 1, %dx%d with QT_SCALE_FACTOR=2 in the user's terminal\n", atOne.width,
           atOne.height, atTwo.width, atTwo.height);
}

} // namespace
