#include "system/CXApplicationFolders.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXTestTemporary.h"
#include "system/CXFileSystem.h"
#include "system/CXFileSystemInfo.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXTestLoginSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One start-up case: the executable's path that is pretended, and the folder that must come out.
// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct StartupRow {
    const char* name;
    const char* executable;
    const char* folder;
};

// The bundle rule returns before the build folders are looked at, so "/p/build/Debug/X.app" keeps
// its "build/Debug". Otherwise the inner list goes first: "/q/build/xcode/build/Release" loses two
// elements, and only then is "/q/build/xcode" cut to "/q"; alone, "build/xcode" stays. The match
// is on text, so "/p/xbuild/Debug" ends in "build/Debug" and loses both elements. "/Debug" is
// shorter than that entry, is compared whole and stays.
const StartupRow kStartupRows[] = {
    {"Bundle", "/Applications/X.app/Contents/MacOS/X", "/Applications/X.app/Contents/Resources"},
    {"BundleKeepsBuildFolders", "/p/build/Debug/X.app/Contents/MacOS/X", "/p/build/Debug/X.app/Contents/Resources"},
    {"BundleCaseIgnored", "/p/X.APP/contents/macos/X", "/p/X.APP/contents/Resources"},
    {"PlainFolder", "/opt/tool/bin/tool", "/opt/tool/bin"},
    {"BuildDebug", "/p/build/Debug/tool", "/p"},
    {"BuildCaseIgnored", "/p/BUILD/debug/tool", "/p"},
    {"BuildRelease", "/p/build/Release/tool", "/p"},
    {"BuildDeployment", "/p/build/Deployment/tool", "/p"},
    {"ThenOuterXcode", "/q/build/xcode/build/Release/tool", "/q"},
    {"ThenOuterIphone", "/q/build/xcode-iphone/build/Final/tool", "/q"},
    {"OuterAloneStays", "/q/build/xcode/tool", "/q/build/xcode"},
    {"TextMatchNotElement", "/p/xbuild/Debug/tool", "/p"},
    {"ShortFolderComparedWhole", "/Debug/tool", "/Debug"},
};

class StartupDirectory : public testing::TestWithParam<StartupRow> {
protected:
    // An empty path switches the override off: GetApplicationFilePath then reads /proc/self/exe
    // again, which the test of the real executable relies on.
    void TearDown() override { CXFileSystem::SetApplicationFilePathForTesting(CXFilePath()); }
};

TEST_P(StartupDirectory, Rules)
{
    const StartupRow& row = GetParam();
    // The executable need not exist, since the start-up rules work on the path's text alone.
    CXFileSystem::SetApplicationFilePathForTesting(CXFilePath(row.executable));
    EXPECT_EQ(std::string(GetApplicationStartupDirectory().c_str()), row.folder);
}

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const StartupRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(CXApplicationFolders, StartupDirectory, testing::ValuesIn(kStartupRows),
                         [](const testing::TestParamInfo<StartupRow>& info) { return info.param.name; });

TEST(CXApplicationFolders, ApplicationFilePathIsThisExecutable)
{
    CXFilePath self = CXFileSystem::GetApplicationFilePath();
    ASSERT_TRUE(self.IsAbsolutePath());
    EXPECT_TRUE(CXFileSystem::Exists(self));
    // Ties the test to the name of the test program: renaming the binary means changing this text.
    EXPECT_EQ(std::string(self.GetFilename().GetCString()), "system_tests");
    // Holds while the test program lies neither in a bundle nor in one of the build folders, for
    // there the start-up folder is more than the parent.
    EXPECT_EQ(GetApplicationStartupDirectory(), self.GetParentPath());
}

