// The patch and uninstall tasks against a target that another process changes while they run: a
// folder of the target swapped for a symbolic link (to a folder outside, or to one inside the target)
// after the pre-flight or just before the commit, and before the uninstall's deletions. Nothing outside
// may change, the patch must fail with the path check's text and roll back. Also who owns what a task
// run by root makes in a folder of another user.
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "patch/OrvaneTask_Uninstall.h"
#include "patch/OrvaneRemovalRecord.h"
#include "patch/OrvaneTargetFolder.h"

#include "concurrency/CXMainTickForTesting.h"
#include "patch/OrvaneDiffTestSupport.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "platform/posix/CXPlatformGlue.h"
#include "system/CXConfinedFolder.h"
#include "system/CXFileSystem.h"
#include "system/CXFileSystemInfo.h"
#include "system/CXLocalisedString.h"
#include "system/CXMessageDigest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace orvane_test;

namespace {

typedef OrvaneTask::ProgressInfo Info;
typedef OrvaneTask_ApplyFilePatches Task;

constexpr int kFiles = 10;
// Users and groups made for the tests (ids no real account uses).
constexpr uid_t kUser = 4242;
constexpr gid_t kGroup = 4343;
constexpr uid_t kOtherUser = 4545;
constexpr gid_t kOtherGroup = 4646;

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

std::string MD5(const std::string& bytes)
{
    return S(CXMessageDigest::CreateHexMD5(CXString(bytes.data(), static_cast<unsigned long>(bytes.size()))));
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string NewBytes(int i) { return "the patch's new content of file " + std::to_string(i) + "\n"; }

// The folder "text" of a product: files to be replaced and files to be deleted.
void LayOutText(const std::string& folder, const std::string& tag)
{
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_TRUE(OrvaneTestWriteFile(folder + "/keep-" + std::to_string(i), tag + " keep " + std::to_string(i)));
        ASSERT_TRUE(OrvaneTestWriteFile(folder + "/gone-" + std::to_string(i), tag + " gone " + std::to_string(i)));
    }
}

// One operation of a control file.
std::string Op(const char* command, const std::string& destination, const std::string& extra = std::string())
{
    return "  op {\n    command " + std::string(command) + "\n    destination-filepath " + Quoted(destination) + "\n" +
           extra + "  }\n";
}

// The folder of the tests' logs: a user's log goes into the state folder and a user's private
// temporary folder is where TMPDIR says; both are put there, never into the user's real home.
std::string s_logFolder;
const char* TestEnvironment(const char* name)
{
    if (std::string(name) == "TMPDIR" || std::string(name) == "XDG_STATE_HOME")
        return s_logFolder.c_str();
    return nullptr;
}

class Confinement : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneTestInitFramework();
        CXMainTickForTesting::EnsureStarted();
        OrvaneTask::SetRetryPollIntervalForTesting(1);
        Task::SetDeleteRetryDelayForTesting(1);
        Task::SetSyncHookForTesting([](const char*) {});
        OrvaneTask_Uninstall::SetSecondAttemptDelayForTesting(1);
        umask(022);
    }
    static void TearDownTestSuite()
    {
        OrvaneTask::SetRetryPollIntervalForTesting(0);
        Task::SetDeleteRetryDelayForTesting(0);
        Task::SetSyncHookForTesting(std::function<void(const char*)>());
        OrvaneTask_Uninstall::SetSecondAttemptDelayForTesting(0);
    }
    void SetUp() override
    {
        s_logFolder = m_logs.Path();
        SetPlatformEnvironmentForTesting(&TestEnvironment);
        CXFileSystem::SetVolumeListForTesting(&m_volumes);
        m_target = m_root / "target";
        m_outside = m_root / "outside";
    }
    void TearDown() override
    {
        Task::SetPhaseHookForTesting(std::function<void(Task::Phase)>());
        OrvaneTask_Uninstall::SetBeforeDeletesHookForTesting(std::function<void()>());
        CXConfinedFolder::SetResolverForTesting(CXConfinedFolder::Resolver::Automatic);
        CXFileSystem::SetVolumeListForTesting(nullptr);
        SetPlatformEnvironmentForTesting(nullptr);
    }

    // The product: "bin/tool", a folder "data" that every user may write (0777) holding "text", and
    // "shadow", a folder inside the target laid out like "data" (where a link inside may point). The
    // folder outside (a folder of root elsewhere) is laid out like "data" too, so a followed link
    // finds every name.
    void MakeProduct()
    {
        ASSERT_EQ(mkdir(m_target.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_target + "/bin").c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/bin/tool", "tool"));
        for (const std::string& folder : {m_target + "/data", m_target + "/shadow", m_outside}) {
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            LayOutText(folder + "/text", folder == m_outside ? "outside" : "inside");
        }
        ASSERT_EQ(chmod((m_target + "/data").c_str(), 0777), 0);
    }
    // The patch: every "keep" file of data/text replaced, every "gone" file deleted, a folder made.
    void WritePatch()
    {
        std::string ops;
        std::string records;
        for (int i = 0; i < kFiles; ++i)
            Edit(ops, records, "data/text/keep-" + std::to_string(i), "inside keep " + std::to_string(i), NewBytes(i),
                 "    destination-permissions \"posix:rw-r--r--\"\n");
        for (int i = 0; i < kFiles; ++i)
            ops += Op("delete-file", "data/text/gone-" + std::to_string(i));
        ops += Op("create-folder", "data/text/made", "    destination-permissions \"posix:rwxr-xr-x\"\n");
        WriteControl(ops, records);
    }
    // An edit in place of path from old to bytes (one difference record that replaces the whole file).
    static void Edit(std::string& ops, std::string& records, const std::string& path, const std::string& old,
                     const std::string& bytes, const std::string& extra)
    {
        ops += Op("edit-file", path,
                  "    source-filepath " + Quoted(path) + "\n    source-checksum " + Quoted(MD5(old)) + "\n" + extra +
                      "    destination-checksum " + Quoted(MD5(bytes)) + "\n");
        records += DataRecord(ReplaceRecord(static_cast<uint32_t>(old.size()), bytes), MD5(bytes));
    }
    void WriteControl(const std::string& ops, const std::string& records)
    {
        const std::string data = ZLibCompress(records);
        ASSERT_TRUE(OrvaneTestWriteFile(m_root / "data.bin", data));
        ASSERT_TRUE(OrvaneTestWriteFile(m_root / "control.txt",
                                        "datafilesize " + std::to_string(data.size()) + "\ndatafilechecksum " +
                                            Quoted(MD5(data)) + "\norvane-version 1\npatch-operations {\n" + ops +
                                            "}\n"));
    }
    Info RunPatch()
    {
        m_task = std::make_unique<Task>();
        m_task->Init(CXURI(CXString::Fromf("file://%s", (m_root / "control.txt").c_str())),
                     CXURI(CXString::Fromf("file://%s", (m_root / "data.bin").c_str())));
        EXPECT_TRUE(m_task->SetTaskFilepath(CXFilePath(m_target.c_str())));
        m_task->StartTask();
        return OrvaneTestTickUntilEnded(*m_task);
    }
    std::string Log()
    {
        CXScopeLock<CXSpinLock> guard(m_task->m_lock);
        return std::string(m_task->m_log.GetBuffer(), m_task->m_log.GetLength());
    }

    // What an attacker does: the folder moves aside and a link takes its name.
    void Swap(const std::string& folder, const std::string& linkTo)
    {
        const std::string path = m_target + "/" + folder;
        ASSERT_EQ(rename(path.c_str(), (path + "-moved").c_str()), 0) << path;
        ASSERT_EQ(symlink(linkTo.c_str(), path.c_str()), 0) << path;
    }

    OrvaneTestFolder m_root;
    OrvaneTestFolder m_logs;
    std::string m_target;
    std::string m_outside;
    std::vector<CXFileSystemInfo> m_volumes;
    std::unique_ptr<Task> m_task;
};

// ---- The race, deterministic ----

