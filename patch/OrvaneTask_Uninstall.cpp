#include "patch/OrvaneTask_Uninstall.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "foundation/CXStringUtils.h"
#include "patch/OrvaneInstallationOwnFiles.h"
#include "patch/OrvaneRemovalRecord.h"
#include "patch/OrvaneTargetFolder.h"
#include "patch/OrvaneTargetLock.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXScopedFileIdentity.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamer.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

typedef OrvaneTask::ProgressInfo Info;

constexpr unsigned int kSecondAttemptMilliseconds = 2000;
// The pause before the second attempt is slept in slices this long, so a stop request is seen soon.
constexpr unsigned int kPauseSliceMilliseconds = 50;
std::atomic<unsigned int> s_secondAttemptMilliseconds{kSecondAttemptMilliseconds};

std::mutex s_beforeDeletesHookMutex;
std::function<void()> s_beforeDeletesHook;

const char kFailedToDelete[] = "Failed to delete some files.";
const char kInvalidTarget[] = "The folder to uninstall is not valid.";

// The texts the user reads, in the product's language when its texts carry them.
CXString FailedToDeleteText() { return CXLocalisedStringOr("$orvane_task_failed_to_delete", kFailedToDelete); }
CXString InvalidTargetText() { return CXLocalisedStringOr("$orvane_task_uninstall_invalid_target", kInvalidTarget); }
CXString TargetDetailText(const CXFilePath& target)
{
    return CXLocalisedStringOr("$orvane_task_uninstall_target", "Folder: $1", target);
}

// The record of a task that ends before it starts: its target is not one it may work on. The
// caller holds the record's lock.
void RecordInvalidTarget(Info& record, const CXFilePath& target)
{
    record.state = Info::STATE_FAILED;
    record.progress = 1.0f;
    record.status.Clear();
    record.error = InvalidTargetText();
    record.detail = TargetDetailText(target);
}

// The mark that keeps the folder recognisable as the product until nothing else is left in it, then
// each path of the installation's own list. Killed at any point, the uninstall run again finds the
// mark (OrvaneTargetFolder::IsPartlyRemoved) and finishes, whatever of the anchor file and the list
// is gone already. A folder moved away from the target's name meanwhile is left as it is where it
// went: nothing more of it goes (the whole folder's removal then says so).
void MarkAndDeleteListedPaths(OrvaneTargetFolder& held, const CXFilePath& target, const char* mark)
{
    CXConfinedFolder& folder = held.Target();
    if (!folder.IsOpen() || !held.IsAtItsName())
        return;
    // Made new, never through a link, never waiting on a FIFO; one there already is a cut-short run's,
    // and stays until the end.
    int markFd = -1;
    const CXResultCode marked = folder.OpenFile(mark, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK, 0644, markFd);
    if (markFd >= 0)
        close(markFd);
    if (marked.IsFailure() && marked != CXResultCode::DuplicateNode)
        CXDebugPrint("OrvaneTask_Uninstall::Proc> the mark in '%s' cannot be made (result %d)", target.c_str(),
                     marked.GetCode());

    CXStreamFile file;
    int listFd = -1;
    if (folder.OpenFile(OrvaneInstallationOwnFiles::kUninstallListName, O_RDONLY, 0, listFd).IsFailure() ||
        !file.AdoptDescriptor(listFd, CXStreamFile::OPEN_READ))
        return;
    CXStreamer<CXStream, 0> reader(file);
    const uint64_t version = reader.ReadField<4>();
    unsigned long long remaining = 0;
    if (file.GetLastResult().IsOK() && version == 0) {
        while (file.GetRemainingSize(remaining) && remaining > 0) {
            CXString path;
            reader >> path;
            // A damaged list ends here: the string reader stops at the end of the stream.
            if (file.GetLastResult().IsFailure())
                break;
            if (path.IsEmpty())
                continue;
            CXFilePath listed(path);
            if (listed.Resolve() && listed == target.GetAddPath(mark))
                continue; // goes last, with the folder
            if (!held.IsAtItsName())
                break;
            CXResultCode result = OrvaneTask_Uninstall::DeleteListedPath(folder, CXFilePath(path));
            if (result == CXResultCode::AccessDenied)
                CXDebugPrint("OrvaneTask_Uninstall::Proc> '%s' is not inside '%s' (or lies behind a link): kept",
                             path.GetCString(), target.c_str());
        }
    }
    file.Close();
}

} // namespace

OrvaneTask_Uninstall::OrvaneTask_Uninstall() : CXThread(CXString("OrvaneTask_Uninstall")) {}

OrvaneTask_Uninstall::~OrvaneTask_Uninstall()
{
    // A pending retry question sees the stop request and ends as "no".
    CXThread::Stop();
}

