// Applying one operation against each state of the target: where it writes (always a staged file,
// never the destination), what it records for the commit and the rollback, how it fails, and that the
// data stream stays aligned after a failure that the patch passes over.
#include "patch/OrvaneTask_ApplyFilePatches.h"

#include "patch/OrvaneDiffTestSupport.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "streams/CXStreamProcessorWrapper.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXMessageDigest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace orvane_test;

namespace {

// Calls ApplyPatchOperation directly on a task whose target is a test folder and whose data stream
// is built in memory. A test fills the folder with Write, packs data records with SetData, runs an
// operation, and then inspects the target files, the cleanup records, the progress record and the
// log. Records are consumed in the order they were packed, so several tests place a second record
// behind the first and read it with a create-file to show where the stream stopped. Reset must
// come before Write and SetData, because it empties the folder and replaces the task that holds
// the stream. Only the first create-file test goes on to FinalisePatchOperations; the others stop
// before the commit.
std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

// Hex text rather than raw digest bytes, so that the result can go into a record, into a checksum
// field of an operation, and into the expected error texts.
std::string MD5(const std::string& bytes)
{
    return S(CXMessageDigest::CreateHexMD5(CXString(bytes.data(), static_cast<unsigned long>(bytes.size()))));
}

// Fills in the four fields that vary from test to test. Checksums and permissions keep the
// defaults of PatchOperation until a test assigns them.
PatchOperation Op(int32_t command, const char* destination, const char* source = "", int32_t flags = 0)
{
    PatchOperation op;
    op.command = command;
    op.destinationFilepath = CXFilePath(destination);
    op.sourceFilepath = CXFilePath(source);
    op.flags = flags;
    return op;
}

// Permission bits only, without the file type. A path that cannot be read gives 0, so a missing
// file fails a comparison with, say, 0640 instead of passing unnoticed.
unsigned Mode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
}