struct RaceRow {
    const char* name;
    // The folder of the target swapped for a link.
    const char* folder;
    // The link leads to the folder outside (else to "shadow" inside the target).
    bool outside;
    Task::Phase phase;
    CXConfinedFolder::Resolver resolver;
};

std::ostream& operator<<(std::ostream& out, const RaceRow& row) { return out << row.name; }

const RaceRow kRaceRows[] = {
    {"TextToOutsideBeforeCommit", "data/text", true, Task::Phase::BeforeCommit, CXConfinedFolder::Resolver::Automatic},
    {"TextToInsideBeforeCommit", "data/text", false, Task::Phase::BeforeCommit, CXConfinedFolder::Resolver::Automatic},
    {"DataToOutsideBeforeCommit", "data", true, Task::Phase::BeforeCommit, CXConfinedFolder::Resolver::Automatic},
    {"TextToOutsideAfterPreflight", "data/text", true, Task::Phase::AfterPreflight,
     CXConfinedFolder::Resolver::Automatic},
    {"TextToInsideAfterPreflight", "data/text", false, Task::Phase::AfterPreflight,
     CXConfinedFolder::Resolver::Automatic},
    {"WalkTextToOutsideBeforeCommit", "data/text", true, Task::Phase::BeforeCommit, CXConfinedFolder::Resolver::Walk},
    {"WalkTextToInsideBeforeCommit", "data/text", false, Task::Phase::BeforeCommit, CXConfinedFolder::Resolver::Walk},
    {"WalkDataToOutsideAfterPreflight", "data", true, Task::Phase::AfterPreflight, CXConfinedFolder::Resolver::Walk},
};

class Race : public Confinement, public testing::WithParamInterface<RaceRow> {};

TEST_P(Race, TheCommitFailsNothingOutsideChangesAndTheTargetIsRolledBack)
{
    const RaceRow& row = GetParam();
    CXConfinedFolder::SetResolverForTesting(row.resolver);
    MakeProduct();
    WritePatch();
    const OrvaneTestSnapshot outsideBefore = OrvaneTestTakeSnapshot(m_outside);
    const std::string folder = row.folder;
    // Where the link leads: the folder laid out like the one it replaces.
    const std::string base = row.outside ? m_outside : m_target + "/shadow";
    const std::string linkTo = folder == "data" ? base : base + "/text";
    OrvaneTestSnapshot swapped;
    int calls = 0;
    Task::SetPhaseHookForTesting([&](Task::Phase phase) {
        if (phase != row.phase)
            return;
        ++calls;
        Swap(folder, linkTo);
        swapped = OrvaneTestTakeSnapshot(m_target, "patcher-temp");
    });

    const Info record = RunPatch();
    Task::SetPhaseHookForTesting(std::function<void(Task::Phase)>());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(S(record.error), "$orvane_task_patch_not_viable");
    EXPECT_NE(S(record.detail).find("leads out of the folder through a link"), std::string::npos)
        << S(record.detail) << "\n" << Log();
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_outside), outsideBefore);
    // The target as the swap left it: the task's own changes are undone, and its temporary folder gone.
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_target), swapped);
}

INSTANTIATE_TEST_SUITE_P(Table, Race, testing::ValuesIn(kRaceRows),
                         [](const testing::TestParamInfo<RaceRow>& info) { return std::string(info.param.name); });

// Without a swap the same patch goes through, so the rows above fail for the link alone.
TEST_F(Confinement, WithoutASwapThePatchSucceeds)
{
    MakeProduct();
    WritePatch();
    const Info record = RunPatch();
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.detail);
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(OrvaneTestReadFile(m_target + "/data/text/keep-" + std::to_string(i)), NewBytes(i));
        EXPECT_EQ(OrvaneTestReadFile(m_target + "/data/text/gone-" + std::to_string(i)), "<missing>");
    }
}

// The same race with a real second process: an unprivileged user (made for the test) who may write
// in "data" moves "data/text" aside and puts a link to the folder outside in its place while the task,
// run as root, has everything staged. The phase hook only tells the process when, and waits for it.
TEST_F(Confinement, AnUnprivilegedSecondProcessSwapsAFolderBeforeTheCommit)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the task as root and the second process as a user";
    ASSERT_EQ(chmod(m_root.Path().c_str(), 0755), 0);  // the user must reach the target
    MakeProduct();
    WritePatch();
    const OrvaneTestSnapshot outsideBefore = OrvaneTestTakeSnapshot(m_outside);
    int go[2];
    int done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    const std::string text = m_target + "/data/text";
    const std::string moved = text + "-moved";
    const std::string linkTo = m_outside + "/text";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls here: the test process has threads.
        char byte = 0;
        int result = 1;
        if (setgroups(0, nullptr) == 0 && setgid(kGroup) == 0 && setuid(kUser) == 0 && read(go[0], &byte, 1) == 1 &&
            rename(text.c_str(), moved.c_str()) == 0 && symlink(linkTo.c_str(), text.c_str()) == 0)
            result = 0;
        byte = static_cast<char>(result);
        (void)!write(done[1], &byte, 1);
        _exit(result);
    }
    close(go[0]);
    close(done[1]);
    char answer = 1;
    Task::SetPhaseHookForTesting([&](Task::Phase phase) {
        if (phase != Task::Phase::BeforeCommit)
            return;
        const char byte = 1;
        if (write(go[1], &byte, 1) == 1)
            (void)!read(done[0], &answer, 1);
    });
    const Info record = RunPatch();
    Task::SetPhaseHookForTesting(std::function<void(Task::Phase)>());
    close(go[1]);
    close(done[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(answer, 0) << "the second process could not swap the folder";
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_NE(S(record.detail).find("leads out of the folder through a link"), std::string::npos)
        << S(record.detail);
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_outside), outsideBefore);
    EXPECT_EQ(OrvaneTestReadFile(moved + "/keep-0"), "inside keep 0");
    struct stat st;
    EXPECT_NE(lstat((m_target + "/patcher-temp").c_str(), &st), 0);
}

// The uninstall's deletions, with the same swaps made before them.
class UninstallRace : public Confinement, public testing::WithParamInterface<RaceRow> {};

TEST_P(UninstallRace, NothingOutsideIsDeleted)
{
    const RaceRow& row = GetParam();
    CXConfinedFolder::SetResolverForTesting(row.resolver);
    MakeProduct();
    std::string list;
    PutBE(list, 0, 4);
    for (int i = 0; i < kFiles; ++i) {
        list += PrefixedString(m_target + "/data/text/keep-" + std::to_string(i));
        list += PrefixedString(m_target + "/data/text/gone-" + std::to_string(i));
    }
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat", list));
    const OrvaneTestSnapshot outsideBefore = OrvaneTestTakeSnapshot(m_outside);
    const std::string folder = row.folder;
    const std::string base = row.outside ? m_outside : m_target + "/shadow";
    const std::string linkTo = folder == "data" ? base : base + "/text";
    OrvaneTask_Uninstall::SetBeforeDeletesHookForTesting([&] { Swap(folder, linkTo); });

    OrvaneTask_Uninstall task;
    ASSERT_TRUE(task.SetTaskFilepath(CXFilePath(m_target.c_str())));
    task.StartTask();
    // "Done." stays as the status of a finished uninstall.
    const Info record =
        OrvaneTestWaitFor(task, [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; });
    OrvaneTask_Uninstall::SetBeforeDeletesHookForTesting(std::function<void()>());
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_outside), outsideBefore);
    struct stat st;
    EXPECT_NE(lstat(m_target.c_str(), &st), 0);
}

const RaceRow kUninstallRows[] = {
    {"TextToOutside", "data/text", true, Task::Phase::BeforeCommit, CXConfinedFolder::Resolver::Automatic},
    {"DataToOutside", "data", true, Task::Phase::BeforeCommit, CXConfinedFolder::Resolver::Automatic},
    {"WalkTextToOutside", "data/text", true, Task::Phase::BeforeCommit, CXConfinedFolder::Resolver::Walk},
};

