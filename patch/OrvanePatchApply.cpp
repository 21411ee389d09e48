// Applying one patch operation (OrvaneTask_ApplyFilePatches::ApplyPatchOperation) and the task's
// installation data readers, which hand their work to OrvanePatchData.
//
// An operation writes a new or edited file into a staged file in "patcher-temp" that the commit
// renames into place; deletions are only recorded. Every path it writes gets a cleanup record, so the
// commit or the rollback knows what to do with it.
//
// Choices made here beyond the plain steps:
//  - A file is never written at its destination, also where nothing stands yet: a process killed
//    while writing would leave a truncated file in the target. The staged file goes into place by
//    one rename at the commit; the destination's missing folders are made (and recorded) here.
//  - The folder of a create-folder operation is recorded like its parents, so a rollback removes it
//    when it is still empty.
//  - An operation whose destination already holds the destination checksum is done already (a patch
//    that was interrupted and started again, or run twice): its data record is passed over and only
//    the permissions are applied, as the pre-flight check expects. For a create-file, and an
//    edit-file or move-file to another path, the destination is compared whenever it exists; an edit
//    in place is compared when the pre-flight found it so, and otherwise only when applying its
//    difference fails (the file is read anyway, and a first run pays no extra digest).
//  - An operation that fails withdraws its own cleanup records and deletes what it wrote, so the
//    commit never moves a partly written or unchecked file into the target; when its failure is
//    ignored, the rest of its data record is passed over, so the next operation reads its own record.
//  - Existence is judged without following links: a link at a destination is something that stands
//    there, never a free name.
//  - Every file the step opens, makes or changes in the target (the staged file, the source, the
//    mode) is reached through the target folder held open, never through a link: a step whose path
//    meets one fails.
//  - The staged file is written, handed its owner and mode, and hinted to the disk through the one
//    descriptor it was made on, never opened by its name again; the commit renames it only while
//    its name still holds that file (device and inode).
//  - A file that replaces another keeps the old file's owner and group (when the task runs as root)
//    and, where the operation names no permissions, its mode.

#include "patch/OrvaneTask_ApplyFilePatches.h"

#include "foundation/CXDebug.h"
#include "patch/OrvaneDigestingOutput.h"
#include "patch/OrvaneJobThreads.h"
#include "patch/OrvaneKeptModes.h"
#include "patch/OrvanePatchData.h"
#include "streams/CXStreamCopy.h"
#include "platform/posix/CXPlatformGlue.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"

#include <cerrno>
#include <deque>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts writing a finished file's bytes to the disk, without waiting for them. The commit flushes
// the whole file system once; started here, most of that work is done while the next operations are
// applied. Only a hint: what makes the files durable is still the commit's flush.
void StartWriteBack(int fd)
{
#ifdef SYNC_FILE_RANGE_WRITE
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: a failure changes nothing
#else
    (void)fd;
#endif
}

// Which commands have a record in the installation data.
bool HasDataRecord(int32_t command)
{
    return command == PatchOperation::COMMAND_CREATE_FILE || command == PatchOperation::COMMAND_EDIT_FILE;
}

// The permission step's texts for each kind of operation.
struct PermissionTexts {
    const char* logLine;
    const char* key;
    const char* detailFormat;
};

const PermissionTexts kCreateFilePermissions = {
    "CXFileSystem::SetFilePermissions", "$orvane_task_failed_unable_perm_new_file",
    "OrvaneTask_ApplyFilePatches::Proc> COMMAND_CREATE_FILE - permissions change failed for '%s' (%s, from %s, "
    "result %d)"};
const PermissionTexts kEditFilePermissions = {
    "CXFileSystem::SetFilePermissions", "$orvane_task_failed_unable_perm_file",
    "OrvaneTask_ApplyFilePatches::Proc> COMMAND_EDIT_FILE - permissions change failed for '%s' (%s, from %s, result "
    "%d)"};
const PermissionTexts kFolderPermissions = {
    "CXFileSystem::SetFilePermissions (folder)", "$orvane_task_failed_unable_perm_folder",
    "OrvaneTask_ApplyFilePatches::Proc> COMMAND_CREATE_FOLDER - permissions change failed for '%s' (%s, from %s, "
    "result %d)"};

// One operation being applied.
class OperationStep {
public:
    OperationStep(OrvaneTask_ApplyFilePatches& task, const PatchOperation& operation)
        : m_task(task), m_operation(operation), m_reader(nullptr)
    {
        m_madeFacts = {};
        if (operation.sourceFilepath) {
            m_source = task.m_targetPath;
            m_source.AddPath(operation.sourceFilepath);
        }
        if (operation.destinationFilepath) {
            m_destination = task.m_targetPath;
            m_destination.AddPath(operation.destinationFilepath);
        }
    }

