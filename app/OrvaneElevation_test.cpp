#include "app/OrvaneElevation.h"
#include "app/OrvaneSelfDeletion.h"

#include "app/OrvaneWizardTestFixture.h"

#include <cerrno>

namespace {

struct DecisionRow {
    const char* name;
    int32_t stage;
    bool root;
    bool internalised;
    const char* executable;
    bool uninstall;
    bool here;
};

const DecisionRow kDecisionRows[] = {
    {"StageTwoAlwaysHere", 2, false, false, "/opt/Foo/orvane-patcher", true, true},
    {"StageFiveAlwaysHere", 5, false, true, "/apps/orvane/orvane-patcher", false, true},
    {"StageOneOnlinePatchOutsideTheTarget", 1, false, true, "/apps/orvane/orvane-patcher", false, true},
    {"StageOneProgramInsideTheTarget", 1, false, true, "/opt/Foo/orvane-patcher", false, false},
    {"StageOneUninstall", 1, false, true, "/apps/orvane/orvane-patcher", true, false},
    {"StageOneBuiltInPatchWithoutDataFile", 1, false, false, "/apps/orvane/orvane-patcher", false, false},
    {"StageOneTargetOnlyATextPrefix", 1, false, true, "/opt/FooBar/orvane-patcher", false, true},
    {"StageZeroAlwaysRelaunches", 0, false, true, "/apps/orvane/orvane-patcher", false, false},
    {"StageZeroAsRootGoesOnAsStageOne", 0, true, true, "/apps/orvane/orvane-patcher", false, true},
    {"StageZeroAsRootStillCopiesForUninstall", 0, true, true, "/apps/orvane/orvane-patcher", true, false},
};

class OrvaneElevationDecisionTest : public ::testing::TestWithParam<DecisionRow> {};

TEST_P(OrvaneElevationDecisionTest, WhereTheWorkRuns)
{
    const DecisionRow& row = GetParam();
    EXPECT_EQ(OrvaneElevation::IsWorkHere(row.stage, row.root, row.internalised, CXFilePath(row.executable),
                                          CXFilePath("/opt/Foo"), row.uninstall),
              row.here);
}

INSTANTIATE_TEST_SUITE_P(Rows, OrvaneElevationDecisionTest, ::testing::ValuesIn(kDecisionRows),
                         [](const ::testing::TestParamInfo<DecisionRow>& info) { return std::string(info.param.name); });

} // namespace

class OrvaneElevationTest : public OrvaneWizardTest {
protected:
    void SetUp() override
    {
        OrvaneWizardTest::SetUp();
        // The program: an application folder with its executable and data folder.
        mkdir((m_folder / "app").c_str(), 0755);
        mkdir((m_folder / "app/data").c_str(), 0755);
        OrvaneTestWriteFile(m_folder / "app/orvane-patcher", "#!/bin/sh\nexit 0\n");
        chmod((m_folder / "app/orvane-patcher").c_str(), 0755);
        OrvaneTestWriteFile(m_folder / "app/data/patch-config.txt", "application-bundle-id x\n");
        mkdir((m_folder / "copies").c_str(), 0755);
        mkdir((m_folder / "target").c_str(), 0755);
        CXFileSystem::SetApplicationFilePathForTesting(m_folder.FilePath("app/orvane-patcher"));
        OrvaneElevation::SetCopyRootForTesting(m_folder.FilePath("copies"));
        OrvaneElevation::SetRunningAsRootForTesting(0);
        OrvaneElevation::SetLauncherForTesting([this](const std::vector<CXString>& line) {
            std::string text;
            for (const CXString& entry : line)
                text += (text.empty() ? "" : " ") + S(entry);
            m_launched.push_back(text);
            return m_launchStatus;
        });
        for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
            if (const char* value = getenv(name))
                m_savedEnvironment.emplace_back(name, value);
            unsetenv(name);
        }
        m_target = m_folder.FilePath("target");
    }
    void TearDown() override
    {
        CXFileSystem::SetFailureHookForTesting(nullptr);
        CXFileSystem::SetApplicationFilePathForTesting(CXFilePath());
        OrvaneElevation::SetCopyRootForTesting(CXFilePath());
        OrvaneElevation::SetRunningAsRootForTesting(-1);
        OrvaneElevation::SetLauncherForTesting(nullptr);
        OrvaneElevation::SetRandomForTesting(nullptr);
        for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
            unsetenv(name);
        for (const auto& [name, value] : m_savedEnvironment)
            setenv(name.c_str(), value.c_str(), 1);
        OrvaneWizardTest::TearDown();
    }
    bool Elevate(bool internalised = true) { return ElevateIfNecessary(nullptr, m_target, internalised, "com.example.product"); }
    // The one copy folder made under the copy root.
    std::string OnlyCopyFolder()
    {
        std::vector<std::string> found;
        if (DIR* dir = opendir((m_folder / "copies").c_str())) {
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.')
                    found.push_back(m_folder / ("copies/" + std::string(entry->d_name)));
            closedir(dir);
        }
        return found.size() == 1 ? found[0] : std::string();
    }

    std::vector<std::string> m_launched;
    int m_launchStatus = 0;
    CXFilePath m_target;
    std::vector<std::pair<std::string, std::string>> m_savedEnvironment;
};

