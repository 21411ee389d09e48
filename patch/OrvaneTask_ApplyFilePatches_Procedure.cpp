// The procedure of OrvaneTask_ApplyFilePatches after its release (the control file has been read and
// StartTask has been called): the pre-flight check, the installation data (a local file, a download
// with resume, the built-in payload or its joined segments) and its checks, applying the operations,
// the commit or the rollback, and the final phase. Also the download and segment progress functions.
//
// Every failure before the operations leaves the target as it was (apart from the target folder and
// its parents, made before the data is fetched, which stay when the run ends before the final phase).
// From the data check on, every failure goes through the final phase, which rolls back what the
// operations wrote and removes the folders the run made, so the target is as before the patch.
//
// Choices made here beyond the plain steps:
//  - A run that succeeded forgets its cleanup records and created folders once they are committed, so
//    a later run of the same task object can never roll back files of an earlier, finished patch.
//  - The data stream and file are closed in the final phase before a downloaded or joined data file
//    is deleted.
//  - Sums of efforts saturate and count negative efforts as 0: a control file cannot make the
//    progress run backwards or divide by zero.
//  - Addresses are shown and logged without their user information and query.
//  - A data file already on disk is hashed on a thread of its own during the pre-flight; its result
//    is taken at the data check, so states, texts and log lines come in the same order as when it is
//    hashed there.
//  - A downloaded or joined data file gets a temporary name in "patcher-temp", not a name beside the
//    target: a run killed while it downloads or joins leaves it where the next run removes it (with
//    the staged files and backups of that run), and never touches a file of the same name that
//    somebody else keeps beside the target. A download of data with a checksum is kept under a name
//    of that checksum instead, so that the next run of the same patch resumes it rather than
//    fetching gigabytes anew; it is checked as a whole like any other data file.
//  - While the operations are applied, the data is inflated ahead on a thread of its own into fixed
//    blocks (OrvaneReadAheadStream, 4 MiB), and each file a record writes is checksummed while it is
//    written, on another (OrvaneDigestingOutput), instead of being read back. The blocks are enough
//    that the inflating goes on while the task's thread ends one file (waiting for its digest) and
//    makes the next. The records, their bytes and the data stream's failures come
//    exactly as from the inflating wrapper, so every state, text and log line is the same; memory
//    stays these blocks whatever the patch's size.
//  - An edited file whose difference record is small (up to 4 MiB, 16 MiB held in all) is rebuilt on a
//    job thread (OrvaneJobThreads, one fewer than the processors this process may use, 7 at most):
//    the task's thread reads the record whole and goes on to the next operations while the file is
//    rebuilt and checksummed as it is written. A new file of up to 64 MiB is written by the task's
//    thread and checked on a job thread, read back through its own descriptor while it is still in
//    memory, so the task's thread goes straight on to the next record and the new files' digests
//    run on several cores; a larger one is checksummed as it is written, on the digesting output's
//    thread. The verdicts are taken in the order of the operations, as soon as they are ready and at
//    the latest before the commit (or when too many are out: four a thread). A failed one is
//    withdrawn and logged as an operation that failed where it was applied, with the same texts; a
//    failure that is not ignored stops the patch, stops the other rebuilds within one difference
//    record and rolls back, and a cancel does the same. The log lines of such a verdict may come
//    after the next operations' first lines. The inflating, which sets the pace, then never waits
//    for an edited file's reading, writing and digest.
//  - A data file hashed during the pre-flight is also inflated from then on, through a second reading
//    of the same open file (the same device and inode), on a thread of its own: what does not fit
//    the read-ahead's blocks is put aside in an unnamed file in the target (up to 128 MiB not yet
//    read back: the inflating goes on while the operations read it back, so it never waits for the
//    digest or for them), which never has a name, so nothing of it shows and a killed run leaves
//    nothing of it. The operations read that stream only when the digest of this very file
//    matched; otherwise it is dropped unread. The procedure's states, texts and log lines are those
//    of inflating after the check, but the inflating (which sets the pace of new files) no longer
//    waits for the digest. The unnamed file is only made when the target's file system has room for
//    it on top of what the pre-flight asks for, so it never makes the pre-flight refuse.
//  - The data is inflated without zlib's Adler-32 check of the inflated bytes: the trailer it
//    compares is never asked for by a read that could fail on it (see the apply step), so the check
//    only cost time. The trailer is still read, so the stream ends at the same byte.
//  - The records of a data file too large to read over before the apply (OrvanePatchPreflight.cpp)
//    are read over beside it, on a core the apply leaves idle (OrvaneRecordMeasure), against the same
//    room the apply holds them to as it writes them: a verdict that they pass it fails the patch at
//    the next operation, with the pre-flight's text, often long before the apply has written up to
//    the room. It is taken for the last time before the commit.
//  - Before the commit, the data stream must be at its end: records that no operation read mean that
//    the control file lists fewer operations than the data was made for (an operation list cut
//    short), and the patch fails with the target untouched.