    ~OperationStep()
    {
        if (m_writeFd >= 0)
            close(m_writeFd);
    }
    OperationStep(const OperationStep&) = delete;
    OperationStep& operator=(const OperationStep&) = delete;

    // beside: an edit whose difference record fits in memory is held, and the step is started (see
    // IsStarted) rather than applied; the caller then runs Rebuild on a job thread and FinishEdit.
    bool Run(OrvanePatchData* reader, bool foundInNewForm, bool beside = false)
    {
        m_reader = reader;
        m_beside = beside;
        m_task.PatchLogf("cmd:%d %s", m_operation.command, m_destination.c_str());
        switch (m_operation.command) {
        case PatchOperation::COMMAND_CREATE_FILE:
            return CreateFile();
        case PatchOperation::COMMAND_DELETE_FILE:
        case PatchOperation::COMMAND_DELETE_FOLDER:
            Record(m_destination, CXFilePath(), true);
            return true;
        case PatchOperation::COMMAND_EDIT_FILE:
        case PatchOperation::COMMAND_MOVE_FILE:
            return EditOrMoveFile(foundInNewForm);
        case PatchOperation::COMMAND_CREATE_FOLDER:
            return CreateFolder();
        default:
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> unknown command %d", m_operation.command);
            return Fail(CXLocalisedString(CXString("$orvane_task_failed_unable_read_installation_data")));
        }
    }

private:
    // Publishes the failure of the operation (state and status stay) and logs it.
    bool Fail(const CXString& error, const CXString& detail = CXString())
    {
        {
            CXScopeLock<CXSpinLock> guard(m_task.m_lock);
            m_task.m_progressInfo.error = error;
            m_task.m_progressInfo.detail = detail;
        }
        m_task.LogStateFailed();
        return false;
    }
    bool Fail(const char* key, const CXFilePath& path, const CXString& detail = CXString())
    {
        return Fail(CXLocalisedString(CXString(key), path), detail);
    }

    void Record(const CXFilePath& source, const CXFilePath& destination, bool keepOnCancel,
                const struct stat* made = nullptr)
    {
        OrvaneTask_ApplyFilePatches::CleanupOperation record;
        record.sourceFilepath = source;
        record.destinationFilepath = destination;
        record.keepOnCancel = keepOnCancel;
        if (made) {
            record.made = true;
            record.madeFacts = *made;
        }
        m_task.m_cleanupOperations.Append(record);
    }

    // True when the destination already holds the destination checksum.
    bool DestinationMatches() const
    {
        const CXString expected = m_operation.GetResultChecksum();
        if (expected.IsEmpty())
            return false;
        CXResultCode result;
        CXString digest = m_task.ComputeTargetFileMD5(m_destination, result);
        return result.IsOK() && digest == expected;
    }

    // Stages the destination's new content: a temporary file made empty and exclusively, recorded so
    // that the commit moves it to the destination. A destination that is not there yet gets its
    // missing folders now. Fails with the given key when no staged file can be made.
    bool StageDestination(const char* commandName, const char* failureKey)
    {
        m_writeTarget = m_task.CreateTemporaryFileFor(m_destination, &m_writeFd);
        if (!m_writeTarget || m_writeFd < 0 || fstat(m_writeFd, &m_madeFacts) != 0) {
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> %s - !targetFilepath", commandName);
            // The staging folder's last call, when the system refused it, is the cause (a full disk).
            const int error = m_task.TargetFolder().GetLastError();
            const CXString cause = error ? OrvaneTask::CauseText(CXResultCode::FromPosixErr(error), error) : CXString();
            if (m_writeTarget)
                (void)m_task.DeleteWithAutoRetry(m_writeTarget);  // just made, empty; only clutter if it stays
            return Fail(failureKey, m_destination, cause);
        }
        Record(m_writeTarget, m_destination, false, &m_madeFacts);
        if (!m_task.EntryExistsInTarget(m_destination)) {
            m_task.MakeParentDirectoriesForPath(m_destination);
            // Seen now rather than at the commit: a destination whose folder cannot be made (a file
            // stands in its way, or a link) fails this operation.
            struct stat st;
            const CXFilePath parent = m_destination.GetParentPath();
            const bool isFolder = parent == m_task.m_targetPath
                                      ? m_task.TargetFolder().IsOpen()
                                      : m_task.TargetFolder().Stat(parent, st).IsOK() && S_ISDIR(st.st_mode);
            if (!isFolder) {
                m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> no folder for '%s'", m_destination.c_str());
                return Fail("$orvane_task_failed_unable_create_new_file", m_destination);
            }
        }
        return true;
    }

