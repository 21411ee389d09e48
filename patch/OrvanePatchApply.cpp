// Applying one patch operation (OrvaneTask_ApplyFilePatches::ApplyPatchOperation) and the task's
// installation data readers, which hand their work to OrvanePatchData.
//
// An operation writes a new or edited file either at its destination, when nothing stands there, or
// into a staged file in "patcher-temp" that the commit moves into place; deletions are only recorded.
// Every path it writes gets a cleanup record, so the commit or the rollback knows what to do with it.
//
// Choices made here beyond the plain steps:
//  - A file written at a free destination is recorded as its own source ({D, D}) for every command,
//    so a rollback removes it (also for edit-file and move-file, which would otherwise leave a new
//    file behind in a target that is meant to be as it was).
//  - The folder of a create-folder operation is recorded like its parents, so a rollback removes it
//    when it is still empty.
//  - A create-file whose destination already holds the destination checksum is done already (a patch
//    that was interrupted and started again): its data record is passed over and only the
//    permissions are applied, as the pre-flight check expects.
//  - An operation that fails withdraws its own cleanup records and deletes what it wrote, so the
//    commit never moves a partly written or unchecked file into the target; when its failure is
//    ignored, the rest of its data record is passed over, so the next operation reads its own record.
//  - Existence is judged without following links: a link at a destination is something that stands
//    there, never a free name.

#include "patch/OrvaneTask_ApplyFilePatches.h"

#include "foundation/CXDebug.h"
#include "patch/OrvanePatchData.h"
#include "streams/CXStreamCopy.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool EntryExists(const CXFilePath& path)
{
    struct stat st;
    return lstat(path, &st) == 0 || errno != ENOENT;
}