// lstat does not follow links, so even a dangling symbolic link counts as something standing at
// the path.
bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class ApplyPatchOperationTest : public testing::Test {
public:
    void SetUp() override
    {
        OrvaneTestInitFramework();
        // Shortens the wait between looks for a retry answer; TearDown puts the value back to 0,
        // because the setting is static and would carry over into other tests.
        OrvaneTask::SetRetryPollIntervalForTesting(1);
        m_task.reset(new OrvaneTask_ApplyFilePatches());
        m_task->m_targetPath = m_target.FilePath();
        // The texts name their parameters, so the tests see which path went where.
        CXLocalisedStringLoadPairs(this, {
                                             {"$orvane_task_failed_unexpected_file", "unexpected($1)"},
                                             {"$orvane_task_failed_unable_write_new_file", "write($1)"},
                                             {"$orvane_task_failed_unable_create_new_file", "create($1)"},
                                             {"$orvane_task_failed_read_file", "read($1)"},
                                             {"$orvane_task_failed_apply_patches_file", "apply($1)"},
                                             {"$orvane_task_failed_unable_skip_file", "skip($1)"},
                                             {"$orvane_task_failed_unable_perm_new_file", "perm-new($1)"},
                                             {"$orvane_task_failed_unable_perm_file", "perm($1)"},
                                             {"$orvane_task_failed_unable_perm_folder", "perm-folder($1)"},
                                             {"$orvane_task_failed_unable_read_installation_data", "no-data"},
                                             {"$orvane_task_result_checksum_mismatch", "mismatch($1,$2)"},
                                         });
    }
    void TearDown() override
    {
        // The task goes first, while the failure hook and the texts it was run with are still in
        // place.
        m_task.reset();
        CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
        OrvaneTask::SetRetryPollIntervalForTesting(0);
        // The fixture's address is the key under which SetUp loaded the texts, so the same pointer
        // has to be given here.
        CXLocalisedStringUnload(this);
    }

    // A fresh task over an emptied target folder (the same path), for the next row of a table.
    void Reset()
    {
        // The old task is destroyed before its folder is removed, so nothing it does on the way
        // out can touch the fresh folder.
        m_task.reset();
        CXFileSystem::SetFailureHookForTesting(CXFileSystem::FailureHook());
        OrvaneTestRemoveTree(m_target.Path());
        // A fatal assertion in a helper returns from the helper only; the calling test is marked
        // as failed but carries on with its next statement.
        ASSERT_EQ(mkdir(m_target.Path().c_str(), 0700), 0);
        // The new task has none of the cleanup records, log or error of the row before. It has no
        // stream from SetData either, so a row that reads records must call SetData again.
        m_task.reset(new OrvaneTask_ApplyFilePatches());
        m_task->m_targetPath = m_target.FilePath();
    }

    // The installation data the operations read, as records.
    void SetData(const std::string& plain)
    {
        // The reader holds a plain pointer to m_source, so it has to go before the bytes and the
        // buffer beneath it are replaced.
        m_task->m_dataStream.reset();
        // The records are compressed together as one stream. An operation therefore cannot jump to
        // its record: whatever the one before left unread comes first.
        m_compressed = ZLibCompress(plain);
        m_source.reset(new CXStreamStaticBuffer());
        ASSERT_TRUE(m_source->Open(CXStringArgument(m_compressed.data(), m_compressed.size())));
        m_task->m_dataStream.reset(new CXStreamReaderZLib(m_source.get()));
    }

    std::string Path(const std::string& relative) const { return m_target / relative; }
    bool Write(const std::string& relative, const std::string& bytes)
    {
        return OrvaneTestWriteFile(Path(relative), bytes);
    }
    std::string Read(const std::string& relative) const { return OrvaneTestReadFile(Path(relative)); }

    OrvaneTask::ProgressInfo Record() const
    {
        OrvaneTask::ProgressInfo record;
        m_task->GetTaskProgress(record);
        return record;
    }
    // Renders each record as "source -> destination", with " (keep)" added when keepOnCancel is
    // set. Comparing the whole list also catches records that should not be there. An empty
    // destination leaves nothing after the arrow, so a deletion reads "path ->  (keep)" with two
    // spaces.
    std::vector<std::string> Cleanups() const
    {
        std::vector<std::string> out;
        for (unsigned long i = 0; i < m_task->m_cleanupOperations.GetCount(); ++i) {
            const auto& c = m_task->m_cleanupOperations[i];
            out.push_back(std::string(c.sourceFilepath.c_str()) + " -> " + c.destinationFilepath.c_str() +
                          (c.keepOnCancel ? " (keep)" : ""));
        }
        return out;
    }
    // The staged file of the only cleanup record.
    std::string StagedFile() const
    {
        // A non-fatal check, since this helper returns a value and a fatal one needs a void
        // function. With no record at all the result is "", which then fails the caller's
        // comparison.
        EXPECT_EQ(m_task->m_cleanupOperations.GetCount(), 1u);
        return m_task->m_cleanupOperations.GetCount() ? m_task->m_cleanupOperations[0].sourceFilepath.c_str() : "";
    }
    // The staged file that the commit would move to the relative path, "" when none is recorded.
    std::string StagedFor(const std::string& relative) const
    {
        // Looks the record up by its destination, so it still works once a second operation has
        // added its own record, where StagedFile would fail on the count.
        for (unsigned long i = 0; i < m_task->m_cleanupOperations.GetCount(); ++i) {
            const auto& c = m_task->m_cleanupOperations[i];
            if (Path(relative) == c.destinationFilepath.c_str() && c.sourceFilepath)
                return c.sourceFilepath.c_str();
        }
        return "";
    }
    // Its contents; "<missing>" when nothing is staged for the path.
    std::string Staged(const std::string& relative) const
    {
        // The marker keeps "nothing recorded" apart from a staged file that is empty, which would
        // read as "".
        const std::string staged = StagedFor(relative);
        return staged.empty() ? "<missing>" : OrvaneTestReadFile(staged);
    }
    bool Logged(const std::string& text) const
    {
        // Built from pointer and length, so the search covers the whole log buffer and does not
        // depend on a terminator.
        return std::string(m_task->m_log.GetBuffer(), m_task->m_log.GetLength()).find(text) != std::string::npos;
    }

    // Members are destroyed in reverse order: the task with its reader first, then the buffer it
    // reads from, then the compressed bytes, and the target folder last. Keep this order when
    // adding members.
    OrvaneTestFolder m_target;
    std::string m_compressed;
    std::unique_ptr<CXStreamStaticBuffer> m_source;
    std::unique_ptr<OrvaneTask_ApplyFilePatches> m_task;
};

// The two texts differ, so a read from the wrong record shows up as wrong contents.
const std::string kNew = "contents of the new file";
const std::string kNext = "the record after";

// ---- create-file ----