#include "patch/OrvaneTask_ApplyFilePatches.h"

#include "foundation/CXDebug.h"
#include "patch/OrvaneDigestPrefetch.h"
#include "patch/OrvanePatchData.h"
#include "patch/OrvanePatchSegments.h"
#include "patch/OrvaneReadAheadStream.h"
#include "patch/OrvaneRecordMeasure.h"
#include "system/CXApplicationFolders.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"
#include "system/CXInstalledLayout.h"
#include "system/CXLocalisedString.h"
#include "system/CXMessageDigest.h"
#include "system/CXSystemCall.h"
#include "foundation/CXTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

typedef OrvaneTask::ProgressInfo Info;

CXString Localised(const char* key) { return CXLocalisedString(CXString(key)); }

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > ~0ull - a ? ~0ull : a + b; }

uint64_t Effort(const PatchOperation& operation)
{
    return operation.estimatedEffort > 0 ? static_cast<uint64_t>(operation.estimatedEffort) : 0;
}

constexpr int64_t kOneGiB = 1073741824;
constexpr int64_t kOneMiB = 1048576;

// How many inflated bytes not yet read back the data may hold aside on disk (from while its MD5 is
// being taken until the operations have caught up with the inflating): more than the inflating
// makes while one thread takes the MD5 of the data (it inflates at about half that pace), so that it
// never waits for the digest.
constexpr unsigned long long kEarlySpillLimit = 128ull << 20;
// The inflated data held ahead of the operations, in blocks of 256 KiB: enough that the inflating
// goes on while the task's thread finishes one file (waiting for its digest) and makes the next. (The
// digesting output keeps its few blocks: more of them only let its bytes fall out of the processor's
// cache before they are hashed, which cost more than the waits they spared.)
constexpr unsigned int kDataBlocks = 16;
// The pre-flight's free-space reserve (OrvanePatchPreflight.cpp), on top of twice the efforts.
constexpr uint64_t kFreeSpaceReserve = 100000000ull;

// Opens path for reading into file when it is the very file open at hashedFd (the same device and
// inode): a second reading of the file whose MD5 is being taken, with a position of its own.
bool OpenSameFileAgain(const CXFilePath& path, int hashedFd, CXStreamFile& file)
{
    struct stat hashed, opened;
    if (hashedFd < 0 || fstat(hashedFd, &hashed) != 0)
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    if (fstat(fd, &opened) != 0 || opened.st_dev != hashed.st_dev || opened.st_ino != hashed.st_ino) {
        close(fd);
        return false;
    }
    return file.AdoptDescriptor(fd, CXStreamFile::OPEN_READ);
}

// True when the file system of folderFd has room for the spill on top of what the pre-flight asks for
// (twice the efforts and its reserve): the spill fills while the pre-flight looks at the free space,
// and must never be what makes it refuse.
bool RoomForSpill(int folderFd, const PatchOperationList& operations)
{
    uint64_t efforts = 0;
    for (unsigned long i = 0; i < operations.GetCount(); ++i)
        efforts = SaturatingAdd(efforts, Effort(operations[i]));
    const uint64_t wanted =
        SaturatingAdd(SaturatingAdd(SaturatingAdd(efforts, efforts), kFreeSpaceReserve), kEarlySpillLimit + kOneMiB);
    struct statvfs fs;
    return folderFd >= 0 && fstatvfs(folderFd, &fs) == 0 &&
           static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize >= wanted;
}

// An unnamed file in folder (held open as folderFd) for the inflated bytes put aside: it never has a
// name, so nothing of it shows in the folder, and it goes when closed or when the process dies. -1
// when the file system makes none.
int OpenSpillFile(int folderFd)
{
#ifdef O_TMPFILE
    return folderFd < 0 ? -1 : openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    (void)folderFd;
    return -1;
#endif
}

