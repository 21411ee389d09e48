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

#include <memory>
#include <sys/mount.h>

using namespace orvane_e2e;

namespace {

constexpr int kWindowMs = 20000;
constexpr int kStillMs = 250;
constexpr int kSettleMs = 20000;
constexpr int kWorkMs = 60000;
constexpr int kExitMs = 30000;
constexpr uid_t kUser = 4242;

class OrvaneElevationE2E : public OrvaneDesktopTest {
protected:
    void SetUp() override
    {
        OrvaneDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;

        // The stand-in pkexec, in a folder laid over /usr/local/bin for this test alone.
        const std::string bin = m_scratch + "/bin";
        MakeFolders(bin);
        m_pkexecCalls = m_scratch + "/calls/pkexec.txt";
        MakeFolders(m_scratch + "/calls");
        ASSERT_EQ(chmod((m_scratch + "/calls").c_str(), 0777), 0);
        ASSERT_TRUE(WriteFile(bin + "/pkexec", "#!/bin/sh\necho \"$@\" >> '" + m_pkexecCalls + "'\nexit 126\n", 0755));
        ASSERT_EQ(chmod((bin + "/pkexec").c_str(), 0755), 0);
        MakeFolders("/usr/local/bin");
        ASSERT_EQ(mount(bin.c_str(), "/usr/local/bin", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        m_mounted = true;

        // The user's home and its folders are the user's, as a real home is.
        for (const char* sub : {"", "/.local", "/.local/share", "/.local/state", "/.config", "/.cache", "/.runtime", "/.tmp"}) {
            MakeFolders(m_home + sub);
            ASSERT_EQ(chown((m_home + sub).c_str(), kUser, kUser), 0);
        }

        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
        m_desktop->SetProgramCommandPrefix({"setpriv", "--reuid=" + std::to_string(kUser),
                                            "--regid=" + std::to_string(kUser), "--clear-groups"});
    }

    void TearDown() override
    {
        OrvaneDesktopTest::TearDown();
        if (m_mounted)
            (void)umount2("/usr/local/bin", MNT_DETACH);
        if (Isolation::Get().IsReady())
            (void)chmod(Isolation::Get().varTmp.c_str(), 0755);
    }

    OrvaneDesktopWindow Window()
    {
        OrvaneDesktopWindow window;
        EXPECT_TRUE(m_desktop->WaitForWindow(kDemoWindowTitle, kWindowMs, window)) << "no wizard window";
        return window;
    }
    void Next(const OrvaneDesktopWindow& window)
    {
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs)) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->Key(window, "Return")) << m_desktop->Error();
    }
    // The installation road from the welcome page to the patch page's start.
    void InstallationUpToThePatch()
    {
        ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--target", m_target}, m_home)) << m_desktop->Error();
        const OrvaneDesktopWindow window = Window();
        Next(window); // welcome
        OrvaneDesktopWindow sheet;
        ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, sheet)) << "no agreement sheet";
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Click(sheet, OrvaneDesktopPoint{250, 200, OrvaneDesktopPoint::TopLeft}));
        ASSERT_TRUE(m_desktop->Click(sheet, kAgreeButton)) << m_desktop->Error();
        Next(window); // target page
        Next(window); // check-patch page: Install
    }
    // Every path below the folder whose owner is not the user.
    static std::vector<std::string> NotTheUsers(const std::string& folder)
    {
        std::vector<std::string> found;
        for (const auto& [path, entry] : TakeTree(folder)) {
            struct stat st;
            const std::string full = path.empty() ? folder : folder + "/" + path;
            if (lstat(full.c_str(), &st) != 0 || st.st_uid != kUser)
                found.push_back(full);
        }
        return found;
    }

    std::string m_pkexecCalls;
    bool m_mounted = false;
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

// The product a user installed is found again by its bundle id: the uninstall needs no --target, runs
// without pkexec (from a copy the user's instance starts itself) and takes the desktop entry away.
TEST_F(OrvaneElevationE2E, TheUsersProductIsFoundByItsBundleIdAndUninstalledWithoutPkexec)
{
    ASSERT_EQ(chown((m_scratch + "/Programs").c_str(), kUser, kUser), 0);
    // /var/tmp as every system has it: anybody may make a folder there, nobody may take another's.
    ASSERT_EQ(chmod(Isolation::Get().varTmp.c_str(), 01777), 0);
    InstallationUpToThePatch();
    const std::vector<std::string> list{"uninstall.dat"};
    ASSERT_TRUE(PollUntil([&] { return ProductDifferences(m_target, ORVANE_DEMO_PRODUCT_DIR, list).empty(); }, kWorkMs));
    OrvaneDesktopWindow window = Window();
    ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
    ASSERT_TRUE(m_desktop->Click(window, kLaunchCheckbox));
    ASSERT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
    ASSERT_EQ(m_desktop->WaitForProgram(kExitMs).exitCode, 0);
    const std::string entry = m_home + "/.local/share/applications/" + kDemoBundleId + ".desktop";
    ASSERT_TRUE(Exists(entry));

    ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--uninstall"}, m_home)) << m_desktop->Error();
    window = Window();
    Next(window); // welcome (uninstall)
    Next(window); // target page: the product found by its bundle id
    const OrvaneDesktopExit first = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(first.exited);
    std::vector<pid_t> copies;
    ASSERT_TRUE(PollUntil([&] { return !(copies = ChildrenRunningFrom("/var/tmp")).empty(); }, kWindowMs))
        << "no copy runs";
    ASSERT_TRUE(PollUntil([&] { return !Exists(m_target + "/" + kDemoAnchorFile); }, kWorkMs)) << "the product is still there";
    window = Window();
    ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
    // The pointer still rests where the installation's Quit was, and the driver's click waits for it
    // to move: first onto the page's text.
    ASSERT_TRUE(m_desktop->Click(window, OrvaneDesktopPoint{250, 100, OrvaneDesktopPoint::TopLeft}));
    ASSERT_TRUE(m_desktop->Click(window, kQuitButton)) << m_desktop->Error();
    EXPECT_EQ(WaitForPid(copies.front(), kExitMs), 0) << "the copy did not end well";

    EXPECT_FALSE(Exists(m_pkexecCalls)) << "pkexec was asked for";
    EXPECT_FALSE(Exists(entry)) << "the desktop entry stays";
}

TEST_F(OrvaneElevationE2E, AnInstallationIntoAFolderOfRootsAsksPkexec)
{
    InstallationUpToThePatch();
    ASSERT_TRUE(PollUntil([&] { return Exists(m_pkexecCalls); }, kWorkMs)) << "pkexec was not asked";
    // A cancelled request ends the program without a word.
    const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
    EXPECT_TRUE(end.exited);
    std::string calls;
    ASSERT_TRUE(ReadFile(m_pkexecCalls, calls));
    EXPECT_NE(calls.find(" --target " + m_target + " --escalationstage 1 --start"), std::string::npos) << calls;
    EXPECT_NE(calls.find(" --configfolder " + m_home + "/.config"), std::string::npos) << calls;
    EXPECT_FALSE(Exists(m_target));
}

} // namespace
