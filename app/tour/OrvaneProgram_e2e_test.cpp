// The built program as a user meets it: started on a virtual display of its own, clicked through
// from the outside, and judged only by what it leaves on disk and by its exit status. Every road
// checks the target byte for byte, the per-target record, the exit code, and that nothing else in the
// scratch space changed (a picture of every path before and after).
#include "app/tour/OrvaneDemoWizard.h"
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneE2ETestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>

using namespace orvane_e2e;

namespace {


// The files the demo's own installer would list in "uninstall.dat" (this program only reads it).
std::string MakeUninstallList(const std::vector<std::string>& paths)
{
    std::string bytes(4, '\0');
    for (const std::string& path : paths) {
        bytes += static_cast<char>(path.size());
        bytes += path;
    }
    return bytes;
}

std::string Base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

class OrvaneProgramE2E : public OrvaneDesktopTest {
protected:
    // --- Set-ups ---

    void MakeFolder(const std::vector<std::string>& edits = {}, const std::string& configFile = std::string())
    {
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, edits, m_app, configFile)) << m_desktop->Error();
    }

    // An application folder for the online roads against the demo service with the behaviour.
    void MakeOnlineFolder(const std::string& behaviour)
    {
        MakeFolder({}, std::string(ORVANE_DEMO_SERVICE_DIR) + "/online-patch-config.txt");
        ASSERT_TRUE(m_desktop->StartWebService(behaviour, m_app.dataFolder + "/openssl.crt", m_host))
            << m_desktop->Error();
        // The host is known only now; the key goes in at the top level of the configuration.
        std::string config;
        ASSERT_TRUE(ReadFile(m_app.dataFolder + "/patch-config.txt", config));
        config += "\nweb-service-host \"" + m_host + "\"\n";
        ASSERT_TRUE(WriteFile(m_app.dataFolder + "/patch-config.txt", config));
    }

    void InstallVersion1() { ASSERT_TRUE(CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_target)); }

    Tree Picture() const { return TakeTree(m_root); }

    // What any run may write beside its road: the record, and the program's own temporary, runtime and
    // cache folders in its home (the driver's folder under TMPDIR is the driver's), and root's
    // temporary folder, where a root worker keeps its log.
    std::vector<std::string> Expected(std::vector<std::string> more) const
    {
        const std::string home = m_home.substr(m_root.size() + 1);
        for (const char* path : {"/.tmp", "/.runtime", "/.cache", "/.config", "/.local"})
            more.push_back(home + path);
        more.push_back("tmp");
        more.push_back(Relative(Isolation::Get().rootTmp));
        return more;
    }
    std::string Relative(const std::string& path) const { return path.substr(m_root.size() + 1); }
    // The desktop entry a root installation writes (below the folder laid over /usr/local/share).
    std::string Registration() const { return Relative(Isolation::Get().share + "/applications"); }

    // --- The user's steps ---

    OrvaneDesktopWindow Window()
    {
        OrvaneDesktopWindow window;
        EXPECT_TRUE(m_desktop->WaitForWindow(kDemoWindowTitle, kWindowMs, window)) << "no wizard window";
        return window;
    }
    bool Still() { return m_desktop->WaitUntilStill(kStillMs, kSettleMs); }
    bool NoSheet()
    {
        return PollUntil(
            [&] {
                for (const OrvaneDesktopWindow& window : m_desktop->Windows())
                    if (window.title.empty())
                        return false;
                return true;
            },
            kWindowMs, 100);
    }
    // Presses the page's default button (Return) once the page is drawn. Keys, not clicks: the
    // default buttons of successive pages sit at one place, and the driver's click waits for the
    // pointer to move there.
    void Next(const OrvaneDesktopWindow& window)
    {
        ASSERT_TRUE(NoSheet());
        ASSERT_TRUE(Still()) << m_desktop->Error();
        // The page goes (or the window): the next key reaches what came after it.
        ASSERT_TRUE(m_desktop->KeyThenChange(window, "Return", kSettleMs)) << m_desktop->FailedWaits();
    }
    // The uninstall page's Remove: never the default, so Shift-Tab goes from Cancel (focused, at the
    // right end) to it and Space presses it.
    void Remove(const OrvaneDesktopWindow& window)
    {
        ASSERT_TRUE(NoSheet());
        ASSERT_TRUE(Still()) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->Key(window, "shift+Tab") && m_desktop->Key(window, "space")) << m_desktop->Error();
    }
    void AgreeToLicence()
    {
        OrvaneDesktopWindow sheet;
        ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, sheet)) << "no agreement sheet";
        ASSERT_TRUE(Still()) << m_desktop->Error();
        // Into the text first: a second run's Agree is where the pointer already is, and the
        // driver's click waits for the pointer to move.
        ASSERT_TRUE(m_desktop->Click(sheet, OrvaneDesktopPoint{250, 200, OrvaneDesktopPoint::TopLeft}));
        ASSERT_TRUE(m_desktop->Click(sheet, kAgreeButton)) << m_desktop->Error();
    }
    void SignIn(const OrvaneDesktopWindow& window)
    {
        ASSERT_TRUE(NoSheet());
        ASSERT_TRUE(Still()) << m_desktop->Error();
        // Into the user name field first, as the password next: the page gives it the keyboard at an
        // idle pass after it is drawn, which a busy machine may hold back past the first keys. What an
        // earlier road saved for the target is replaced.
        ASSERT_TRUE(m_desktop->Click(window, kUserNameField) && m_desktop->Key(window, "ctrl+a") &&
                    m_desktop->Type(kDemoUserName) && m_desktop->Click(window, kPasswordField) &&
                    m_desktop->Key(window, "ctrl+a") && m_desktop->Type(kDemoPassword) &&
                    m_desktop->KeyThenChange(window, "Return", kSettleMs))
            << m_desktop->Error() << "\n" << m_desktop->FailedWaits();
    }
    // A failure is told in a message sheet over the patch page; its one button (the default) dismisses it.
    void DismissFailureSheet()
    {
        OrvaneDesktopWindow sheet;
        ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWorkMs, sheet)) << "no failure sheet";
        ASSERT_TRUE(Still()) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->Key(sheet, "Return")) << m_desktop->Error();
    }
    OrvaneDesktopExit Quit(const OrvaneDesktopWindow& window, bool uncheckLaunch = false)
    {
        EXPECT_TRUE(NoSheet());
        EXPECT_TRUE(Still());
        if (uncheckLaunch) {
            EXPECT_TRUE(m_desktop->Click(window, kLaunchCheckbox));
        }
        EXPECT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
        return m_desktop->WaitForProgram(kExitMs);
    }

    // Installation mode from the welcome page up to the patch page's start.
    // Up to the press of Install. A road that watches the work itself from the press on (the kill
    // road) does not wait for the page at work to be drawn: on a busy machine the work can be over
    // before that.
    void InstallationUpToThePatch(bool waitForThePageToGo = true)
    {
        ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--target", m_target}, m_home)) << m_desktop->Error();
        const OrvaneDesktopWindow window = Window();
        Next(window); // welcome
        AgreeToLicence();
        Next(window); // target page, the target from "--target"
        if (waitForThePageToGo) {
            Next(window); // check-patch page: Install
            return;
        }
        ASSERT_TRUE(NoSheet());
        ASSERT_TRUE(Still()) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->Key(window, "Return")) << m_desktop->Error();
    }

    void ExpectRecord(const Record& record, const std::string& user, const std::string& password,
                      const std::string& stream, const std::string& control, const std::string& data)
    {
        ASSERT_TRUE(record.found) << "no record for " << m_target;
        EXPECT_EQ(record.version, 1u);
        EXPECT_EQ(record.username, user);
        EXPECT_EQ(record.password, password);
        EXPECT_EQ(record.streamId, stream);
        EXPECT_EQ(record.controlURI, control);
        EXPECT_EQ(record.dataURI, data);
    }

    std::string m_host;
};

