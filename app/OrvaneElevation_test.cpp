#include "app/OrvaneElevation_Wizard.h"
#include "worker/OrvaneElevation.h"
#include "worker/OrvaneSelfDeletion.h"

#include "app/OrvaneWizardTestFixture.h"
#include "patch/OrvaneKillPointTestSupport.h"
#include "system/CXInstalledLayout.h"
#include "platform/posix/CXPlatformGlue.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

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
        SetRunningAsRootForTesting(0);
        // The user's instance belongs to a user who may not write the root-owned target.
        OrvaneElevation::SetCheckingUserForTesting(kUser);
        OrvaneWizardElevation::SetLauncherForTesting([this](const std::vector<CXString>& line) {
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
        SetRunningAsRootForTesting(-1);
        OrvaneWizardElevation::SetLauncherForTesting(nullptr);
        OrvaneElevation::SetRandomForTesting(nullptr);
        OrvaneElevation::SetCheckingUserForTesting(-1);
        CXSetInstalledLayoutForTesting(nullptr, nullptr, nullptr);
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

    // Forks a first instance, a process of the test's own, that copies the program, starts the copy
    // as the program does (StartHandedOnInstance) and ends as the program's end does
    // (WaitForHandedOnInstance), its standard error going to said.txt; atStart runs in it between the
    // copy's start and its hold on it. Sets m_first and m_copy (0 when no copy was started).
    void StartFirstInstance(std::function<void(pid_t copy)> atStart)
    {
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        m_first = fork();
        ASSERT_GE(m_first, 0);
        if (m_first == 0) {
            alarm(60); // never outlives a failed run for long
            close(report[0]);
            const int err = open((m_folder / "said.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (err < 0 || dup2(err, STDERR_FILENO) < 0)
                _exit(120);
            CXString failure;
            const CXFilePath copy = OrvaneElevation::MakeTemporaryCopy(m_folder.FilePath("app/orvane-patcher"), failure);
            if (!copy)
                _exit(121);
            OrvaneWizardElevation::SetCopyStartedHookForTesting([&report, atStart](pid_t started) {
                (void)!write(report[1], &started, sizeof started);
                atStart(started);
            });
            if (OrvaneWizardElevation::StartHandedOnInstance({copy.AsString()}) != 0)
                _exit(122);
            _exit(OrvaneWizardElevation::WaitForHandedOnInstance(5));
        }
        close(report[1]);
        if (read(report[0], &m_copy, sizeof m_copy) != static_cast<ssize_t>(sizeof m_copy))
            m_copy = 0;
        close(report[0]);
    }
    // The first instance's end: by itself with code, one line on its standard error holding words,
    // its copy gone with the copy's folder.
    void ExpectFirstInstanceEnd(int code, const std::string& words)
    {
        int status = 0;
        ASSERT_EQ(waitpid(m_first, &status, 0), m_first);
        if (m_copy > 0 && kill(m_copy, 0) == 0) {
            (void)kill(m_copy, SIGKILL);
            ADD_FAILURE() << "the copy was left running";
        }
        ASSERT_GT(m_copy, 0) << "the copy was not started (" << status << ")";
        ASSERT_TRUE(WIFEXITED(status)) << "the first instance ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), code);
        const std::string line = OrvaneTestReadFile(m_folder / "said.txt");
        EXPECT_NE(line.find(words), std::string::npos) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_EQ(OnlyCopyFolder(), "") << "the copy's folder stays";
    }
    pid_t m_first = -1;
    pid_t m_copy = 0;

    // The relaunch's last two arguments: the configuration folder of this instance.
    std::string ConfigArguments() const { return " --configfolder " + (m_folder / "home/.config"); }

    static constexpr uid_t kUser = 4242;
    std::vector<std::string> m_launched;
    int m_launchStatus = 0;
    CXFilePath m_target;
    std::vector<std::pair<std::string, std::string>> m_savedEnvironment;
};

// A user who cannot do the work hands it to the worker: pkexec runs the worker with its stage
// arguments and nothing of the user's session (no env, no display, no runtime folder, no option
// nobody asked for); this instance stays and goes on to its page's task.
TEST_F(OrvaneElevationTest, StageZeroHandsTheWorkToTheWorkerThroughPkexecWithNothingOfTheSession)
{
    setenv("DISPLAY", ":5", 1);
    setenv("XAUTHORITY", "/run/user/1000/xauth", 1);
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    g_bShouldLaunchTargetOnExit = true;
    g_bIsUninstall = true;
    EXPECT_TRUE(OrvaneWizardElevation::NeedsWorker(m_target, true));
    EXPECT_FALSE(Elevate()) << "the work goes on from this instance, through its worker";
    EXPECT_TRUE(m_launched.empty());
    std::string line;
    for (const CXString& entry : OrvaneWizardElevation::MakeWorkerCommandLine(m_target, g_bIsUninstall, false))
        line += (line.empty() ? "" : " ") + S(entry);
    EXPECT_EQ(line, "pkexec " + (m_folder / "app/orvane-patcher-worker") + " --target " + (m_folder / "target") +
                        " --escalationstage 1 --uninstall");
    EXPECT_TRUE(g_bShouldLaunchTargetOnExit) << "this instance opens the product at the end";
    EXPECT_FALSE(OrvaneWindow::GetDidEscalateAndIsNowQuitting());
    EXPECT_FALSE(g_bHasUserRequestedQuit);
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_TRUE(OnlyCopyFolder().empty()) << "stage 0 never copies";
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
    SetRunningAsRootForTesting(1);
    g_escalationStage = 1;
    g_bIsUninstall = true;
    // The configuration folder this instance keeps its records in (the copy is told it).
    ASSERT_EQ(mkdir((m_folder / "home/.config").c_str(), 0700), 0);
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
                                 " --escalationstage 2 --start --selfdeleteonexit --uninstall" + ConfigArguments());
    EXPECT_TRUE(OrvaneWindow::GetDidEscalateAndIsNowQuitting());
    EXPECT_TRUE(g_bHasUserRequestedQuit);
}

// The copy is told the configuration folder as it really lies, so that no link on its way makes the
// copy refuse it, and none when there is none yet: the copy then finds the same one itself.
TEST_F(OrvaneElevationTest, TheCopyIsToldTheConfigurationFolderAsItLiesWhenThereIsOne)
{
    SetRunningAsRootForTesting(1);
    g_escalationStage = 1;
    g_bIsUninstall = true;
    EXPECT_TRUE(Elevate());
    ASSERT_EQ(m_launched.size(), 1u);
    EXPECT_EQ(m_launched[0].find("--configfolder"), std::string::npos) << m_launched[0];

    ASSERT_EQ(mkdir((m_folder / "real-config").c_str(), 0700), 0);
    ASSERT_EQ(symlink((m_folder / "real-config").c_str(), (m_folder / "home/.config").c_str()), 0);
    OrvaneWindow::SetDidEscalateAndIsNowQuitting(false);
    EXPECT_TRUE(Elevate());
    ASSERT_EQ(m_launched.size(), 2u);
    const std::string named = " --configfolder " + (m_folder / "real-config");
    EXPECT_EQ(m_launched[1].rfind(named), m_launched[1].size() - named.size()) << m_launched[1];
}

TEST_F(OrvaneElevationTest, AlreadyRootAtStageZeroStartsTheWorkerDirectlyOnlyForACopy)
{
    SetRunningAsRootForTesting(1);
    EXPECT_FALSE(OrvaneWizardElevation::NeedsWorker(m_target, true)) << "an online patch outside the target runs here";
    EXPECT_FALSE(Elevate(true));
    EXPECT_TRUE(m_launched.empty());

    EXPECT_TRUE(OrvaneWizardElevation::NeedsWorker(m_target, false)) << "a built-in patch without data file runs from a copy";
    std::string line;
    for (const CXString& entry : OrvaneWizardElevation::MakeWorkerCommandLine(m_target, false, true))
        line += (line.empty() ? "" : " ") + S(entry);
    EXPECT_EQ(line, (m_folder / "app/orvane-patcher-worker") + " --target " + (m_folder / "target") + " --escalationstage 1");
    EXPECT_TRUE(m_launched.empty());
}

// A copy that cannot be started says so and quits when the sheet is dismissed.
TEST_F(OrvaneElevationTest, ACopyThatCannotStartSaysSoAndQuitsWhenDismissed)
{
    SetRunningAsRootForTesting(1);
    g_escalationStage = 1;
    g_bIsUninstall = true;
    m_launchStatus = -1;
    EXPECT_TRUE(Elevate());
    ASSERT_EQ(m_prompts.size(), 1u);
    const std::string text = S(m_prompts[0].text);
    EXPECT_EQ(text.rfind("Unable to relaunch '" + OnlyCopyFolder() + "/orvane-patcher/app/orvane-patcher' with necessary permissions: -1", 0),
              0u) << text;
    EXPECT_FALSE(g_bHasUserRequestedQuit) << "the sheet stays until it is dismissed";
    OrvanePrompt::Answer(m_prompts[0], 0);
    EXPECT_TRUE(OrvaneWindow::GetDidEscalateAndIsNowQuitting());
    EXPECT_TRUE(g_bHasUserRequestedQuit);
}

// The window that gives up after a failed relaunch ends the program with 1 and the sheet's words on
// standard error: it quits as one that handed its work on, but nothing was handed on.
TEST_F(OrvaneElevationTest, AFailedRelaunchEndsWithOneAndSaysWhy)
{
    Configure(kOnlineConfig);
    SetRunningAsRootForTesting(1);
    g_escalationStage = 1;
    g_bIsUninstall = true;
    m_launchStatus = -1;
    OrvaneWindow* window = OpenWindow();
    window->SetVisibility(true);
    EXPECT_TRUE(ElevateIfNecessary(window->GetCurrentPage(), m_target, true, "com.example.product"));
    ASSERT_EQ(m_prompts.size(), 1u);
    const std::string text = S(m_prompts[0].text);
    OrvanePrompt::Answer(m_prompts[0], 0);
    ASSERT_TRUE(OrvaneWindow::GetDidEscalateAndIsNowQuitting());
    g_didedProcessExitCode = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Send(window, "ForceClose"), CXResultCode::OK); // as the quit does once the sheet is gone
    const std::string said = testing::internal::GetCapturedStderr();
    CancelQuitCage();
    EXPECT_EQ(g_didedProcessExitCode, 1);
    EXPECT_NE(said.find(std::string(GetProgramName()) + ": the work failed: " + text + "\n"), std::string::npos) << said;
    g_didedProcessExitCode = 0;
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
    // The other program of the application folder is not copied: the copy can delete itself whole.
    OrvaneTestWriteFile(m_folder / "app/orvane-patcher-worker", "#!/bin/sh\nexit 0\n");
    SetRunningAsRootForTesting(1);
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
    // once, with the status it is given. A copy that runs is held from its start, however soon it
    // ends: the road ends with its status, and what it left goes.
    OrvaneWizardElevation::SetLauncherForTesting(nullptr);
    SetRunningAsRootForTesting(1);
    g_escalationStage = 1;
    g_bIsUninstall = true;
    EXPECT_TRUE(Elevate());
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_TRUE(OrvaneWindow::GetDidEscalateAndIsNowQuitting());
    EXPECT_EQ(OrvaneWizardElevation::WaitForHandedOnInstance(9), 0);

    CancelQuitCage();
    OrvaneWindow::SetDidEscalateAndIsNowQuitting(false);
    OrvaneTestWriteFile(m_folder / "app/orvane-patcher", "#!/bin/sh\nexit 3\n");
    EXPECT_TRUE(Elevate());
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_EQ(OrvaneWizardElevation::WaitForHandedOnInstance(9), 3);
    EXPECT_EQ(OnlyCopyFolder(), "") << "the copy's folder stays";

    // A copy that cannot be started at all is the sheet's failure, with the launcher's status.
    CancelQuitCage();
    OrvaneWindow::SetDidEscalateAndIsNowQuitting(false);
    ASSERT_EQ(chmod((m_folder / "app/orvane-patcher").c_str(), 0644), 0);
    EXPECT_TRUE(Elevate());
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(S(m_prompts[0].text).rfind("Unable to relaunch '" + (m_folder / "copies/"), 0), 0u) << S(m_prompts[0].text);
    EXPECT_NE(S(m_prompts[0].text).find("' with necessary permissions: -1"), std::string::npos) << S(m_prompts[0].text);
    EXPECT_EQ(OrvaneWizardElevation::WaitForHandedOnInstance(9), 9) << "nothing was handed on";
}

// Administrator rights are asked for only when the user cannot do the work: the test lends the
// user's file identity to the check, so root judges as the user would.
struct NeedRow {
    const char* name;
    const char* userFolders; // made and given to the user, in order ('|' between them)
    const char* rootFiles;   // files of root's inside them ('|' between them), or ""
    const char* target;
    bool uninstall;
    const char* expected; // "here", "copy" (started directly) or "pkexec"
};

const NeedRow kNeedRows[] = {
    {"PatchOfTheUsersOwnProduct", "games|games/Foo", "", "games/Foo", false, "here"},
    {"PatchOfARootProduct", "", "", "target", false, "pkexec"},
    {"PatchOfAProductWithAFileOfRoot", "games|games/Foo|games/Foo/bin", "games/Foo/bin/tool", "games/Foo", false,
     "pkexec"},
    {"UninstallInTheUsersFolder", "games|games/Foo", "", "games/Foo", true, "copy"},
    {"UninstallFromAFolderOfRoot", "target", "", "target", true, "pkexec"},
    {"InstallationIntoAMissingFolderOfTheUser", "games", "", "games/New/Foo", false, "here"},
    {"InstallationIntoAMissingFolderOfRoot", "", "", "opt/Foo", false, "pkexec"},
};

class OrvaneElevationNeedTest : public OrvaneElevationTest, public ::testing::WithParamInterface<NeedRow> {};

std::vector<std::string> SplitBar(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('|', start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

TEST_P(OrvaneElevationNeedTest, AdministratorRightsOnlyWhereNeeded)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "judging as another user needs root";
    const NeedRow& row = GetParam();
    ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
    for (const std::string& folder : SplitBar(row.userFolders)) {
        ASSERT_EQ(mkdir((m_folder / folder).c_str(), 0755) == 0 || errno == EEXIST, true) << folder;
        ASSERT_EQ(chown((m_folder / folder).c_str(), kUser, kUser), 0);
    }
    for (const std::string& file : SplitBar(row.rootFiles))
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / file, "root's"));
    m_target = m_folder.FilePath(row.target);
    g_bIsUninstall = row.uninstall;

    const std::string expected = row.expected;
    // "pkexec": the page's worker does the work; "copy": a copy of the user's own, started directly.
    EXPECT_EQ(OrvaneWizardElevation::NeedsWorker(m_target, true), expected == "pkexec");
    const bool handedOn = Elevate();
    EXPECT_EQ(handedOn, expected == "copy");
    if (expected == "copy") {
        ASSERT_EQ(m_launched.size(), 1u);
        EXPECT_NE(m_launched[0].rfind("pkexec ", 0), 0u) << m_launched[0];
        EXPECT_NE(m_launched[0].find(" --escalationstage 2 --start --selfdeleteonexit"), std::string::npos)
            << m_launched[0];
    } else {
        EXPECT_TRUE(m_launched.empty());
    }
    EXPECT_TRUE(m_prompts.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, OrvaneElevationNeedTest, ::testing::ValuesIn(kNeedRows),
                         [](const ::testing::TestParamInfo<NeedRow>& info) { return std::string(info.param.name); });

TEST_F(OrvaneElevationTest, ATargetThatIsALinkIsLeftToThePrivilegedChecks)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "judging as another user needs root";
    ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((m_folder / "games").c_str(), 0755), 0);
    ASSERT_EQ(chown((m_folder / "games").c_str(), kUser, kUser), 0);
    ASSERT_EQ(symlink((m_folder / "target").c_str(), (m_folder / "games/Foo").c_str()), 0);
    EXPECT_FALSE(OrvaneElevation::UserCanDoTheWork(m_folder.FilePath("games/Foo"), false));
}

