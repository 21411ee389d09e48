// The pre-flight check: the free-space demand against injected volumes, and each operation against
// the state of the target.
#include "patch/OrvaneTask_ApplyFilePatches.h"

#include "patch/OrvaneTaskTestSupport.h"
#include "system/CXFileSystem.h"
#include "system/CXFileSystemInfo.h"
#include "system/CXLocalisedString.h"
#include "system/CXMessageDigest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

std::string MD5(const std::string& bytes)
{
    return S(CXMessageDigest::CreateHexMD5(CXString(bytes.data(), static_cast<unsigned long>(bytes.size()))));
}

PatchOperation Op(int32_t command, const char* destination, const char* source = "", int64_t effort = 0)
{
    PatchOperation op;
    op.command = command;
    op.destinationFilepath = CXFilePath(destination);
    op.sourceFilepath = CXFilePath(source);
    op.estimatedEffort = effort;
    return op;
}

class PreflightTest : public testing::Test {
protected:
    void SetUp() override
    {
        OrvaneTestInitFramework();
        m_task.reset(new OrvaneTask_ApplyFilePatches());
        m_task->m_targetPath = m_target.FilePath();
        SetFree(1ull << 50);
        CXLocalisedStringLoadPairs(this, {
                                             {"$orvane_task_insufficient_space_kept", "no room"},
                                             {"$orvane_task_cancelled", "cancelled"},
                                             {"$orvane_task_plain_file_unexpected", "file($1)"},
                                             {"$orvane_task_folder_unexpected", "folder($1)"},
                                             {"$orvane_task_failed_checksum", "unreadable($1)"},
                                             {"$orvane_task_checksum_mismatch", "mismatch($1,$2,$3)"},
                                             {"$orvane_task_filepath_occupied_mismatch", "occupied-other($1)"},
                                             {"$orvane_task_filepath_occupied", "occupied($1)"},
                                         });
    }
    void TearDown() override
    {
        m_task.reset();
        OrvaneTask_ApplyFilePatches::SetFreeBytesForTesting(nullptr);
        OrvaneTask::SetRetryPollIntervalForTesting(0);
        CXLocalisedStringUnload(this);
    }

    // The free bytes where the run writes.
    void SetFree(unsigned long long bytes)
    {
        m_free = bytes;
        OrvaneTask_ApplyFilePatches::SetFreeBytesForTesting(&m_free);
    }
    void SetOperations(const std::vector<PatchOperation>& operations)
    {
        m_task->m_operations.RemoveAll();
        for (const PatchOperation& op : operations)
            m_task->m_operations.Append(op);
    }
    // The check's answer: "" when it passed, else its message.
    std::string Check()
    {
        CXString message = "stale";
        bool ok = m_task->DetermineIfPatchIsViable(message);
        EXPECT_EQ(ok, message.IsEmpty()) << S(message);
        return S(message);
    }
    std::string Path(const std::string& relative) const { return m_target / relative; }

    OrvaneTestFolder m_target;
    unsigned long long m_free = 0;
    std::unique_ptr<OrvaneTask_ApplyFilePatches> m_task;
};