    // Passes over the data record of an operation found done and applies only the permissions.
    bool AlreadyDone(const char* commandName, const PermissionTexts& permissions)
    {
        m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> %s - matching file already exists: %s", commandName,
                         m_destination.c_str());
        if (m_reader && !m_reader->SkipBinaryDiff())
            return Fail("$orvane_task_failed_unable_skip_file", m_destination);
        return SetPermissions(m_destination, permissions);
    }

    // A staged file that replaces one keeps the replaced file's owner and group (as root: nobody
    // else can give a file away) and, when the operation names no permissions, its mode.
    bool KeepReplacedFileFacts()
    {
        CXConfinedFolder& folder = m_task.TargetFolder();
        struct stat old;
        if (folder.Stat(m_destination, old).IsFailure() || !S_ISREG(old.st_mode))
            return true;  // nothing replaced (or not a file): the staged file stays as made
        if (geteuid() == 0 && fchown(m_writeFd, old.st_uid, old.st_gid) != 0) {
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> unable to give '%s' the owner of '%s'",
                             m_writeTarget.c_str(), m_destination.c_str());
            return Fail("$orvane_task_failed_unable_create_new_file", m_destination);
        }
        unsigned int mode = 0;
        bool given = false;
        // Root never copies set-user-id, set-group-id or sticky bits: the replaced file may be a
        // second name of a program of somebody else, planted there.
        mode_t keep = old.st_mode & 07777;
        if (IsRunningAsRoot() && (keep & 07000) != 0) {
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> '%s' had mode %04o: its new file gets %04o",
                             m_destination.c_str(), static_cast<unsigned>(keep), static_cast<unsigned>(keep & 0777));
            keep &= 0777;
        }
        // A disk that keeps no modes shows the staged file as it showed the replaced one.
        if (CXFileSystem::ParseFilePermissions(m_operation.destinationPermissions, mode, given).IsOK() && !given &&
            fchmod(m_writeFd, keep) != 0 && !OrvaneKeptModes::MeansNoModes(errno, m_madeFacts, m_writeFd)) {
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> unable to give '%s' the mode of '%s'",
                             m_writeTarget.c_str(), m_destination.c_str());
            return Fail("$orvane_task_failed_unable_create_new_file", m_destination);
        }
        return true;
    }

    bool CreateFile()
    {
        if (m_task.EntryExistsInTarget(m_destination)) {
            m_task.PatchLogf("PatchOperation::COMMAND_CREATE_FILE> already exists: %s", m_destination.c_str());
            if ((m_operation.flags & PatchOperation::FLAG_REPLACE_EXISTING) == 0) {
                if (DestinationMatches())
                    return AlreadyDone("COMMAND_CREATE_FILE", kCreateFilePermissions);
                m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_CREATE_FILE - file already exists: %s",
                                 m_destination.c_str());
                return Fail("$orvane_task_failed_unexpected_file", m_destination);
            }
        }
        if (!StageDestination("COMMAND_CREATE_FILE", "$orvane_task_failed_to_create_temp_for"))
            return false;

        CXStreamFile file;
        if (!AdoptStagedFile(file)) {
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_CREATE_FILE - file creation failed: %s",
                             m_writeTarget.c_str());
            return Fail("$orvane_task_failed_unable_create_new_file", m_destination);
        }
        CXString error;
        bool deferred = false;
        bool written = m_beside ? m_reader->PerformWriteData(file, error, kCheckedLaterLimit, m_written, deferred)
                                : m_reader->PerformWriteData(file, error);
        file.Close();
        if (written && file.GetLastResult().IsFailure()) {
            // The last bytes did not reach the file when it was closed (a full disk).
            error = OrvaneTask::CauseText(file.GetLastResult(), file.GetLastError());
            written = false;
        }
        if (written && deferred) {
            // Checked on a job thread while the next operations go on; FinishCreate takes it up.
            m_started = true;
            return true;
        }
        return FinishCreate(written, error);
    }

    // What follows writing a new file: its verdict, then its owner and permissions.
    bool FinishCreate(bool written, const CXString& error)
    {
        if (!written) {
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_CREATE_FILE - file write failed '%s' (%s)",
                             m_writeTarget.c_str(), error.GetCString());
            return Fail("$orvane_task_failed_unable_write_new_file", m_destination, error);
        }
        StartWriteBack(m_writeFd);
        if (!KeepReplacedFileFacts())
            return false;
        return SetPermissions(m_writeTarget, kCreateFilePermissions);
    }

    bool EditOrMoveFile(bool foundInNewForm)
    {
        const bool isEdit = m_operation.command == PatchOperation::COMMAND_EDIT_FILE;
        const char* commandName = isEdit ? "COMMAND_EDIT_FILE" : "COMMAND_MOVE_FILE";
        const bool inPlace = m_source == m_destination;
        const bool exists = m_task.EntryExistsInTarget(m_destination);
        if (exists && (!inPlace || foundInNewForm) && DestinationMatches())
            return AlreadyDone(commandName, kEditFilePermissions);
        if (!inPlace && exists && (m_operation.flags & PatchOperation::FLAG_REPLACE_EXISTING) == 0) {
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_EDIT_FILE - file already exists: %s",
                             m_destination.c_str());
            return Fail("$orvane_task_failed_unexpected_file", m_destination);
        }
        if (!StageDestination("COMMAND_EDIT_FILE", inPlace || !exists ? "$orvane_task_failed_to_create_temp_for"
                                                                      : "$orvane_task_failed_unable_create_file"))
            return false;

        if (!m_task.OpenFileInTarget(m_source, O_RDONLY, m_sourceFile)) {
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_EDIT_FILE - unable to open sourceFilepath: %s",
                             m_source.c_str());
            return Fail("$orvane_task_failed_read_file", m_source);
        }
        if (!AdoptStagedFile(m_targetFile)) {
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_EDIT_FILE - unable to create targetFilepath: %s",
                             m_writeTarget.c_str());
            return Fail("$orvane_task_failed_create_file", m_destination);
        }
        m_foundInNewForm = foundInNewForm;
        bool ok;
        if (isEdit && m_beside) {
            switch (m_reader->HoldBinaryDiff(kHeldRecordLimit, m_held)) {
            case OrvanePatchData::kHeld:
                // Rebuilt on a job thread while the next operations go on; FinishEdit takes it up.
                m_started = true;
                return true;
            case OrvanePatchData::kHoldFailed:
                ok = false;
                break;
            case OrvanePatchData::kNotHeld:
            default:
                ok = m_reader->PerformBinaryDiff(m_sourceFile, m_targetFile);
                break;
            }
        } else if (isEdit) {
            ok = m_reader->PerformBinaryDiff(m_sourceFile, m_targetFile);
        } else {
            ok = Copy(&m_targetFile, &m_sourceFile) == CXResultCode::OK;
        }
        return FinishEdit(ok);
    }