// A process killed while it writes must not leave a truncated file in the target: also where nothing
// stands yet, the file is written under a staged name and the commit renames it into place.
TEST_F(ApplyPatchOperationTest, CreateFileWhereNothingStandsIsStaged)
{
    SetData(DataRecord(kNew, MD5(kNew)));
    PatchOperation op = Op(PatchOperation::COMMAND_CREATE_FILE, "sub/dir/new.txt");
    // rw-r----- is 6, 4, 0, hence the 0640 expected below. The mode is already on the staged file
    // before the commit, and the commit has to preserve it.
    op.destinationPermissions = "posix:rw-r-----";
    ASSERT_TRUE(m_task->ApplyPatchOperation(op));
    EXPECT_FALSE(Exists(Path("sub/dir/new.txt")));
    const std::string staged = StagedFile();
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // rest of the staged name is left open.
    EXPECT_EQ(staged.rfind(Path("patcher-temp/temp-"), 0), 0u) << staged;
    EXPECT_EQ(OrvaneTestReadFile(staged), kNew);
    EXPECT_EQ(Mode(staged), 0640u);
    EXPECT_EQ(Cleanups(), std::vector<std::string>{staged + " -> " + Path("sub/dir/new.txt")});
    // The folders it goes into are made now (and recorded, so that a rollback removes them).
    EXPECT_EQ(m_task->m_createdFolders.GetCount(), 2u);
    ASSERT_TRUE(m_task->FinalisePatchOperations());
    EXPECT_EQ(Read("sub/dir/new.txt"), kNew);
    EXPECT_EQ(Mode(Path("sub/dir/new.txt")), 0640u);
    EXPECT_TRUE(Logged("cmd:0 " + Path("sub/dir/new.txt")));
}

TEST_F(ApplyPatchOperationTest, CreateFileOverAnExistingFile)
{
    // The checksum in a row is the one the operation expects at its destination. It is compared
    // with the file standing there: the hash of "old contents" lets the operation pass without
    // writing, while another hash or an empty one leaves the file unexpected unless the replace
    // flag is set.
    struct Row {
        const char* name;
        int32_t flags;
        std::string checksum;
        bool ok;
        std::string error;
        bool staged;
    } rows[] = {
        {"NoFlag", 0, "", false, "unexpected(" + Path("a.txt") + ")", false},
        {"NoFlagOtherChecksum", 0, MD5("something else"), false, "unexpected(" + Path("a.txt") + ")", false},
        {"ReplaceFlag", PatchOperation::FLAG_REPLACE_EXISTING, "", true, "", true},
        // The destination holds the patched file already: a patch started again completes.
        {"AlreadyDone", 0, MD5("old contents"), true, "", false},
    };
    for (const Row& row : rows) {
        Reset();
        ASSERT_TRUE(Write("a.txt", "old contents"));
        // Two records, because AlreadyDone writes nothing and must still consume its own. If it
        // did not, b.txt would be staged with the text of kNew.
        SetData(DataRecord(kNew, MD5(kNew)) + DataRecord(kNext, MD5(kNext)));
        PatchOperation op = Op(PatchOperation::COMMAND_CREATE_FILE, "a.txt", "", row.flags);
        op.destinationChecksum = CXString(row.checksum.c_str());
        EXPECT_EQ(m_task->ApplyPatchOperation(op), row.ok) << row.name;
        // Holds for the replace row as well: the old file stays until the commit, and the new
        // contents exist only under the staged name.
        EXPECT_EQ(Read("a.txt"), "old contents") << row.name;
        EXPECT_EQ(S(Record().error), row.error) << row.name;
        if (row.staged) {
            std::string staged = StagedFile();
            EXPECT_EQ(OrvaneTestReadFile(staged), kNew) << row.name;
            EXPECT_EQ(staged.rfind(Path("patcher-temp/temp-"), 0), 0u) << staged;
            EXPECT_EQ(Cleanups()[0], staged + " -> " + Path("a.txt")) << row.name;
        } else {
            EXPECT_TRUE(Cleanups().empty()) << row.name;
        }
        if (row.ok) {
            // The next operation reads its own record.
            EXPECT_TRUE(m_task->ApplyPatchOperation(Op(PatchOperation::COMMAND_CREATE_FILE, "b.txt"))) << row.name;
            // In the replace row there are now two cleanup records, so the staged file is looked
            // up by its destination.
            EXPECT_EQ(Staged("b.txt"), kNext) << row.name;
        }
    }
}

TEST_F(ApplyPatchOperationTest, AFailedCreateFileLeavesNothingBehind)
{
    // The contents are intact but the record carries the hash of another text, so the failure
    // comes only after the staged file has been written.
    SetData(DataRecord(kNew, MD5("not the new file")));
    EXPECT_FALSE(m_task->ApplyPatchOperation(Op(PatchOperation::COMMAND_CREATE_FILE, "a.txt")));
    EXPECT_FALSE(Exists(Path("a.txt")));
    EXPECT_TRUE(Cleanups().empty());
    // The staged file went with the failure.
    EXPECT_TRUE(OrvaneTestTakeSnapshot(Path("patcher-temp")).empty());
    OrvaneTask::ProgressInfo record = Record();
    // The message names the destination the user knows, although the write went to the staged
    // file; that path appears in the log line checked below.
    EXPECT_EQ(S(record.error), "write(" + Path("a.txt") + ")");
    // The expected checksum from the record comes first, the one computed from the written bytes
    // second.
    EXPECT_EQ(S(record.detail), "mismatch(" + MD5("not the new file") + "," + MD5(kNew) + ")");
    EXPECT_TRUE(Logged("STATE_FAILED - "));
    EXPECT_TRUE(Logged("COMMAND_CREATE_FILE - file write failed '" + Path("patcher-temp/temp-")));
}

