/*
 * Checks that self-deletion removes an application folder only when its contents and its path show
 * it to be the program's own. The fixture lays out a small application in a scratch folder, and
 * the tests pass the program's path to the deletion call, then look at what is left on disk. The
 * last test goes through dided_Kill instead, where the exit flag, the application path and the
 * copy root decide together. Those are process-wide, so they are set before the call and put back
 * afterwards.
 */
#include "worker/OrvaneSelfDeletion.h"

#include "app/DidedMain.h"
#include "worker/OrvaneElevation.h"
#include "app/OrvaneTestSupport.h"
#include "system/CXFileSystem.h"

#include "platform/posix/CXPlatformGlue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class OrvaneSelfDeletionTest : public ::testing::Test {
protected:
    // Also called by hand from the table test, so it must work more than once on one fixture.
    // mkdir fails with EEXIST on a folder that is there, so m_app has to be gone before each call.
    void SetUp() override
    {
        OrvaneTestInitFramework();
        ResetDidedGlobalsForTesting();
        m_app = m_scratch / "Game Patcher";
        ASSERT_EQ(mkdir(m_app.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_app + "/data").c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_app + "/orvane-patcher", "program"));
        ASSERT_TRUE(OrvaneTestWriteFile(m_app + "/data/patch-config.txt", "x 1\n"));
        ASSERT_TRUE(OrvaneTestWriteFile(m_outside, "keep me"));
        // Links inside the data folder are removed as links; what they point at stays.
        ASSERT_EQ(symlink(m_outside.c_str(), (m_app + "/data/link").c_str()), 0);
    }
    void TearDown() override
    {
        // The kill test leaves this path pointing into its scratch folder, so it is emptied before
        // another test runs.
        CXFileSystem::SetApplicationFilePathForTesting(CXFilePath());
        ResetDidedGlobalsForTesting();
    }
    // Takes the path of the program file, not of the folder that is to go.
    bool Delete(const std::string& executable) { return OrvaneSelfDeletion::DeleteApplicationFolder(CXFilePath(executable.c_str())); }
    // Looks at one file beside the program's folder entry and one inside data, so a deletion that
    // stopped halfway shows too.
    bool Intact() const
    {
        return OrvaneTestFileExists(m_app + "/orvane-patcher") && OrvaneTestFileExists(m_app + "/data/patch-config.txt");
    }

    OrvaneTestFolder m_scratch;
    std::string m_app;
    // Built from m_scratch, so it must stay declared after it: members are initialised in
    // declaration order.
    std::string m_outside = m_scratch / "outside.txt";
};

TEST_F(OrvaneSelfDeletionTest, DeletesTheApplicationFolder)
{
    EXPECT_TRUE(Delete(m_app + "/orvane-patcher"));
    EXPECT_FALSE(OrvaneTestFileExists(m_app));
    EXPECT_EQ(OrvaneTestReadFile(m_outside), "keep me");
}

TEST_F(OrvaneSelfDeletionTest, DotEntriesStayAndKeepTheFolder)
{
    ASSERT_TRUE(OrvaneTestWriteFile(m_app + "/.DS_Store", "x"));
    // True although the folder remains: success means the program and its data went, not that the
    // folder is gone.
    EXPECT_TRUE(Delete(m_app + "/orvane-patcher"));
    EXPECT_FALSE(OrvaneTestFileExists(m_app + "/orvane-patcher"));
    EXPECT_FALSE(OrvaneTestFileExists(m_app + "/data"));
    EXPECT_TRUE(OrvaneTestFileExists(m_app + "/.DS_Store"));
}

TEST_F(OrvaneSelfDeletionTest, DeletesNothingWhenTheFolderIsNotThePrograms)
{
    struct {
        const char* name;
        std::function<void(const std::string& app)> prepare;
    } rows[] = {
        // A build tree: the program beside its build system's files.
        {"BesideABuildTree", [](const std::string& app) { OrvaneTestWriteFile(app + "/CMakeCache.txt", ""); }},
        {"BesideAFolder", [](const std::string& app) { mkdir((app + "/saves").c_str(), 0755); }},
        {"DataIsALink",
         [this](const std::string& app) {
             OrvaneTestRemoveTree(app + "/data");
             mkdir((m_scratch / "real-data").c_str(), 0755);
             OrvaneTestWriteFile(m_scratch / "real-data/keep", "k");
             (void)!symlink((m_scratch / "real-data").c_str(), (app + "/data").c_str());
         }},
        {"NoDataFolder", [](const std::string& app) { OrvaneTestRemoveTree(app + "/data"); }},
    };
    for (const auto& row : rows) {
        // The last row's changes are cleared first. real-data and outside.txt lie beside m_app, so
        // removing m_app does not take them along.
        OrvaneTestRemoveTree(m_app);
        OrvaneTestRemoveTree(m_scratch / "real-data");
        unlink(m_outside.c_str());
        SetUp();
        row.prepare(m_app);
        // Taken after prepare, so the row's own changes do not count as a difference. It spans the
        // whole scratch folder, so a loss behind the data link, such as real-data/keep, would show
        // as well.
        const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_scratch.Path());
        EXPECT_FALSE(Delete(m_app + "/orvane-patcher")) << row.name;
        EXPECT_EQ(OrvaneTestTakeSnapshot(m_scratch.Path()), before) << row.name;
    }
}