public:
    // A held difference record's payload is at most this long.
    static constexpr unsigned long long kHeldRecordLimit = 4ull << 20;
    // A new file of at most this many bytes is checked on a job thread, read back while it is surely
    // still in memory; a larger one is checksummed as it is written (the digesting output's thread).
    static constexpr unsigned long long kCheckedLaterLimit = 64ull << 20;

    bool IsStarted() const { return m_started; }
    unsigned long long GetHeldBytes() const { return m_held.length; }
    const PatchOperation& GetOperation() const { return m_operation; }
    const CXFilePath& GetStagedPath() const { return m_writeTarget; }

    // The rebuild of a started edit, on a job thread: applies the held record to the source into the
    // staged file, checksumming what it writes, and closes both. Touches nothing but its own streams,
    // the held record and the lines it leaves for the log.
    void Rebuild(const std::atomic<bool>& stop)
    {
        OrvaneDigestingOutput digest{OrvaneDigestingOutput::OnWritersThread()};
        m_rebuilt = OrvanePatchData::PerformHeldBinaryDiff(
            m_held, m_sourceFile, m_targetFile, [this](const CXString& line) { m_rebuildLines.push_back(line); },
            &digest, &stop);
        m_sourceFile.Close();
        m_targetFile.Close();
        m_held = OrvanePatchData::HeldDifference();
    }
    // The check of a started new file, on a job thread: its bytes read back through a descriptor of
    // its own. Touches nothing but that descriptor and what it leaves for FinishStarted.
    void Check(const std::atomic<bool>& stop)
    {
        CXStreamFile file;
        m_rebuilt = AdoptStagedFile(file) && OrvanePatchData::CheckWrittenData(file, m_written, m_checkError, &stop);
    }
    // The job a started step runs: the rebuild of an edit, the check of a new file.
    void RunStarted(const std::atomic<bool>& stop)
    {
        if (m_operation.command == PatchOperation::COMMAND_CREATE_FILE)
            Check(stop);
        else
            Rebuild(stop);
    }
    // The verdict of a started step, on the task's thread once its job has run (ran false: it was
    // dropped unrun).
    bool FinishStarted(bool ran)
    {
        if (m_operation.command == PatchOperation::COMMAND_CREATE_FILE) {
            // Not read at all (dropped, or no descriptor for it): as a digest that could not be taken.
            if (!(ran && m_rebuilt) && m_checkError.IsEmpty())
                m_checkError = CXLocalisedString(CXString("$orvane_task_result_checksum_mismatch"), m_written.checksum,
                                                 CXString());
            return FinishCreate(ran && m_rebuilt, m_checkError);
        }
        return FinishEdit(ran && m_rebuilt);
    }

    // The log lines the rebuild left, for the task's thread to log.
    const std::vector<CXString>& GetRebuildLines() const { return m_rebuildLines; }

    // What follows writing the staged file of an edit or move: the file's own checks, and the
    // operation found done, failed or completed (permissions, owner).
    bool FinishEdit(bool ok)
    {
        const bool isEdit = m_operation.command == PatchOperation::COMMAND_EDIT_FILE;
        const char* commandName = isEdit ? "COMMAND_EDIT_FILE" : "COMMAND_MOVE_FILE";
        const bool inPlace = m_source == m_destination;
        const bool foundInNewForm = m_foundInNewForm;
        m_sourceFile.Close();
        m_targetFile.Close();
        // The last bytes must have reached the file when it was closed.
        ok = ok && m_targetFile.GetLastResult().IsOK();
        if (!ok && isEdit && inPlace && !foundInNewForm && DestinationMatches()) {
            // The file was in its new form already (nobody asked the pre-flight): nothing to stage.
            WithdrawStagedFile();
            // A held record was read whole: nothing of it is left to pass over.
            if (!m_started && !m_reader->PassOverRestOfRecord())
                return Fail("$orvane_task_failed_unable_skip_file", m_destination);
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> %s - matching file already exists: %s", commandName,
                             m_destination.c_str());
            return SetPermissions(m_destination, kEditFilePermissions);
        }
        if (!ok) {
            // A staged file the disk refused says the disk's own cause (a full disk).
            const CXString cause = m_targetFile.GetLastResult().IsFailure()
                                       ? OrvaneTask::CauseText(m_targetFile.GetLastResult(), m_targetFile.GetLastError())
                                       : CXString();
            if (isEdit) {
                m_task.PatchLog("OrvaneTask_ApplyFilePatches::Proc> COMMAND_EDIT_FILE - binary diff application failed");
                return Fail("$orvane_task_failed_apply_patches_file", m_source, cause);
            }
            m_task.PatchLog("OrvaneTask_ApplyFilePatches::Proc> COMMAND_MOVE_FILE - copy failed");
            return Fail("$orvane_task_failed_copy_existing_file", m_source, cause);
        }
        StartWriteBack(m_writeFd);
        if (!KeepReplacedFileFacts())
            return false;
        return SetPermissions(m_writeTarget, kEditFilePermissions);
    }