// Sets the modification times of a leftover copy's folders two minutes back: a copy left by a run
// killed a while ago.
static void Backdate(const std::string& base)
{
    const struct timeval past[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
    for (const std::string& part : {base + "/orvane-patcher/app", base + "/orvane-patcher", base})
        (void)utimes(part.c_str(), past);
}

// Copies left by killed runs are removed when they are this program's and idle; anything else in the
// copy root stays.
TEST_F(OrvaneElevationTest, LeftoverCopiesOfKilledRunsAreRemovedAndNothingElse)
{
    auto makeCopy = [this](const std::string& name, mode_t mode, const std::string& program) {
        const std::string base = m_folder / ("copies/" + name);
        EXPECT_EQ(mkdir(base.c_str(), mode), 0);
        EXPECT_EQ(chmod(base.c_str(), mode), 0);
        EXPECT_EQ(mkdir((base + "/orvane-patcher").c_str(), 0755), 0);
        EXPECT_EQ(mkdir((base + "/orvane-patcher/app").c_str(), 0755), 0);
        EXPECT_EQ(mkdir((base + "/orvane-patcher/app/data").c_str(), 0755), 0);
        EXPECT_TRUE(OrvaneTestWriteFile(base + "/orvane-patcher/app/orvane-patcher", program));
        Backdate(base);
        return base;
    };
    const std::string self = OrvaneTestReadFile(m_folder / "app/orvane-patcher");
    const std::string killed = makeCopy("orvane-Ab12Cd", 0700, self);
    const std::string halfCopied = m_folder / "copies/orvane-Ef34Gh";
    ASSERT_EQ(mkdir(halfCopied.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((halfCopied + "/orvane-patcher").c_str(), 0755), 0);
    Backdate(halfCopied);
    const std::string open = makeCopy("orvane-Ij56Kl", 0755, self);
    const std::string otherProgram = makeCopy("orvane-Mn78Op", 0700, "#!/bin/sh\nexit 9\n");
    const std::string extra = makeCopy("orvane-Qr90St", 0700, self);
    ASSERT_TRUE(OrvaneTestWriteFile(extra + "/orvane-patcher/app/data/planted", "x"));
    Backdate(extra);
    const std::string otherName = makeCopy("orvane-Uv12Wx-long", 0700, self);

    EXPECT_EQ(OrvaneElevation::RemoveLeftoverCopies(), 2);
    EXPECT_FALSE(OrvaneTestFileExists(killed));
    EXPECT_FALSE(OrvaneTestFileExists(halfCopied));
    for (const std::string& kept : {open, otherProgram, extra, otherName})
        EXPECT_TRUE(OrvaneTestFileExists(kept + "/orvane-patcher/app/orvane-patcher")) << kept;
}

// An installed program keeps its worker and its data apart from itself (bin/, libexec/orvane-patcher/,
// share/orvane-patcher/ below its prefix): pkexec is asked for the worker there, a target holding the
// data folder holds the program, and the program's copy is an application folder with that data
// beside it, which a later start recognises as its own leftover.
TEST_F(OrvaneElevationTest, AnInstalledProgramFindsItsWorkerAndDataInItsPrefix)
{
    CXSetInstalledLayoutForTesting("bin", "libexec/orvane-patcher", "share/orvane-patcher");
    const std::string prefix = m_folder / "usr";
    for (const char* folder : {"usr", "usr/bin", "usr/share", "usr/share/orvane-patcher"})
        ASSERT_EQ(mkdir((m_folder / folder).c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(prefix + "/bin/orvane-patcher", "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(OrvaneTestWriteFile(prefix + "/share/orvane-patcher/patch-config.txt", "application-bundle-id y\n"));
    const CXFilePath program((prefix + "/bin/orvane-patcher").c_str());
    CXFileSystem::SetApplicationFilePathForTesting(program);

    EXPECT_EQ(std::string(OrvaneWizardElevation::GetWorkerPath().c_str()), prefix + "/libexec/orvane-patcher/orvane-patcher-worker");
    EXPECT_EQ(S(OrvaneWizardElevation::MakeWorkerCommandLine(m_target, false, false)[1]),
              prefix + "/libexec/orvane-patcher/orvane-patcher-worker");
    EXPECT_EQ(std::string(OrvaneElevation::GetDataFolderOf(program).c_str()), prefix + "/share/orvane-patcher");
    EXPECT_TRUE(OrvaneElevation::NeedsCopy(true, program, CXFilePath((prefix + "/share").c_str()), false));
    EXPECT_FALSE(OrvaneElevation::NeedsCopy(true, program, m_target, false));

    CXString failure;
    const CXFilePath copy = OrvaneElevation::MakeTemporaryCopy(program, failure);
    ASSERT_TRUE(copy) << S(failure);
    EXPECT_EQ(OrvaneTestReadFile(std::string(copy.GetParentPath().c_str()) + "/data/patch-config.txt"),
              "application-bundle-id y\n");
    EXPECT_EQ(std::string(OrvaneElevation::GetDataFolderOf(copy).c_str()), std::string(copy.GetParentPath().c_str()) + "/data");
    EXPECT_TRUE(OrvaneElevation::IsRelaunchCopy(copy));
    OrvaneElevation::ReleaseCopyLockForTesting();
    const std::string base = copy.GetParentPath().GetParentPath().GetParentPath().c_str();
    const struct timeval past[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
    for (const CXFilePath& part : {copy.GetParentPath(), copy.GetParentPath().GetParentPath(), CXFilePath(base.c_str())})
        ASSERT_EQ(utimes(part.c_str(), past), 0);
    EXPECT_EQ(OrvaneElevation::RemoveLeftoverCopies(), 1);
    EXPECT_FALSE(OrvaneTestFileExists(base));
    CXSetInstalledLayoutForTesting(nullptr, nullptr, nullptr);
}

// A copy whose time stamps lie in the future (a clock set back since, or a planted stamp) is judged
// old, not fresh: otherwise it would never be removed.
TEST_F(OrvaneElevationTest, ALeftoverCopyStampedInTheFutureIsRemoved)
{
    const std::string base = m_folder / "copies/orvane-Fu12Tr";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/orvane-patcher").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/orvane-patcher/app").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/orvane-patcher/app/data").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(base + "/orvane-patcher/app/orvane-patcher",
                                    OrvaneTestReadFile(m_folder / "app/orvane-patcher")));
    const struct timeval future[2] = {{time(nullptr) + 86400, 0}, {time(nullptr) + 86400, 0}};
    for (const std::string& part : {base + "/orvane-patcher/app", base + "/orvane-patcher", base})
        ASSERT_EQ(utimes(part.c_str(), future), 0);
    EXPECT_EQ(OrvaneElevation::RemoveLeftoverCopies(), 1);
    EXPECT_FALSE(OrvaneTestFileExists(base));
}

// A copy the road was handed on to that is killed (SIGKILL) can neither say how the road ended nor
// delete itself: the instance that made it says so in one line naming the signal, ends with 1, and
// removes the copy, whose lock died with it. So it does for an uninstall's copy killed once the
// uninstall had removed the product's folder, the instance's own program and data with it: the copy
// can no longer be told by what it was copied from, but its maker made it and holds it.
TEST_F(OrvaneElevationTest, ACopyKilledBeforeItsEndIsSaidAndRemovedByItsMaker)
{
    for (const bool programRemoved : {false, true}) {
        SCOPED_TRACE(programRemoved ? "its program uninstalled" : "its program there");
        CXString failure;
        const CXFilePath copy = OrvaneElevation::MakeTemporaryCopy(m_folder.FilePath("app/orvane-patcher"), failure);
        ASSERT_TRUE(copy) << S(failure);
        if (programRemoved) {
            ASSERT_TRUE(CXFileSystem::DeleteTree((m_folder / "app").c_str()).IsOK());
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                pause();
        }
        OrvaneWizardElevation::SetHandedOnInstanceForTesting(child);
        ASSERT_EQ(kill(child, SIGKILL), 0);
        testing::internal::CaptureStderr();
        const int code = OrvaneWizardElevation::WaitForHandedOnInstance(0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 1);
        EXPECT_NE(said.find("was ended by a signal (SIGKILL)"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(OnlyCopyFolder(), "") << "the killed copy stays";
    }
}

// A request to end the instance that handed its road on (a logout's SIGTERM, kill) goes on to the
// copy, and the instance ends when the copy has, with the copy's status. The instance and its copy are
// two processes of the test's own: the instance waits for its copy as the program's end does.
TEST_F(OrvaneElevationTest, ARequestToEndGoesOnToTheCopyAndTheInstanceEndsWithIt)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        int copyReady[2];
        if (pipe(copyReady) != 0)
            _exit(120);
        const pid_t copy = fork();
        if (copy == 0) {
            alarm(60); // never outlives a failed run for long
            signal(SIGTERM, [](int) { _exit(7); }); // the copy ends with a status of its own
            (void)!write(copyReady[1], "c", 1);
            for (;;)
                pause();
        }
        char c = 0;
        if (copy < 0 || read(copyReady[0], &c, 1) != 1)
            _exit(121);
        OrvaneWizardElevation::SetHandedOnInstanceForTesting(copy);
        (void)!write(ready[1], &copy, sizeof copy);
        _exit(OrvaneWizardElevation::WaitForHandedOnInstance(0));
    }
    pid_t copy = 0;
    ASSERT_EQ(read(ready[0], &copy, sizeof copy), static_cast<ssize_t>(sizeof copy));
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(kill(first, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    if (!WIFEXITED(status))
        (void)kill(copy, SIGKILL); // left running by an instance that ended at once
    EXPECT_TRUE(WIFEXITED(status)) << "the instance ended at once, by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 7) << "not the copy's status";
    }
}

TEST_F(OrvaneElevationTest, ALeftoverCopyAtWorkStays)
{
    // The program is a real one here, so that a process can run from its copy.
    std::string sleepProgram = OrvaneTestReadFile("/bin/sleep");
    ASSERT_FALSE(sleepProgram.empty());
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "app/orvane-patcher", sleepProgram));
    const std::string base = m_folder / "copies/orvane-Ab12Cd";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/orvane-patcher").c_str(), 0755), 0);
    ASSERT_TRUE(CXFileSystem::CopyTree(CXFilePath((base + "/orvane-patcher/app").c_str()), m_folder.FilePath("app"), true).IsOK());
    const std::string copy = base + "/orvane-patcher/app/orvane-patcher";
    pid_t child = fork();
    if (child == 0) {
        execl(copy.c_str(), copy.c_str(), "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Wait until the child runs the copy.
    for (int i = 0; i < 500; ++i) {
        char buffer[4096];
        ssize_t n = readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), buffer, sizeof(buffer) - 1);
        if (n > 0 && std::string(buffer, static_cast<size_t>(n)) == copy)
            break;
        usleep(10000);
    }
    EXPECT_EQ(OrvaneElevation::RemoveLeftoverCopies(), 0);
    EXPECT_TRUE(OrvaneTestFileExists(copy));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    Backdate(base);
    EXPECT_EQ(OrvaneElevation::RemoveLeftoverCopies(), 1);
    EXPECT_FALSE(OrvaneTestFileExists(base));
}

// A copy that another instance is making (held locked by its maker, a second process here) stays;
// once nobody holds it, it goes at once, however new.
TEST_F(OrvaneElevationTest, ACopyBeingMadeStays)
{
    const std::string self = OrvaneTestReadFile(m_folder / "app/orvane-patcher");
    const std::string base = m_folder / "copies/orvane-Ab12Cd";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/orvane-patcher").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/orvane-patcher/app").c_str(), 0755), 0);
    // Half made: the executable, not yet its data folder.
    ASSERT_TRUE(OrvaneTestWriteFile(base + "/orvane-patcher/app/orvane-patcher", self));

    int held[2];
    int release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t maker = fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        const int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
        char byte = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
        (void)!write(held[1], &byte, 1);
        (void)!read(release[0], &byte, 1);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);
    EXPECT_EQ(OrvaneElevation::RemoveLeftoverCopies(), 0);  // held by its maker
    EXPECT_TRUE(OrvaneTestFileExists(base + "/orvane-patcher/app/orvane-patcher"));
    (void)!write(release[1], &byte, 1);
    int status = 0;
    ASSERT_EQ(waitpid(maker, &status, 0), maker);
    for (int fd : {held[0], held[1], release[0], release[1]})
        close(fd);
    EXPECT_EQ(OrvaneElevation::RemoveLeftoverCopies(), 1);
    EXPECT_FALSE(OrvaneTestFileExists(base));
}

