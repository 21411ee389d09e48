// Staging, commit and rollback of OrvaneTask_ApplyFilePatches: temporary names in "patcher-temp",
// the record of folders the task made, the commit with backups, its undo and the rollback.
//
// Existence below is judged without following links (lstat): a dangling link is something that is
// there, to be backed up, moved and restored like a file, never a free name.

#include "patch/OrvaneTask_ApplyFilePatches.h"

#include "foundation/CXDebug.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "foundation/CXTime.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTemporaryNameAttempts = 16;

// Process-wide: names stay unique across runs and tasks. Incremented before each name is formed.
std::atomic<int> s_temporaryNameCounter{0};

std::mutex s_syncHookMutex;
std::function<void(const char*)> s_syncHook;

bool EntryExists(const CXFilePath& path)
{
    struct stat st;
    return lstat(path, &st) == 0 || errno != ENOENT;
}

bool IsRealFolder(const CXFilePath& path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

CXString Localised(const char* key) { return CXLocalisedString(CXString(key)); }

} // namespace

void OrvaneTask_ApplyFilePatches::SetSyncHookForTesting(std::function<void(const char* path)> hook)
{
    std::lock_guard<std::mutex> guard(s_syncHookMutex);
    s_syncHook = std::move(hook);
}

// One flush of the file system that holds the target: the staged files reach the disk before any
// rename puts them in place, and the renames reach it before the backups go. One call per phase,
// not one per file.
static void SyncTargetFileSystem(OrvaneTask_ApplyFilePatches& task, const CXFilePath& target)
{
    std::function<void(const char*)> hook;
    {
        std::lock_guard<std::mutex> guard(s_syncHookMutex);
        hook = s_syncHook;
    }
    if (hook) {
        hook(target.c_str());
        return;
    }
    int fd = open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        sync();
        return;
    }
    if (syncfs(fd) != 0)
        task.PatchLogf("OrvaneTask_ApplyFilePatches::FinalisePatchOperations> syncfs('%s') failed (errno %d)",
                       target.c_str(), errno);
    close(fd);
}

CXFilePath OrvaneTask_ApplyFilePatches::GetTemporaryFolderPath() const
{
    if (!m_targetPath)
        return CXFilePath();
    CXFilePath folder = m_targetPath;
    folder.AddPath("patcher-temp");
    return folder;
}

// The shared work of the two temporary-name operations; with create, the file is made exclusively
// (a name that turns out taken is passed over like one that was seen taken).
static CXFilePath MakeTemporaryName(OrvaneTask_ApplyFilePatches& task, const CXFilePath& forPath, bool create)
{
    const CXFilePath folder = task.GetTemporaryFolderPath();
    if (!folder)
        return CXFilePath();
    CXResultCode made = CXFileSystem::MakeDirectory(folder);
    if (made != CXResultCode::OK && made != CXResultCode::DuplicateNode)
        return CXFilePath();
    if (!IsRealFolder(folder)) {
        // Staged files and backups must not land wherever a planted link points.
        task.PatchLogf("OrvaneTask_ApplyFilePatches::CreateTemporaryFilepathFor> not a folder: %s", folder.c_str());
        return CXFilePath();
    }
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        unsigned long long nanoseconds = 0;
        CXTime::GetNanoseconds(&nanoseconds);
        const int counter = ++s_temporaryNameCounter;
        CXFilePath candidate = folder;
        candidate.AddPath(CXString::Fromf("temp-%lld-%d.tmp", static_cast<long long>(nanoseconds), counter));
        if (create) {
            int error = CXFileSystem::CheckFailureHook(CXFileSystem::Call::Create, candidate, nullptr);
            int fd = -1;
            if (!error) {
                fd = open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                error = fd < 0 ? errno : 0;
            }
            if (fd >= 0) {
                close(fd);
            } else if (error == EEXIST) {
                continue;
            } else {
                task.PatchLogf("OrvaneTask_ApplyFilePatches::CreateTemporaryFilepathFor> unable to create '%s' (errno %d)",
                               candidate.c_str(), error);
                return CXFilePath();
            }
        } else if (EntryExists(candidate)) {
            continue;
        }
        task.PatchLogf("OrvaneTask_ApplyFilePatches::CreateTemporaryFilepathFor> '%s' -> '%s'", forPath.c_str(),
                       candidate.c_str());
        return candidate;
    }
    task.PatchLog("OrvaneTask_ApplyFilePatches::CreateTemporaryFilepathFor> failed");
    return CXFilePath();
}

