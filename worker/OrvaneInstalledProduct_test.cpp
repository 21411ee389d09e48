#include "worker/OrvaneInstalledProduct.h"

#include "worker/OrvaneRootRules.h"

#include "app/OrvaneTestSupport.h"
#include "patch/OrvaneTargetFolder.h"
#include "platform/posix/CXPlatformGlue.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <iterator>
#include <unistd.h>
#include <cstdlib>
#include <sys/stat.h>

namespace {

struct EntryRow {
    const char* name;
    const char* text;
    const char* folder;
};

class OrvaneDesktopEntryTest : public ::testing::TestWithParam<EntryRow> {};

TEST_P(OrvaneDesktopEntryTest, FolderOfTheEntry)
{
    const EntryRow& row = GetParam();
    CXFilePath folder = OrvaneInstalledProduct::FolderFromDesktopEntry(CXString(row.text));
    EXPECT_STREQ(folder.c_str(), row.folder);
}

const EntryRow kEntryRows[] = {
    {"PathWins", "[Desktop Entry]\nExec=/opt/a/bin/run %U\nPath=/opt/a/\n", "/opt/a"},
    {"FolderOfExec", "[Desktop Entry]\nExec=/opt/b/run --flag\n", "/opt/b"},
    {"QuotedExec", "[Desktop Entry]\nExec=\"/opt/with space/run\" %f\n", "/opt/with space"},
    {"RelativePathFallsBackToExec", "[Desktop Entry]\nPath=relative\nExec=/opt/c/run\n", "/opt/c"},
    {"BareExecNamesNothing", "[Desktop Entry]\nExec=run\n", ""},
    {"OtherGroupsDoNotCount", "[Desktop Action x]\nExec=/opt/d/run\n[Desktop Entry]\nName=x\n", ""},
    {"CommentsAndBlanks", "# c\n\n[Desktop Entry]\n  Exec = /opt/e/run\n", "/opt/e"},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, OrvaneDesktopEntryTest, ::testing::ValuesIn(kEntryRows),
                         [](const ::testing::TestParamInfo<EntryRow>& info) { return std::string(info.param.name); });

TEST(OrvaneInstalledProduct, FindsTheEntryOfTheBundleIdInTheDataFoldersInOrder)
{
    OrvaneTestInitFramework();
    OrvaneTestFolder folder;
    mkdir((folder / "home").c_str(), 0755);
    mkdir((folder / "home/applications").c_str(), 0755);
    mkdir((folder / "dirs").c_str(), 0755);
    mkdir((folder / "dirs/applications").c_str(), 0755);
    setenv("XDG_DATA_HOME", (folder / "home").c_str(), 1);
    setenv("XDG_DATA_DIRS", (folder / "missing:" + folder / "dirs").c_str(), 1);
    // A user's lookup follows the user's variables.
    SetRunningAsRootForTesting(0);
    OrvaneTestWriteFile(folder / "dirs/applications/com.x.app.desktop", "[Desktop Entry]\nPath=/opt/system\n");
    EXPECT_STREQ(OrvaneInstalledProduct::FindByBundleId("com.x.app").c_str(), "/opt/system");
    OrvaneTestWriteFile(folder / "home/applications/com.x.app.desktop", "[Desktop Entry]\nPath=/opt/user\n");
    EXPECT_STREQ(OrvaneInstalledProduct::FindByBundleId("com.x.app").c_str(), "/opt/user");
    // Root's believes none of them (su -m hands root a user's): its own data folder below the password
    // database's home, then the system's.
    SetRunningAsRootForTesting(1);
    SetAccountHomeForTesting(0, (folder / "roots").c_str());
    EXPECT_FALSE(OrvaneInstalledProduct::FindByBundleId("com.x.app"));
    ASSERT_EQ(mkdir((folder / "roots").c_str(), 0700), 0);
    for (const char* sub : {"/.local", "/.local/share", "/.local/share/applications"})
        ASSERT_EQ(mkdir((folder / "roots" + sub).c_str(), 0700), 0);
    OrvaneTestWriteFile(folder / "roots/.local/share/applications/com.x.app.desktop", "[Desktop Entry]\nPath=/opt/roots\n");
    EXPECT_STREQ(OrvaneInstalledProduct::FindByBundleId("com.x.app").c_str(), "/opt/roots");
    ForgetAccountHomesForTesting();
    SetRunningAsRootForTesting(0);

    // Ids that could leave the folder find nothing; an oversized entry is no entry.
    OrvaneTestWriteFile(folder / "home/x.desktop", "[Desktop Entry]\nPath=/opt/escape\n");
    EXPECT_FALSE(OrvaneInstalledProduct::FindByBundleId("../x"));
    EXPECT_FALSE(OrvaneInstalledProduct::FindByBundleId(""));
    EXPECT_FALSE(OrvaneInstalledProduct::FindByBundleId(".hidden"));
    OrvaneTestWriteFile(folder / "home/applications/com.big.desktop",
                        "[Desktop Entry]\nPath=/opt/big\n" + std::string(70000, '#'));
    EXPECT_FALSE(OrvaneInstalledProduct::FindByBundleId("com.big"));
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
    SetRunningAsRootForTesting(-1);
}

// A user's default installation needs no administrator: it goes into their home's Games folder;
// root's goes into /opt.
TEST(OrvaneInstalledProduct, DefaultInstallationFolder)
{
    OrvaneTestFolder home;
    const char* oldHome = getenv("HOME");
    const std::string saved = oldHome ? oldHome : "";
    setenv("HOME", home.Path().c_str(), 1);
    SetRunningAsRootForTesting(0);
    EXPECT_EQ(std::string(OrvaneInstalledProduct::GetDefaultInstallationFolder().c_str()), home / "Games");
    SetRunningAsRootForTesting(1);
    EXPECT_STREQ(OrvaneInstalledProduct::GetDefaultInstallationFolder().c_str(), "/opt");
    SetRunningAsRootForTesting(-1);
    if (oldHome)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

// Whether the process runs as root is one question with one answer on every road: the lookup's
// registration and default folders, the log's place and the patch engine's way to a target all
// follow the one pretence a test makes.
TEST(OrvaneInstalledProduct, EveryRoadHearsOneAnswerWhetherTheProcessRunsAsRoot)
{
    OrvaneTestFolder home;
    const char* oldHome = getenv("HOME");
    const std::string saved = oldHome ? oldHome : "";
    setenv("HOME", home.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
    OrvaneInstalledProduct::SetSystemApplicationsFolderForTesting(home.FilePath("system/applications"));
    CXFileSystem::SetUserHomeForTesting(home.FilePath());
    ASSERT_EQ(mkdir((home / "games").c_str(), 0755), 0);
    ASSERT_EQ(symlink((home / "games").c_str(), (home / "linked").c_str()), 0);
    for (const bool root : {false, true}) {
        SCOPED_TRACE(root ? "root" : "a user");
        SetRunningAsRootForTesting(root ? 1 : 0);
        EXPECT_EQ(IsRunningAsRoot(), root);
        EXPECT_EQ(std::string(OrvaneInstalledProduct::GetRegistrationFolder().c_str()),
                  root ? home / "system/applications" : home / "share/applications");
        EXPECT_EQ(std::string(OrvaneInstalledProduct::GetDefaultInstallationFolder().c_str()),
                  root ? std::string("/opt") : home / "Games");
        EXPECT_EQ(CXFileSystem::GetLogFolderPath() == CXFileSystem::GetTempFolderPath(), root)
            << "root keeps its log in its own temporary folder, a user in the home";
        // A user may reach a games folder through a link of their own; root follows none.
        OrvaneTargetFolder target;
        CXString reason;
        OrvaneTargetRules rules;
        rules.use = OrvaneTargetRules::Use::Installation;
        EXPECT_EQ(target.Open(CXFilePath((home / "linked/Product").c_str()), rules, reason).IsOK(), !root) << reason.GetCString();
    }
    SetRunningAsRootForTesting(-1);
    CXFileSystem::SetUserHomeForTesting(CXFilePath());
    OrvaneInstalledProduct::SetSystemApplicationsFolderForTesting(CXFilePath());
    unsetenv("XDG_DATA_HOME");
    if (oldHome)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
}

class OrvaneRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OrvaneTestInitFramework();
        setenv("XDG_DATA_HOME", (m_folder / "home/.local/share").c_str(), 1);
        setenv("XDG_DATA_DIRS", (m_folder / "system").c_str(), 1);
        OrvaneInstalledProduct::SetSystemApplicationsFolderForTesting(m_folder.FilePath("system/applications"));
        // The scratch folder lies in /tmp, which others may change (see the test of that below).
        OrvaneRootRules::SetAcceptedSharedFolderForTesting("/tmp");
        SetRunningAsRootForTesting(0);
        mkdir((m_folder / "home").c_str(), 0755);
        mkdir((m_folder / "system").c_str(), 0755);
        mkdir((m_folder / "Games").c_str(), 0755);
        mkdir((m_folder / "Games/Velmar Demo").c_str(), 0755);
        m_product = m_folder / "Games/Velmar Demo";
    }
    void TearDown() override
    {
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_DATA_DIRS");
        OrvaneInstalledProduct::SetSystemApplicationsFolderForTesting(CXFilePath());
        OrvaneRootRules::SetAcceptedSharedFolderForTesting(std::string());
        SetRunningAsRootForTesting(-1);
    }
    bool Register(const std::string& folder)
    {
        return OrvaneInstalledProduct::Register("com.velmar.demo", "Velmar Demo", CXFilePath(folder.c_str()),
                                                CXFilePath("bin/velmar-demo"));
    }
    std::string UserEntry() const { return m_folder / "home/.local/share/applications/com.velmar.demo.desktop"; }
    // What desktop-file-validate (desktop-file-utils) says of an entry we wrote: nothing. Where it is
    // missing the test is counted as skipped (the checks before and after still run).
    static void ValidateEntry(const std::string& entry)
    {
        if (system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup.sh installs desktop-file-utils): " << entry
                         << " is not validated";
        }
        const std::string command = "desktop-file-validate '" + entry + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
            output.append(buffer, n);
        const int status = pclose(pipe);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "") << entry;
    }

    OrvaneTestFolder m_folder;
    std::string m_product;
};

