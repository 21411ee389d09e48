// Administrator rights as an ordinary user meets them: the built program runs as an unprivileged
// user (setpriv) on the virtual display and installs the demo. Where the user may write, the work runs
// in the user's own instance with no pkexec and every file it makes is the user's; where the folder
// is root's, the program asks pkexec. pkexec here is a stand-in laid over /usr/local/bin (the first
// folder the program looks in) for the test's duration: it writes down how it was called and answers
// as a user who cancelled the request.
#include "app/tour/OrvaneDemoWizard.h"
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneE2ETestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <dirent.h>
#include <pwd.h>
#include <cstring>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orvane_e2e;

namespace {

class OrvaneElevationE2E : public OrvaneUserDesktopTest {
protected:
    void SetUp() override
    {
        OrvaneUserDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;

        // The user's home and its folders are the user's, as a real home is.
        for (const char* sub : {"", "/.local", "/.local/share", "/.local/state", "/.config", "/.cache", "/.runtime", "/.tmp"}) {
            MakeFolders(m_home + sub);
            ASSERT_EQ(chown((m_home + sub).c_str(), kUser, kUser), 0);
        }

        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
        NameTheWorkerInPolkit();
    }

    void TearDown() override
    {
        if (!m_innerMount.empty())
            (void)umount2(m_innerMount.c_str(), MNT_DETACH);
        OrvaneUserDesktopTest::TearDown();
    }

    // The user installs the product into a folder of the user's own and quits without starting it.
    void InstallAsTheUser()
    {
        ASSERT_EQ(chown((m_scratch + "/Programs").c_str(), kUser, kUser), 0);
        // /var/tmp as every system has it: anybody may make a folder there, nobody may take another's.
        ASSERT_EQ(chmod(Isolation::Get().varTmp.c_str(), 01777), 0);
        InstallationUpToThePatch();
        const std::vector<std::string> list{"uninstall.dat"};
        ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list).empty(); }, kWorkMs));
        const OrvaneDesktopWindow window = Window();
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Click(window, kLaunchCheckbox));
        ASSERT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
        ASSERT_EQ(m_desktop->WaitForProgram(kExitMs).exitCode, 0);
    }
    // The uninstall road started with arguments, Remove pressed, up to the product's anchor file gone;
    // window is the page that shows then.
    void UninstallUpToTheRemoval(const std::vector<std::string>& arguments, OrvaneDesktopWindow& window)
    {
        ASSERT_TRUE(m_desktop->StartProgram(m_app, arguments, m_home)) << m_desktop->Error();
        window = Window();
        Return(window); // welcome (uninstall)
        // Removing is never the default: Shift-Tab goes from Cancel, at the right end, to Remove beside
        // it, Space presses it.
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Key(window, "shift+Tab") && m_desktop->Key(window, "space")) << m_desktop->Error();
        // The user's copy runs from the user's own runtime folder.
        ASSERT_TRUE(PollUntil([&] { return !RunningFrom(m_home + "/.runtime").empty(); }, kWindowMs)) << "no copy runs";
        ASSERT_TRUE(PollUntil([&] { return !Exists(m_target + "/" + kDemoAnchorFile); }, kWorkMs))
            << "the product is still there";
        window = Window();
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
    }
    // The installation road from the welcome page to the patch page's start, with the options given
    // before the target.
    void InstallationUpToThePatch(std::vector<std::string> options = {})
    {
        options.insert(options.end(), {"--target", m_target});
        ASSERT_TRUE(m_desktop->StartProgram(m_app, options, m_home)) << m_desktop->Error();
        WalkToTheInstall(Window());
    }
    std::string m_innerMount;
};