CXFilePath OrvaneTask_ApplyFilePatches::CreateTemporaryFilepathFor(const CXFilePath& path)
{
    return MakeTemporaryName(*this, path, false);
}

CXFilePath OrvaneTask_ApplyFilePatches::CreateTemporaryFileFor(const CXFilePath& path)
{
    return MakeTemporaryName(*this, path, true);
}

// Makes first and its missing parents, outermost first, recording each folder made. Answers the
// result of making first itself (DuplicateNode when it was there already). Iterative: a path of
// thousands of elements must not exhaust the stack.
static CXResultCode MakeMissingFolders(CXArray<CXFilePath>& created, const CXFilePath& first)
{
    std::vector<CXFilePath> missing;
    for (CXFilePath folder = first; folder && !EntryExists(folder); folder = folder.GetParentPath())
        missing.push_back(folder);
    if (missing.empty())
        return CXResultCode::DuplicateNode;
    CXResultCode result = CXResultCode::OK;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        result = CXFileSystem::MakeDirectory(*it);
        if (result == CXResultCode::OK)
            created.Append(*it);
    }
    return result;
}

void OrvaneTask_ApplyFilePatches::MakeParentDirectoriesForPath(const CXFilePath& path)
{
    const CXFilePath parent = path.GetParentPath();
    if (parent)
        (void)MakeMissingFolders(m_createdFolders, parent); // a folder not made shows when the file is opened
}

CXResultCode OrvaneTask_ApplyFilePatches::MakeDirectoryRecorded(const CXFilePath& folder)
{
    CXResultCode result = MakeMissingFolders(m_createdFolders, folder);
    if (result == CXResultCode::DuplicateNode && CXFileSystem::IsDirectory(folder))
        return CXResultCode::OK;
    return result;
}

void OrvaneTask_ApplyFilePatches::DeleteTemporaryPatchFilesDirectory()
{
    const CXFilePath folder = GetTemporaryFolderPath();
    if (!folder)
        return;
    PatchLogf("OrvaneTask_ApplyFilePatches::DeleteTemporaryPatchFilesDirectory> %s", folder.c_str());
    CXResultCode result = DeleteWithAutoRetry(folder);
    if (result.IsFailure())
        PatchLogf("OrvaneTask_ApplyFilePatches::DeleteTemporaryPatchFilesDirectory> failed to delete (result %d)",
                  result.GetCode());
}

void OrvaneTask_ApplyFilePatches::DeleteDirectoriesCreatedDuringPatchAttempt()
{
    for (unsigned long i = m_createdFolders.GetCount(); i-- > 0;) {
        const CXFilePath folder = m_createdFolders[i];
        PatchLogf("OrvaneTask_ApplyFilePatches::DeleteDirectoriesCreatedDuringPatchAttempt> %s", folder.c_str());
        CXResultCode result = DeleteWithAutoRetry(folder);
        if (result.IsFailure())
            PatchLogf("OrvaneTask_ApplyFilePatches::DeleteDirectoriesCreatedDuringPatchAttempt> failed to delete "
                      "(result %d)",
                      result.GetCode());
    }
    m_createdFolders.RemoveAll();
}