TEST_F(PreflightTest, FreeSpaceDemand)
{
    const std::vector<PatchOperation> none;
    const std::vector<PatchOperation> billion = {Op(PatchOperation::COMMAND_DELETE_FILE, "a", "", 600000000),
                                                 Op(PatchOperation::COMMAND_DELETE_FILE, "b", "", 400000000)};
    const std::vector<PatchOperation> negative = {Op(PatchOperation::COMMAND_DELETE_FILE, "a", "", -900000000),
                                                  Op(PatchOperation::COMMAND_DELETE_FILE, "b", "", 10)};
    const std::vector<PatchOperation> huge = {Op(PatchOperation::COMMAND_DELETE_FILE, "a", "", INT64_MAX),
                                              Op(PatchOperation::COMMAND_DELETE_FILE, "b", "", INT64_MAX)};
    struct Row {
        const char* name;
        const std::vector<PatchOperation>& operations;
        uint64_t free;
        bool ok;
    } rows[] = {
        {"EmptyListExactlyEnough", none, 100000000, true},
        {"EmptyListOneByteShort", none, 99999999, false},
        {"BillionExactlyEnough", billion, 2100000000, true},
        {"BillionOneByteShort", billion, 2099999999, false},
        // A negative effort counts as nothing: it lowers neither the demand nor the progress.
        {"NegativeEffortsCountAsNothing", negative, 100000020, true},
        {"NegativeEffortsOneByteShort", negative, 100000019, false},
        // Huge efforts saturate instead of wrapping round to a small demand.
        {"HugeEffortsDoNotWrap", huge, UINT64_MAX - 1, false},
    };
    for (const Row& row : rows) {
        SetFree(row.free);
        SetOperations(row.operations);
        EXPECT_EQ(Check(), row.ok ? "" : "no room") << row.name;
        OrvaneTask::ProgressInfo record;
        m_task->GetTaskProgress(record);
        EXPECT_GE(record.progress, 0.0f) << row.name;
        EXPECT_LT(record.progress, 1.0f) << row.name;
    }
}

// A refusal for want of room says what the work needs, what the publisher asks to stay free beside it
// and what is free, in the user's units and language: the need rounded up, what is free rounded down,
// so that one byte short never reads as equal. The reserve is never counted in the need: a product of
// a kilobyte needs two kilobytes (its effort twice), not the reserve's 95.4 MiB.
TEST_F(PreflightTest, NotEnoughRoomSaysWhatIsNeededWhatStaysFreeAndWhatIsFree)
{
    const std::vector<PatchOperation> billion = {Op(PatchOperation::COMMAND_DELETE_FILE, "a", "", 600000000),
                                                 Op(PatchOperation::COMMAND_DELETE_FILE, "b", "", 400000000)};
    const std::vector<PatchOperation> kilobyte = {Op(PatchOperation::COMMAND_DELETE_FILE, "a", "", 1024)};
    const std::vector<std::pair<CXString, CXString>> english = {
        {"$orvane_task_insufficient_space_kept", "needs $1, keeps $2 free, has $3"}, {"$decimal_separator", "."},
        {"$size_gib", "$1 GiB"}, {"$size_mib", "$1 MiB"}, {"$size_kib", "$1 KiB"}, {"$size_bytes", "$1 B"}};
    const std::vector<std::pair<CXString, CXString>> german = {
        {"$orvane_task_insufficient_space_kept", "braucht $1, lässt $2 frei, hat $3"}, {"$decimal_separator", ","},
        {"$size_gib", "$1 GiB"}, {"$size_mib", "$1 MiB"}, {"$size_kib", "$1 KiB"}, {"$size_bytes", "$1 B"}};
    const struct {
        const char* name;
        const std::vector<PatchOperation>& operations;
        const std::vector<std::pair<CXString, CXString>>& texts;
        uint64_t free;
        const char* message;
    } rows[] = {
        // 2,000,000,000 bytes needed: 1.86265 GiB; the reserve, 100,000,000 bytes: 95.367 MiB.
        {"en", billion, english, 2099999999, "needs 1.9 GiB, keeps 95.4 MiB free, has 1.9 GiB"},
        {"de", billion, german, 300 << 20, "braucht 1,9 GiB, lässt 95,4 MiB frei, hat 300,0 MiB"},
        {"FewBytesFree", billion, english, 1000, "needs 1.9 GiB, keeps 95.4 MiB free, has 1000 B"},
        {"AKilobyteProduct", kilobyte, english, 50 << 20, "needs 2 KiB, keeps 95.4 MiB free, has 50.0 MiB"},
        {"AKilobyteProductDe", kilobyte, german, 50 << 20, "braucht 2 KiB, lässt 95,4 MiB frei, hat 50,0 MiB"},
    };
    for (const auto& row : rows) {
        CXLocalisedStringLoadPairs(this, row.texts);
        SetOperations(row.operations);
        SetFree(row.free);
        EXPECT_EQ(Check(), row.message) << row.name;
    }
}

