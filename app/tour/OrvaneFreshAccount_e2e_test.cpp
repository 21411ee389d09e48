// A new user's first minutes: the built program runs as an unprivileged user whose home is empty (no
// games folder, no settings, no XDG folders), with no --target and only the defaults, Return on every
// page, in English and in German; then the roads that follow an installation, again without --target:
// the online patch and the uninstall. The games folder on a second disk (a link) and a home reached
// through a link are among them. pkexec is a stand-in laid over /usr/local/bin that writes down
// any call: none of these roads may ask for a password.
#include "app/tour/OrvaneDemoWizard.h"
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneE2ETestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane_e2e;

namespace {

class OrvaneFreshAccountE2E : public OrvaneUserDesktopTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        OrvaneUserDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // /var/tmp as every system has it.
        ASSERT_EQ(chmod(Isolation::Get().varTmp.c_str(), 01777), 0);

        // A fresh account: the home is the user's and empty. The session's own places (its runtime
        // folder and, as the driver sets it, TMPDIR) are there, as a login makes them.
        ASSERT_EQ(chown(m_home.c_str(), kUser, kUser), 0);
        ASSERT_EQ(chmod(m_home.c_str(), 0755), 0);
        for (const char* sub : {"/.runtime", "/.tmp"}) {
            MakeFolders(m_home + sub);
            ASSERT_EQ(chown((m_home + sub).c_str(), kUser, kUser), 0);
            ASSERT_EQ(chmod((m_home + sub).c_str(), 0700), 0);
        }
        m_product = m_home + "/Games/" + kDemoProductFolderName;
        m_programHome = m_home;
        const char* language = GetParam();
        if (*language)
            setenv("LANGUAGE", language, 1);
        else
            unsetenv("LANGUAGE");
    }

    void TearDown() override
    {
        unsetenv("LANGUAGE");
        OrvaneUserDesktopTest::TearDown();
    }

    // The installation as a new user makes it: no --target, Return on every page and on the agreement.
    void InstallWithTheDefaults()
    {
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, m_app)) << m_desktop->Error();
        NameTheWorkerInPolkit();
        const timespec started = RecordClock();
        ASSERT_TRUE(m_desktop->StartProgram(m_app, {}, m_programHome)) << m_desktop->Error();
        const OrvaneDesktopWindow window = Window();
        Return(window); // welcome: Continue opens the agreement
        OrvaneDesktopWindow sheet;
        ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, sheet)) << "no agreement sheet";
        Return(sheet); // Agree
        ASSERT_TRUE(PollUntil([&] { return m_desktop->Windows().size() == 1; }, kWindowMs)) << "the sheet stays";
        Return(window); // target page: the proposed folder in the home's games folder
        Return(window); // check-patch page: Install
        const std::vector<std::string> list{"uninstall.dat"};
        ASSERT_TRUE(DonePageCame(m_home, m_product, ORVANE_DEMO_PRODUCT_DIR, list, started));
        Return(window); // the done page: Quit (and the product opens, as the box is checked)
        const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.exitCode, 0);

        EXPECT_EQ(ProductDifferences(m_product, ORVANE_DEMO_PRODUCT_DIR, list), std::vector<std::string>());
        // The games folder and everything in it are the user's, as if the user had made them.
        EXPECT_EQ(NotTheUsers(m_product.substr(0, m_product.rfind('/'))), std::vector<std::string>());
        EXPECT_TRUE(ReadRecord(m_home, kDemoBundleId, m_product).found);
        EXPECT_TRUE(Exists(Entry()));
        EXPECT_FALSE(Exists(m_pkexecCalls)) << "pkexec was asked for";
    }

    // The uninstall as a new user makes it: no --target, the product found by its bundle id.
    void UninstallWithTheDefaults()
    {
        // The uninstall runs from a copy the user's instance starts.
        ASSERT_TRUE(m_desktop->StartProgram(m_app, {"--uninstall"}, m_programHome)) << m_desktop->Error();
        OrvaneDesktopWindow window = Window();
        Return(window); // welcome (uninstall)
        // The uninstall page's Remove is never the default: Shift-Tab goes from Cancel (focused, at the
        // right end) to it, Space presses it.
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs)) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->Key(window, "shift+Tab") && m_desktop->Key(window, "space")) << m_desktop->Error();
        ASSERT_TRUE(PollUntil([&] { return !RunningFrom(m_home + "/.runtime").empty(); }, kWindowMs)) << "no copy runs";
        ASSERT_TRUE(PollUntil([&] { return !Exists(m_product); }, kWorkMs)) << "the product is still there";
        window = Window();
        Return(window); // the done page: Quit
        // The first instance ends with the copy it handed the road to, and with its exit code.
        const OrvaneDesktopExit first = m_desktop->WaitForProgram(kExitMs);
        EXPECT_TRUE(first.exited);
        EXPECT_EQ(first.exitCode, 0) << "the copy did not end well";
        EXPECT_TRUE(RunningFrom(m_home + "/.runtime").empty());

        EXPECT_FALSE(Exists(m_product));
        EXPECT_FALSE(Exists(Entry())) << "the desktop entry stays";
        EXPECT_FALSE(ReadRecord(m_home, kDemoBundleId, m_product).found) << "the record stays";
        EXPECT_FALSE(Exists(m_pkexecCalls)) << "pkexec was asked for";
    }
    // The online patch through the pages, by keys alone, as the user: the demo service answers, the
    // account is given, and Return goes on from page to page until the product is version 2; the
    // program ends well.
    void PatchOnline()
    {
        OrvaneDesktopApplicationFolder online;
        MakeFolders(m_scratch + "/online");
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch + "/online", {}, online,
                                                     std::string(ORVANE_DEMO_SERVICE_DIR) + "/online-patch-config.txt"))
            << m_desktop->Error();
        std::string host;
        ASSERT_TRUE(m_desktop->StartWebService("normal", online.dataFolder + "/openssl.crt", host)) << m_desktop->Error();
        std::string config;
        ASSERT_TRUE(ReadFile(online.dataFolder + "/patch-config.txt", config));
        ASSERT_TRUE(WriteFile(online.dataFolder + "/patch-config.txt", config + "\nweb-service-host \"" + host + "\"\n"));
        const timespec started = RecordClock();
        ASSERT_TRUE(m_desktop->StartProgram(online, {}, m_home)) << m_desktop->Error();
        const OrvaneDesktopWindow window = Window();
        Return(window); // target page: the installed product
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        // The user name field has the focus when the page opens.
        ASSERT_TRUE(m_desktop->Key(window, "ctrl+a") && m_desktop->Type(kDemoUserName) &&
                    m_desktop->Click(window, kPasswordField) && m_desktop->Type(kDemoPassword) &&
                    m_desktop->Key(window, "Return"))
            << m_desktop->Error();
        Return(window); // stream page
        Return(window); // check-patch page: Update
        ASSERT_TRUE(DonePageCame(m_home, m_product, ORVANE_DEMO_PRODUCT_V2_DIR, {"uninstall.dat"}, started));
        Return(window); // the done page: Quit
        const OrvaneDesktopExit end = m_desktop->WaitForProgram(kExitMs);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.exitCode, 0);
    }
    std::string Entry() const { return m_home + "/.local/share/applications/" + kDemoBundleId + ".desktop"; }

    std::string m_product; // where the product lands: the folder the links lead to
    std::string m_programHome; // the home the program is given (a link to m_home, or m_home)
};