bool OrvaneTask_ApplyFilePatches::FinalisePatchOperations()
{
    RevertOperationList reverts;
    CXArray<CXFilePath> backups;
    const bool anything = !m_cleanupOperations.IsEmpty();
    if (anything)
        SyncTargetFileSystem(*this, m_targetPath);

    for (unsigned long i = 0; i < m_cleanupOperations.GetCount(); ++i) {
        const CleanupOperation record = m_cleanupOperations[i];
        if (!FinaliseRename(record.destinationFilepath, record.sourceFilepath, reverts, backups)) {
            PatchLog("OrvaneTask_ApplyFilePatches::FinalisePatchOperations> FinaliseRename failed; undoing cleanup");
            UndoCleanupOperations(reverts);
            SyncTargetFileSystem(*this, m_targetPath);
            return false;
        }
    }
    if (anything)
        SyncTargetFileSystem(*this, m_targetPath);

    for (const CXFilePath& backup : backups) {
        PatchLogf("OrvaneTask_ApplyFilePatches::FinalisePatchOperations> deleting: %s", backup.c_str());
        // The backup of a deleted folder holds that folder's contents: it goes whole, so that
        // "patcher-temp" can go too. The backups lie in our own temporary folder.
        CXResultCode result =
            IsRealFolder(backup) ? CXFileSystem::DeleteTree(backup) : DeleteWithAutoRetry(backup);
        if (result.IsFailure())
            PatchLogf("OrvaneTask_ApplyFilePatches::FinalisePatchOperations> failed to delete (result %d)",
                      result.GetCode());
    }
    return true;
}

bool OrvaneTask_ApplyFilePatches::FinaliseRename(const CXFilePath& destinationFilepath,
                                                 const CXFilePath& sourceFilepath, RevertOperationList& reverts,
                                                 CXArray<CXFilePath>& backups)
{
    const PatchOperation blank;
    if (destinationFilepath == sourceFilepath) {
        PatchLogf("OrvaneTask_ApplyFilePatches::FinaliseRename> no rename necessary: %s", destinationFilepath.c_str());
        return true;
    }
    if (destinationFilepath && !sourceFilepath) {
        PatchLogf("OrvaneTask_ApplyFilePatches::FinaliseRename> creation? no rename necessary: %s",
                  destinationFilepath.c_str());
        return true;
    }

    if (!destinationFilepath) {
        // A deletion: the file moves to a backup, which goes once the whole commit has succeeded.
        if (!EntryExists(sourceFilepath)) {
            PatchLogf("OrvaneTask_ApplyFilePatches::FinaliseRename> file was already deleted: %s",
                      sourceFilepath.c_str());
            return true;
        }
        CXFilePath backupLocation;
        for (;;) {
            backupLocation = CreateTemporaryFilepathFor(sourceFilepath);
            if (backupLocation)
                break;
            PatchLog("OrvaneTask_ApplyFilePatches::FinaliseRename> !backupLocation");
            if (!ShouldRetry(blank, Localised("$orvane_task_retry_create_temporary"),
                             CXString::Fromf("OrvaneTask_ApplyFilePatches::FinaliseRename> %s", sourceFilepath.c_str())))
                return false;
        }
        for (;;) {
            CXResultCode result = CXFileSystem::Rename(backupLocation, sourceFilepath);
            if (result.IsOK())
                break;
            CXString error =
                CXLocalisedString(CXString("$orvane_task_failed_move_file"), sourceFilepath, backupLocation);
            CXString detail = CXString::Fromf("OrvaneTask_ApplyFilePatches::FinaliseRename> rename(backupLocation='%s', "
                                              "sourceFilepath='%s') failed with result %d.",
                                              backupLocation.c_str(), sourceFilepath.c_str(), result.GetCode());
            PatchLogf("%s - %s", error.GetCString(), detail.GetCString());
            if (!ShouldRetry(blank, error, detail))
                return false;
        }
        backups.Append(backupLocation);
        reverts.Append(RevertOperation{backupLocation, sourceFilepath});
        return true;
    }

    // A replacement or a move: whatever stands at the destination becomes a backup first.
    if (EntryExists(destinationFilepath)) {
        CXFilePath backupLocation;
        for (;;) {
            backupLocation = CreateTemporaryFilepathFor(destinationFilepath);
            if (backupLocation)
                break;
            CXString error = Localised("$orvane_task_failed_generate_temp_file");
            CXString detail = CXString::Fromf(
                "OrvaneTask_ApplyFilePatches::FinaliseRename> failed to create temporary filepath for '%s'",
                destinationFilepath.c_str());
            PatchLogf("%s - %s", error.GetCString(), detail.GetCString());
            if (!ShouldRetry(blank, error, detail))
                return false;
        }
        for (;;) {
            CXResultCode result = CXFileSystem::Rename(backupLocation, destinationFilepath);
            if (result.IsOK())
                break;
            CXString error =
                CXLocalisedString(CXString("$orvane_task_failed_move_file"), destinationFilepath, backupLocation);
            CXString detail = CXString::Fromf("OrvaneTask_ApplyFilePatches::FinaliseRename> rename(backupLocation='%s', "
                                              "destinationFilepath='%s') failed with result %d.",
                                              backupLocation.c_str(), destinationFilepath.c_str(), result.GetCode());
            PatchLogf("%s - %s", error.GetCString(), detail.GetCString());
            if (!ShouldRetry(blank, error, detail))
                return false;
        }
        backups.Append(backupLocation);
        reverts.Append(RevertOperation{backupLocation, destinationFilepath});
    }
    for (;;) {
        CXResultCode result = CXFileSystem::Rename(destinationFilepath, sourceFilepath);
        if (result.IsOK())
            break;
        CXString error = CXLocalisedString(CXString("$orvane_task_failed_move_file"), sourceFilepath, destinationFilepath);
        CXString detail = CXString::Fromf("OrvaneTask_ApplyFilePatches::FinaliseRename> rename(destinationFilepath='%s', "
                                          "sourceFilepath='%s') failed with result %d.",
                                          destinationFilepath.c_str(), sourceFilepath.c_str(), result.GetCode());
        PatchLogf("%s - %s", error.GetCString(), detail.GetCString());
        if (!ShouldRetry(blank, error, detail))
            return false;
    }
    reverts.Append(RevertOperation{destinationFilepath, sourceFilepath});
    return true;
}