// A relaunch copy whose process was killed a moment ago goes at the next start, as the patch log a
// killed run left does; one whose process lives stays, held by its own lock (the copy, not its
// maker, which may be gone), and goes the moment that process ends.
TEST_F(OrvaneElevationTest, ACopyGoesAtTheNextStartOnceItsProcessIsGone)
{
    CXString failure;
    const CXFilePath killed = OrvaneElevation::MakeTemporaryCopy(m_folder.FilePath("app/orvane-patcher"), failure);
    ASSERT_TRUE(killed) << S(failure);
    OrvaneElevation::ReleaseCopyLockForTesting(); // its maker ended, and the copy was killed
    EXPECT_EQ(OrvaneElevation::RemoveLeftoverCopies(), 1);
    EXPECT_FALSE(OrvaneTestFileExists(killed.c_str()));

    const CXFilePath living = OrvaneElevation::MakeTemporaryCopy(m_folder.FilePath("app/orvane-patcher"), failure);
    ASSERT_TRUE(living) << S(failure);
    OrvaneElevation::ReleaseCopyLockForTesting(); // its maker ended
    // This process plays the copy's: it starts as every instance does. A lock belongs to its open
    // folder, so the copy's own cleanup, and any other process's, finds it held alike.
    CXFileSystem::SetApplicationFilePathForTesting(living);
    EXPECT_EQ(OrvaneElevation::RemoveLeftoverCopies(), 0);
    CXFileSystem::SetApplicationFilePathForTesting(m_folder.FilePath("app/orvane-patcher"));
    EXPECT_EQ(OrvaneElevation::RemoveLeftoverCopies(), 0) << "the next start, while the copy runs";
    EXPECT_TRUE(OrvaneTestFileExists(living.c_str()));
    OrvaneElevation::ReleaseCopyLockForTesting(); // the copy was killed
    EXPECT_EQ(OrvaneElevation::RemoveLeftoverCopies(), 1);
    EXPECT_FALSE(OrvaneTestFileExists(living.c_str()));
}