// Gives a test a scratch folder of its own and puts back the home and volume list on the way out.
class FolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's of this buffer, so m_root may be copied from
        // it only after the call.
        std::string pattern = CXTestTemporaryPattern("cxfolders_test_XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override
    {
        CXFileSystem::SetUserHomeForTesting(CXFilePath());
        // The volume list is held as a pointer, not copied. A test hands in its own local vector,
        // which is gone by now, so the pointer must be cleared before anything asks for volumes
        // again.
        CXFileSystem::SetVolumeListForTesting(nullptr);
        // Links inside the scratch folder are removed as links; what they lead to is not entered.
        std::filesystem::remove_all(m_root);
    }
    std::string m_root;
};

// Neither ".config" nor the product's folder exists at the start, so both modes checked below come
// from the making itself.
TEST_F(FolderTest, SettingsFolderIsMadeWithItsParentsForTheUserAlone)
{
    CXFileSystem::SetUserHomeForTesting(CXFilePath(m_root.c_str()));
    CXFilePath folder = CXFileSystem::GetUserSettingsFolderPath(CXString("com.example.product"));
    EXPECT_EQ(std::string(folder.c_str()), m_root + "/.config/com.example.product");
    struct stat st;
    ASSERT_EQ(stat(folder, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((m_root + "/.config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Asked again, the same folder.
    EXPECT_EQ(CXFileSystem::GetUserSettingsFolderPath(CXString("com.example.product")), folder);
    // The empty name answers the configuration folder with a trailing '/'.
    EXPECT_EQ(std::string(CXFileSystem::GetUserSettingsFolderPath(CXString()).c_str()), m_root + "/.config/");
}

// The environment the configuration folder is read from, through the platform's seam.
std::map<std::string, std::string>& FakeEnvironment()
{
    // Built at the first call and kept for the whole run, which is why ConfigFolderTest empties it
    // before each test.
    static std::map<std::string, std::string> environment;
    return environment;
}

// Answers as getenv does: null for a name that is not there, while a name set to the empty text
// gives "". The pointer leads into the map and holds only until that entry is changed or the map
// is cleared.
const char* LookUp(const char* name)
{
    auto found = FakeEnvironment().find(name);
    return found == FakeEnvironment().end() ? nullptr : found->second.c_str();
}

// Adds a pretended environment and pretended user numbers to the scratch folder, for the rules
// that depend on who runs the program and for whom.
class ConfigFolderTest : public FolderTest {
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        FakeEnvironment().clear();
        SetPlatformEnvironmentForTesting(LookUp);
    }
    void TearDown() override
    {
        SetPlatformEnvironmentForTesting(nullptr);
        ResetPlatformUserIDsForTesting();
        CXFileSystem::ResetUserConfigFolderForTesting();
        // Comes last, after the overrides of this fixture are gone, because it removes the folder
        // they lead into.
        FolderTest::TearDown();
    }
    // Pretends a root instance started through pkexec by user 4242 whose home is the scratch
    // folder's "home" (owned by that user, as a real home is).
    std::string ActAsRootForUser()
    {
        std::string home = m_root + "/home";
        // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a function that
        // answers a string cannot do.
        EXPECT_EQ(mkdir(home.c_str(), 0755), 0);
        // The walk to the settings folder refuses a home whose owner is not the user acted for.
        // Giving a file away needs root, so callers check for it first.
        EXPECT_EQ(chown(home.c_str(), kUser, kUser), 0);
        // The scratch folder is root's 0700 one: the user must be able to pass through it.
        EXPECT_EQ(chmod(m_root.c_str(), 0755), 0);
        SetPlatformUserIDsForTesting(0, 0);
        // pkexec names the user who called it in this variable; here it reads "4242".
        FakeEnvironment()["PKEXEC_UID"] = std::to_string(kUser);
        // pkexec asked in the user's own login session.
        m_login = std::make_unique<CXTestLoginSession>(kUser);
        EXPECT_TRUE(*m_login) << m_login->Refusal();
        CXFileSystem::SetUserHomeForTesting(CXFilePath(home.c_str()));
        return home;
    }
    std::unique_ptr<CXTestLoginSession> m_login;
    static constexpr uid_t kUser = 4242;
};

// No home is set through SetUserHomeForTesting here: that one is consulted before the platform's
// own answer, and the variables would not be read.
TEST_F(ConfigFolderTest, SettingsFolderFollowsTheEnvironment)
{
    struct Row {
        const char* name;
        const char* config;
        const char* home;
        const char* expected; // below the scratch folder; null: the password database's home
    };
    // An absolute XDG_CONFIG_HOME is the configuration folder itself, without ".config". When it
    // is unset or relative, HOME plus ".config" takes its place.
    const Row rows[] = {
        {"ConfigHome", "/cfg", "/home", "/cfg/com.example.product"},
        {"HomeWithoutConfigHome", nullptr, "/home", "/home/.config/com.example.product"},
        {"RelativeConfigHomeIgnored", "cfg", "/home", "/home/.config/com.example.product"},
    };
    // An ordinary user's own choice (root believes none: RootTakesNoPlaceFromTheEnvironment).
    SetRunningAsRootForTesting(0);
    for (const Row& row : rows) {
        // Without this the second row would still see the XDG_CONFIG_HOME of the first.
        FakeEnvironment().clear();
        if (row.config)
            FakeEnvironment()["XDG_CONFIG_HOME"] = row.config[0] == '/' ? m_root + row.config : row.config;
        FakeEnvironment()["HOME"] = m_root + row.home;
        CXFilePath folder = CXFileSystem::GetUserSettingsFolderPath(CXString("com.example.product"));
        EXPECT_EQ(std::string(folder.c_str()), m_root + row.expected) << row.name;
        // None of these folders existed before the row's call, except where an earlier row made
        // them, so asking for the path also has to make its missing parents.
        EXPECT_TRUE(CXFileSystem::IsDirectory(folder)) << row.name;
    }
}

TEST_F(ConfigFolderTest, RootInstanceBelievesNoVariableOfTheUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting for another user needs root";
    std::string home = ActAsRootForUser();
    // The folder is not made beforehand, and need not be: GetUserConfigFolderPath only answers a
    // path and makes nothing.
    FakeEnvironment()["XDG_CONFIG_HOME"] = m_root + "/elsewhere";
    FakeEnvironment()["HOME"] = m_root + "/elsewhere";
    EXPECT_EQ(std::string(CXFileSystem::GetUserConfigFolderPath().c_str()), home + "/.config");
}

// Checks the folder a relaunched root instance is told to use: a refusal must also leave the
// earlier answer of GetUserConfigFolderPath in place.
TEST_F(ConfigFolderTest, RelaunchTakesItsStartersFolderOnlyInsideTheUsersHome)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting for another user needs root";
    std::string home = ActAsRootForUser();
    struct Row {
        const char* name;
        std::string folder;
        bool taken;
    };
    // The folders exist, as the starter's own do: each is the user's (root's own for root).
    const auto makeFolder = [](const std::string& folder, uid_t owner) {
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
        EXPECT_EQ(chown(folder.c_str(), owner, owner), 0) << folder;
    };
    // These exist and belong to the user, so where they lie is the only ground for refusing them.
    makeFolder(m_root + "/elsewhere", kUser);
    makeFolder(home + "x", kUser);
    makeFolder(home + "x/cfg", kUser);
    makeFolder(home + "/my config", kUser);
    // The path is resolved before it is compared, so "home/../elsewhere" is judged as the folder
    // beside the home. "homex/cfg" begins with the same text as the home but is not below it. The
    // home itself is refused too, and a relative path fails before any look at the disk.
    const Row rows[] = {
        {"Outside", m_root + "/elsewhere", false},
        {"TheHomeItself", home, false},
        {"ClimbsOut", home + "/../elsewhere", false},
        {"Relative", "home/.config", false},
        {"PrefixOfAnotherName", home + "x/cfg", false},
        {"Inside", home + "/my config", true},
    };
    for (const Row& row : rows) {
        // A refusal does not touch a folder taken earlier, so a row that started with one would
        // see that instead of the ".config" fallback.
        CXFileSystem::ResetUserConfigFolderForTesting();
        CXResultCode result = CXFileSystem::UseUserConfigFolder(CXFilePath(row.folder.c_str()));
        EXPECT_EQ(result.IsOK(), row.taken) << row.name;
        EXPECT_EQ(std::string(CXFileSystem::GetUserConfigFolderPath().c_str()),
                  row.taken ? row.folder : home + "/.config")
            << row.name;
    }
    // Root on its own (no sudo, no pkexec, in no user's login session) takes it only inside its own
    // home, as for a user; in a user's session it would act for that user.
    FakeEnvironment().clear();
    m_login.reset();
    CXFileSystem::ResetUserConfigFolderForTesting();
    // Owned by root because the user acted for is now root, and the folder's owner must be that
    // user. The home still belongs to kUser, but this check reads the owner of the named folder
    // only.
    makeFolder(home + "/cfg", 0);
    EXPECT_FALSE(CXFileSystem::UseUserConfigFolder(CXFilePath((m_root + "/elsewhere").c_str())).IsOK());
    EXPECT_TRUE(CXFileSystem::UseUserConfigFolder(CXFilePath((home + "/cfg").c_str())).IsOK()) << "its own home";
    // An ordinary user's instance takes what its own user chose.
    SetPlatformUserIDsForTesting(kUser, kUser);
    // Outside root the folder need not lie in the home. It passes because it belongs to kUser and
    // its mode, 0700, lets the owner write and enter it.
    EXPECT_TRUE(CXFileSystem::UseUserConfigFolder(CXFilePath((m_root + "/elsewhere").c_str())).IsOK());
    ResetPlatformUserIDsForTesting();
}

// Root acting for a user makes the user's folders as that user: a link among them is followed only
// where the user may go, and what is made belongs to the user.
TEST_F(ConfigFolderTest, RootMakesTheSettingsFolderAsTheUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting for another user needs root";
    std::string home = ActAsRootForUser();
    // Root's own folder, which others may enter but not write: anything that turns up in it was
    // made with root's rights through a link.
    std::string outside = m_root + "/root-only";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);

    // Missing folders are made, and they are the user's.
    CXFilePath folder = CXFileSystem::GetUserSettingsFolderPath(CXString("com.example.product"));
    EXPECT_EQ(std::string(folder.c_str()), home + "/.config/com.example.product");
    for (const std::string& made : {home + "/.config", home + "/.config/com.example.product"}) {
        struct stat st;
        ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_uid, kUser) << made;
        // The group is checked as well, since taking on only the user's number would leave root's
        // group on new folders.
        EXPECT_EQ(st.st_gid, kUser) << made;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }

    // The configuration folder, then the product's folder, as a link to a folder of root's.
    std::filesystem::remove_all(home + "/.config");
    ASSERT_EQ(symlink(outside.c_str(), (home + "/.config").c_str()), 0);
    (void)CXFileSystem::GetUserSettingsFolderPath(CXString("com.example.product"));
    // Making ".config" finds the link already there, and opening it without following links fails,
    // so the product's folder is never tried.
    EXPECT_TRUE(std::filesystem::is_empty(outside));

    ASSERT_EQ(unlink((home + "/.config").c_str()), 0);
    // A real ".config" of the user's lets the walk get one step further, so that it meets the link
    // in the last place.
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(chown((home + "/.config").c_str(), kUser, kUser), 0);
    ASSERT_EQ(symlink(outside.c_str(), (home + "/.config/com.example.product").c_str()), 0);
    (void)CXFileSystem::GetUserSettingsFolderPath(CXString("com.example.product"));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    struct stat st;
    ASSERT_EQ(stat(outside.c_str(), &st), 0);
    // The mode is compared too: a change of rights made through the link would show here even with
    // nothing created.
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // The thread is root again afterwards.
    EXPECT_EQ(mkdir((outside + "/mine").c_str(), 0700), 0);
}