private:
    // The staged file, through a second descriptor of the one it was made on (at its start).
    bool AdoptStagedFile(CXStreamFile& file)
    {
        const int fd = m_writeFd < 0 ? -1 : fcntl(m_writeFd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        return file.AdoptDescriptor(fd, CXStreamFile::OPEN_READ | CXStreamFile::OPEN_WRITE);
    }

    // Takes back the record of the staged file (the last one made) and deletes the file.
    void WithdrawStagedFile()
    {
        // The last record of its own: edits started beside may have recorded theirs since.
        for (unsigned long i = m_task.m_cleanupOperations.GetCount(); i-- > 0;) {
            if (m_task.m_cleanupOperations[i].sourceFilepath == m_writeTarget) {
                m_task.m_cleanupOperations.Remove(i);
                break;
            }
        }
        CXResultCode deleted = m_task.DeleteWithAutoRetry(m_writeTarget);
        if (deleted.IsFailure() && deleted != CXResultCode::NotFound)
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> delete failed (%d)", deleted.GetCode());
    }

    bool CreateFolder()
    {
        for (;;) {
            // A folder that cannot be made shows in the permission step that follows.
            (void)m_task.MakeDirectoryRecorded(m_destination);
            switch (ApplyPermissions(m_destination, kFolderPermissions)) {
            case kPermissionsSet:
                return true;
            case kPermissionsRetry:
                continue;
            case kPermissionsFailed:
                return false;
            }
        }
    }

    enum PermissionOutcome { kPermissionsSet, kPermissionsRetry, kPermissionsFailed };

    // Sets the permissions of path (the staged file, or the destination itself); the texts name the
    // destination, the file the user knows.
    PermissionOutcome ApplyPermissions(const CXFilePath& path, const PermissionTexts& texts)
    {
        m_task.PatchLog(texts.logLine);
        unsigned int mode = 0;
        bool given = false;
        CXResultCode result = CXFileSystem::ParseFilePermissions(m_operation.destinationPermissions, mode, given);
        if (result.IsOK() && given && IsRunningAsRoot() && (mode & 07000) != 0) {
            // A product's files need none of these bits, and root never sets them.
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> '%s': mode %04o asked for, %04o set",
                             m_destination.c_str(), mode, mode & 0777);
            mode &= 0777;
        }
        const bool staged = m_writeFd >= 0 && path == m_writeTarget;
        int chmodError = 0; // chmod's own answer
        if (result.IsOK() && given && staged) {
            // The staged file: on the descriptor it was made on (the failure seam sees it by name).
            chmodError = CXFileSystem::CheckFailureHook(CXFileSystem::Call::Chmod, path.c_str(), nullptr);
            if (chmodError == 0 && fchmod(m_writeFd, static_cast<mode_t>(mode)) != 0)
                chmodError = errno;
            if (chmodError != 0)
                result = CXResultCode::FromPosixErr(chmodError);
        } else if (result.IsOK() && given) {
            CXConfinedFolder& folder = m_task.TargetFolder();
            result = folder.IsOpen() ? folder.SetMode(path, static_cast<mode_t>(mode)) : CXResultCode(CXResultCode::NotFound);
            if (folder.WasRefused()) {
                // A link on the way: asking again cannot help.
                (void)Fail(CXLocalisedString(CXString(texts.key), m_destination), m_task.GetTargetRefusalText());
                return kPermissionsFailed;
            }
            for (int known : {ENOSYS, EOPNOTSUPP, EPERM})
                if (chmodError == 0 && result == CXResultCode::FromPosixErr(known))
                    chmodError = known;
        }
        if (result.IsOK())
            return kPermissionsSet;
        // A disk that keeps no modes: the entry keeps the mode its mount gives, which serves or does
        // not, however often it is asked.
        struct stat shown;
        CXConfinedFolder& folder = m_task.TargetFolder();
        if (chmodError != 0 &&
            (staged ? fstat(m_writeFd, &shown) == 0 : folder.IsOpen() && folder.Stat(path, shown).IsOK()) &&
            OrvaneKeptModes::MeansNoModes(chmodError, shown, staged ? m_writeFd : folder.GetDescriptor())) {
            if (OrvaneKeptModes::Serves(shown, static_cast<mode_t>(mode))) {
                m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> '%s' keeps no modes (errno %d): it shows %04o, which "
                                 "serves %04o",
                                 m_destination.c_str(), chmodError, static_cast<unsigned>(shown.st_mode & 07777), mode);
                return kPermissionsSet;
            }
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> '%s' keeps no modes (errno %d): it shows %04o, not %04o",
                             m_destination.c_str(), chmodError, static_cast<unsigned>(shown.st_mode & 07777), mode);
            (void)Fail(OrvaneKeptModes::RefusalText(m_task.m_targetPath, m_destination, shown, static_cast<mode_t>(mode)));
            return kPermissionsFailed;
        }
        m_task.PatchLog("CXFileSystem::GetFilePermissions");
        CXString current;
        (void)CXFileSystem::GetFilePermissions(path, current);  // empty when it cannot be read
        CXString error = CXLocalisedString(CXString(texts.key), m_destination);
        CXString detail = CXString::Fromf(texts.detailFormat, m_destination.c_str(), m_operation.destinationPermissions.GetCString(),
                                          current.GetCString(), result.GetCode());
        m_task.PatchLogf("%s - %s", error.GetCString(), detail.GetCString());
        // The user reads the cause in words; the modes and the code are in the log line above.
        return m_task.ShouldRetry(m_operation, error, OrvaneTask::CauseText(result)) ? kPermissionsRetry
                                                                                     : kPermissionsFailed;
    }

    bool SetPermissions(const CXFilePath& path, const PermissionTexts& texts)
    {
        for (;;) {
            switch (ApplyPermissions(path, texts)) {
            case kPermissionsSet:
                return true;
            case kPermissionsRetry:
                continue;
            case kPermissionsFailed:
                return false;
            }
        }
    }

    OrvaneTask_ApplyFilePatches& m_task;
    const PatchOperation& m_operation;
    OrvanePatchData* m_reader;
    CXFilePath m_source;
    CXFilePath m_destination;
    CXFilePath m_writeTarget;
    // The descriptor the staged file was made on, and its facts then.
    int m_writeFd = -1;
    struct stat m_madeFacts;
    // An edit's or move's source and staged file while they are written.
    CXStreamFile m_sourceFile;
    CXStreamFile m_targetFile;
    bool m_foundInNewForm = false;
    // Whether an edit may be started beside, and was; its held record, and what the rebuild left.
    bool m_beside = false;
    bool m_started = false;
    OrvanePatchData::HeldDifference m_held;
    std::vector<CXString> m_rebuildLines;
    // A started new file: what its record asks of it, and why its check failed.
    OrvanePatchData::WrittenRecord m_written;
    CXString m_checkError;
    // The started step's job succeeded (the edit was rebuilt, the new file matched).
    bool m_rebuilt = false;
};

}  // namespace