TEST_F(OrvaneElevationE2E, AnInstallationWhereTheUserMayWriteAsksForNothingAndStaysTheUsers)
{
    ASSERT_EQ(chown((m_scratch + "/Programs").c_str(), kUser, kUser), 0);
    InstallationUpToThePatch();
    const std::vector<std::string> list{"uninstall.dat"};
    ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list).empty(); }, kWorkMs))
        << Lines(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list));
    OrvaneDesktopWindow window = Window();
    ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
    ASSERT_TRUE(m_desktop->Click(window, kLaunchCheckbox));
    ASSERT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);

    EXPECT_FALSE(Exists(m_pkexecCalls)) << "pkexec was asked for";
    EXPECT_EQ(NotTheUsers(m_target), std::vector<std::string>());
    EXPECT_EQ(NotTheUsers(m_home + "/.config/" + kDemoBundleId), std::vector<std::string>());
    EXPECT_TRUE(ReadRecord(m_home, kDemoBundleId, m_target).found);
    // Registered where the user's programs are found.
    EXPECT_TRUE(Exists(m_home + "/.local/share/applications/" + kDemoBundleId + ".desktop"));
}

// A start asked for on the command line, after a user's installation onto a disk mounted noexec (with
// room beyond the publisher's reserve): the done page offers none and says why, and Quit ends with 1
// and the same cause on the standard error, not with 0 as if the product had started.
TEST_F(OrvaneElevationE2E, AStartAskedForOnADiskMountedNoexecIsSaidAndEndsWithOne)
{
    m_innerMount = m_scratch + "/Programs";
    ASSERT_EQ(mount("tmpfs", m_innerMount.c_str(), "tmpfs", MS_NOEXEC, "uid=4242,gid=4242,mode=0755,size=128m"), 0)
        << strerror(errno);
    const timespec started = RecordClock();
    InstallationUpToThePatch({"--launchtargetonexit"});
    const OrvaneDesktopWindow window = Window();
    ASSERT_TRUE(DonePageCame(m_home, m_target, ORVANE_DEMO_PRODUCT_DIR, {"uninstall.dat"}, started));
    ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
    ASSERT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 1);
    EXPECT_NE(m_desktop->ProgramOutput().find("orvane-patcher: the product in '" + m_target +
                                              "' could not be started: the disk it is on does not let programs run "
                                              "(it is mounted noexec)"),
              std::string::npos)
        << m_desktop->ProgramOutput();
    EXPECT_EQ(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, {"uninstall.dat"}), std::vector<std::string>());
}

// The product a user installed is found again by its bundle id: the uninstall needs no --target, runs
// without pkexec (from a copy the user's instance starts itself) and takes the desktop entry away.
TEST_F(OrvaneElevationE2E, TheUsersProductIsFoundByItsBundleIdAndUninstalledWithoutPkexec)
{
    ASSERT_NO_FATAL_FAILURE(InstallAsTheUser());
    const std::string entry = m_home + "/.local/share/applications/" + kDemoBundleId + ".desktop";
    ASSERT_TRUE(Exists(entry));

    // The target page: the product found by its bundle id.
    OrvaneDesktopWindow window;
    ASSERT_NO_FATAL_FAILURE(UninstallUpToTheRemoval({"--uninstall"}, window));
    // The pointer still rests where the installation's Quit was, and the driver's click waits for it
    // to move: first onto the page's text.
    ASSERT_TRUE(m_desktop->Click(window, OrvaneDesktopPoint{250, 100, OrvaneDesktopPoint::TopLeft}));
    ASSERT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
    // The first instance ends with the copy it handed the road to, and with its exit code.
    const OrvaneDesktopExit first = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(first.exited);
    EXPECT_EQ(first.exitCode, 0) << "the copy did not end well";
    EXPECT_TRUE(RunningFrom(m_home + "/.runtime").empty());

    EXPECT_FALSE(Exists(m_pkexecCalls)) << "pkexec was asked for";
    EXPECT_FALSE(Exists(entry)) << "the desktop entry stays";
}