CXString OrvaneTask_Uninstall::OthersLeftText(const CXFilePath& target, const std::vector<std::string>& others)
{
    constexpr size_t kNamed = 8;
    std::string names;
    for (size_t i = 0; i < others.size() && i < kNamed; ++i)
        names += (i ? ", '" : "'") + others[i] + "'";
    if (others.size() <= kNamed)
        return CXLocalisedStringOr("$orvane_task_uninstall_left_others",
                                   "$1 was not removed whole: these belong to neither root nor the folder's owner and "
                                   "are left in place: $2.",
                                   target, CXString(names.c_str()));
    // The count belongs to the sentence: a language puts it where its own grammar wants it.
    return CXLocalisedStringOr("$orvane_task_uninstall_left_others_more",
                               "$1 was not removed whole: these belong to neither root nor the folder's owner and "
                               "are left in place: $2 and $3 more.",
                               target, CXString(names.c_str()), static_cast<long long>(others.size() - kNamed));
}

bool OrvaneTask_Uninstall::ResolveTarget(const CXFilePath& target, CXFilePath& resolved)
{
    resolved.Clear();
    CXFilePath path = target;
    // Relative to whatever the working directory is, a target could name anything.
    if (!path.IsAbsolutePath())
        return false;
    // A ".." that climbs above the root is kept by Resolve: refused with everything else it may hide.
    if (!path.Resolve())
        return false;
    path.RemoveTrailingSlash();
    if (!path || path.IsRoot())
        return false;
    resolved = path;
    return true;
}

CXResultCode OrvaneTask_Uninstall::DeleteListedPath(const CXFilePath& target, const CXFilePath& path)
{
    if (!target || !path.IsAbsolutePath())
        return CXResultCode::AccessDenied;
    CXConfinedFolder folder;
    CXResultCode opened = folder.Open(target, true);
    if (opened.IsFailure())
        return opened == CXResultCode::WrongFormat ? CXResultCode(CXResultCode::AccessDenied) : opened;
    return DeleteListedPath(folder, path);
}

CXResultCode OrvaneTask_Uninstall::DeleteListedPath(CXConfinedFolder& target, const CXFilePath& path)
{
    if (!target.IsOpen() || !path.IsAbsolutePath())
        return CXResultCode::AccessDenied;
    CXFilePath resolved = path;
    if (!resolved.Resolve())
        return CXResultCode::AccessDenied;
    resolved.RemoveTrailingSlash();
    if (!CXFilePath::IsPathRelativeTo(resolved, target.GetPath()) || resolved == target.GetPath())
        return CXResultCode::AccessDenied;

    // Every folder on the way is a real folder beneath the target at the moment of the deletion: a
    // link among them, or something else than a folder, keeps the path.
    CXResultCode result = target.Delete(resolved);
    if (target.WasRefused())
        return CXResultCode::AccessDenied;
    if (result.IsFailure() && result != CXResultCode::NotFound) {
        const CXFilePath parent = resolved.GetParentPath();
        struct stat st;
        if (parent != target.GetPath() && target.Stat(parent, st).IsOK() && !S_ISDIR(st.st_mode))
            return CXResultCode::AccessDenied;
    }
    return result;
}

void OrvaneTask_Uninstall::SetSecondAttemptDelayForTesting(unsigned int milliseconds)
{
    s_secondAttemptMilliseconds.store(milliseconds ? milliseconds : kSecondAttemptMilliseconds, std::memory_order_relaxed);
}

void OrvaneTask_Uninstall::SetBeforeDeletesHookForTesting(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(s_beforeDeletesHookMutex);
    s_beforeDeletesHook = std::move(hook);
}

// ---- The patch page's interface ----

bool OrvaneTask_Uninstall::SetTaskFilepath(const CXFilePath& target)
{
    if (IsRunning())
        return false;
    CXFilePath resolved;
    if (!ResolveTarget(target, resolved)) {
        CXDebugPrint("OrvaneTask_Uninstall::SetTaskFilepath> refused target '%s'", target.c_str());
        CXScopeLock<CXSpinLock> guard(m_lock);
        // Cleared, so that a start after the refusal cannot remove an earlier target.
        m_target.Clear();
        RecordInvalidTarget(m_progressInfo, target);
        return false;
    }
    CXScopeLock<CXSpinLock> guard(m_lock);
    m_target = resolved;
    m_givenTarget.Close();
    return true;
}

bool OrvaneTask_Uninstall::SetTaskFolder(const OrvaneTargetFolder& target)
{
    if (IsRunning())
        return false;
    CXFilePath resolved;
    if (!target.GetPath() || !ResolveTarget(target.GetPath(), resolved) || m_givenTarget.OpenCopyOf(target).IsFailure()) {
        m_givenTarget.Close();
        return SetTaskFilepath(CXFilePath());  // refused as an empty target is
    }
    CXScopeLock<CXSpinLock> guard(m_lock);
    m_target = resolved;
    return true;
}

