/*
 * Drives the patch task through the part of its life that comes before any data is applied:
 * reading a control file, reporting its state, asking whether to retry, refusing bad input and
 * writing its log. A test usually gives a control address to Init, starts a run on the task's own
 * thread with SetTaskFilepath, waits for a state, and then reads the progress record or the log.
 * The fixture turns the log folder into a temporary one before a task exists, and the task must be
 * destroyed before that is undone, because its destructor writes the log file. While the task
 * lives its log is read from memory under its lock; afterwards it is read from the file. Two tests
 * leave this path and call the logging and deleting methods directly, without Init.
 */
#include "patch/OrvaneTask_ApplyFilePatches.h"

#include "foundation/CXDebugCapture.h"
#include "patch/OrvaneKillPointTestSupport.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "platform/posix/CXPlatformGlue.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "streams/CXTestTrustStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

typedef OrvaneTask::ProgressInfo Info;

// Copies by length rather than up to a terminator, and gives gtest a type it can compare and
// print.
std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

// Holds two operations, which is where the expected counts of 2 come from. Neither path has to
// exist, since the tests that use this text go no further than the ready state.
const char kControl[] = "orvane-version 1\n"
                        "patch-operations {\n"
                        "  op {\n    command create-file\n    destination-filepath bin/a\n  }\n"
                        "  op {\n    command delete-file\n    destination-filepath old\n  }\n"
                        "}\n";

// The folder of the tests' logs: a user's log goes into the state folder and a user's private
// temporary folder is where TMPDIR says; both are put there, never into the user's real home.
std::string s_logFolder;
// The answer points into s_logFolder, so it holds only until SetUp assigns that string again for
// the next test.
const char* TestEnvironment(const char* name)
{
    if (std::string(name) == "TMPDIR" || std::string(name) == "XDG_STATE_HOME")
        return s_logFolder.c_str();
    // Other names get null whatever the real environment holds, so the outcome does not depend on
    // who runs the tests.
    return nullptr;
}

// Gives each test its own target folder, log folder and a task made on demand. The control file
// lies beside the target, not in it, so the target starts empty.
class ApplyFilePatchesTask : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneTestInitFramework();
        // The retry intervals are shared by all tasks of the process, so they are set once for the
        // suite. Small values keep the tests that wait at a question, or use up every delete
        // attempt, short.
        OrvaneTask::SetRetryPollIntervalForTesting(2);
        OrvaneTask_ApplyFilePatches::SetDeleteRetryDelayForTesting(1);
    }
    static void TearDownTestSuite()
    {
        OrvaneTask::SetRetryPollIntervalForTesting(0);
        OrvaneTask_ApplyFilePatches::SetDeleteRetryDelayForTesting(0);
    }
    void SetUp() override
    {
        // Must come before the environment function is put in place, since that function answers
        // with this string.
        s_logFolder = m_logs.Path();
        SetPlatformEnvironmentForTesting(&TestEnvironment);
        // Root's log goes to root's own temporary folder whatever TMPDIR says: made in m_logs too.
        SetTempFolderRootForTesting(m_logs.Path().c_str());
        // Asked only after both redirections are set; earlier, it would name the real log folder
        // and the tests would read and write there.
        m_logFolder = CXFileSystem::GetLogFolderPath().c_str();
        ASSERT_EQ(mkdir((m_root / "target").c_str(), 0755), 0);
        m_target = m_root.FilePath("target");
    }
    void TearDown() override
    {
        // The task goes first: its destructor writes the log, which has to happen while the log
        // folder is still redirected.
        m_task.reset();
        SetPlatformEnvironmentForTesting(nullptr);
        SetTempFolderRootForTesting(nullptr);
        // An empty hook takes away the failing unlink that DeleteWithAutoRetry installs, also when
        // that test ended early, so it cannot reach the next test.
        CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
    }

    // A control file declares its data file's size; these tests never reach the data file, so a text
    // that leaves the size out gets one.
    CXURI ControlAt(const std::string& text)
    {
        std::string path = m_root / "control.txt";
        // With kControl, which names no size, the file starts with "datafilesize 1" followed by
        // "orvane-version 1". This is an EXPECT because gtest's ASSERT macros return without a
        // value and cannot be used in a function that returns one.
        EXPECT_TRUE(OrvaneTestWriteFile(path, text.find("datafilesize") == std::string::npos ? "datafilesize 1\n" + text : text));
        return ControlURI();
    }
    // Only names the file and does not create it, so a test can start a task on a control file
    // that is still missing and write it later.
    CXURI ControlURI() const { return CXURI(CXString::Fromf("file://%s", (m_root / "control.txt").c_str())); }

    // Makes the task on first use. After m_task.reset() the next call makes a new one, which the
    // tests that loop over several cases rely on.
    OrvaneTask_ApplyFilePatches& Task()
    {
        if (!m_task)
            m_task = std::make_unique<OrvaneTask_ApplyFilePatches>();
        return *m_task;
    }
    // The task's thread may be adding a line at this moment, so the copy is made while the task's
    // own lock is held. After DestroyAndReadLogFile this would create a new task and read that
    // one's log instead.
    std::string Log()
    {
        CXScopeLock<CXSpinLock> guard(Task().m_lock);
        return std::string(Task().m_log.GetBuffer(), Task().m_log.GetLength());
    }
    // Destroys the task and answers the log file it wrote.
    std::string DestroyAndReadLogFile()
    {
        // The file may be read only once the destructor has returned, as the log is written there.
        m_task.reset();
        return OrvaneTestReadFile(m_logFolder + "/orvane-log.txt");
    }

    // Kept apart from m_logs so that a snapshot of this folder is not changed by the log a task
    // writes when it is destroyed.
    OrvaneTestFolder m_root;
    OrvaneTestFolder m_logs;
    // Where the task writes its log: its folder in m_logs for a user, root's private folder in it for root.
    std::string m_logFolder;
    CXFilePath m_target;
    // Declared last, so it is destroyed before the folders it works in even if TearDown did not
    // reset it.
    std::unique_ptr<OrvaneTask_ApplyFilePatches> m_task;
};