// Each way a create-file or edit-file can fail, with FLAG_IGNORE_FAILURE: the next operation must
// read its own record, never the rest of the failed one.
TEST_F(ApplyPatchOperationTest, AnIgnoredFailureKeepsTheDataStreamAligned)
{
    const int32_t ignore = PatchOperation::FLAG_IGNORE_FAILURE;
    // A good copy of 3 bytes comes first, which "old file" with its 8 bytes can supply. Then comes
    // a byte 5 where the next command belongs, and 500 more bytes. The difference thus breaks off
    // partway, with a remainder that has to be skipped.
    std::string diffWithBadCommand = CopyRecord(3) + std::string("\x05", 1) + std::string(500, 'x');
    // Each row prepares the target so that the operation stops at a different point: before its
    // record is touched, as with an unexpected file or a missing source, or after part or all of
    // it was read. The 70000-byte record makes the skip cover a long stretch, and "blocker" is a
    // file, so no folder can be made in its place.
    struct Row {
        const char* name;
        std::function<void(ApplyPatchOperationTest&)> prepare;
        std::string record;
        PatchOperation op;
    } rows[] = {
        {"UnexpectedFile", [](ApplyPatchOperationTest& t) { t.Write("a.txt", "there"); },
         DataRecord(std::string(70000, 'n'), MD5("x")), Op(PatchOperation::COMMAND_CREATE_FILE, "a.txt", "", ignore)},
        {"WrongChecksum", [](ApplyPatchOperationTest&) {}, DataRecord(kNew, MD5("x")),
         Op(PatchOperation::COMMAND_CREATE_FILE, "a.txt", "", ignore)},
        {"CannotCreate", [](ApplyPatchOperationTest& t) { t.Write("blocker", "a file, not a folder"); },
         DataRecord(kNew, MD5(kNew)), Op(PatchOperation::COMMAND_CREATE_FILE, "blocker/a.txt", "", ignore)},
        {"SourceMissing", [](ApplyPatchOperationTest&) {}, DataRecord(diffWithBadCommand, MD5("x")),
         Op(PatchOperation::COMMAND_EDIT_FILE, "e.txt", "missing.txt", ignore)},
        {"DamagedDifference", [](ApplyPatchOperationTest& t) { t.Write("old.txt", "old file"); },
         DataRecord(diffWithBadCommand, MD5("x")), Op(PatchOperation::COMMAND_EDIT_FILE, "e.txt", "old.txt", ignore)},
        {"UnexpectedEditDestination",
         [](ApplyPatchOperationTest& t) {
             t.Write("old.txt", "old file");
             t.Write("e.txt", "in the way");
         },
         DataRecord(diffWithBadCommand, MD5("x")), Op(PatchOperation::COMMAND_EDIT_FILE, "e.txt", "old.txt", ignore)},
    };
    for (Row& row : rows) {
        Reset();
        // Runs after Reset, which would otherwise wipe the files that the row needs.
        row.prepare(*this);
        SetData(row.record + DataRecord(kNext, MD5(kNext)));
        // The flag does not turn a failure into a success: the call still returns false. What the
        // flag requires here is that the rest of the record is consumed.
        EXPECT_FALSE(m_task->ApplyPatchOperation(row.op)) << row.name;
        EXPECT_TRUE(Cleanups().empty()) << row.name;
        // If any of the failed record were left, this operation would take those bytes for the
        // start of its own record and fail or stage the wrong contents.
        ASSERT_TRUE(m_task->ApplyPatchOperation(Op(PatchOperation::COMMAND_CREATE_FILE, "next.txt"))) << row.name;
        EXPECT_EQ(Staged("next.txt"), kNext) << row.name;
        // Checked for this row alone: in UnexpectedEditDestination, e.txt is there on purpose.
        if (std::string(row.name) == "DamagedDifference") {
            EXPECT_FALSE(Exists(Path("e.txt")));
        }
    }
}

// ---- delete-file and delete-folder ----