// --- Installation ---

TEST_F(OrvaneProgramE2E, InstallationRoadLaysDownTheDemoAndItsRecord)
{
    MakeFolder();
    const Tree before = Picture();
    const timespec started = RecordClock();
    InstallationUpToThePatch();
    // The installer's list of what to remove lies beside the product.
    const std::vector<std::string> list{"uninstall.dat"};
    ASSERT_TRUE(DonePageCame(m_home, m_target, ORVANE_DEMO_PRODUCT_DIR, list, started));
    // A user who does not want the product started now.
    const OrvaneDesktopExit end = Quit(Window(), true);
    EXPECT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.exitCode, 0);

    EXPECT_EQ(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list), std::vector<std::string>());
    std::string uninstallList;
    ASSERT_TRUE(ReadFile(m_target + "/uninstall.dat", uninstallList));
    EXPECT_EQ(uninstallList.substr(0, 4), std::string(4, '\0')) << "the list's version";
    ExpectRecord(ReadRecord(m_home, kDemoBundleId, m_target), "", "", "", "file://" + m_app.dataFolder + "/patch-control.txt",
                 "file://" + m_app.dataFolder + "/patch.bin");
    // Installed as root, the product is registered where every user's programs are found.
    std::string entry;
    ASSERT_TRUE(ReadFile(Isolation::Get().share + "/applications/" + kDemoBundleId + ".desktop", entry));
    EXPECT_NE(entry.find("\nPath=" + m_target + "\n"), std::string::npos) << entry;
    EXPECT_EQ(TreeChanges(before, Picture(), Expected({Relative(m_target), Registration()})), std::vector<std::string>());
}

// --- Uninstall ---

TEST_F(OrvaneProgramE2E, UninstallRoadRemovesTheListedFilesAndNothingElse)
{
    MakeFolder();
    InstallVersion1();
    // Beside the product: a file its list names although it lies outside, and another product.
    const std::string outside = m_scratch + "/Programs/keep.txt";
    ASSERT_TRUE(WriteFile(outside, "not the product's\n"));
    ASSERT_TRUE(CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_scratch + "/Programs/Other Product"));
    std::vector<std::string> listed;
    for (const auto& [path, entry] : TakeTree(ORVANE_DEMO_PRODUCT_DIR))
        if (entry.kind == 'f')
            listed.push_back(m_target + "/" + path);
    listed.push_back(m_target + "/../keep.txt");
    listed.push_back(outside);
    ASSERT_TRUE(WriteFile(m_target + "/uninstall.dat", MakeUninstallList(listed)));
    const Tree before = Picture();

    ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--uninstall", "--target", m_target}, m_home));
    OrvaneDesktopWindow window = Window();
    Next(window);   // welcome (uninstall)
    Remove(window); // target page
    // The work needs a copy of the program (it may delete itself): the wizard's worker runs from a
    // copy of its own, and the wizard stays on the screen to the end.
    ASSERT_TRUE(PollUntil([&] { return !Exists(m_target); }, kWorkMs)) << "the product is still there";
    const OrvaneDesktopExit end = Quit(window);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);

    EXPECT_FALSE(Exists(m_target));
    EXPECT_TRUE(Exists(outside));
    // The worker, root's with an environment of its own, kept its log in root's temporary folder.
    EXPECT_TRUE(Exists(Isolation::Get().rootTmp + "/orvane-patcher.log"));
    // The copy deletes itself and its folders: /var/tmp is as empty as before.
    EXPECT_EQ(TreeChanges(before, Picture(), Expected({Relative(m_target)})), std::vector<std::string>());
}