TEST_F(OrvaneElevationTest, StageZeroRelaunchesThroughPkexecWithTheSessionVariablesThatAreSet)
{
    setenv("DISPLAY", ":5", 1);
    setenv("XAUTHORITY", "/run/user/1000/xauth", 1);
    g_bShouldLaunchTargetOnExit = true;
    g_bIsUninstall = true;
    EXPECT_TRUE(Elevate());
    ASSERT_EQ(m_launched.size(), 1u);
    EXPECT_EQ(m_launched[0], "pkexec env DISPLAY=:5 XAUTHORITY=/run/user/1000/xauth " + (m_folder / "app/orvane-patcher") +
                                 " --target " + (m_folder / "target") +
                                 " --escalationstage 1 --start --launchtargetonexit --uninstall");
    // The new instance opens the product, not this one; this one quits without a question.
    EXPECT_FALSE(g_bShouldLaunchTargetOnExit);
    EXPECT_TRUE(OrvaneWindow::GetDidEscalateAndIsNowQuitting());
    EXPECT_TRUE(g_bHasUserRequestedQuit);
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_TRUE(OnlyCopyFolder().empty()) << "stage 0 never copies";
}

TEST_F(OrvaneElevationTest, ACancelledRequestQuitsSilently)
{
    m_launchStatus = OrvaneElevation::kPkexecCancelled;
    g_bShouldLaunchTargetOnExit = true;
    EXPECT_TRUE(Elevate());
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_TRUE(OrvaneWindow::GetDidEscalateAndIsNowQuitting());
    EXPECT_TRUE(g_bHasUserRequestedQuit);
    EXPECT_TRUE(g_bShouldLaunchTargetOnExit) << "only a relaunch hands the flag on";
}

TEST_F(OrvaneElevationTest, ARefusedRequestSaysSoWithTheCodeAndQuitsWhenDismissed)
{
    m_launchStatus = OrvaneElevation::kPkexecRefused;
    EXPECT_TRUE(Elevate());
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(S(m_prompts[0].text), "Unable to acquire necessary permissions: 127");
    EXPECT_FALSE(g_bHasUserRequestedQuit) << "the sheet stays until it is dismissed";
    OrvanePrompt::Answer(m_prompts[0], 0);
    EXPECT_TRUE(OrvaneWindow::GetDidEscalateAndIsNowQuitting());
    EXPECT_TRUE(g_bHasUserRequestedQuit);

    // A launcher that could not start at all.
    CancelQuitCage();
    OrvaneWindow::SetDidEscalateAndIsNowQuitting(false);
    m_launchStatus = -1;
    EXPECT_TRUE(Elevate());
    ASSERT_EQ(m_prompts.size(), 2u);
    EXPECT_EQ(S(m_prompts[1].text),
              "Unable to relaunch '" + (m_folder / "app/orvane-patcher") + "' with necessary permissions: -1");
}

TEST_F(OrvaneElevationTest, StageTwoAndAnOnlinePatchAtStageOneWorkHere)
{
    g_escalationStage = 2;
    g_bIsUninstall = true;
    EXPECT_FALSE(Elevate(false));
    g_escalationStage = 1;
    g_bIsUninstall = false;
    EXPECT_FALSE(Elevate(true));
    EXPECT_TRUE(m_launched.empty());
    EXPECT_FALSE(g_bHasUserRequestedQuit);
}