// A root process reaches the settings folder from the home the password database gives the user it
// acts for (its own when it acts for nobody, whatever HOME and XDG_CONFIG_HOME say), one folder at a
// time: a link on the way, or a folder of somebody else's, bars the way, and the empty path (with why)
// is answered, with nothing made or changed beyond it.
TEST_F(ConfigFolderTest, RootReachesTheSettingsFolderWithoutFollowingALink)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's rules need root";
    // A third user, neither root nor the one acted for.
    constexpr uid_t kOther = 4545;
    ASSERT_EQ(chmod(m_root.c_str(), 0755), 0);
    struct Row {
        const char* name;
        uid_t actingFor; // 0: root on its own
        const char* plant; // what stands below the home before: "config-link", "product-link", "config-others"
        bool reached;
    } rows[] = {
        {"OnItsOwn", 0, nullptr, true},
        {"OnItsOwnConfigIsALink", 0, "config-link", false},
        {"OnItsOwnProductFolderIsALink", 0, "product-link", false},
        {"ForTheUser", kUser, nullptr, true},
        {"ForTheUserConfigIsALink", kUser, "config-link", false},
        {"ForTheUserProductFolderIsALink", kUser, "product-link", false},
        {"ForTheUserConfigIsAnotherUsers", kUser, "config-others", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own tree, so nothing planted or made for one row can bar or help the
        // next.
        const std::string base = m_root + "/" + row.name;
        const std::string home = base + "/home", elsewhere = base + "/elsewhere";
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
        ASSERT_EQ(chown(home.c_str(), row.actingFor, row.actingFor), 0);
        const std::string plant = row.plant ? row.plant : "";
        if (plant == "config-link") {
            ASSERT_EQ(symlink(elsewhere.c_str(), (home + "/.config").c_str()), 0);
        } else if (!plant.empty()) {
            ASSERT_EQ(mkdir((home + "/.config").c_str(), 0777), 0);
            // In the "config-others" row the folder is a real one but its owner is 4545, so it is
            // refused after being opened. In the "product-link" row the owner is right, and the
            // refusal comes one folder later.
            ASSERT_EQ(chown((home + "/.config").c_str(), plant == "config-others" ? kOther : row.actingFor, 0), 0);
            if (plant == "product-link") {
                ASSERT_EQ(symlink(elsewhere.c_str(), (home + "/.config/com.example.product").c_str()), 0);
            }
        }
        FakeEnvironment().clear();
        // Both variables lead to the same folder as the planted links, so a single look at whether
        // it is still empty covers either wrong way.
        FakeEnvironment()["HOME"] = elsewhere;
        FakeEnvironment()["XDG_CONFIG_HOME"] = elsewhere;
        if (row.actingFor != 0)
            FakeEnvironment()["SUDO_UID"] = std::to_string(row.actingFor);
        // Declared inside the loop so that the session ends with its row; a row for root on its
        // own must not find one.
        std::optional<CXTestLoginSession> login;
        if (row.actingFor != 0) {
            login.emplace(row.actingFor); // sudo asked in the user's own login session
            CX_ASSERT_LOGIN_SESSION(*login);
        }
        SetPlatformUserIDsForTesting(0, 0);
        // The home goes in as the account's, not through SetUserHomeForTesting, which would answer
        // first and bypass the platform's choice between account and environment.
        SetAccountHomeForTesting(row.actingFor, home.c_str());
        CXString why;
        const CXFilePath folder = CXFileSystem::GetUserSettingsFolderPath(CXString("com.example.product"), &why);
        // Done before the checks, because a failed ASSERT leaves the test at once and would keep
        // the pretended home for later tests.
        ForgetAccountHomesForTesting();
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing is made where a link or a variable leads";
        if (!row.reached) {
            EXPECT_FALSE(folder) << folder.c_str();
            EXPECT_FALSE(why.IsEmpty());
            // A barred row has no folders of its own to inspect.
            continue;
        }
        EXPECT_EQ(std::string(folder.c_str()), home + "/.config/com.example.product");
        for (const std::string& made : {home + "/.config", home + "/.config/com.example.product"}) {
            struct stat st;
            ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
            EXPECT_EQ(st.st_uid, row.actingFor) << made;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
        }
    }
}