// Starts writing a finished file's bytes to the disk, without waiting for them. The commit flushes
// the whole file system once; started here, most of that work is done while the next operations are
// applied. Only a hint: what makes the files durable is still the commit's flush.
void StartWriteBack(const CXFilePath& path)
{
#ifdef SYNC_FILE_RANGE_WRITE
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: a failure changes nothing
    close(fd);
#else
    (void)path;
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

const unsigned int kOpenExisting = CXStreamFile::OPEN_READ | CXStreamFile::OPEN_WRITE;
const unsigned int kOpenNew = CXStreamFile::OPEN_READ | CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE;

// One operation being applied.
class OperationStep {
public:
    OperationStep(OrvaneTask_ApplyFilePatches& task, const PatchOperation& operation)
        : m_task(task), m_operation(operation), m_reader(nullptr)
    {
        if (operation.sourceFilepath) {
            m_source = task.m_targetPath;
            m_source.AddPath(operation.sourceFilepath);
        }
        if (operation.destinationFilepath) {
            m_destination = task.m_targetPath;
            m_destination.AddPath(operation.destinationFilepath);
        }
    }

    bool Run(OrvanePatchData* reader)
    {
        m_reader = reader;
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
            return EditOrMoveFile();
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

    void Record(const CXFilePath& source, const CXFilePath& destination, bool keepOnCancel)
    {
        OrvaneTask_ApplyFilePatches::CleanupOperation record;
        record.sourceFilepath = source;
        record.destinationFilepath = destination;
        record.keepOnCancel = keepOnCancel;
        m_task.m_cleanupOperations.Append(record);
    }

    // True when the destination already holds the destination checksum.
    bool DestinationMatches() const
    {
        if (m_operation.destinationChecksum.IsEmpty())
            return false;
        CXResultCode result;
        CXString digest = OrvanePatchData::ComputeFileMD5(m_destination, result);
        return result.IsOK() && digest == m_operation.destinationChecksum;
    }

    // Opens the write target: a staged file (made empty and exclusively) as it is, a free destination
    // by creating it. A destination that somebody else filled meanwhile is not ours to write.
    bool OpenWriteTarget(CXStreamFile& file, bool staged)
    {
        m_task.MakeParentDirectoriesForPath(m_writeTarget);
        if (!file.Open(m_writeTarget.c_str(), staged ? kOpenExisting : kOpenNew))
            return false;
        if (!staged) {
            if (file.GetSize() != 0) {
                file.Close();
                return false;
            }
            Record(m_writeTarget, m_writeTarget, false);
        }
        return true;
    }

    bool CreateFile()
    {
        bool staged = false;
        if (EntryExists(m_destination)) {
            m_task.PatchLogf("PatchOperation::COMMAND_CREATE_FILE> already exists: %s", m_destination.c_str());
            if (m_operation.flags & PatchOperation::FLAG_REPLACE_EXISTING) {
                m_writeTarget = m_task.CreateTemporaryFileFor(m_destination);
                if (!m_writeTarget) {
                    m_task.PatchLog("OrvaneTask_ApplyFilePatches::Proc> COMMAND_CREATE_FILE - !targetFilepath");
                    return Fail("$orvane_task_failed_to_create_temp_for", m_destination);
                }
                Record(m_writeTarget, m_destination, false);
                staged = true;
            } else if (DestinationMatches()) {
                m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_CREATE_FILE - matching file already exists: %s",
                                 m_destination.c_str());
                if (!m_reader->SkipBinaryDiff())
                    return Fail("$orvane_task_failed_unable_skip_file", m_destination);
                return SetPermissions(m_destination, kCreateFilePermissions);
            } else {
                m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_CREATE_FILE - file already exists: %s",
                                 m_destination.c_str());
                return Fail("$orvane_task_failed_unexpected_file", m_destination);
            }
        } else {
            m_writeTarget = m_destination;
        }

        CXStreamFile file;
        if (!OpenWriteTarget(file, staged)) {
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_CREATE_FILE - file creation failed: %s",
                             m_writeTarget.c_str());
            return Fail("$orvane_task_failed_unable_create_new_file", m_writeTarget);
        }
        CXString error;
        bool written = m_reader->PerformWriteData(file, error);
        file.Close();
        if (written && file.GetLastResult().IsFailure()) {
            // The last bytes did not reach the file when it was closed (a full disk).
            error = CXString::Fromf("Result: %d", file.GetLastResult().GetCode());
            written = false;
        }
        if (!written) {
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_CREATE_FILE - file write failed '%s' (%s)",
                             m_writeTarget.c_str(), error.GetCString());
            return Fail("$orvane_task_failed_unable_write_new_file", m_writeTarget, error);
        }
        StartWriteBack(m_writeTarget);
        return SetPermissions(m_writeTarget, kCreateFilePermissions);
    }

    bool EditOrMoveFile()
    {
        const bool isEdit = m_operation.command == PatchOperation::COMMAND_EDIT_FILE;
        bool staged = false;
        if (m_source == m_destination) {
            m_writeTarget = m_task.CreateTemporaryFileFor(m_destination);
            if (!m_writeTarget) {
                m_task.PatchLog("OrvaneTask_ApplyFilePatches::Proc> COMMAND_EDIT_FILE - !targetFilepath");
                return Fail("$orvane_task_failed_to_create_temp_for", m_destination);
            }
            Record(m_writeTarget, m_destination, false);
            staged = true;
        } else if (!EntryExists(m_destination)) {
            m_writeTarget = m_destination;
        } else if (m_operation.flags & PatchOperation::FLAG_REPLACE_EXISTING) {
            m_writeTarget = m_task.CreateTemporaryFileFor(m_destination);
            if (!m_writeTarget)
                return Fail("$orvane_task_failed_unable_create_file", m_destination);
            Record(m_writeTarget, m_destination, false);
            staged = true;
        } else {
            if (DestinationMatches()) {
                if (!isEdit) {
                    m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_MOVE_FILE - matching file already exists: %s",
                                     m_destination.c_str());
                    return SetPermissions(m_destination, kEditFilePermissions);
                }
                m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_EDIT_FILE - matching file already exists: %s",
                                 m_destination.c_str());
                if (!m_reader->SkipBinaryDiff())
                    return Fail("$orvane_task_failed_unable_skip_file", m_destination);
                return SetPermissions(m_destination, kEditFilePermissions);
            }
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_EDIT_FILE - file already exists: %s",
                             m_destination.c_str());
            return Fail("$orvane_task_failed_unexpected_file", m_destination);
        }

        CXStreamFile source;
        if (!source.Open(m_source.c_str(), CXStreamFile::OPEN_READ)) {
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_EDIT_FILE - unable to open sourceFilepath: %s",
                             m_source.c_str());
            return Fail("$orvane_task_failed_read_file", m_source);
        }
        CXStreamFile target;
        if (!OpenWriteTarget(target, staged)) {
            m_task.PatchLogf("OrvaneTask_ApplyFilePatches::Proc> COMMAND_EDIT_FILE - unable to create targetFilepath: %s",
                             m_writeTarget.c_str());
            return Fail("$orvane_task_failed_create_file", m_writeTarget);
        }
        bool ok;
        if (isEdit) {
            ok = m_reader->PerformBinaryDiff(source, target);
        } else {
            ok = Copy(&target, &source) == CXResultCode::OK;
        }
        source.Close();
        target.Close();
        // The last bytes must have reached the file when it was closed.
        ok = ok && target.GetLastResult().IsOK();
        if (!ok) {
            if (isEdit) {
                m_task.PatchLog("OrvaneTask_ApplyFilePatches::Proc> COMMAND_EDIT_FILE - binary diff application failed");
                return Fail("$orvane_task_failed_apply_patches_file", m_source);
            }
            m_task.PatchLog("OrvaneTask_ApplyFilePatches::Proc> COMMAND_MOVE_FILE - copy failed");
            return Fail("$orvane_task_failed_copy_existing_file", m_source);
        }
        StartWriteBack(m_writeTarget);
        return SetPermissions(m_writeTarget, kEditFilePermissions);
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

    PermissionOutcome ApplyPermissions(const CXFilePath& path, const PermissionTexts& texts)
    {
        m_task.PatchLog(texts.logLine);
        CXResultCode result = CXFileSystem::SetFilePermissions(path, m_operation.destinationPermissions);
        if (result.IsOK())
            return kPermissionsSet;
        m_task.PatchLog("CXFileSystem::GetFilePermissions");
        CXString current;
        (void)CXFileSystem::GetFilePermissions(path, current);  // empty when it cannot be read
        CXString error = CXLocalisedString(CXString(texts.key), path);
        CXString detail = CXString::Fromf(texts.detailFormat, path.c_str(), m_operation.destinationPermissions.GetCString(),
                                          current.GetCString(), result.GetCode());
        m_task.PatchLogf("%s - %s", error.GetCString(), detail.GetCString());
        return m_task.ShouldRetry(m_operation, error, detail) ? kPermissionsRetry : kPermissionsFailed;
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
};

}  // namespace