// An uninstall that meets an entry the user cannot remove asks whether to try again; Cancel ends the
// road as failed, and the shell that started the program sees 1, though the road ran in a copy.
TEST_F(OrvaneElevationE2E, ACancelledUninstallInTheCopyEndsTheProgramWithOne)
{
    ASSERT_NO_FATAL_FAILURE(InstallAsTheUser());
    // A folder of the user's in the product that something is mounted on: the user may empty it, but
    // it cannot go while the mount stays.
    m_innerMount = m_target + "/mounted";
    MakeFolders(m_innerMount);
    ASSERT_EQ(mount("tmpfs", m_innerMount.c_str(), "tmpfs", 0, "uid=4242,gid=4242,mode=0755,size=1m"), 0)
        << strerror(errno);

    // What the user may remove goes; then the question, whose Cancel Escape presses.
    OrvaneDesktopWindow window;
    ASSERT_NO_FATAL_FAILURE(UninstallUpToTheRemoval({"--uninstall", "--target", m_target}, window));
    // Cancel answers the question and closes the window. An Escape that comes while the removal still
    // works asks the close question instead, which goes as the retry question comes: then again.
    bool ended = false;
    for (int tries = 0; tries < 6 && !ended; ++tries) {
        ASSERT_TRUE(m_desktop->Key(window, "Escape")) << m_desktop->Error();
        ended = PollUntil([&] { return RunningFrom(m_home + "/.runtime").empty(); }, 3000);
    }
    const OrvaneDesktopExit first = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(first.exited);
    EXPECT_EQ(first.exitCode, 1) << "a cancelled uninstall";
    EXPECT_TRUE(Exists(m_innerMount));
    EXPECT_TRUE(RunningFrom(m_home + "/.runtime").empty());
}

// A dismissed request leaves the wizard on its page with a sentence that says so; nothing is made.
TEST_F(OrvaneElevationE2E, ADismissedRequestForAFolderOfRootsLeavesTheWizardOnItsPage)
{
    InstallationUpToThePatch();
    std::string calls;
    ASSERT_TRUE(PollUntil([&] { return ReadFile(m_pkexecCalls, calls) && !calls.empty() && calls.back() == '\n'; }, kWorkMs))
        << "pkexec was not asked";
    // The worker with its stage arguments, and nothing of the session or of the user's settings.
    EXPECT_EQ(calls, m_app.folder + "/orvane-patcher-worker --target " + m_target + " --escalationstage 1\n");
    // The wizard stays: it is still there a while later, and it quits when asked.
    // The sentence in its sheet, and on the page once the sheet is dismissed.
    OrvaneDesktopWindow sheet;
    ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, sheet)) << "nothing says what happened";
    ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
    ASSERT_TRUE(m_desktop->Key(sheet, "Return")) << m_desktop->Error();
    usleep(1000 * 1000); // a wizard about to quit would be gone by now
    const OrvaneDesktopWindow window = Window();
    ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
    ASSERT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited);
    EXPECT_FALSE(Exists(m_target));
}

