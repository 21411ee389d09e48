// Staging, commit and rollback of OrvaneTask_ApplyFilePatches: temporary names in "patcher-temp",
// the record of folders the task made, the commit with backups, its undo and the rollback.
//
// Existence below is judged without following links (lstat): a dangling link is something that is
// there, to be backed up, moved and restored like a file, never a free name.
//
// Every entry below the target is reached through the target folder held open (TargetFolder): each
// path is resolved beneath it without following any link, so a folder swapped for a link after the
// checks fails the step that meets it (and the commit is undone) instead of leading it outside. Only
// the target folder itself and its missing parents, made for an installation before the target
// exists, are made by path.
//
// Every path of the target holds a whole file at every instant, also when the process dies at any
// point of the commit or of its undo: a file being replaced gets its backup as a second name (a hard
// link in "patcher-temp") while it stays where it is, and the staged file is then renamed over it, so
// the path goes from the old file to the new one in one step. Undoing renames the backup back over
// the new file the same way. Where no second name can be made (a folder, a file system without hard
// links), the old entry is moved to the backup first, as before.

#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "patch/OrvaneInstallationOwnFiles.h"

#include "foundation/CXDebug.h"
#include "patch/OrvanePatchData.h"
#include "patch/OrvanePatchPathCheck.h"
#include "platform/posix/CXPlatformGlue.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "foundation/CXTime.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTemporaryNameAttempts = 16;
// The modes of what the task makes. Run by root, never writable by group or others whatever the
// umask it was started with (a control file that wants more says so in the permissions it names);
// a staged file is so from its creation on, while it is filled. Otherwise the user's umask applies.
mode_t CreationMode(bool folder)
{
    if (IsRunningAsRoot())
        return folder ? 0755 : 0644;
    return folder ? 0777 : 0666;
}

// Process-wide: names stay unique across runs and tasks. Incremented before each name is formed.
std::atomic<int> s_temporaryNameCounter{0};

std::mutex s_syncHookMutex;
std::function<void(const char*)> s_syncHook;

std::mutex s_phaseHookMutex;
std::function<void(OrvaneTask_ApplyFilePatches::Phase)> s_phaseHook;

bool IsRealFolder(CXConfinedFolder& folder, const CXFilePath& path)
{
    struct stat st;
    return folder.IsOpen() && folder.Stat(path, st).IsOK() && S_ISDIR(st.st_mode);
}

CXString Localised(const char* key) { return CXLocalisedString(CXString(key)); }