// ---- Edits rebuilt beside the next operations ----

// The edits started and not yet finished, oldest first, and the threads they are rebuilt on. The
// threads are declared last, so they stop before the edits they work on are freed.
struct OrvaneTask_ApplyFilePatches::StartedEdits {
    // At most this much held difference data: the oldest edits are finished before more is held.
    static constexpr unsigned long long kHeldTotal = 16ull << 20;

    // Up to four steps a thread are out at once, so that a thread that ends one finds the next
    // waiting while the oldest is still being worked on.
    explicit StartedEdits(unsigned int threads) : window(4 * threads + 2), jobs(threads) {}

    struct Edit {
        std::unique_ptr<OperationStep> step;
        std::unique_ptr<OrvanePatchData> reader;
        size_t job = 0;
        unsigned long long held = 0;
    };
    std::deque<Edit> edits;
    unsigned long long heldBytes = 0;
    const unsigned int window;
    OrvaneJobThreads jobs;
};

void OrvaneTask_ApplyFilePatches::StartedEditsDeleter::operator()(StartedEdits* edits) const { delete edits; }

void OrvaneTask_ApplyFilePatches::BeginEditsBeside()
{
    m_startedEdits.reset(new StartedEdits(OrvaneJobThreads::GetDefaultThreadCount()));
}