// An installation registers the product, every later road finds it by its bundle id, and the
// uninstall takes the entry away again.
TEST_F(OrvaneRegistrationTest, TheInstalledProductIsFoundByItsBundleIdUntilItIsUninstalled)
{
    EXPECT_FALSE(OrvaneInstalledProduct::FindByBundleId("com.velmar.demo"));
    OrvaneTestWriteFile(m_product + "/icon.png", "png");
    ASSERT_TRUE(Register(m_product));
    EXPECT_EQ(OrvaneTestReadFile(UserEntry()), "[Desktop Entry]\nType=Application\nName=Velmar Demo\nExec=\"" + m_product +
                                                   "/bin/velmar-demo\"\nPath=" + m_product + "\nCategories=Game;\nIcon=" + m_product +
                                                   "/icon.png\nX-Orvane-Registered=true\n");
    struct stat st;
    ASSERT_EQ(lstat(UserEntry().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(OrvaneTestFileExists(UserEntry() + ".tmp"));
    EXPECT_EQ(std::string(OrvaneInstalledProduct::FindByBundleId("com.velmar.demo").c_str()), m_product);
    ValidateEntry(UserEntry());
    // The user's folders it made are the user's alone.
    for (const char* folder : {"home/.local", "home/.local/share"}) {
        ASSERT_EQ(lstat((m_folder / folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }

    // Another folder's uninstall leaves it; this one's removes it.
    EXPECT_FALSE(OrvaneInstalledProduct::Unregister("com.velmar.demo", m_folder.FilePath("Games/Other")));
    EXPECT_TRUE(OrvaneTestFileExists(UserEntry()));
    EXPECT_TRUE(OrvaneInstalledProduct::Unregister("com.velmar.demo", CXFilePath(m_product.c_str())));
    EXPECT_FALSE(OrvaneInstalledProduct::FindByBundleId("com.velmar.demo"));
}

// Something else than a file in the entry's place (a FIFO, which would hold an open that waits) is
// no entry on any road that looks for the product: each answers at once, as if there were none, and
// the system folder's entry is found behind it.
TEST_F(OrvaneRegistrationTest, AFifoInTheEntrysPlaceIsNoEntryAndHoldsNoRoad)
{
    mkdir((m_folder / "home/.local").c_str(), 0700);
    mkdir((m_folder / "home/.local/share").c_str(), 0700);
    mkdir((m_folder / "home/.local/share/applications").c_str(), 0700);
    mkdir((m_folder / "system/applications").c_str(), 0755);
    ASSERT_EQ(mkfifo(UserEntry().c_str(), 0644), 0);
    OrvaneTestWriteFile(m_folder / "system/applications/com.velmar.demo.desktop",
                        "[Desktop Entry]\nPath=" + m_product + "\nX-Orvane-Registered=true\n");
    struct Road {
        const char* name;
        std::function<std::string()> run;
    };
    const Road roads[] = {
        {"the lookup", [] { return std::string(OrvaneInstalledProduct::FindByBundleId("com.velmar.demo").c_str()); }},
        {"the leftover entry",
         [] {
             CXFilePath folder, applications;
             int64_t owner = -1;
             return std::string(OrvaneInstalledProduct::FindLeftoverEntry("com.velmar.demo", folder, applications, owner)
                                    ? "found"
                                    : "none");
         }},
        {"the administrator's leftover entry",
         [] {
             CXFilePath folder;
             return std::string(OrvaneInstalledProduct::FindRootsLeftoverEntry("com.velmar.demo", folder) ? "found" : "none");
         }},
        {"the uninstall's removal",
         [this] {
             return std::string(OrvaneInstalledProduct::Unregister("com.velmar.demo", CXFilePath(m_product.c_str())) ? "removed"
                                                                                                                    : "kept");
         }},
    };
    const std::string expected[] = {m_product, "none", "none", "kept"};
    for (size_t i = 0; i < std::size(roads); ++i) {
        SCOPED_TRACE(roads[i].name);
        auto answer = std::async(std::launch::async, roads[i].run);
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the road waits on the FIFO";
            // A writer lets the waiting open go, so that the test can end.
            const int writer = open(UserEntry().c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
        }
        EXPECT_EQ(answer.get(), expected[i]);
    }
    struct stat st;
    ASSERT_EQ(lstat(UserEntry().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "what is not ours stays";
}

TEST_F(OrvaneRegistrationTest, ARootInstallationGoesToTheSystemFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a product root's through and through needs root";
    SetRunningAsRootForTesting(1);
    ASSERT_TRUE(Register(m_product));
    ValidateEntry(m_folder / "system/applications/com.velmar.demo.desktop");
    EXPECT_FALSE(OrvaneTestFileExists(UserEntry()));
    EXPECT_TRUE(OrvaneTestFileExists(m_folder / "system/applications/com.velmar.demo.desktop"));
    EXPECT_EQ(std::string(OrvaneInstalledProduct::FindByBundleId("com.velmar.demo").c_str()), m_product);
}

// A product below a sticky folder anyone may write (as /tmp) is not root's through and through: no
// entry for every user points into it.
TEST_F(OrvaneRegistrationTest, NoEntryForEveryUserPointsBelowAFolderAnyoneMayWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a product root's through and through needs root";
    OrvaneRootRules::SetAcceptedSharedFolderForTesting(std::string());
    SetRunningAsRootForTesting(1);
    EXPECT_FALSE(Register(m_product));
    EXPECT_FALSE(OrvaneTestFileExists(m_folder / "system/applications/com.velmar.demo.desktop"));
}

// A root instance registers for every user only a product that no other user can change; any other
// it registers for its owner alone, in the owner's own folder and as the owner.
TEST_F(OrvaneRegistrationTest, ARootInstallationInAUsersFolderIsRegisteredForThatUserOnly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "writing as another user needs root";
    constexpr uid_t kUser = 4242;
    SetRunningAsRootForTesting(1);
    const std::string home = m_folder / "users/ann";
    ASSERT_EQ(mkdir((m_folder / "users").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), kUser, kUser), 0);
    OrvaneInstalledProduct::SetHomeOfUserForTesting([home](uid_t uid) { return uid == kUser ? home : std::string(); });
    ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
    const std::string entry = home + "/.local/share/applications/com.velmar.demo.desktop";
    const std::string systemEntry = m_folder / "system/applications/com.velmar.demo.desktop";
    struct Row {
        const char* name;
        std::function<void()> make; // how the product is not root's alone
    };
    const Row rows[] = {
        {"TheUsersFolder", [&] { ASSERT_EQ(chown(m_product.c_str(), kUser, kUser), 0); }},
        {"AFileOfTheUsersInside", [&] {
             ASSERT_TRUE(OrvaneTestWriteFile(m_product + "/readme.txt", "x"));
             ASSERT_EQ(chown((m_product + "/readme.txt").c_str(), kUser, kUser), 0);
             ASSERT_EQ(chown(m_product.c_str(), kUser, kUser), 0);
         }},
        {"AFolderAboveTheUserMayWrite", [&] {
             ASSERT_EQ(chown((m_folder / "Games").c_str(), kUser, kUser), 0);
             ASSERT_EQ(chown(m_product.c_str(), kUser, kUser), 0);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.make();
        ASSERT_TRUE(Register(m_product));
        EXPECT_FALSE(OrvaneTestFileExists(systemEntry)) << "registered for every user";
        struct stat st;
        ASSERT_EQ(lstat(entry.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kUser);
        EXPECT_TRUE(OrvaneInstalledProduct::Unregister("com.velmar.demo", CXFilePath(m_product.c_str())));
        EXPECT_FALSE(OrvaneTestFileExists(entry));
        for (const std::string& path : {m_folder / "Games", m_product, m_product + "/readme.txt"})
            (void)!lchown(path.c_str(), 0, 0);
    }
    OrvaneInstalledProduct::SetHomeOfUserForTesting(nullptr);
}

// Root acting for a user whose applications folder is a link to a folder of root's group that the
// user may not even list: the entry is written with the user's own groups only, so it is refused there.
TEST_F(OrvaneRegistrationTest, ARootRegistrationForAUserWritesWithTheUsersGroupsOnly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "writing as another user needs root";
    constexpr uid_t kUser = 4242;
    SetRunningAsRootForTesting(1);
    const std::string home = m_folder / "users/ann";
    const std::string roots = m_folder / "roots";
    for (const std::string& folder : {m_folder / "users", home, home + "/.local", home + "/.local/share"})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
    for (const std::string& folder : {home, home + "/.local", home + "/.local/share"})
        ASSERT_EQ(chown(folder.c_str(), kUser, kUser), 0);
    ASSERT_EQ(mkdir(roots.c_str(), 0770), 0);
    ASSERT_EQ(chown(roots.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(roots.c_str(), 0770), 0);
    ASSERT_EQ(symlink(roots.c_str(), (home + "/.local/share/applications").c_str()), 0);
    ASSERT_EQ(lchown((home + "/.local/share/applications").c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(chown(m_product.c_str(), kUser, kUser), 0);
    OrvaneInstalledProduct::SetHomeOfUserForTesting([home](uid_t uid) { return uid == kUser ? home : std::string(); });
    EXPECT_FALSE(Register(m_product));
    OrvaneInstalledProduct::SetHomeOfUserForTesting(nullptr);
    EXPECT_FALSE(OrvaneTestFileExists(roots + "/com.velmar.demo.desktop"));
    EXPECT_FALSE(OrvaneTestFileExists(roots + "/com.velmar.demo.desktop.tmp"));
}

TEST_F(OrvaneRegistrationTest, AnEntryTheProductShipsIsKept)
{
    mkdir((m_folder / "home/.local").c_str(), 0755);
    mkdir((m_folder / "home/.local/share").c_str(), 0755);
    mkdir((m_folder / "home/.local/share/applications").c_str(), 0755);
    const std::string own = "[Desktop Entry]\nType=Application\nName=Velmar\nExec=" + m_product + "/bin/velmar-demo\n";
    OrvaneTestWriteFile(UserEntry(), own);
    EXPECT_TRUE(Register(m_product));
    EXPECT_EQ(OrvaneTestReadFile(UserEntry()), own);
    EXPECT_FALSE(OrvaneInstalledProduct::Unregister("com.velmar.demo", CXFilePath(m_product.c_str())));
    EXPECT_EQ(OrvaneTestReadFile(UserEntry()), own);
}

// An entry that cannot be written says why in the texts' language: the sentence and the cause (here a
// file where the applications folder goes), never the C library's English.
TEST_F(OrvaneRegistrationTest, AnEntryThatCannotBeWrittenSaysWhyInTheTextsLanguage)
{
    mkdir((m_folder / "home/.local").c_str(), 0755);
    mkdir((m_folder / "home/.local/share").c_str(), 0755);
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "home/.local/share/applications", "not a folder"));
    static int s_owner;
    CXLocalisedStringLoadPairs(&s_owner, {{"$orvane_entry_write_failed", "'$1' kann nicht geschrieben werden ($2)"},
                                          {"$errno_not_folder", "ein Teil des Pfades ist kein Ordner"}});
    CXString failure;
    const bool registered = OrvaneInstalledProduct::Register("com.velmar.demo", "Velmar Demo",
                                                             CXFilePath(m_product.c_str()), CXFilePath("bin/velmar-demo"),
                                                             &failure);
    CXLocalisedStringUnload(&s_owner);
    EXPECT_FALSE(registered);
    const CXString entry = CXShownName(m_folder.FilePath("home/.local/share/applications/com.velmar.demo.desktop"));
    EXPECT_EQ(std::string(failure.GetCString()),
              "'" + std::string(entry.GetCString()) + "' kann nicht geschrieben werden (ein Teil des Pfades ist kein Ordner)");
}

TEST_F(OrvaneRegistrationTest, AFolderAnEntryCannotCarryIsNotRegistered)
{
    // Blanks at either end would read back trimmed (and the uninstall would not find the entry
    // again); bytes that are not UTF-8 make an entry no desktop accepts.
    for (const char* name : {"Velmar \"Demo\"", "Velmar $HOME", "Velmar%U", "Velmar\\Demo", "Velmar\nDemo", "Velmar ",
                             "Velmar\xff", "Velmar\xc3", "Velmar\xc0\xaf", "Velmar\xed\xa0\x80"}) {
        const std::string folder = m_folder / ("Games/" + std::string(name));
        CXString failure;
        EXPECT_FALSE(OrvaneInstalledProduct::Register("com.velmar.demo", "Velmar Demo", CXFilePath(folder.c_str()),
                                                      CXFilePath("bin/velmar-demo"), &failure))
            << name;
        EXPECT_NE(std::string(failure.GetCString()).find("a menu entry cannot name the folder"), std::string::npos) << name;
        EXPECT_FALSE(OrvaneTestFileExists(UserEntry())) << name;
    }
    // Blanks inside a name and text in other scripts are carried.
    for (const char* name : {" Velmar Demo", "Velmar D\xc3\xa9mo \xe2\x9c\x93"}) {
        const std::string folder = m_folder / ("Games/" + std::string(name));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << name;
        ASSERT_TRUE(Register(folder)) << name;
        EXPECT_EQ(std::string(OrvaneInstalledProduct::FindByBundleId("com.velmar.demo").c_str()), folder) << name;
        ValidateEntry(UserEntry());
        EXPECT_TRUE(OrvaneInstalledProduct::Unregister("com.velmar.demo", CXFilePath(folder.c_str()))) << name;
    }
    EXPECT_FALSE(Register("relative/Velmar"));
    EXPECT_FALSE(OrvaneInstalledProduct::Register("../x", "x", CXFilePath(m_product.c_str()), CXFilePath("bin/velmar-demo")));
}

} // namespace