// Two names of one file (or one name twice).
bool SameEntry(CXConfinedFolder& folder, const CXFilePath& a, const CXFilePath& b)
{
    struct stat first;
    struct stat second;
    return folder.Stat(a, first).IsOK() && folder.Stat(b, second).IsOK() && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// "temp-<digits>-<digits>.tmp": the names MakeTemporaryName forms, and nothing else.
bool IsTemporaryName(const CXString& name)
{
    const char* p = name.GetCString();
    auto digits = [&p]() {
        const char* start = p;
        while (*p >= '0' && *p <= '9')
            ++p;
        return p != start;
    };
    if (strncmp(p, "temp-", 5) != 0)
        return false;
    p += 5;
    if (!digits() || *p++ != '-')
        return false;
    return digits() && strcmp(p, ".tmp") == 0;
}

constexpr const char* kHeldDownloadPrefix = "download-";
constexpr const char* kHeldDownloadSuffix = ".part";

// An MD5 digest as the control file gives it and CXMessageDigest writes it: 32 lower-case hex digits.
bool IsHexMD5(const CXString& text)
{
    if (text.GetLength() != 32)
        return false;
    for (const char* p = text.GetCString(); *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return false;
    return true;
}

// "download-<md5>.part": the names GetHeldDownloadPath forms, and nothing else.
bool IsHeldDownloadName(const CXString& name)
{
    const size_t prefix = strlen(kHeldDownloadPrefix), suffix = strlen(kHeldDownloadSuffix);
    const std::string text(name.GetCString(), name.GetLength());
    return text.size() == prefix + 32 + suffix && text.compare(0, prefix, kHeldDownloadPrefix) == 0 &&
           text.compare(prefix + 32, suffix, kHeldDownloadSuffix) == 0 &&
           IsHexMD5(CXString(text.substr(prefix, 32).c_str()));
}

// The one rule for a held download, whoever runs the patch: it is resumed only when it is a regular
// file of this process's own with no other name. A second name (a hard link) may be a file outside
// the target, and a file of somebody else may be changed by them while it is checked and read: either
// would carry the run's writes, or its data, outside what it vouches for. Anything else at the name
// is taken away, never followed nor truncated through, and the download starts over.
bool IsUsableHeldDownload(int fd)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
}

// The held download at path opened for reading and writing (made when missing, with create), when the
// rule above allows it; -1 otherwise. The folder refuses a link, a FIFO or a device, a file on another
// file system, and for root a second name, before anything is opened; the rule judges what was opened.
int OpenUsableHeldDownload(CXConfinedFolder& folder, const CXFilePath& path, bool create, mode_t mode)
{
    int fd = -1;
    (void)folder.OpenFile(path, create ? O_RDWR | O_CREAT : O_RDWR, mode, fd); // refused: fd stays -1
    if (fd >= 0 && !IsUsableHeldDownload(fd)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace

void OrvaneTask_ApplyFilePatches::SetSyncHookForTesting(std::function<void(const char* path)> hook)
{
    std::lock_guard<std::mutex> guard(s_syncHookMutex);
    s_syncHook = std::move(hook);
}

void OrvaneTask_ApplyFilePatches::SetPhaseHookForTesting(std::function<void(Phase phase)> hook)
{
    std::lock_guard<std::mutex> guard(s_phaseHookMutex);
    s_phaseHook = std::move(hook);
}

void OrvaneTask_ApplyFilePatches::RunPhaseHook(Phase phase)
{
    std::function<void(Phase)> hook;
    {
        std::lock_guard<std::mutex> guard(s_phaseHookMutex);
        hook = s_phaseHook;
    }
    if (hook)
        hook(phase);
}

// ---- The target folder ----

CXConfinedFolder& OrvaneTask_ApplyFilePatches::TargetAbove()
{
    if (m_targetHeld.Above().IsOpen() || !m_targetPath)
        return m_targetHeld.Above();
    // Opened once for the run, with no link anywhere on the way: from the descriptors the task was
    // given, else from the path.
    CXString reason;
    const CXResultCode opened = m_givenTarget.Above().IsOpen()
                                    ? m_targetHeld.OpenCopyOf(m_givenTarget)
                                    : m_targetHeld.Open(m_targetPath, OrvaneTargetRules(), reason);
    if (opened.IsFailure()) {
        if (!reason.IsEmpty() && m_loggedTargetRefusal != reason) {
            m_loggedTargetRefusal = reason;
            PatchLogf("OrvaneTask_ApplyFilePatches> the target cannot be opened: %s", reason.GetCString());
        }
        m_targetHeld.Close();
        return m_targetHeld.Above();
    }
    // Root making folders for an installation in a folder of another user makes them that user's.
    struct stat st;
    uid_t owner;
    gid_t group;
    if (fstat(m_targetHeld.Above().GetDescriptor(), &st) == 0 && CXConfinedFolder::GetOwnerToHandOver(st, owner, group))
        m_targetHeld.Above().SetOwnerForCreated(owner, group);
    return m_targetHeld.Above();
}

CXConfinedFolder& OrvaneTask_ApplyFilePatches::TargetFolder()
{
    if (m_targetFolder.IsOpen() || !m_targetPath)
        return m_targetFolder;
    // The target as it was when the run first looked, reached below the folder above it without
    // following any link: a link put at its name or above it is never followed.
    if (!TargetAbove().IsOpen() || !m_targetHeld.ReachTarget() ||
        m_targetFolder.OpenCopyOf(m_targetHeld.Target()).IsFailure())
        return m_targetFolder;  // not there (yet): nothing can be below it
    // Run by root in a folder of another user (the target's owner, else its parent's), what the task
    // makes there is that user's; in a folder of root it stays root's.
    struct stat st;
    uid_t owner;
    gid_t group;
    bool handOver = fstat(m_targetFolder.GetDescriptor(), &st) == 0 &&
                    CXConfinedFolder::GetOwnerToHandOver(st, owner, group);
    if (!handOver && fstat(m_targetHeld.Above().GetDescriptor(), &st) == 0)
        handOver = CXConfinedFolder::GetOwnerToHandOver(st, owner, group);
    if (handOver) {
        PatchLogf("OrvaneTask_ApplyFilePatches> what is made in the target goes to user %u, group %u",
                  static_cast<unsigned>(owner), static_cast<unsigned>(group));
        m_targetFolder.SetOwnerForCreated(owner, group);
    }
    return m_targetFolder;
}

void OrvaneTask_ApplyFilePatches::CloseTargetFolder()
{
    m_targetFolder.Close();
    m_targetHeld.Close();
    m_loggedTargetRefusal.Clear();
}

CXString OrvaneTask_ApplyFilePatches::GetTargetRefusalDetail()
{
    const std::string& path = m_targetFolder.GetFirstRefusedPath();
    if (path.empty())
        return CXString();
    const CXString detail =
        DescribeTargetRefusal("OrvaneTask_ApplyFilePatches::Proc", path.c_str(), m_targetFolder.GetFirstRefusal());
    if (m_loggedTargetRefusal != detail) {
        m_loggedTargetRefusal = detail;
        PatchLog(detail);
    }
    return detail;
}

CXString OrvaneTask_ApplyFilePatches::GetTargetRefusalText()
{
    if (GetTargetRefusalDetail().IsEmpty())
        return CXString();
    return DescribeTargetRefusalForUser(CXFilePath(m_targetFolder.GetFirstRefusedPath().c_str()),
                                        m_targetFolder.GetFirstRefusal());
}

namespace {

bool OpenForReadingBelow(int folderFd, const CXFilePath& folderPath, const CXFilePath& path, CXStreamFile& file,
                         CXResultCode& result)
{
    CXConfinedFolder folder;
    result = folder.OpenCopyOf(folderFd, folderPath);
    if (result.IsFailure()) {
        result = CXResultCode::NotFound;  // no target yet: nothing below it
        return false;
    }
    int fd = -1;
    result = folder.OpenFile(path, O_RDONLY, 0, fd);
    if (result.IsFailure())
        return false;
    if (!file.AdoptDescriptor(fd, CXStreamFile::OPEN_READ)) {
        result = file.GetLastResult();
        return false;
    }
    return true;
}

} // namespace

CXString OrvaneTask_ApplyFilePatches::ComputeTargetFileMD5(const CXFilePath& path, CXResultCode& result)
{
    // Through the task's own target folder (this is the task's thread): a refusal is remembered there
    // and named in the failure.
    CXConfinedFolder& folder = TargetFolder();
    if (!folder.IsOpen()) {
        result = CXResultCode::NotFound;  // no target yet: nothing below it
        return CXString();
    }
    int fd = -1;
    result = folder.OpenFile(path, O_RDONLY, 0, fd);
    if (result.IsFailure())
        return CXString();
    CXStreamFile file;
    if (!file.AdoptDescriptor(fd, CXStreamFile::OPEN_READ)) {
        result = file.GetLastResult();
        return CXString();
    }
    return OrvanePatchData::ComputeFileMD5(file, result);
}

std::function<bool(const CXFilePath&, CXStreamFile&, CXResultCode&)> OrvaneTask_ApplyFilePatches::MakeTargetReader()
{
    CXConfinedFolder& folder = TargetFolder();
    // The descriptor and a path of the reader's own, taken here: the threads never touch the folder.
    const int fd = folder.GetDescriptor();
    const std::string folderPath(folder.GetPath().c_str());
    return [fd, folderPath](const CXFilePath& path, CXStreamFile& file, CXResultCode& result) {
        return OpenForReadingBelow(fd, CXFilePath(folderPath.c_str()), path, file, result);
    };
}

bool OrvaneTask_ApplyFilePatches::OpenDataFileForReading(const CXFilePath& path, CXStreamFile& file)
{
    if (IsBelowTarget(path))
        return OpenFileInTarget(path, O_RDONLY, file);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    return file.AdoptDescriptor(fd, CXStreamFile::OPEN_READ);
}

bool OrvaneTask_ApplyFilePatches::OpenFileInTarget(const CXFilePath& path, int flags, CXStreamFile& file)
{
    CXConfinedFolder& folder = TargetFolder();
    int fd = -1;
    if (!folder.IsOpen() || folder.OpenFile(path, flags, 0, fd).IsFailure())
        return false;
    return file.AdoptDescriptor(fd, flags == O_RDONLY ? CXStreamFile::OPEN_READ
                                                      : CXStreamFile::OPEN_READ | CXStreamFile::OPEN_WRITE);
}

bool OrvaneTask_ApplyFilePatches::IsBelowTarget(const CXFilePath& path) const
{
    const unsigned long length = m_targetPath.Length();
    return length != 0 && path.Length() > length + 1 && strncmp(path.c_str(), m_targetPath.c_str(), length) == 0 &&
           path.c_str()[length] == '/';
}

bool OrvaneTask_ApplyFilePatches::IsFolderInTarget(const CXFilePath& path) { return IsRealFolder(TargetFolder(), path); }

bool OrvaneTask_ApplyFilePatches::EntryExistsInTarget(const CXFilePath& path)
{
    CXConfinedFolder& folder = TargetFolder();
    return folder.IsOpen() && folder.Exists(path);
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
    const int fd = task.TargetFolder().GetDescriptor();
    if (fd < 0) {
        sync();
        return;
    }
    if (syncfs(fd) != 0)
        task.PatchLogf("OrvaneTask_ApplyFilePatches::FinalisePatchOperations> syncfs('%s') failed (errno %d)",
                       target.c_str(), errno);
}

CXFilePath OrvaneTask_ApplyFilePatches::GetTemporaryFolderPath() const
{
    if (!m_targetPath)
        return CXFilePath();
    CXFilePath folder = m_targetPath;
    folder.AddPath(OrvaneInstallationOwnFiles::kStagingFolderName);
    return folder;
}

// The shared work of the two temporary-name operations; with create, the file is made exclusively
// (a name that turns out taken is passed over like one that was seen taken).
static CXFilePath MakeTemporaryName(OrvaneTask_ApplyFilePatches& task, const CXFilePath& forPath, bool create,
                                    int* kept = nullptr)
{
    if (kept)
        *kept = -1;
    const CXFilePath folder = task.GetTemporaryFolderPath();
    if (!folder)
        return CXFilePath();
    CXConfinedFolder& target = task.TargetFolder();
    CXResultCode made = target.MakeFolder(folder, CreationMode(true));
    if (made != CXResultCode::OK && made != CXResultCode::DuplicateNode)
        return CXFilePath();
    if (!IsRealFolder(target, folder)) {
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
            int fd = -1;
            const CXResultCode result = target.OpenFile(candidate, O_RDWR | O_CREAT | O_EXCL, CreationMode(false), fd);
            if (fd >= 0) {
                if (kept)
                    *kept = fd;
                else
                    close(fd);
            } else if (result == CXResultCode::DuplicateNode) {
                continue;
            } else {
                task.PatchLogf("OrvaneTask_ApplyFilePatches::CreateTemporaryFilepathFor> unable to create '%s' (result %d)",
                               candidate.c_str(), result.GetCode());
                return CXFilePath();
            }
        } else if (target.Exists(candidate)) {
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

CXFilePath OrvaneTask_ApplyFilePatches::CreateTemporaryFileFor(const CXFilePath& path, int* fd)
{
    return MakeTemporaryName(*this, path, true, fd);
}

CXFilePath OrvaneTask_ApplyFilePatches::GetHeldDownloadPath() const
{
    const CXFilePath folder = GetTemporaryFolderPath();
    if (!folder || !IsHexMD5(m_dataFileChecksum))
        return CXFilePath();
    CXFilePath path = folder;
    path.AddPath(CXString::Fromf("%s%s%s", kHeldDownloadPrefix, m_dataFileChecksum.GetCString(), kHeldDownloadSuffix));
    return path;
}

CXFilePath OrvaneTask_ApplyFilePatches::OpenHeldDownload(int* fd, long long& held)
{
    *fd = -1;
    held = 0;
    const CXFilePath path = GetHeldDownloadPath();
    if (!path)
        return CXFilePath();
    const CXFilePath folder = GetTemporaryFolderPath();
    CXConfinedFolder& target = TargetFolder();
    const CXResultCode made = target.MakeFolder(folder, CreationMode(true));
    if ((made != CXResultCode::OK && made != CXResultCode::DuplicateNode) || !IsRealFolder(target, folder))
        return CXFilePath();
    int opened = OpenUsableHeldDownload(target, path, true, CreationMode(false));
    if (opened < 0 && target.Exists(path)) {
        // Not one to resume into: it goes as it is (a folder with what it holds, a link as a link) and
        // the download starts over in a file made here. Something put there again meanwhile is
        // judged by the same rule.
        PatchLogf("OrvaneTask_ApplyFilePatches::OpenHeldDownload> '%s' cannot be used: taking it away", path.c_str());
        const CXResultCode removed = IsRealFolder(target, path) ? target.DeleteTree(path) : target.Delete(path);
        if (removed.IsFailure() && removed != CXResultCode::NotFound)
            PatchLogf("OrvaneTask_ApplyFilePatches::OpenHeldDownload> failed to delete (result %d)", removed.GetCode());
        opened = OpenUsableHeldDownload(target, path, true, CreationMode(false));
    }
    struct stat st;
    if (opened < 0 || fstat(opened, &st) != 0) {
        PatchLogf("OrvaneTask_ApplyFilePatches::OpenHeldDownload> '%s' cannot be used", path.c_str());
        if (opened >= 0)
            close(opened);
        return CXFilePath();
    }
    held = static_cast<long long>(st.st_size);
    if (held > 0)
        PatchLogf("OrvaneTask_ApplyFilePatches::OpenHeldDownload> '%s' holds %lld bytes of an earlier run", path.c_str(),
                  held);
    *fd = opened;
    return path;
}

// Makes first and its missing parents, outermost first, recording each folder made. Answers the
// result of making first itself (DuplicateNode when it was there already). Iterative: a path of
// thousands of elements must not exhaust the stack. Folders below the target are made through the
// held target folder; the target and its parents (missing only before an installation makes them)
// by path, each given to the owner of the folder it is made in when root makes it in another
// user's folder.
static CXResultCode MakeMissingFolders(OrvaneTask_ApplyFilePatches& task, CXArray<CXFilePath>& created,
                                       const CXFilePath& first)
{
    // Above the target: through the folder above it, held open (everything above that exists).
    CXConfinedFolder& above = task.TargetAbove();
    auto aboveHolds = [&](const CXFilePath& folder) {
        return above.IsOpen() && CXFilePath::IsPathRelativeTo(folder, above.GetPath()) && !(folder == above.GetPath());
    };
    auto exists = [&](const CXFilePath& folder) {
        if (task.IsBelowTarget(folder))
            return task.EntryExistsInTarget(folder);
        if (aboveHolds(folder))
            return above.Exists(folder);
        return true;  // the folder above and what holds it: there when the run began
    };
    std::vector<CXFilePath> missing;
    for (CXFilePath folder = first; folder && !exists(folder); folder = folder.GetParentPath())
        missing.push_back(folder);
    if (missing.empty())
        return CXResultCode::DuplicateNode;
    CXResultCode result = CXResultCode::OK;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (task.IsBelowTarget(*it)) {
            CXConfinedFolder& folder = task.TargetFolder();
            result = folder.IsOpen() ? folder.MakeFolder(*it, CreationMode(true)) : CXResultCode(CXResultCode::NotFound);
        } else {
            // Given to the owner of the folder above when root makes it in another user's folder.
            result = above.IsOpen() ? above.MakeFolder(*it, CreationMode(true)) : CXResultCode(CXResultCode::NotFound);
            if (result.IsFailure() && above.WasRefused())
                task.PatchLogf("OrvaneTask_ApplyFilePatches> '%s' was not made: a link is in the way", it->c_str());
        }
        if (result == CXResultCode::OK)
            created.Append(*it);
    }
    return result;
}

void OrvaneTask_ApplyFilePatches::MakeParentDirectoriesForPath(const CXFilePath& path)
{
    const CXFilePath parent = path.GetParentPath();
    if (parent)
        (void)MakeMissingFolders(*this, m_createdFolders, parent); // a folder not made shows when the file is opened
}

CXResultCode OrvaneTask_ApplyFilePatches::MakeDirectoryRecorded(const CXFilePath& folder)
{
    CXResultCode result = MakeMissingFolders(*this, m_createdFolders, folder);
    if (result == CXResultCode::DuplicateNode) {
        struct stat st;
        const bool isFolder = IsBelowTarget(folder) ? IsRealFolder(TargetFolder(), folder)
                                                             : stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
        if (isFolder)
            return CXResultCode::OK;
    }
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
        if (!FinaliseRename(record.destinationFilepath, record.sourceFilepath, reverts, backups,
                            record.made ? &record.madeFacts : nullptr)) {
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
        CXConfinedFolder& folder = TargetFolder();
        CXResultCode result =
            IsRealFolder(folder, backup) ? folder.DeleteTree(backup) : DeleteWithAutoRetry(backup);
        if (result.IsFailure())
            PatchLogf("OrvaneTask_ApplyFilePatches::FinalisePatchOperations> failed to delete (result %d)",
                      result.GetCode());
    }
    return true;
}

bool OrvaneTask_ApplyFilePatches::FinaliseRename(const CXFilePath& destinationFilepath,
                                                 const CXFilePath& sourceFilepath, RevertOperationList& reverts,
                                                 CXArray<CXFilePath>& backups, const struct stat* made)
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

    CXConfinedFolder& folder = TargetFolder();
    // A rename that the target folder refuses (a link on its way) fails at once: asking again cannot help.
    auto refused = [&](const CXFilePath& path) {
        if (!folder.WasRefused())
            return false;
        PatchLog(DescribeTargetRefusal("OrvaneTask_ApplyFilePatches::FinaliseRename", path, folder.GetFirstRefusal()));
        return true;
    };
    if (!destinationFilepath) {
        // A deletion: the file moves to a backup, which goes once the whole commit has succeeded.
        if (!EntryExistsInTarget(sourceFilepath)) {
            PatchLogf("OrvaneTask_ApplyFilePatches::FinaliseRename> file was already deleted: %s",
                      sourceFilepath.c_str());
            return true;
        }
        CXFilePath backupLocation;
        for (;;) {
            backupLocation = CreateTemporaryFilepathFor(sourceFilepath);
            if (backupLocation)
                break;
            PatchLogf("OrvaneTask_ApplyFilePatches::FinaliseRename> !backupLocation for %s", sourceFilepath.c_str());
            if (!ShouldRetry(blank, Localised("$orvane_task_retry_create_temporary"), CXString()))
                return false;
        }
        for (;;) {
            CXResultCode result = folder.Rename(backupLocation, sourceFilepath);
            if (result.IsOK())
                break;
            if (refused(sourceFilepath))
                return false;
            CXString error =
                CXLocalisedString(CXString("$orvane_task_failed_move_file"), sourceFilepath, backupLocation);
            CXString detail = CXString::Fromf("OrvaneTask_ApplyFilePatches::FinaliseRename> rename(backupLocation='%s', "
                                              "sourceFilepath='%s') failed with result %d.",
                                              backupLocation.c_str(), sourceFilepath.c_str(), result.GetCode());
            PatchLogf("%s - %s", error.GetCString(), detail.GetCString());
            if (!ShouldRetry(blank, error, CauseText(result, folder.GetLastError())))
                return false;
        }
        backups.Append(backupLocation);
        reverts.Append(RevertOperation{backupLocation, sourceFilepath});
        return true;
    }

    // A replacement or a move: whatever stands at the destination gets a backup first, as a second
    // name where it can, so that the destination is never without a whole file.
    bool linked = false;
    if (EntryExistsInTarget(destinationFilepath)) {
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
            if (!ShouldRetry(blank, error, CXString()))
                return false;
        }
        if (!IsRealFolder(folder, destinationFilepath)) {
            // A second name, never following a link (a link gets a second name itself).
            const CXResultCode result = folder.Link(backupLocation, destinationFilepath);
            if (result.IsOK())
                linked = true;
            else if (refused(destinationFilepath))
                return false;
            else
                PatchLogf("OrvaneTask_ApplyFilePatches::FinaliseRename> link(backupLocation='%s', destinationFilepath='%s') "
                          "failed (result %d); moving it instead",
                          backupLocation.c_str(), destinationFilepath.c_str(), result.GetCode());
        }
        while (!linked) {
            CXResultCode result = folder.Rename(backupLocation, destinationFilepath);
            if (result.IsOK())
                break;
            if (refused(destinationFilepath))
                return false;
            CXString error =
                CXLocalisedString(CXString("$orvane_task_failed_move_file"), destinationFilepath, backupLocation);
            CXString detail = CXString::Fromf("OrvaneTask_ApplyFilePatches::FinaliseRename> rename(backupLocation='%s', "
                                              "destinationFilepath='%s') failed with result %d.",
                                              backupLocation.c_str(), destinationFilepath.c_str(), result.GetCode());
            PatchLogf("%s - %s", error.GetCString(), detail.GetCString());
            if (!ShouldRetry(blank, error, CauseText(result, folder.GetLastError())))
                return false;
        }
        backups.Append(backupLocation);
        reverts.Append(RevertOperation{backupLocation, destinationFilepath});
    }
    for (;;) {
        // A staged file goes into place only while its name still holds the file made there.
        CXResultCode result = made ? folder.RenameMade(destinationFilepath, sourceFilepath, *made)
                                   : folder.Rename(destinationFilepath, sourceFilepath);
        if (result.IsOK())
            break;
        if (refused(made && folder.GetFirstRefusal() == CXConfinedFolder::Refusal::NotTheFileMade ? sourceFilepath
                                                                                                 : destinationFilepath))
            return false;
        CXString error = CXLocalisedString(CXString("$orvane_task_failed_move_file"), sourceFilepath, destinationFilepath);
        CXString detail = CXString::Fromf("OrvaneTask_ApplyFilePatches::FinaliseRename> rename(destinationFilepath='%s', "
                                          "sourceFilepath='%s') failed with result %d.",
                                          destinationFilepath.c_str(), sourceFilepath.c_str(), result.GetCode());
        PatchLogf("%s - %s", error.GetCString(), detail.GetCString());
        if (!ShouldRetry(blank, error, CauseText(result, folder.GetLastError())))
            return false;
    }
    // Over a linked backup, undoing renames the backup back over the new file: moving the new file
    // back to its staged name first would leave the destination empty for a moment.
    if (!linked)
        reverts.Append(RevertOperation{destinationFilepath, sourceFilepath});
    return true;
}

void OrvaneTask_ApplyFilePatches::UndoCleanupOperations(RevertOperationList& reverts)
{
    CXConfinedFolder& folder = TargetFolder();
    for (unsigned long i = reverts.GetCount(); i-- > 0;) {
        const RevertOperation record = reverts[i];
        if (record.movedToFilepath && !EntryExistsInTarget(record.movedToFilepath)) {
            if (record.movedFromFilepath)
                PatchLogf("OrvaneTask_ApplyFilePatches::UndoCleanupOperations> backup file doesn't exist: %s",
                          record.movedToFilepath.c_str());
            continue;
        }
        if (!record.movedFromFilepath) {
            (void)DeleteWithAutoRetry(record.movedToFilepath); // nothing to restore: only logged when busy
            continue;
        }
        if (EntryExistsInTarget(record.movedFromFilepath)) {
            if (SameEntry(folder, record.movedToFilepath, record.movedFromFilepath)) {
                // A backup made as a second name whose file never left its place: only the backup goes.
                PatchLogf("OrvaneTask_ApplyFilePatches::UndoCleanupOperations> deleting: %s",
                          record.movedToFilepath.c_str());
                (void)DeleteWithAutoRetry(record.movedToFilepath); // a backup left behind is only clutter
                continue;
            }
            if (IsRealFolder(folder, record.movedFromFilepath) || IsRealFolder(folder, record.movedToFilepath)) {
                // A rename puts no folder over a file and nothing over a folder with contents: what
                // stands there goes first.
                PatchLogf("OrvaneTask_ApplyFilePatches::UndoCleanupOperations> deleting: %s",
                          record.movedFromFilepath.c_str());
                (void)DeleteWithAutoRetry(record.movedFromFilepath); // the rename below reports what still stands there
            }
        }
        // A file goes back over the file that stands there in one step.
        PatchLogf("OrvaneTask_ApplyFilePatches::UndoCleanupOperations> rename(dst='%s', src='%s')",
                  record.movedFromFilepath.c_str(), record.movedToFilepath.c_str());
        if (folder.Rename(record.movedFromFilepath, record.movedToFilepath).IsFailure())
            PatchLogf("OrvaneTask_ApplyFilePatches::UndoCleanupOperations> rename(dst='%s', src='%s') failed",
                      record.movedFromFilepath.c_str(), record.movedToFilepath.c_str());
    }
    reverts.RemoveAll();
}

void OrvaneTask_ApplyFilePatches::RemoveLeftoversOfEarlierRuns()
{
    const CXFilePath temporary = GetTemporaryFolderPath();
    CXConfinedFolder& folder = TargetFolder();
    if (!temporary || !folder.IsOpen() || !IsRealFolder(folder, temporary))
        return;
    const CXFilePath held = GetHeldDownloadPath();
    // The download this patch resumes stays, when the held-download rule lets this run resume it:
    // anything else at its name (a link, a FIFO, a folder, a second name of another file, a file of
    // somebody else) goes like any other leftover, never followed.
    bool heldUsable = false;
    if (held) {
        const int heldFd = OpenUsableHeldDownload(folder, held, false, 0);
        heldUsable = heldFd >= 0;
        if (heldFd >= 0)
            close(heldFd);
    }
    // Gathered first: the folder is not changed while it is read.
    std::vector<CXFilePath> leftovers;
    int fd = -1;
    if (folder.OpenFolder(temporary, fd).IsOK()) {
        if (DIR* dir = fdopendir(fd)) {
            while (dirent* entry = readdir(dir)) {
                const CXString name(entry->d_name);
                // One of other data is of no use any more.
                if (IsTemporaryName(name) ||
                    (IsHeldDownloadName(name) && !(heldUsable && temporary.GetAddPath(name.GetCString()) == held))) {
                    CXFilePath path = temporary;
                    path.AddPath(entry->d_name);
                    leftovers.push_back(path);
                }
            }
            closedir(dir);
        } else {
            close(fd);
        }
    }
    for (const CXFilePath& path : leftovers) {
        PatchLogf("OrvaneTask_ApplyFilePatches::RemoveLeftoversOfEarlierRuns> deleting: %s", path.c_str());
        // The backup of a deleted folder is a folder; DeleteTree never follows a link out of it.
        CXResultCode result = IsRealFolder(folder, path) ? folder.DeleteTree(path) : DeleteWithAutoRetry(path);
        if (result.IsFailure() && result != CXResultCode::NotFound)
            PatchLogf("OrvaneTask_ApplyFilePatches::RemoveLeftoversOfEarlierRuns> failed to delete (result %d)",
                      result.GetCode());
    }
    // Gone when nothing else is left in it, so that a run that ends early leaves no empty folder.
    if (!leftovers.empty())
        (void)folder.Delete(temporary); // a folder that still holds something stays, as it should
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