// --- Online patch, stream change, headless check ---

TEST_F(OrvaneProgramE2E, OnlinePatchRoadBringsVersion1ToVersion2)
{
    InstallVersion1();
    MakeOnlineFolder("normal");
    const std::string settings = Base64("username demo\npassword velmar\nstream-id release\n");
    std::string output;
    EXPECT_EQ(RunWithoutDisplay(m_app.executable, {"--checkforpatch", "--target", m_target, "--settings", settings},
                                kExitMs, output),
              1)
        << output;
    const Tree before = Picture();

    const timespec started = RecordClock();
    ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--target", m_target}, m_home));
    const OrvaneDesktopWindow window = Window();
    Next(window);   // target page
    SignIn(window); // account page: the stream check
    Next(window);   // stream page
    Next(window);   // check-patch page: Update
    ASSERT_TRUE(DonePageCame(m_home, m_target, ORVANE_DEMO_PRODUCT_V2_DIR, {}, started));
    const OrvaneDesktopExit end = Quit(window);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);

    EXPECT_EQ(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_V2_DIR), std::vector<std::string>());
    const Record record = ReadRecord(m_home, kDemoBundleId, m_target);
    ExpectRecord(record, "demo", "velmar", "release", "https://" + m_host + "/patches/patch-control.txt",
                 "https://" + m_host + "/patches/patch.bin");
    EXPECT_EQ(record.streamName, "Release");
    // The download, saved beside the target while it applies, is gone too.
    EXPECT_EQ(TreeChanges(before, Picture(), Expected({Relative(m_target)})), std::vector<std::string>());

    // Up to date now, asked with the record the wizard saved.
    EXPECT_EQ(RunWithoutDisplay(m_app.executable, {"--checkforpatch", "--target", m_target}, kExitMs, output), 0)
        << output;
}

TEST_F(OrvaneProgramE2E, StreamChangeRoadSavesTheAccountAndStreamOnly)
{
    InstallVersion1();
    MakeOnlineFolder("normal");
    const Tree before = Picture();
    ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--setstream", "--target", m_target}, m_home));
    const OrvaneDesktopWindow window = Window();
    Next(window);   // target page
    SignIn(window); // account page
    Next(window);   // stream page: Done ends the wizard
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);

    EXPECT_EQ(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR), std::vector<std::string>());
    const Record record = ReadRecord(m_home, kDemoBundleId, m_target);
    ExpectRecord(record, "demo", "velmar", "release", "", "");
    EXPECT_EQ(record.streamName, "Release");
    EXPECT_EQ(TreeChanges(before, Picture(), Expected({})), std::vector<std::string>());
}

// "--setstream" on a copy that installs (the installed tree carries the installation's configuration):
// it has no stream to change, and says so before any page, with 2; a folder of the user's own files
// given as the target stays as it was.
TEST_F(OrvaneProgramE2E, SetStreamOnAnInstallingCopySaysSoBeforeAnyPage)
{
    MakeFolder();
    MakeFolders(m_target);
    ASSERT_TRUE(WriteFile(m_target + "/my-notes.txt", "mine\n"));
    const Tree before = Picture();
    ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--setstream", "--target", m_target}, m_home));
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 2);
    EXPECT_NE(m_desktop->ProgramOutput().find("orvane-patcher: option '--setstream': this copy installs the product and "
                                              "has no release stream to change"),
              std::string::npos)
        << m_desktop->ProgramOutput();
    EXPECT_EQ(m_desktop->TopLevelWindowCount(), 0);
    EXPECT_EQ(TreeChanges(before, Picture(), Expected({})), std::vector<std::string>());
}

// A damaged configuration shows the box that says so, alone: one window on the screen, the box (no
// wizard window with the product's icon beside it). Return dismisses it, and the program ends with 1,
// having changed nothing.
TEST_F(OrvaneProgramE2E, ADamagedConfigurationShowsItsBoxAlone)
{
    MakeFolder({"application-bundle-id"});
    const Tree before = Picture();
    ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--target", m_target}, m_home));
    OrvaneDesktopWindow box;
    ASSERT_TRUE(m_desktop->WaitForWindow("This application is damaged.", kWindowMs, box)) << "no box of its own";
    ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
    EXPECT_EQ(m_desktop->TopLevelWindowCount(), 1) << "a window stands beside the box";
    EXPECT_EQ(m_desktop->Windows().size(), 1u) << "the box is a sheet on a window";
    EXPECT_LT(box.height, 200);
    ASSERT_TRUE(m_desktop->Key(box, "Return")) << m_desktop->Error();
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 1);
    EXPECT_EQ(TreeChanges(before, Picture(), Expected({})), std::vector<std::string>());
}

// Run as the administrator, the installation goes into no folder that others may change: the patch
// page refuses it, in a sheet and on the page. Return dismisses the sheet; then the keyboard alone
// leaves the page (Escape presses Cancel, which has the focus), and the program ends with 1, having
// installed nothing.
TEST_F(OrvaneProgramE2E, TheRefusalPageIsLeftWithTheKeyboard)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the administrator's refusal needs root";
    MakeFolder();
    const std::string shared = m_scratch + "/shared";
    MakeFolders(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string target = shared + "/Velmar Demo";
    ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--start", "--target", target}, m_home)) << m_desktop->Error();
    OrvaneDesktopWindow window, sheet;
    ASSERT_TRUE(m_desktop->WaitForWindow(kDemoWindowTitle, kWindowMs, window)) << "no wizard window";
    ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, sheet)) << "no refusal";
    ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
    ASSERT_TRUE(m_desktop->Key(sheet, "Return")) << m_desktop->Error();
    auto sheetShown = [&] {
        for (const OrvaneDesktopWindow& w : m_desktop->Windows())
            if (w.title.empty())
                return true;
        return false;
    };
    ASSERT_TRUE(PollUntil([&] { return !sheetShown(); }, kWindowMs, 100)) << "Return did not dismiss the refusal";
    ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
    ASSERT_TRUE(m_desktop->Key(window, "Escape")) << m_desktop->Error();
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited) << "Escape did not leave the refusal page";
    EXPECT_EQ(end.exitCode, 1);
    EXPECT_FALSE(Exists(target));
}

