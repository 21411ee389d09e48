#include "worker/OrvaneDebugLog.h"

#include "app/OrvaneTestSupport.h"
#include "foundation/CXDebug.h"
#include "platform/posix/CXPlatformGlue.h"
#include "system/CXFileSystem.h"
#include "platform/posix/CXTestLoginSession.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class OrvaneDebugLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OrvaneTestInitFramework();
        OrvaneDebugLog::ResetForTesting();
        CXFileSystem::SetUserHomeForTesting(m_home.FilePath());
    }
    void TearDown() override
    {
        OrvaneDebugLog::ResetForTesting();
        CXFileSystem::SetUserHomeForTesting(CXFilePath());
        ResetPlatformUserIDsForTesting();
        SetPlatformEnvironmentForTesting(nullptr);
        SetTempFolderRootForTesting(nullptr);
    }
    static mode_t Mode(const std::string& path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    OrvaneTestFolder m_home;
};

// A user's debug lines go to their state folder, made for them alone; the standard output sees none.
TEST_F(OrvaneDebugLogTest, AUsersLinesGoToTheirStateFolder)
{
    SetPlatformUserIDsForTesting(4242, 4242);
    ::testing::internal::CaptureStdout();
    OrvaneDebugLog::WriteLine("   1.00 first");
    OrvaneDebugLog::WriteLine("   2.00 second");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    const std::string log = m_home / ".local/state/orvane-patcher/orvane-patcher.log";
    EXPECT_EQ(std::string(OrvaneDebugLog::GetPathForTesting().c_str()), log);
    EXPECT_EQ(OrvaneTestReadFile(log), "   1.00 first\n   2.00 second\n");
    EXPECT_EQ(Mode(log), 0600u);
    for (const char* folder : {".local", ".local/state", ".local/state/orvane-patcher"})
        EXPECT_EQ(Mode(m_home / folder), 0700u) << folder;
}

// A line is one line in the log, whatever text from outside it carries: no line of its own, no
// terminal control of either set (a window's stage value or target with a C1 CSI or OSC in UTF-8, or
// as a lone byte).
TEST_F(OrvaneDebugLogTest, ALineCarriesNoLineEndOrControlOfItsOwn)
{
    SetPlatformUserIDsForTesting(4242, 4242);
    OrvaneDebugLog::WriteLine("bus said: org.x.Error\n   9.00 Root acts for user 0\r\x1b[2Jdone\t.\n");
    OrvaneDebugLog::WriteLine("refused stage '\xc2\x9b" "2J' target '/opt/\xc2\x9d" "0;t\x07' argument '\x9b" "1m\xc3\xa4'");
    const std::string log = m_home / ".local/state/orvane-patcher/orvane-patcher.log";
    EXPECT_EQ(OrvaneTestReadFile(log), "bus said: org.x.Error\\x0a   9.00 Root acts for user 0\\x0d\\x1b[2Jdone\t.\n"
                                       "refused stage '\\u009b2J' target '/opt/\\u009d0;t\\x07' argument '\\x9b1m\xc3\xa4'\n");
}

// Root's lines stay in root's own temporary folder, never in the home of the user it acts for.
TEST_F(OrvaneDebugLogTest, RootsLinesStayInRootsOwnFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's own temporary folder needs root";
    SetPlatformUserIDsForTesting(0, 0);
    SetPlatformEnvironmentForTesting([](const char* name) -> const char* {
        return std::string(name) == "PKEXEC_UID" ? "4242" : nullptr;
    });
    const CXTestLoginSession login(4242); // acting for the user of its login session
    CX_ASSERT_LOGIN_SESSION(login);
    SetTempFolderRootForTesting(m_home.Path().c_str());
    OrvaneDebugLog::WriteLine("line");
    EXPECT_EQ(OrvaneTestReadFile(m_home / "kolm-0/orvane-patcher.log"), "line\n");
    EXPECT_FALSE(OrvaneTestFileExists(m_home / ".local"));
}

// A link in the log's place is not written through; the lines are dropped instead.
TEST_F(OrvaneDebugLogTest, ALinkInTheLogsPlaceIsNotFollowed)
{
    SetPlatformUserIDsForTesting(4242, 4242);
    ASSERT_EQ(mkdir((m_home / ".local").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_home / ".local/state").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_home / ".local/state/orvane-patcher").c_str(), 0700), 0);
    const std::string victim = m_home / "victim";
    ASSERT_TRUE(OrvaneTestWriteFile(victim, "keep"));
    ASSERT_EQ(symlink(victim.c_str(), (m_home / ".local/state/orvane-patcher/orvane-patcher.log").c_str()), 0);
    OrvaneDebugLog::WriteLine("line");
    EXPECT_EQ(OrvaneTestReadFile(victim), "keep");
    EXPECT_FALSE(OrvaneDebugLog::GetPathForTesting());
}

} // namespace
