#include "system/CXApplicationFolders.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXTestTemporary.h"
#include "system/CXFileSystem.h"
#include "system/CXFileSystemInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct StartupRow {
    const char* name;
    const char* executable;
    const char* folder;
};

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
    void TearDown() override { CXFileSystem::SetApplicationFilePathForTesting(CXFilePath()); }
};

TEST_P(StartupDirectory, Rules)
{
    const StartupRow& row = GetParam();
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
    EXPECT_EQ(std::string(self.GetFilename().GetCString()), "system_tests");
    EXPECT_EQ(GetApplicationStartupDirectory(), self.GetParentPath());
}

class FolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = CXTestTemporaryPattern("cxfolders_test_XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override
    {
        CXFileSystem::SetUserHomeForTesting(CXFilePath());
        CXFileSystem::SetVolumeListForTesting(nullptr);
        std::filesystem::remove_all(m_root);
    }
    std::string m_root;
};

TEST_F(FolderTest, SettingsFolderIsMadeWithItsParentsForTheUserAlone)
{
    CXFileSystem::SetUserHomeForTesting(CXFilePath(m_root.c_str()));
    CXFilePath folder = CXFileSystem::GetUserSettingsFolderPath(CXString("com.example.product"));
    EXPECT_EQ(std::string(folder.c_str()), m_root + "/Library/Preferences/com.example.product");
    struct stat st;
    ASSERT_EQ(stat(folder, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((m_root + "/Library").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Asked again, the same folder.
    EXPECT_EQ(CXFileSystem::GetUserSettingsFolderPath(CXString("com.example.product")), folder);
    // The empty name answers the preferences folder with a trailing '/'.
    EXPECT_EQ(std::string(CXFileSystem::GetUserSettingsFolderPath(CXString()).c_str()),
              m_root + "/Library/Preferences/");
}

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
    std::string bytes("a\0b\nc", 5);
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
    CXString text = CXStringReadFromFilePath(CXFilePath(m_root.c_str())); // a folder: size known, read fails
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_TRUE(capture.HasPrint("CXStringReadFromFilePath> read of '" + m_root + "' failed"));
}

TEST_F(FolderTest, WorkingDirectory)
{
    CXFilePath saved = CXFileSystem::GetWorkingDirectory();
    ASSERT_TRUE(saved.IsAbsolutePath());
    EXPECT_TRUE(CXFileSystem::SetWorkingDirectory(CXFilePath(m_root.c_str())).IsOK());
    char* now = realpath(".", nullptr);
    char* expected = realpath(m_root.c_str(), nullptr);
    EXPECT_STREQ(now, expected);
    free(now);
    free(expected);
    EXPECT_EQ(CXFileSystem::SetWorkingDirectory(CXFilePath((m_root + "/missing").c_str())), CXResultCode::NotFound);
    EXPECT_TRUE(CXFileSystem::SetWorkingDirectory(saved).IsOK());
}

TEST(CXApplicationFoldersHome, HomeFromTheEnvironmentFirst)
{
    const char* saved = getenv("HOME");
    std::string keep = saved ? saved : "";
    setenv("HOME", "/some/home", 1);
    EXPECT_EQ(CXFileSystem::GetHomeDirectoryPath(), "/some/home");
    setenv("HOME", "", 1);
    EXPECT_TRUE(!CXFileSystem::GetHomeDirectoryPath());
    unsetenv("HOME");
    EXPECT_TRUE(CXFileSystem::GetHomeDirectoryPath().IsAbsolutePath());
    if (saved)
        setenv("HOME", keep.c_str(), 1);
}

TEST(CXApplicationFoldersTemp, TempFolderIsAnAbsoluteFolder)
{
    CXFilePath temp = CXFileSystem::GetTempFolderPath();
    ASSERT_TRUE(temp.IsAbsolutePath());
    EXPECT_TRUE(CXFileSystem::IsDirectory(temp));
}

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

class VolumeForPath : public FolderTest, public testing::WithParamInterface<VolumeRow> {};

TEST_P(VolumeForPath, Rows)
{
    std::vector<CXFileSystemInfo> volumes = {Volume("/"), Volume("/Volumes/Disk/nested"), Volume("/Volumes/Disk"),
                                             Volume("")};
    CXFileSystem::SetVolumeListForTesting(&volumes);
    const VolumeRow& row = GetParam();
    EXPECT_EQ(std::string(CXFileSystem::GetFileSystemForPath(CXFilePath(row.path)).c_str()), row.volume);
}

void PrintTo(const VolumeRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(CXApplicationFolders, VolumeForPath, testing::ValuesIn(kVolumeRows),
                         [](const testing::TestParamInfo<VolumeRow>& info) { return info.param.name; });

TEST(CXApplicationFoldersVolumes, SystemListHasMountPaths)
{
    std::vector<CXFileSystemInfo> volumes(3);
    CXFileSystem::GetFileSystemList(volumes);
    for (const CXFileSystemInfo& volume : volumes) {
        EXPECT_TRUE(volume.m_mountPath.IsAbsolutePath());
        EXPECT_LE(volume.m_freeBytes, volume.m_totalBytes);
    }
}

} // namespace