TEST_F(OrvaneProgramE2E, HeadlessCheckAgainstAStallingServiceIsAnError)
{
    InstallVersion1();
    MakeOnlineFolder("stall");
    const Tree before = Picture();
    const std::string settings = Base64("username demo\npassword velmar\nstream-id release\n");
    std::string output;
    // The client's own receive time-out (45 s) ends the wait.
    EXPECT_EQ(RunWithoutDisplay(m_app.executable, {"--checkforpatch", "--target", m_target, "--settings", settings},
                                90000, output),
              2)
        << output;
    EXPECT_EQ(TreeChanges(before, Picture(), Expected({})), std::vector<std::string>());
}

// Root's window given no session bus runs without one: the bus library would start a bus of root's for
// the display (dbus-launch --autolaunch), which outlives the program. The program is started with no
// bus address at all, its window is quit, and no process it started is left: this test takes in
// whatever the program leaves behind (a child subreaper), so a daemon that detached itself shows.
// dbus-launch at the library's fixed path is a stand-in of the test's for the test's duration, laid
// over /usr/bin (an overlay in the test process's own mount namespace, so that it is there whether or
// not the machine has one): it writes down that it was called, and a call is a failure, so the test
// can fail on a machine without dbus-launch.
TEST_F(OrvaneProgramE2E, ARootWindowWithoutASessionBusLeavesNoProcess)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's own window needs root";
    MakeFolder();
    const std::string upper = m_scratch + "/usr-bin", work = m_scratch + "/usr-bin-work",
                      calls = m_scratch + "/dbus-launch.calls";
    MakeFolders(upper);
    MakeFolders(work);
    ASSERT_TRUE(WriteFile(upper + "/dbus-launch", "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + calls + "'\nexit 1\n", 0755));
    ASSERT_EQ(mount("orvane-dbus-launch-standin", "/usr/bin", "overlay", 0,
                    ("lowerdir=/usr/bin,upperdir=" + upper + ",workdir=" + work).c_str()),
              0)
        << strerror(errno);
    struct TakeAway {
        ~TakeAway() { (void)umount2("/usr/bin", MNT_DETACH); }
    } takeAway;
    const auto children = [] {
        std::set<pid_t> found;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string text;
            (void)ReadFile(task.path().string() + "/children", text);
            std::istringstream in(text);
            for (pid_t pid; in >> pid;)
                found.insert(pid);
        }
        return found;
    };
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << strerror(errno);
    const std::set<pid_t> before = children();
    std::vector<std::string> environment = {"DISPLAY=" + m_desktop->Display(), "QT_QPA_PLATFORM=xcb",
                                            "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + m_home, "LANGUAGE=en"};
    std::vector<std::string> args{m_app.executable};
    std::vector<char*> argv, envp;
    for (std::string& text : args)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    for (std::string& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    const std::string output = m_scratch + "/root-window.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t program = -1;
    ASSERT_EQ(posix_spawn(&program, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    const OrvaneDesktopWindow window = Window();
    EXPECT_TRUE(Still()) << m_desktop->Error();
    EXPECT_TRUE(m_desktop->Key(window, "ctrl+q")) << m_desktop->Error();
    const int code = WaitForPid(program, kExitMs);
    std::string said;
    (void)ReadFile(output, said);
    EXPECT_GE(code, 0) << "the window did not end when quit: " << said;
    // Whatever the program started and left is this process's child now.
    std::set<pid_t> left = children();
    for (const pid_t pid : before)
        left.erase(pid);
    for (const pid_t pid : left) {
        std::string command;
        (void)ReadFile("/proc/" + std::to_string(pid) + "/cmdline", command);
        std::replace(command.begin(), command.end(), '\0', ' ');
        ADD_FAILURE() << "left running: " << pid << " " << command;
        kill(pid, SIGKILL);
        (void)waitpid(pid, nullptr, 0);
    }
    (void)prctl(PR_SET_CHILD_SUBREAPER, 0);
    std::string called;
    EXPECT_FALSE(ReadFile(calls, called)) << "the bus library started dbus-launch: " << called;
}

// --- Bad cases leave the target as it was ---

struct DamagedData {
    const char* name;
    std::function<void(std::string&)> damage;
};

void PrintTo(const DamagedData& row, std::ostream* out) { *out << row.name; }

class OrvaneProgramE2EDamagedData : public OrvaneProgramE2E, public ::testing::WithParamInterface<DamagedData> {};

TEST_P(OrvaneProgramE2EDamagedData, InstallationFailsAndLeavesNoProduct)
{
    MakeFolder();
    std::string data;
    ASSERT_TRUE(ReadFile(m_app.dataFolder + "/patch.bin", data));
    GetParam().damage(data);
    ASSERT_TRUE(WriteFile(m_app.dataFolder + "/patch.bin", data));
    const Tree before = Picture();
    InstallationUpToThePatch();
    // The failure is told in a sheet, then stays on the patch page (with "Go Back" beside "Quit"); the
    // user gives up.
    const OrvaneDesktopWindow window = Window();
    DismissFailureSheet();
    ASSERT_TRUE(PollUntil([&] { return !Exists(m_target + "/patcher-temp"); }, kWorkMs));
    const OrvaneDesktopExit end = Quit(window);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 1) << "a failed installation";
    EXPECT_FALSE(Exists(m_target)) << Lines(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR));
    EXPECT_EQ(TreeChanges(before, Picture(), Expected({})), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Cases, OrvaneProgramE2EDamagedData,
                         ::testing::Values(DamagedData{"CutShort", [](std::string& d) { d.resize(d.size() / 2); }},
                                           DamagedData{"FlippedByte", [](std::string& d) { d[d.size() / 2] ^= 0x20; }}),
                         [](const ::testing::TestParamInfo<DamagedData>& info) { return std::string(info.param.name); });

TEST_F(OrvaneProgramE2E, OnlinePatchFromALyingServiceLeavesVersion1)
{
    InstallVersion1();
    MakeOnlineFolder("lie");
    const Tree before = Picture();
    ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--target", m_target}, m_home));
    const OrvaneDesktopWindow window = Window();
    Next(window);
    SignIn(window);
    Next(window);
    Next(window); // Update: the data does not match its checksum
    DismissFailureSheet();
    ASSERT_TRUE(PollUntil([&] { return !Exists(m_target + "/patcher-temp"); }, kWorkMs));
    const OrvaneDesktopExit end = Quit(window);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 1) << "a failed patch";
    EXPECT_EQ(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR), std::vector<std::string>());
    EXPECT_EQ(TreeChanges(before, Picture(), Expected({})), std::vector<std::string>());
}

// --- A file-size limit (ulimit -f) below the product's largest file ---

// The program under the limit: prlimit sets it and then runs the program, as a shell's "ulimit -f"
// would. A write past it fails (the program does not end by SIGXFSZ): the work says so in its failure
// sheet, takes back what it made and ends with 1.
void LimitFileSize(OrvaneDesktop& desktop, size_t bytes)
{
    desktop.SetProgramCommandPrefix({"prlimit", "--fsize=" + std::to_string(bytes), "--"});
}

// Below bin/velmar-demo (221 bytes), above every other file of the product.
TEST_F(OrvaneProgramE2E, AFileSizeLimitFailsTheInstallationAndLeavesNoProduct)
{
    MakeFolder();
    const Tree before = Picture();
    LimitFileSize(*m_desktop, 200);
    InstallationUpToThePatch();
    const OrvaneDesktopWindow window = Window();
    DismissFailureSheet();
    ASSERT_TRUE(PollUntil([&] { return !Exists(m_target + "/patcher-temp"); }, kWorkMs));
    const OrvaneDesktopExit end = Quit(window);
    EXPECT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.exitCode, 1) << "a failed installation";
    // Neither the product's folders nor the staging folder stay.
    EXPECT_FALSE(Exists(m_target)) << Lines(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR));
    EXPECT_EQ(TreeChanges(before, Picture(), Expected({})), std::vector<std::string>());
}