// A user's relaunch copy stays in the user's own places: the runtime folder, else the cache folder;
// the user's instance removes its own leftovers there, and only a copy there counts as one.
TEST_F(OrvaneElevationTest, AUsersCopyGoesToTheirRuntimeFolderAndTheirLeftoversGo)
{
    OrvaneElevation::SetCopyRootForTesting(CXFilePath());
    SetRunningAsRootForTesting(0);
    const std::string runtime = m_folder / "run", cache = m_folder / "cache";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
    const char* oldCache = getenv("XDG_CACHE_HOME");
    const std::string savedCache = oldCache ? oldCache : "";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    CXString failure;
    const CXFilePath copy = OrvaneElevation::MakeTemporaryCopy(m_folder.FilePath("app/orvane-patcher"), failure);
    ASSERT_TRUE(copy) << S(failure);
    EXPECT_EQ(std::string(copy.c_str()).rfind(runtime + "/orvane-", 0), 0u) << copy.c_str();
    EXPECT_TRUE(OrvaneElevation::IsRelaunchCopy(copy));
    EXPECT_FALSE(OrvaneElevation::IsRelaunchCopy(m_folder.FilePath("app/orvane-patcher")));
    // Killed before it could delete itself (its lock gone with it, a while ago): the next start of the
    // user's instance removes it.
    OrvaneElevation::ReleaseCopyLockForTesting();
    Backdate(std::string(copy.GetParentPath().GetParentPath().GetParentPath().c_str()));
    EXPECT_EQ(OrvaneElevation::RemoveLeftoverCopies(), 1);
    EXPECT_FALSE(OrvaneTestFileExists(copy.c_str()));

    unsetenv("XDG_RUNTIME_DIR");
    const CXFilePath second = OrvaneElevation::MakeTemporaryCopy(m_folder.FilePath("app/orvane-patcher"), failure);
    ASSERT_TRUE(second) << S(failure);
    EXPECT_EQ(std::string(second.c_str()).rfind(cache + "/orvane-", 0), 0u) << second.c_str();
    if (oldCache)
        setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}