void OrvaneTask_ApplyFilePatches::EndEditsBeside()
{
    // Stopped within one difference record each; their staged files stay recorded, so the rollback
    // deletes them.
    m_startedEdits.reset();
}

bool OrvaneTask_ApplyFilePatches::FinishStartedEdits(bool all)
{
    StartedEdits* started = m_startedEdits.get();
    if (!started)
        return true;
    while (!started->edits.empty()) {
        StartedEdits::Edit& edit = started->edits.front();
        const bool wanted = all || started->edits.size() > started->window ||
                            started->heldBytes + OperationStep::kHeldRecordLimit > StartedEdits::kHeldTotal ||
                            started->jobs.IsDone(edit.job);
        if (!wanted)
            break;
        const bool ran = started->jobs.Wait(edit.job);
        OperationStep& step = *edit.step;
        for (const CXString& line : step.GetRebuildLines())
            PatchLog(line);
        const PatchOperation& operation = step.GetOperation();
        const bool ok = step.FinishStarted(ran);
        if (!ok) {
            // Its staged file goes, as for an operation that fails where it is applied.
            const CXFilePath staged = step.GetStagedPath();
            for (unsigned long i = m_cleanupOperations.GetCount(); i-- > 0;) {
                if (m_cleanupOperations[i].sourceFilepath != staged)
                    continue;
                m_cleanupOperations.Remove(i);
                PatchLogf("OrvaneTask_ApplyFilePatches::Proc> deleting after failure: %s", staged.c_str());
                CXResultCode deleted = DeleteWithAutoRetry(staged);
                if (deleted.IsFailure() && deleted != CXResultCode::NotFound)
                    PatchLogf("OrvaneTask_ApplyFilePatches::Proc> delete failed (%d)", deleted.GetCode());
                break;
            }
        }
        const bool ignored = (operation.flags & PatchOperation::FLAG_IGNORE_FAILURE) != 0;
        started->heldBytes -= edit.held;
        started->edits.pop_front();
        if (!ok) {
            if (!ignored) {
                PatchLog("OrvaneTask_ApplyFilePatches::Proc> (patch failed)");
                return false;
            }
            PatchLog("OrvaneTask_ApplyFilePatches::Proc> (failure ignored)");
        }
    }
    return true;
}

bool OrvaneTask_ApplyFilePatches::ApplyPatchOperation(const PatchOperation& operation, bool foundInNewForm)
{
    return ApplyOrStartPatchOperation(operation, foundInNewForm, false);
}

bool OrvaneTask_ApplyFilePatches::StartPatchOperation(const PatchOperation& operation, bool foundInNewForm)
{
    return ApplyOrStartPatchOperation(operation, foundInNewForm, m_startedEdits != nullptr);
}