// Below the new bin/velmar-demo (319 bytes): version 1 stays as it was, and the download saved beside
// it goes.
TEST_F(OrvaneProgramE2E, AFileSizeLimitFailsThePatchAndLeavesVersion1)
{
    InstallVersion1();
    MakeOnlineFolder("normal");
    const Tree before = Picture();
    LimitFileSize(*m_desktop, 300);
    ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--target", m_target}, m_home));
    const OrvaneDesktopWindow window = Window();
    Next(window);   // target page
    SignIn(window); // account page
    Next(window);   // stream page
    Next(window);   // check-patch page: Update
    DismissFailureSheet();
    ASSERT_TRUE(PollUntil([&] { return !Exists(m_target + "/patcher-temp"); }, kWorkMs));
    const OrvaneDesktopExit end = Quit(window);
    EXPECT_TRUE(end.exited) << "signal " << end.signal;
    EXPECT_EQ(end.exitCode, 1) << "a failed patch";
    EXPECT_EQ(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR), std::vector<std::string>());
    EXPECT_EQ(TreeChanges(before, Picture(), Expected({})), std::vector<std::string>());
}

// Quitting while the service keeps the sign-in waiting: the close question's Quit ends the program at
// once, not after the client's time-out, and the installed product is as it was.
TEST_F(OrvaneProgramE2E, QuitWhileAStallingServiceKeepsTheSignInWaitingEndsAtOnce)
{
    InstallVersion1();
    MakeOnlineFolder("stall");
    const Tree before = Picture();
    ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--target", m_target}, m_home));
    const OrvaneDesktopWindow window = Window();
    Next(window);
    SignIn(window); // the request now waits on a service that answers nothing
    ASSERT_TRUE(m_desktop->WaitForServiceLine("held without an answer", kWorkMs)) << m_desktop->Error();
    ASSERT_TRUE(m_desktop->Key(window, "ctrl+w"));
    OrvaneDesktopWindow question;
    ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, question)) << "no close question";
    // The page's spinner keeps the screen moving, so there is no still moment to wait for.
    usleep(500 * 1000);
    // Quit, the sheet's last button, by Shift-Tab and Space: Return would go on.
    ASSERT_TRUE(m_desktop->Key(question, "shift+Tab") && m_desktop->Key(question, "space"));
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(10000);
    EXPECT_TRUE(end.exited) << "the program lingered after its window closed";
    EXPECT_EQ(end.exitCode, 1) << "a road left before its work";
    EXPECT_EQ(ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR), std::vector<std::string>());
}

// A cancel on every page of the installation: the program ends and nothing is installed.
struct CancelCase {
    const char* name;
    int pagesBefore; // Continue presses (with the agreement) before the cancel
    const char* how; // "close": File > Close; "quit": the application's Quit; "decline": the sheet's Decline,
                     // then File > Close
};