// The whole path becomes one name, each "/" turned into "_": "/a/b.txt" gives "_a_b.txt". The file
// itself need not exist; only the "backups" folder is made.
TEST_F(FolderTest, BackupPathIsOneFlatName)
{
    CXFileSystem::SetUserHomeForTesting(CXFilePath(m_root.c_str()));
    CXFilePath backup = CXFileSystem::GetBackupFilepath(CXFilePath("/a/b.txt"));
    EXPECT_EQ(std::string(backup.c_str()), m_root + "/backups/_a_b.txt");
    EXPECT_TRUE(CXFileSystem::IsDirectory((m_root + "/backups").c_str()));
}

TEST_F(FolderTest, ReadWholeFile)
{
    std::string path = m_root + "/data";
    // The length is given because the text holds a zero byte; without it the string would end
    // after "a".
    std::string bytes("a\0b\nc", 5);
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before it is read.
    std::ofstream(path, std::ios::binary) << bytes;
    CXString text = CXStringReadFromFilePath(CXFilePath(path.c_str()));
    EXPECT_EQ(std::string(text.GetCString(), text.GetLength()), bytes);
    EXPECT_TRUE(CXStringReadFromFilePath(CXFilePath((m_root + "/missing").c_str())).IsEmpty());
    std::ofstream(m_root + "/empty") << "";
    EXPECT_TRUE(CXStringReadFromFilePath(CXFilePath((m_root + "/empty").c_str())).IsEmpty());
}