namespace {

struct CopyKillRow {
    const char* name;
    bool roots;        // root's copies (the system folder) or the user's (the runtime folder)
    const char* maker; // the program that copies itself
    const char* next;  // the program whose next start judges what a kill left
};

const CopyKillRow kCopyKillRows[] = {
    {"TheUsersWizardAndItsNextStart", false, "orvane-patcher-window", "orvane-patcher-window"},
    {"RootsWizardAndItsNextStart", true, "orvane-patcher-window", "orvane-patcher-window"},
    {"RootsWorkerAndTheWizardsNextStartAsRoot", true, "orvane-patcher-worker", "orvane-patcher-window"},
    {"RootsWizardAndTheNextStartOfRootsWorker", true, "orvane-patcher-window", "orvane-patcher-worker"},
};

class OrvaneElevationCopyKillTest : public OrvaneElevationTest, public ::testing::WithParamInterface<CopyKillRow> {};

} // namespace

// A copy's road, killed on entering each of its file-system calls in turn: the copy made (its
// folder, the folders around it, its executable and data written), then deleted at its end as the
// copy does. Whatever the kill left in the copy root, down to an empty folder or an executable made
// but not yet written, is taken away by the next start of the program the row names, which for root's
// copies may be the other of the two programs (the wizard run as root, or root's worker): nothing of
// the copy stays, and the program it was copied from is untouched.
TEST_P(OrvaneElevationCopyKillTest, ACopyKilledAtAnyFileSystemCallIsTakenByTheNextStart)
{
    const CopyKillRow& row = GetParam();
    // Programs long enough that their copy is written in more than one piece.
    std::string wizard = "#!/bin/sh\nexit 0\n# wizard\n", worker = "#!/bin/sh\nexit 0\n# worker\n";
    wizard.append(150000, 'w');
    worker.append(150000, 'k');
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "app/orvane-patcher-window", wizard));
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "app/orvane-patcher-worker", worker));
    std::string root = m_folder / "copies";
    if (row.roots) {
        SetRunningAsRootForTesting(1);
    } else {
        root = m_folder / "run";
        ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
        OrvaneElevation::SetCopyRootForTesting(CXFilePath());
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    }
    const OrvaneTestSnapshot programBefore = OrvaneTestTakeSnapshot(m_folder / "app");
    const CXFilePath maker = m_folder.FilePath((std::string("app/") + row.maker).c_str());
    const CXFilePath next = m_folder.FilePath((std::string("app/") + row.next).c_str());
    auto inRoot = [root] {
        std::string names;
        if (DIR* dir = opendir(root.c_str())) {
            while (dirent* entry = readdir(dir))
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                    names += std::string(names.empty() ? "" : " ") + entry->d_name;
            closedir(dir);
        }
        return names;
    };

    orvane_test::KillTable table;
    table.what = std::string("the copy's road, ") + row.name;
    // Each run starts from an empty copy root, so that each point's leftovers are its own.
    table.lay = [&] {
        if (DIR* dir = opendir(root.c_str())) {
            while (dirent* entry = readdir(dir))
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                    (void)CXFileSystem::DeleteTree((root + "/" + entry->d_name).c_str()); // judged by inRoot
            closedir(dir);
        }
    };
    table.work = [&] {
        CXFileSystem::SetApplicationFilePathForTesting(maker);
        CXString failure;
        const CXFilePath copy = OrvaneElevation::MakeTemporaryCopy(maker, failure);
        if (!copy)
            return 1;
        // The copy's own end: it deletes itself, and the maker lets go of it.
        if (!OrvaneSelfDeletion::DeleteApplicationFolder(copy) || !OrvaneElevation::RemoveTemporaryCopyFolders(copy))
            return 2;
        OrvaneElevation::LetGoOfMadeCopy();
        return 0;
    };
    table.damage = [&] {
        return OrvaneTestTakeSnapshot(m_folder / "app") == programBefore ? std::string() : std::string("the program changed");
    };
    table.leftWork = [&] { return !inRoot().empty(); };
    table.runAgain = [&] {
        CXFileSystem::SetApplicationFilePathForTesting(next);
        (void)OrvaneElevation::RemoveLeftoverCopies();
        OrvaneElevation::ReleaseCopyLockForTesting();
        return std::string();
    };
    table.leftover = inRoot;
    table.morePointsThan = 8;
    orvane_test::RunKillTable(table);
}