// A data file fetched from the web lands beside the target before any record is read: its declared
// size counts in the demand, which a local data file does not add to.
TEST_F(PreflightTest, TheDownloadCountsInTheDemand)
{
    struct Row {
        const char* name;
        const char* dataAddress;
        int64_t dataFileSize;
        uint64_t free;
        bool ok;
    } rows[] = {
        {"DownloadExactlyEnough", "https://example.test/patch.bin", 5000, 100005000, true},
        {"DownloadOneByteShort", "https://example.test/patch.bin", 5000, 100004999, false},
        {"TerabyteOnSixtyFourGigabytes", "https://example.test/patch.bin", 1000000000000ll, 64000000000ull, false},
        {"LocalFileAddsNothing", "file:///tmp/patch.bin", 5000, 100000000, true},
        {"BuiltInAddsNothing", "", 5000, 100000000, true},
    };
    for (const Row& row : rows) {
        SetFree(row.free);
        SetOperations({});
        m_task->m_dataURI = CXURI(CXString(row.dataAddress));
        m_task->m_dataFileSize = row.dataFileSize;
        EXPECT_EQ(Check(), row.ok ? "" : "no room") << row.name;
    }
}

// What the records may write: the free bytes where the run writes, less the reserve the pre-flight
// keeps.
TEST_F(PreflightTest, RoomForRecords)
{
    SetFree(100000123);
    EXPECT_EQ(m_task->RoomForRecords(), 123u);
    SetFree(50);
    EXPECT_EQ(m_task->RoomForRecords(), 0u);
}

// The room is that of the file system the target folder lies on, asked through the folder itself: a
// small volume mounted above a large one that holds the target does not count, and a target on the
// small one gets its room. Run in a child with a mount namespace of its own, so the mounts vanish
// with it.
TEST_F(PreflightTest, TheRoomIsThatOfTheFolderWrittenNotOfAVolumeAboveIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    OrvaneTask_ApplyFilePatches::SetFreeBytesForTesting(nullptr);
    SetOperations({});
    const std::string small = Path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 100;
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("none", small.c_str(), "tmpfs", 0, "size=1m") == 0 && mkdir((small + "/big").c_str(), 0755) == 0 &&
            mount("none", (small + "/big").c_str(), "tmpfs", 0, "size=400m") == 0 &&
            mkdir((small + "/big/game").c_str(), 0755) == 0 && mkdir((small + "/game").c_str(), 0755) == 0) {
            code = 0;
            {
                OrvaneTask_ApplyFilePatches task;
                task.m_targetPath = CXFilePath((small + "/big/game").c_str());
                CXString message;
                if (!task.DetermineIfPatchIsViable(message))
                    code |= 1;  // the small volume above was counted
                const unsigned long long room = task.RoomForRecords();
                if (room < 310000000ull || room > 319430400ull)  // 400 MiB less the reserve, at most
                    code |= 2;
            }
            {
                OrvaneTask_ApplyFilePatches task;
                task.m_targetPath = CXFilePath((small + "/game").c_str());
                CXString message;
                if (task.DetermineIfPatchIsViable(message))
                    code |= 4;  // the small volume's room was not counted
                if (task.RoomForRecords() != 0)
                    code |= 8;
            }
            {
                // A missing target is judged by the folder above it that exists.
                OrvaneTask_ApplyFilePatches task;
                task.m_isInstallation = true;
                task.m_targetPath = CXFilePath((small + "/big/new/game").c_str());
                CXString message;
                if (!task.DetermineIfPatchIsViable(message))
                    code |= 16;
            }
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the volume above was counted, 2: the room is not the large volume's, "
                                          "4/8: the small volume's room was not counted, 16: a missing target, "
                                          "100: no mount";
}

