#include "patch/OrvaneTask_ApplyFilePatches.h"

#include "patch/OrvaneTaskTestSupport.h"
#include "system/CXFileSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

typedef OrvaneTask_ApplyFilePatches Task;
typedef Task::CleanupOperation Cleanup;

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }
std::string S(const CXFilePath& p) { return std::string(p.c_str(), p.Length()); }

// Every file-system call and flush of a run, in order.
struct CallRecorder {
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(event);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
};
CallRecorder s_recorder;

const char* CallName(CXFileSystem::Call call)
{
    switch (call) {
    case CXFileSystem::Call::Rename: return "rename";
    case CXFileSystem::Call::Unlink: return "unlink";
    case CXFileSystem::Call::Rmdir: return "rmdir";
    case CXFileSystem::Call::Mkdir: return "mkdir";
    case CXFileSystem::Call::Chmod: return "chmod";
    case CXFileSystem::Call::Create: return "create";
    case CXFileSystem::Call::Symlink: return "symlink";
    case CXFileSystem::Call::Open: return "open";
    case CXFileSystem::Call::Read: return "read";
    }
    return "?";
}

// Records every call; the failing-th call (counting from 1; 0 for none) fails with EIO.
void InstallHook(unsigned failing, std::shared_ptr<std::atomic<unsigned>> count)
{
    CXFileSystem::SetFailureHookForTesting([failing, count](CXFileSystem::Call call, const char*, const char*) {
        unsigned n = ++*count;
        s_recorder.Add(CallName(call));
        return n == failing ? EIO : 0;
    });
}