INSTANTIATE_TEST_SUITE_P(Rows, OrvaneElevationCopyKillTest, ::testing::ValuesIn(kCopyKillRows),
                         [](const ::testing::TestParamInfo<CopyKillRow>& info) { return std::string(info.param.name); });

namespace {

struct FirstMomentRow {
    const char* name;
    bool killTheCopy; // the copy is killed (SIGKILL), else the first instance is asked to end (SIGTERM)
    const char* said; // the signal the first instance names
};

const FirstMomentRow kFirstMomentRows[] = {
    {"TheCopyKilledAtOnce", true, "(SIGKILL)"},
    {"TheFirstInstanceAskedToEnd", false, "(SIGTERM)"},
};

class OrvaneElevationFirstMomentTest : public OrvaneElevationTest, public ::testing::WithParamInterface<FirstMomentRow> {};

} // namespace

// The first instance's first moments: between the copy's start and its hold on the copy (the seam),
// the copy is killed at once, or the first instance is asked to end. The first instance is there for
// either from the copy's start: it passes the request on to the copy and waits for it, notices the
// copy's end, says it in one line naming the signal, ends with 1, and the copy's folder goes; no
// process of the road is left. The first instance is a process of the test's own, the copy a real
// program it starts (a script that waits).
TEST_P(OrvaneElevationFirstMomentTest, TheFirstInstanceHoldsTheCopyFromItsStart)
{
    const FirstMomentRow& row = GetParam();
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "app/orvane-patcher", "#!/bin/sh\nexec sleep 30\n"));
    const bool killTheCopy = row.killTheCopy;
    StartFirstInstance([killTheCopy](pid_t copy) { (void)kill(killTheCopy ? copy : getpid(), killTheCopy ? SIGKILL : SIGTERM); });
    ExpectFirstInstanceEnd(1, std::string("was ended by a signal ") + row.said);
}

