#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXTestKernelLoginUser.h"
#include "platform/posix/CXTestLoginSession.h"
#include "platform/posix/CXTestStandInBus.h"

#include "foundation/CXDebug.h"
#include "foundation/CXTestTemporary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <functional>
#include <map>
#include <pthread.h>
#include <pwd.h>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// --- A fake environment for the folder functions ---

std::map<std::string, std::string>& FakeEnvironment()
{
    static std::map<std::string, std::string> s_environment;
    return s_environment;
}

const char* LookupFake(const char* name)
{
    auto found = FakeEnvironment().find(name);
    return found == FakeEnvironment().end() ? nullptr : found->second.c_str();
}

// The password database's home of a user, as this test executable has it: root's is laid into the
// test run's scratch home (KolmTestRootHomeForTesting), so that nothing here writes into /root.
std::string HomeOf(uid_t uid)
{
    if (uid == 0 && KolmTestRootHomeForTesting)
        return KolmTestRootHomeForTesting();
    passwd* entry = getpwuid(uid);
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

class ScratchFolder {
public:
    ScratchFolder()
    {
        m_path = CXTestMakeTemporaryFolder("cxglue-test-XXXXXX");
    }
    ~ScratchFolder()
    {
        if (!m_path.empty())
            nftw(m_path.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void WriteFile(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

class CXPlatformGlueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeEnvironment().clear();
        SetPlatformEnvironmentForTesting(&LookupFake);
        SetTempFolderRootForTesting(m_scratch.Path().c_str());
    }
    void TearDown() override
    {
        SetPlatformEnvironmentForTesting(nullptr);
        ResetPlatformUserIDsForTesting();
        SetRunningAsRootForTesting(-1);
        SetTempFolderRootForTesting(nullptr);
        SetVolumeSourcesForTesting(nullptr, nullptr);
        SetBundleVersionFolderForTesting(nullptr);
    }

    ScratchFolder m_scratch;
};

// Whether the row pretends root (1) or a user (0).
class CXPlatformGlueRootOrUserTest : public CXPlatformGlueTest, public ::testing::WithParamInterface<int> {};

std::string RootOrUserName(const ::testing::TestParamInfo<int>& info)
{
    return info.param ? "Root" : "AUser";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Thread names

TEST(CocoaSetThreadDebugNameTest, KernelNameIsCutToFifteenBytesAtACharacterBoundary)
{
    struct Row {
        const char* name;
        const char* given;
        const char* expected;
    };
    const Row rows[] = {
        {"short", "worker", "worker"},
        {"exactly fifteen", "abcdefghijklmno", "abcdefghijklmno"},
        {"longer", "CXWorkerHost::WorkerThread:1", "CXWorkerHost::W"},
        {"two-byte character across the cut", "abcdefghijklmn\xc3\xa9z", "abcdefghijklmn"},
        {"two-byte character ending at the cut", "abcdefghijklm\xc3\xa9z", "abcdefghijklm\xc3\xa9"},
    };
    for (const Row& row : rows) {
        char seen[64] = {};
        std::thread([&] {
            CocoaSetThreadDebugName(row.given);
            pthread_getname_np(pthread_self(), seen, sizeof(seen));
        }).join();
        EXPECT_STREQ(seen, row.expected) << row.name;
    }
    // A null name changes nothing.
    char seen[64] = {};
    std::thread([&] {
        CocoaSetThreadDebugName("before");
        CocoaSetThreadDebugName(nullptr);
        pthread_getname_np(pthread_self(), seen, sizeof(seen));
    }).join();
    EXPECT_STREQ(seen, "before");
}

// ---------------------------------------------------------------------------------------------
// Home folder

TEST_F(CXPlatformGlueTest, HomeComesFromThePasswordDatabaseNotFromHOME)
{
    FakeEnvironment()["HOME"] = "/somewhere/else";
    EXPECT_EQ(std::string(GetAppleSandboxedHomeDirectory().GetCString()), HomeOf(getuid()));
}

TEST_F(CXPlatformGlueTest, ElevatedInstanceUsesTheHomeOfThePkexecUser)
{
    const uid_t user = 1;
    if (HomeOf(user).empty())
        GTEST_SKIP() << "no password entry for uid 1";
    SetPlatformUserIDsForTesting(0, 0);
    FakeEnvironment()["PKEXEC_UID"] = "1";
    const CXTestLoginSession login(user);
    CX_ASSERT_LOGIN_SESSION(login);
    EXPECT_EQ(std::string(GetAppleSandboxedHomeDirectory().GetCString()), HomeOf(user));
}

TEST_F(CXPlatformGlueTest, PkexecUidIsIgnoredWhenMalformedOrNotElevated)
{
    struct Row {
        const char* value;
        uid_t effective;
    };
    const Row rows[] = {{"", 0}, {"12x", 0}, {"-1", 0}, {" 1", 0}, {"99999999999999999999", 0}, {"4294967295", 0}, {"1", 1}};
    for (const Row& row : rows) {
        // The real user is root unless the row pretends an ordinary process.
        uid_t real = row.effective;
        SetPlatformUserIDsForTesting(real, row.effective);
        FakeEnvironment()["PKEXEC_UID"] = row.value;
        std::string expected = HomeOf(real);
        if (row.effective != 0 && expected.empty())
            continue;
        EXPECT_EQ(std::string(GetAppleSandboxedHomeDirectory().GetCString()), expected) << "PKEXEC_UID='" << row.value << "'";
    }
}

// A test that pretends root or an ordinary user changes the one answer and nothing of whom the
// process acts for: pretending a user keeps the real user (and its folders), pretending root acts
// for nobody unless a variable names somebody.
TEST_P(CXPlatformGlueRootOrUserTest, PretendingRootOrAUserChangesOnlyWhetherTheProcessRunsAsRoot)
{
    const int root = GetParam();
    SetRunningAsRootForTesting(root);
    EXPECT_EQ(IsRunningAsRoot(), root == 1);
    EXPECT_EQ(GetInvokingUserID(), root ? 0u : getuid());
    EXPECT_FALSE(IsActingForAnotherUser());
    SetRunningAsRootForTesting(-1);
    EXPECT_EQ(IsRunningAsRoot(), geteuid() == 0);
    // A user's TMPDIR is believed; root keeps its own private folder whatever TMPDIR says.
    if (root && geteuid() != 0)
        GTEST_SKIP() << "root's own private folder needs root";
    SetRunningAsRootForTesting(root);
    FakeEnvironment()["TMPDIR"] = m_scratch / "chosen";
    EXPECT_EQ(std::string(CXFileSystem_GetTempFolderPath().GetCString()), root ? m_scratch / "kolm-0" : m_scratch / "chosen");
    FakeEnvironment().clear();
    SetRunningAsRootForTesting(-1);
}

INSTANTIATE_TEST_SUITE_P(Pretending, CXPlatformGlueRootOrUserTest, ::testing::Values(0, 1), RootOrUserName);

// ---------------------------------------------------------------------------------------------
// Temporary folder

TEST_F(CXPlatformGlueTest, TmpdirIsTakenAsItIs)
{
    SetRunningAsRootForTesting(0);
    FakeEnvironment()["TMPDIR"] = "/var/tmp/mine";
    EXPECT_STREQ(CXFileSystem_GetTempFolderPath().GetCString(), "/var/tmp/mine");
}

// Looking for the private folder makes nothing: a run that ends early leaves no trace of it.
class CXPlatformGluePrivateFolderTest : public CXPlatformGlueTest, public ::testing::WithParamInterface<int> {};

TEST_P(CXPlatformGluePrivateFolderTest, LookingForThePrivateFolderMakesNothing)
{
    const int root = GetParam();
    if (root && geteuid() != 0)
        GTEST_SKIP() << "root's own private folder needs root";
    SetRunningAsRootForTesting(root);
    const std::string expected = m_scratch / ("kolm-" + std::to_string(root ? 0 : getuid()));
    EXPECT_STREQ(CXFileSystem_GetTempFolderPath(false).GetCString(), "");
    EXPECT_FALSE(std::filesystem::exists(expected));
    EXPECT_EQ(std::string(CXFileSystem_GetTempFolderPath().GetCString()), expected);
    EXPECT_EQ(std::string(CXFileSystem_GetTempFolderPath(false).GetCString()), expected) << "found once made";
    ASSERT_EQ(rmdir(expected.c_str()), 0);
    SetRunningAsRootForTesting(-1);
}

INSTANTIATE_TEST_SUITE_P(Pretending, CXPlatformGluePrivateFolderTest, ::testing::Values(0, 1), RootOrUserName);

TEST_F(CXPlatformGlueTest, WithoutTmpdirAPrivateFolderIsMade)
{
    std::string expected = m_scratch / ("kolm-" + std::to_string(getuid()));
    EXPECT_EQ(std::string(CXFileSystem_GetTempFolderPath().GetCString()), expected);
    struct stat st;
    ASSERT_EQ(lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());

    // Found again, and made private again when somebody loosened it.
    ASSERT_EQ(chmod(expected.c_str(), 0755), 0);
    EXPECT_EQ(std::string(CXFileSystem_GetTempFolderPath().GetCString()), expected);
    ASSERT_EQ(lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A root instance acting for a user keeps its temporary files (its log among them) in root's own
// folder: a folder of the user's could be swapped between a check and a write.
TEST_F(CXPlatformGlueTest, RootInstanceKeepsItsTemporaryFilesInAFolderOfRootsOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of root's needs root";
    const std::string users = m_scratch / "kolm-4242";
    ASSERT_EQ(mkdir(users.c_str(), 0700), 0);
    ASSERT_EQ(chown(users.c_str(), 4242, 4242), 0);
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
        FakeEnvironment().clear();
        FakeEnvironment()[variable] = "4242";
        FakeEnvironment()["TMPDIR"] = users; // the user's own choice is not root's
        SetPlatformUserIDsForTesting(0, 0);
        const std::string expected = m_scratch / "kolm-0";
        EXPECT_EQ(std::string(CXFileSystem_GetTempFolderPath().GetCString()), expected) << variable;
        struct stat st;
        ASSERT_EQ(lstat(expected.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(users));

    // A folder of root's name that the user made first is refused, not used.
    ASSERT_EQ(rmdir((m_scratch / "kolm-0").c_str()), 0);
    ASSERT_EQ(mkdir((m_scratch / "kolm-0").c_str(), 0700), 0);
    ASSERT_EQ(chown((m_scratch / "kolm-0").c_str(), 4242, 4242), 0);
    EXPECT_STREQ(CXFileSystem_GetTempFolderPath().GetCString(), "");

    // The user's own instance keeps its own folder.
    FakeEnvironment().clear();
    SetPlatformUserIDsForTesting(4242, 4242);
    EXPECT_EQ(std::string(CXFileSystem_GetTempFolderPath().GetCString()), users);
}

// The one rule for the places a process could take from its environment: an ordinary user's process
// believes the variables (absolute ones), root believes none of them, whoever it acts for. su -m and
// su -p hand root a user's HOME and XDG folders without any SUDO_ variable: root then keeps its own
// home from the password database, and under sudo or pkexec the invoking user's.
TEST_F(CXPlatformGlueTest, RootTakesNoPlaceFromTheEnvironment)
{
    const std::string users = "/home/someone";
    struct Row {
        const char* name;
        CXUserPlace place;
        std::string userAnswer; // with every variable set as below
        std::string userDefault; // with HOME alone
        const char* belowHome; // root's answer below the password database's home; null: none
    };
    const Row rows[] = {
        {"Home", CXUserPlace::Home, users, users, ""},
        {"Config", CXUserPlace::Config, "/x/config", users + "/.config", "/.config"},
        {"Data", CXUserPlace::Data, "/x/data", users + "/.local/share", "/.local/share"},
        {"State", CXUserPlace::State, "/x/state", users + "/.local/state", "/.local/state"},
        {"Cache", CXUserPlace::Cache, "/x/cache", users + "/.cache", "/.cache"},
        {"Runtime", CXUserPlace::Runtime, "/x/runtime", "", nullptr},
    };
    auto setAll = [&] {
        FakeEnvironment().clear();
        FakeEnvironment()["HOME"] = users;
        FakeEnvironment()["XDG_CONFIG_HOME"] = "/x/config";
        FakeEnvironment()["XDG_DATA_HOME"] = "/x/data";
        FakeEnvironment()["XDG_STATE_HOME"] = "/x/state";
        FakeEnvironment()["XDG_CACHE_HOME"] = "/x/cache";
        FakeEnvironment()["XDG_RUNTIME_DIR"] = "/x/runtime";
        FakeEnvironment()["XDG_DATA_DIRS"] = "/x/share:/usr/share";
        FakeEnvironment()["TMPDIR"] = users + "/tmp";
    };
    const uid_t other = 1; // a user with a password entry on every system (daemon)
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setAll();
        SetRunningAsRootForTesting(0);
        EXPECT_EQ(std::string(GetUserPlace(row.place).GetCString()), row.userAnswer) << "a user's own choice";
        FakeEnvironment().clear();
        FakeEnvironment()["HOME"] = users;
        FakeEnvironment()["XDG_CONFIG_HOME"] = "relative";
        EXPECT_EQ(std::string(GetUserPlace(row.place).GetCString()), row.userDefault) << "below the user's HOME";

        // Root on its own (su -m, su -p: the user's whole environment, no SUDO_ variable).
        setAll();
        SetRunningAsRootForTesting(1);
        const std::string rootsHome = HomeOf(0);
        EXPECT_EQ(std::string(GetUserPlace(row.place).GetCString()), row.belowHome ? rootsHome + row.belowHome : "");
        // Root acting for a user through sudo or pkexec (in that user's login session): that user's
        // password-database home.
        const CXTestLoginSession login(other);
        CX_ASSERT_LOGIN_SESSION(login);
        for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
            setAll();
            FakeEnvironment()[variable] = std::to_string(other);
            if (HomeOf(other).empty() || HomeOf(other)[0] != '/')
                continue;
            EXPECT_EQ(std::string(GetUserPlace(row.place).GetCString()), row.belowHome ? HomeOf(other) + row.belowHome : "")
                << variable;
        }
    }
    // The system's data folders, and the temporary folder.
    setAll();
    SetRunningAsRootForTesting(0);
    EXPECT_STREQ(GetUserPlace(CXUserPlace::SystemData).GetCString(), "/x/share:/usr/share");
    EXPECT_EQ(std::string(CXFileSystem_GetTempFolderPath().GetCString()), users + "/tmp");
    SetRunningAsRootForTesting(1);
    EXPECT_STREQ(GetUserPlace(CXUserPlace::SystemData).GetCString(), "/usr/local/share:/usr/share");
    if (geteuid() == 0) { // root's own private folder needs root
        EXPECT_EQ(std::string(CXFileSystem_GetTempFolderPath().GetCString()), m_scratch / "kolm-0");
    }
}

// Runs work in a forked child, which writes what it has to say to the descriptor it is given and
// answers its exit code; true when the child ended with 0, with what it said.
bool SaidByAChild(const std::function<int(int out)>& work, std::string& said)
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        _exit(work(ends[1]));
    }
    close(ends[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The environment a program with root's rights makes for itself, in a child of the test (it is the
// process's own), as the names and values it ends with.
// prepare, when given, runs in the child first (and may fail it with an exit code other than 0).
std::map<std::string, std::string> RootsEnvironmentAfter(const std::map<std::string, std::string>& given,
                                                          CXRootEnvironment kind,
                                                          const std::function<int()>& prepare = nullptr)
{
    std::map<std::string, std::string> after;
    std::string text;
    const bool ended = SaidByAChild(
        [&](int out) {
            if (prepare)
                if (const int failed = prepare(); failed != 0)
                    return failed;
            (void)clearenv();
            for (const auto& [name, value] : given)
                setenv(name.c_str(), value.c_str(), 1);
            MakeRootsEnvironment(kind);
            std::string made;
            for (char** entry = environ; entry && *entry; ++entry)
                made += std::string(*entry) + '\0';
            return write(out, made.data(), made.size()) == static_cast<ssize_t>(made.size()) ? 0 : 1;
        },
        text);
    if (!ended)
        return after;
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        const std::string entry = text.substr(start, end - start);
        after[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    return after;
}

// su -m, su -p and sudo -E hand root a user's whole environment, and the libraries a program uses
// read their settings, plug-ins and cache folders from places its variables name: the toolkit's
// logging rules from XDG_CONFIG_DIRS, fontconfig its configuration (and the cache folders that names)
// from FONTCONFIG_FILE. A program with root's rights keeps what it needs, checked for its kind, and
// makes root's own places; nothing else survives, whatever its name.
TEST_F(CXPlatformGlueTest, ARootProgramsEnvironmentIsMadeFromWhatItNeeds)
{
    const std::map<std::string, std::string> users = {
        // Places.
        {"HOME", "/home/someone"}, {"XDG_CONFIG_HOME", "/home/someone/.config"}, {"XDG_DATA_HOME", "/home/someone/data"},
        {"XDG_STATE_HOME", "/home/someone/state"}, {"XDG_CACHE_HOME", "/home/someone/cache"},
        {"XDG_RUNTIME_DIR", "/run/user/4242"}, {"XDG_DATA_DIRS", "/home/someone/share"},
        {"XDG_CONFIG_DIRS", "/home/someone/xdg"}, {"TMPDIR", "/home/someone/tmp"}, {"PATH", "/home/someone/bin:/usr/bin"},
        // The toolkit's settings and plug-ins.
        {"QT_PLUGIN_PATH", "/home/someone/plugins"}, {"QT_QPA_PLATFORM_PLUGIN_PATH", "/home/someone/plugins"},
        {"QT_LOGGING_RULES", "*.debug=true"}, {"QT_QPA_PLATFORMTHEME", "gtk3"}, {"QT_STYLE_OVERRIDE", "fusion"},
        {"QT_DEBUG_PLUGINS", "1"}, {"QT_IM_MODULE", "ibus"}, {"QT_XKB_CONFIG_ROOT", "/home/someone/xkb"},
        {"XCURSOR_PATH", "/home/someone/cursors"}, {"XCURSOR_THEME", "../../home/someone/theme"}, {"SESSION_MANAGER", "local/host:@/tmp/.ICE-unix/1"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/4242/bus"}, {"WAYLAND_DISPLAY", "/run/user/4242/wayland-0"},
        // Fontconfig's.
        {"FONTCONFIG_FILE", "/home/someone/fonts.conf"}, {"FONTCONFIG_PATH", "/home/someone/fontconfig"},
        {"FONTCONFIG_SYSROOT", "/home/someone"}, {"FC_DEBUG", "1"},
        // The C library's, the loader's and the TLS library's.
        {"LOCPATH", "/home/someone/locale"}, {"GCONV_PATH", "/home/someone/gconv"}, {"TZ", ":/home/someone/zone"},
        {"LD_PRELOAD", "/home/someone/evil.so"}, {"LD_LIBRARY_PATH", "/home/someone/lib"},
        {"OPENSSL_CONF", "/home/someone/openssl.cnf"}, {"SSL_CERT_FILE", "/home/someone/ca.pem"},
        {"https_proxy", "http://127.0.0.1:1"}, {"HOSTALIASES", "/home/someone/hosts"},
        // What is kept when it is of its kind.
        {"LANGUAGE", "de:en"}, {"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "/home/someone/locale/evil"},
        {"LC_ALL", "../../home/someone/x"}, {"PKEXEC_UID", "4242"}, {"SUDO_UID", "12; rm -rf /"},
        {"DISPLAY", ":7"}, {"XAUTHORITY", "/home/someone/.Xauthority"}, {"QT_QPA_PLATFORM", "vnc:port=5900"},
    };
    SetAccountHomeForTesting(0, "/roots/home");
    const std::map<std::string, std::string> rootsPlaces = {
        {"HOME", "/roots/home"},
        {"XDG_CONFIG_HOME", "/roots/home/.config"},
        {"XDG_DATA_HOME", "/roots/home/.local/share"},
        {"XDG_STATE_HOME", "/roots/home/.local/state"},
        {"XDG_CACHE_HOME", "/roots/home/.cache"},
        {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
        {"LANGUAGE", "de:en"},
        {"LANG", "de_DE.UTF-8"},
        {"PKEXEC_UID", "4242"},
    };
    struct Row {
        const char* name;
        CXRootEnvironment kind;
        std::map<std::string, std::string> given;
        std::map<std::string, std::string> more; // kept besides root's places
    } rows[] = {
        // A window is given no bus of anybody's choosing: neither the session's nor the reader's (outside
        // root's own login session, none at all), and no cookie file a variable names (the X library
        // takes root's own, in root's home). Nor does a pointer theme the display names need pinning:
        // root draws on no display but its own.
        {"AWindow",
         CXRootEnvironment::Window,
         users,
         {{"DISPLAY", ":7"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"AT_SPI_BUS_ADDRESS", "disabled:"}}},
        {"AReadersWayToTheWindow",
         CXRootEnvironment::Window,
         {{"AT_SPI_BUS_ADDRESS", "unix:path=/run/user/4242/at-spi/bus"}, {"QT_ACCESSIBILITY", "1"},
          {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1 --evil"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x y"},
          {"LANGUAGE", "de:en"}, {"LANG", "de_DE.UTF-8"}, {"PKEXEC_UID", "4242"}},
         {{"AT_SPI_BUS_ADDRESS", "disabled:"}, {"QT_ACCESSIBILITY", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}}},
        {"NoWindow", CXRootEnvironment::NoWindow, users, {}},
        {"TheToolkitsPlatformForRoot",
         CXRootEnvironment::Window,
         {{"QT_QPA_PLATFORM", "offscreen"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"LANGUAGE", "de:en"},
          {"LANG", "de_DE.UTF-8"}, {"PKEXEC_UID", "4242"}},
         {{"QT_QPA_PLATFORM", "offscreen"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
          {"AT_SPI_BUS_ADDRESS", "disabled:"}}},
        {"AWindowWithoutABus",
         CXRootEnvironment::Window,
         {{"DISPLAY", ":7"}, {"LANGUAGE", "de:en"}, {"LANG", "de_DE.UTF-8"}, {"PKEXEC_UID", "4242"}},
         {{"DISPLAY", ":7"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"AT_SPI_BUS_ADDRESS", "disabled:"}}},
        // Addresses that would start or read something with root's rights, or connect to a bus of a
        // user's choosing, are never handed on.
        {"ABusThatStartsSomething",
         CXRootEnvironment::Window,
         {{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}, {"AT_SPI_BUS_ADDRESS", "unix:path=/x;unixexec:path=/home/someone/evil"},
          {"LANGUAGE", "de:en"}, {"LANG", "de_DE.UTF-8"}, {"PKEXEC_UID", "4242"}},
         {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"AT_SPI_BUS_ADDRESS", "disabled:"}}},
        {"ABusThatReadsAFile",
         CXRootEnvironment::Window,
         {{"DBUS_SESSION_BUS_ADDRESS", "nonce-tcp:host=localhost,port=1,noncefile=/home/someone/fifo"},
          {"AT_SPI_BUS_ADDRESS", "nonce-tcp:host=localhost,port=1,noncefile=/root/secret"},
          {"LANGUAGE", "de:en"}, {"LANG", "de_DE.UTF-8"}, {"PKEXEC_UID", "4242"}},
         {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"AT_SPI_BUS_ADDRESS", "disabled:"}}},
        {"BusesThatAreThere",
         CXRootEnvironment::Window,
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/4242/bus;tcp:host=localhost,port=4000"},
          {"AT_SPI_BUS_ADDRESS", "unix:path=/run/user/4242/at-spi/bus"},
          {"LANGUAGE", "de:en"}, {"LANG", "de_DE.UTF-8"}, {"PKEXEC_UID", "4242"}},
         {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"AT_SPI_BUS_ADDRESS", "disabled:"}}},
        {"NoWindowNoBus", CXRootEnvironment::NoWindow, {{"LANGUAGE", "de:en"}, {"LANG", "de_DE.UTF-8"}, {"PKEXEC_UID", "4242"}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::map<std::string, std::string> expected = rootsPlaces;
        expected.insert(row.more.begin(), row.more.end());
        std::map<std::string, std::string> after = RootsEnvironmentAfter(row.given, row.kind);
        // A sanitizer build's own options are its runtime's, not the program's.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
            after.erase(name);
        EXPECT_EQ(after, expected);
    }
    ForgetAccountHomesForTesting();
}

// What a window of root's is given as its buses, for each login session it may run in and each way
// root's own runtime folder may be laid out, whatever root was handed: a user's shell sitting in root's
// session (su - USER typed in root's terminal, then su -m) hands root the addresses that user chose,
// a bus of the user's that would answer with anything, and a path in a file system of the user's that
// never answers a look-up. The only bus ever named is root's own session bus, in root's own session,
// when its socket is root's in a folder only root writes (the reader's bus stays "disabled:" until that
// bus is asked: RootsWindowIsToldTheReadersBusRootsOwnBusNames). The runtime folder goes the same way:
// root's own, in root's own session, when only root writes in it (root's compositor's socket is found
// there), never the one root was handed. Each row lays its own /run in a mount namespace of the child
// that makes the environment.
TEST_F(CXPlatformGlueTest, ARootWindowsOnlyBusIsRootsOwnInRootsOwnSession)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "login sessions, mounts and root's own sockets need root";
    // A file system that never answers: mounted on /dev/fuse, whose requests nobody reads. A look-up in
    // it waits until this test lets go of the device (the watch below, or the test's end).
    const std::string silent = m_scratch / "silent";
    ASSERT_EQ(mkdir(silent.c_str(), 0755), 0);
    // The device is let go of (which ends every wait in the file system) far past what making an
    // environment takes on a loaded machine, or as the test ends.
    struct SilentFileSystem {
        int fd = -1;
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false, letGo = false;
        std::thread watch;
        ~SilentFileSystem()
        {
            if (watch.joinable()) {
                {
                    const std::lock_guard<std::mutex> guard(mutex);
                    done = true;
                }
                changed.notify_all();
                watch.join();
            } else if (fd >= 0) {
                close(fd);
            }
        }
    } fileSystem;
    fileSystem.fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fileSystem.fd < 0)
        GTEST_SKIP() << "no /dev/fuse: " << strerror(errno);
    const int fuse = fileSystem.fd;
    const std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    if (mount("kolm-silent", silent.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        GTEST_SKIP() << "no file system on /dev/fuse: " << strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { (void)umount2(path.c_str(), MNT_DETACH); }
    } unmount{silent};
    fileSystem.watch = std::thread([&fileSystem] {
        std::unique_lock<std::mutex> lock(fileSystem.mutex);
        if (!fileSystem.changed.wait_for(lock, std::chrono::minutes(2), [&] { return fileSystem.done; }))
            fileSystem.letGo = true;
        close(fileSystem.fd);
        fileSystem.fd = -1;
    });
    const std::map<std::string, std::string> handed = {
        {"DISPLAY", ":7"},
        {"QT_ACCESSIBILITY", "1"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + silent + "/bus"},
        {"AT_SPI_BUS_ADDRESS", "unixexec:path=/home/someone/evil.sh"},
        {"XAUTHORITY", silent + "/cookie"},
        {"XCURSOR_PATH", silent},
        {"XDG_RUNTIME_DIR", silent},
        {"LANGUAGE", "de:en"},
        {"PKEXEC_UID", "4242"},
    };
    enum class Bus { RootsSocket, None, AUsersSocket, AUsersListener, ALinkToRootsSocket, AFolderOthersWrite, AFile };
    const struct {
        const char* name;
        uid_t session;
        Bus bus;
        bool rootsOwn;    // root's own bus is named
        bool rootsFolder; // root's own runtime folder is named, where root's compositor's socket lies
    } rows[] = {
        {"RootsSessionRootsBus", 0, Bus::RootsSocket, true, true},
        {"RootsSessionNoBus", 0, Bus::None, false, true},
        {"RootsSessionAUsersSocket", 0, Bus::AUsersSocket, false, true},
        // Root's socket, on which a user's process listens (handed the listening socket, say).
        {"RootsSessionAUsersListener", 0, Bus::AUsersListener, false, true},
        {"RootsSessionALinkToRootsSocket", 0, Bus::ALinkToRootsSocket, false, true},
        {"RootsSessionAFolderOthersWrite", 0, Bus::AFolderOthersWrite, false, false},
        {"RootsSessionAFile", 0, Bus::AFile, false, true},
        {"NoSessionRootsBus", CXTestLoginSession::kUnset, Bus::RootsSocket, false, false},
        {"AUsersSessionRootsBus", 4242, Bus::RootsSocket, false, false},
    };
    SetAccountHomeForTesting(0, "/roots/home");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CXTestLoginSession login(row.session);
        CX_ASSERT_LOGIN_SESSION(login);
        const auto layRun = [&]() -> int {
            close(fuse); // the test's alone: the device is let go of by the test
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
                mkdir("/run/user", 0755) != 0 || mkdir("/run/user/0", 0700) != 0 || mkdir("/run/elsewhere", 0700) != 0)
                return 10;
            if (row.bus == Bus::AFolderOthersWrite && chmod("/run/user/0", 0777) != 0)
                return 11;
            const auto bindSocket = [](const char* path, uid_t owner) {
                sockaddr_un where{};
                where.sun_family = AF_UNIX;
                snprintf(where.sun_path, sizeof where.sun_path, "%s", path);
                const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && listen(fd, 1) == 0 &&
                       chown(path, owner, owner) == 0;
            };
            // Bound by root (the file is root's), listened on by a process of user 4242's.
            const auto bindUsersListener = [](const char* path) {
                sockaddr_un where{};
                where.sun_family = AF_UNIX;
                snprintf(where.sun_path, sizeof where.sun_path, "%s", path);
                const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                int ready[2];
                if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || pipe(ready) != 0)
                    return false;
                const pid_t listener = fork();
                if (listener == 0) {
                    // Set after the change of identity, which clears it.
                    if (setresgid(4242, 4242, 4242) != 0 || setresuid(4242, 4242, 4242) != 0 ||
                        prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() == 1 || listen(fd, 4) != 0)
                        _exit(1);
                    (void)!write(ready[1], "r", 1);
                    pause();
                    _exit(0);
                }
                close(ready[1]);
                close(fd);
                char byte = 0;
                const bool listening = listener > 0 && read(ready[0], &byte, 1) == 1;
                close(ready[0]);
                return listening;
            };
            bool laid = true;
            switch (row.bus) {
            case Bus::RootsSocket:
            case Bus::AFolderOthersWrite: laid = bindSocket("/run/user/0/bus", 0); break;
            case Bus::None: break;
            case Bus::AUsersSocket: laid = bindSocket("/run/user/0/bus", 4242); break;
            case Bus::AUsersListener: laid = bindUsersListener("/run/user/0/bus"); break;
            case Bus::ALinkToRootsSocket:
                laid = bindSocket("/run/elsewhere/bus", 0) && symlink("/run/elsewhere/bus", "/run/user/0/bus") == 0;
                break;
            case Bus::AFile: {
                const int fd = open("/run/user/0/bus", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                laid = fd >= 0 && close(fd) == 0;
                break;
            }
            }
            return laid ? 0 : 12;
        };
        const std::map<std::string, std::string> after = RootsEnvironmentAfter(handed, CXRootEnvironment::Window, layRun);
        ASSERT_FALSE(after.empty()) << "the environment was not made";
        std::map<std::string, std::string> buses;
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"})
            if (const auto found = after.find(name); found != after.end())
                buses[name] = found->second;
        const std::map<std::string, std::string> expected =
            row.rootsOwn ? std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus"},
                                                              {"AT_SPI_BUS_ADDRESS", "disabled:"}}
                         : std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                                              {"AT_SPI_BUS_ADDRESS", "disabled:"}};
        EXPECT_EQ(buses, expected);
        const auto runtime = after.find("XDG_RUNTIME_DIR");
        EXPECT_EQ(runtime == after.end() ? std::string("(none)") : runtime->second,
                  row.rootsFolder ? "/run/user/0" : "(none)");
        // Nothing of what a user handed is left for a library to follow.
        for (const auto& [name, value] : after)
            EXPECT_EQ(value.find(silent), std::string::npos) << name << "=" << value;
        EXPECT_EQ(after.count("XAUTHORITY"), 0u);
        EXPECT_EQ(after.count("XCURSOR_PATH"), 0u);
    }
    ForgetAccountHomesForTesting();
    {
        const std::lock_guard<std::mutex> guard(fileSystem.mutex);
        fileSystem.done = true;
    }
    fileSystem.changed.notify_all();
    fileSystem.watch.join();
    EXPECT_FALSE(fileSystem.letGo) << "making root's environment waited on a file system of a user's";
}

// What the toolkit of root's window is told as the reader's bus, just before it starts: in root's own
// login session, what root's own session bus names, when it is a socket of root's; there too, nothing
// when the bus answers wrongly (an error whose name and words carry line ends, which the log shows
// escaped on one line); outside root's session, nothing, and no bus is asked. Each row lays its own /run
// in a mount namespace of the child that makes the environment, with a stand-in of root's session bus.
TEST_F(CXPlatformGlueTest, RootsWindowIsToldTheReadersBusRootsOwnBusNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "login sessions, mounts and root's own sockets need root";
    const std::string a11y = "unix:path=/run/user/0/a11y,guid=0123456789abcdef0123456789abcdef";
    const struct {
        const char* name;
        uid_t session;
        CXTestStandInBus::Answers answers;
        std::string told;
        const char* logged; // a part of the line the log says; empty: no line
        size_t calls;       // how many calls root's bus was asked
    } rows[] = {
        {"RootsSessionAReaderIsOn", 0, {true, a11y, "", ""}, a11y, "Root's window is read on the accessibility bus unix:path=", 4},
        {"RootsSessionAnErrorWithLineEnds", 0, {true, "", "org.a11y.Error\nRoot's window is read", "a\r\nb"}, "disabled:",
         "Root's window is read by no screen reader: root's session bus answered GetAddress with the error "
         "'org.a11y.Error\\x0aRoot\\x27s window is read': 'a\\x0d\\x0ab'",
         4},
        {"AUsersSession", 4242, {true, a11y, "", ""}, "disabled:", "", 0},
        {"NoSession", CXTestLoginSession::kUnset, {true, a11y, "", ""}, "disabled:", "", 0},
    };
    SetAccountHomeForTesting(0, "/roots/home");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CXTestLoginSession login(row.session);
        CX_ASSERT_LOGIN_SESSION(login);
        std::string said;
        const bool ended = SaidByAChild(
            [&](int out) {
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
                    mkdir("/run/user", 0755) != 0 || mkdir("/run/user/0", 0700) != 0)
                    return 10;
                // The child's own: it ends with the child.
                auto* bus = new CXTestStandInBus("/run/user/0/bus", CXTestStandInBus::Behaviour::Answers, row.answers);
                sockaddr_un where{};
                where.sun_family = AF_UNIX;
                snprintf(where.sun_path, sizeof where.sun_path, "/run/user/0/a11y");
                const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
                if (!bus->Ready() || listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
                    listen(listener, 4) != 0)
                    return 11;
                (void)clearenv();
                setenv("DISPLAY", ":7", 1);
                MakeRootsEnvironment(CXRootEnvironment::Window);
                static std::string s_lines;
                g_CXDebugConsoleOutputCallback = [](const char* line) { s_lines += std::string(line) + '\n'; };
                TellRootsToolkitTheReadersBus();
                g_CXDebugConsoleOutputCallback = nullptr;
                const char* told = getenv("AT_SPI_BUS_ADDRESS");
                const std::string report = std::string(told ? told : "(none)") + '\0' + std::to_string(bus->Calls().size()) +
                                           '\0' + s_lines;
                return write(out, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 12;
            },
            said);
        ASSERT_TRUE(ended) << said;
        const size_t first = said.find('\0'), second = said.find('\0', first + 1);
        ASSERT_NE(second, std::string::npos) << said;
        EXPECT_EQ(said.substr(0, first), row.told);
        EXPECT_EQ(said.substr(first + 1, second - first - 1), std::to_string(row.calls)) << "calls asked of root's bus";
        const std::string lines = said.substr(second + 1);
        if (*row.logged) {
            EXPECT_NE(lines.find(row.logged), std::string::npos) << lines;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << "one line, whatever the bus said:\n" << lines;
        } else {
            EXPECT_EQ(lines, "");
        }
    }
    ForgetAccountHomesForTesting();
}

// Whom root acts for: the user PKEXEC_UID names, else SUDO_UID, when the login session the process
// runs in is that user's. su -m and su -p keep the variables a user set in the shell su was typed
// into: named alone (no session, or another user's), a user is nobody root acts for. Named by
// nobody, root acts for the owner of its session.
TEST_F(CXPlatformGlueTest, InvokingUserComesFromPkexecElseSudoWhenTheLoginUserAgrees)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "placing the process in other users' sessions needs root";
    constexpr uid_t kUnset = CXTestLoginSession::kUnset;
    struct Row {
        const char* name;
        const char* pkexec;
        const char* sudo;
        uid_t effective;
        uid_t login;
        uid_t expected;
    };
    const Row rows[] = {
        {"Pkexec", "4242", nullptr, 0, 4242, 4242},
        {"Sudo", nullptr, "4343", 0, 4343, 4343},
        {"PkexecFirst", "4242", "4343", 0, 4242, 4242},
        // A variable that names nobody readable proves nothing, not even the session's owner.
        {"MalformedSudo", nullptr, "43x", 0, 4242, 0},
        {"OrdinaryProcessBelievesNeither", "4242", "4343", 1000, 4242, 1000},
        // Nobody named (su typed into the user's terminal): the session's owner.
        {"Neither", nullptr, nullptr, 0, 4242, 4242},
        {"NeitherWithoutALoginUser", nullptr, nullptr, 0, kUnset, 0},
        {"SudoWithoutALoginUser", nullptr, "4242", 0, kUnset, 0},
        {"PkexecWithoutALoginUser", "4242", nullptr, 0, kUnset, 0},
        {"SudoForASecondUser", nullptr, "4545", 0, 4242, 0},
        {"PkexecForASecondUser", "4545", nullptr, 0, 4242, 0},
        {"PkexecForgedSudoAgrees", "4545", "4242", 0, 4242, 0},
        {"RootsOwnLogin", nullptr, "0", 0, 0, 0},
        // A variable that names root or no user has root act for itself, never for the session's owner.
        {"SudoNamesRootInAUsersSession", nullptr, "0", 0, 4242, 0},
        {"SudoNamesNoUserInAUsersSession", nullptr, "4294967295", 0, 4242, 0},
        {"SudoEmptyInAUsersSession", nullptr, "", 0, 4242, 0},
        {"PkexecNamesRootBeforeSudo", "0", "4242", 0, 4242, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeEnvironment().clear();
        if (row.pkexec)
            FakeEnvironment()["PKEXEC_UID"] = row.pkexec;
        if (row.sudo)
            FakeEnvironment()["SUDO_UID"] = row.sudo;
        SetPlatformUserIDsForTesting(row.effective, row.effective);
        const CXTestLoginSession login(row.login);
        CX_ASSERT_LOGIN_SESSION(login);
        EXPECT_EQ(GetInvokingUserID(), row.expected);
        EXPECT_EQ(IsActingForAnotherUser(), row.effective == 0 && row.expected != 0);
        if (row.effective == 0) {
            EXPECT_EQ(GetUserRootActsFor(), row.expected);
        }
    }
}

// Whom root acts for, from every place a process may run in: only a control group that no process of
// the user's can make or leave (below /user.slice/user-UID.slice, a login session or the user's own
// manager) names the user, and only that user. The kernel's login user, unset or set by the caller to
// itself or to anybody else, changes nothing; a group a user makes below its own manager, shaped like
// another user's session, is the user's own.
TEST_F(CXPlatformGlueTest, RootActsOnlyForTheOwnerOfTheLoginSessionItRunsIn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "placing the process in other users' sessions and setting its login user need root";
    constexpr uid_t kCaller = 4242, kOther = 4545, kUnset = static_cast<uid_t>(-1);
    struct Group {
        const char* name;
        const char* path;
        uid_t owner; // whose the group is; kUnset: nobody's
    };
    const Group groups[] = {
        {"NoSession", "/", kUnset},
        {"AService", "/system.slice/cron.service", kUnset},
        {"CallersSession", "/user.slice/user-4242.slice/session-kolm.scope", kCaller},
        {"OthersSession", "/user.slice/user-4545.slice/session-3.scope", kOther},
        {"CallersManager", "/user.slice/user-4242.slice/user@4242.service/app.slice/terminal.scope", kCaller},
        // What the caller may make below its own manager, whose subtree is delegated to it.
        {"OthersSessionBelowCallersManager",
         "/user.slice/user-4242.slice/user@4242.service/user.slice/user-4545.slice/session-3.scope", kCaller},
        {"OthersSliceBelowCallersManager", "/user.slice/user-4242.slice/user@4242.service/user-4545.slice", kCaller},
        // Shapes no session manager makes.
        {"BelowASessionScope", "/user.slice/user-4545.slice/session-3.scope/inner", kUnset},
        {"AnotherUsersManagerInTheSlice", "/user.slice/user-4242.slice/user@4545.service/app.slice", kUnset},
        {"SliceAlone", "/user.slice/user-4545.slice", kUnset},
        {"SessionNotBelowUserSlice", "/machine.slice/user-4545.slice/session-3.scope", kUnset},
        {"EmptySessionName", "/user.slice/user-4545.slice/session-.scope", kUnset},
        {"RootsSession", "/user.slice/user-0.slice/session-1.scope", 0},
    };
    for (const Group& group : groups) {
        const CXTestLoginSession session{std::string(group.path)};
        CX_ASSERT_LOGIN_SESSION(session);
        for (const uid_t login : {kUnset, kCaller, kOther}) {
            const CXTestKernelLoginUser loginUser(login);
            ASSERT_TRUE(loginUser) << "the kernel did not set the login user: " << strerror(errno);
            for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
                for (const uid_t named : {kCaller, kOther}) {
                    SCOPED_TRACE(std::string(group.name) + ", login user " + std::to_string(static_cast<int>(login)) + ", " +
                                 variable + "=" + std::to_string(named));
                    FakeEnvironment().clear();
                    FakeEnvironment()[variable] = std::to_string(named);
                    SetPlatformUserIDsForTesting(0, 0);
                    EXPECT_EQ(GetUserRootActsFor(), named == group.owner ? named : 0u);
                    EXPECT_EQ(GetInvokingUserID(), named == group.owner ? named : 0u);
                }
            }
        }
    }
}

// The log line of a root that acts for nobody names what the control groups showed: two hierarchies
// that name sessions of two users are said to disagree (with both groups), never to show no login
// session. Each row lays its table over the process's own /proc/self/cgroup, in a child with a mount
// namespace of its own, and hears what the log says.
TEST_F(CXPlatformGlueTest, TheLogSaysWhatTheControlGroupsShowedWhenRootActsForNobody)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "laying a table over the process's own control groups needs root";
    const struct {
        const char* name;
        const char* table;
        const char* said;
    } rows[] = {
        {"NoSession", "0::/\n", "SUDO_UID names user 4242, but the process runs in no login session the system's session "
                                "manager made (control group '/')"},
        {"AnotherUsersSession", "0::/user.slice/user-4545.slice/session-3.scope\n",
         "but the process runs in the login session of user 4545 (control group '/user.slice/user-4545.slice/session-3.scope')"},
        {"HierarchiesDisagree",
         "9:name=systemd:/user.slice/user-4545.slice/session-3.scope\n0::/user.slice/user-4242.slice/session-kolm.scope\n",
         "but the control-group hierarchies name login sessions of two users "
         "('/user.slice/user-4545.slice/session-3.scope' and '/user.slice/user-4242.slice/session-kolm.scope')"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string table = m_scratch / (std::string(row.name) + ".cgroup");
        {
            FILE* out = fopen(table.c_str(), "w");
            ASSERT_NE(out, nullptr);
            fputs(row.table, out);
            fclose(out);
        }
        std::string said;
        const bool ended = SaidByAChild(
            [&](int out) {
                static int s_out = -1;
                s_out = out;
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount(table.c_str(), "/proc/self/cgroup", nullptr, MS_BIND, nullptr) != 0)
                    return 3;
                g_CXDebugConsoleOutputCallback = +[](const char* line) { (void)!write(s_out, line, strlen(line)); };
                FakeEnvironment().clear();
                FakeEnvironment()["SUDO_UID"] = "4242";
                SetPlatformUserIDsForTesting(0, 0);
                return GetUserRootActsFor() == 0 ? 0 : 4;
            },
            said);
        ASSERT_TRUE(ended) << "the child did not end with 0";
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        if (std::string(row.name) == "HierarchiesDisagree") {
            EXPECT_EQ(said.find("no login session"), std::string::npos) << said;
        }
    }
}

TEST_F(CXPlatformGlueTest, PlantedLinkOrForeignFolderIsRefused)
{
    std::string target = m_scratch / "target";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    std::string planted = m_scratch / ("kolm-" + std::to_string(getuid()));
    ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    EXPECT_STREQ(CXFileSystem_GetTempFolderPath().GetCString(), "");
    struct stat st;
    ASSERT_EQ(lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the link's target must not be touched";

    // A folder of the same name that belongs to somebody else.
    std::string foreign = m_scratch / "kolm-4343";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    SetPlatformUserIDsForTesting(4343, 4343);
    EXPECT_STREQ(CXFileSystem_GetTempFolderPath().GetCString(), "");

    // A plain file of the same name.
    WriteFile(m_scratch / "kolm-4444", "x");
    SetPlatformUserIDsForTesting(4444, 4444);
    EXPECT_STREQ(CXFileSystem_GetTempFolderPath().GetCString(), "");
}

// ---------------------------------------------------------------------------------------------
// Volumes

TEST_F(CXPlatformGlueTest, VolumeListKeepsLocalFileSystemsInTableOrder)
{
    std::string disk = m_scratch / "root disk";
    std::string usb = m_scratch / "usb";
    std::string ram = m_scratch / "ram";
    for (const std::string& folder : {disk, usb, ram})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The block layer: sda1 on a fixed disk, sdb1 on a removable one.
    std::string sys = m_scratch / "sys";
    for (const char* folder : {"", "/block", "/devices", "/devices/sda", "/devices/sda/sda1", "/devices/sdb", "/devices/sdb/sdb1"})
        ASSERT_EQ(mkdir((sys + folder).c_str(), 0755), 0);
    WriteFile(sys + "/devices/sda/removable", "0\n");
    WriteFile(sys + "/devices/sda/sda1/partition", "1\n");
    WriteFile(sys + "/devices/sdb/removable", "1\n");
    WriteFile(sys + "/devices/sdb/sdb1/partition", "1\n");
    ASSERT_EQ(symlink("../devices/sda/sda1", (sys + "/block/8:1").c_str()), 0);
    ASSERT_EQ(symlink("../devices/sdb/sdb1", (sys + "/block/8:17").c_str()), 0);

    std::string escapedDisk = m_scratch / "root\\040disk";
    std::string table = "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                        "28 1 8:1 / " + escapedDisk + " rw,relatime - ext4 /dev/sda1 rw\n"
                        "33 28 0:52 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                        "30 28 8:17 / " + usb + " ro,relatime shared:5 master:1 - vfat /dev/sdb1 rw\n"
                        "31 28 0:50 / /net rw - nfs4 server:/export rw\n"
                        "34 28 0:53 / /share rw - cifs //server/share rw\n"
                        "not a mount line\n"
                        "35 28 0:54 / " + ram + " rw - tmpfs tmpfs rw\n";
    WriteFile(m_scratch / "mountinfo", table);
    SetVolumeSourcesForTesting((m_scratch / "mountinfo").c_str(), (sys + "/block").c_str());

    std::vector<CXPlatformVolumeInfo> list(3);
    CocoaGetFileSystemVolumeList(list);
    ASSERT_EQ(list.size(), 3u);

    EXPECT_EQ(std::string(list[0].m_mountPath.GetCString()), disk);
    EXPECT_TRUE(list[0].m_writable);
    EXPECT_FALSE(list[0].m_removable);
    EXPECT_FALSE(list[0].m_unmountable);
    EXPECT_STREQ(list[0].m_type.GetCString(), "ext4");
    EXPECT_STREQ(list[0].m_displayName.GetCString(), "root disk");
    EXPECT_STREQ(list[0].m_description.GetCString(), "/dev/sda1");
    EXPECT_GT(list[0].m_totalBytes, 0u);
    EXPECT_LE(list[0].m_freeBytes, list[0].m_totalBytes);

    EXPECT_EQ(std::string(list[1].m_mountPath.GetCString()), usb);
    EXPECT_FALSE(list[1].m_writable);
    EXPECT_TRUE(list[1].m_removable);
    EXPECT_TRUE(list[1].m_unmountable);
    EXPECT_STREQ(list[1].m_type.GetCString(), "vfat");

    EXPECT_EQ(std::string(list[2].m_mountPath.GetCString()), ram);
    EXPECT_STREQ(list[2].m_type.GetCString(), "tmpfs");
    EXPECT_FALSE(list[2].m_removable);

    // An empty table empties the list instead of leaving it stale.
    WriteFile(m_scratch / "mountinfo", "");
    CocoaGetFileSystemVolumeList(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(CXPlatformGlueTest, SystemVolumeListHoldsTheRootAndNoKernelFileSystems)
{
    std::vector<CXPlatformVolumeInfo> list;
    CocoaGetFileSystemVolumeList(list);
    bool root = false;
    for (const auto& volume : list) {
        EXPECT_STRNE(volume.m_type.GetCString(), "proc");
        EXPECT_STRNE(volume.m_type.GetCString(), "sysfs");
        EXPECT_STRNE(volume.m_type.GetCString(), "devpts");
        if (volume.m_mountPath == "/") {
            root = true;
            EXPECT_STREQ(volume.m_displayName.GetCString(), "/");
            EXPECT_GT(volume.m_totalBytes, 0u);
        }
    }
    EXPECT_TRUE(root);
}

// ---------------------------------------------------------------------------------------------
// Bundle version

TEST_F(CXPlatformGlueTest, BundleVersionIsTheFirstLineOfTheShippedFile)
{
    SetBundleVersionFolderForTesting(m_scratch.Path().c_str());
    EXPECT_STREQ(GetApplicationBundleVersion().GetCString(), "");
    ASSERT_EQ(mkdir((m_scratch / "data").c_str(), 0755), 0);
    WriteFile(m_scratch / "data/bundle-version", "2.4.1 \r\nnotes that follow\n");
    EXPECT_STREQ(GetApplicationBundleVersion().GetCString(), "2.4.1");
}

// A test executable that starts takes away the scratch control groups of one of its run that ended
// without taking them away itself (killed, or a process it started still in them), and leaves those of
// a running process id, those of another run (its own executables take them away), and every group of
// another name. The groups carry the run's name.
TEST(CXTestLoginSessionScratch, TheGroupsOfAnEndedExecutableGoAndThoseOfARunningOneStay)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "control groups are made by root";
    const std::string root = CXTestLoginSession::SessionFolder(CXTestLoginSession::kUnset);
    ASSERT_FALSE(root.empty()) << CXTestLoginSession(CXTestLoginSession::kUnset).Refusal();
    const std::string folder = root + "/kolm-sweep";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << strerror(errno);
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const pid_t running = fork();
    if (running == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(running, 0);
    ASSERT_TRUE(KolmTestRunForTesting && KolmTestRunForTesting() && *KolmTestRunForTesting());
    const std::string run = KolmTestRunForTesting();
    auto group = [&](pid_t pid) { return folder + "/" + CXTestLoginSession::ScratchGroupName(pid); };
    EXPECT_EQ(group(ended), folder + "/kolm-test-" + run + "-" + std::to_string(ended));
    auto exists = [](const std::string& path) { return access(path.c_str(), F_OK) == 0; };
    const std::string anotherRun = "/kolm-test-0ther" + run + "-" + std::to_string(ended);
    const std::string noRun = "/kolm-test-" + std::to_string(ended);
    const std::vector<std::string> others = {"/kolm-test-x", "/kolm-test-12ab", "/other", "/kolm-test-" + run + "-12ab",
                                             anotherRun, noRun};
    for (const std::string& made : {group(ended), group(ended) + "/user.slice", group(ended) + "/user.slice/user-7.slice",
                                    group(running), group(running) + "/user.slice"})
        ASSERT_EQ(mkdir(made.c_str(), 0755), 0) << made << ": " << strerror(errno);
    for (const std::string& other : others)
        ASSERT_EQ(mkdir((folder + other).c_str(), 0755), 0) << other << ": " << strerror(errno);

    CXTestLoginSession::RemoveGroupsOfEndedExecutables(folder);
    EXPECT_FALSE(exists(group(ended)));
    EXPECT_TRUE(exists(group(running) + "/user.slice"));
    for (const std::string& other : others)
        EXPECT_TRUE(exists(folder + other)) << other;

    // Once the process id has ended, its groups go too.
    kill(running, SIGKILL);
    ASSERT_EQ(waitpid(running, nullptr, 0), running);
    CXTestLoginSession::RemoveGroupsOfEndedExecutables(folder);
    EXPECT_FALSE(exists(group(running)));
    for (const std::string& other : others)
        EXPECT_EQ(rmdir((folder + other).c_str()), 0) << other << ": " << strerror(errno);
    EXPECT_EQ(rmdir(folder.c_str()), 0) << strerror(errno);
}