// A read that fails must not answer a string of zero bytes the size of the file.
TEST_F(FolderTest, FailedReadAnswersNothing)
{
    CXDebugCapture capture;
    // Opening a folder for reading works, but read fails on it. The case needs a file system that
    // reports a size above zero for folders; with zero the function returns before reading and
    // prints nothing.
    CXString text = CXStringReadFromFilePath(CXFilePath(m_root.c_str())); // a folder: size known, read fails
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_TRUE(capture.HasPrint("CXStringReadFromFilePath> read of '" + m_root + "' failed"));
}

TEST_F(FolderTest, WorkingDirectory)
{
    CXFilePath saved = CXFileSystem::GetWorkingDirectory();
    ASSERT_TRUE(saved.IsAbsolutePath());
    EXPECT_TRUE(CXFileSystem::SetWorkingDirectory(CXFilePath(m_root.c_str())).IsOK());
    // Both sides are resolved, since the scratch folder's path may itself contain a link. realpath
    // allocates the two texts, hence the free calls.
    char* now = realpath(".", nullptr);
    char* expected = realpath(m_root.c_str(), nullptr);
    EXPECT_STREQ(now, expected);
    free(now);
    free(expected);
    // A failed change leaves the working directory where it was.
    EXPECT_EQ(CXFileSystem::SetWorkingDirectory(CXFilePath((m_root + "/missing").c_str())), CXResultCode::NotFound);
    // Must happen before TearDown removes the scratch folder, or the process would be left in a
    // folder that no longer exists.
    EXPECT_TRUE(CXFileSystem::SetWorkingDirectory(saved).IsOK());
}