TEST_F(ApplyFilePatchesTask, ANewTaskHasNotStartedAndInitMakesItReady)
{
    Info record;
    Task().GetTaskProgress(record);
    EXPECT_EQ(record.state, Info::STATE_NOT_STARTED);
    Task().Init(ControlAt(kControl), CXURI());
    Task().GetTaskProgress(record);
    // Init alone already publishes the ready state, with no target set. Tests that need the run's
    // own ready state therefore have to look at the status text as well.
    EXPECT_EQ(record.state, Info::STATE_READY);
    EXPECT_EQ(record.progress, 0.0f);
    // No texts are loaded here, so the key itself comes back. The other tests compare keys for the
    // same reason.
    EXPECT_EQ(S(record.status), "$orvane_task_loading_installation_data");
}

TEST_F(ApplyFilePatchesTask, AnEmptyTargetIsRefusedAndALaterOneStartsAFreshRun)
{
    Task().Init(ControlAt(kControl), CXURI());
    // None of the three names a folder below the root. They run against one task on purpose: a
    // refusal must leave it able to take the next target.
    for (const char* target : {"", "/", "///"}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(Task().SetTaskFilepath(CXFilePath(target)));
        Info record;
        Task().GetTaskProgress(record);
        EXPECT_EQ(record.state, Info::STATE_FAILED);
        // Progress is full on failure too: it says that the task has ended, not that it succeeded.
        EXPECT_EQ(record.progress, 1.0f);
        EXPECT_EQ(S(record.status), "$orvane_task_invalid_target");
        EXPECT_EQ(S(record.error), "$orvane_task_invalid_input_filepath");
        EXPECT_TRUE(record.detail.IsEmpty());
    }
    // A log line reads state, status, error, detail, separated by " - ". The detail is empty here,
    // so the line ends right after the last separator.
    EXPECT_NE(Log().find("STATE_FAILED - $orvane_task_invalid_target - $orvane_task_invalid_input_filepath - \n"),
              std::string::npos);

    CXFilePath withSlash = m_target;
    withSlash.Add("/");
    ASSERT_TRUE(Task().SetTaskFilepath(withSlash));
    // The last refusal left the state at failed, so the ready state awaited here can only have
    // come after the accepted target.
    Info record = OrvaneTestWaitForState(Task(), Info::STATE_READY);
    EXPECT_EQ(S(record.status), "$orvane_task_ready_to_install");
    // The slash added above is gone from the stored path.
    EXPECT_EQ(S(Task().m_targetPath.AsString()), S(m_target.AsString()));
    EXPECT_EQ(Task().m_operations.GetCount(), 2ul);
}