class Staging : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneTestInitFramework();
        OrvaneTask::SetRetryPollIntervalForTesting(1);
        Task::SetDeleteRetryDelayForTesting(1);
        Task::SetSyncHookForTesting([](const char*) { s_recorder.Add("sync"); });
    }
    static void TearDownTestSuite()
    {
        OrvaneTask::SetRetryPollIntervalForTesting(0);
        Task::SetDeleteRetryDelayForTesting(0);
        Task::SetSyncHookForTesting(std::function<void(const char*)>());
    }
    void SetUp() override { NewTarget(); }
    void TearDown() override { CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook()); }

    // A fresh target folder and task (the task's thread never runs: the steps are driven directly).
    void NewTarget()
    {
        m_task.reset();
        m_root = std::make_unique<OrvaneTestFolder>();
        m_target = *m_root / "target";
        ASSERT_EQ(mkdir(m_target.c_str(), 0755), 0);
        m_task = std::make_unique<Task>();
        m_task->m_targetPath = CXFilePath(m_target.c_str());
        s_recorder.Take();
    }

    CXFilePath P(const std::string& relative) const { return CXFilePath((m_target + "/" + relative).c_str()); }
    std::string Log()
    {
        CXScopeLock<CXSpinLock> guard(m_task->m_lock);
        return std::string(m_task->m_log.GetBuffer(), m_task->m_log.GetLength());
    }
    bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

    // Staging as the operations do it.
    void StageReplacement(const std::string& relative, const std::string& bytes)
    {
        CXFilePath staged = m_task->CreateTemporaryFileFor(P(relative));
        ASSERT_TRUE(staged);
        ASSERT_TRUE(OrvaneTestWriteFile(S(staged), bytes));
        m_task->m_cleanupOperations.Append(Cleanup{staged, P(relative), false});
    }
    void StageDeletion(const std::string& relative) { m_task->m_cleanupOperations.Append(Cleanup{P(relative), CXFilePath(), true}); }
    void StageCreateInPlace(const std::string& relative, const std::string& bytes)
    {
        m_task->m_cleanupOperations.Append(Cleanup{P(relative), P(relative), false});
        m_task->MakeParentDirectoriesForPath(P(relative));
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/" + relative, bytes));
    }
    // An edit-file or move-file that writes its destination directly, where nothing stood.
    void StageWriteAtNewDestination(const std::string& relative, const std::string& bytes)
    {
        m_task->m_cleanupOperations.Append(Cleanup{CXFilePath(), P(relative), false});
        m_task->MakeParentDirectoriesForPath(P(relative));
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/" + relative, bytes));
    }

    // The target of the full scenario before the patch.
    void MakeOldTarget()
    {
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/a.txt", "old a"));
        ASSERT_EQ(chmod((m_target + "/a.txt").c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/b.txt", "old b"));
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/gone.txt", "delete me"));
        ASSERT_EQ(mkdir((m_target + "/olddir").c_str(), 0750), 0);
        ASSERT_EQ(mkdir((m_target + "/olddir/sub").c_str(), 0700), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/olddir/x.txt", "x"));
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/olddir/sub/y.txt", "y"));
        ASSERT_EQ(symlink("/nonexistent-orvane-target", (m_target + "/link").c_str()), 0);
    }
    // Every kind of record: replacements (one over a dangling link), a deletion of a file and of a
    // non-empty folder, a file created in place in new folders, a file written at a new destination
    // and a folder made by a create-folder operation.
    void StageEverything()
    {
        StageReplacement("a.txt", "new a");
        StageReplacement("link", "was a link");
        StageDeletion("gone.txt");
        StageCreateInPlace("new/deep/n.txt", "new n");
        StageReplacement("b.txt", "new b");
        StageDeletion("olddir");
        StageWriteAtNewDestination("e.txt", "new e");
        ASSERT_EQ(m_task->MakeDirectoryRecorded(P("made/inner")), CXResultCode::OK);
    }
    // The final phase's clean-up as the procedure runs it.
    void FinalPhase(bool failed)
    {
        if (failed) {
            m_task->CancelCleanupOperations(m_task->m_cleanupOperations);
        }
        m_task->DeleteTemporaryPatchFilesDirectory();
        if (failed)
            m_task->DeleteDirectoriesCreatedDuringPatchAttempt();
    }

    std::unique_ptr<OrvaneTestFolder> m_root;
    std::string m_target;
    std::unique_ptr<Task> m_task;
};

TEST_F(Staging, TemporaryNamesCountEveryNameFormed)
{
    // "<target>/patcher-temp/temp-<clock>-<counter>.tmp": answers the counter.
    auto counter = [&](const CXFilePath& path) -> long {
        std::string text = S(path);
        std::string prefix = m_target + "/patcher-temp/temp-";
        long long clock = 0;
        long count = -1;
        char tail[8] = {};
        bool matches = text.compare(0, prefix.size(), prefix) == 0 &&
                       sscanf(text.c_str() + prefix.size(), "%lld-%ld%7s", &clock, &count, tail) == 3 &&
                       std::string(tail) == ".tmp";
        EXPECT_TRUE(matches) << text;
        return matches ? count : -1;
    };
    CXFilePath first = m_task->CreateTemporaryFilepathFor(P("a"));
    ASSERT_TRUE(first);
    struct stat st;
    EXPECT_NE(lstat(first, &st), 0); // a name only
    EXPECT_TRUE(Logged("OrvaneTask_ApplyFilePatches::CreateTemporaryFilepathFor> '" + m_target + "/a' -> '" + S(first) + "'"));

    CXFilePath file = m_task->CreateTemporaryFileFor(P("b"));
    ASSERT_TRUE(file);
    ASSERT_EQ(lstat(file, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(counter(file), counter(first) + 1);

    // Sixteen names found taken: none is answered, and each one counted.
    CXFileSystem::SetFailureHookForTesting(
        [](CXFileSystem::Call call, const char*, const char*) { return call == CXFileSystem::Call::Create ? EEXIST : 0; });
    EXPECT_FALSE(m_task->CreateTemporaryFileFor(P("c")));
    EXPECT_TRUE(Logged("OrvaneTask_ApplyFilePatches::CreateTemporaryFilepathFor> failed"));
    CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
    EXPECT_EQ(counter(m_task->CreateTemporaryFilepathFor(P("d"))), counter(file) + 17);
}

TEST_F(Staging, TheTemporaryFolderMustBeARealFolder)
{
    OrvaneTestFolder elsewhere;
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), (m_target + "/patcher-temp").c_str()), 0);
    EXPECT_FALSE(m_task->CreateTemporaryFilepathFor(P("a")));
    EXPECT_FALSE(m_task->CreateTemporaryFileFor(P("a")));
    EXPECT_TRUE(OrvaneTestTakeSnapshot(elsewhere.Path()).empty());

    NewTarget();
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/patcher-temp", "a file"));
    EXPECT_FALSE(m_task->CreateTemporaryFileFor(P("a")));

    // Without a target there is no temporary folder (never one relative to the working directory).
    m_task->m_targetPath = CXFilePath();
    EXPECT_FALSE(m_task->GetTemporaryFolderPath());
    EXPECT_FALSE(m_task->CreateTemporaryFilepathFor(P("a")));
}

TEST_F(Staging, CreatedFoldersAreRecordedOutermostFirstAndRemovedDeepestFirst)
{
    ASSERT_EQ(mkdir((m_target + "/A").c_str(), 0755), 0);
    m_task->MakeParentDirectoriesForPath(P("A/B/C/F"));
    ASSERT_EQ(m_task->m_createdFolders.GetCount(), 2ul);
    EXPECT_EQ(S(m_task->m_createdFolders[0]), m_target + "/A/B");
    EXPECT_EQ(S(m_task->m_createdFolders[1]), m_target + "/A/B/C");
    // Existing folders are not recorded again.
    m_task->MakeParentDirectoriesForPath(P("A/B/C/G"));
    EXPECT_EQ(m_task->m_createdFolders.GetCount(), 2ul);

    m_task->DeleteDirectoriesCreatedDuringPatchAttempt();
    std::string log = Log();
    size_t deeper = log.find("DeleteDirectoriesCreatedDuringPatchAttempt> " + m_target + "/A/B/C\n");
    size_t outer = log.find("DeleteDirectoriesCreatedDuringPatchAttempt> " + m_target + "/A/B\n");
    ASSERT_NE(deeper, std::string::npos);
    ASSERT_NE(outer, std::string::npos);
    EXPECT_LT(deeper, outer);
    EXPECT_EQ(m_task->m_createdFolders.GetCount(), 0ul);
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_target), (OrvaneTestSnapshot{{"A", "dir 755"}}));

    // A folder that is not empty stays; a very deep path makes no trouble.
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "d/";
    m_task->MakeParentDirectoriesForPath(P(deep + "f"));
    EXPECT_EQ(m_task->m_createdFolders.GetCount(), 200ul);
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/d/keep", "k"));
    m_task->DeleteDirectoriesCreatedDuringPatchAttempt();
    EXPECT_TRUE(Logged("DeleteDirectoriesCreatedDuringPatchAttempt> failed to delete (result"));
    EXPECT_EQ(OrvaneTestReadFile(m_target + "/d/keep"), "k");
}