void OrvaneTask_ApplyFilePatches::UndoCleanupOperations(RevertOperationList& reverts)
{
    for (unsigned long i = reverts.GetCount(); i-- > 0;) {
        const RevertOperation record = reverts[i];
        if (record.movedToFilepath && !EntryExists(record.movedToFilepath)) {
            if (record.movedFromFilepath)
                PatchLogf("OrvaneTask_ApplyFilePatches::UndoCleanupOperations> backup file doesn't exist: %s",
                          record.movedToFilepath.c_str());
            continue;
        }
        if (record.movedFromFilepath && EntryExists(record.movedFromFilepath)) {
            PatchLogf("OrvaneTask_ApplyFilePatches::UndoCleanupOperations> deleting: %s",
                      record.movedFromFilepath.c_str());
            (void)DeleteWithAutoRetry(record.movedFromFilepath); // the rename below reports what still stands there
        }
        if (record.movedFromFilepath) {
            PatchLogf("OrvaneTask_ApplyFilePatches::UndoCleanupOperations> rename(dst='%s', src='%s')",
                      record.movedFromFilepath.c_str(), record.movedToFilepath.c_str());
            if (CXFileSystem::Rename(record.movedFromFilepath, record.movedToFilepath).IsFailure())
                PatchLogf("OrvaneTask_ApplyFilePatches::UndoCleanupOperations> rename(dst='%s', src='%s') failed",
                          record.movedFromFilepath.c_str(), record.movedToFilepath.c_str());
        } else {
            (void)DeleteWithAutoRetry(record.movedToFilepath); // nothing to restore: only logged when busy
        }
    }
    reverts.RemoveAll();
}

void OrvaneTask_ApplyFilePatches::CancelCleanupOperations(CleanupOperationList& cleanups)
{
    for (unsigned long i = cleanups.GetCount(); i-- > 0;) {
        const CleanupOperation record = cleanups[i];
        if (record.keepOnCancel)
            continue;
        // With no source, the task wrote the destination itself where nothing stood (an edit-file or
        // move-file onto a new path): it goes too, or a failed patch would leave it behind.
        const CXFilePath& written = record.sourceFilepath ? record.sourceFilepath : record.destinationFilepath;
        if (!written)
            continue;
        PatchLogf("OrvaneTask_ApplyFilePatches::CancelCleanupOperations> deleting: %s", written.c_str());
        CXResultCode result = DeleteWithAutoRetry(written);
        if (result.IsFailure())
            PatchLogf("OrvaneTask_ApplyFilePatches::CancelCleanupOperations> deleted failed (%d)", result.GetCode());
    }
    cleanups.RemoveAll();
}