TEST_P(OrvaneFreshAccountE2E, TheDefaultInstallationThenTheUninstall)
{
    InstallWithTheDefaults();
    if (HasFatalFailure())
        return;

    // The uninstall finds the product by its bundle id.
    UninstallWithTheDefaults();
}

// Many players keep their games on a second disk (~/Games a link to a folder there): the default
// installation follows the link the user made, once, installs where it leads and says so; the
// uninstall that follows finds the product there and removes it with its entry and record.
TEST_P(OrvaneFreshAccountE2E, TheDefaultInstallationThroughALinkedGamesFolderThenTheUninstall)
{
    const std::string disk = m_scratch + "/disk";
    MakeFolders(disk + "/games");
    for (const std::string& folder : {disk, disk + "/games"})
        ASSERT_EQ(chown(folder.c_str(), kUser, kUser), 0) << folder;
    ASSERT_EQ(symlink((disk + "/games").c_str(), (m_home + "/Games").c_str()), 0) << strerror(errno);
    ASSERT_EQ(lchown((m_home + "/Games").c_str(), kUser, kUser), 0);
    m_product = disk + "/games/" + kDemoProductFolderName;
    InstallWithTheDefaults();
    if (HasFatalFailure())
        return;
    UninstallWithTheDefaults();
}