// The root road: the user's wizard stays on the screen and shows the work of the worker, which runs
// as root with no window, no display connection and no Qt library, and trusts none of the
// environment it was handed; the desktop entry of the product comes from the user's instance.
TEST_F(OrvaneElevationE2E, TheRootRoadRunsAWorkerWithoutWindowOrQtAndEndsAsTheUser)
{
    // The stand-in runs the worker and, as it ends, writes down what it had loaded and who it was.
    ASSERT_TRUE(WriteFile(m_pkexecAnswer, "watch"));
    // Root's own temporary folder, where the worker's log goes: the isolation's scratch one.
    const std::string rootTmp = Isolation::Get().rootTmp;

    InstallationUpToThePatch();
    const std::vector<std::string> list{"uninstall.dat"};
    ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list).empty(); }, kWorkMs))
        << Lines(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list));

    // The worker: root, no Qt, nothing that could reach a display, none of the user's session. Its
    // account is written as it ends, which comes after the product is whole.
    const std::string bin = m_scratch + "/bin";
    std::string pid, maps, status;
    ASSERT_TRUE(PollUntil([&] { return ReadFile(bin + "/watched.pid", pid) && !pid.empty() && pid.back() == '\n'; },
                          kExitMs))
        << "no worker ran, or it did not end; pkexec was asked: " << (Exists(m_pkexecCalls) ? "yes" : "no");
    ASSERT_TRUE(ReadFile(bin + "/watched.maps", maps) && ReadFile(bin + "/watched.status", status));
    EXPECT_NE(status.find("\nUid:\t0\t0\t0\t0\n"), std::string::npos) << status;
    EXPECT_NE(maps.find("/orvane-patcher-worker"), std::string::npos) << "not the worker's map:\n" << maps;
    for (const char* library : {"libQt", "libX11", "libxcb", "libwayland"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " in the root process:\n" << maps;
    std::string calls;
    ASSERT_TRUE(ReadFile(m_pkexecCalls, calls));
    EXPECT_EQ(calls, m_app.folder + "/orvane-patcher-worker --target " + m_target + " --escalationstage 1\n");

    // The wizard, the user's, stayed on the screen and ends the road: the done page, the entry.
    OrvaneDesktopWindow window = Window();
    ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
    ASSERT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);
    // The worker's log is root's, in root's own folder, not in the user's.
    EXPECT_TRUE(Exists(rootTmp + "/orvane-log.txt"));
    EXPECT_FALSE(Exists(m_home + "/.tmp/orvane-log.txt"));
    // The product in a folder of root's through and through, installed for a user: registered for
    // that user, never for every user of the machine.
    const std::string entry = m_home + "/.local/share/applications/" + std::string(kDemoBundleId) + ".desktop";
    EXPECT_TRUE(Exists(entry));
    struct stat st;
    EXPECT_TRUE(lstat(entry.c_str(), &st) == 0 && st.st_uid == kUser);
    EXPECT_FALSE(Exists(Isolation::Get().share + "/applications/" + std::string(kDemoBundleId) + ".desktop"));
}

// The administrator's road on a user's desktop: the program started by root as sudo starts it (in the
// login session of the user at the display, SUDO_UID naming that user) on a display whose server that
// user runs. Root draws nothing: the window is a process of the user's, root's part is the worker's
// program serving it, and no process of root's maps a library of the user interface or of a display.
// The user is "nobody" (the window is started with an account's groups, so the user needs one).
class OrvaneAdministratorsWindowE2E : public OrvaneUserDesktopTest {
protected:
    void SetUp() override
    {
        OrvaneUserDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const passwd* user = getpwnam("nobody");
        ASSERT_NE(user, nullptr) << "no user nobody";
        m_user = user->pw_uid;
        for (const char* sub : {"", "/.local", "/.local/share", "/.local/state", "/.config", "/.cache", "/.runtime", "/.tmp",
                                "/.screen"}) {
            MakeFolders(m_home + sub);
            ASSERT_EQ(chown((m_home + sub).c_str(), m_user, user->pw_gid), 0);
        }
        // The user's own display server.
        m_desktop->SetDisplayUser(m_user, m_home + "/.screen");
        ASSERT_TRUE(m_desktop->StartDisplay()) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
        m_session = CXTestLoginSession::SessionFolder(m_user);
        ASSERT_FALSE(m_session.empty()) << CXTestLoginSession(m_user).Refusal();
    }

    // Root, in the user's session or in none, naming the user as sudo does or nobody at all.
    void StartAsRoot(bool inTheUsersSession, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> prefix = {"/bin/sh", "-c",
                                           inTheUsersSession ? "echo $$ >'" + m_session + "/cgroup.procs' && exec \"$@\""
                                                             : std::string("exec \"$@\""),
                                           "sh"};
        if (inTheUsersSession)
            prefix.insert(prefix.end(), {"env", "SUDO_UID=" + std::to_string(m_user)});
        m_desktop->SetProgramCommandPrefix(prefix);
        ASSERT_TRUE(m_desktop->StartProgram(m_app, arguments, m_home)) << m_desktop->Error();
    }

