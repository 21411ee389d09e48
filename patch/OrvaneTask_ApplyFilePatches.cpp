#include "patch/OrvaneTask_ApplyFilePatches.h"

#include "foundation/CXDebug.h"
#include "patch/OrvanePatchPathCheck.h"
#include "streams/CXHTTPContext.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <sys/stat.h>

namespace {

constexpr unsigned int kDeleteRetryDelayMilliseconds = 1000;
constexpr int kDeleteAttempts = 10;
std::atomic<unsigned int> s_deleteRetryDelayMilliseconds{kDeleteRetryDelayMilliseconds};

CXString Localised(const char* key) { return CXLocalisedString(CXString(key)); }

// One delete by path, for what does not lie below the target (the target itself, or a folder made
// above it): a symbolic link is removed as a link (the file system's Delete judges a path by what a
// link points at, so it would call a dangling link missing and refuse a link to a folder).
CXResultCode DeleteEntry(const CXFilePath& path)
{
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
        return CXFileSystem::DeletePlainFile(path);
    return CXFileSystem::Delete(path);
}

bool HoldsEntries(DIR* dir)
{
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))))
            return true;
    }
    return false;
}

// A folder that still holds entries: its removal answers NodeBusy (ENOTEMPTY) like a busy file, but
// waiting does not empty it.
bool IsFolderWithEntries(const CXFilePath& path)
{
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    DIR* dir = opendir(path);
    if (!dir)
        return false;
    const bool entries = HoldsEntries(dir);
    closedir(dir);
    return entries;
}

bool IsFolderWithEntries(CXConfinedFolder& folder, const CXFilePath& path)
{
    int fd = -1;
    if (folder.OpenFolder(path, fd).IsFailure())
        return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    const bool entries = HoldsEntries(dir);
    closedir(dir);
    return entries;
}

} // namespace

OrvaneTask_ApplyFilePatches::OrvaneTask_ApplyFilePatches()
    : CXThread(CXString("OrvaneTask_ApplyFilePatches")), m_dataFileSize(0)
{
    // The work gives way to the main (interface) thread, and so do the threads it starts (the digest
    // prefetch, the read-ahead inflater, the digesting output), which inherit its scheduling.
    SetThreadBackground(true);
}

OrvaneTask_ApplyFilePatches::~OrvaneTask_ApplyFilePatches()
{
    // A thread still waiting for its release wakes, sees the cancel flag and ends as cancelled.
    Stop();
    m_dataStream.reset();
    m_outputDigest.reset();
    m_dataFile.reset();
    m_zlibDecompressor.reset();
    WriteLogFile();
}

void OrvaneTask_ApplyFilePatches::Stop()
{
    RequestStopAndEndTheRequest();
    m_startEvent.SetEvent();
    CXThread::Stop();
}

void OrvaneTask_ApplyFilePatches::RequestStopAndEndTheRequest()
{
    if (IsRunning())
        RequestStop();
    CXScopeLock<CXMutex> guard(m_requestLock);
    if (m_requestUnderWay && IsStopRequested())
        m_requestUnderWay->Abort();
}

// ---- The patch page's interface ----

void OrvaneTask_ApplyFilePatches::Init(const CXURI& controlURI, const CXURI& dataURI)
{
    Stop();
    m_startEvent.ClearEvent();
    m_controlURI = controlURI;
    m_dataURI = dataURI;
    Publish(ProgressInfo::STATE_READY, 0.0f, Localised("$orvane_task_loading_installation_data"));
}

bool OrvaneTask_ApplyFilePatches::SetTaskFilepath(const CXFilePath& target)
{
    CancelTask();
    Stop();
    m_startEvent.ClearEvent();

    CXFilePath path = target;
    path.RemoveTrailingSlash();
    // "/" has no text left without its slash: joined to it, every operation path would be taken
    // relative to the working directory. Refused like an empty target.
    if (!path) {
        PublishFailed(1.0f, Localised("$orvane_task_invalid_target"),
                CXLocalisedString(CXString("$orvane_task_invalid_input_filepath"), target), CXString());
        return false;
    }
    m_targetPath = path;
    m_givenTarget.Close();
    CloseTargetFolder();
    Start();
    return true;
}