INSTANTIATE_TEST_SUITE_P(Rows, OrvaneElevationFirstMomentTest, ::testing::ValuesIn(kFirstMomentRows),
                         [](const ::testing::TestParamInfo<FirstMomentRow>& info) { return std::string(info.param.name); });

namespace {

struct EndNoteRow {
    const char* name;
    const char* language;
    const char* said; // the line's words after the signal
};

const EndNoteRow kEndNoteRows[] = {
    {"English", "en", "after it had said how the work ended"},
    {"German", "de", "beendet, nachdem sie gesagt hatte, wie die Arbeit ausging"},
};

class OrvaneElevationEndNoteTest : public OrvaneElevationTest, public ::testing::WithParamInterface<EndNoteRow> {
protected:
    void TearDown() override
    {
        OrvaneElevationTest::TearDown();
        if (m_hadLanguage)
            setenv("LANGUAGE", m_savedLanguage.c_str(), 1);
        else
            unsetenv("LANGUAGE");
    }
    std::string m_savedLanguage;
    bool m_hadLanguage = false;
};

} // namespace

// A copy whose page said how its work ended (the done page), then ended by a request to end that its
// first instance passed on (a logout's SIGTERM): the first instance says that the signal came after
// the copy said how the work ended, in the user's language, and ends as the work did (0: done). The
// copy here tells its end note as the done page does, then waits.
TEST_P(OrvaneElevationEndNoteTest, ACopyEndedByASignalAfterItsDonePageIsSaidSo)
{
    const EndNoteRow& row = GetParam();
    const char* language = getenv("LANGUAGE");
    m_hadLanguage = language != nullptr;
    m_savedLanguage = language ? language : "";
    setenv("LANGUAGE", row.language, 1);
    Configure(OrvaneTestReadFile(std::string(ORVANE_DATA_DIR) + "/patch-config.txt"));
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "app/orvane-patcher",
                                    "#!/bin/sh\nfor a; do case \"$a\" in --endnote=*) fd=${a#--endnote=};; esac; done\n"
                                    "printf 0 > /proc/self/fd/$fd || exit 9\nexec sleep 30\n"));
    StartFirstInstance([](pid_t) {});
    // The copy said its end once it waits (its program is sleep's).
    bool waiting = false;
    for (int i = 0; m_copy > 0 && i < 3000 && !waiting; ++i) {
        char buffer[4096];
        const ssize_t n = readlink(("/proc/" + std::to_string(m_copy) + "/exe").c_str(), buffer, sizeof buffer - 1);
        waiting = n > 0 && std::string(buffer, static_cast<size_t>(n)).find("sleep") != std::string::npos;
        if (!waiting)
            usleep(10000);
    }
    EXPECT_TRUE(waiting) << "the copy never said its end";
    ASSERT_EQ(kill(m_first, SIGTERM), 0);
    ExpectFirstInstanceEnd(0, std::string("(SIGTERM) ") + row.said);
}

INSTANTIATE_TEST_SUITE_P(Rows, OrvaneElevationEndNoteTest, ::testing::ValuesIn(kEndNoteRows),
                         [](const ::testing::TestParamInfo<EndNoteRow>& info) { return std::string(info.param.name); });

// A copy whose first instance was killed before the copy's page said how the work ended: the end
// note's reader is gone. The copy, with SIGPIPE's default action as the program has it before it
// sets its own, says its end to nobody and goes on to its end (here its exit code 7), where the
// write's SIGPIPE ended it with its page and its folder left.
TEST_F(OrvaneElevationTest, ACopyWhoseFirstInstanceIsGoneGoesOnPastItsEndNote)
{
    int note[2];
    ASSERT_EQ(pipe2(note, O_CLOEXEC), 0);
    close(note[0]); // the first instance, killed
    const pid_t copy = fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        signal(SIGPIPE, SIG_DFL);
        g_escalationStage = 2;
        OrvaneWizardElevation::TakeEndNote(CXString::Fromf("%d", note[1]));
        OrvaneWizardElevation::TellHowTheWorkEnded(true);
        _exit(7);
    }
    close(note[1]);
    int status = 0;
    ASSERT_EQ(waitpid(copy, &status, 0), copy);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)));
}