    // Root in the user's session, naming the user as sudo does, on the target: the window, once it
    // shows, is a process of the user's beside root's windowless part, and no process of root's maps
    // the toolkit.
    OrvaneDesktopWindow StartTheUsersWindow()
    {
        StartAsRoot(true, {"--target", m_target});
        OrvaneDesktopWindow window = Window();
        std::vector<ProgramProcess> processes;
        EXPECT_TRUE(WaitForTheUsersWindowAndRootsPart(m_app.folder, m_user, kWindowMs, processes))
            << "no window of the user's beside root's windowless part:\n" << Describe(processes);
        for (const ProgramProcess& process : processes)
            EXPECT_FALSE(process.uid == 0 && process.mapsToolkit) << "root maps the toolkit:\n" << Describe(processes);
        return window;
    }

    // The product whole in the target, installed by root's worker.
    void ExpectRootsInstallation()
    {
        const std::vector<std::string> list{"uninstall.dat"};
        ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list).empty(); }, kWorkMs))
            << Lines(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list)) << m_desktop->ProgramOutput();
        struct stat st;
        ASSERT_EQ(lstat((m_target + "/" + kDemoAnchorFile).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "the product was not installed by root's worker";
    }
    // Quit on the done page ends the road with exit code 0.
    void QuitOnTheDonePage()
    {
        const OrvaneDesktopWindow window = Window();
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
        const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.exitCode, 0) << m_desktop->ProgramOutput();
    }

    uid_t m_user = 0;
    std::string m_session;
};

TEST_F(OrvaneAdministratorsWindowE2E, TheWindowIsTheUsersAndRootsWorkerInstallsWhereOnlyRootMayWrite)
{
    // The folder the product goes into is root's alone: only the worker can install there.
    OrvaneDesktopWindow window = StartTheUsersWindow();

    ASSERT_NO_FATAL_FAILURE(WalkToTheInstall(window));
    ASSERT_NO_FATAL_FAILURE(ExpectRootsInstallation());
    EXPECT_FALSE(Exists(m_pkexecCalls)) << "pkexec was asked, though sudo had granted the rights";
    ASSERT_NO_FATAL_FAILURE(QuitOnTheDonePage());
    EXPECT_TRUE(PollUntil([&] { return ProgramProcessesIn(m_app.folder).empty(); }, kExitMs))
        << Describe(ProgramProcessesIn(m_app.folder));
}

// An installation into a new folder inside one only root may enter: the user's window cannot look
// there, so its target page and its work page take root's half's check, which answers as root's
// worker does on the installation's road, and root's worker installs the product there.
TEST_F(OrvaneAdministratorsWindowE2E, TheWindowInstallsIntoANewFolderInsideOneOnlyRootMayEnter)
{
    ASSERT_EQ(chmod((m_scratch + "/Programs").c_str(), 0700), 0);
    OrvaneDesktopWindow window = StartTheUsersWindow();

    ASSERT_NO_FATAL_FAILURE(WalkToTheInstall(window));
    ASSERT_NO_FATAL_FAILURE(ExpectRootsInstallation());
    ASSERT_NO_FATAL_FAILURE(QuitOnTheDonePage());
}