TEST_F(ApplyPatchOperationTest, DeletionsAreOnlyRecorded)
{
    ASSERT_TRUE(Write("gone.txt", "still here"));
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
    // No SetData in this test: deletions take nothing from the data stream.
    EXPECT_TRUE(m_task->ApplyPatchOperation(Op(PatchOperation::COMMAND_DELETE_FILE, "gone.txt")));
    EXPECT_TRUE(m_task->ApplyPatchOperation(Op(PatchOperation::COMMAND_DELETE_FOLDER, "folder")));
    EXPECT_TRUE(m_task->ApplyPatchOperation(Op(PatchOperation::COMMAND_DELETE_FILE, "never-was.txt")));
    EXPECT_EQ(Read("gone.txt"), "still here");
    EXPECT_TRUE(Exists(Path("folder")));
    // A deletion is a record with a source and no destination. The file that never existed is
    // recorded like the others, so its absence is not an error at this stage.
    EXPECT_EQ(Cleanups(), (std::vector<std::string>{Path("gone.txt") + " ->  (keep)", Path("folder") + " ->  (keep)",
                                                     Path("never-was.txt") + " ->  (keep)"}));
}

// ---- edit-file and move-file ----

struct EditFixture {
    // Applying diff to old gives updated; the tests put old on disk and diff, with the checksum of
    // updated, into the record.
    std::string old;
    std::string updated;
    std::string diff;
};

// Builds an edit that keeps the length. Of the 53 bytes in old, 8 are copied ("the old "), 3 are
// replaced ("ver" by "NEW"), and the last 42 are copied, giving "the old NEWsion of the file...".
// The lengths must add up to the old size: 8 + 3 + 42 = 53.
EditFixture MakeEdit()
{
    EditFixture f;
    f.old = "the old version of the file, long enough to copy from";
    f.updated = f.old.substr(0, 8) + "NEW" + f.old.substr(11);
    f.diff = CopyRecord(8) + ReplaceRecord(3, "NEW") + CopyRecord(static_cast<uint32_t>(f.old.size() - 11));
    return f;
}

TEST_F(ApplyPatchOperationTest, EditFileInPlaceIsStaged)
{
    EditFixture f = MakeEdit();
    ASSERT_TRUE(Write("app.bin", f.old));
    SetData(DataRecord(f.diff, MD5(f.updated)));
    // Source and destination are the same path, so the file standing there is the input and not an
    // unexpected file, and no replace flag is needed.
    ASSERT_TRUE(m_task->ApplyPatchOperation(Op(PatchOperation::COMMAND_EDIT_FILE, "app.bin", "app.bin")));
    EXPECT_EQ(Read("app.bin"), f.old);
    std::string staged = StagedFile();
    EXPECT_EQ(OrvaneTestReadFile(staged), f.updated);
    EXPECT_EQ(Cleanups()[0], staged + " -> " + Path("app.bin"));
}

TEST_F(ApplyPatchOperationTest, EditFileToAFreeDestinationIsStaged)
{
    EditFixture f = MakeEdit();
    ASSERT_TRUE(Write("old.bin", f.old));
    SetData(DataRecord(f.diff, MD5(f.updated)));
    ASSERT_TRUE(m_task->ApplyPatchOperation(Op(PatchOperation::COMMAND_EDIT_FILE, "new/place.bin", "old.bin")));
    EXPECT_FALSE(Exists(Path("new/place.bin")));
    EXPECT_EQ(Staged("new/place.bin"), f.updated);
    EXPECT_EQ(Read("old.bin"), f.old);
    // The single record is the new file's. The source, though it has another name, is not
    // scheduled for deletion by an edit.
    EXPECT_EQ(Cleanups(), std::vector<std::string>{StagedFor("new/place.bin") + " -> " + Path("new/place.bin")});
}