bool OrvaneTask_ApplyFilePatches::ApplyOrStartPatchOperation(const PatchOperation& operation, bool foundInNewForm,
                                                              bool beside)
{
    const unsigned long mark = m_cleanupOperations.GetCount();
    std::unique_ptr<OrvanePatchData> reader;
    if (HasDataRecord(operation.command)) {
        if (!m_dataStream) {
            PatchLog("OrvaneTask_ApplyFilePatches::Proc> no installation data stream");
            {
                CXScopeLock<CXSpinLock> guard(m_lock);
                m_progressInfo.error = CXLocalisedString(CXString("$orvane_task_failed_unable_read_installation_data"));
                m_progressInfo.detail.Clear();
            }
            LogStateFailed();
            return false;
        }
        reader.reset(new OrvanePatchData(
            m_dataStream.get(), [this](const CXString& line) { PatchLog(line); }, m_outputDigest.get()));
        // A record writes no more than the disk has room for: what the pre-flight counted was the
        // control file's estimate, the record's own size is known only here.
        reader->SetRecordLimit(m_recordRoom);
    }

    std::unique_ptr<OperationStep> step(new OperationStep(*this, operation));
    const bool done = step->Run(reader.get(), foundInNewForm, beside);
    if (reader && m_recordRoom != OrvanePatchData::kNoRecordLimit)
        m_recordRoom -= reader->GetBytesWritten() < m_recordRoom ? reader->GetBytesWritten() : m_recordRoom;
    if (done) {
        if (step->IsStarted()) {
            StartedEdits& started = *m_startedEdits;
            StartedEdits::Edit edit;
            OperationStep* rebuilding = step.get();
            edit.held = step->GetHeldBytes();
            edit.job = started.jobs.Add([rebuilding](const std::atomic<bool>& stop) { rebuilding->RunStarted(stop); });
            edit.step = std::move(step);
            edit.reader = std::move(reader);
            started.heldBytes += edit.held;
            started.edits.push_back(std::move(edit));
        }
        return true;
    }

    // Withdraw what this operation recorded, last first, deleting the files it wrote.
    while (m_cleanupOperations.GetCount() > mark) {
        const unsigned long last = m_cleanupOperations.GetCount() - 1;
        const CleanupOperation record = m_cleanupOperations[last];
        m_cleanupOperations.Remove(last);
        if (record.keepOnCancel || !record.sourceFilepath)
            continue;
        PatchLogf("OrvaneTask_ApplyFilePatches::Proc> deleting after failure: %s", record.sourceFilepath.c_str());
        CXResultCode deleted = DeleteWithAutoRetry(record.sourceFilepath);
        if (deleted.IsFailure() && deleted != CXResultCode::NotFound)
            PatchLogf("OrvaneTask_ApplyFilePatches::Proc> delete failed (%d)", deleted.GetCode());
    }
    // A failure that the patch passes over must leave the data stream at the next record.
    if (reader && (operation.flags & PatchOperation::FLAG_IGNORE_FAILURE) && !reader->PassOverRestOfRecord())
        PatchLog("OrvaneTask_ApplyFilePatches::Proc> unable to pass over the rest of the data record");
    return false;
}

// ---- The installation data readers ----

bool OrvaneTask_ApplyFilePatches::DownloadPatchData(const CXURI& dataURI, const CXFilePath& filepath,
                                                    const CXStreamProgressFunction& progress, CXStringEdit& error,
                                                    CXStringEdit& detail, bool resume)
{
    // The file was made exclusively in "patcher-temp"; it is written through the descriptor it was made
    // on (never opened by its name again), else, made by somebody else, through the target folder.
    CXHTTPContext http;
    SetRequestUnderWay(&http);
    const bool downloaded = OrvanePatchData::DownloadPatchData(
        dataURI, filepath, progress, error, detail, resume, [this](const CXString& line) { PatchLog(line); },
        [this](const CXFilePath& path) { return DeleteWithAutoRetry(path); }, &http,
        [this](const CXFilePath& path, CXStreamFile& file) {
            return m_madeDataFd >= 0 ? OpenMadeDataFile(m_madeDataFd, file, CXStreamFile::OPEN_READ | CXStreamFile::OPEN_WRITE)
                                     : OpenFileInTarget(path, O_RDWR, file);
        },
        m_dataFileSize);
    SetRequestUnderWay(nullptr);
    return downloaded;
}

bool OrvaneTask_ApplyFilePatches::PerformWriteData(CXStreamFile& output, CXString& error)
{
    if (!m_dataStream) {
        error = CXLocalisedString(CXString("$orvane_task_failed_read_datastreamsize"),
                                  static_cast<int>(CXResultCode::NotInitialised));
        return false;
    }
    OrvanePatchData reader(m_dataStream.get(), [this](const CXString& line) { PatchLog(line); }, m_outputDigest.get());
    return reader.PerformWriteData(output, error);
}

bool OrvaneTask_ApplyFilePatches::PerformBinaryDiff(CXStreamFile& source, CXStreamFile& output)
{
    if (!m_dataStream) {
        PatchLog("OrvaneTask_ApplyFilePatches::PerformBinaryDiff> no installation data stream");
        return false;
    }
    OrvanePatchData reader(m_dataStream.get(), [this](const CXString& line) { PatchLog(line); }, m_outputDigest.get());
    return reader.PerformBinaryDiff(source, output);
}

bool OrvaneTask_ApplyFilePatches::SkipBinaryDiff()
{
    if (!m_dataStream) {
        PatchLog("OrvaneTask_ApplyFilePatches::SkipBinaryDiff> no installation data stream");
        return false;
    }
    OrvanePatchData reader(m_dataStream.get(), [this](const CXString& line) { PatchLog(line); }, m_outputDigest.get());
    return reader.SkipBinaryDiff();
}