TEST_F(PreflightTest, OperationsAgainstTheTarget)
{
    ASSERT_TRUE(OrvaneTestWriteFile(Path("file.txt"), "plain file"));
    ASSERT_TRUE(OrvaneTestWriteFile(Path("app.bin"), "old build"));
    ASSERT_TRUE(OrvaneTestWriteFile(Path("patched.bin"), "new build"));
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
    auto withChecksums = [](PatchOperation op, const std::string& source, const std::string& destination) {
        op.sourceChecksum = CXString(source.c_str());
        op.destinationChecksum = CXString(destination.c_str());
        return op;
    };
    struct Row {
        const char* name;
        PatchOperation op;
        std::string message;
    } rows[] = {
        {"CreateFolderOverFile", Op(PatchOperation::COMMAND_CREATE_FOLDER, "file.txt"), "file(" + Path("file.txt") + ")"},
        {"DeleteFolderOverFile", Op(PatchOperation::COMMAND_DELETE_FOLDER, "file.txt"), "file(" + Path("file.txt") + ")"},
        {"CreateFolderExisting", Op(PatchOperation::COMMAND_CREATE_FOLDER, "folder"), ""},
        {"CreateFolderNew", Op(PatchOperation::COMMAND_CREATE_FOLDER, "new/folder"), ""},
        {"DeleteFileOverFolder", Op(PatchOperation::COMMAND_DELETE_FILE, "folder"), "folder(" + Path("folder") + ")"},
        {"DeleteFileMissing", Op(PatchOperation::COMMAND_DELETE_FILE, "missing.txt"), ""},
        {"CreateFileFree", Op(PatchOperation::COMMAND_CREATE_FILE, "new.txt"), ""},
        {"CreateFileOccupied", Op(PatchOperation::COMMAND_CREATE_FILE, "file.txt"), "occupied(" + Path("file.txt") + ")"},
        {"CreateFileAlreadyPatched", withChecksums(Op(PatchOperation::COMMAND_CREATE_FILE, "patched.bin"), "", MD5("new build")), ""},
        {"CreateFileOtherContents", withChecksums(Op(PatchOperation::COMMAND_CREATE_FILE, "app.bin"), "", MD5("new build")),
         "occupied-other(" + Path("app.bin") + ")"},
        {"CreateFileOtherContentsReplaceFlag",
         [&] {
             PatchOperation op = withChecksums(Op(PatchOperation::COMMAND_CREATE_FILE, "app.bin"), "", MD5("new build"));
             op.flags = PatchOperation::FLAG_REPLACE_EXISTING | PatchOperation::FLAG_IGNORE_FAILURE;
             return op;
         }(),
         "occupied-other(" + Path("app.bin") + ")"},
        {"EditInPlaceMatchingSource", withChecksums(Op(PatchOperation::COMMAND_EDIT_FILE, "app.bin", "app.bin"), MD5("old build"), MD5("new build")), ""},
        {"EditInPlaceWrongSource",
         withChecksums(Op(PatchOperation::COMMAND_EDIT_FILE, "app.bin", "app.bin"), MD5("other build"), MD5("new build")),
         "mismatch(" + Path("app.bin") + "," + MD5("other build") + "," + MD5("old build") + ")"},
        {"EditMissingSourceWithChecksum", withChecksums(Op(PatchOperation::COMMAND_EDIT_FILE, "out.bin", "missing.bin"), MD5("x"), ""),
         "unreadable(" + Path("missing.bin") + ")"},
        {"EditMissingSourceWithoutChecksum", Op(PatchOperation::COMMAND_EDIT_FILE, "out.bin", "missing.bin"), ""},
        {"MoveOntoPatchedFile", withChecksums(Op(PatchOperation::COMMAND_MOVE_FILE, "patched.bin", "app.bin"), MD5("old build"), MD5("new build")), ""},
        {"MoveOntoFolder", withChecksums(Op(PatchOperation::COMMAND_MOVE_FILE, "folder", "app.bin"), "", MD5("new build")),
         "occupied-other(" + Path("folder") + ")"},
    };
    for (const Row& row : rows) {
        SetOperations({row.op});
        EXPECT_EQ(Check(), row.message) << row.name;
    }
    // The first failing operation ends the check.
    SetOperations({Op(PatchOperation::COMMAND_DELETE_FILE, "folder"), Op(PatchOperation::COMMAND_CREATE_FILE, "file.txt")});
    EXPECT_EQ(Check(), "folder(" + Path("folder") + ")");
}