// The display's resources, which any client of the display sets (here the user's own display, whose
// server the user runs), name the pointer's theme (Xcursor.theme, as the display's settings name it with
// Gtk/CursorThemeName); a name with "../" in it is a folder anywhere, whose files a window opens and
// reads as the pointer comes over it. Root draws nothing on such a display, so nothing of root's opens
// them: the theme the display names, before the window opens and again while it shows, is a folder of
// root's alone, full of FIFOs (the user's own window cannot reach it), and a process that opens one to
// read shows to the watcher, whose open to write succeeds only then (an open that waited on it would
// hold that process for ever).
TEST_F(OrvaneAdministratorsWindowE2E, TheCursorThemeTheDisplayNamesOpensNothingAsRoot)
{
    const std::string theme = m_scratch + "/theme";
    MakeFolders(theme + "/cursors");
    ASSERT_EQ(chmod(theme.c_str(), 0700), 0);
    std::vector<std::string> fifos = {theme + "/index.theme"};
    for (const char* name : {"left_ptr", "default", "arrow", "top_left_arrow", "xterm", "hand2", "pointer"})
        fifos.push_back(theme + "/cursors/" + name);
    for (const std::string& fifo : fifos)
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << fifo;
    ASSERT_EQ(Output("xprop -display '" + m_desktop->Display() + "' -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "
                     "\"$(printf 'Xcursor.theme:\\t../../..%s\\n' '" + theme + "')\""),
              "");
    std::atomic<bool> watching{true};
    std::atomic<int> opened{0};
    std::thread watcher([&] {
        while (watching)
            for (const std::string& fifo : fifos) {
                const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) { // somebody has it open to read: let it go on
                    ++opened;
                    close(fd);
                }
                usleep(5000);
            }
    });
    OrvaneDesktopWindow window = StartTheUsersWindow();
    if (window.id != 0) {
        // The theme named again while the window shows, and the pointer brought over it.
        EXPECT_EQ(Output("xprop -display '" + m_desktop->Display() + "' -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "
                         "\"$(printf 'Xcursor.theme:\\t../../..%s/\\nXcursor.size:\\t48\\n' '" + theme + "')\""),
                  "");
        EXPECT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs)) << m_desktop->Error();
        (void)Output("xdotool mousemove --window " + std::to_string(window.id) + " 20 20 mousemove --window " +
                     std::to_string(window.id) + " 60 40");
        EXPECT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs)) << m_desktop->Error();
        EXPECT_TRUE(m_desktop->Key(window, "ctrl+q")) << m_desktop->Error();
    }
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    watching = false;
    watcher.join();
    EXPECT_TRUE(end.exited) << "the window did not end when quit";
    EXPECT_EQ(opened.load(), 0) << "a process of root's opened the cursor theme the display named";
}