// The data file is read from start to end, by the digest and by the inflating: the kernel is asked to
// read ahead further than it would for reads it cannot foresee, so neither waits for the disk. Only a
// hint: a failure changes nothing.
void ReadsFromStartToEnd(CXStreamFile& file)
{
    const int fd = file.GetDescriptor();
    if (fd >= 0)
        (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

} // namespace

CXFilePath OrvaneTask_ApplyFilePatches::GetBuiltInDataFilePath()
{
    // Shipped with the program's other data files, and found where they are: "data" in an application
    // folder (the build tree, the demo, a copy the program makes of itself, which takes its data
    // folder along), the installation's data folder for an installed program.
    return GetDataFilePath("patch.bin");
}

CXFilePath OrvaneTask_ApplyFilePatches::GetBundleTopFolderPath()
{
    CXFilePath folder = CXFileSystem::GetApplicationFilePath();
    (void)folder.StripRightElement(); // the executable's own name
    if (folder.IsExt(".app/Contents/MacOS")) {
        (void)folder.StripRightElement(); // MacOS
        (void)folder.StripRightElement(); // Contents
        return folder;
    }
    // Installed under a prefix, what was shipped with the program lies in its data folder, not among
    // the other programs in <prefix>/bin.
    CXInstalledFolders installed;
    if (CXGetInstalledFolders(CXFileSystem::GetApplicationFilePath(), installed))
        return installed.data;
    // Laid out flat, the program's folder (less a developer build folder) holds its data: that is the
    // top of what was shipped.
    return GetApplicationStartupDirectory();
}

CXString OrvaneTask_ApplyFilePatches::GetDownloadStatusText(int64_t size)
{
    if (size >= kOneGiB) {
        const double gib = static_cast<double>(size) / static_cast<double>(kOneGiB);
        return CXLocalisedString(CXString("$orvane_task_downloading_installation_data_gib"), CXLocalisedDecimal(gib, 1));
    }
    // Rounded up: a few bytes are still "1 MiB" to download. A size of 0 or less (unknown) shows 0.
    const long long mib = size > 0 ? static_cast<long long>((size + (kOneMiB - 1)) / kOneMiB) : 0;
    return CXLocalisedString(CXString("$orvane_task_downloading_installation_data_mib"), mib);
}

CXStreamProgressFunction OrvaneTask_ApplyFilePatches::MakeDownloadProgressFunction(const CXString& status)
{
    return [this, status](const CXStreamProgressCallbackData& data) {
        // The texts are made before the lock is taken: the lock is held only for the assignment.
        CXStringEdit text;
        text.Add(CXStringArgument(status));
        const double elapsed = static_cast<double>(CXTime::GetTimestamp() - data.m_startTime) / 1000.0;
        if (elapsed > 5.0) {
            const double kibPerSecond = static_cast<double>(data.m_bytesDone) / 1024.0 / elapsed;
            if (kibPerSecond > 512.0) {
                text.Add(CXStringArgument(CXLocalisedString(CXString("$orvane_task_rate_mib"),
                                                            CXLocalisedDecimal(kibPerSecond / 1024.0, 1))));
            } else {
                text.Add(CXStringArgument(
                    CXLocalisedString(CXString("$orvane_task_rate_kib"), static_cast<long long>(kibPerSecond))));
            }
            if (!data.m_indeterminate && data.m_fraction > 0.0f) {
                const double remaining = elapsed / static_cast<double>(data.m_fraction) - elapsed;
                if (remaining > 3540.0) {
                    const long long hours = static_cast<long long>(remaining / 3600.0 + 0.5);
                    text.Add(CXStringArgument(hours < 2 ? Localised("$orvane_task_hour_remain")
                                                        : CXLocalisedString(CXString("$orvane_task_hours_remain"), hours)));
                } else if (remaining > 59.0) {
                    const long long minutes = static_cast<long long>(remaining / 60.0 + 0.5);
                    text.Add(CXStringArgument(minutes < 2
                                                  ? Localised("$orvane_task_minute_remain")
                                                  : CXLocalisedString(CXString("$orvane_task_minutes_remain"), minutes)));
                } else {
                    text.Add(CXStringArgument(Localised("$orvane_task_seconds_remain")));
                }
            }
        }
        const CXString line(text);
        {
            CXScopeLock<CXSpinLock> guard(m_lock);
            m_progressInfo.progress = data.m_fraction;
            m_progressInfo.status = line;
        }
        return !IsStopRequested();
    };
}

std::function<void(float)> OrvaneTask_ApplyFilePatches::MakeSegmentProgressFunction(uint64_t base, uint64_t weight,
                                                                                      uint64_t divisor)
{
    return [this, base, weight, divisor](float fraction) {
        const double value = divisor ? (static_cast<double>(base) + static_cast<double>(fraction) * static_cast<double>(weight)) /
                                           static_cast<double>(divisor)
                                     : 0.0;
        CXScopeLock<CXSpinLock> guard(m_lock);
        m_progressInfo.progress = static_cast<float>(value);
    };
}

void OrvaneTask_ApplyFilePatches::SetFailureTexts(const CXString& error, const CXString& detail)
{
    {
        CXScopeLock<CXSpinLock> guard(m_lock);
        m_progressInfo.error = error;
        m_progressInfo.detail = detail;
    }
    LogStateFailed();
}

bool OrvaneTask_ApplyFilePatches::TakeTargetLock()
{
    CXConfinedFolder& folder = TargetFolder();
    if (m_targetLock.IsHeld() || !folder.IsOpen())
        return true;
    const CXResultCode taken = m_targetLock.TryTake(folder.GetDescriptor());
    if (taken.IsOK())
        return true;
    PatchLogf("OrvaneTask_ApplyFilePatches::Proc> the target cannot be locked for this run (%s)", taken.GetName());
    PublishFailed(1.0f, CXString(), Localised("$orvane_task_invalid_target"),
                  taken == CXResultCode::NodeBusy ? OrvaneTargetLock::GetBusyText() : CXLocalisedResultText(taken));
    return false;
}

namespace {

// The descriptor a data file of the run's own was made on (the task's m_madeDataFd), closed at every
// way out.
struct MadeDataFile {
    int& fd;
    ~MadeDataFile() { Close(); }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    // A second descriptor of it, from its start, into file: the file is never opened by its name.
    bool Open(CXStreamFile& file, unsigned int mode) const { return OrvaneTask_ApplyFilePatches::OpenMadeDataFile(fd, file, mode); }
};

} // namespace

bool OrvaneTask_ApplyFilePatches::OpenMadeDataFile(int fd, CXStreamFile& file, unsigned int mode)
{
    const int again = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (again < 0 || lseek(again, 0, SEEK_SET) != 0) {
        if (again >= 0)
            close(again);
        return false;
    }
    return file.AdoptDescriptor(again, mode);
}

void OrvaneTask_ApplyFilePatches::RunReleasedPatch()
{
    // The target folder is held for the run (opened at its first use) and let go at every way out.
    struct TargetFolderRelease {
        OrvaneTask_ApplyFilePatches& task;
        ~TargetFolderRelease()
        {
            task.CloseTargetFolder();
            task.m_targetLock.Release();
        }
    } release{*this};
    CloseTargetFolder();
    m_targetLock.Release();
    // Whatever an earlier run left is not this run's to commit or roll back.
    m_cleanupOperations.RemoveAll();
    // Another task at work on the target refuses this run before it looks at anything there: what is
    // in "patcher-temp" may be that task's.
    if (!TakeTargetLock())
        return;
    // What a killed run left in "patcher-temp" is of no use to this one.
    RemoveLeftoversOfEarlierRuns();

    // ---- The pre-flight check ----
    Publish(Info::STATE_BUSY, 0.0f, Localised("$orvane_task_checking_target"));
    // A data file that is already on disk (a local address or the built-in payload) is hashed on a
    // thread of its own while the pre-flight runs: the pre-flight does not need it. The file opened
    // here is the one that is checked and then read, so the bytes checked are the bytes applied; the
    // result is only taken at the data check below, in its place in the procedure. The prefetch is
    // declared after the file, so that it lets go of the file (cancelled within one read) before the
    // file closes on any early return.
    std::unique_ptr<CXStreamFile> prefetchFile;
    CXFilePath prefetchPath;
    unsigned long long prefetchLength = 0;
    // The data inflated while it is being hashed (see below), declared so that the stream goes
    // before the file it reads and the file before the decompressor.
    std::unique_ptr<StreamProcessorZLibDecompress> earlyDecompressor;
    std::unique_ptr<CXStreamFile> earlyFile;
    std::unique_ptr<CXStream> earlyStream;
    OrvaneDigestPrefetch dataPrefetch;
    if (!m_dataFileChecksum.IsEmpty()) {
        if (m_dataURI.IsEmpty())
            prefetchPath = GetBuiltInDataFilePath();
        else if (m_dataURI.GetScheme().EqualsCaseInsensitive(CXStringArgument("file")))
            prefetchPath = m_dataURI.GetLocalFilePath();
        if (prefetchPath) {
            prefetchFile.reset(new CXStreamFile());
            if (OpenDataFileForReading(prefetchPath, *prefetchFile)) {
                ReadsFromStartToEnd(*prefetchFile);
                prefetchLength = prefetchFile->GetSize();
                // A size that the check refuses needs no digest.
                if (m_dataFileSize <= 0 || static_cast<long long>(prefetchLength) == m_dataFileSize) {
                    (void)dataPrefetch.AddStream(prefetchFile.get(), prefetchLength);  // job 0
                    dataPrefetch.Start(1);
                    // Inflating the data sets the pace of the operations, and it may begin while the
                    // file is hashed, as long as nothing of it is used before the digest matched: a
                    // second reading of the same file is inflated ahead on a thread of its own, what
                    // does not fit its blocks put aside in an unnamed file in the target. The
                    // operations take it only when the digest of this very file matched; otherwise it
                    // is dropped unread, and no byte of it was ever used.
                    earlyFile.reset(new CXStreamFile());
                    if (OpenSameFileAgain(prefetchPath, prefetchFile->GetDescriptor(), *earlyFile)) {
                        ReadsFromStartToEnd(*earlyFile);
                        const int folder = TargetFolder().GetDescriptor();
                        const int spill = RoomForSpill(folder, m_operations) ? OpenSpillFile(folder) : -1;
                        if (spill >= 0) {
                            earlyDecompressor.reset(new StreamProcessorZLibDecompress());
                            (void)earlyDecompressor->SkipChecksumCheck();  // as for the data stream below
                            earlyStream.reset(new OrvaneReadAheadStream(
                                std::unique_ptr<CXStream>(
                                    new CXStreamProcessorWrapper(earlyFile.get(), earlyDecompressor.get(), nullptr)),
                                spill, kEarlySpillLimit, OrvaneReadAheadStream::kDefaultBlockSize, kDataBlocks));
                        }
                    }
                    if (!earlyStream)
                        earlyFile.reset();
                }
            }
        }
    }
    CXString reason;
    if (!DetermineIfPatchIsViable(reason)) {
        PublishFailed(1.0f, CXString(), Localised("$orvane_task_patch_not_viable"), reason);
        return;
    }
    RunPhaseHook(Phase::AfterPreflight);

    // ---- The target folder and its missing parents ----
    CXFilePath inside = m_targetPath;
    inside.AddPath("dummy.txt");
    MakeParentDirectoriesForPath(inside);
    // A target made just now is locked before anything is written into it.
    if (!TakeTargetLock())
        return;

    // ---- Where the installation data comes from ----
    CXFilePath dataFile = GetBuiltInDataFilePath();
    bool ours = false;
    // A downloaded or joined data file is written and read through the descriptor it was made on.
    MadeDataFile made{m_madeDataFd};
    made.Close();
    // The digest of a resumed download, taken once it was complete and found matching.
    CXString resumedDigest;
    // What a downloaded or joined data file stands for, in the log.
    CXFilePath dataFileName = m_targetPath;
    dataFileName.AddPath("patch.bin");
    if (!m_dataURI.IsEmpty()) {
        if (m_dataURI.GetScheme().EqualsCaseInsensitive(CXStringArgument("file"))) {
            dataFile = m_dataURI.GetLocalFilePath();
            if (!dataFile || !CXFileSystem::Exists(dataFile)) {
                PublishFailed(0.0f, CXString(),
                        CXLocalisedString(CXString("$orvane_task_missing_data"), m_dataURI.GetStringForLog()), CXString());
                return;
            }
        } else {
            // ---- The download ----
            const CXString status = GetDownloadStatusText(m_dataFileSize);
            Publish(Info::STATE_PROGRESS, 0.0f, status);
            // A download this patch's earlier run left (killed while it downloaded) is resumed.
            long long held = 0;
            dataFile = OpenHeldDownload(&made.fd, held);
            if (!dataFile)
                dataFile = CreateTemporaryFileFor(dataFileName, &made.fd);
            if (!dataFile) {
                PublishFailed(0.0f, CXString(),
                        CXLocalisedString(CXString("$orvane_task_failed_to_create_temp_under"), GetTemporaryFolderPath()),
                        CXString());
                return;
            }
            ours = true;
            const CXStreamProgressFunction progress = MakeDownloadProgressFunction(status);
            // False when the download failed for good and the run is over (the failure published).
            auto download = [&](bool resume) {
                for (;;) {
                    CXStringEdit error;
                    CXStringEdit detail;
                    if (DownloadPatchData(m_dataURI, dataFile, progress, error, detail, resume))
                        return true;
                    // Cancelled (also through the progress function): the question answers "no" at once.
                    // The error says why in words; the technical detail is in the log already.
                    if (!ShouldRetry(PatchOperation(), CXString(error), CXString())) {
                        // The state last: a watcher that sees it finds the partial file gone.
                        PatchLog("Deleting downloaded installation data file.");
                        CXResultCode deleted = DeleteWithAutoRetry(dataFile);
                        if (deleted.IsFailure() && deleted != CXResultCode::NotFound)
                            PatchLogf("Failed to delete patch installation file (result %d.)", deleted.GetCode());
                        DeleteTemporaryPatchFilesDirectory();
                        Publish(Info::STATE_FAILED, 1.0f, CXString());
                        return false;
                    }
                    resume = true;
                }
            };
            // More than the announced size is not a beginning of this data.
            const bool resumed = held > 0 && (m_dataFileSize <= 0 || held <= m_dataFileSize);
            if (resumed)
                PatchLogf("Resuming the download after the %lld bytes an earlier run left.", held);
            if (!download(resumed))
                return;
            if (resumed) {
                // The bytes of the earlier run are only as good as the whole file: one that does not
                // match its checksum is downloaded whole once more, and checked again below.
                CXStreamFile whole;
                CXResultCode read;
                const CXString digest = made.Open(whole, CXStreamFile::OPEN_READ)
                                            ? OrvanePatchData::ComputeFileMD5(whole, read)
                                            : CXString();
                whole.Close();
                if (digest == m_dataFileChecksum) {
                    resumedDigest = digest;
                } else {
                    PatchLog("The resumed download does not match its checksum: downloading it whole.");
                    if (!download(false))
                        return;
                }
            }
        }
    }

    // ---- Preparing the data ----
    Publish(Info::STATE_PROGRESS, 0.0f, Localised("$orvane_task_checking_payload_data"));
    uint64_t total = 0;
    for (unsigned long i = 0; i < m_operations.GetCount(); ++i)
        total = SaturatingAdd(total, Effort(m_operations[i]));
    if (total == 0)
        total = 1;
    uint64_t done = 0;
    bool failed = false;

    // Only the built-in payload can be missing here: it may ship as segments.
    if (!CXFileSystem::Exists(dataFile)) {
        Publish(Info::STATE_PROGRESS, 0.0f, Localised("$orvane_task_copying_payload_data"));
        const CXFilePath joined = CreateTemporaryFileFor(dataFileName, &made.fd);
        if (!joined) {
            SetFailureTexts(CXLocalisedString(CXString("$orvane_task_failed_to_create_temp_under"), GetTemporaryFolderPath()),
                            CXString());
            failed = true;
        } else {
            dataFile = joined;
            ours = true;
            // The joining counts as the first third of the bar.
            const uint64_t half = total / 2;
            const uint64_t grown = SaturatingAdd(total, half);
            if (!CopyMultipartDataToFilepath(
                    joined, GetBundleTopFolderPath(), CXString(), MakeSegmentProgressFunction(0, half, grown),
                    [&made](const CXFilePath&, CXStreamFile& file) {
                        return made.Open(file, CXStreamFile::OPEN_READ | CXStreamFile::OPEN_WRITE);
                    })) {
                SetFailureTexts(CXLocalisedString(CXString("$orvane_task_failed_copying_payload_data"), joined), CXString());
                failed = true;
            }
            done = half;
            total = grown;
        }
    }

    // ---- Checking the data file ----
    // The digest computed during the pre-flight, when it was of this very file.
    bool prefetched = false;
    CXString prefetchedDigest;
    if (!failed && dataPrefetch.GetCount() != 0 && dataFile == prefetchPath) {
        CXResultCode ignored;  // a stream job answers its failure as an empty digest
        prefetched = dataPrefetch.Take(0, prefetchedDigest, ignored);
    }
    dataPrefetch.Cancel();  // the thread has let go of the file from here on
    // The data inflated while it was hashed is taken when the digest of this very file matched.
    bool takeEarlyStream = false;
    if (!failed) {
        m_dataStream.reset();
        CXString error;
        bool open;
        if (prefetched) {
            m_dataFile = std::move(prefetchFile);
            open = true;
        } else {
            m_dataFile.reset(new CXStreamFile());
            open = ours ? made.Open(*m_dataFile, CXStreamFile::OPEN_READ) : OpenDataFileForReading(dataFile, *m_dataFile);
            if (open)
                ReadsFromStartToEnd(*m_dataFile);
        }
        prefetchFile.reset();
        if (!open) {
            error = CXLocalisedString(CXString("$orvane_task_install_failed_read_src_data"), dataFile);
        } else {
            const long long size = static_cast<long long>(m_dataFile->GetSize());
            if (m_dataFileSize > 0 && size != m_dataFileSize) {
                error = CXLocalisedString(CXString("$orvane_task_install_failed_wrong_size"),
                                          static_cast<long long>(m_dataFileSize), size);
            } else if (!m_dataFileChecksum.IsEmpty()) {
                Publish(Info::STATE_BUSY, 0.0f, Localised("$orvane_task_checking_payload_data"));
                CXString digest;
                if (prefetched && static_cast<unsigned long long>(size) == prefetchLength) {
                    digest = prefetchedDigest;
                    takeEarlyStream = earlyStream != nullptr;
                } else if (!resumedDigest.IsEmpty()) {
                    digest = resumedDigest; // of this very file, read through its own descriptor
                } else {
                    if (prefetched) {
                        // The file changed size since it was hashed: hash it afresh, as it is now.
                        (void)m_dataFile->Seek(0);  // a failed move gives no digest, which never matches
                        m_dataFile->ResetLastResult();
                    }
                    digest = CXMessageDigest::CreateHexMD5(m_dataFile.get(), static_cast<unsigned long long>(size));
                }
                if (digest.IsEmpty() || digest != m_dataFileChecksum) {
                    error = Localised("$orvane_task_installation_data_checksum");
                } else {
                    (void)m_dataFile->Seek(0); // a failed move shows as a broken data stream at the first record
                    // The digest may have read up to the end: the records are read afresh from here.
                    m_dataFile->ResetLastResult();
                }
            }
        }
        if (!error.IsEmpty()) {
            SetFailureTexts(error, CXString());
            m_dataFile.reset();
            failed = true;
        }
    }
    // ---- What the records write, against the room ----
    // The pre-flight counted the control file's estimate; the records' own sizes are known only now.
    // Refused here, before a byte of any of them is written.
    bool measureBeside = false;
    if (!failed) {
        CXString pastRoom;
        unsigned long long writes = 0;
        if (!RecordsFitTheRoom(pastRoom, measureBeside, &writes)) {
            SetFailureTexts(RecordsNeedSpaceText(writes), pastRoom);
            failed = true;
        }
    }

    if (failed || !takeEarlyStream) {
        // Not of use: dropped unread (its thread stops within one block, its unnamed file goes).
        earlyStream.reset();
        earlyFile.reset();
        earlyDecompressor.reset();
    }

    // ---- Applying the operations ----
    if (!failed) {
        if (takeEarlyStream) {
            // The same bytes, inflated from the start of the same file, partly inflated already.
            m_zlibDecompressor = std::move(earlyDecompressor);
            m_dataFile = std::move(earlyFile);
            m_dataStream = std::move(earlyStream);
        } else {
            // A zlib decompressor serves one stream: a fresh one for every run.
            m_zlibDecompressor.reset(new StreamProcessorZLibDecompress());
            // The records are read by their lengths, and the stream's Adler-32 trailer is only reached by
            // the one-byte read that looks for records left over, which answers no byte whether the
            // trailer matches or not: its check decides nothing here, but costs a few per cent of the
            // inflating, which sets the pace of new files. Each record's bytes keep their own MD5 check.
            (void)m_zlibDecompressor->SkipChecksumCheck();  // false: zlib keeps checking, nothing else changes
            // The inflater reads the file 64 KiB at a time, straight past the file stream's own cache.
            // Inflated ahead on a thread of its own, into a few fixed blocks, while this thread writes
            // and the digesting output checksums what it writes on a third: the records, their bytes and
            // the data stream's failures come exactly as from the inflating wrapper itself.
            m_dataStream.reset(new OrvaneReadAheadStream(std::unique_ptr<CXStream>(
                new CXStreamProcessorWrapper(m_dataFile.get(), m_zlibDecompressor.get(), nullptr)),
                OrvaneReadAheadStream::kDefaultBlockSize, kDataBlocks));
        }
        m_outputDigest.reset(new OrvaneDigestingOutput());
        m_recordRoom = RoomForRecords();
        // The records of a data file too large to read over first are read over beside the apply,
        // against the same room: a verdict that they pass it stops the apply at its next look.
        std::unique_ptr<OrvaneRecordMeasure> measure;
        if (measureBeside)
            measure.reset(new OrvaneRecordMeasure(m_dataFile->GetDescriptor(), m_operations, m_foundInNewForm,
                                                  m_recordRoom, [this](const CXString& line) { PatchLog(line); }));
        auto measuredPastRoom = [&]() {
            unsigned long long writes = 0;
            if (!measure || !measure->IsPastRoom(writes))
                return false;
            PatchLog("OrvaneTask_ApplyFilePatches::Proc> the records write more than the room: patch failed");
            SetFailureTexts(RecordsNeedSpaceText(writes), RecordsPastRoomText(writes));
            return true;
        };
        RunPhaseHook(Phase::BeforeOperations);
        // Edited files are rebuilt on job threads while the next records are inflated and written.
        BeginEditsBeside();
        Publish(Info::STATE_PROGRESS, 0.0f, Localised("$orvane_task_installing"));
        for (unsigned long i = 0; i < m_operations.GetCount(); ++i) {
            const PatchOperation& operation = m_operations[i];
            if (IsStopRequested()) {
                PatchLog("OrvaneTask_ApplyFilePatches::Proc> patch cancelled by user");
                failed = true;
                break;
            }
            if (measure) {
                measure->ApplyReached(i);
                if (measuredPastRoom()) {
                    failed = true;
                    break;
                }
            }
            if (!StartPatchOperation(operation, i < m_foundInNewForm.size() && m_foundInNewForm[i])) {
                if ((operation.flags & PatchOperation::FLAG_IGNORE_FAILURE) == 0) {
                    PatchLog("OrvaneTask_ApplyFilePatches::Proc> (patch failed)");
                    failed = true;
                    break;
                }
                PatchLog("OrvaneTask_ApplyFilePatches::Proc> (failure ignored)");
            }
            // The verdicts of the edits started earlier that are ready (a failure stops the patch as
            // soon as it is known), and of the oldest while too many are out.
            if (!FinishStartedEdits(false)) {
                failed = true;
                break;
            }
            done = SaturatingAdd(done, Effort(operation));
            const float fraction = static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
            CXScopeLock<CXSpinLock> guard(m_lock);
            m_progressInfo.progress = fraction;
        }
        // Every started edit's verdict before the commit; after a failure or a cancel they are
        // stopped instead, and the rollback deletes their staged files.
        if (!failed && !FinishStartedEdits(true))
            failed = true;
        // The last of them may have finished after the last operation's look at a cancel.
        if (!failed && IsStopRequested()) {
            PatchLog("OrvaneTask_ApplyFilePatches::Proc> patch cancelled by user");
            failed = true;
        }
        EndEditsBeside();
        // The measure's verdict is taken before anything is committed; the apply has gone through
        // every record by now, so it has nothing more to add.
        if (measure) {
            measure->Stop();
            if (!failed && measuredPastRoom())
                failed = true;
            measure.reset();
        }

        // ---- Every record read ----
        if (!failed) {
            char extra = 0;
            if (m_dataStream->Read(&extra, 1) != 0) {
                PatchLog("OrvaneTask_ApplyFilePatches::Proc> the installation data holds records that no operation read");
                SetFailureTexts(Localised("$orvane_task_failed_unable_read_installation_data"),
                                CXLocalisedStringOr("$orvane_task_unread_records",
                                                    "The list of changes names fewer changes than the data holds."));
                failed = true;
            }
        }

        // ---- The commit ----
        if (!failed) {
            RunPhaseHook(Phase::BeforeCommit);
            Publish(Info::STATE_BUSY, 1.0f, Localised("$orvane_task_finalising_installation"));
            if (m_commitObserver)
                m_commitObserver(false);
            if (!FinalisePatchOperations()) {
                PatchLog("OrvaneTask_ApplyFilePatches::Proc> failed to finalise patch");
                SetFailureTexts(Localised("$orvane_task_failed_unable_move_final"), CXString());
                failed = true;
            } else if (m_commitObserver) {
                m_commitObserver(true);
            }
        }
    }

    // A step whose path met a link, or would have left the target, says so: that is why it failed.
    if (failed) {
        const CXString refusal = GetTargetRefusalText();
        if (!refusal.IsEmpty())
            SetFailureTexts(Localised("$orvane_task_patch_not_viable"), refusal);
    }

    // ---- The final phase ----
    Publish(Info::STATE_BUSY, 1.0f, Localised(failed ? "$orvane_task_rolling_back" : "$orvane_task_cleaning_up"));
    // Closed before a data file of ours is deleted.
    m_dataStream.reset();
    m_outputDigest.reset();
    m_dataFile.reset();
    made.Close();
    if (failed) {
        PatchLogf("OrvaneTask_ApplyFilePatches::Proc> rolling back %d changes",
                  static_cast<int>(m_cleanupOperations.GetCount()));
        CancelCleanupOperations(m_cleanupOperations);
    } else {
        // Committed: nothing of it may be undone by a later run.
        m_cleanupOperations.RemoveAll();
    }
    // A data file of ours lies in the temporary folder: it goes first.
    if (ours) {
        PatchLogf("Deleting downloaded installation data file: %s", dataFile.c_str());
        CXResultCode deleted = DeleteWithAutoRetry(dataFile);
        if (deleted != CXResultCode::OK)
            PatchLogf("Failed to delete patch installation file (result %d.)", deleted.GetCode());
    }
    DeleteTemporaryPatchFilesDirectory();
    if (failed)
        DeleteDirectoriesCreatedDuringPatchAttempt();
    else
        m_createdFolders.RemoveAll();
    CXSystemCall::RefreshIconImageForFileAtPath(m_targetPath);
    Publish(failed ? Info::STATE_FAILED : Info::STATE_SUCCEEDED, 1.0f, CXString());
}