bool OrvaneTask_ApplyFilePatches::SetTaskFolder(const OrvaneTargetFolder& target)
{
    CancelTask();
    Stop();
    m_startEvent.ClearEvent();
    if (m_givenTarget.OpenCopyOf(target).IsFailure() || !target.GetPath() || target.GetPath().IsRoot()) {
        m_givenTarget.Close();
        Publish(ProgressInfo::STATE_FAILED, 1.0f, Localised("$orvane_task_invalid_target"),
                CXLocalisedString(CXString("$orvane_task_invalid_input_filepath"), target.GetPath()), CXString());
        LogStateFailed();
        return false;
    }
    m_targetPath = target.GetPath();
    CloseTargetFolder();
    Start();
    return true;
}

void OrvaneTask_ApplyFilePatches::StartTask() { m_startEvent.SetEvent(); }

void OrvaneTask_ApplyFilePatches::CancelTask()
{
    RequestStopAndEndTheRequest();
    m_startEvent.SetEvent();
}

void OrvaneTask_ApplyFilePatches::SetRequestUnderWay(CXHTTPContext* http)
{
    CXScopeLock<CXMutex> guard(m_requestLock);
    m_requestUnderWay = http;
    if (http && IsStopRequested())
        http->Abort();
}

void OrvaneTask_ApplyFilePatches::GetTaskProgress(ProgressInfo& out) const { CopyProgress(m_lock, m_progressInfo, out); }

void OrvaneTask_ApplyFilePatches::SetRetryResponse(bool retry) { AnswerRetryQuestion(m_lock, m_progressInfo, retry); }

// ---- The task's thread ----

void OrvaneTask_ApplyFilePatches::Proc()
{
    CXDebugPrint("OrvaneTask_ApplyFilePatches::Proc");
    if (!ReadConfigurationAndWaitForRelease())
        return;
    RunReleasedPatch();
}

bool OrvaneTask_ApplyFilePatches::ReadConfigurationAndWaitForRelease()
{
    Publish(ProgressInfo::STATE_BUSY, 0.0f, Localised("$orvane_task_reading_configuration"));
    for (;;) {
        CXResultCode result = ReadPatchConfig();
        if (result.IsOK())
            break;
        if (result == CXResultCode::WrongFormat) {
            PublishFailed(1.0f, Localised("$orvane_task_newer_patcher_required"), CXString(),
                    CXString());
            return false;
        }
        if (result == CXResultCode::AccessDenied && !m_pathRefusalDetail.IsEmpty()) {
            // A path that leaves the target: nothing has been touched, and asking again cannot help.
            // (The web client answers AccessDenied too, for a server it does not trust: that is
            // asked about like any failed read.)
            PublishFailed(1.0f, CXString(), Localised("$orvane_task_patch_not_viable"), m_pathRefusalText);
            return false;
        }
        // The address is shown and logged without user information and query: they can carry
        // credentials.
        const CXString address = m_controlURI.GetStringForLog();
        PatchLogf("OrvaneTask_ApplyFilePatches::ReadPatchConfig> unable to read '%s' (result %d)",
                  address.GetCString(), result.GetCode());
        // A text cut short may come whole on the next try (a reply cut in transit): asked like any
        // failed read, with the reason in the detail.
        const CXString detail = m_controlReadCause;
        PatchLogf("OrvaneTask_ApplyFilePatches::ReadPatchConfig> %s", detail.GetCString());
        if (result == CXResultCode::DataLost)
            PatchLog("OrvaneTask_ApplyFilePatches::ReadPatchConfig> the control file ends early: it was cut short");
        if (!ShouldRetry(PatchOperation(),
                         CXLocalisedString(CXString("$orvane_task_failed_read_source_data"), address), detail)) {
            Publish(ProgressInfo::STATE_FAILED, 1.0f, CXString());
            return false;
        }
    }

    Publish(ProgressInfo::STATE_READY, 0.0f, Localised("$orvane_task_ready_to_install"));
    m_startEvent.WaitOnEvent();
    if (IsStopRequested()) {
        PublishFailed(1.0f, CXString(), Localised("$orvane_task_patch_cancelled"), CXString());
        return false;
    }
    return true;
}