bool OrvaneTask_ApplyFilePatches::ApplyPatchOperation(const PatchOperation& operation)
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
        reader.reset(new OrvanePatchData(m_dataStream.get(), [this](const CXString& line) { PatchLog(line); }));
    }

    OperationStep step(*this, operation);
    if (step.Run(reader.get()))
        return true;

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
    return OrvanePatchData::DownloadPatchData(
        dataURI, filepath, progress, error, detail, resume, [this](const CXString& line) { PatchLog(line); },
        [this](const CXFilePath& path) { return DeleteWithAutoRetry(path); });
}

bool OrvaneTask_ApplyFilePatches::PerformWriteData(CXStreamFile& output, CXString& error)
{
    if (!m_dataStream) {
        error = CXLocalisedString(CXString("$orvane_task_failed_read_datastreamsize"),
                                  static_cast<int>(CXResultCode::NotInitialised));
        return false;
    }
    OrvanePatchData reader(m_dataStream.get(), [this](const CXString& line) { PatchLog(line); });
    return reader.PerformWriteData(output, error);
}

bool OrvaneTask_ApplyFilePatches::PerformBinaryDiff(CXStreamFile& source, CXStreamFile& output)
{
    if (!m_dataStream) {
        PatchLog("OrvaneTask_ApplyFilePatches::PerformBinaryDiff> no installation data stream");
        return false;
    }
    OrvanePatchData reader(m_dataStream.get(), [this](const CXString& line) { PatchLog(line); });
    return reader.PerformBinaryDiff(source, output);
}

bool OrvaneTask_ApplyFilePatches::SkipBinaryDiff()
{
    if (!m_dataStream) {
        PatchLog("OrvaneTask_ApplyFilePatches::SkipBinaryDiff> no installation data stream");
        return false;
    }
    OrvanePatchData reader(m_dataStream.get(), [this](const CXString& line) { PatchLog(line); });
    return reader.SkipBinaryDiff();
}