INSTANTIATE_TEST_SUITE_P(Table, UninstallRace, testing::ValuesIn(kUninstallRows),
                         [](const testing::TestParamInfo<RaceRow>& info) { return std::string(info.param.name); });

// ---- The target by descriptor ----

// Runs the system calls of act in a second process as the test's unprivileged user, now; true when
// they all succeeded. Only system calls in act: the test process has threads.
bool AsUser(const std::function<bool()>& act)
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const bool ok = setgroups(0, nullptr) == 0 && setgid(kGroup) == 0 && setuid(kUser) == 0 && act();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A product of root in a folder of a user ("Games"), who, while the uninstall runs, swaps "Games"
// for a link to a folder of theirs that holds another product of root by the same name. The task
// removes what it opened, and only that.
TEST_F(Confinement, UninstallRemovesTheFolderItOpenedNotTheOneNowAtItsName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the task as root and the second process as a user";
    ASSERT_EQ(chmod(m_root.Path().c_str(), 0755), 0);
    const std::string home = m_root / "home";
    const std::string games = home + "/Games";
    const std::string elsewhere = home + "/elsewhere";
    for (const std::string& folder : {home, games, elsewhere}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.c_str(), kUser, kGroup), 0);
    }
    m_target = games + "/Velmar";
    MakeProduct();
    LayOutText(elsewhere + "/Velmar", "other");
    std::string list;
    PutBE(list, 0, 4);
    list += PrefixedString(m_target + "/bin/tool");
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat", list));
    const OrvaneTestSnapshot otherBefore = OrvaneTestTakeSnapshot(elsewhere);
    bool swapped = false;
    OrvaneTask_Uninstall::SetBeforeDeletesHookForTesting([&] {
        swapped = AsUser([&] {
            return rename(games.c_str(), (games + "-moved").c_str()) == 0 && symlink(elsewhere.c_str(), games.c_str()) == 0;
        });
    });
    OrvaneTask_Uninstall task;
    ASSERT_TRUE(task.SetTaskFilepath(CXFilePath(m_target.c_str())));
    task.StartTask();
    const Info record =
        OrvaneTestWaitFor(task, [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; });
    OrvaneTask_Uninstall::SetBeforeDeletesHookForTesting(std::function<void()>());
    ASSERT_TRUE(swapped);
    EXPECT_EQ(OrvaneTestTakeSnapshot(elsewhere), otherBefore);
    struct stat st;
    EXPECT_NE(lstat((games + "-moved/Velmar").c_str(), &st), 0) << "the product opened was not removed";
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
}