static bool LocalFileOpens(const CXURI& uri)
{
    CXStreamFile file;
    return file.Open(uri.GetLocalFilePath(), CXStreamFile::OPEN_READ);
}

CXResultCode OrvaneTask_ApplyFilePatches::ReadPatchConfig()
{
    m_pathRefusalDetail.Clear();
    m_pathRefusalText.Clear();
    m_controlReadCause.Clear();
    PatchOperationList operations;
    int64_t dataFileSize = 0;
    CXString dataFileChecksum;
    CXHTTPContext http;
    SetRequestUnderWay(&http);
    CXResultCode result = ReadPatchControlFile(m_controlURI, operations, dataFileSize, dataFileChecksum, &http);
    SetRequestUnderWay(nullptr);
    // Why it could not be read, in the user's words: the request's own failure (a refused certificate,
    // a status, no connection), or what is wrong with the text that came.
    const bool web = !m_controlURI.GetScheme().EqualsCaseInsensitive(CXStringArgument("file"));
    const CXHTTPContext::Failure failure = http.GetLastFailure(result);
    const bool requestFailed =
        web && result.IsFailure() && !(failure.stage == CXHTTPContext::Stage::kStatus &&
                                       (failure.status == 200 || failure.status == 206));
    if (requestFailed)
        m_controlReadCause = CXHTTPContext::DescribeFailure(failure);
    else if (result == CXResultCode::DataLost)
        m_controlReadCause = web ? CXLocalisedStringOr("$orvane_task_source_data_cut",
                                                       "The list of changes arrived incomplete: the transfer broke off.")
                                 : CXLocalisedStringOr("$orvane_task_source_data_file_cut",
                                                       "The list of changes ends early: the file is cut short.");
    else if (result == CXResultCode::BadFormat && (web || LocalFileOpens(m_controlURI)))
        // (A local file that does not open reads as an empty list too: it is not damaged, only not
        // there yet, and is asked about with no cause of its own.)
        m_controlReadCause = CXLocalisedStringOr(
            "$orvane_task_source_data_damaged",
            "The list of changes is damaged: it holds no list of changes, or does not say how large its data is.");
    if (result == CXResultCode::BadFormat || result == CXResultCode::DataLost) {
        // The version was accepted: the list of an earlier read goes, so no operation is listed twice.
        m_operations.RemoveAll();
        return result;
    }
    if (result.IsFailure())
        return result;

    CXString detail;
    CXFilePath refused;
    bool unusableName = false;
    if (CheckPatchOperationPaths(m_targetPath, operations, detail, &refused, &unusableName).IsFailure()) {
        m_operations.RemoveAll();
        m_pathRefusalDetail = detail;
        m_pathRefusalText = DescribePatchPathRefusalForUser(refused, unusableName);
        PatchLog(detail);
        return CXResultCode::AccessDenied;
    }
    for (unsigned long index = 0; index < operations.GetCount(); ++index) {
        PatchOperation& operation = operations[index];
        CXString permissions = PatchOperation::GetPermissionsWithoutSetIDBits(operation.destinationPermissions);
        if (permissions != operation.destinationPermissions) {
            PatchLogf("OrvaneTask_ApplyFilePatches::ReadPatchConfig> operation %lu: set-id bits dropped from '%s'",
                      index + 1, operation.destinationPermissions.GetCString());
            operation.destinationPermissions = permissions;
        }
    }
    m_operations = operations;
    m_dataFileSize = dataFileSize;
    m_dataFileChecksum = dataFileChecksum;
    return CXResultCode::OK;
}