TEST_F(ApplyFilePatchesTask, DestroyedWhileWaitingItEndsAsCancelledAndWritesItsLog)
{
    Task().Init(ControlAt(kControl), CXURI());
    ASSERT_TRUE(Task().SetTaskFilepath(m_target));
    ASSERT_EQ(OrvaneTestWaitForState(Task(), Info::STATE_READY).state, Info::STATE_READY);
    // Wait until the thread itself published the ready state (Init published one too).
    OrvaneTestWaitFor(Task(), [this](int32_t) {
        Info record;
        Task().GetTaskProgress(record);
        return S(record.status) == "$orvane_task_ready_to_install";
    });
    // Has to exist before the task is destroyed, because the message looked for below is printed
    // by the destructor.
    CXDebugCapture capture;
    std::string log = DestroyAndReadLogFile();
    // The two spaces after the first dash are an empty status: a cancelled run gives its reason in
    // the error field only.
    EXPECT_NE(log.find("STATE_FAILED -  - $orvane_task_patch_cancelled - \n"), std::string::npos) << log;
    bool announced = false;
    for (const std::string& line : capture.Prints())
        announced |= line.find("~OrvaneTask_ApplyFilePatches> writing patch logs to " + (m_logFolder + "/orvane-log.txt")) !=
                     std::string::npos;
    EXPECT_TRUE(announced);
}