TEST_F(Staging, SingleRecords)
{
    Task::RevertOperationList reverts;
    CXArray<CXFilePath> backups;

    // A create-file written in place.
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/created", "c"));
    EXPECT_TRUE(m_task->FinaliseRename(P("created"), P("created"), reverts, backups));
    EXPECT_TRUE(Logged("FinaliseRename> no rename necessary: " + m_target + "/created"));
    EXPECT_TRUE(m_task->FinaliseRename(P("edited"), CXFilePath(), reverts, backups));
    EXPECT_TRUE(Logged("FinaliseRename> creation? no rename necessary: " + m_target + "/edited"));

    // A deletion whose file is already gone.
    EXPECT_TRUE(m_task->FinaliseRename(CXFilePath(), P("vanished"), reverts, backups));
    EXPECT_TRUE(Logged("FinaliseRename> file was already deleted: " + m_target + "/vanished"));
    EXPECT_EQ(reverts.GetCount(), 0ul);

    // A replacement whose destination disappeared meanwhile: no backup, one revert record.
    CXFilePath staged = m_task->CreateTemporaryFileFor(P("meanwhile"));
    ASSERT_TRUE(OrvaneTestWriteFile(S(staged), "new"));
    EXPECT_TRUE(m_task->FinaliseRename(P("meanwhile"), staged, reverts, backups));
    EXPECT_EQ(reverts.GetCount(), 1ul);
    EXPECT_EQ(backups.GetCount(), 0ul);
    EXPECT_EQ(OrvaneTestReadFile(m_target + "/meanwhile"), "new");
}

TEST_F(Staging, TheThirdOfThreeReplacementsFailsAndAllThreeAreRestored)
{
    for (const char* name : {"one", "two", "three"})
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/" + name, std::string("old ") + name));
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_target);
    for (const char* name : {"one", "two", "three"})
        StageReplacement(name, std::string("new ") + name);
    const std::string third = S(m_task->m_cleanupOperations[2].sourceFilepath);

    CXFileSystem::SetFailureHookForTesting([third](CXFileSystem::Call call, const char* path, const char*) {
        return call == CXFileSystem::Call::Rename && third == path ? EIO : 0;
    });
    {
        OrvaneTestRetryAnswerer page(*m_task, false);
        EXPECT_FALSE(m_task->FinalisePatchOperations());
        EXPECT_EQ(page.Questions(), 1);
    }
    CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
    OrvaneTask::ProgressInfo record;
    m_task->GetTaskProgress(record);
    EXPECT_EQ(S(record.error), "$orvane_task_failed_move_file");
    // The user reads the cause in the system's words (the failed rename's EIO, not the result code it
    // maps to); the call, its paths and its code are in the log.
    EXPECT_EQ(S(record.detail), "Cause: an input or output error occurred.");
    EXPECT_NE(Log().find("rename(destinationFilepath='" + m_target + "/three', sourceFilepath='" + third +
                         "') failed with result"),
              std::string::npos)
        << Log();
    EXPECT_TRUE(Logged("FinalisePatchOperations> FinaliseRename failed; undoing cleanup"));

    // The old files are back, each renamed over its new one in one step (so the new ones are gone);
    // the temporary folder holds only the staged file that never moved.
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_target, "patcher-temp"), before);
    OrvaneTestSnapshot temporary = OrvaneTestTakeSnapshot(m_target + "/patcher-temp");
    ASSERT_EQ(temporary.size(), 1u);
    EXPECT_NE(temporary.begin()->second.find(" new three"), std::string::npos) << temporary.begin()->second;

    FinalPhase(true);
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_target), before);
}