void OrvaneTask_Uninstall::StartTask() { Start(); }

void OrvaneTask_Uninstall::CancelTask()
{
    if (IsRunning())
        RequestStop();
}

void OrvaneTask_Uninstall::GetTaskProgress(ProgressInfo& out) const { CopyProgress(m_lock, m_progressInfo, out); }

void OrvaneTask_Uninstall::SetRetryResponse(bool retry) { AnswerRetryQuestion(m_lock, m_progressInfo, retry); }

void OrvaneTask_Uninstall::Publish(int32_t state, float progress, const CXString& status)
{
    CXScopeLock<CXSpinLock> guard(m_lock);
    m_progressInfo.state = state;
    m_progressInfo.progress = progress;
    m_progressInfo.status = status;
}

void OrvaneTask_Uninstall::WaitBeforeSecondAttempt()
{
    unsigned int left = s_secondAttemptMilliseconds.load(std::memory_order_relaxed);
    while (left > 0 && !IsStopRequested()) {
        unsigned int slice = left < kPauseSliceMilliseconds ? left : kPauseSliceMilliseconds;
        CXThread::Sleep(slice);
        left -= slice;
    }
}

// ---- The task's thread ----

void OrvaneTask_Uninstall::Proc()
{
    Publish(Info::STATE_BUSY, 0.0f, CXLocalisedStringOr("$orvane_task_uninstalling", "Uninstalling\xE2\x80\xA6"));
    CXFilePath target;
    {
        CXScopeLock<CXSpinLock> guard(m_lock);
        target = m_target;
    }
    if (!target) {
        CXScopeLock<CXSpinLock> guard(m_lock);
        RecordInvalidTarget(m_progressInfo, target);
        return;
    }

    // The target folder and the folder that holds it, opened once with no link anywhere on the way
    // (or the descriptors the task was given), held until the end: the listed paths are resolved
    // beneath the target, and the target itself is removed from the folder that holds it. A target
    // that is a link (or not a folder) has no list to read: only the link goes.
    OrvaneTargetFolder held;
    CXString reason;
    CXResultCode opened = m_givenTarget.Above().IsOpen() ? held.OpenCopyOf(m_givenTarget)
                                                         : held.Open(target, OrvaneTargetRules(), reason);
    if (opened.IsFailure() && !held.Above().IsOpen()) {
        CXDebugPrint("OrvaneTask_Uninstall::Proc> '%s' cannot be opened: %s", target.c_str(), reason.GetCString());
        CXScopeLock<CXSpinLock> guard(m_lock);
        RecordInvalidTarget(m_progressInfo, target);
        return;
    }
    CXConfinedFolder& folder = held.Target();
    if (!folder.IsOpen())
        CXDebugPrint("OrvaneTask_Uninstall::Proc> '%s' is not a folder: only it is removed", target.c_str());
    // Nothing is removed while another task works on the folder.
    OrvaneTargetLock lock;
    if (folder.IsOpen() && lock.TryTake(folder.GetDescriptor()) == CXResultCode::NodeBusy) {
        CXDebugPrint("OrvaneTask_Uninstall::Proc> '%s' is busy with another task: nothing removed", target.c_str());
        CXScopeLock<CXSpinLock> guard(m_lock);
        m_progressInfo.state = Info::STATE_FAILED;
        m_progressInfo.progress = 1.0f;
        m_progressInfo.status.Clear();
        // Nothing was tried, so nothing failed to go: the sentence says the folder is in use.
        m_progressInfo.error = CXLocalisedStringOr("$orvane_task_nothing_removed_busy",
                                                   "Nothing was removed: the folder is in use.");
        m_progressInfo.detail = OrvaneTargetLock::GetBusyText();
        return;
    }
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(s_beforeDeletesHookMutex);
            hook = s_beforeDeletesHook;
        }
        if (hook)
            hook();
    }

    // Root notes the removal in its own record before anything goes: once the product's files are
    // gone, that note, which no user can make, is what takes the folder for the product when the
    // same uninstall runs again after a kill (OrvaneTargetFolder::IsPartlyRemoved). Without it a kill
    // would leave a folder nobody can finish: nothing is removed then.
    const char* const mark = OrvaneTargetFolder::kRemovalMarkName;
    if (folder.IsOpen() && IsRunningAsRoot()) {
        int cause = 0;
        const CXResultCode noted = OrvaneRemovalRecord::Note(target, &cause);
        if (noted.IsFailure()) {
            CXDebugPrint("OrvaneTask_Uninstall::Proc> the removal of '%s' cannot be noted in '%s' (result %d, errno %d): "
                         "nothing removed",
                         target.c_str(), OrvaneRemovalRecord::GetFolderPath().c_str(), noted.GetCode(), cause);
            CXScopeLock<CXSpinLock> guard(m_lock);
            m_progressInfo.state = Info::STATE_FAILED;
            m_progressInfo.progress = 1.0f;
            m_progressInfo.status.Clear();
            m_progressInfo.error = CXLocalisedStringOr("$orvane_task_uninstall_not_noted",
                                                       "Nothing was removed: the removal cannot be noted in '$1' ($2).",
                                                       OrvaneRemovalRecord::GetFolderPath(), CXLocalisedCauseText(noted, cause));
            m_progressInfo.detail = TargetDetailText(target);
            return;
        }
    }
    if (m_removalObserver)
        m_removalObserver(false);
    {
        // In a folder of a user's, root removes with that user's rights (and the mark it makes is the
        // user's): nothing the user could not remove.
        bool asOwner = true;
        const auto identity =
            folder.IsOpen() ? OrvaneTargetFolder::TakeFolderOwnersIdentity(folder.GetDescriptor(), asOwner) : nullptr;
        if (asOwner)
            MarkAndDeleteListedPaths(held, target, mark);
        else
            CXDebugPrint("OrvaneTask_Uninstall::Proc> the identity of the owner of '%s' cannot be taken", target.c_str());
    }

    // The whole folder: once more after a pause without asking, then as often as the user wants.
    bool deleted = false;
    for (int attempt = 0;; ++attempt) {
        std::vector<std::string> others;
        bool replaced = false;
        CXResultCode result = held.RemoveTarget(&others, folder.IsOpen() ? mark : nullptr, &replaced);
        if (result.IsOK()) {
            deleted = true;
            if (m_removalObserver)
                m_removalObserver(true);
            if (IsRunningAsRoot())
                OrvaneRemovalRecord::Forget(target); // the folder is gone: nothing is left to finish
            break;
        }
        if (!others.empty()) {
            // Entries of another user, left by root: trying again would leave them again. The outcome
            // names them.
            CXScopeLock<CXSpinLock> guard(m_lock);
            m_progressInfo.error = FailedToDeleteText();
            m_progressInfo.detail = OthersLeftText(target, others);
            break;
        }
        if (replaced) {
            // The folder opened was moved away, or another was put at its name: what stands there now
            // was never checked, and no second try would remove the folder that was. The road ends.
            CXDebugPrint("OrvaneTask_Uninstall::Proc> '%s' was moved away or replaced while it was removed: left",
                         target.c_str());
            // What root's note stood for, the folder this removal began on, is no longer at that path:
            // the note goes, so that nothing put at the path later is taken for it.
            if (IsRunningAsRoot())
                OrvaneRemovalRecord::Forget(target);
            CXScopeLock<CXSpinLock> guard(m_lock);
            m_progressInfo.error = FailedToDeleteText();
            m_progressInfo.detail = CXLocalisedStringOr(
                "$orvane_task_target_replaced",
                "$1 was not removed: while it was being removed, it was moved away or another folder was put at its name.",
                target);
            break;
        }
        CXDebugPrint("OrvaneTask_Uninstall::Proc> unable to delete '%s' (result %d)", target.c_str(), result.GetCode());
        if (attempt == 0) {
            WaitBeforeSecondAttempt();
            continue;
        }
        const CXString error = FailedToDeleteText();
        const CXString detail = CXLocalisedStringOr("$orvane_task_failed_to_delete_detail", "$1 could not be removed: $2.",
                                                    target, CXLocalisedResultText(result));
        if (!AskRetryQuestion(m_lock, m_progressInfo, *this, false, error, detail)) {
            // Cancelled before the question could be asked: the texts still say why it ends.
            CXScopeLock<CXSpinLock> guard(m_lock);
            m_progressInfo.error = error;
            m_progressInfo.detail = detail;
            break;
        }
        CXScopeLock<CXSpinLock> guard(m_lock);
        m_progressInfo.state = Info::STATE_BUSY;
        m_progressInfo.error.Clear();
        m_progressInfo.detail.Clear();
    }

    CXScopeLock<CXSpinLock> guard(m_lock);
    m_progressInfo.progress = 1.0f;
    if (deleted) {
        m_progressInfo.state = Info::STATE_SUCCEEDED;
        m_progressInfo.status = CXLocalisedStringOr("$orvane_task_uninstall_done", "Done.");
    } else {
        // The target is still there: a failure, never "Done.".
        m_progressInfo.state = Info::STATE_FAILED;
        m_progressInfo.status.Clear();
    }
}