// An edit in place whose file holds its new form already (a killed run committed it): the pre-flight
// says so and the record is passed over; without the pre-flight, the failed difference shows it.
TEST_F(ApplyPatchOperationTest, AnEditInPlaceAlreadyInItsNewFormIsDone)
{
    // A difference that grows the file: applied to the new form it cannot give the new form again.
    EditFixture f;
    f.old = "the old version of the file, long enough to copy from";
    // "NEWER" takes the place of 3 bytes, so the new form has 55 bytes instead of 53. Applied to
    // that form, the difference copies "the old ", swaps "NEW" for "NEWER" and copies the next 42
    // bytes, starting with the left-over "ER": the result begins "the old NEWERERsion" and its
    // checksum fails. The edit from MakeEdit would not do, since replacing "NEW" by "NEW"
    // reproduces the new form.
    f.updated = f.old.substr(0, 8) + "NEWER" + f.old.substr(11);
    f.diff = CopyRecord(8) + ReplaceRecord(3, "NEWER") + CopyRecord(static_cast<uint32_t>(f.old.size() - 11));
    // Both ways must end the same: success, no cleanup record, no error left in the progress
    // record, an empty staging folder and a stream standing at the next record. With false, the
    // difference is really tried, so its failure and its staged file have to be cleared away
    // again.
    for (bool foundByPreflight : {true, false}) {
        Reset();
        ASSERT_TRUE(Write("app.bin", f.updated));
        SetData(DataRecord(f.diff, MD5(f.updated)) + DataRecord(kNext, MD5(kNext)));
        PatchOperation op = Op(PatchOperation::COMMAND_EDIT_FILE, "app.bin", "app.bin");
        op.sourceChecksum = CXString(MD5(f.old).c_str());
        op.destinationChecksum = CXString(MD5(f.updated).c_str());
        EXPECT_TRUE(m_task->ApplyPatchOperation(op, foundByPreflight)) << foundByPreflight;
        EXPECT_EQ(Read("app.bin"), f.updated);
        EXPECT_TRUE(Cleanups().empty()) << foundByPreflight;
        EXPECT_TRUE(Logged("COMMAND_EDIT_FILE - matching file already exists: " + Path("app.bin")));
        EXPECT_TRUE(S(Record().error).empty()) << foundByPreflight;
        EXPECT_TRUE(OrvaneTestTakeSnapshot(Path("patcher-temp")).empty()) << foundByPreflight;
        ASSERT_TRUE(m_task->ApplyPatchOperation(Op(PatchOperation::COMMAND_CREATE_FILE, "next.txt")));
        EXPECT_EQ(Staged("next.txt"), kNext);
    }
    // Neither form: the mismatch it always was.
    Reset();
    // At 15 bytes this file is too short for the difference, which needs 53, and its checksum is
    // not that of the new form either, so the failure stands.
    ASSERT_TRUE(Write("app.bin", "a third version"));
    SetData(DataRecord(f.diff, MD5(f.updated)));
    PatchOperation op = Op(PatchOperation::COMMAND_EDIT_FILE, "app.bin", "app.bin");
    op.destinationChecksum = CXString(MD5(f.updated).c_str());
    EXPECT_FALSE(m_task->ApplyPatchOperation(op));
    EXPECT_EQ(S(Record().error), "apply(" + Path("app.bin") + ")");
    EXPECT_EQ(Read("app.bin"), "a third version");
}

TEST_F(ApplyPatchOperationTest, EditFileOverAnExistingDestination)
{
    EditFixture f = MakeEdit();
    // In NoChecksum the destination already holds exactly the wanted bytes, yet the operation
    // fails: without a checksum there is nothing to recognise them by. Replace needs no checksum,
    // because the flag alone permits the existing file to give way.
    struct Row {
        const char* name;
        std::string existing;
        int32_t flags;
        std::string checksum;
        bool ok;
        bool staged;
        std::string logged;
    } rows[] = {
        {"Matching", f.updated, 0, MD5(f.updated), true, false, "COMMAND_EDIT_FILE - matching file already exists: "},
        {"NotMatching", "something else", 0, MD5(f.updated), false, false, "COMMAND_EDIT_FILE - file already exists: "},
        {"NoChecksum", f.updated, 0, "", false, false, "COMMAND_EDIT_FILE - file already exists: "},
        {"Replace", "something else", PatchOperation::FLAG_REPLACE_EXISTING, "", true, true, "cmd:2"},
    };
    for (const Row& row : rows) {
        Reset();
        ASSERT_TRUE(Write("old.bin", f.old));
        ASSERT_TRUE(Write("dest.bin", row.existing));
        SetData(DataRecord(f.diff, MD5(f.updated)) + DataRecord(kNext, MD5(kNext)));
        PatchOperation op = Op(PatchOperation::COMMAND_EDIT_FILE, "dest.bin", "old.bin", row.flags);
        op.destinationChecksum = CXString(row.checksum.c_str());
        EXPECT_EQ(m_task->ApplyPatchOperation(op), row.ok) << row.name;
        // No row touches the destination, not even Replace, whose result is only staged.
        EXPECT_EQ(Read("dest.bin"), row.existing) << row.name;
        EXPECT_TRUE(Logged(row.logged)) << row.name;
        if (row.staged) {
            EXPECT_EQ(OrvaneTestReadFile(StagedFile()), f.updated) << row.name;
        } else {
            EXPECT_TRUE(Cleanups().empty()) << row.name;
        }
        if (row.ok) {
            // In the Matching row the difference was never needed, so this shows that its record
            // was passed over all the same.
            EXPECT_TRUE(m_task->ApplyPatchOperation(Op(PatchOperation::COMMAND_CREATE_FILE, "next.txt"))) << row.name;
            EXPECT_EQ(Staged("next.txt"), kNext) << row.name;
        } else {
            EXPECT_EQ(S(Record().error), "unexpected(" + Path("dest.bin") + ")") << row.name;
        }
    }
}

