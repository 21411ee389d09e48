// The uninstall task: the list "uninstall.dat" (versions, damaged lists, paths outside the target or
// behind links), the deletion of the whole folder with its silent second attempt and the retry
// question, the refused targets, and how the task ends.
#include "patch/OrvaneTask_Uninstall.h"
#include "patch/OrvaneRemovalRecord.h"

#include "patch/OrvaneDiffTestSupport.h"
#include "patch/OrvaneKillPointTestSupport.h"
#include "patch/OrvaneTargetFolder.h"
#include "patch/OrvaneTargetLock.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace orvane_test;

namespace {

typedef OrvaneTask::ProgressInfo Info;

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// "uninstall.dat": a 32-bit big-endian version, then length-prefixed paths.
std::string List(const std::vector<std::string>& paths, uint32_t version = 0)
{
    std::string out;
    PutBE(out, version, 4);
    for (const std::string& path : paths)
        out += PrefixedString(path);
    return out;
}

class UninstallTask : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneTestInitFramework();
        OrvaneTask::SetRetryPollIntervalForTesting(1);
        OrvaneTask_Uninstall::SetSecondAttemptDelayForTesting(1);
    }
    static void TearDownTestSuite()
    {
        OrvaneTask::SetRetryPollIntervalForTesting(0);
        OrvaneTask_Uninstall::SetSecondAttemptDelayForTesting(0);
    }
    void SetUp() override
    {
        m_target = m_root / "Game.app";
        ASSERT_EQ(mkdir(m_target.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_target + "/Contents").c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/Contents/game", "binary"));
        ASSERT_EQ(mkdir((m_root / "outside").c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_root / "outside/keep", "keep me"));
    }
    void TearDown() override
    {
        m_task.reset();
        CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
    }

    OrvaneTask_Uninstall& Task()
    {
        if (!m_task)
            m_task = std::make_unique<OrvaneTask_Uninstall>();
        return *m_task;
    }
    Info RunToEnd()
    {
        EXPECT_TRUE(Task().SetTaskFilepath(CXFilePath(m_target.c_str())));
        Task().StartTask();
        return OrvaneTestWaitFor(Task(), [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; });
    }
    // The next count removals of the target folder itself fail with EBUSY.
    void FailTargetRemovals(int count)
    {
        auto left = std::make_shared<std::atomic<int>>(count);
        std::string target = m_target;
        CXFileSystem::SetFailureHookForTesting([left, target](CXFileSystem::Call call, const char* path, const char*) {
            if (call == CXFileSystem::Call::Rmdir && target == path && left->load() > 0) {
                left->fetch_sub(1);
                return EBUSY;
            }
            return 0;
        });
    }

    OrvaneTestFolder m_root;
    std::string m_target;
    std::unique_ptr<OrvaneTask_Uninstall> m_task;
};

TEST_F(UninstallTask, ANewTaskHasNotStarted)
{
    Info record;
    Task().GetTaskProgress(record);
    EXPECT_EQ(record.state, Info::STATE_NOT_STARTED);
    EXPECT_EQ(record.progress, 0.0f);
    EXPECT_TRUE(record.status.IsEmpty());
}

// Entries left for their owners are named, the first eight, and the rest counted inside the one
// translated sentence: no English words inside a German text.
TEST(UninstallOthersLeft, TheCountIsPartOfTheTranslatedText)
{
    int owner = 0;
    CXLocalisedStringLoadPairs(&owner, {{"$orvane_task_uninstall_left_others", "In $1 bleibt: $2."},
                                        {"$orvane_task_uninstall_left_others_more", "In $1 bleiben: $2 und $3 weitere."}});
    const struct {
        size_t count;
        const char* text;
    } rows[] = {
        {1, "In /t bleibt: 'n0'."},
        {8, "In /t bleibt: 'n0', 'n1', 'n2', 'n3', 'n4', 'n5', 'n6', 'n7'."},
        {11, "In /t bleiben: 'n0', 'n1', 'n2', 'n3', 'n4', 'n5', 'n6', 'n7' und 3 weitere."},
    };
    for (const auto& row : rows) {
        std::vector<std::string> others;
        for (size_t i = 0; i < row.count; ++i)
            others.push_back("n" + std::to_string(i));
        const CXString text = OrvaneTask_Uninstall::OthersLeftText(CXFilePath("/t"), others);
        EXPECT_EQ(std::string(text.GetCString()), row.text) << row.count;
    }
    CXLocalisedStringUnload(&owner);
}