TEST_F(PreflightTest, SourcesCheckedAheadStillFailInOperationOrder)
{
    // Many sources, so that they are hashed ahead on several threads: the first failing operation in
    // the list is still the one reported, whatever later sources hold and whichever finishes first.
    std::vector<PatchOperation> operations;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "src-" + std::to_string(i) + ".bin";
        const std::string bytes(static_cast<size_t>(1000 * i + 1), static_cast<char>('a' + i % 26));
        ASSERT_TRUE(OrvaneTestWriteFile(Path(name), bytes));
        PatchOperation op = Op(PatchOperation::COMMAND_EDIT_FILE, name.c_str(), name.c_str());
        op.sourceChecksum = CXString(MD5(bytes).c_str());
        operations.push_back(op);
    }
    SetOperations(operations);
    EXPECT_EQ(Check(), "");

    std::vector<PatchOperation> broken = operations;
    broken[20].sourceChecksum = CXString(MD5("other").c_str());  // a later mismatch
    broken[9].sourceFilepath = CXFilePath("missing.bin");        // the first failure
    broken[9].destinationFilepath = CXFilePath("out.bin");
    broken[15].sourceFilepath = CXFilePath("also-missing.bin");
    SetOperations(broken);
    EXPECT_EQ(Check(), "unreadable(" + Path("missing.bin") + ")");

    broken[9] = operations[9];
    SetOperations(broken);
    EXPECT_EQ(Check(), "unreadable(" + Path("also-missing.bin") + ")");

    broken[15] = operations[15];
    SetOperations(broken);
    EXPECT_EQ(Check(), "mismatch(" + Path("src-20.bin") + "," + MD5("other") + "," +
                           MD5(std::string(20001, static_cast<char>('a' + 20))) + ")");
}

TEST_F(PreflightTest, ProgressCountsOperationsBeforeTheLast)
{
    SetOperations({Op(PatchOperation::COMMAND_DELETE_FILE, "a", "", 4096), Op(PatchOperation::COMMAND_DELETE_FILE, "b", "", 8192)});
    EXPECT_EQ(Check(), "");
    OrvaneTask::ProgressInfo record;
    m_task->GetTaskProgress(record);
    EXPECT_EQ(record.state, OrvaneTask::ProgressInfo::STATE_PROGRESS);
    // Before the last operation: (4096 + 4096) of (4096 + 4096 + 8192 + 4096).
    EXPECT_FLOAT_EQ(record.progress, 8192.0f / 20480.0f);
}

TEST_F(PreflightTest, ACancelledTaskStopsAtTheNextOperation)
{
    // Make the task's cancel flag real: a run whose control file cannot be read waits on a retry
    // question, which the cancel ends; the flag stays set once the thread is stopped.
    OrvaneTask::SetRetryPollIntervalForTesting(1);
    m_task->Init(CXURI("ftp://example.test/control.txt"), CXURI());
    ASSERT_TRUE(m_task->SetTaskFilepath(m_target.FilePath()));
    ASSERT_EQ(OrvaneTestWaitForState(*m_task, OrvaneTask::ProgressInfo::STATE_RETRY_QUESTION).state,
              OrvaneTask::ProgressInfo::STATE_RETRY_QUESTION);
    m_task->CancelTask();
    ASSERT_EQ(OrvaneTestWaitForState(*m_task, OrvaneTask::ProgressInfo::STATE_FAILED).state,
              OrvaneTask::ProgressInfo::STATE_FAILED);
    m_task->Init(CXURI("ftp://example.test/control.txt"), CXURI());  // waits for the thread to end
    ASSERT_TRUE(m_task->IsCancelled());

    m_task->m_targetPath = m_target.FilePath();
    SetOperations({Op(PatchOperation::COMMAND_DELETE_FILE, "a")});
    EXPECT_EQ(Check(), "cancelled");
    // The volumes are looked at before the operations; an empty list needs no cancellation point.
    SetOperations({});
    EXPECT_EQ(Check(), "");
}

}  // namespace