void PrintTo(const CancelCase& row, std::ostream* out) { *out << row.name; }

class OrvaneProgramE2ECancel : public OrvaneProgramE2E, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(OrvaneProgramE2ECancel, LeavesNothingInstalled)
{
    MakeFolder();
    const Tree before = Picture();
    ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--target", m_target}, m_home));
    const OrvaneDesktopWindow window = Window();
    const CancelCase& c = GetParam();
    for (int page = 0; page < c.pagesBefore; ++page) {
        Next(window);
        if (page == 0)
            AgreeToLicence();
    }
    const std::string how = c.how;
    if (how == "decline") {
        Next(window);
        OrvaneDesktopWindow sheet;
        ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, sheet));
        ASSERT_TRUE(Still()) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->Click(sheet, kDeclineButton));
        // Declining only closes the sheet: the welcome page stays until the user closes the window.
        ASSERT_TRUE(NoSheet());
        ASSERT_TRUE(Still()) << m_desktop->Error();
        OrvaneDesktopWindow stays;
        ASSERT_TRUE(m_desktop->WaitForWindow(kDemoWindowTitle, kWindowMs, stays)) << "declining closed the wizard";
        ASSERT_TRUE(m_desktop->Key(window, "ctrl+w"));
    } else {
        ASSERT_TRUE(Still()) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->Key(window, how == "close" ? "ctrl+w" : "ctrl+q"));
    }
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited) << "the program did not end";
    EXPECT_EQ(end.exitCode, 1) << "a cancelled installation";
    EXPECT_FALSE(Exists(m_target));
    EXPECT_EQ(TreeChanges(before, Picture(), Expected({})), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Pages, OrvaneProgramE2ECancel,
                         ::testing::Values(CancelCase{"WelcomeClose", 0, "close"}, CancelCase{"WelcomeQuit", 0, "quit"},
                                           CancelCase{"LicenceDecline", 0, "decline"},
                                           CancelCase{"TargetClose", 1, "close"},
                                           CancelCase{"CheckPatchQuit", 2, "quit"}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// --- A kill during the patch ---

// A product of a few big files, its installation patch made by the demo's build tool.
class OrvaneProgramE2EKill : public OrvaneProgramE2E, public ::testing::WithParamInterface<int> {
protected:
    static constexpr int kFiles = 4;
    // Big enough that the staging is caught at work, small enough that the test's own reading of the
    // trees (every file digested, and again at every poll for the finished product) does not crowd a
    // busy machine: files are put in place by renames, so their size does not move the kill points.
    static constexpr size_t kFileBytes = 6u << 20;

    void MakeBigProduct()
    {
        m_product = m_scratch + "/big-product";
        ASSERT_TRUE(CopyTree(std::string(ORVANE_DEMO_PRODUCT_DIR) + "/bin", m_product + "/bin"));
        MakeFolders(m_product + "/assets");
        uint64_t state = 0x9e3779b97f4a7c15ull;
        for (int i = 0; i < kFiles; ++i) {
            std::string bytes(kFileBytes, '\0');
            // Incompressible enough that the data file is as big as the product.
            for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                memcpy(&bytes[at], &state, 8);
            }
            ASSERT_TRUE(WriteFile(m_product + "/assets/pack-" + std::to_string(i) + ".bin", bytes));
        }
        const std::string data = m_scratch + "/big-data";
        MakeFolders(data);
        const std::string command = std::string("'") + ORVANE_MAKE_DEMO_PATH + "' '" + m_product + "' '" +
                                    ORVANE_DEMO_CONFIG_PATH + "' '" + data + "' >/dev/null 2>&1";
        ASSERT_EQ(system(command.c_str()), 0) << command;
        MakeFolder();
        for (const char* name : {"patch-control.txt", "patch.bin"}) {
            std::string bytes;
            ASSERT_TRUE(ReadFile(data + "/" + name, bytes));
            ASSERT_TRUE(WriteFile(m_app.dataFolder + "/" + name, bytes));
        }
    }

    // Every file in the target is the product's own and whole; staged files only in the staging folder.
    std::vector<std::string> HalfWritten()
    {
        std::vector<std::string> faults;
        Tree want = TakeTree(m_product);
        for (const auto& [path, entry] : TakeTree(m_target)) {
            if (entry.kind != 'f' || IsUnder(path, "patcher-temp") || path == "uninstall.dat")
                continue;
            auto found = want.find(path);
            if (found == want.end())
                faults.push_back("not a product file: " + path);
            else if (found->second.digest != entry.digest)
                faults.push_back("not whole: " + path + " (" + std::to_string(entry.size) + " bytes)");
        }
        return faults;
    }

    std::string m_product;
};

TEST_P(OrvaneProgramE2EKill, EveryFileIsOldOrNewAndTheWizardCompletesAfterwards)
{
    MakeBigProduct();
    const Tree before = Picture();
    InstallationUpToThePatch(false);
    // The kill points: staging has begun; the first, then the second big file is in place.
    const int point = GetParam();
    ASSERT_TRUE(PollUntil(
        [&] {
            int placed = 0;
            for (int i = 0; i < kFiles; ++i) {
                struct stat st;
                const std::string file = m_target + "/assets/pack-" + std::to_string(i) + ".bin";
                placed += stat(file.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == kFileBytes;
            }
            return point == 0 ? Exists(m_target + "/patcher-temp") : placed >= point;
        },
        kWorkMs, 2))
        << "the kill point was never reached";
    const OrvaneDesktopExit killed = m_desktop->KillProgram(SIGKILL);
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(HalfWritten(), std::vector<std::string>());

    // The user runs the wizard again on the same folder.
    const timespec started = RecordClock();
    InstallationUpToThePatch();
    ASSERT_TRUE(DonePageCame(m_home, m_target, m_product, {"uninstall.dat"}, started));
    const OrvaneDesktopExit end = Quit(Window(), true);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(ProductDifferences(m_target, m_product, {"uninstall.dat"}), std::vector<std::string>());
    EXPECT_EQ(TreeChanges(before, Picture(), Expected({Relative(m_target), Registration()})), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Points, OrvaneProgramE2EKill, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("WhileStaging")
                                                    : "After" + std::to_string(info.param) + "Files";
                         });

// --- The tour behind scripts/run.sh ---

// The tour from a build folder of its own (copies of the programs and folders of build/app), so that
// the demo it installs into demo/ lands in the test's scratch space.
class OrvaneTourE2E : public OrvaneProgramE2E {
protected:
    // The build folder in `parent` (the test's scratch folder unless told).
    void LayOutBuild(const std::string& parent = std::string())
    {
        m_build = (parent.empty() ? m_scratch : parent) + "/build";
        const std::string app = m_build + "/app";
        MakeFolders(app);
        const std::pair<const char*, const char*> programs[] = {{ORVANE_TOUR_PATH, "orvane-tour"},
                                                                {ORVANE_PATCHER_PATH, "orvane-patcher"},
                                                                {ORVANE_WINDOW_PATH, "orvane-patcher-window"},
                                                                {ORVANE_WORKER_PATH, "orvane-patcher-worker"},
                                                                {ORVANE_DEMO_SERVICE_PATH, "orvane-demo-service"}};
        for (const auto& [from, name] : programs) {
            std::string bytes;
            ASSERT_TRUE(ReadFile(from, bytes)) << from;
            ASSERT_TRUE(WriteFile(app + "/" + name, bytes, 0755));
            ASSERT_EQ(chmod((app + "/" + name).c_str(), 0755), 0);
        }
        ASSERT_TRUE(CopyTree(ORVANE_DATA_DIR, app + "/data"));
        ASSERT_TRUE(CopyTree(ORVANE_DEMO_SERVICE_DIR, app + "/demo-service"));
        m_product = m_build + "/demo/install/" + kDemoProductFolderName;
    }

    // Starts the tour with the arguments, on the test's display for the roads of "run"; its output
    // (standard output and error) goes to a file of the scratch space. Without a session bus, as on a
    // bare display (an X server and a window manager), the tour is started with no bus address at all.
    pid_t StartTour(const std::vector<std::string>& arguments, bool sessionBus = true)
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("DISPLAY=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
                text.rfind("QT_QPA_PLATFORM=", 0) != 0 && text.rfind("XAUTHORITY=", 0) != 0 &&
                (sessionBus || text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0))
                environment.push_back(text);
        }
        environment.push_back("DISPLAY=" + m_desktop->Display());
        environment.push_back("QT_QPA_PLATFORM=xcb");
        std::vector<std::string> args{m_build + "/app/orvane-tour"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv, envp;
        for (std::string& text : args)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        for (std::string& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        m_output = m_scratch + "/tour-" + std::to_string(++m_runs) + ".txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    std::string TourOutput() const
    {
        std::string text;
        (void)ReadFile(m_output, text);
        return text;
    }
    static bool StillRunning(pid_t pid)
    {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == 0;
    }

    std::string m_build;
    std::string m_product;
    std::string m_output;
    int m_runs = 0;
};

TEST_F(OrvaneTourE2E, QuitOnTheWelcomePageIsNotReportedAsAnInstallation)
{
    LayOutBuild();
    const pid_t tour = StartTour({"run"});
    ASSERT_GT(tour, 0);
    const OrvaneDesktopWindow window = Window();
    ASSERT_TRUE(Still()) << m_desktop->Error();
    ASSERT_TRUE(m_desktop->Key(window, "ctrl+q"));
    EXPECT_EQ(WaitForPid(tour, kExitMs), 1) << TourOutput();
    const std::string output = TourOutput();
    EXPECT_EQ(output.find("The demo is installed"), std::string::npos) << output;
    EXPECT_NE(output.find("the wizard ended with exit code 1 without installing the demo"), std::string::npos) << output;
    EXPECT_FALSE(Exists(m_product));
}

TEST_F(OrvaneTourE2E, RunRoadsFindWhatTheTourInstalledAndAnUninstallationIsWaitedFor)
{
    LayOutBuild();
    // The tour of the installation on a display of its own, as scripts/run.sh without a display.
    const pid_t installation = StartTour({"tour"});
    ASSERT_GT(installation, 0);
    ASSERT_EQ(WaitForPid(installation, 3 * kWorkMs), 0) << TourOutput();
    EXPECT_NE(TourOutput().find("The demo is installed in " + m_product + "\n"), std::string::npos) << TourOutput();
    ASSERT_TRUE(Exists(m_product + "/" + kDemoAnchorFile));
    // Run as root, the tour lays the build folder's own over /usr/local/share: the machine's
    // /usr/local/share/applications stays as it was. (Whether root registers the demo there at all
    // depends on whether every folder above the build is root's alone; under a /tmp that others may
    // write, it registers it for no one.)
    EXPECT_FALSE(Exists(Isolation::Get().share + "/applications/" + kDemoBundleId + ".desktop"));

    // On a bare display: a session bus the program started for itself would outlive it, and the tour,
    // which waits for the program's copies, would wait for that bus too.
    const pid_t tour = StartTour({"run", "uninstall"}, false);
    ASSERT_GT(tour, 0);
    OrvaneDesktopWindow window = Window();
    Next(window);   // welcome (uninstall)
    Remove(window); // target page
    // The first instance hands the work to a copy of itself and quits; the tour waits for the copy.
    ASSERT_TRUE(PollUntil([&] { return !Exists(m_product); }, kWorkMs)) << "the product is still there";
    window = Window();
    ASSERT_TRUE(NoSheet() && Still());
    EXPECT_TRUE(StillRunning(tour)) << "the tour returned while the copy's window was open:\n" << TourOutput();
    ASSERT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
    EXPECT_EQ(WaitForPid(tour, kExitMs), 0) << TourOutput();
    EXPECT_NE(TourOutput().find("The demo is uninstalled: " + m_product + " is gone."), std::string::npos)
        << TourOutput();
    // The worker, root's, kept its log in the build folder too, not in root's temporary folder.
    EXPECT_TRUE(Exists(m_build + "/demo-root-tmp/orvane-patcher.log"));
    EXPECT_FALSE(Exists(Isolation::Get().rootTmp + "/orvane-patcher.log"));
}

// A folder anyone may write, sticky, as /tmp is, where a newcomer's clone often lies. The program
// refuses a root installation below such a folder (others could swap what its menu entry starts).
class OrvaneTourE2EBelowASharedFolder : public OrvaneTourE2E {
protected:
    void SetUp() override
    {
        OrvaneTourE2E::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::string shared = m_scratch + "/tmp";
        MakeFolders(shared);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0) << strerror(errno);
        LayOutBuild(shared);
    }

    // The last page's Quit, clicked; the program is the tour's, which tells how it ended.
    void QuitTheLastPage(const OrvaneDesktopWindow& window, bool uncheckLaunch = false)
    {
        ASSERT_TRUE(NoSheet() && Still()) << m_desktop->Error();
        if (uncheckLaunch) {
            ASSERT_TRUE(m_desktop->Click(window, kLaunchCheckbox)) << m_desktop->Error();
        }
        ASSERT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
    }
};

// scripts/run.sh without a display, as root from a clone below /tmp: the tour's installation road
// installs the demo into the build folder all the same.
TEST_F(OrvaneTourE2EBelowASharedFolder, TheTourInstallsTheDemo)
{
    const pid_t installation = StartTour({"tour"});
    ASSERT_GT(installation, 0);
    ASSERT_EQ(WaitForPid(installation, 3 * kWorkMs), 0) << TourOutput();
    EXPECT_NE(TourOutput().find("The demo is installed in " + m_product + "\n"), std::string::npos) << TourOutput();
    EXPECT_EQ(ProductDifferences(m_product, ORVANE_DEMO_PRODUCT_DIR, {"uninstall.dat"}), std::vector<std::string>());
}

// scripts/run.sh with a display, as root from a clone below /tmp: every road of it.
TEST_F(OrvaneTourE2EBelowASharedFolder, EveryRunRoadDoesItsWork)
{
    pid_t tour = StartTour({"run"});
    ASSERT_GT(tour, 0);
    OrvaneDesktopWindow window = Window();
    Next(window); // welcome
    AgreeToLicence();
    Next(window); // target page
    Next(window); // check-patch page: Install
    ASSERT_TRUE(PollUntil([&] { return Exists(m_product + "/" + kDemoAnchorFile); }, kWorkMs)) << TourOutput();
    ASSERT_NO_FATAL_FAILURE(QuitTheLastPage(window, true));
    ASSERT_EQ(WaitForPid(tour, kExitMs), 0) << TourOutput();
    EXPECT_NE(TourOutput().find("The demo is installed in " + m_product + "\n"), std::string::npos) << TourOutput();

    tour = StartTour({"run", "patch"});
    ASSERT_GT(tour, 0);
    window = Window();
    Next(window);   // target page
    SignIn(window); // account page
    Next(window);   // stream page
    Next(window);   // check-patch page: Update
    ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_product, ORVANE_DEMO_PRODUCT_V2_DIR, {"uninstall.dat"}).empty(); },
                          kWorkMs))
        << Lines(ProductDifferences(m_product, ORVANE_DEMO_PRODUCT_V2_DIR, {"uninstall.dat"})) << TourOutput();
    ASSERT_NO_FATAL_FAILURE(QuitTheLastPage(window));
    ASSERT_EQ(WaitForPid(tour, kExitMs), 0) << TourOutput();
    EXPECT_NE(TourOutput().find("The demo in " + m_product + " is now version 2."), std::string::npos) << TourOutput();

    tour = StartTour({"run", "setstream"});
    ASSERT_GT(tour, 0);
    window = Window();
    Next(window);   // target page
    SignIn(window); // account page
    Next(window);   // stream page: Done ends the wizard
    ASSERT_EQ(WaitForPid(tour, kExitMs), 0) << TourOutput();
    EXPECT_NE(TourOutput().find("The wizard (setstream) ended with exit code 0."), std::string::npos) << TourOutput();

    tour = StartTour({"run", "uninstall"}, false);
    ASSERT_GT(tour, 0);
    window = Window();
    Next(window);   // welcome (uninstall)
    Remove(window); // target page
    ASSERT_TRUE(PollUntil([&] { return !Exists(m_product); }, kWorkMs)) << "the product is still there\n" << TourOutput();
    ASSERT_NO_FATAL_FAILURE(QuitTheLastPage(Window()));
    EXPECT_EQ(WaitForPid(tour, kExitMs), 0) << TourOutput();
    EXPECT_NE(TourOutput().find("The demo is uninstalled: " + m_product + " is gone."), std::string::npos)
        << TourOutput();
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread: a PID namespace whose end ends whatever the roads started.
    EndEverythingStartedWithThisProcess();
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread: the private view of the home folder and /var/tmp for everything started.
    Isolation::Get().Start();
    const int result = RUN_ALL_TESTS();
    Isolation::Get().Finish();
    return result;
}