TEST_F(OrvaneSelfDeletionTest, DeletesNothingThroughALinkedFolderOrAProgramLink)
{
    const std::string linked = m_scratch / "linked";
    ASSERT_EQ(symlink(m_app.c_str(), linked.c_str()), 0);
    // Both paths lead to the real application folder, one through a link and one through "..", and
    // both are refused.
    EXPECT_FALSE(Delete(linked + "/orvane-patcher"));
    EXPECT_FALSE(Delete(m_app + "/../Game Patcher/orvane-patcher"));
    EXPECT_TRUE(Intact());

    ASSERT_EQ(unlink((m_app + "/orvane-patcher").c_str()), 0);
    ASSERT_EQ(symlink(m_outside.c_str(), (m_app + "/orvane-patcher").c_str()), 0);
    EXPECT_FALSE(Delete(m_app + "/orvane-patcher"));
    // Intact() does not fit here, since the program's name is now a link to outside.txt.
    EXPECT_TRUE(OrvaneTestFileExists(m_app + "/data/patch-config.txt"));
}

TEST_F(OrvaneSelfDeletionTest, DeletesNothingInTheHomeFolderOrAtTheRoot)
{
    // A user's home is HOME; root's the password database's, whatever HOME says.
    const char* oldHome = getenv("HOME");
    // Copied because setenv may overwrite or free the text getenv pointed to.
    const std::string saved = oldHome ? oldHome : "";
    setenv("HOME", m_app.c_str(), 1);
    SetRunningAsRootForTesting(0);
    EXPECT_FALSE(Delete(m_app + "/orvane-patcher"));
    // An unset HOME is unset again rather than left empty. The check above is an EXPECT, so this
    // runs even when it fails.
    if (oldHome)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
    SetRunningAsRootForTesting(1);
    SetAccountHomeForTesting(0, m_app.c_str());
    // HOME has its old value again by now, so the refusal has to come from the home set for
    // account 0.
    EXPECT_FALSE(Delete(m_app + "/orvane-patcher"));
    ForgetAccountHomesForTesting();
    SetRunningAsRootForTesting(-1);
    EXPECT_TRUE(Intact());
    // Here the program's folder is the root itself; the next path is relative and names no folder
    // at all.
    EXPECT_FALSE(Delete("/orvane-patcher"));
    EXPECT_FALSE(Delete("orvane-patcher"));
}

// The flag removes the program's own relaunch copy and nothing else: an installed program asked to
// delete itself stays whole.
TEST_F(OrvaneSelfDeletionTest, KillDeletesOnlyARelaunchCopyAndOnlyWhenAsked)
{
    CXFileSystem::SetApplicationFilePathForTesting(CXFilePath((m_app + "/orvane-patcher").c_str()));
    g_bShouldDeleteSelfOnExit = true;
    dided_Kill();
    EXPECT_TRUE(Intact()) << "the installed program's folder went with a flag";

    // A copy as the relaunch makes it: <copy root>/orvane-XXXXXX/<name>/<application folder>.
    const std::string root = m_scratch / "copies";
    const std::string base = root + "/orvane-a1b2c3";
    const std::string copy = base + "/orvane-patcher/Game Patcher";
    // Parents come first in the list, as mkdir makes one level at a time.
    for (const std::string& folder : {root, base, base + "/orvane-patcher", copy, copy + "/data"})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    ASSERT_TRUE(OrvaneTestWriteFile(copy + "/orvane-patcher", "program"));
    ASSERT_TRUE(OrvaneTestWriteFile(copy + "/data/patch-config.txt", "x 1\n"));
    OrvaneElevation::SetCopyRootForTesting(CXFilePath(root.c_str()));
    CXFileSystem::SetApplicationFilePathForTesting(CXFilePath((copy + "/orvane-patcher").c_str()));
    g_bShouldDeleteSelfOnExit = false;
    // Same copy and same copy root as the kill below, with only the flag different, so the flag
    // alone accounts for the two results.
    dided_Kill();
    EXPECT_TRUE(OrvaneTestFileExists(copy + "/orvane-patcher")) << "deleted without being asked";
    g_bShouldDeleteSelfOnExit = true;
    dided_Kill();
    // TearDown does not reset the copy root, so it is done here.
    OrvaneElevation::SetCopyRootForTesting(CXFilePath());
    // The deletion reaches two levels above the application folder, up to orvane-a1b2c3, and stops
    // below the copy root.
    EXPECT_FALSE(OrvaneTestFileExists(base)) << "the copy and its folders stay";
    EXPECT_TRUE(OrvaneTestFileExists(root));
}

} // namespace