// A home reached through a link (HOME names the link): the installation goes into the games folder
// of the home it leads to, and the uninstall finds it there.
TEST_P(OrvaneFreshAccountE2E, TheDefaultInstallationInALinkedHomeThenTheUninstall)
{
    m_programHome = m_scratch + "/linked-home";
    ASSERT_EQ(symlink(m_home.c_str(), m_programHome.c_str()), 0) << strerror(errno);
    InstallWithTheDefaults();
    if (HasFatalFailure())
        return;
    UninstallWithTheDefaults();
}

TEST_P(OrvaneFreshAccountE2E, TheDefaultInstallationThenTheOnlinePatch)
{
    InstallWithTheDefaults();
    if (HasFatalFailure())
        return;

    // The online patch finds the product by its bundle id.
    PatchOnline();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(NotTheUsers(m_product), std::vector<std::string>());
    EXPECT_FALSE(Exists(m_pkexecCalls)) << "pkexec was asked for";
}

// A held download with a second name (a hard link to a file of the user's outside the product) is
// taken away by the user's online patch, which downloads afresh: the file outside stays as it was.
TEST_P(OrvaneFreshAccountE2E, TheOnlinePatchTakesAwayAHeldDownloadWithASecondName)
{
    InstallWithTheDefaults();
    if (HasFatalFailure())
        return;
    std::string control;
    ASSERT_TRUE(ReadFile(std::string(ORVANE_DEMO_SERVICE_DIR) + "/patch-control.txt", control));
    const size_t at = control.find("datafilechecksum ");
    ASSERT_NE(at, std::string::npos);
    const std::string md5 = control.substr(at + 17, 32);
    const std::string outside = m_home + "/keep.bin";
    const std::string before(6000, 'o');
    ASSERT_TRUE(WriteFile(outside, before));
    MakeFolders(m_product + "/patcher-temp");
    ASSERT_EQ(link(outside.c_str(), (m_product + "/patcher-temp/download-" + md5 + ".part").c_str()), 0);
    for (const std::string& path : {outside, m_product + "/patcher-temp"})
        ASSERT_EQ(lchown(path.c_str(), kUser, kUser), 0) << path;

    PatchOnline();
    if (HasFatalFailure())
        return;
    std::string after;
    ASSERT_TRUE(ReadFile(outside, after));
    EXPECT_TRUE(after == before) << "the file outside the product became " << after.size() << " bytes";
    struct stat st;
    ASSERT_EQ(lstat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_FALSE(Exists(m_product + "/patcher-temp"));
}

// A first installation killed part-way leaves the product's folder with some of its files and the
// staging folder: the same default road again proposes that folder, and Return on every page makes
// it a whole installation.
TEST_P(OrvaneFreshAccountE2E, TheDefaultInstallationFinishesOneCutShort)
{
    ASSERT_TRUE(CopyTree(ORVANE_DEMO_PRODUCT_DIR, m_product));
    ASSERT_EQ(unlink((m_product + "/levels/level-2.txt").c_str()), 0);
    MakeFolders(m_product + "/patcher-temp");
    ASSERT_TRUE(WriteFile(m_product + "/patcher-temp/temp-4242-1.tmp", "half")); // a staged file
    for (const auto& [path, entry] : TakeTree(m_home + "/Games"))
        ASSERT_EQ(lchown((m_home + "/Games" + (path.empty() ? "" : "/" + path)).c_str(), kUser, kUser), 0) << path;

    InstallWithTheDefaults();
}

// An installation killed after its menu entry and before its record leaves the whole product, the
// entry and the record's temporary file: the same default road again proposes the folder, and Return
// on every page finishes it, the record saved and nothing left beside it.
TEST_P(OrvaneFreshAccountE2E, TheDefaultInstallationFinishesOneKilledBeforeItsRecord)
{
    InstallWithTheDefaults();
    if (HasFatalFailure())
        return;
    const std::string settings = RecordFile(m_home, kDemoBundleId);
    ASSERT_EQ(unlink(settings.c_str()), 0);
    ASSERT_TRUE(WriteFile(settings + ".tmp", "half"));
    ASSERT_EQ(lchown((settings + ".tmp").c_str(), kUser, kUser), 0);
    ASSERT_FALSE(ReadRecord(m_home, kDemoBundleId, m_product).found);

    InstallWithTheDefaults();
    EXPECT_FALSE(Exists(settings + ".tmp")) << "the record's temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(Languages, OrvaneFreshAccountE2E, ::testing::Values("en", "de"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