TEST_F(Staging, ACommitOfEverythingAndItsFlushes)
{
    MakeOldTarget();
    StageEverything();
    s_recorder.Take();
    std::shared_ptr<std::atomic<unsigned>> count = std::make_shared<std::atomic<unsigned>>(0);
    InstallHook(0, count);
    ASSERT_TRUE(m_task->FinalisePatchOperations());
    CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());

    // One flush before the first rename and one after the last; none per file.
    std::vector<std::string> events = s_recorder.Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "sync");
    size_t syncs = 0, lastRename = 0, secondSync = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] == "sync" && ++syncs == 2)
            secondSync = i;
        if (events[i] == "rename")
            lastRename = i;
    }
    EXPECT_EQ(syncs, 2u);
    EXPECT_GT(secondSync, lastRename);

    FinalPhase(false);
    // The backups went, the backup of the deleted folder with its contents, and so did patcher-temp.
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_target),
              (OrvaneTestSnapshot{{"a.txt", "file 644 new a"},
                                  {"b.txt", "file 644 new b"},
                                  {"e.txt", "file 644 new e"},
                                  {"link", "file 644 was a link"},
                                  {"made", "dir 755"},
                                  {"made/inner", "dir 755"},
                                  {"new", "dir 755"},
                                  {"new/deep", "dir 755"},
                                  {"new/deep/n.txt", "file 644 new n"}}));
}

TEST_F(Staging, ARollbackRemovesWhatThePatchWroteAndKeepsWhatItWouldDelete)
{
    MakeOldTarget();
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_target);
    StageEverything();
    // Failed before the commit: nothing was renamed.
    FinalPhase(true);
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_target), before);
    EXPECT_TRUE(Logged("CancelCleanupOperations> deleting: " + m_target + "/e.txt"));
    EXPECT_TRUE(Logged("CancelCleanupOperations> deleting: " + m_target + "/new/deep/n.txt"));
    EXPECT_FALSE(Logged("CancelCleanupOperations> deleting: " + m_target + "/gone.txt"));
    EXPECT_EQ(m_task->m_cleanupOperations.GetCount(), 0ul);
}

TEST_F(Staging, AnEmptyTarget)
{
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_target);
    EXPECT_TRUE(m_task->FinalisePatchOperations());
    EXPECT_TRUE(s_recorder.Take().empty()); // nothing to flush
    FinalPhase(false);
    FinalPhase(true);
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_target), before);
}

// Every file-system call of the commit fails once in turn (the k-th call, for every k, until a run
// makes fewer than k calls). Answered "no", a failure in the renames undoes the commit and the
// rollback leaves the target byte for byte as it was before the patch; a failure after the renames
// (removing a backup) leaves the patched target. Answered "retry", every run ends patched.
TEST_F(Staging, FaultInjectionAtEveryCallOfTheCommit)
{
    MakeOldTarget();
    StageEverything();
    ASSERT_TRUE(m_task->FinalisePatchOperations());
    FinalPhase(false);
    const OrvaneTestSnapshot patched = OrvaneTestTakeSnapshot(m_target);

    for (bool retry : {false, true}) {
        int failuresInRenames = 0;
        for (unsigned k = 1;; ++k) {
            SCOPED_TRACE(std::string(retry ? "retry" : "no") + ", call " + std::to_string(k));
            NewTarget();
            MakeOldTarget();
            const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_target);
            StageEverything();
            auto count = std::make_shared<std::atomic<unsigned>>(0);
            bool committed;
            {
                OrvaneTestRetryAnswerer page(*m_task, retry);
                InstallHook(k, count);
                committed = m_task->FinalisePatchOperations();
                FinalPhase(!committed);
                CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
            }
            if (committed) {
                EXPECT_EQ(OrvaneTestTakeSnapshot(m_target, "patcher-temp"), patched);
            } else {
                ++failuresInRenames;
                EXPECT_FALSE(retry);
                EXPECT_EQ(OrvaneTestTakeSnapshot(m_target), before);
            }
            if (count->load() < k)
                break; // the k-th call never came: every call has been failed once
        }
        if (!retry) {
            EXPECT_GT(failuresInRenames, 5);
        }
    }
}

} // namespace
