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

enum class Road { Sudo, SudoKeepingTheEnvironment, SuM, SuP, RootsOwnLogin };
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

constexpr uid_t kTableUser = 4243;
constexpr const char* kTableUserName = "orvanetable";
constexpr uid_t kOtherUser = 4244; // whose session the other session rows run in
constexpr const char* kProgram = "orvane-patcher";

// What a page says in each of the program's languages (a part of it, from the program's translations).
struct Said {
    const char* english;
    const char* german;
};
constexpr Said kSignInPage{"Sign in with your Velmar account", "Melden Sie sich mit Ihrem Velmar-Konto an"};
constexpr Said kSignInFocus{"User name", "Benutzername"};
constexpr Said kStreamPage{"Updates come from the release stream below", "Aktualisierungen kommen aus dem unten genannten"};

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

class OrvaneAdministratorsTableE2E : public OrvaneUserDesktopTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        OrvaneUserDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const Row row = GetParam();
        m_userHome = m_scratch + "/user-home";
        for (const char* sub : {"", "/.config", "/.local", "/.local/share", "/.local/state", "/.cache", "/.tmp", "/.runtime",
                                "/.screen"}) {
            MakeFolders(m_userHome + sub);
            ASSERT_EQ(chown((m_userHome + sub).c_str(), kTableUser, kTableUser), 0);
        }
        ASSERT_NO_FATAL_FAILURE(LayOverTheAccountsAndTheirRules());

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
        const std::string on = Output(m_reader.AsTheUser() +
                                      "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                                      "org.freedesktop.DBus.Properties.Set string:org.a11y.Status "
                                      "string:ScreenReaderEnabled variant:boolean:true");
        ASSERT_EQ(on.find("Error"), std::string::npos) << "the reader's switch: " << on;
        why = m_reader.Listen(kProgram, m_userHome + "/heard.txt");
        ASSERT_EQ(why, "");
    }

    void TearDown() override
    {
        OrvaneUserDesktopTest::TearDown();
        m_reader.End();
        for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it)
            (void)umount2(it->c_str(), MNT_DETACH);
        unsetenv("XAUTHORITY");
    }

    // The user's account, and sudo's and su's rules that let that user become root without a password.
    void LayOverTheAccountsAndTheirRules()
    {
        const std::string etc = m_scratch + "/etc";
        MakeFolders(etc + "/pam.d");
        std::string passwd, group;
        ASSERT_TRUE(ReadFile("/etc/passwd", passwd) && ReadFile("/etc/group", group));
        const std::string id = std::to_string(kTableUser);
        passwd += std::string(kTableUserName) + ":x:" + id + ":" + id + "::" + m_userHome + ":/bin/sh\n";
        group += std::string(kTableUserName) + ":x:" + id + ":\n";
        // sudo's rules keep TMPDIR beside what sudo keeps itself: the user's window takes its temporary
        // folder from it, and without it would make one in the machine's /tmp.
        const std::string permit = "auth sufficient pam_permit.so\naccount required pam_permit.so\n"
                                   "session required pam_permit.so\n";
        const struct {
            const char* real;
            std::string text;
            mode_t mode;
        } files[] = {{"/etc/passwd", passwd, 0644},
                     {"/etc/group", group, 0644},
                     {"/etc/sudoers",
                      "Defaults !syslog, !lecture, env_reset\nDefaults env_keep += \"TMPDIR\"\n"
                      "root ALL=(ALL:ALL) ALL\n" + std::string(kTableUserName) +
                          " ALL=(root) NOPASSWD: ALL\n",
                      0440},
                     {"/etc/pam.d/su", permit, 0644},
                     {"/etc/pam.d/sudo", permit, 0644}};
        for (const auto& file : files) {
            ASSERT_TRUE(Exists(file.real)) << file.real << " is missing (sudo and su are needed: scripts/setup.sh)";
            const std::string copy = etc + (file.real + 4);
            ASSERT_TRUE(WriteFile(copy, file.text, file.mode));
            ASSERT_EQ(chmod(copy.c_str(), file.mode), 0);
            ASSERT_EQ(mount(copy.c_str(), file.real, nullptr, MS_BIND, nullptr), 0) << file.real << ": " << strerror(errno);
            m_mounted.push_back(file.real);
        }
        // sudo's own state (time stamps) goes to scratch folders too, and the users' runtime folders
        // are the test's, with the user's own in it as a login makes it.
        for (const char* folder : {"/run/sudo", "/var/lib/sudo", "/run/user"}) {
            if (!Exists(folder))
                continue;
            const std::string scratch = m_scratch + "/state" + folder;
            MakeFolders(scratch);
            ASSERT_EQ(chmod(scratch.c_str(), strcmp(folder, "/run/user") == 0 ? 0755 : 0700), 0);
            if (strcmp(folder, "/run/user") == 0) {
                const std::string runtime = scratch + "/" + std::to_string(kTableUser);
                MakeFolders(runtime);
                ASSERT_EQ(chown(runtime.c_str(), kTableUser, kTableUser), 0);
                ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
            }
            ASSERT_EQ(mount(scratch.c_str(), folder, nullptr, MS_BIND, nullptr), 0) << folder << ": " << strerror(errno);
            m_mounted.push_back(folder);
        }
    }

    // The program of folder started on the row's road: typed by the user (in the user's session or in
    // none) through sudo or su, or by root at root's own login.
    void Start(const OrvaneDesktopApplicationFolder& folder, const std::vector<std::string>& arguments)
    {
        const Road road = GetParam().road;
        std::vector<std::string> prefix = {"/bin/sh", "-c",
                                           m_session.empty() ? std::string("exec \"$@\"")
                                                             : "echo $$ >'" + m_session + "/cgroup.procs' && exec \"$@\"",
                                           "sh"};
        if (road != Road::RootsOwnLogin)
            prefix.insert(prefix.end(), {"setpriv", "--reuid=" + std::to_string(kTableUser), "--regid=" + std::to_string(kTableUser),
                                         "--init-groups", "env", std::string("USER=") + kTableUserName,
                                         std::string("LOGNAME=") + kTableUserName, "SHELL=/bin/sh"});
        if (road != Road::RootsOwnLogin && GetParam().language) {
            // The terminal of a reader's user: the session's runtime folder and bus, the user's language.
            prefix.insert(prefix.end(), {"XDG_RUNTIME_DIR=" + m_reader.Runtime(),
                                         "DBUS_SESSION_BUS_ADDRESS=" + m_reader.BusAddress()});
            if (strcmp(GetParam().language, "de") == 0)
                prefix.push_back("LANGUAGE=de");
        }
        switch (road) {
        case Road::Sudo:
            prefix.insert(prefix.end(), {"sudo", "-n", "--"});
            break;
        case Road::SudoKeepingTheEnvironment:
            prefix.insert(prefix.end(), {"sudo", "-n", "-E", "--"});
            break;
        case Road::SuM:
        case Road::SuP:
            // The program's own options follow "--": su would take them for its own.
            prefix.insert(prefix.end(), {"su", road == Road::SuM ? "-m" : "-p", "-c", "exec \"$0\" \"$@\"", "--", "root"});
            break;
        case Road::RootsOwnLogin:
            break;
        }
        m_desktop->SetProgramCommandPrefix(prefix);
        ASSERT_TRUE(m_desktop->StartProgram(folder, arguments, road == Road::RootsOwnLogin ? m_home : m_userHome))
            << m_desktop->Error();
    }

    // Who draws the window the road shows: the processes of the folder once the window is there, judged
    // (the window's uid; no process of root's maps the toolkit or a display library unless root draws).
    void JudgeWhoDraws(const std::string& folder, uid_t drawer, const char* when)
    {
        std::vector<ProgramProcess> processes;
        if (drawer != 0) {
            ASSERT_TRUE(WaitForTheUsersWindowAndRootsPart(folder, drawer, kWindowMs, processes))
                << when << ": no window of uid " << drawer << " beside root's windowless part:\n" << Describe(processes);
        } else {
            ASSERT_TRUE(PollUntil(
                [&] {
                    processes = ProgramProcessesIn(folder);
                    for (const ProgramProcess& process : processes)
                        if (process.uid == 0 && process.mapsToolkit)
                            return true;
                    return false;
                },
                kWindowMs))
                << when << ": root draws no window:\n" << Describe(processes);
        }
        for (const ProgramProcess& process : processes) {
            EXPECT_FALSE(process.mapsToolkit && process.uid != drawer) << when << ":\n" << Describe(processes);
            if (process.uid == 0)
                m_rootsProcesses += std::string(m_rootsProcesses.empty() ? "" : "; ") + when + ": " +
                                    process.exe.substr(process.exe.rfind('/') + 1) +
                                    (process.mapsToolkit ? " (maps the toolkit)" : " (no toolkit)");
        }
    }

    // The window's Quit on a page that has one; the program ends with 0 and leaves no process.
    void QuitAndEnd(const OrvaneDesktopApplicationFolder& folder, uid_t drawer, const char* when)
    {
        OrvaneDesktopWindow window = Window();
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        JudgeWhoDraws(folder.folder, drawer, when);
        ASSERT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
        EndsWithZero(folder, when);
    }
    void EndsWithZero(const OrvaneDesktopApplicationFolder& folder, const char* when)
    {
        const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
        EXPECT_TRUE(end.exited) << when;
        EXPECT_EQ(end.exitCode, 0) << when << ": " << m_desktop->ProgramOutput();
        EXPECT_TRUE(PollUntil([&] { return ProgramProcessesIn(folder.folder).empty(); }, kExitMs))
            << when << ": " << Describe(ProgramProcessesIn(folder.folder));
    }

    // The record of the product is where the road keeps it (the drawer's home, the drawer's file) and
    // nowhere else.
    Record RecordWhereItWas(uid_t drawer, const char* when)
    {
        const std::string home = drawer == 0 ? m_home : m_userHome;
        const std::string other = drawer == 0 ? m_userHome : m_home;
        EXPECT_FALSE(ReadRecord(other, kDemoBundleId, m_target).found) << when << ": a record in " << other;
        const Record record = ReadRecord(home, kDemoBundleId, m_target);
        EXPECT_TRUE(record.found) << when << ": no record in " << home;
        struct stat st;
        const std::string file = home + "/.config/" + kDemoBundleId + "/orvane-settings.dat";
        EXPECT_TRUE(lstat(file.c_str(), &st) == 0 && st.st_uid == drawer) << when << ": " << file << " is not uid " << drawer;
        return record;
    }

    // How a page is read: as the reader heard it open (the focus event with the page it stands on, as a
    // screen reader speaks it), or from the tree the reader walks (a road's first page, whose focus may
    // be set before the toolkit has joined the bus, and a sheet, which is no named page); a road's first
    // page also asks the buses for their lists.
    enum class Reading { Heard, Tree, TreeAndTheBusesLists };

    // The page as the user's reader reads it as it opens (in a reader's row): its text and the focused
    // control's name in the row's language, the other language's text nowhere; then root found no bus.
    // A page not heard is looked for in the tree.
    void ReadPage(const char* step, const Said& text, const Said& focus, const std::string& folder,
                  Reading reading = Reading::Heard)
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
        ExpectRootFoundNoBus(step, folder, reading == Reading::TreeAndTheBusesLists);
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
    void ExpectRootFoundNoBus(const char* step, const std::string& folder, bool askTheBuses)
    {
        std::string connections;
        const std::string roots = m_reader.RootOnTheBuses(connections, askTheBuses);
        printf("%s", connections.c_str());
        EXPECT_EQ(connections.find("no bus |"), std::string::npos) << step << ": " << connections;
        EXPECT_EQ(roots, "") << step << ": root found a bus of the user's";
        bool windowOnTheBus = !askTheBuses;
        const std::vector<ProgramProcess> processes = ProgramProcessesIn(folder);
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

    void SignIn(const OrvaneDesktopWindow& window)
    {
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Click(window, kUserNameField) && m_desktop->Key(window, "ctrl+a") &&
                    m_desktop->Type(kDemoUserName) && m_desktop->Click(window, kPasswordField) &&
                    m_desktop->Key(window, "ctrl+a") && m_desktop->Type(kDemoPassword) &&
                    m_desktop->KeyThenChange(window, "Return", kSettleMs))
            << m_desktop->Error() << "\n" << m_desktop->FailedWaits();
    }

    // The whole life of a product on the road, the window drawn by drawer.
    void WalkTheLifeOfAProduct(uid_t drawer)
    {
        const std::vector<std::string> extra{"uninstall.dat"};
        // The installation into a folder of root's alone.
        Start(m_app, {"--target", m_target});
        OrvaneDesktopWindow window = Window();
        JudgeWhoDraws(m_app.folder, drawer, "install");
        if (GetParam().language) {
            // Read page by page: each is read before the key that leaves it.
            ReadPage("welcome", {"Welcome. This installer puts Velmar Demo", "Willkommen. Dieses Programm installiert"},
                     {"Continue", "Weiter"}, m_app.folder, Reading::TreeAndTheBusesLists);
            Return(window);
            OrvaneDesktopWindow sheet;
            ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, sheet)) << "no agreement sheet";
            ReadPage("agreement", {"This demo product may be", "Dieses Demoprodukt darf"}, {"Agree", "Zustimmen"},
                     m_app.folder, Reading::Tree);
            ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
            ASSERT_TRUE(m_desktop->Click(sheet, kAgreeButton)) << m_desktop->Error();
            ReadPage("target", {"Velmar Demo will be installed in a new folder", "Velmar Demo wird in einem neuen Ordner"},
                     {"Continue", "Weiter"}, m_app.folder);
            Return(window);
            ReadPage("ready", {"Velmar Demo, version 1: three files", "Velmar Demo, Version 1: drei Dateien"},
                     {"Install", "Installieren"}, m_app.folder);
            Return(window);
        } else {
            ASSERT_NO_FATAL_FAILURE(WalkToTheInstall(window));
        }
        ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, extra).empty(); }, kWorkMs))
            << Lines(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, extra));
        struct stat st;
        ASSERT_EQ(lstat((m_target + "/" + kDemoAnchorFile).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "the product was not installed by root";
        HearPage("progress", {"Installing", "Installation läuft"});
        ReadPage("done", {"Velmar Demo is installed in", "Velmar Demo ist in"}, {"Quit", "Beenden"}, m_app.folder);
        ASSERT_NO_FATAL_FAILURE(QuitAndEnd(m_app, drawer, "install's end"));
        RecordWhereItWas(drawer, "install");

        // The online patch, from a folder that names the demo service.
        OrvaneDesktopApplicationFolder online;
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, online,
                                                     std::string(ORVANE_DEMO_SERVICE_DIR) + "/online-patch-config.txt"))
            << m_desktop->Error();
        std::string host, config;
        ASSERT_TRUE(m_desktop->StartWebService("normal", online.dataFolder + "/openssl.crt", host)) << m_desktop->Error();
        ASSERT_TRUE(ReadFile(online.dataFolder + "/patch-config.txt", config));
        ASSERT_TRUE(WriteFile(online.dataFolder + "/patch-config.txt", config + "\nweb-service-host \"" + host + "\"\n"));
        // A German reader's user asks the service for its German texts.
        const bool german = GetParam().language && strcmp(GetParam().language, "de") == 0;
        Start(online, german ? std::vector<std::string>{"--target", m_target, "--locale", "de"}
                             : std::vector<std::string>{"--target", m_target});
        window = Window();
        JudgeWhoDraws(online.folder, drawer, "patch");
        ReadPage("patch's target",
                 {"Velmar Demo in the folder below will be brought", "Velmar Demo im unten gezeigten Ordner wird auf den"},
                 {"Continue", "Weiter"}, online.folder, Reading::TreeAndTheBusesLists);
        Return(window); // target page
        ReadPage("patch's sign-in", kSignInPage, kSignInFocus, online.folder);
        SignIn(window); // account page
        ReadPage("patch's stream", kStreamPage, {"Continue", "Weiter"}, online.folder);
        Return(window); // stream page
        // The description is the service's, in the language of the locale code the program sends it.
        ReadPage("patch's ready", {"Velmar Demo, version 2: a new level", "Velmar Demo, Version 2: Ein neues Level"},
                 {"Update", "Aktualisieren"}, online.folder);
        Return(window); // check-patch page: Update
        ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_V2_DIR, extra).empty(); }, kWorkMs))
            << Lines(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_V2_DIR, extra));
        HearPage("patch's progress", {"Reading the list of changes", "Die Liste der Änderungen wird gelesen"});
        ReadPage("patch's done", {"Velmar Demo 2 is installed in", "Velmar Demo 2 ist in"}, {"Quit", "Beenden"}, online.folder);
        ASSERT_NO_FATAL_FAILURE(QuitAndEnd(online, drawer, "patch's end"));
        Record record = RecordWhereItWas(drawer, "patch");
        EXPECT_EQ(record.username, kDemoUserName);
        EXPECT_EQ(record.streamId, "release");
        EXPECT_EQ(record.dataURI, "https://" + host + "/patches/patch.bin");

        // The stream change: Done on the stream page ends the wizard.
        Start(online, {"--setstream", "--target", m_target});
        window = Window();
        JudgeWhoDraws(online.folder, drawer, "stream change");
        ReadPage("stream change's target",
                 {"The release stream of Velmar Demo in the folder", "Der Release-Stream von Velmar Demo im unten"},
                 {"Continue", "Weiter"}, online.folder, Reading::TreeAndTheBusesLists);
        Return(window); // target page
        ReadPage("stream change's sign-in", kSignInPage, kSignInFocus, online.folder);
        SignIn(window); // account page
        ReadPage("stream change's stream", kStreamPage, {"Done", "Fertig"}, online.folder);
        Return(window); // stream page: Done
        ASSERT_NO_FATAL_FAILURE(EndsWithZero(online, "stream change"));
        record = RecordWhereItWas(drawer, "stream change");
        EXPECT_EQ(record.username, kDemoUserName);
        EXPECT_EQ(record.streamId, "release");
        EXPECT_EQ(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_V2_DIR, extra), std::vector<std::string>());

        // The uninstall: Remove is never the default (Shift-Tab from Cancel, Space).
        Start(online, {"--uninstall", "--target", m_target});
        window = Window();
        JudgeWhoDraws(online.folder, drawer, "uninstall");
        ReadPage("uninstall's welcome", {"This removes Velmar Demo", "Dieses Programm entfernt Velmar Demo"},
                 {"Continue", "Weiter"}, online.folder, Reading::TreeAndTheBusesLists);
        Return(window); // welcome (uninstall)
        ReadPage("uninstall's target", {"Velmar Demo will be removed, together with", "Velmar Demo wird entfernt, zusammen mit"},
                 {"Cancel", "Abbrechen"}, online.folder);
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Key(window, "shift+Tab") && m_desktop->Key(window, "space")) << m_desktop->Error();
        ASSERT_TRUE(PollUntil([&] { return !Exists(m_target); }, kWorkMs)) << "the product is still there";
        HearPage("uninstall's progress", {"Removing Velmar Demo", "Velmar Demo wird entfernt"});
        ReadPage("uninstall's done", {"Velmar Demo was removed", "Velmar Demo wurde entfernt"}, {"Quit", "Beenden"},
                 online.folder);
        // The pointer rests where the last Quit was: onto the page's text first.
        ASSERT_TRUE(m_desktop->Click(Window(), OrvaneDesktopPoint{250, 100, OrvaneDesktopPoint::TopLeft}));
        ASSERT_NO_FATAL_FAILURE(QuitAndEnd(online, drawer, "uninstall's end"));
        EXPECT_FALSE(ReadRecord(drawer == 0 ? m_userHome : m_home, kDemoBundleId, m_target).found);
        EXPECT_FALSE(Exists(m_pkexecCalls)) << "pkexec was asked, though the road had granted root's rights";
    }

    std::string m_userHome;
    std::string m_session;
    std::vector<std::string> m_mounted;
    std::string m_rootsProcesses; // what root's processes were at each look, for the row's account
    OrvaneUsersReader m_reader;    // the user's reader, in a reader's row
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
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 1);
    const std::string output = m_desktop->ProgramOutput();
    size_t lines = 0;
    for (size_t at = output.find(std::string(kProgram) + ": "); at != std::string::npos;
         at = output.find(std::string(kProgram) + ": ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << output;
    const std::string server = "DISPLAY=" + m_desktop->Display() + ": its server runs as user " + std::to_string(kTableUser);
    const bool suInAnotherUsersSession =
        row.actingFor == ActingFor::NobodyInAnotherUsersSession && (row.road == Road::SuM || row.road == Road::SuP);
    EXPECT_NE(output.find(std::string(kProgram) +
                          (suInAnotherUsersSession ? ": no window with administrator rights for user " + std::to_string(kOtherUser) +
                                                         " on a display of another user's (" + server + ")"
                                                   : ": no window with administrator rights on a display that is not root's own (" +
                                                         server + ")")),
              std::string::npos)
        << output;
    EXPECT_TRUE(m_desktop->Windows().empty());
    EXPECT_TRUE(ProgramProcessesIn(m_app.folder).empty()) << Describe(ProgramProcessesIn(m_app.folder));
    EXPECT_FALSE(Exists(m_target));
    printf("[row] %s: %s; exit %d; no window; said: %s", name.c_str(), HasFailure() ? "FAILED" : "refused", end.exitCode,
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