TEST_F(ApplyFilePatchesTask, TheLogReplacesALinkWithoutWritingThroughIt)
{
    std::string victim = m_root / "victim.txt";
    ASSERT_TRUE(OrvaneTestWriteFile(victim, "precious"));
    // The link stands at the log's name before the task writes. Opening that name for writing in
    // the ordinary way would follow it and overwrite the victim.
    ASSERT_EQ(symlink(victim.c_str(), (m_logFolder + "/orvane-log.txt").c_str()), 0);
    // With no Init and no run, this line is the whole log, so the file can be compared exactly.
    Task().PatchLog("a line");
    std::string log = DestroyAndReadLogFile();
    EXPECT_EQ(log, "a line\n");
    EXPECT_EQ(OrvaneTestReadFile(victim), "precious");
    struct stat st;
    // lstat looks at the entry itself. stat would follow a link that was still there and report
    // the victim, which is a regular file too.
    ASSERT_EQ(lstat((m_logFolder + "/orvane-log.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Nothing is left beside it.
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_logFolder).size(), 1u);
}

// Killed on entering each file-system call of writing its log, the task leaves the log whole or
// absent; the next run's log replaces it and takes away what the killed one staged.
TEST_F(ApplyFilePatchesTask, ALogWriteKilledAtAnyFileSystemCallLeavesNothingAfterTheNextRun)
{
    // Uses a task of its own instead of the fixture's, so that one call covers the whole life: the
    // log is written when the task is reset, inside the function.
    auto writeLog = [](const char* line) {
        auto task = std::make_unique<OrvaneTask_ApplyFilePatches>();
        task->PatchLog(line);
        task.reset();
        return 0;
    };
    orvane_test::KillTable table;
    table.what = "patch log";
    table.work = [&] { return writeLog("killed run"); };
    // Whole: missing, or either run's log as it was written.
    table.damage = [&] {
        // A missing file reads as "<missing>", which counts as whole: a run killed before its log
        // is in place may leave none. A shortened line matches none of the three texts and is
        // reported.
        const std::string left = OrvaneTestReadFile(m_logFolder + "/orvane-log.txt");
        const bool whole = left == "<missing>" || left == "killed run\n" || left == "next run\n";
        return whole ? std::string() : "the log reads '" + left + "'";
    };
    // The same again, to its end.
    table.runAgain = [&] {
        writeLog("next run");
        const std::string next = OrvaneTestReadFile(m_logFolder + "/orvane-log.txt");
        return next == "next run\n" ? std::string() : "the log reads '" + next + "'";
    };
    table.leftover = [&] {
        // The log itself is the one entry allowed. A staged file left by the killed run would make
        // it two.
        const OrvaneTestSnapshot files = OrvaneTestTakeSnapshot(m_logFolder);
        return files.size() == 1 ? std::string() : std::to_string(files.size()) + " files in the log folder";
    };
    table.morePointsThan = 2;
    orvane_test::RunKillTable(table);
}

TEST_F(ApplyFilePatchesTask, ALaterVersionEndsTheTaskWithoutAQuestion)
{
    // The patch holds no operations, so the version number alone must end the task.
    Task().Init(ControlAt("orvane-version 2\npatch-operations {\n}\n"), CXURI());
    ASSERT_TRUE(Task().SetTaskFilepath(m_target));
    Info record = OrvaneTestWaitForState(Task(), Info::STATE_FAILED);
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(record.progress, 1.0f);
    EXPECT_EQ(S(record.status), "$orvane_task_newer_patcher_required");
    // The reason stands in the status here and the error stays empty, the reverse of a cancelled
    // run.
    EXPECT_TRUE(record.error.IsEmpty());
    EXPECT_NE(Log().find("STATE_FAILED - $orvane_task_newer_patcher_required -  - \n"), std::string::npos);
}

// A watcher that reads the log as soon as it sees the failed state finds the state's line there: the
// line is written before the state is published. The task's thread pauses after each publish, which
// holds open the moment between the two that an unlucky schedule gives.
TEST_F(ApplyFilePatchesTask, AFailedStateIsSeenWithItsLogLine)
{
    using Task_ = OrvaneTask_ApplyFilePatches;
    Task_::SetPhaseHookForTesting([](Task_::Phase phase) {
        // If the line were written after the state, the watcher would see the failure and read the
        // log within these 100 milliseconds, and would miss the line.
        if (phase == Task_::Phase::StatePublished)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    // Removes the hook also when an ASSERT leaves the test early. TearDown does not clear it, so
    // later tests would otherwise pause after every publish.
    struct HookRemoval {
        ~HookRemoval() { Task_::SetPhaseHookForTesting(std::function<void(Task_::Phase)>()); }
    } hookRemoval;
    // The two rows fail at different points: one on the version, the other on a path. The second
    // expected line stops after its last separator because a detail follows there.
    const struct {
        const char* name;
        const char* control;
        const char* line;
    } rows[] = {
        {"LaterVersion", "orvane-version 2\npatch-operations {\n}\n",
         "STATE_FAILED - $orvane_task_newer_patcher_required -  - \n"},
        {"PathOutsideTheTarget",
         "orvane-version 1\npatch-operations {\n  op {\n    command delete-file\n    destination-filepath ../x\n  }\n}\n",
         "STATE_FAILED -  - $orvane_task_patch_not_viable - "},
    };
    for (const auto& row : rows) {
        // A new task for each row, so that the log searched below cannot hold the line of the row
        // before.
        m_task.reset();
        Task().Init(ControlAt(row.control), CXURI());
        ASSERT_TRUE(Task().SetTaskFilepath(m_target)) << row.name;
        EXPECT_EQ(OrvaneTestWaitForState(Task(), Info::STATE_FAILED).state, Info::STATE_FAILED) << row.name;
        EXPECT_NE(Log().find(row.line), std::string::npos) << row.name << ": " << Log();
    }
}

TEST_F(ApplyFilePatchesTask, AnUnreadableControlFileAsksAndReadsAgainOnYes)
{
    Task().Init(ControlURI(), CXURI()); // not written yet
    ASSERT_TRUE(Task().SetTaskFilepath(m_target));
    Info record = OrvaneTestWaitForState(Task(), Info::STATE_RETRY_QUESTION);
    ASSERT_EQ(record.state, Info::STATE_RETRY_QUESTION);
    EXPECT_EQ(S(record.error), "$orvane_task_failed_read_source_data");
    EXPECT_TRUE(record.detail.IsEmpty()) << S(record.detail);

    // Still missing: asked again (from 7 the state goes back to 2 for a moment, then to 6).
    Task().SetRetryResponse(true);
    ASSERT_EQ(OrvaneTestWaitForState(Task(), Info::STATE_RETRY_QUESTION).state, Info::STATE_RETRY_QUESTION);

    // Written before the answer is given. The other way round, the thread could read again while
    // the file is still missing and ask once more.
    ControlAt(kControl);
    Task().SetRetryResponse(true);
    record = OrvaneTestWaitForState(Task(), Info::STATE_READY);
    EXPECT_EQ(S(record.status), "$orvane_task_ready_to_install");
    EXPECT_EQ(Task().m_operations.GetCount(), 2ul);
}

TEST_F(ApplyFilePatchesTask, NoToTheQuestionAndACancelDuringItEndTheTask)
{
    // A "no" and a cancel must lead to the same end: failed, full progress and an empty status.
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        m_task.reset();
        Task().Init(CXURI(CXString::Fromf("file://%s", (m_root / "missing.txt").c_str())), CXURI());
        ASSERT_TRUE(Task().SetTaskFilepath(m_target));
        ASSERT_EQ(OrvaneTestWaitForState(Task(), Info::STATE_RETRY_QUESTION).state, Info::STATE_RETRY_QUESTION);
        if (cancel)
            Task().CancelTask();
        else
            Task().SetRetryResponse(false);
        // The earlier state comes back for a moment, then the task publishes its end.
        Info record = OrvaneTestWaitFor(Task(), [](int32_t s) { return s != Info::STATE_RETRY_QUESTION; });
        // The wait above ends at any state other than the question, which may be the one that came
        // back. The empty status tells the final record from that one.
        record = OrvaneTestWaitFor(Task(), [this](int32_t s) {
            Info now;
            Task().GetTaskProgress(now);
            return s == Info::STATE_FAILED && now.status.IsEmpty();
        });
        EXPECT_EQ(record.state, Info::STATE_FAILED);
        EXPECT_EQ(record.progress, 1.0f);
        EXPECT_TRUE(record.status.IsEmpty());
    }
}

TEST_F(ApplyFilePatchesTask, AnAddressIsShownAndLoggedWithoutItsCredentials)
{
    static int s_owner;
    // "$1" is replaced by the address, so the error shows exactly what a user would read.
    CXLocalisedStringLoadPairs(&s_owner, {{CXString("$orvane_task_failed_read_source_data"), CXString("Cannot read $1")}});
    // Port 1 on loopback refuses at once.
    Task().Init(CXURI("http://user!secret@127.0.0.1:1/control.txt?token=hidden"), CXURI());
    ASSERT_TRUE(Task().SetTaskFilepath(m_target));
    Info record = OrvaneTestWaitForState(Task(), Info::STATE_RETRY_QUESTION);
    // Unloaded once the record has been copied, so that other tests get the bare keys again.
    CXLocalisedStringUnload(&s_owner);
    // Both the part before "@" and the query are cut, while host, port and path stay so that the
    // user can tell which address failed.
    EXPECT_EQ(S(record.error), "Cannot read http://127.0.0.1:1/control.txt");
    EXPECT_EQ(S(record.detail), "could not connect to the server (nothing answers at its address and port)");
    Task().CancelTask();
    std::string log = DestroyAndReadLogFile();
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
    // The log must still name the server. An empty log would pass the two checks above.
    EXPECT_NE(log.find("http://127.0.0.1:1/control.txt"), std::string::npos) << log;
}

TEST_F(ApplyFilePatchesTask, AnUntrustedServerIsAFailedReadNotARefusedPatch)
{
    CXTestTrustStore trust;
    // The certificate carries the right host name, so a refusal can come only from a lack of trust
    // in it and not from a name mismatch.
    CXTestIdentity stranger = CXTestIdentity::Make("127.0.0.1", {"DNS:127.0.0.1"}, nullptr, false);
    CXTestLoopbackServer server(
        [](CXTestConnection& connection) {
            connection.ReadRequestHead();
            connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        },
        &stranger);
    Task().Init(CXURI(CXString::Fromf("https://127.0.0.1:%d/control.txt", server.GetPort())), CXURI());
    ASSERT_TRUE(Task().SetTaskFilepath(m_target));
    // Waits for either outcome, so a task that wrongly ends shows up as a wrong state in the next
    // check.
    Info record = OrvaneTestWaitFor(Task(), [](int32_t s) { return s == Info::STATE_RETRY_QUESTION || s == Info::STATE_FAILED; });
    EXPECT_EQ(record.state, Info::STATE_RETRY_QUESTION);
    EXPECT_EQ(S(record.error), "$orvane_task_failed_read_source_data");
    // The detail says why: the certificate, as the web client gave it.
    EXPECT_EQ(S(record.detail), "the server's certificate was refused (data/openssl.crt does not vouch for it)");
    // The client did answer AccessDenied, the code a refused patch path uses too.
    EXPECT_NE(Log().find("(result " + std::to_string(CXResultCode::AccessDenied) + ")"), std::string::npos) << Log();
    Task().CancelTask();
}

TEST_F(ApplyFilePatchesTask, APathOutsideTheTargetRefusesThePatchBeforeAnythingChanges)
{
    ASSERT_TRUE(OrvaneTestWriteFile(m_root / "target/keep.txt", "keep"));
    // Makes "lib" inside the target a link to the folder above it. As text, "lib/control.txt" lies
    // within the target; followed, it is the control file outside.
    ASSERT_EQ(symlink(m_root.Path().c_str(), (m_root / "target/lib").c_str()), 0);
    Task().Init(ControlAt("patch-operations {\n"
                          " a {\n command create-file\n destination-filepath fine\n }\n"
                          " b {\n command delete-file\n destination-filepath lib/control.txt\n }\n"
                          "}\n"),
                CXURI());
    // Taken after the control file and the link are made and before the run starts, so any
    // difference later is the task's doing.
    OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_root.Path());
    ASSERT_TRUE(Task().SetTaskFilepath(m_target));
    Info record = OrvaneTestWaitForState(Task(), Info::STATE_FAILED);
    EXPECT_EQ(record.state, Info::STATE_FAILED);
    EXPECT_EQ(S(record.error), "$orvane_task_patch_not_viable");
    // The user reads the path the patch may not take; which operation, and why, is in the log.
    EXPECT_NE(S(record.detail).find("target/lib/control.txt lies outside"), std::string::npos) << S(record.detail);
    // Operations are counted from 1 in the log, so the delete, second in the file, is operation 2.
    EXPECT_NE(Log().find("operation 2 (delete-file): the destination path 'lib/control.txt'"), std::string::npos)
        << Log();
    // The first operation was acceptable, yet it is dropped as well: a patch is taken whole or not
    // at all.
    EXPECT_EQ(Task().m_operations.GetCount(), 0ul);
    // A start after the refusal must do nothing. Destroying the task before the second snapshot
    // makes sure its thread can change nothing more.
    Task().StartTask();
    m_task.reset();
    OrvaneTestSnapshot after = OrvaneTestTakeSnapshot(m_root.Path());
    EXPECT_EQ(after, before);
}

TEST_F(ApplyFilePatchesTask, SetIDBitsOfTheControlFileAreDroppedWhenRead)
{
    Task().Init(ControlAt("patch-operations {\n"
                          " a {\n command create-file\n destination-filepath bin/tool\n"
                          " destination-permissions posix:sgrwxr-xr-x\n }\n"
                          "}\n"),
                CXURI());
    ASSERT_TRUE(Task().SetTaskFilepath(m_target));
    // The state alone is not enough, since Init published ready before the control file was read
    // and the operations would not be there yet.
    ASSERT_EQ(OrvaneTestWaitFor(Task(), [this](int32_t s) {
                  Info now;
                  Task().GetTaskProgress(now);
                  return s == Info::STATE_READY && S(now.status) == "$orvane_task_ready_to_install";
              }).state,
              Info::STATE_READY);
    ASSERT_EQ(Task().m_operations.GetCount(), 1ul);
    // The leading "s" and "g" go and the nine ordinary permission letters stay as they were. The
    // patch is not refused for them.
    EXPECT_EQ(S(Task().m_operations[0].destinationPermissions), "posix:rwxr-xr-x");
    EXPECT_NE(Log().find("operation 1: set-id bits dropped from 'posix:sgrwxr-xr-x'"), std::string::npos);
}

TEST_F(ApplyFilePatchesTask, ANewTargetWhileRunningCancelsTheRunAndStartsAnother)
{
    ASSERT_EQ(mkdir((m_root / "second").c_str(), 0755), 0);
    Task().Init(ControlAt(kControl), CXURI());
    ASSERT_TRUE(Task().SetTaskFilepath(m_target));
    OrvaneTestWaitFor(Task(), [this](int32_t s) {
        Info now;
        Task().GetTaskProgress(now);
        return s == Info::STATE_READY && S(now.status) == "$orvane_task_ready_to_install";
    });
    ASSERT_TRUE(Task().SetTaskFilepath(m_root.FilePath("second")));
    // Checked without waiting: by the time SetTaskFilepath returns, the earlier run has ended and
    // logged its cancellation.
    EXPECT_NE(Log().find("$orvane_task_patch_cancelled"), std::string::npos);
    Info record = OrvaneTestWaitFor(Task(), [this](int32_t s) {
        Info now;
        Task().GetTaskProgress(now);
        return s == Info::STATE_READY && S(now.status) == "$orvane_task_ready_to_install";
    });
    EXPECT_EQ(record.state, Info::STATE_READY);
    EXPECT_EQ(S(Task().m_targetPath.AsString()), m_root / "second");

    // Init on a task that waits for its release does not hang: the waiting run ends first.
    Task().Init(ControlURI(), CXURI());
    Task().GetTaskProgress(record);
    EXPECT_EQ(record.state, Info::STATE_READY);
    // The status is back at the one Init gives a new task, so nothing of the cancelled run shows.
    EXPECT_EQ(S(record.status), "$orvane_task_loading_installation_data");
}

TEST_F(ApplyFilePatchesTask, DeleteWithAutoRetry)
{
    std::string file = m_root / "target/busy.txt";
    ASSERT_TRUE(OrvaneTestWriteFile(file, "x"));
    // Shared, because the hook is a copyable function object and an atomic cannot be copied; each
    // copy counts on the same number.
    auto busyCalls = std::make_shared<std::atomic<int>>(3);
    CXFileSystem::SetFailureHookForTesting([busyCalls](CXFileSystem::Call call, const char*, const char*) {
        // The call is compared first, so only unlinks use up the count. fetch_sub answers 3, 2 and
        // 1 for the first three, which fail as busy; the fourth gets 0 and really deletes.
        return call == CXFileSystem::Call::Unlink && busyCalls->fetch_sub(1) > 0 ? EBUSY : 0;
    });
    EXPECT_EQ(Task().DeleteWithAutoRetry(CXFilePath(file.c_str())), CXResultCode::OK);
    std::string log = Log();
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_NE(log.find("DeleteWithAutoRetry> node busy while deleting '" + file + "' (retry: " +
                           std::to_string(attempt) + ")"),
                  std::string::npos);
    // Three failures are logged as retries 0 to 2. The fourth attempt succeeds and logs nothing.
    EXPECT_EQ(log.find("(retry: 3)"), std::string::npos);

    ASSERT_TRUE(OrvaneTestWriteFile(file, "x"));
    CXFileSystem::SetFailureHookForTesting(
        [](CXFileSystem::Call call, const char*, const char*) { return call == CXFileSystem::Call::Unlink ? EBUSY : 0; });
    // With every unlink busy the method gives up and returns the last result. Its messages run
    // from retry 0 to retry 9, so it does not wait forever.
    EXPECT_EQ(Task().DeleteWithAutoRetry(CXFilePath(file.c_str())), CXResultCode::NodeBusy);
    EXPECT_NE(Log().find("(retry: 9)"), std::string::npos);
    EXPECT_EQ(Log().find("(retry: 10)"), std::string::npos);
    CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());

    // A folder that is not empty is not busy: no waiting.
    ASSERT_EQ(mkdir((m_root / "target/full").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(m_root / "target/full/f", "f"));
    // The result code is the same as for a busy file, so only the missing log line shows that no
    // retry took place.
    EXPECT_EQ(Task().DeleteWithAutoRetry(CXFilePath((m_root / "target/full").c_str())), CXResultCode::NodeBusy);
    EXPECT_EQ(Log().find("node busy while deleting '" + (m_root / "target/full") + "'"), std::string::npos);

    // Other failures come back at once; links go as links, also to folders and dangling ones.
    EXPECT_EQ(Task().DeleteWithAutoRetry(CXFilePath((m_root / "target/none").c_str())), CXResultCode::NotFound);
    ASSERT_EQ(mkdir((m_root / "folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink((m_root / "folder").c_str(), (m_root / "target/to-folder").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent-orvane", (m_root / "target/dangling").c_str()), 0);
    EXPECT_EQ(Task().DeleteWithAutoRetry(CXFilePath((m_root / "target/to-folder").c_str())), CXResultCode::OK);
    EXPECT_EQ(Task().DeleteWithAutoRetry(CXFilePath((m_root / "target/dangling").c_str())), CXResultCode::OK);
    struct stat st;
    // stat on the folder the link pointed to: deleting the link must not have touched it.
    EXPECT_EQ(stat((m_root / "folder").c_str(), &st), 0);
    EXPECT_NE(lstat((m_root / "target/to-folder").c_str(), &st), 0);
    // Needs lstat: stat fails on a dangling link even while the link is still there, so it would
    // prove nothing.
    EXPECT_NE(lstat((m_root / "target/dangling").c_str(), &st), 0);
}

} // namespace
