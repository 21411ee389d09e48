/*
 * Checks how an executable's path is split into a prefix and the three folders of the layout, and
 * how a "data" folder beside the program overrules that split. The layout and the program's path
 * are process-wide settings, so the fixture sets the layout before each test and resets both
 * afterwards. The table rows work on paths alone, while the case of the data folder builds a real
 * tree in a temporary folder.
 */
#include "system/CXInstalledLayout.h"

#include "foundation/CXTestTemporary.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

struct LayoutRow {
    const char* name;
    const char* executable;
    const char* prefix; // null: an application folder
};

// The first row's folder is "/usr/bin"; with "/bin" taken off, "/usr" is left. "/usr/xbin" ends in
// the same three letters, but an "x" stands before them instead of a "/", so it does not match.
// The programs need not exist, yet the disk is asked for a "data" folder beside each.
const LayoutRow kLayoutRows[] = {
    {"ProgramUnderUsr", "/usr/bin/orvane-patcher", "/usr"},
    {"ProgramUnderUsrLocal", "/usr/local/bin/orvane-patcher", "/usr/local"},
    {"HelperInHomePrefix", "/home/u/.local/libexec/orvane-patcher/orvane-patcher-worker", "/home/u/.local"},
    {"ProgramAtTheRoot", "/bin/orvane-patcher", "/"},
    {"ApplicationFolder", "/opt/orvane-patcher/orvane-patcher", nullptr},
    {"BuildTree", "/src/build/app/orvane-patcher", nullptr},
    {"HelperOfAnotherPackage", "/usr/libexec/other/orvane-patcher-worker", nullptr},
    {"FolderNameEndsLikeBin", "/usr/xbin/orvane-patcher", nullptr},
    {"HelpersFolderItself", "/usr/libexec/orvane-patcher-worker", nullptr},
    {"Relative", "bin/orvane-patcher", nullptr},
};

// The TEST_F cases below share this fixture but have no parameter, so they must not call GetParam.
class InstalledLayout : public testing::TestWithParam<LayoutRow> {
protected:
    void SetUp() override { CXSetInstalledLayoutForTesting("bin", "libexec/orvane-patcher", "share/orvane-patcher"); }
    void TearDown() override
    {
        CXSetInstalledLayoutForTesting(nullptr, nullptr, nullptr);
        CXFileSystem::SetApplicationFilePathForTesting(CXFilePath());
    }
};

TEST_P(InstalledLayout, FoldersFollowTheExecutable)
{
    const LayoutRow& row = GetParam();
    CXInstalledFolders folders;
    const bool installed = CXGetInstalledFolders(CXFilePath(row.executable), folders);
    ASSERT_EQ(installed, row.prefix != nullptr);
    if (!row.prefix) {
        EXPECT_FALSE(folders.data);
        return;
    }
    // With the root as prefix, the expected folders are "/bin" and so on, not "//bin".
    const std::string prefix = row.prefix, base = prefix == "/" ? "" : prefix;
    EXPECT_EQ(std::string(folders.prefix.c_str()), prefix);
    EXPECT_EQ(std::string(folders.programs.c_str()), base + "/bin");
    EXPECT_EQ(std::string(folders.helpers.c_str()), base + "/libexec/orvane-patcher");
    EXPECT_EQ(std::string(folders.data.c_str()), base + "/share/orvane-patcher");
    // The program's data files are found there.
    CXFileSystem::SetApplicationFilePathForTesting(CXFilePath(row.executable));
    EXPECT_EQ(std::string(GetDataFilePath("openssl.crt").c_str()), base + "/share/orvane-patcher/openssl.crt");
}

// Without this, googletest prints a failing row as raw bytes.
void PrintTo(const LayoutRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(CXInstalledLayout, InstalledLayout, testing::ValuesIn(kLayoutRows),
                         [](const testing::TestParamInfo<LayoutRow>& info) { return info.param.name; });

// A copy of an installed program, laid out as an application folder in a folder that happens to be
// called bin, keeps to the data beside it.
TEST_F(InstalledLayout, DataBesideTheProgramMakesAnApplicationFolder)
{
    // mkdtemp writes the final name over the X's, so it needs the string's own buffer.
    std::string pattern = CXTestTemporaryPattern("cxlayout_test_XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string root = pattern;
    ASSERT_EQ(mkdir((root + "/bin").c_str(), 0755), 0);
    const std::string executable = root + "/bin/orvane-patcher";
    CXInstalledFolders folders;
    EXPECT_TRUE(CXGetInstalledFolders(CXFilePath(executable.c_str()), folders));

    ASSERT_EQ(mkdir((root + "/bin/data").c_str(), 0755), 0);
    EXPECT_FALSE(CXGetInstalledFolders(CXFilePath(executable.c_str()), folders));
    CXFileSystem::SetApplicationFilePathForTesting(CXFilePath(executable.c_str()));
    EXPECT_EQ(std::string(CXGetApplicationDataFolder().c_str()), root + "/bin/data");
    std::filesystem::remove_all(root);
}

// A build that names no layout installs nothing: every program is an application folder.
TEST_F(InstalledLayout, NoLayoutMeansApplicationFolders)
{
    // Empty strings, unlike nulls, keep the test layout in force, with folders that match nothing.
    CXSetInstalledLayoutForTesting("", "", "");
    CXInstalledFolders folders;
    EXPECT_FALSE(CXGetInstalledFolders(CXFilePath("/usr/bin/orvane-patcher"), folders));
    EXPECT_FALSE(CXGetInstalledFolders(CXFilePath("/orvane-patcher"), folders));
}

} // namespace