TEST_F(UninstallTask, WithoutAListTheFolderGoesWhole)
{
    Info record = RunToEnd();
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
    EXPECT_EQ(record.progress, 1.0f);
    EXPECT_EQ(S(record.status), "Done.");
    EXPECT_FALSE(Exists(m_target));
    EXPECT_TRUE(Exists(m_root / "outside/keep"));
}

TEST_F(UninstallTask, ATargetAnotherTaskHoldsIsLeftWhole)
{
    // Another task (here this process's own lock, an open file of its own as another process's is)
    // works on the target: nothing is removed, and the failure says why.
    const int fd = open(m_target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    OrvaneTargetLock other;
    ASSERT_EQ(other.TryTake(fd), CXResultCode::OK);
    close(fd);
    Info record = RunToEnd();
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(S(record.error), "Nothing was removed: the folder is in use.");
    EXPECT_EQ(S(record.detail), S(OrvaneTargetLock::GetBusyText()));
    EXPECT_TRUE(Exists(m_target + "/Contents/game"));
    m_task.reset();
    other.Release();
    EXPECT_EQ(RunToEnd().state, Info::STATE_SUCCEEDED);
    EXPECT_FALSE(Exists(m_target));
}

TEST_F(UninstallTask, ListedPathsInsideTheTargetGoAndOthersAreKept)
{
    ASSERT_EQ(symlink((m_root / "outside").c_str(), (m_target + "/linked").c_str()), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(m_root / "outside/through-link", "kept"));
    ASSERT_TRUE(OrvaneTestWriteFile(m_root / "outside/escaped", "kept"));
    ASSERT_TRUE(OrvaneTestWriteFile(m_root / "Game.app-sibling", "kept"));
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/Contents/listed", "goes"));
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat",
                                    List({m_root / "outside/keep", m_target + "/../outside/escaped",
                                          m_target + "/linked/through-link", m_root / "Game.app-sibling", "relative/path",
                                          "", m_target + "/Contents/./listed", m_target + "/not-there", m_target})));
    Info record = RunToEnd();
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
    EXPECT_FALSE(Exists(m_target));
    for (const char* kept : {"outside/keep", "outside/escaped", "outside/through-link", "Game.app-sibling", "outside"})
        EXPECT_TRUE(Exists(m_root / kept)) << kept;
}