TEST_F(ApplyPatchOperationTest, EditFileFailures)
{
    EditFixture f = MakeEdit();
    ASSERT_TRUE(Write("old.bin", f.old));
    SetData(DataRecord(f.diff, MD5(f.updated)));
    EXPECT_FALSE(m_task->ApplyPatchOperation(Op(PatchOperation::COMMAND_EDIT_FILE, "x.bin", "missing.bin")));
    // The message names the source, since that is the file that could not be read.
    EXPECT_EQ(S(Record().error), "read(" + Path("missing.bin") + ")");
    EXPECT_TRUE(Logged("COMMAND_EDIT_FILE - unable to open sourceFilepath: " + Path("missing.bin")));

    // Starts over with a fresh task, so that the error and log checked next cannot come from the
    // missing source above.
    Reset();
    ASSERT_TRUE(Write("old.bin", f.old));
    // The difference itself is sound and applies to the end; only the final comparison with the
    // record's checksum rejects the result.
    SetData(DataRecord(f.diff, MD5("wrong")));
    EXPECT_FALSE(m_task->ApplyPatchOperation(Op(PatchOperation::COMMAND_EDIT_FILE, "x.bin", "old.bin")));
    EXPECT_EQ(S(Record().error), "apply(" + Path("old.bin") + ")");
    EXPECT_TRUE(Logged("PerformBinaryDiff> result file checksum mismatch"));
    EXPECT_FALSE(Exists(Path("x.bin")));
    EXPECT_TRUE(Cleanups().empty());
}

TEST_F(ApplyPatchOperationTest, MoveFileCopies)
{
    ASSERT_TRUE(Write("from.txt", "moving bytes"));
    // A move reads its bytes from the source file, so no data record is set up. The operation
    // leaves the source where it is and does not record its removal.
    PatchOperation op = Op(PatchOperation::COMMAND_MOVE_FILE, "to/there.txt", "from.txt");
    op.destinationPermissions = "posix:rwx------";
    ASSERT_TRUE(m_task->ApplyPatchOperation(op));
    EXPECT_FALSE(Exists(Path("to/there.txt")));
    EXPECT_EQ(Staged("to/there.txt"), "moving bytes");
    EXPECT_EQ(Read("from.txt"), "moving bytes");
    EXPECT_EQ(Mode(StagedFor("to/there.txt")), 0700u);

    // Already there with the right contents: nothing is written, nothing recorded.
    Reset();
    ASSERT_TRUE(Write("from.txt", "moving bytes"));
    ASSERT_TRUE(Write("there.txt", "moving bytes"));
    op = Op(PatchOperation::COMMAND_MOVE_FILE, "there.txt", "from.txt");
    // Without this checksum the file at there.txt could not be recognised as the finished result.
    op.destinationChecksum = CXString(MD5("moving bytes").c_str());
    EXPECT_TRUE(m_task->ApplyPatchOperation(op));
    EXPECT_TRUE(Logged("COMMAND_MOVE_FILE - matching file already exists: " + Path("there.txt")));
    EXPECT_TRUE(Cleanups().empty());
}

// ---- create-folder, unknown commands ----

TEST_F(ApplyPatchOperationTest, CreateFolder)
{
    PatchOperation op = Op(PatchOperation::COMMAND_CREATE_FOLDER, "a/b/c");
    op.destinationPermissions = "posix:rwxr-x---";
    ASSERT_TRUE(m_task->ApplyPatchOperation(op));
    // Unlike a file, a folder is made in the target at once and not staged; rwxr-x--- is 7, 5, 0.
    EXPECT_EQ(Mode(Path("a/b/c")), 0750u);
    // The folder itself is recorded with its parents, so a rollback removes it too.
    ASSERT_EQ(m_task->m_createdFolders.GetCount(), 3u);
    // Parents are recorded before children: a, a/b, then a/b/c at index 2.
    EXPECT_STREQ(m_task->m_createdFolders[2].c_str(), Path("a/b/c").c_str());
    // An existing folder is fine when its permissions can be set.
    EXPECT_TRUE(m_task->ApplyPatchOperation(op));
    // The second run adds no entry. Recording a folder that was already there would let a rollback
    // remove something this operation did not make.
    EXPECT_EQ(m_task->m_createdFolders.GetCount(), 3u);
    EXPECT_TRUE(Logged("CXFileSystem::SetFilePermissions (folder)"));
}