TEST_F(OrvaneElevationTest, StageOneRunsFromACopyInARootOnlyFolder)
{
    OrvaneElevation::SetRunningAsRootForTesting(1);
    g_escalationStage = 1;
    g_bIsUninstall = true;
    EXPECT_TRUE(Elevate());
    const std::string base = OnlyCopyFolder();
    ASSERT_FALSE(base.empty());
    struct stat st;
    ASSERT_EQ(lstat(base.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "only its owner may write there";
    EXPECT_EQ(st.st_uid, geteuid());

    const std::string application = base + "/orvane-patcher/app";
    EXPECT_EQ(OrvaneTestReadFile(application + "/orvane-patcher"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(OrvaneTestReadFile(application + "/data/patch-config.txt"), "application-bundle-id x\n");
    ASSERT_EQ(m_launched.size(), 1u);
    // Stage 1 already runs as root: no pkexec, and the copy deletes itself when it ends.
    EXPECT_EQ(m_launched[0], application + "/orvane-patcher --target " + (m_folder / "target") +
                                 " --escalationstage 2 --start --selfdeleteonexit --uninstall");
    EXPECT_TRUE(OrvaneWindow::GetDidEscalateAndIsNowQuitting());
    EXPECT_TRUE(g_bHasUserRequestedQuit);
}

TEST_F(OrvaneElevationTest, AlreadyRootAtStageZeroStartsTheNextStageDirectly)
{
    OrvaneElevation::SetRunningAsRootForTesting(1);
    EXPECT_FALSE(Elevate(true)) << "an online patch outside the target runs here";
    EXPECT_TRUE(m_launched.empty());

    EXPECT_TRUE(Elevate(false)) << "a built-in patch without data file runs from a copy";
    ASSERT_EQ(m_launched.size(), 1u);
    EXPECT_EQ(m_launched[0].rfind(m_folder / "copies/", 0), 0u) << m_launched[0];
    EXPECT_NE(m_launched[0].find(" --escalationstage 2 --start --selfdeleteonexit"), std::string::npos);
}

TEST_F(OrvaneElevationTest, TheCopyFolderNameItsFallbackAndPathInUse)
{
    const CXFilePath base = m_folder.FilePath("copies");
    OrvaneElevation::SetRandomForTesting([] { return 0xabcu; });
    EXPECT_EQ(S(OrvaneElevation::ChooseCopyFolder(base, CXFilePath("orvane-patcher.bin")).AsString()),
              m_folder / "copies/orvane-patcher");
    mkdir((m_folder / "copies/orvane-patcher").c_str(), 0755);
    EXPECT_EQ(S(OrvaneElevation::ChooseCopyFolder(base, CXFilePath("orvane-patcher.bin")).AsString()),
              m_folder / "copies/00000abc_orvane-patcher");
    mkdir((m_folder / "copies/00000abc_orvane-patcher").c_str(), 0755);
    EXPECT_FALSE(OrvaneElevation::ChooseCopyFolder(base, CXFilePath("orvane-patcher.bin")));
}

struct CopyFailureRow {
    const char* name;
    CXFileSystem::Call call;
    const char* textStart;
};

class OrvaneElevationCopyFailureTest : public OrvaneElevationTest, public ::testing::WithParamInterface<CopyFailureRow> {};

TEST_P(OrvaneElevationCopyFailureTest, EachFailureShowsItsSheetAndQuitsWhenDismissed)
{
    const CopyFailureRow& row = GetParam();
    CXFileSystem::FailNthCallForTesting(row.call, 1, EACCES);
    g_escalationStage = 1;
    g_bIsUninstall = true;
    EXPECT_TRUE(Elevate());
    EXPECT_TRUE(m_launched.empty());
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(S(m_prompts[0].text).rfind(row.textStart, 0), 0u) << S(m_prompts[0].text);
    EXPECT_FALSE(g_bHasUserRequestedQuit);
    OrvanePrompt::Answer(m_prompts[0], 0);
    EXPECT_TRUE(g_bHasUserRequestedQuit);
    EXPECT_FALSE(OrvaneWindow::GetDidEscalateAndIsNowQuitting()) << "a copy failure asks before closing a busy page";
}

const CopyFailureRow kCopyFailureRows[] = {
    {"CopyFolder", CXFileSystem::Call::Mkdir, "Unable to create installation data temp folder. (result: "},
    {"CopyOfTheProgram", CXFileSystem::Call::Create, "Unable to copy installation data to target disk. (result: "},
};

INSTANTIATE_TEST_SUITE_P(Rows, OrvaneElevationCopyFailureTest, ::testing::ValuesIn(kCopyFailureRows),
                         [](const ::testing::TestParamInfo<CopyFailureRow>& info) { return std::string(info.param.name); });

// A copy that deleted itself at the end also takes the two folders it was copied into, and only those.
TEST_F(OrvaneElevationTest, ACopyThatDeletedItselfLeavesNoFoldersBehind)
{
    OrvaneElevation::SetRunningAsRootForTesting(1);
    g_escalationStage = 1;
    g_bIsUninstall = true;
    ASSERT_TRUE(Elevate());
    const std::string base = OnlyCopyFolder();
    ASSERT_FALSE(base.empty());
    const CXFilePath copy((base + "/orvane-patcher/app/orvane-patcher").c_str());
    ASSERT_TRUE(OrvaneSelfDeletion::DeleteApplicationFolder(copy));
    EXPECT_TRUE(OrvaneElevation::RemoveTemporaryCopyFolders(copy));
    EXPECT_FALSE(OrvaneTestFileExists(base)) << "the root-only folder is left behind";

    // A folder that still holds something stays, and so does one that is not a copy folder of ours.
    const std::string kept = m_folder / "copies/orvane-Ab12Cd";
    mkdir(kept.c_str(), 0700);
    mkdir((kept + "/orvane-patcher").c_str(), 0755);
    OrvaneTestWriteFile(kept + "/orvane-patcher/other.txt", "x");
    EXPECT_FALSE(OrvaneElevation::RemoveTemporaryCopyFolders(CXFilePath((kept + "/orvane-patcher/app/orvane-patcher").c_str())));
    EXPECT_TRUE(OrvaneTestFileExists(kept + "/orvane-patcher/other.txt"));
    const std::string foreign = m_folder / "elsewhere";
    mkdir(foreign.c_str(), 0700);
    mkdir((foreign + "/orvane-patcher").c_str(), 0755);
    EXPECT_FALSE(OrvaneElevation::RemoveTemporaryCopyFolders(CXFilePath((foreign + "/orvane-patcher/app/orvane-patcher").c_str())));
    EXPECT_TRUE(OrvaneTestFileExists(foreign + "/orvane-patcher"));
}

TEST_F(OrvaneElevationTest, MakeDirectoryRecursiveMakesEveryMissingFolder)
{
    MakeDirectoryRecursive(m_folder.FilePath("a/b/c"));
    EXPECT_TRUE(CXFileSystem::IsDirectory((m_folder / "a/b/c").c_str()));
    MakeDirectoryRecursive(CXFilePath());
}

TEST_F(OrvaneElevationTest, TheRealLauncherStartsTheCopyDirectlyAsRootAndReportsItsFailure)
{
    // As root the copy is started without pkexec: the copied program here is a script that ends at
    // once, with the status it is given.
    OrvaneElevation::SetLauncherForTesting(nullptr);
    OrvaneElevation::SetRunningAsRootForTesting(1);
    g_escalationStage = 1;
    g_bIsUninstall = true;
    EXPECT_TRUE(Elevate());
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_TRUE(OrvaneWindow::GetDidEscalateAndIsNowQuitting());

    CancelQuitCage();
    OrvaneWindow::SetDidEscalateAndIsNowQuitting(false);
    OrvaneTestWriteFile(m_folder / "app/orvane-patcher", "#!/bin/sh\nexit 3\n");
    EXPECT_TRUE(Elevate());
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(S(m_prompts[0].text).rfind("Unable to relaunch '" + (m_folder / "copies/"), 0), 0u) << S(m_prompts[0].text);
    EXPECT_NE(S(m_prompts[0].text).find("' with necessary permissions: 3"), std::string::npos);
}