// An installation into a folder of a user: once the pre-flight found the target missing, the user
// puts a link at its name to a folder of root. Nothing is installed there.
TEST_F(Confinement, AnInstallationNeverFollowsALinkPutAtTheTargetsName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the task as root and the second process as a user";
    for (CXConfinedFolder::Resolver resolver : {CXConfinedFolder::Resolver::Automatic, CXConfinedFolder::Resolver::Walk}) {
        SCOPED_TRACE(resolver == CXConfinedFolder::Resolver::Walk ? "walk" : "openat2");
        CXConfinedFolder::SetResolverForTesting(resolver);
        ASSERT_EQ(chmod(m_root.Path().c_str(), 0755), 0);
        const std::string home = m_root / (resolver == CXConfinedFolder::Resolver::Walk ? "home-walk" : "home");
        const std::string etc = m_root / (resolver == CXConfinedFolder::Resolver::Walk ? "etc-walk" : "etc");
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(chown(home.c_str(), kUser, kGroup), 0);
        ASSERT_EQ(mkdir(etc.c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(etc + "/passwd", "root's"));
        m_target = home + "/product";
        std::string ops;
        std::string records;
        const std::string bytes = "new file";
        ops += Op("create-file", "passwd",
                  "    flags 2\n    destination-checksum " + Quoted(MD5(bytes)) + "\n");
        records += DataRecord(bytes, MD5(bytes));
        ops += Op("create-file", "cron/job", "    destination-checksum " + Quoted(MD5(bytes)) + "\n");
        records += DataRecord(bytes, MD5(bytes));
        WriteControl(ops, records);
        const OrvaneTestSnapshot etcBefore = OrvaneTestTakeSnapshot(etc);
        bool linked = false;
        Task::SetPhaseHookForTesting([&](Task::Phase phase) {
            if (phase == Task::Phase::AfterPreflight)
                linked = AsUser([&] { return symlink(etc.c_str(), m_target.c_str()) == 0; });
        });
        const Info record = RunPatch();
        Task::SetPhaseHookForTesting(std::function<void(Task::Phase)>());
        ASSERT_TRUE(linked);
        EXPECT_EQ(record.state, Info::STATE_FAILED) << Log();
        EXPECT_EQ(OrvaneTestTakeSnapshot(etc), etcBefore);
        struct stat st;
        ASSERT_EQ(lstat(etc.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
    }
}

// What OrvaneTargetFolder checks on the folder it opened.
TEST_F(Confinement, TheTargetIsCheckedOnWhatWasOpened)
{
    typedef OrvaneTargetRules::Use Use;
    MakeProduct();
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat", "list"));
    const std::string empty = m_root / "empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    // What an uninstall cut short leaves: its mark and a few files, the anchor file gone.
    const std::string halfRemoved = m_root / "half";
    ASSERT_EQ(mkdir(halfRemoved.c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(halfRemoved + "/" + OrvaneTargetFolder::kRemovalMarkName, ""));
    ASSERT_TRUE(OrvaneTestWriteFile(halfRemoved + "/readme.txt", "x"));
    const std::string noted = m_root / "noted";
    ASSERT_EQ(mkdir(noted.c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(noted + "/" + OrvaneTargetFolder::kRemovalMarkName, ""));
    ASSERT_TRUE(OrvaneTestWriteFile(noted + "/readme.txt", "x"));
    if (geteuid() == 0) {
        ASSERT_EQ(OrvaneRemovalRecord::Note(CXFilePath(noted.c_str())), CXResultCode::OK);
    }
    struct Forget {
        std::string folder;
        ~Forget() { OrvaneRemovalRecord::Forget(CXFilePath(folder.c_str())); }
    } forget{noted};
    const std::string markAsFolder = m_root / "markfolder";
    ASSERT_EQ(mkdir(markAsFolder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((markAsFolder + "/" + OrvaneTargetFolder::kRemovalMarkName).c_str(), 0755), 0);
    ASSERT_EQ(symlink(m_target.c_str(), (m_root / "via").c_str()), 0);
    ASSERT_EQ(mkdir((m_root / "up").c_str(), 0755), 0);
    ASSERT_EQ(symlink(m_root.Path().c_str(), (m_root / "up/link").c_str()), 0);
    const uid_t other = geteuid() == 0 ? kOtherUser : geteuid();
    if (geteuid() == 0) {
        ASSERT_EQ(chown((m_target + "/data").c_str(), kUser, kGroup), 0);
    }
    struct Row {
        const char* name;
        std::string path;
        Use use;
        const char* anchor;
        uid_t user;
        int32_t expected;
        bool targetHeld;
    };
    const Row rows[] = {
        {"Patch", m_target, Use::Patch, "bin/tool", static_cast<uid_t>(-1), CXResultCode::OK, true},
        {"PatchWithoutTheAnchor", m_target, Use::Patch, "bin/none", static_cast<uid_t>(-1), CXResultCode::AccessDenied, false},
        {"AnchorThatIsAFolder", m_target, Use::Patch, "bin", static_cast<uid_t>(-1), CXResultCode::AccessDenied, false},
        {"Uninstall", m_target, Use::Uninstall, "uninstall.dat", static_cast<uid_t>(-1), CXResultCode::OK, true},
        {"UninstallMissing", m_root / "none", Use::Uninstall, "", static_cast<uid_t>(-1), CXResultCode::NotFound, false},
        // The mark is the user's own word, which counts for the user's own run; root takes only its own
        // note of the removal.
        {"UninstallCutShort", halfRemoved, Use::Uninstall, "bin/tool", static_cast<uid_t>(-1),
         geteuid() == 0 ? CXResultCode::AccessDenied : CXResultCode::OK, geteuid() != 0},
        {"UninstallCutShortNotedByRoot", noted, Use::Uninstall, "bin/tool", static_cast<uid_t>(-1), CXResultCode::OK, true},
        // An empty folder is nobody's product by itself: it carries no mark.
        {"UninstallOfAnEmptyFolder", empty, Use::Uninstall, "bin/tool", static_cast<uid_t>(-1), CXResultCode::AccessDenied, false},
        {"UninstallMarkThatIsAFolder", markAsFolder, Use::Uninstall, "bin/tool", static_cast<uid_t>(-1),
         CXResultCode::AccessDenied, false},
        {"PatchOfAFolderCutShort", halfRemoved, Use::Patch, "bin/tool", static_cast<uid_t>(-1), CXResultCode::AccessDenied, false},
        {"InstallationNew", m_root / "new/deeper", Use::Installation, "", static_cast<uid_t>(-1), CXResultCode::OK, false},
        {"InstallationEmpty", empty, Use::Installation, "", static_cast<uid_t>(-1), CXResultCode::OK, true},
        // What a folder that is there holds is the installation task's to judge (SetInstallation).
        {"InstallationNotEmpty", m_target, Use::Installation, "", static_cast<uid_t>(-1), CXResultCode::OK, true},
        {"LinkAtTheName", m_root / "via", Use::Patch, "", static_cast<uid_t>(-1), CXResultCode::AccessDenied, false},
        // A user's own run may reach its target through a linked folder above; root follows no link.
        {"LinkAbove", m_root / "up/link/target", Use::Patch, "", static_cast<uid_t>(-1),
         geteuid() == 0 ? CXResultCode::AccessDenied : CXResultCode::OK, geteuid() != 0},
        {"NotAFolder", m_target + "/bin/tool", Use::Patch, "", static_cast<uid_t>(-1), CXResultCode::WrongFormat, false},
        {"OfAnotherUser", m_target + "/data", Use::Patch, "", geteuid() == 0 ? other : static_cast<uid_t>(-1),
         geteuid() == 0 ? CXResultCode::AccessDenied : CXResultCode::OK, geteuid() != 0},
        {"OfTheUser", m_target + "/data", Use::Patch, "", kUser, CXResultCode::OK, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OrvaneTargetRules rules;
        rules.use = row.use;
        rules.anchorFile = CXFilePath(row.anchor);
        rules.user = row.user;
        OrvaneTargetFolder folder;
        CXString reason;
        EXPECT_EQ(folder.Open(CXFilePath(row.path.c_str()), rules, reason).GetCode(), row.expected) << S(reason);
        EXPECT_EQ(folder.Target().IsOpen(), row.targetHeld);
        EXPECT_EQ(reason.IsEmpty(), row.expected == CXResultCode::OK);
    }
}

// A user's own run may keep the product behind a link above it (a games folder on another disk): the
// folders above are resolved as the user could resolve them, and what was opened is then held. Root
// follows no link on the way, whoever put it there.
TEST_F(Confinement, OnlyAUsersOwnRunReachesItsTargetThroughALinkedFolderAbove)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the second process as a user";
    ASSERT_EQ(chmod(m_root.Path().c_str(), 0755), 0);
    const std::string disk = m_root / "disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    ASSERT_EQ(chown(disk.c_str(), kUser, kGroup), 0);
    m_target = disk + "/Velmar";
    MakeProduct();
    ASSERT_EQ(chown(m_target.c_str(), kUser, kGroup), 0);
    const std::string games = m_root / "Games";
    ASSERT_EQ(symlink(disk.c_str(), games.c_str()), 0);
    const CXFilePath throughLink((games + "/Velmar").c_str());
    OrvaneTargetRules rules;
    rules.use = OrvaneTargetRules::Use::Patch;
    rules.anchorFile = CXFilePath("bin/tool");
    CXString reason;
    OrvaneTargetFolder asRoot;
    EXPECT_EQ(asRoot.Open(throughLink, rules, reason).GetCode(), CXResultCode::AccessDenied);
    // The user's side in a process of its own; it reports what it opened through its exit status.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kGroup) != 0 || setuid(kUser) != 0)
            _exit(2);
        OrvaneTargetFolder folder;
        CXString why;
        if (folder.Open(throughLink, rules, why).IsFailure() || !folder.Target().IsOpen())
            _exit(3);
        struct stat held, real;
        _exit(fstat(folder.Target().GetDescriptor(), &held) == 0 && stat(m_target.c_str(), &real) == 0 &&
                      held.st_ino == real.st_ino && held.st_dev == real.st_dev
                  ? 0
                  : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Modes under the caller's umask ----

// Run by root with a umask of 000 (as pkexec may pass it on): nothing the task makes is writable by
// group or others, staged files neither while they are filled, unless the control file names it.
TEST_F(Confinement, UnderUmaskZeroRootMakesNothingWritableByOthers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    m_target = m_root / "new/product";
    std::string ops;
    std::string records;
    auto create = [&](const std::string& path, const std::string& bytes, const char* extra) {
        ops += Op("create-file", path, std::string(extra) + "    destination-checksum " + Quoted(MD5(bytes)) + "\n");
        records += DataRecord(bytes, MD5(bytes));
    };
    create("plain", "plain file", "");
    create("deep/er/file", "deep file", "");
    create("shared", "shared file", "    destination-permissions \"posix:rw-rw-r--\"\n");
    ops += Op("create-folder", "folder", "");
    WriteControl(ops, records);
    // (The staged "shared" is 0664 once filled, as named: that mode is set after its bytes are written.)
    std::vector<std::string> writableWhileStaged;
    Task::SetPhaseHookForTesting([&](Task::Phase phase) {
        if (phase != Task::Phase::BeforeCommit)
            return;
        for (const auto& entry : OrvaneTestTakeSnapshot(m_target)) {
            struct stat st;
            if (lstat((m_target + "/" + entry.first).c_str(), &st) == 0 && (st.st_mode & 022) != 0 &&
                (st.st_mode & 07777) != 0664)
                writableWhileStaged.push_back(entry.first);
        }
    });
    const mode_t before = umask(0);
    const Info record = RunPatch();
    umask(before);
    Task::SetPhaseHookForTesting(std::function<void(Task::Phase)>());
    ASSERT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.detail) << "\n" << Log();
    EXPECT_TRUE(writableWhileStaged.empty()) << writableWhileStaged.front();
    for (const char* entry : {"", "..", "plain", "deep", "deep/er", "deep/er/file", "folder"}) {
        struct stat st;
        ASSERT_EQ(lstat((m_target + "/" + entry).c_str(), &st), 0) << entry;
        EXPECT_EQ(st.st_mode & 022, 0u) << entry << " has mode " << std::oct << (st.st_mode & 07777);
    }
    struct stat st;
    ASSERT_EQ(lstat((m_target + "/shared").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);  // named by the control file
}

// A file the patch replaces is, by the time it looks, a second name of a set-user-id program of
// root (a hard link planted where protected_hardlinks is off; planted here by the test): root opens
// no file with a second name, so the patch is refused and the program is untouched. A plain copy with
// the same mode is replaced: the new file takes the old one's owner and mode, but never its set-id
// bits; a control file's sticky bit is not set either.
TEST_F(Confinement, RootNeverCopiesOrSetsSetIDBits)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    MakeProduct();
    const std::string program = m_outside + "/program";
    ASSERT_TRUE(OrvaneTestWriteFile(program, "root's program"));
    ASSERT_EQ(chmod(program.c_str(), 04755), 0);
    const std::string planted = m_target + "/data/text/keep-0";
    ASSERT_EQ(unlink(planted.c_str()), 0);
    ASSERT_EQ(link(program.c_str(), planted.c_str()), 0);
    std::string ops;
    std::string records;
    const std::string bytes = "new bytes";
    Edit(ops, records, "data/text/keep-0", "root's program", bytes, "");
    ops += Op("create-folder", "data/sticky", "    destination-permissions \"posix:vrwxrwxr-x\"\n");
    WriteControl(ops, records);
    // Planted as a second name of root's program, the file is not even read: the patch is refused and
    // the program keeps its bytes and its mode.
    Info record = RunPatch();
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_NE(S(record.detail).find("is a file with a second name"), std::string::npos) << S(record.detail);
    struct stat st;
    ASSERT_EQ(lstat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    EXPECT_EQ(OrvaneTestReadFile(program), "root's program");
    // A copy of it in the product, with the same mode, is replaced by a file without the bit.
    ASSERT_EQ(unlink(planted.c_str()), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(planted, "root's program"));
    ASSERT_EQ(chmod(planted.c_str(), 04755), 0);
    record = RunPatch();
    ASSERT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.detail) << "\n" << Log();
    ASSERT_EQ(lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(OrvaneTestReadFile(planted), bytes);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(lstat((m_target + "/data/sticky").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u);
    ASSERT_EQ(lstat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    EXPECT_EQ(OrvaneTestReadFile(program), "root's program");
    EXPECT_NE(Log().find("had mode 4755"), std::string::npos) << Log();
}

// ---- Files that are not files ----

// Opens the FIFO at path and writes a user's bytes into it: wakes a task that waits in an open or a
// read of it, so that it can end.
void Rescue(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) {
        (void)!write(fd, "user's bytes", 12);
        close(fd);
    }
}

struct FifoRow {
    const char* name;
    // The FIFO's place, in the test's folder.
    const char* fifo;
    bool uninstall;
};

std::ostream& operator<<(std::ostream& out, const FifoRow& row) { return out << row.name; }

const FifoRow kFifoRows[] = {
    {"FileToEdit", "target/data/text/keep-0", false},
    {"PatchData", "data.bin", false},
    {"UninstallList", "target/uninstall.dat", true},
};

class Fifos : public Confinement, public testing::WithParamInterface<FifoRow> {};

// A FIFO in a file's place never holds the task, and nothing is read from it: the task ends on its
// own, and the FIFO's reader (if any) never got the bytes written afterwards.
TEST_P(Fifos, AFifoInAFilesPlaceNeverHoldsTheTask)
{
    const FifoRow& row = GetParam();
    MakeProduct();
    WritePatch();
    const std::string fifo = m_root / row.fifo;
    (void)unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    Info record;
    auto ended = [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; };
    if (row.uninstall) {
        OrvaneTask_Uninstall task;
        ASSERT_TRUE(task.SetTaskFilepath(CXFilePath(m_target.c_str())));
        task.StartTask();
        record = OrvaneTestWaitFor(task, ended, 5);
        Rescue(fifo);
        (void)OrvaneTestWaitFor(task, ended);
        EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
    } else {
        m_task = std::make_unique<Task>();
        m_task->Init(CXURI(CXString::Fromf("file://%s", (m_root / "control.txt").c_str())),
                     CXURI(CXString::Fromf("file://%s", (m_root / "data.bin").c_str())));
        ASSERT_TRUE(m_task->SetTaskFilepath(CXFilePath(m_target.c_str())));
        m_task->StartTask();
        record = OrvaneTestTickUntilEnded(*m_task, 5000);
        Rescue(fifo);
        (void)OrvaneTestTickUntilEnded(*m_task);
        EXPECT_EQ(record.state, Info::STATE_FAILED) << S(record.detail);
        struct stat st;
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        m_task.reset();
    }
    EXPECT_TRUE(ended(record.state)) << "the task waited in the FIFO until a writer came";
}

INSTANTIATE_TEST_SUITE_P(Table, Fifos, testing::ValuesIn(kFifoRows),
                         [](const testing::TestParamInfo<FifoRow>& info) { return std::string(info.param.name); });

// A file the pre-flight checksums replaced by a link to a file of root outside: the link is not
// followed, so nothing of that file (its checksum) shows in the failure.
TEST_F(Confinement, ThePreflightNeverReadsThroughALinkAtAFile)
{
    MakeProduct();
    WritePatch();
    ASSERT_TRUE(OrvaneTestWriteFile(m_outside + "/secret", "root's secret"));
    ASSERT_EQ(chmod((m_outside + "/secret").c_str(), 0600), 0);
    const std::string keep = m_target + "/data/text/keep-0";
    ASSERT_EQ(unlink(keep.c_str()), 0);
    ASSERT_EQ(symlink((m_outside + "/secret").c_str(), keep.c_str()), 0);
    const Info record = RunPatch();
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(S(record.detail).find(MD5("root's secret")), std::string::npos) << S(record.detail);
    EXPECT_EQ(Log().find(MD5("root's secret")), std::string::npos);
}

// A file the pre-flight checksums replaced by a second name (a hard link) of a file of root that
// only root may read: run by root, the task opens no file with a second name, so nothing of that file
// shows, and the failure says what it met.
TEST_F(Confinement, ThePreflightNeverReadsAFileWithASecondName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a file with a second name is refused to root only";
    MakeProduct();
    WritePatch();
    ASSERT_TRUE(OrvaneTestWriteFile(m_outside + "/secret", "root's secret"));
    ASSERT_EQ(chmod((m_outside + "/secret").c_str(), 0600), 0);
    const std::string keep = m_target + "/data/text/keep-0";
    ASSERT_EQ(unlink(keep.c_str()), 0);
    ASSERT_EQ(link((m_outside + "/secret").c_str(), keep.c_str()), 0);
    const Info record = RunPatch();
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(S(record.detail).find(MD5("root's secret")), std::string::npos) << S(record.detail);
    EXPECT_EQ(Log().find(MD5("root's secret")), std::string::npos);
    EXPECT_NE(S(record.detail).find("is a file with a second name (a hard link)"), std::string::npos)
        << S(record.detail);
    EXPECT_EQ(S(record.detail).find("symbolic link"), std::string::npos) << S(record.detail);
}

// A file an installation would make, found there already as a second name of a file outside: run by
// root, the refusal names the hard link, as the patch's own refusal does, not "a different version".
TEST_F(Confinement, AnInstallationsFileFoundAsASecondNameIsNamedAsSuch)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a file with a second name is refused to root only";
    MakeProduct();
    ASSERT_TRUE(OrvaneTestWriteFile(m_outside + "/secret", "root's secret"));
    ASSERT_EQ(mkdir((m_target + "/fresh").c_str(), 0755), 0);
    ASSERT_EQ(link((m_outside + "/secret").c_str(), (m_target + "/fresh/new").c_str()), 0);
    std::string ops;
    std::string records;
    const std::string bytes = "the installation's file";
    ops += Op("create-file", "fresh/new", "    destination-checksum " + Quoted(MD5(bytes)) + "\n");
    records += DataRecord(bytes, MD5(bytes));
    WriteControl(ops, records);
    const Info record = RunPatch();
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_NE(S(record.detail).find("is a file with a second name (a hard link)"), std::string::npos) << S(record.detail);
    EXPECT_EQ(S(record.detail).find("different version"), std::string::npos) << S(record.detail);
    EXPECT_EQ(OrvaneTestReadFile(m_outside + "/secret"), "root's secret");
}

// The staged file swapped, after it was made and before it is written, for a second name of a file
// of root outside the target (what a user who owns "patcher-temp" can do where hard links to others'
// files are allowed). The task writes through the descriptor it made the file on, never through the
// name: the file outside keeps its bytes, and the commit refuses the name that no longer holds the
// file made there.
TEST_F(Confinement, AStagedFileSwappedForASecondNameIsNeverWrittenOrCommitted)
{
    MakeProduct();
    const std::string outsideFile = m_outside + "/root-file";
    ASSERT_TRUE(OrvaneTestWriteFile(outsideFile, "root's own file"));
    std::string ops;
    std::string records;
    const std::string bytes = "the patch's new file";
    ops += Op("create-file", "fresh/new", "    destination-checksum " + Quoted(MD5(bytes)) + "\n");
    records += DataRecord(bytes, MD5(bytes));
    WriteControl(ops, records);
    const std::string temporary = m_target + "/patcher-temp";
    int swapped = 0;
    // The folder of the new file is made after its staged file, before the staged file is written.
    CXFileSystem::SetFailureHookForTesting([&](CXFileSystem::Call call, const char* path, const char*) {
        if (call != CXFileSystem::Call::Mkdir || std::string(path) != m_target + "/fresh")
            return 0;
        if (DIR* dir = opendir(temporary.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.rfind("temp-", 0) != 0)
                    continue;
                const std::string staged = temporary + "/" + name;
                if (unlink(staged.c_str()) == 0 && link(outsideFile.c_str(), staged.c_str()) == 0)
                    ++swapped;
            }
            closedir(dir);
        }
        return 0;
    });
    const Info record = RunPatch();
    CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
    ASSERT_EQ(swapped, 1);
    EXPECT_EQ(OrvaneTestReadFile(outsideFile), "root's own file");
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_NE(S(record.detail).find("no longer holds the file made there"), std::string::npos)
        << S(record.detail) << "\n" << Log();
    EXPECT_EQ(OrvaneTestReadFile(m_target + "/fresh/new"), "<missing>");
}

// A folder of a user made to look like a product (the anchor and "uninstall.dat" are the user's to
// write) that holds a folder of another user and one of root: root's uninstall removes with the
// user's rights what is the user's, leaves root's folder with its file (which the user could not
// empty) and the other user's folder with all it holds, and names the other user's in the outcome.
TEST_F(Confinement, RootsUninstallLeavesTheFilesOfOtherUsersAndNamesThem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own files as other users";
    ASSERT_EQ(mkdir(m_target.c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/tool", "anchor"));
    std::string list;
    PutBE(list, 0, 4);
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat", list));
    for (const char* folder : {"/users", "/roots", "/others"}) {
        ASSERT_EQ(mkdir((m_target + folder).c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + folder + "/file", folder));
    }
    const std::string othersFile = m_target + "/users/of-another";
    ASSERT_TRUE(OrvaneTestWriteFile(othersFile, "another user's"));
    for (const std::string& path : {m_target, m_target + "/tool", m_target + "/uninstall.dat", m_target + "/users",
                                    m_target + "/users/file"})
        ASSERT_EQ(lchown(path.c_str(), kUser, kGroup), 0) << path;
    for (const std::string& path : {m_target + "/others", m_target + "/others/file", othersFile})
        ASSERT_EQ(lchown(path.c_str(), kOtherUser, kOtherGroup), 0) << path;

    OrvaneTask_Uninstall task;
    ASSERT_TRUE(task.SetTaskFilepath(CXFilePath(m_target.c_str())));
    task.StartTask();
    Info record = OrvaneTestWaitFor(task, [](int32_t s) {
        return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED || s == Info::STATE_RETRY_QUESTION;
    });
    if (record.state == Info::STATE_RETRY_QUESTION) {
        task.SetRetryResponse(false);
        record = OrvaneTestWaitFor(task, [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; });
    }
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(OrvaneTestReadFile(m_target + "/others/file"), "/others");
    EXPECT_EQ(OrvaneTestReadFile(othersFile), "another user's");
    EXPECT_EQ(OrvaneTestReadFile(m_target + "/roots/file"), "/roots");
    for (const char* gone : {"/tool", "/uninstall.dat", "/users/file"}) {
        struct stat st;
        EXPECT_NE(lstat((m_target + gone).c_str(), &st), 0) << gone;
    }
    EXPECT_NE(S(record.detail).find("'" + m_target + "/others'"), std::string::npos) << S(record.detail);
    EXPECT_NE(S(record.detail).find("'" + othersFile + "'"), std::string::npos) << S(record.detail);
}

// ---- The disk's own cause ----

// A patch whose new file the disk will not take names the disk's own cause, as the system named it,
// in the question to try again and in the failure: a full disk (the product on a small file system of
// its own, mounted for the test) is not "an input or output error, or the disk is full", and a file
// past the size the process may write is not either. The product stays as it was.
TEST_F(Confinement, AWriteTheDiskRefusesSaysTheDisksCause)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    const struct {
        const char* name;
        bool smallDisk;
        const char* words;
    } rows[] = {
        {"FullDisk", true, "the disk is full"},
        {"PastTheFileSizeLimit", false, "the file is too large for the file system or the allowed limit"},
    };
    // The sentence around the cause, as the product's texts give it.
    CXLocalisedStringLoadPairs(this, {{"$orvane_task_copy_failed", "A file could not be copied: $1."}});
    // Room enough as far as the pre-flight can tell: the disk fills only as the file is written.
    const unsigned long long plenty = 1ull << 40;
    OrvaneTask_ApplyFilePatches::SetFreeBytesForTesting(&plenty);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(mkdir(m_target.c_str(), 0755), 0);
        bool mounted = false;
        if (row.smallDisk) {
            ASSERT_EQ(mount("orvane-test", m_target.c_str(), "tmpfs", 0, "size=256k,mode=0755"), 0) << strerror(errno);
            mounted = true;
        }
        ASSERT_EQ(mkdir((m_target + "/data").c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/data/kept", "kept"));
        const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_target);
        const std::string big(1 << 20, 'x');
        WriteControl(Op("create-file", "data/big", "    destination-checksum " + Quoted(MD5(big)) + "\n"),
                     DataRecord(big, MD5(big)));
        struct rlimit limit {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
        const struct rlimit saved = limit;
        void (*savedSignal)(int) = SIG_DFL;
        if (!row.smallDisk) {
            // A write past the limit answers EFBIG instead of ending the process.
            savedSignal = signal(SIGXFSZ, SIG_IGN);
            limit.rlim_cur = 256 * 1024;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        Info record;
        std::vector<std::string> questions;
        {
            m_task = std::make_unique<Task>();
            m_task->Init(CXURI(CXString::Fromf("file://%s", (m_root / "control.txt").c_str())),
                         CXURI(CXString::Fromf("file://%s", (m_root / "data.bin").c_str())));
            EXPECT_TRUE(m_task->SetTaskFilepath(CXFilePath(m_target.c_str())));
            OrvaneTestRetryAnswerer answerer(*m_task, false);
            m_task->StartTask();
            record = OrvaneTestTickUntilEnded(*m_task);
            questions = answerer.Texts();
        }
        if (!row.smallDisk) {
            EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
            signal(SIGXFSZ, savedSignal);
        }
        std::string said = S(record.error) + "\n" + S(record.detail);
        for (const std::string& question : questions)
            said += "\n" + question;
        EXPECT_EQ(record.state, Info::STATE_FAILED) << said;
        EXPECT_NE(said.find(row.words), std::string::npos) << said << "\n" << Log();
        EXPECT_EQ(said.find("input or output"), std::string::npos) << said;
        m_task.reset();
        EXPECT_EQ(OrvaneTestTakeSnapshot(m_target), before);
        if (mounted) {
            EXPECT_EQ(umount2(m_target.c_str(), MNT_DETACH), 0);
        }
        ASSERT_EQ(CXFileSystem::DeleteTree(m_target.c_str()), CXResultCode::OK);
    }
    OrvaneTask_ApplyFilePatches::SetFreeBytesForTesting(nullptr);
    CXLocalisedStringUnload(this);
}

// ---- Mounts below the target ----

std::ostream& operator<<(std::ostream& out, CXConfinedFolder::Resolver resolver)
{
    return out << (resolver == CXConfinedFolder::Resolver::Walk ? "Walk" : "Openat2");
}

// A file system of its own (a small tmpfs) mounted over a folder of the product, removed again at the
// end. Skips where the test may not mount. Each test runs with openat2 and with the walk.
class Mounted : public Confinement, public testing::WithParamInterface<CXConfinedFolder::Resolver> {
protected:
    void SetUp() override
    {
        Confinement::SetUp();
        CXConfinedFolder::SetResolverForTesting(GetParam());
    }
    void TearDown() override
    {
        if (!m_mount.empty())
            (void)umount2(m_mount.c_str(), MNT_DETACH);  // a failure leaves a mount the run ends anyway
        Confinement::TearDown();
    }
    bool MountOver(const std::string& folder)
    {
        if (mount("orvane-test", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
            return false;
        m_mount = folder;
        return true;
    }
    std::string m_mount;
};

// The uninstall's list names files inside the mounted folder: none of them is deleted (before, the
// listed paths crossed into the mount and only the whole-tree pass stopped there).
TEST_P(Mounted, TheUninstallsListedPathsStayOnTheTargetsFileSystem)
{
    MakeProduct();
    const std::string text = m_target + "/data/text";
    if (geteuid() != 0 || !MountOver(text))
        GTEST_SKIP() << "needs root and a mount";
    LayOutText(text + "/inner", "mounted");
    std::string list;
    PutBE(list, 0, 4);
    for (int i = 0; i < kFiles; ++i)
        list += PrefixedString(text + "/inner/keep-" + std::to_string(i));
    list += PrefixedString(text + "/inner");
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat", list));
    const OrvaneTestSnapshot mountedBefore = OrvaneTestTakeSnapshot(text);

    OrvaneTask_Uninstall task;
    ASSERT_TRUE(task.SetTaskFilepath(CXFilePath(m_target.c_str())));
    task.StartTask();
    // The mounted folder keeps the target: the question to try again is answered "no".
    Info record = OrvaneTestWaitFor(task, [](int32_t s) {
        return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED || s == Info::STATE_RETRY_QUESTION;
    });
    if (record.state == Info::STATE_RETRY_QUESTION) {
        task.SetRetryResponse(false);
        record = OrvaneTestWaitFor(task, [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; });
    }
    EXPECT_EQ(OrvaneTestTakeSnapshot(text), mountedBefore);
}

// A patch that would read and replace a file inside the mounted folder, or make a new one there, is
// refused, in words that name the mount (not a link, nor a file already standing at the new file's
// name); nothing inside the mount changes.
TEST_P(Mounted, APatchStaysOnTheTargetsFileSystemAndSaysSo)
{
    MakeProduct();
    const std::string text = m_target + "/data/text";
    if (geteuid() != 0 || !MountOver(text))
        GTEST_SKIP() << "needs root and a mount";
    LayOutText(text + "/inner", "inside");
    const OrvaneTestSnapshot mountedBefore = OrvaneTestTakeSnapshot(text);
    const struct {
        const char* operation;
        bool create;
    } rows[] = {{"an edit", false}, {"a new file", true}};
    for (const auto& row : rows) {
        std::string ops;
        std::string records;
        if (row.create) {
            ops += Op("create-file", "data/text/inner/fresh", "    destination-checksum " + Quoted(MD5(NewBytes(0))) + "\n");
            records += DataRecord(NewBytes(0), MD5(NewBytes(0)));
        } else {
            Edit(ops, records, "data/text/inner/keep-0", "inside keep 0", NewBytes(0), "");
        }
        WriteControl(ops, records);
        const Info record = RunPatch();
        EXPECT_EQ(record.state, Info::STATE_FAILED) << row.operation;
        EXPECT_NE(S(record.detail).find("lies on another file system than the folder (a mount)"), std::string::npos)
            << row.operation << ": " << S(record.detail) << "\n" << Log();
        EXPECT_EQ(S(record.detail).find("symbolic link"), std::string::npos) << row.operation << ": " << S(record.detail);
        EXPECT_EQ(S(record.detail).find("already exists"), std::string::npos) << row.operation << ": " << S(record.detail);
        EXPECT_EQ(OrvaneTestTakeSnapshot(text), mountedBefore) << row.operation;
    }
}

INSTANTIATE_TEST_SUITE_P(Resolvers, Mounted,
                         testing::Values(CXConfinedFolder::Resolver::Automatic, CXConfinedFolder::Resolver::Walk),
                         [](const testing::TestParamInfo<CXConfinedFolder::Resolver>& info) {
                             std::ostringstream name;
                             name << info.param;
                             return name.str();
                         });

// ---- Owners ----


struct OwnerRow {
    const char* name;
    // Who owns the folder the target lies in, and the target itself (0: root).
    uid_t parentOwner;
    uid_t targetOwner;
    // The target does not exist before the run (an installation makes it).
    bool install;
    // Every entry the task makes gets this owner and group.
    uid_t madeOwner;
    gid_t madeGroup;
};

std::ostream& operator<<(std::ostream& out, const OwnerRow& row) { return out << row.name; }

const OwnerRow kOwnerRows[] = {
    {"TargetOfAUser", 0, kUser, false, kUser, kGroup},
    {"TargetOfRootInAUsersFolder", kUser, 0, false, kUser, kGroup},
    {"InstallationIntoAUsersFolder", kUser, 0, true, kUser, kGroup},
    {"FolderOfRoot", 0, 0, false, 0, 0},
    {"InstallationIntoAFolderOfRoot", 0, 0, true, 0, 0},
};

class Owners : public Confinement, public testing::WithParamInterface<OwnerRow> {};

TEST_P(Owners, WhatRootMakesStaysTheFolderOwnersAndReplacedFilesKeepTheirs)
{
    const OwnerRow& row = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    const std::string parent = m_root / "home";
    ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
    if (row.parentOwner) {
        ASSERT_EQ(chown(parent.c_str(), row.parentOwner, kGroup), 0);
    }
    m_target = parent + "/Games/product";
    if (!row.install) {
        ASSERT_EQ(mkdir((parent + "/Games").c_str(), 0755), 0);
        ASSERT_EQ(chown((parent + "/Games").c_str(), row.parentOwner, row.parentOwner ? kGroup : 0), 0);
        ASSERT_EQ(mkdir(m_target.c_str(), 0755), 0);
        ASSERT_EQ(chown(m_target.c_str(), row.targetOwner, row.targetOwner ? kGroup : 0), 0);
        ASSERT_EQ(mkdir((m_target + "/data").c_str(), 0755), 0);
        ASSERT_EQ(chown((m_target + "/data").c_str(), row.madeOwner, row.madeGroup), 0);
        // Replaced: one of another user, mode 0640, by an operation without permissions; one of the
        // folder's owner, by one with them.
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/data/theirs", "old theirs"));
        ASSERT_EQ(chown((m_target + "/data/theirs").c_str(), kOtherUser, kOtherGroup), 0);
        ASSERT_EQ(chmod((m_target + "/data/theirs").c_str(), 0640), 0);
    }
    std::string ops;
    std::string records;
    auto create = [&](const std::string& path, const std::string& bytes, const char* extra) {
        ops += Op("create-file", path, std::string(extra) + "    destination-checksum " + Quoted(MD5(bytes)) + "\n");
        records += DataRecord(bytes, MD5(bytes));
    };
    if (!row.install)
        Edit(ops, records, "data/theirs", "old theirs", "new theirs", "");
    create("data/new", "new file", "    destination-permissions \"posix:rw-r--r--\"\n");
    create("fresh/deep/file", "deep file", "");
    ops += Op("create-folder", "folder", "    destination-permissions \"posix:rwxr-x---\"\n");
    WriteControl(ops, records);

    const Info record = RunPatch();
    ASSERT_EQ(record.state, Info::STATE_SUCCEEDED) << S(record.detail) << "\n" << Log();

    // Every entry of the target (and the target, when the task made it) belongs to the folder's
    // owner, but the replaced file of another user, which keeps its owner, group and mode.
    std::vector<std::string> entries = {"data/new", "fresh", "fresh/deep", "fresh/deep/file", "folder"};
    if (row.install)
        entries.insert(entries.end(), {"", "..", "data"});
    for (const std::string& entry : entries) {
        struct stat st;
        ASSERT_EQ(lstat((m_target + "/" + entry).c_str(), &st), 0) << entry;
        EXPECT_EQ(st.st_uid, row.madeOwner) << entry;
        EXPECT_EQ(st.st_gid, row.madeGroup) << entry;
    }
    if (!row.install) {
        struct stat st;
        ASSERT_EQ(lstat((m_target + "/data/theirs").c_str(), &st), 0);
        EXPECT_EQ(OrvaneTestReadFile(m_target + "/data/theirs"), "new theirs");
        EXPECT_EQ(st.st_uid, kOtherUser);
        EXPECT_EQ(st.st_gid, kOtherGroup);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    struct stat st;
    ASSERT_EQ(lstat((m_target + "/folder").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

INSTANTIATE_TEST_SUITE_P(Table, Owners, testing::ValuesIn(kOwnerRows),
                         [](const testing::TestParamInfo<OwnerRow>& info) { return std::string(info.param.name); });

// The folder is moved away while the uninstall runs, before its deletions or while it is being
// emptied (by this process or, for the removal's watch, by another), with nothing or another folder
// put at its name. The uninstall leaves the folder where it
// went with what it still holds (at most the product's listed file and the one entry going as it
// moved are gone), leaves a folder put at its name, says what happened, and ends; it asks no question,
// as trying again could not remove the folder it opened. Root's note of the path goes with that end.
TEST_F(Confinement, AFolderMovedAwayFromTheTargetsNameIsLeftWhereItWent)
{
    enum class When { BeforeTheDeletes, WhileItIsEmptied };
    const struct {
        const char* name;
        When when;
        bool another; // another folder put at the name
        bool byAnotherProcess = false;
    } rows[] = {
        {"MovedAwayBeforeTheDeletes", When::BeforeTheDeletes, false},
        {"ReplacedBeforeTheDeletes", When::BeforeTheDeletes, true},
        {"MovedAwayWhileItIsEmptied", When::WhileItIsEmptied, false},
        {"ReplacedWhileItIsEmptied", When::WhileItIsEmptied, true},
        {"MovedAwayByAnotherProcessWhileItIsEmptied", When::WhileItIsEmptied, false, true},
        {"ReplacedByAnotherProcessWhileItIsEmptied", When::WhileItIsEmptied, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string base = m_root / row.name;
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
        m_target = base + "/Velmar";
        m_outside = base + "/outside";
        MakeProduct();
        std::string list;
        PutBE(list, 0, 4);
        list += PrefixedString(m_target + "/bin/tool");
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat", list));
        const std::string moved = m_target + "-moved";
        const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_target);
        std::atomic<bool> swapped{false};
        const std::string anotherFile = m_target + "/another";
        const auto moveHere = [&] {
            return rename(m_target.c_str(), moved.c_str()) == 0 &&
                   (!row.another || (mkdir(m_target.c_str(), 0755) == 0 &&
                                     OrvaneTestWriteFile(anotherFile, "another folder's")));
        };
        // In a child, only plain system calls on texts made before it starts.
        const auto moveInAnotherProcess = [&] {
            const pid_t child = fork();
            if (child == 0) {
                bool done = rename(m_target.c_str(), moved.c_str()) == 0;
                if (done && row.another) {
                    const int fd = mkdir(m_target.c_str(), 0755) == 0
                                       ? open(anotherFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                                       : -1;
                    static const char kBytes[] = "another folder's";
                    done = fd >= 0 && write(fd, kBytes, sizeof(kBytes) - 1) == sizeof(kBytes) - 1 && close(fd) == 0;
                }
                _exit(done ? 0 : 1);
            }
            int status = 0;
            return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
        const auto move = [&] { swapped = row.byAnotherProcess ? moveInAnotherProcess() : moveHere(); };
        if (row.when == When::BeforeTheDeletes) {
            OrvaneTask_Uninstall::SetBeforeDeletesHookForTesting(move);
        } else {
            // As the first file of the product's folders goes.
            const std::vector<std::string> inside = {m_target + "/data/", m_target + "/shadow/"};
            CXFileSystem::SetFailureHookForTesting([&, inside](CXFileSystem::Call call, const char* path, const char*) {
                const std::string shown = path;
                if (call == CXFileSystem::Call::Unlink && !swapped &&
                    (shown.rfind(inside[0], 0) == 0 || shown.rfind(inside[1], 0) == 0))
                    move();
                return 0;
            });
        }
        OrvaneTask_Uninstall task;
        ASSERT_TRUE(task.SetTaskFilepath(CXFilePath(m_target.c_str())));
        task.StartTask();
        const Info record = OrvaneTestWaitFor(task, [](int32_t s) {
            return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED || s == Info::STATE_RETRY_QUESTION;
        });
        OrvaneTask_Uninstall::SetBeforeDeletesHookForTesting(std::function<void()>());
        CXFileSystem::SetFailureHookForTesting(nullptr);
        if (record.state == Info::STATE_RETRY_QUESTION) {
            task.CancelTask();
            (void)OrvaneTestWaitFor(task, [](int32_t s) { return s == Info::STATE_FAILED; });
        }
        ASSERT_TRUE(swapped);
        EXPECT_EQ(record.state, Info::STATE_FAILED) << "no question that nobody could answer usefully";
        EXPECT_EQ(std::string(record.detail.GetCString()),
                  m_target + " was not removed: while it was being removed, it was moved away or another folder was "
                             "put at its name.");
        if (row.another) {
            EXPECT_EQ(OrvaneTestReadFile(m_target + "/another"), "another folder's") << "the folder put there is left";
        }
        const OrvaneTestSnapshot after = OrvaneTestTakeSnapshot(moved);
        std::vector<std::string> gone;
        for (const auto& [path, what] : before)
            if (after.find(path) == after.end())
                gone.push_back(path);
        const size_t allowed = row.when == When::BeforeTheDeletes ? 0 : 3; // bin, bin/tool and one entry
        EXPECT_LE(gone.size(), allowed) << gone.size() << " of " << before.size() << " entries removed where it went";
        if (geteuid() == 0) {
            EXPECT_FALSE(OrvaneRemovalRecord::Names(CXFilePath(m_target.c_str()))) << "root's note of the path is left";
        }
        OrvaneRemovalRecord::Forget(CXFilePath(m_target.c_str()));
    }
}

// Root's note of the removal cannot be written because the disk that holds root's home is full:
// nothing is removed, and the sentence names the notes' folder and the full disk.
TEST_F(Confinement, AFullDiskUnderRootsNoteIsSaidAsAFullDisk)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's note of a removal is root's alone";
    const std::string home = m_root / "roots-home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    if (mount("tmpfs", home.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "a small file system for root's home cannot be mounted: " << strerror(errno);
    const std::string notes = home + "/" + OrvaneRemovalRecord::kFolderBelowHome;
    std::string made = home;
    for (const char* below : {"/.local", "/state", "/orvane-patcher", "/removals"})
        ASSERT_EQ(mkdir((made += below).c_str(), 0700), 0) << made;
    ASSERT_EQ(made, notes);
    {
        const int fill = open((home + "/fill").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fill, 0);
        const std::string block(4096, 'x');
        while (write(fill, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        close(fill);
    }
    SetAccountHomeForTesting(0, home.c_str());
    MakeProduct();
    std::string list;
    PutBE(list, 0, 4);
    list += PrefixedString(m_target + "/bin/tool");
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat", list));
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_target);
    OrvaneTask_Uninstall task;
    ASSERT_TRUE(task.SetTaskFilepath(CXFilePath(m_target.c_str())));
    task.StartTask();
    const Info record = OrvaneTestWaitFor(task, [](int32_t s) {
        return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED || s == Info::STATE_RETRY_QUESTION;
    });
    SetAccountHomeForTesting(0, nullptr);
    EXPECT_EQ(umount2(home.c_str(), MNT_DETACH), 0) << strerror(errno);
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(std::string(record.error.GetCString()),
              "Nothing was removed: the removal cannot be noted in '" + notes + "' (the disk is full).");
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_target), before) << "nothing was removed";
}

} // namespace
