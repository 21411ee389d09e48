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
#include <optional>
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

// What a page says in each of the program's languages (a part of it, from the program's translations).
struct Said {
    const char* english;
    const char* german;
};
constexpr Said kSignInPage{"Sign in with your Velmar account", "Melden Sie sich mit Ihrem Velmar-Konto an"};
constexpr Said kSignInFocus{"User name", "Benutzername"};
constexpr Said kStreamPage{"Updates come from the release stream below", "Aktualisierungen kommen aus dem unten genannten"};
constexpr Said kContinue{"Continue", "Weiter"};
constexpr Said kQuit{"Quit", "Beenden"};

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
        why = m_reader.StartSessionBus();
        ASSERT_EQ(why, "");
        why = m_reader.TurnTheReaderOn();
        ASSERT_EQ(why, "");
        why = m_reader.Listen(kProgram, m_userHome + "/heard.txt");
        ASSERT_EQ(why, "");
    }

    void TearDown() override
    {
        OrvaneAdministratorsRoadsTest::TearDown();
        m_reader.End();
        unsetenv("XAUTHORITY");
    }

    // In a reader's row the terminal is a reader's user's: the session's runtime folder and bus, the
    // user's language; a German reader's user asks the service for its German texts in the patch (the
    // online folder's run with no mode of its own).
    void Start(const OrvaneDesktopApplicationFolder& folder, const std::vector<std::string>& arguments) override
    {
        m_folder = folder.folder;
        const char* language = GetParam().language;
        if (!language || GetParam().road == Road::RootsOwnLogin) {
            StartOnRoad(GetParam().road, folder, arguments);
            return;
        }
        const bool german = strcmp(language, "de") == 0;
        std::vector<std::string> shell{"XDG_RUNTIME_DIR=" + m_reader.Runtime(), "DBUS_SESSION_BUS_ADDRESS=" + m_reader.BusAddress()};
        std::vector<std::string> words = arguments;
        if (german) {
            shell.push_back("LANGUAGE=de");
            if (folder.folder != m_app.folder && arguments.size() == 2)
                words.insert(words.end(), {"--locale", "de"});
        }
        StartOnRoad(GetParam().road, folder, words, shell);
    }

    // How a page is read: as the reader heard it open (the focus event with the page it stands on, as a
    // screen reader speaks it), or from the tree the reader walks (a road's first page, whose focus may
    // be set before the toolkit has joined the bus, and a sheet, which is no named page); a road's first
    // page also asks the buses for their lists.
    enum class Reading { Heard, Tree, TreeAndTheBusesLists };

    // The page as the user's reader reads it as it opens (in a reader's row): its text and the focused
    // control's name in the row's language, the other language's text nowhere; then root found no bus.
    // A page not heard is looked for in the tree.
    void ReadPage(const char* step, const Said& text, const Said& focus, Reading reading = Reading::Heard)
    {
        if (!GetParam().language)
            return;
        const bool german = strcmp(GetParam().language, "de") == 0;
        const std::string wanted = german ? text.german : text.english;
        const std::string other = german ? text.english : text.german;
        const std::string control = std::string(" | ") + (german ? focus.german : focus.english);
        std::string said, focused;
        bool read = reading == Reading::Heard &&
                    PollUntil([&] { return HeardOpen(wanted, control, said, focused); }, kWindowMs, 200);
        if (!read) {
            // The toolkit tells the bus of a page a moment after it is drawn.
            read = PollUntil(
                [&] {
                    said = m_reader.Read(std::string(kProgram) + " 20");
                    const size_t at = said.rfind("\nfocus: ");
                    focused = at == std::string::npos ? std::string() : said.substr(at + 8, said.find('\n', at + 1) - at - 8);
                    return said.find(wanted) != std::string::npos && focused.find(control) != std::string::npos;
                },
                kWindowMs, 200);
        }
        printf("--- %s, read by the user's reader ---\n%s\n", step, said.c_str());
        EXPECT_TRUE(read) << step << ": the reader does not find \"" << wanted << "\" with the focus on \"" << control
                          << "\" (the focus is on \"" << focused << "\")";
        EXPECT_EQ(said.find(other), std::string::npos) << step << ": the page speaks the other language";
        m_pagesRead += std::string(m_pagesRead.empty() ? "" : ", ") + step + " (" + focused + ")";
        ExpectRootFoundNoBus(step, reading == Reading::TreeAndTheBusesLists);
    }
    // Whether the reader heard, since the page it read last, a control named as wanted take the focus
    // on a page whose text holds the text wanted; `said` is then what it heard ("focus | ..." and
    // "page | ..."), `focused` the control.
    bool HeardOpen(const std::string& wanted, const std::string& control, std::string& said, std::string& focused)
    {
        m_heard += m_reader.Heard();
        for (size_t at = m_heard.find("\nfocus | ", m_heardAt); at != std::string::npos; at = m_heard.find("\nfocus | ", at + 1)) {
            const size_t end = m_heard.find('\n', at + 1);
            const size_t pageEnd = end == std::string::npos ? std::string::npos : m_heard.find('\n', end + 1);
            if (pageEnd == std::string::npos)
                return false; // the page's line is still to come
            const std::string focus = m_heard.substr(at + 9, end - at - 9);
            const std::string page = m_heard.substr(end + 1, pageEnd - end - 1);
            if (focus.find(control) != std::string::npos && page.rfind("page | ", 0) == 0 &&
                page.find(wanted) != std::string::npos) {
                said = m_heard.substr(at + 1, pageEnd - at - 1);
                focused = focus;
                m_heardAt = pageEnd;
                return true;
            }
        }
        return false;
    }
    // A page that passes without waiting for anybody (the work in progress), as the listening reader
    // heard it: its text in the row's language.
    void HearPage(const char* step, const Said& text)
    {
        if (!GetParam().language)
            return;
        // A short piece of work passes its own step before the reader is told, and may be done before its
        // page's focus is told: the work's start is heard then (its status line's text).
        const bool german = strcmp(GetParam().language, "de") == 0;
        const std::string wanted = german ? text.german : text.english;
        const std::string starting = german ? "Wird gestartet" : "Starting";
        EXPECT_TRUE(PollUntil(
            [&] {
                m_heard += m_reader.Heard();
                return m_heard.find(wanted, m_heardAt) != std::string::npos ||
                       m_heard.find(" | " + starting, m_heardAt) != std::string::npos;
            },
            kWindowMs, 200))
            << step << ": the reader did not hear \"" << wanted << "\" nor the work's start:\n" << m_heard;
        m_pagesRead += std::string(m_pagesRead.empty() ? "" : ", ") + step + " (heard)";
    }
    // Root found no bus: neither the user's session bus nor the accessibility bus has a connection of
    // root's (by the sockets root's processes hold, and, asked, by the bus daemons' lists, where the
    // window's process is on the accessibility bus), and no process of root's maps the toolkit.
    void ExpectRootFoundNoBus(const char* step, bool askTheBuses)
    {
        std::string connections;
        const std::string roots = m_reader.RootOnTheBuses(connections, askTheBuses);
        printf("%s", connections.c_str());
        EXPECT_EQ(connections.find("no bus |"), std::string::npos) << step << ": " << connections;
        EXPECT_EQ(roots, "") << step << ": root found a bus of the user's";
        bool windowOnTheBus = !askTheBuses;
        const std::vector<ProgramProcess> processes = ProgramProcessesIn(m_folder);
        for (const ProgramProcess& process : processes) {
            EXPECT_FALSE(process.uid == 0 && process.mapsToolkit) << step << ": root maps the toolkit:\n" << Describe(processes);
            windowOnTheBus = windowOnTheBus || (process.uid == kTableUser && process.mapsToolkit &&
                                                connections.find("connection | accessibility | ") != std::string::npos &&
                                                connections.find("| uid " + std::to_string(kTableUser) + " | pid " +
                                                                 std::to_string(process.pid) + "\n") != std::string::npos);
        }
        EXPECT_TRUE(windowOnTheBus) << step << ": the window's process is not on the user's buses:\n"
                                    << connections << Describe(processes);
    }
    // The work's pages, read once the work is done: the work in progress as heard, the done page as it
    // opens.
    struct TheWork {
        const char* progress;
        Said heard;
        const char* done;
        Said page;
    };
    void ReadTheWork()
    {
        if (!m_work)
            return;
        const TheWork work = *m_work;
        m_work.reset();
        HearPage(work.progress, work.heard);
        ReadPage(work.done, work.page, kQuit);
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
        if (!GetParam().language) {
            WalkToTheInstall(window);
            return;
        }
        ReadPage("welcome", {"Welcome. This installer puts Velmar Demo", "Willkommen. Dieses Programm installiert"}, kContinue,
                 Reading::TreeAndTheBusesLists);
        Return(window);
        OrvaneDesktopWindow sheet;
        ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, sheet)) << "no agreement sheet";
        ReadPage("agreement", {"This demo product may be", "Dieses Demoprodukt darf"}, {"Agree", "Zustimmen"}, Reading::Tree);
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Click(sheet, kAgreeButton)) << m_desktop->Error();
        ReadPage("target", {"Velmar Demo will be installed in a new folder", "Velmar Demo wird in einem neuen Ordner"}, kContinue);
        Return(window);
        ReadPage("ready", {"Velmar Demo, version 1: three files", "Velmar Demo, Version 1: drei Dateien"},
                 {"Install", "Installieren"});
        Return(window);
        m_work = TheWork{"progress", {"Installing", "Installation läuft"}, "done",
                         {"Velmar Demo is installed in", "Velmar Demo ist in"}};
    }
    void UpdatePages() override
    {
        const OrvaneDesktopWindow window = Window();
        ReadPage("patch's target",
                 {"Velmar Demo in the folder below will be brought", "Velmar Demo im unten gezeigten Ordner wird auf den"},
                 kContinue, Reading::TreeAndTheBusesLists);
        Return(window); // target page
        ReadPage("patch's sign-in", kSignInPage, kSignInFocus);
        SignIn(window); // account page
        ReadPage("patch's stream", kStreamPage, kContinue);
        Return(window); // stream page
        // The description is the service's, in the language of the locale code the program sends it.
        ReadPage("patch's ready", {"Velmar Demo, version 2: a new level", "Velmar Demo, Version 2: Ein neues Level"},
                 {"Update", "Aktualisieren"});
        Return(window); // check-patch page: Update
        m_work = TheWork{"patch's progress", {"Reading the list of changes", "Die Liste der Änderungen wird gelesen"},
                         "patch's done", {"Velmar Demo 2 is installed in", "Velmar Demo 2 ist in"}};
    }
    void StreamPages() override
    {
        const OrvaneDesktopWindow window = Window();
        ReadPage("stream change's target",
                 {"The release stream of Velmar Demo in the folder", "Der Release-Stream von Velmar Demo im unten"}, kContinue,
                 Reading::TreeAndTheBusesLists);
        Return(window); // target page
        ReadPage("stream change's sign-in", kSignInPage, kSignInFocus);
        SignIn(window); // account page
        ReadPage("stream change's stream", kStreamPage, {"Done", "Fertig"});
        Return(window); // stream page: Done
    }
    // Remove is never the default (Shift-Tab from Cancel, Space).
    void RemovalPages() override
    {
        const OrvaneDesktopWindow window = Window();
        ReadPage("uninstall's welcome", {"This removes Velmar Demo", "Dieses Programm entfernt Velmar Demo"}, kContinue,
                 Reading::TreeAndTheBusesLists);
        Return(window); // welcome (uninstall)
        ReadPage("uninstall's target", {"Velmar Demo will be removed, together with", "Velmar Demo wird entfernt, zusammen mit"},
                 {"Cancel", "Abbrechen"});
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Key(window, "shift+Tab") && m_desktop->Key(window, "space")) << m_desktop->Error();
        ASSERT_TRUE(PollUntil([&] { return !Exists(m_target); }, kWorkMs)) << "the product is still there";
        // Read before the pointer moves.
        m_work = TheWork{"uninstall's progress", {"Removing Velmar Demo", "Velmar Demo wird entfernt"}, "uninstall's done",
                         {"Velmar Demo was removed", "Velmar Demo wurde entfernt"}};
        ReadTheWork();
        // The pointer rests where the last Quit was: onto the page's text first.
        ASSERT_TRUE(m_desktop->Click(Window(), OrvaneDesktopPoint{250, 100, OrvaneDesktopPoint::TopLeft}));
    }

    OrvaneUsersReader m_reader;    // the user's reader, in a reader's row
    std::string m_folder;          // the application folder of the road's last start
    std::optional<TheWork> m_work; // the pages of the work started last, to read once it is done
    std::string m_heard = "\n";    // what the listening reader heard so far
    size_t m_heardAt = 0;          // where in it the page read last was heard
    std::string m_pagesRead;       // the pages read, for the row's account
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

} // namespace