// Root's own standard descriptors stay root's: started from root's shell with its input from a file
// only root may read and its output and error into files only root may read, the window (the user's
// process) holds none of them, nor any variable of root's shell's own; its output and error are pipes whose other ends root's half holds, and
// what it says there reaches root's files through root's half: the line of a window closed early, and
// the line that says a window a signal ended (a logout's SIGTERM), which ends the road with 1. That
// line is root's half's own, in the user's language (German here) as every other line of the road.
TEST_F(OrvaneAdministratorsWindowE2E, TheWindowHoldsNoneOfRootsOwnDescriptorsAndHowItEndedReachesRoot)
{
    const std::string roots = m_scratch + "/roots";
    MakeFolders(roots);
    ASSERT_EQ(chmod(roots.c_str(), 0700), 0);
    const std::string files[3] = {roots + "/in", roots + "/out", roots + "/err"};
    ASSERT_TRUE(WriteFile(files[0], "root's own input\n", 0600));
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "ended by SIGTERM" : "closed by Ctrl+Q");
        for (const std::string& file : {files[1], files[2]})
            ASSERT_TRUE(WriteFile(file, "", 0600));
        struct stat rootsOwn[3];
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(stat(files[i].c_str(), &rootsOwn[i]), 0);
        m_desktop->SetProgramCommandPrefix({"/bin/sh", "-c",
                                            "echo $$ >'" + m_session + "/cgroup.procs' && exec \"$@\" <'" + files[0] + "' >'" +
                                                files[1] + "' 2>'" + files[2] + "'",
                                            "sh", "env", "SUDO_UID=" + std::to_string(m_user),
                                            bySignal ? "LANGUAGE=de" : "LANGUAGE=en", "ORVANE_ROOTS_OWN=tiger"});
        ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--target", m_target}, m_home)) << m_desktop->Error();
        OrvaneDesktopWindow shown = Window();
        std::vector<ProgramProcess> processes;
        ASSERT_TRUE(WaitForTheUsersWindowAndRootsPart(m_app.folder, m_user, kWindowMs, processes)) << Describe(processes);
        pid_t window = 0, rootsHalf = 0;
        for (const ProgramProcess& process : processes) {
            if (process.uid == m_user && process.mapsToolkit)
                window = process.pid;
            if (process.uid == 0)
                rootsHalf = process.pid;
        }
        ASSERT_GT(window, 0) << Describe(processes);
        ASSERT_GT(rootsHalf, 0) << Describe(processes);
        // Nor any variable of root's own shell: the user reads the window's environment.
        std::string environment;
        ASSERT_TRUE(ReadFile("/proc/" + std::to_string(window) + "/environ", environment));
        EXPECT_EQ(environment.find("ORVANE_ROOTS_OWN="), std::string::npos) << "the window holds a variable of root's shell";
        // Root's half's descriptors, by what they are.
        std::vector<std::pair<dev_t, ino_t>> rootsHalfHolds;
        if (DIR* fds = opendir(("/proc/" + std::to_string(rootsHalf) + "/fd").c_str())) {
            while (dirent* entry = readdir(fds)) {
                struct stat st;
                if (entry->d_name[0] != '.' &&
                    stat(("/proc/" + std::to_string(rootsHalf) + "/fd/" + entry->d_name).c_str(), &st) == 0)
                    rootsHalfHolds.push_back({st.st_dev, st.st_ino});
            }
            closedir(fds);
        }
        for (int fd = 0; fd < 3; ++fd) {
            struct stat st;
            ASSERT_EQ(stat(("/proc/" + std::to_string(window) + "/fd/" + std::to_string(fd)).c_str(), &st), 0) << fd;
            for (const struct stat& own : rootsOwn)
                EXPECT_FALSE(st.st_dev == own.st_dev && st.st_ino == own.st_ino) << "the window's descriptor " << fd << " is root's";
            if (fd > 0) {
                EXPECT_TRUE(S_ISFIFO(st.st_mode)) << fd;
                EXPECT_NE(std::find(rootsHalfHolds.begin(), rootsHalfHolds.end(), std::make_pair(st.st_dev, st.st_ino)),
                          rootsHalfHolds.end())
                    << "root's half does not hold the other end of the window's descriptor " << fd;
            }
        }
        if (bySignal) {
            ASSERT_EQ(kill(window, SIGTERM), 0);
        } else {
            ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
            ASSERT_TRUE(m_desktop->Key(shown, "ctrl+q")) << m_desktop->Error();
        }
        const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.exitCode, 1);
        std::string said;
        ASSERT_TRUE(ReadFile(files[2], said));
        EXPECT_NE(said.find(bySignal ? "orvane-patcher: das Fenster wurde durch ein Signal (SIGTERM) beendet\n"
                                     : "orvane-patcher: the window was closed before"),
                  std::string::npos)
            << said;
        EXPECT_TRUE(PollUntil([&] { return ProgramProcessesIn(m_app.folder).empty(); }, kExitMs))
            << Describe(ProgramProcessesIn(m_app.folder));
    }
}

TEST_F(OrvaneAdministratorsWindowE2E, RootActingForNobodyOnAUsersDisplayOpensNothingAndSaysWhy)
{
    StartAsRoot(false, {"--target", m_target});
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 1);
    const std::string output = m_desktop->ProgramOutput();
    EXPECT_NE(output.find("not root's own (DISPLAY=" + m_desktop->Display() + ": its server runs as user " +
                          std::to_string(m_user) + ")"),
              std::string::npos)
        << output;
    EXPECT_TRUE(m_desktop->Windows().empty());
}

} // namespace