TEST(CXApplicationFoldersHome, HomeFromTheEnvironmentFirst)
{
    // An ordinary user's (root takes the password database's: RootTakesNoPlaceFromTheEnvironment).
    SetRunningAsRootForTesting(0);
    const char* saved = getenv("HOME");
    // Copied because the setenv calls below may invalidate the pointer getenv gave.
    std::string keep = saved ? saved : "";
    setenv("HOME", "/some/home", 1);
    EXPECT_EQ(CXFileSystem::GetHomeDirectoryPath(), "/some/home");
    // Set but empty differs from unset: the empty value gives no home at all, while without the
    // variable an absolute home is still found.
    setenv("HOME", "", 1);
    EXPECT_TRUE(!CXFileSystem::GetHomeDirectoryPath());
    unsetenv("HOME");
    EXPECT_TRUE(CXFileSystem::GetHomeDirectoryPath().IsAbsolutePath());
    // When HOME was not set at the start, the unsetenv above has already restored that.
    if (saved)
        setenv("HOME", keep.c_str(), 1);
    SetRunningAsRootForTesting(-1);
}

TEST(CXApplicationFoldersTemp, TempFolderIsAnAbsoluteFolder)
{
    CXFilePath temp = CXFileSystem::GetTempFolderPath();
    ASSERT_TRUE(temp.IsAbsolutePath());
    EXPECT_TRUE(CXFileSystem::IsDirectory(temp));
}