TEST_F(ApplyPatchOperationTest, UnknownCommand)
{
    EXPECT_FALSE(m_task->ApplyPatchOperation(Op(9, "x")));
    // An unknown command is reported as unreadable installation data, the same text as for a
    // missing data stream; the number itself is only in the log.
    EXPECT_EQ(S(Record().error), "no-data");
    EXPECT_TRUE(Logged("OrvaneTask_ApplyFilePatches::Proc> unknown command 9"));
}

// ---- permissions ----

TEST_F(ApplyPatchOperationTest, PermissionTextsThatChangeNothing)
{
    // None of these texts starts with "posix:", the form used by the other tests. Such a text must
    // not make the operation fail.
    for (const char* text : {"", "rwxrwxrwx", "other:rw-"}) {
        Reset();
        SetData(DataRecord(kNew, MD5(kNew)));
        PatchOperation op = Op(PatchOperation::COMMAND_CREATE_FILE, "f.txt");
        op.destinationPermissions = CXString(text);
        EXPECT_TRUE(m_task->ApplyPatchOperation(op)) << text;
    }
}

TEST_F(ApplyPatchOperationTest, PermissionFailureIsAskedAgain)
{
    // The answer is what the retry question would get, and questions is how often it is asked. In
    // the last row the answer is true but no question comes: an ignored failure fails at once
    // without holding up the patch.
    struct Row {
        const char* name;
        bool answer;
        int32_t flags;
        bool ok;
        int questions;
    } rows[] = {
        {"RetryHelps", true, 0, true, 1},
        {"Declined", false, 0, false, 1},
        {"IgnoredFailureAsksNothing", true, PatchOperation::FLAG_IGNORE_FAILURE, false, 0},
    };
    for (const Row& row : rows) {
        Reset();
        SetData(DataRecord(kNew, MD5(kNew)));
        // Only the first chmod fails, so a single retry is enough to succeed. This is set after
        // Reset, which clears the failure hook.
        CXFileSystem::FailNthCallForTesting(CXFileSystem::Call::Chmod, 1, EPERM);
        PatchOperation op = Op(PatchOperation::COMMAND_CREATE_FILE, "f.txt", "", row.flags);
        op.destinationPermissions = "posix:rw-------";
        int questions;
        {
            // The answerer lives only for the duration of the call, so its count is copied out
            // before the block ends.
            OrvaneTestRetryAnswerer answerer(*m_task, row.answer);
            EXPECT_EQ(m_task->ApplyPatchOperation(op), row.ok) << row.name;
            questions = answerer.Questions();
        }
        EXPECT_EQ(questions, row.questions) << row.name;
        EXPECT_TRUE(Logged("CXFileSystem::GetFilePermissions")) << row.name;
        if (row.ok) {
            // The retry has to act on the staged file, since f.txt itself does not exist before
            // the commit.
            EXPECT_EQ(Mode(StagedFor("f.txt")), 0600u) << row.name;
        } else {
            // A file whose operation failed is not left for the commit.
            EXPECT_FALSE(Exists(Path("f.txt"))) << row.name;
            EXPECT_TRUE(Cleanups().empty()) << row.name;
        }
        // This includes RetryHelps: the text of the question is still in the progress record after
        // the retry has succeeded.
        if (row.questions) {
            OrvaneTask::ProgressInfo record = Record();
            EXPECT_EQ(S(record.error), "perm-new(" + Path("f.txt") + ")") << row.name;
            // The user reads the cause in words; the modes and the result code are in the log.
            EXPECT_EQ(S(record.detail), S(OrvaneTask::CauseText(CXResultCode::FromPosixErr(EPERM))));
            // The search text stops after "from posix:", so the test does not depend on the mode
            // the staged file had before the change.
            EXPECT_TRUE(Logged("OrvaneTask_ApplyFilePatches::Proc> COMMAND_CREATE_FILE - permissions change failed for '" +
                               Path("f.txt") + "' (posix:rw-------, from posix:"))
                << row.name;
        }
    }
}

TEST_F(ApplyPatchOperationTest, CreateFileWithoutDataStreamFails)
{
    // States the precondition outright: a create-file has no contents without the stream, and must
    // report that instead of leaving an empty file.
    m_task->m_dataStream.reset();
    EXPECT_FALSE(m_task->ApplyPatchOperation(Op(PatchOperation::COMMAND_CREATE_FILE, "f.txt")));
    EXPECT_EQ(S(Record().error), "no-data");
    EXPECT_FALSE(Exists(Path("f.txt")));
}

}  // namespace