CXResultCode OrvaneTask_ApplyFilePatches::CheckOperationPathsInsideTarget(CXString& detail) const
{
    return CheckPatchOperationPaths(m_targetPath, m_operations, detail);
}

bool OrvaneTask_ApplyFilePatches::ShouldRetry(const PatchOperation& operation, const CXString& error,
                                              const CXString& detail)
{
    const bool ignoreFailure = (operation.flags & PatchOperation::FLAG_IGNORE_FAILURE) != 0;
    return AskRetryQuestion(m_lock, m_progressInfo, *this, ignoreFailure, error, detail);
}

void OrvaneTask_ApplyFilePatches::PatchLog(const CXStringArgument& text)
{
    CXScopeLock<CXSpinLock> guard(m_lock);
    m_log.Add(text);
    m_log.Add('\n');
}

void OrvaneTask_ApplyFilePatches::PatchLogf(const char* format, ...)
{
    CXStringEdit line;
    va_list args;
    va_start(args, format);
    line.Addv(format, args);
    va_end(args);
    PatchLog(line);
}

void OrvaneTask_ApplyFilePatches::Publish(int32_t state, float progress, const CXString& status)
{
    {
        CXScopeLock<CXSpinLock> guard(m_lock);
        m_progressInfo.state = state;
        m_progressInfo.progress = progress;
        m_progressInfo.status = status;
    }
    RunPhaseHook(Phase::StatePublished);
}

void OrvaneTask_ApplyFilePatches::Publish(int32_t state, float progress, const CXString& status,
                                          const CXString& error, const CXString& detail)
{
    {
        CXScopeLock<CXSpinLock> guard(m_lock);
        m_progressInfo.state = state;
        m_progressInfo.progress = progress;
        m_progressInfo.status = status;
        m_progressInfo.error = error;
        m_progressInfo.detail = detail;
    }
    RunPhaseHook(Phase::StatePublished);
}

void OrvaneTask_ApplyFilePatches::PublishFailed(float progress, const CXString& status, const CXString& error,
                                                const CXString& detail)
{
    // The line is made outside the spin lock; only the appends and the record's fields are inside.
    CXStringEdit line;
    line.Addf("STATE_FAILED - %s - %s - %s\n", status.GetCString(), error.GetCString(), detail.GetCString());
    {
        CXScopeLock<CXSpinLock> guard(m_lock);
        m_log.Add(line);
        m_progressInfo.state = ProgressInfo::STATE_FAILED;
        m_progressInfo.progress = progress;
        m_progressInfo.status = status;
        m_progressInfo.error = error;
        m_progressInfo.detail = detail;
    }
    RunPhaseHook(Phase::StatePublished);
}

void OrvaneTask_ApplyFilePatches::LogStateFailed()
{
    ProgressInfo record;
    GetTaskProgress(record);
    PatchLogf("STATE_FAILED - %s - %s - %s", record.status.GetCString(), record.error.GetCString(),
              record.detail.GetCString());
}

CXResultCode OrvaneTask_ApplyFilePatches::DeleteWithAutoRetry(const CXFilePath& path)
{
    // Below the target, through the held target folder: never through a link, never outside.
    const bool below = IsBelowTarget(path);
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        CXResultCode result;
        bool entries;
        if (below) {
            CXConfinedFolder& folder = TargetFolder();
            result = folder.IsOpen() ? folder.Delete(path) : CXResultCode(CXResultCode::NotFound);
            entries = result == CXResultCode::NodeBusy && IsFolderWithEntries(folder, path);
        } else {
            result = DeleteEntry(path);
            entries = result == CXResultCode::NodeBusy && IsFolderWithEntries(path);
        }
        if (result != CXResultCode::NodeBusy || entries)
            return result;
        PatchLogf("DeleteWithAutoRetry> node busy while deleting '%s' (retry: %d)", path.c_str(), attempt);
        CXThread::Sleep(s_deleteRetryDelayMilliseconds.load(std::memory_order_relaxed));
    }
    return CXResultCode::NodeBusy;
}