TEST_F(UninstallTask, ListsOfAnotherVersionOrDamagedDeleteNothingOutsideTheirEnd)
{
    struct Row {
        const char* name;
        std::string list;
    };
    const std::string listed = m_target + "/Contents/game";
    const std::vector<Row> rows = {
        {"Version1", List({listed}, 1)},
        {"Empty", ""},
        {"VersionOnly", List({})},
        {"CutInAString", List({listed}).substr(0, 10)},
        {"LengthBeyondTheEnd", List({}) + "\xFF\x7F\xFF\xFF\xFF" + "abc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_task.reset();
        OrvaneTestRemoveTree(m_target);
        ASSERT_EQ(mkdir(m_target.c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat", row.list));
        Info record = RunToEnd();
        EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
        EXPECT_FALSE(Exists(m_target));
    }
}

TEST_F(UninstallTask, OneFailureIsRetriedSilently)
{
    FailTargetRemovals(1);
    Info record = RunToEnd();
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
    EXPECT_TRUE(record.error.IsEmpty());
    EXPECT_FALSE(Exists(m_target));
}

TEST_F(UninstallTask, TwoFailuresAskAndYesTriesAgain)
{
    FailTargetRemovals(2);
    ASSERT_TRUE(Task().SetTaskFilepath(CXFilePath(m_target.c_str())));
    Task().StartTask();
    Info record = OrvaneTestWaitForState(Task(), Info::STATE_RETRY_QUESTION);
    ASSERT_EQ(record.state, Info::STATE_RETRY_QUESTION);
    EXPECT_EQ(S(record.error), "Failed to delete some files.");
    // The reason in words, never a bare number.
    EXPECT_EQ(S(record.detail), m_target + " could not be removed: it is in use.");
    EXPECT_EQ(S(record.status), "Uninstalling\xE2\x80\xA6");
    // Not while the thread runs: the target stays.
    EXPECT_FALSE(Task().SetTaskFilepath(m_root.FilePath("outside")));
    Task().SetRetryResponse(true);
    record = OrvaneTestWaitFor(Task(), [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; });
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
    EXPECT_EQ(S(record.status), "Done.");
    EXPECT_TRUE(record.error.IsEmpty());
    EXPECT_TRUE(record.detail.IsEmpty());
    EXPECT_FALSE(Exists(m_target));
    EXPECT_TRUE(Exists(m_root / "outside/keep"));
}

// The folder is still there: the task fails, never "Done.".
TEST_F(UninstallTask, NoOrACancelEndsAsFailed)
{
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "no");
        m_task.reset();
        FailTargetRemovals(100);
        ASSERT_TRUE(Task().SetTaskFilepath(CXFilePath(m_target.c_str())));
        Task().StartTask();
        ASSERT_EQ(OrvaneTestWaitForState(Task(), Info::STATE_RETRY_QUESTION).state, Info::STATE_RETRY_QUESTION);
        if (cancel)
            Task().CancelTask();
        else
            Task().SetRetryResponse(false);
        // A "no" shows as state 5 at once; the end is the record with progress 1.0.
        Info record = OrvaneTestWaitFor(Task(), [this](int32_t) {
            Info now;
            Task().GetTaskProgress(now);
            return now.progress == 1.0f;
        });
        m_task.reset();
        EXPECT_EQ(record.state, Info::STATE_FAILED);
        EXPECT_EQ(record.progress, 1.0f);
        EXPECT_TRUE(record.status.IsEmpty());
        EXPECT_EQ(S(record.error), "Failed to delete some files.");
        EXPECT_TRUE(Exists(m_target));
    }
}

TEST_F(UninstallTask, DestroyedWhileAskingItEnds)
{
    FailTargetRemovals(100);
    ASSERT_TRUE(Task().SetTaskFilepath(CXFilePath(m_target.c_str())));
    Task().StartTask();
    ASSERT_EQ(OrvaneTestWaitForState(Task(), Info::STATE_RETRY_QUESTION).state, Info::STATE_RETRY_QUESTION);
    m_task.reset();
    EXPECT_TRUE(Exists(m_target));
}

TEST_F(UninstallTask, TargetsThatCouldNameAnythingAreRefused)
{
    for (const char* target : {"", "relative/Game.app", "/", "//", "/..", "/a/..", "/tmp/../.."}) {
        SCOPED_TRACE(target);
        m_task.reset();
        EXPECT_FALSE(Task().SetTaskFilepath(CXFilePath(target)));
        Info record;
        Task().GetTaskProgress(record);
        EXPECT_EQ(record.state, Info::STATE_FAILED);
        EXPECT_FALSE(record.error.IsEmpty());
        // Started anyway, it deletes nothing and fails.
        Task().StartTask();
        record = OrvaneTestWaitFor(Task(), [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; });
        m_task.reset();
        EXPECT_EQ(record.state, Info::STATE_FAILED);
    }
    // A refused target after a good one does not leave the good one to be removed.
    EXPECT_TRUE(Task().SetTaskFilepath(CXFilePath(m_target.c_str())));
    EXPECT_FALSE(Task().SetTaskFilepath(CXFilePath("/")));
    Task().StartTask();
    Info record = OrvaneTestWaitFor(Task(), [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; });
    m_task.reset();
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_TRUE(Exists(m_target));

    CXFilePath resolved;
    ASSERT_TRUE(OrvaneTask_Uninstall::ResolveTarget(CXFilePath((m_target + "/Contents/../").c_str()), resolved));
    EXPECT_EQ(std::string(resolved.c_str()), m_target);
}

TEST_F(UninstallTask, TheTargetAsALinkLosesOnlyTheLink)
{
    ASSERT_EQ(symlink(m_target.c_str(), (m_root / "alias").c_str()), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat", List({m_root / "alias/Contents/game"})));
    std::string real = m_target;
    m_target = m_root / "alias";
    Info record = RunToEnd();
    EXPECT_EQ(record.state, Info::STATE_SUCCEEDED);
    EXPECT_FALSE(Exists(m_root / "alias"));
    EXPECT_TRUE(Exists(real + "/Contents/game"));
}

struct ListedRow {
    const char* name;
    const char* path;  // relative to the test's root folder, or absolute when it begins with '/'
    int result;
    bool deleted;
};

TEST_F(UninstallTask, DeleteListedPath)
{
    ASSERT_EQ(symlink((m_root / "outside").c_str(), (m_target + "/linked").c_str()), 0);
    ASSERT_EQ(symlink((m_root / "outside/keep").c_str(), (m_target + "/Contents/file-link").c_str()), 0);
    ASSERT_EQ(mkdir((m_target + "/Contents/empty").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/Contents/plain", "x"));
    const ListedRow rows[] = {
        {"AFileInside", "Game.app/Contents/plain", CXResultCode::OK, true},
        {"AnEmptyFolderInside", "Game.app/Contents/empty", CXResultCode::OK, true},
        {"ALinkAsALink", "Game.app/Contents/file-link", CXResultCode::OK, true},
        {"Missing", "Game.app/Contents/none", CXResultCode::NotFound, false},
        {"MissingFolderOnTheWay", "Game.app/none/file", CXResultCode::NotFound, false},
        {"ThroughALink", "Game.app/linked/keep", CXResultCode::AccessDenied, false},
        {"ThroughAFile", "Game.app/Contents/game/x", CXResultCode::AccessDenied, false},
        {"Outside", "outside/keep", CXResultCode::AccessDenied, false},
        {"DotDotOut", "Game.app/../outside/keep", CXResultCode::AccessDenied, false},
        {"TheTargetItself", "Game.app", CXResultCode::AccessDenied, false},
        {"TheTargetWithDot", "Game.app/.", CXResultCode::AccessDenied, false},
        {"APrefixSibling", "Game.app-sibling", CXResultCode::AccessDenied, false},
        {"Relative", "/relative", CXResultCode::AccessDenied, false},
    };
    ASSERT_TRUE(OrvaneTestWriteFile(m_root / "Game.app-sibling", "x"));
    for (const ListedRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = row.path[0] == '/' ? std::string(row.path + 1) : m_root / row.path;
        std::string plain = m_root / row.path;
        bool before = Exists(plain);
        EXPECT_EQ(OrvaneTask_Uninstall::DeleteListedPath(CXFilePath(m_target.c_str()), CXFilePath(path.c_str())).GetCode(),
                  row.result);
        if (before) {
            EXPECT_EQ(!Exists(plain), row.deleted);
        }
    }
    EXPECT_TRUE(Exists(m_root / "outside/keep"));
}

} // namespace

// The texts come from the product's texts where it carries them; the result code reads as words.
TEST_F(UninstallTask, FailureTextsComeFromTheProductsTexts)
{
    CXLocalisedStringLoadPairs(nullptr, {{"$orvane_task_failed_to_delete", "Einige Dateien wurden nicht gelöscht."},
                                         {"$orvane_task_failed_to_delete_detail", "$1 wurde nicht entfernt: $2."},
                                         {"$result_node_busy", "es wird verwendet"},
                                         {"$orvane_task_uninstalling", "Deinstallation läuft"}});
    FailTargetRemovals(100);
    ASSERT_TRUE(Task().SetTaskFilepath(CXFilePath(m_target.c_str())));
    Task().StartTask();
    Info record = OrvaneTestWaitForState(Task(), Info::STATE_RETRY_QUESTION);
    CXLocalisedStringUnload(nullptr);
    ASSERT_EQ(record.state, Info::STATE_RETRY_QUESTION);
    EXPECT_EQ(S(record.error), "Einige Dateien wurden nicht gelöscht.");
    EXPECT_EQ(S(record.detail), m_target + " wurde nicht entfernt: es wird verwendet.");
    EXPECT_EQ(S(record.status), "Deinstallation läuft");
    Task().SetRetryResponse(false);
}

// Run by root in a folder of a user's, the uninstall removes with that user's rights and no more: a
// folder of root's in it that holds a file, which the user could not empty, stays with its file, and
// the task does not end as done; the user's own files go. Root's own note of the removal stays with
// the folder, so that a run again finishes what can be finished.
TEST_F(UninstallTask, RunByRootInAUsersFolderItRemovesNothingTheUserCouldNot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's removal in a folder of another user needs root";
    constexpr uid_t kUser = 4242;
    ASSERT_EQ(mkdir((m_target + "/roots").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/roots/kept", "root's"));
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat", List({m_target + "/roots/kept"})));
    for (const char* path : {"", "/Contents", "/Contents/game", "/uninstall.dat"})
        ASSERT_EQ(lchown((m_target + path).c_str(), kUser, kUser), 0) << path;
    ASSERT_TRUE(Task().SetTaskFilepath(CXFilePath(m_target.c_str())));
    Task().StartTask();
    Info record = OrvaneTestWaitFor(Task(), [](int32_t s) {
        return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED || s == Info::STATE_RETRY_QUESTION;
    });
    if (record.state == Info::STATE_RETRY_QUESTION) {
        Task().SetRetryResponse(false);
        record = OrvaneTestWaitFor(Task(), [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; });
    }
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(OrvaneTestReadFile(m_target + "/roots/kept"), "root's");
    EXPECT_FALSE(Exists(m_target + "/Contents"));
    EXPECT_TRUE(OrvaneRemovalRecord::Names(CXFilePath(m_target.c_str())));
    OrvaneRemovalRecord::Forget(CXFilePath(m_target.c_str()));
}

// ---- Killed at any file-system call, the same uninstall again finishes ----

// The product: its anchor program, its list (naming some of its files), folders and files around
// them. Killed on entering each of its file-system calls in turn, the uninstall leaves a folder that
// the same road takes again (the target check of an uninstallation, then the task), and that run
// removes it whole; nothing outside the target is touched on either run, and every file a kill leaves
// in the target is whole.
TEST_F(UninstallTask, KilledAtAnyFileSystemCallTheSameUninstallAgainFinishes)
{
    const std::string anchor = "Contents/game";
    OrvaneTestSnapshot made;
    const std::string target = m_target;
    const OrvaneTestSnapshot outside = OrvaneTestTakeSnapshot(m_root / "outside");
    orvane_test::KillTable table;
    table.what = "uninstall task";
    table.lay = [&] {
        ASSERT_EQ(CXFileSystem::DeleteTree(m_target.c_str()).IsOK() || !Exists(m_target), true);
        for (const char* folder : {"", "/Contents", "/levels", "/levels/deep", "/data"})
            ASSERT_EQ(mkdir((m_target + folder).c_str(), 0755), 0);
        for (const char* file : {"/Contents/game", "/levels/a.txt", "/levels/b.txt", "/levels/deep/c.txt",
                                 "/data/d.bin", "/readme.txt", "/zz-last.txt"})
            ASSERT_TRUE(OrvaneTestWriteFile(m_target + file, file));
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat",
                                        List({m_target + "/levels/a.txt", m_target + "/uninstall.dat",
                                              m_target + "/Contents/game", m_target + "/data/d.bin"})));
        made = OrvaneTestTakeSnapshot(m_target);
    };
    table.work = [target] {
        OrvaneTask_Uninstall task;
        if (!task.SetTaskFilepath(CXFilePath(target.c_str())))
            return 2;
        task.StartTask();
        const Info end = OrvaneTestWaitFor(task, [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; });
        return end.state == Info::STATE_SUCCEEDED ? 0 : 1;
    };
    // Damaged: something outside changed, or a file of the product left in the target is not as made.
    table.damage = [&] {
        std::string found = OrvaneTestTakeSnapshot(m_root / "outside") != outside ? "outside changed\n" : "";
        for (const auto& [path, facts] : OrvaneTestTakeSnapshot(m_target))
            if (facts.rfind("file ", 0) == 0 && made.count(path) && made.at(path) != facts)
                found += path + " is not whole\n";
        return found;
    };
    table.leftWork = [&] { return Exists(m_target); }; // else killed after the folder went
    // The same road again: the target check of an uninstallation, then the task on what it opened.
    table.runAgain = [&]() -> std::string {
        OrvaneTargetRules rules;
        rules.use = OrvaneTargetRules::Use::Uninstall;
        // A folder the removal left empty is the product only while something of ours names it: the
        // road's record and menu entry, which go last and which this table stands for. The road then
        // opens it without its anchor; any other folder must hold the anchor or the removal's mark.
        std::error_code error;
        if (!std::filesystem::is_empty(m_target, error))
            rules.anchorFile = CXFilePath(anchor.c_str());
        OrvaneTargetFolder folder;
        CXString reason;
        if (folder.Open(CXFilePath(m_target.c_str()), rules, reason).IsFailure())
            return "refused: " + S(reason);
        m_task.reset();
        if (!Task().SetTaskFolder(folder))
            return "the task does not take the folder";
        Task().StartTask();
        const Info end = OrvaneTestWaitFor(Task(), [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; });
        return end.state == Info::STATE_SUCCEEDED ? std::string() : "ended as " + std::to_string(end.state) + ": " + S(end.detail);
    };
    table.leftover = [&] { return Exists(m_target) ? m_target : std::string(); };
    table.morePointsThan = 10;
    orvane_test::RunKillTable(table);
}