// Fills in the mount path alone, the one field GetFileSystemForPath reads.
CXFileSystemInfo Volume(const char* mount)
{
    CXFileSystemInfo info;
    info.m_mountPath = CXFilePath(mount);
    return info;
}

struct VolumeRow {
    const char* name;
    const char* path;
    const char* volume;
};

// Paths are folded and lowered before comparing, but the answer keeps the list's spelling:
// "/VOLUMES/DISK" gives "/Volumes/Disk". "/Volumes/Disk2/a" is not below "/Volumes/Disk" and falls
// back to "/". A relative path belongs to no volume.
const VolumeRow kVolumeRows[] = {
    {"Relative", "Volumes/Disk/a", ""},
    {"Inside", "/Volumes/Disk/a/b", "/Volumes/Disk"},
    {"ExactIgnoringCase", "/VOLUMES/DISK", "/Volumes/Disk"},
    {"TrailingSlash", "/Volumes/Disk/", "/Volumes/Disk"},
    {"PrefixIsNotInside", "/Volumes/Disk2/a", "/"},
    {"Root", "/usr/bin", "/"},
    {"RootItself", "/", "/"},
    {"DotsFolded", "/Volumes/Other/../Disk/x", "/Volumes/Disk"},
    {"LongestWins", "/Volumes/Disk/nested/deeper", "/Volumes/Disk/nested"},
};

// Takes the parameter through the interface class, because FolderTest already is a testing::Test.
// FolderTest's TearDown takes the volume list back.
class VolumeForPath : public FolderTest, public testing::WithParamInterface<VolumeRow> {};

TEST_P(VolumeForPath, Rows)
{
    // The nested volume stands before its parent on purpose: for "/Volumes/Disk/nested/deeper" the
    // 20-character match is found first, and the later one of 13 characters must not replace it.
    // The empty mount path must be passed over.
    std::vector<CXFileSystemInfo> volumes = {Volume("/"), Volume("/Volumes/Disk/nested"), Volume("/Volumes/Disk"),
                                             Volume("")};
    CXFileSystem::SetVolumeListForTesting(&volumes);
    const VolumeRow& row = GetParam();
    EXPECT_EQ(std::string(CXFileSystem::GetFileSystemForPath(CXFilePath(row.path)).c_str()), row.volume);
}

// Has to stay in the namespace of VolumeRow, where GoogleTest finds it through the argument's
// type.
void PrintTo(const VolumeRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(CXApplicationFolders, VolumeForPath, testing::ValuesIn(kVolumeRows),
                         [](const testing::TestParamInfo<VolumeRow>& info) { return info.param.name; });

TEST(CXApplicationFoldersVolumes, SystemListHasMountPaths)
{
    // Starts with three blank entries: if the list were added to instead of replaced, their empty
    // mount paths would fail the check below.
    std::vector<CXFileSystemInfo> volumes(3);
    CXFileSystem::GetFileSystemList(volumes);
    for (const CXFileSystemInfo& volume : volumes) {
        EXPECT_TRUE(volume.m_mountPath.IsAbsolutePath());
        EXPECT_LE(volume.m_freeBytes, volume.m_totalBytes);
    }
}

} // namespace