void OrvaneTask_ApplyFilePatches::SetDeleteRetryDelayForTesting(unsigned int milliseconds)
{
    s_deleteRetryDelayMilliseconds.store(milliseconds ? milliseconds : kDeleteRetryDelayMilliseconds,
                                         std::memory_order_relaxed);
}

namespace {

// The log's staged file: "orvane-log.txt.<process id>.tmp" (and "orvane-log.txt.tmp", the one name
// earlier versions used).
constexpr char kLogStagePrefix[] = "orvane-log.txt.";
constexpr char kLogStageSuffix[] = ".tmp";

// Removes the log's staged files of runs that were killed while they wrote it: the old fixed name,
// and a name whose process is gone. A process that still runs keeps its own.
void RemoveLeftoverLogFilesIn(const CXFilePath& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    const size_t prefix = strlen(kLogStagePrefix), suffix = strlen(kLogStageSuffix);
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        bool leftover = name == "orvane-log.txt.tmp";
        if (!leftover && name.size() > prefix + suffix && name.compare(0, prefix, kLogStagePrefix) == 0 &&
            name.compare(name.size() - suffix, suffix, kLogStageSuffix) == 0) {
            const std::string digits = name.substr(prefix, name.size() - prefix - suffix);
            if (digits.size() < 10 && digits.find_first_not_of("0123456789") == std::string::npos) {
                const pid_t pid = static_cast<pid_t>(atol(digits.c_str()));
                leftover = pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
            }
        }
        if (leftover && unlinkat(dirfd(dir), name.c_str(), 0) != 0)
            CXDebugPrint("~OrvaneTask_ApplyFilePatches> the leftover '%s' in '%s' stays (errno %d)", name.c_str(),
                         folder.c_str(), errno);
    }
    closedir(dir);
}

} // namespace

void OrvaneTask_ApplyFilePatches::RemoveLeftoverLogFiles()
{
    // Where there is no log folder there is nothing to remove, and none is made for it.
    const CXFilePath folder = CXFileSystem::FindLogFolderPath();
    if (folder)
        RemoveLeftoverLogFilesIn(folder);
}

void OrvaneTask_ApplyFilePatches::WriteLogFile()
{
    const CXFilePath folder = CXFileSystem::GetLogFolderPath();
    if (!folder) {
        // Without the private folder the name would land in the working directory or a shared one.
        CXDebugPrint("~OrvaneTask_ApplyFilePatches> no private log folder: the patch log is not written");
        return;
    }
    CXFilePath path = folder;
    path.AddPath("orvane-log.txt");
    CXDebugPrint("~OrvaneTask_ApplyFilePatches> writing patch logs to %s", path.c_str());

    // Written beside and renamed into place: the new file is created exclusively (never through a
    // link), and the rename replaces whatever has the name without following it. Its name carries
    // this process's id, so that what a killed run left is told from what a running one writes.
    RemoveLeftoverLogFilesIn(folder);
    const CXFilePath staged =
        CXFileSystem::CreateUniqueFileName(folder, CXString::Fromf("%s%d%s", kLogStagePrefix, static_cast<int>(getpid()), kLogStageSuffix), true);
    if (!staged) {
        CXDebugPrint("~OrvaneTask_ApplyFilePatches> unable to create a file in '%s'", folder.c_str());
        return;
    }
    CXStreamFile file;
    bool written = false;
    if (file.Open(staged, CXStreamFile::OPEN_WRITE)) {
        (void)file.Write(m_log.GetBuffer(), m_log.GetLength()); // a short write shows in the last result
        file.Close();
        written = file.GetLastResult().IsOK();
    }
    if (!written || CXFileSystem::Rename(path, staged).IsFailure()) {
        CXDebugPrint("~OrvaneTask_ApplyFilePatches> unable to write '%s' (result %d)", path.c_str(),
                     file.GetLastResult().GetCode());
        (void)CXFileSystem::DeletePlainFile(staged); // the half-made file is ours; the failure is printed above
    }
}
