// OrvaneTask_ApplyFilePatches: the task that installs a build into a target folder or patches the
// build that is there, on a thread of its own (named "OrvaneTask_ApplyFilePatches").
//
// The patch page creates it, calls Init with the control and data addresses and SetTaskFilepath with
// the target, which starts the thread: the thread reads the patch control file and waits for
// StartTask. It then checks the target, obtains and verifies the installation data, applies every
// operation with each replacement staged in the target's "patcher-temp" folder, commits the staged
// files with backups (FinalisePatchOperations) or rolls everything back, and ends in state 4 or 5. A
// failed step can be retried through the retry question of OrvaneTask. The task keeps a log in
// memory and writes it to "orvane-log.txt" in the log folder (CXFileSystem::GetLogFolderPath) when the object
// is destroyed.
//
// Guarantees:
//  - Nothing of the target is overwritten or deleted before the commit; a failed commit undoes its
//    own renames, and the rollback then removes every file and folder the task wrote where nothing
//    stood before, so a failed or cancelled patch leaves the target as it was.
//  - Every file of the target is whole at every instant, also when the process is killed at any
//    point: new and edited files are written under staged names in "patcher-temp" and renamed into
//    place at the commit, and a file being replaced keeps its place (its backup is a second name)
//    until the new one is renamed over it. After a kill each path holds its old or its new content.
//  - The same patch run again completes what a killed run left: an operation whose destination
//    already holds the destination checksum is done (in the pre-flight and when applied), one whose
//    source still holds the source checksum is applied. A finished patch run again changes nothing.
//    The next run first removes what a killed run left in "patcher-temp" (staged files, backups, a
//    joined data file, all of which live there under temporary names). A download of data whose
//    checksum the control file gives is kept there under a name made of that checksum
//    ("download-<md5>.part"): a run killed while it downloads leaves it, and the next run of the same
//    patch resumes it with a Range request (a server that answers with the whole body starts it
//    over); the data is then checked as a whole, and a resumed file whose checksum fails is
//    downloaded whole once more. The downloads of other patches go like the other leftovers.
//  - A control file cut short is refused (ReadPatchControlFile), and so is one whose operations
//    leave records of the installation data unread: both before the commit, the target untouched.
//  - Every operation path stays inside the target: ReadPatchConfig refuses the whole control file
//    (before anything changes) when a path is empty where its command needs one, absolute, holds a
//    ".." element, or would pass through a symbolic link out of the target.
//  - Staged files are created exclusively, never through a link; the commit's renames act on names,
//    never on what a link points at; the "patcher-temp" folder must be a real folder. A staged file
//    (and a downloaded or joined data file) is written, read, handed its owner and mode through the
//    descriptor it was made on, never opened by its name again, and the commit renames it only while
//    its name still holds that file (device and inode).
//  - Every path below the target stays on the target's file system: a mount on the way, or a file
//    or folder of another file system, is refused. Run by root, a file of the target with a second
//    name (a hard link) is never opened. Each refusal names what it met (a link, a second name, a
//    mount, a file that is no longer the one made).
//  - Every change in the target (creating, writing, renaming, linking, deleting, making folders,
//    setting modes, in the operations, the commit, its undo and the rollback) goes through the
//    target folder held open for the run (TargetFolder, a CXConfinedFolder): each path is resolved
//    beneath it without following any link. A folder swapped for a link after the checks fails the
//    step that meets it with the path check's text, and the patch rolls back as for any failure;
//    nothing outside the target is touched. This holds for root and for an ordinary user alike.
//  - Run by root in a folder of another user (the target's owner, else its parent's, when not root),
//    every file and folder the task makes gets that user and the folder's group (the unnamed file
//    that holds inflated data while the data file is checked, never linked into the target, stays
//    the process's own); a replaced file
//    keeps the old file's owner and group, and its mode where the operation names none.
//  - The target is opened once per run with no link anywhere on its path (OrvaneTargetFolder), or
//    given so (SetTaskFolder); a missing target and its missing parents are made below the nearest
//    folder above it that exists, held open. A link put at the target's name or above it is never
//    followed. Every file read in the target (the pre-flight's checksums, the "already done"
//    checks, a data file kept there) goes through the target folder, only a regular file and never
//    waiting; a data file elsewhere is opened so too, without following a link at its name.
//  - Permission texts of the control file lose their set-user-id and set-group-id bits when read.
//    Run by root, the task never copies or sets set-id or sticky bits (the log says so when asked),
//    and what it makes is 0755 (folders) and 0644 (files, staged ones from their creation on)
//    whatever its umask, until an operation's permissions name a mode.
//  - The commit flushes the target's file system once before its renames and once after them.
//  - Only the progress record and the log are shared between threads, under m_lock, held only for
//    short copies. (The data stream's read-ahead and the digesting output run helper threads of
//    their own that share nothing but their blocks, and stop before either object is freed; an
//    edit started beside the next operations is rebuilt on a job thread that touches only that
//    edit's source, staged file and held record until the task's thread takes its verdict (a new
//    file checked beside them, only a descriptor of its staged file), and the job threads stop
//    before the run's final phase; the records of a large data file are read over
//    beside the apply on a thread that reads its own descriptor of the data file and shares only its
//    verdict, and it is joined before the commit.) Everything else belongs to the task's thread while
//    it runs; the page changes it only after stopping the thread. The destructor stops the thread
//    before it frees anything.
//
// Not guaranteed: a kill or power loss in the middle of the commit leaves the renames done so far (a
// product of old and new files, each whole); no journal is kept, so it takes running the same patch
// again to finish it. A user who can write in the target can race the task inside it (change what it
// reads, make a step fail); the held target folder keeps the task from being led outside the target,
// not from such a user changing the target.
//
// The class is spread over several files: OrvaneTask_ApplyFilePatches.cpp (the object, its interface,
// the log, the retrying delete, reading the control file and waiting for the release),
// OrvanePatchStaging.cpp (temporary names, created folders, commit, undo, rollback),
// OrvanePatchPathCheck.cpp (the path check) and the files named in the section for the later steps.
#pragma once

#include "concurrency/CXEvent.h"
#include "concurrency/CXMutex.h"
#include "foundation/CXSpinLock.h"
#include "concurrency/CXThread.h"
#include "foundation/CXArray.h"
#include "foundation/CXStringEdit.h"
#include "patch/OrvaneDigestingOutput.h"
#include "patch/OrvaneTargetFolder.h"
#include "patch/OrvaneTargetLock.h"
#include "patch/OrvaneTask.h"
#include "patch/PatchOperation.h"
#include "streams/CXHTTPContext.h"
#include "streams/CXStreamCopy.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamProcessorWrapper.h"
#include "streams/CXURI.h"
#include "system/CXConfinedFolder.h"
#include "system/CXFilePath.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <vector>

class OrvaneTask_ApplyFilePatches : public OrvaneTask, private CXThread {
public:
    // One path that the task wrote, staged or will delete.
    struct CleanupOperation {
        // The file as the task left it (a staged temporary file, a file written in place, or a file
        // to be deleted); empty when the task wrote directly at the destination of an edit-file or
        // move-file operation where nothing stood.
        CXFilePath sourceFilepath;
        // Where the source must end up at the commit; empty when the source is to be deleted.
        CXFilePath destinationFilepath;
        // The rollback leaves the source alone: it is a file of the target (delete-file and
        // delete-folder records), not one the task wrote.
        bool keepOnCancel = false;
        // The source is a file the task made (a staged file): its facts as made (device and inode),
        // which the commit finds at the source's name before it renames it.
        bool made = false;
        struct stat madeFacts = {};
    };
    // One rename that the commit performed.
    struct RevertOperation {
        CXFilePath movedToFilepath;
        // Where the file was before; empty: undoing deletes the file at movedToFilepath.
        CXFilePath movedFromFilepath;
    };
    typedef CXArray<CleanupOperation> CleanupOperationList;
    typedef CXArray<RevertOperation> RevertOperationList;

    OrvaneTask_ApplyFilePatches();
    // Stops the thread (a thread waiting for its release wakes and ends as cancelled), frees the data
    // streams and writes the log.
    ~OrvaneTask_ApplyFilePatches() override;

    // ---- The patch page's interface (main thread) ----

    // Stops the thread if it runs, keeps both addresses and publishes state 1. Called once, before
    // SetTaskFilepath. The data address may be empty (the built-in payload).
    void Init(const CXURI& controlURI, const CXURI& dataURI);
    // Cancels and waits for a running procedure, then starts a fresh run on the target. An empty
    // target (or "/", which is empty without its trailing '/') publishes state 5 and answers false.
    bool SetTaskFilepath(const CXFilePath& target) override;
    // The same with the target already opened and checked (OrvaneTargetFolder::Open): every run works
    // on second descriptors of what it holds, never on the path again.
    bool SetTaskFolder(const OrvaneTargetFolder& target) override;
    // Marks the run as an installation, before SetTaskFilepath or SetTaskFolder: the target must then
    // be missing, empty, or hold nothing but the installation's own files (OrvaneInstallationOwnFiles:
    // what an earlier run, finished or cut short, left); the pre-flight refuses any other entry,
    // naming it.
    void SetInstallation(bool installation) { m_isInstallation = installation; }
    // Told on the task's thread as the commit begins (false: nothing of the target has been renamed
    // yet) and once it is done (true: the target holds the new files, before the clean-up that
    // follows). A process that reports to another one says it there: killed after the commit, the
    // work is done, whatever the clean-up, the log and the end would have said. Set before the start.
    void SetCommitObserver(std::function<void(bool done)> observer) { m_commitObserver = std::move(observer); }
    void StartTask() override;
    void CancelTask() override;
    void GetTaskProgress(ProgressInfo& out) const override;
    void SetRetryResponse(bool retry) override;

    // ---- Operations of the task's thread ----
    // Public so that the steps in the other files and their tests can reach them; the patch page uses
    // only the interface above.

    // The procedure (the thread's body).
    void Proc() override;
    // Reads the control file (asking to retry while it cannot be read) and waits for StartTask. False
    // when the task ended here: the failure is published, state 5.
    bool ReadConfigurationAndWaitForRelease();
    // Reads m_controlURI into m_operations, m_dataFileSize and m_dataFileChecksum (see
    // ReadPatchControlFile), then checks every operation path against m_targetPath: a path that would
    // leave the target empties m_operations and answers AccessDenied, with the reason in
    // m_pathRefusalDetail (empty after any other result, also the web client's AccessDenied). The set-user-id and set-group-id letters are dropped from every
    // destination permission text (PatchOperation::GetPermissionsWithoutSetIDBits).
    [[nodiscard]] CXResultCode ReadPatchConfig();
    // The retry question of OrvaneTask for a failed step of operation (a blank PatchOperation for a
    // step that belongs to no operation).
    bool ShouldRetry(const PatchOperation& operation, const CXString& error, const CXString& detail);
    // Appends the text and a line feed to the log, under m_lock.
    void PatchLog(const CXStringArgument& text);
    void PatchLogf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Publishing: under m_lock, the state, progress and status together.
    void Publish(int32_t state, float progress, const CXString& status);
    // The same, with the error and detail texts.
    void Publish(int32_t state, float progress, const CXString& status, const CXString& error,
                 const CXString& detail);
    // Logs "STATE_FAILED - %s - %s - %s" with the record's status, error and detail as they are.
    void LogStateFailed();
    // Publishes STATE_FAILED with its texts and logs its "STATE_FAILED" line under the same lock: a
    // watcher that sees the state finds the line already in the log.
    void PublishFailed(float progress, const CXString& status, const CXString& error, const CXString& detail);
    // Up to 10 attempts of deleting a file, a link or an empty folder, with a second's pause after
    // each NodeBusy; any other result is answered at once. NotFound when nothing is there. A folder
    // that is not empty answers NodeBusy at once: waiting would not empty it.
    CXResultCode DeleteWithAutoRetry(const CXFilePath& path);

    // ---- Staging, commit and rollback (OrvanePatchStaging.cpp) ----

    // The target folder plus "patcher-temp".
    CXFilePath GetTemporaryFolderPath() const;
    // A free name "temp-%lld-%d.tmp" in the temporary folder (made on demand; it must be a real
    // folder), for a file that stands for path; nothing is created. Empty on failure.
    CXFilePath CreateTemporaryFilepathFor(const CXFilePath& path);
    // The same, but the file is created there, empty, exclusively and never through a link. With fd,
    // the descriptor it was made on (read and write) is the caller's, to write through and close: the
    // file is never opened by its name again. Empty (and fd -1) on failure.
    CXFilePath CreateTemporaryFileFor(const CXFilePath& path, int* fd = nullptr);
    // The name a download of this patch's data is kept under in the temporary folder, from one run to
    // the next: "download-<checksum>.part". Empty when the control file gives no MD5 checksum (32
    // lower-case hex digits) to check the whole file against.
    CXFilePath GetHeldDownloadPath() const;
    // Opens (or makes) that file for reading and writing, never through a link, and resumes into it
    // only when it is a regular file of this process's own with one name, whoever runs the patch:
    // anything else there is taken away (never followed nor truncated through) and the file made
    // afresh. fd receives the descriptor (the caller's), held the bytes it holds already. Empty (fd
    // -1) when there is no such name or no file can be made there: the caller then downloads into a
    // temporary file as before.
    CXFilePath OpenHeldDownload(int* fd, long long& held);
    // Makes the missing folders above path, outermost first, recording each one made in
    // m_createdFolders. A folder that cannot be made is passed over (opening a file in it fails).
    void MakeParentDirectoriesForPath(const CXFilePath& path);
    // MakeParentDirectoriesForPath for the folder itself too: the folder and its missing parents are
    // made and recorded. OK when the folder exists afterwards (DuplicateNode when something else
    // than a folder is there).
    CXResultCode MakeDirectoryRecorded(const CXFilePath& folder);
    // Removes the staged patch logs ("orvane-log.txt.<pid>.tmp") that runs killed while they wrote
    // their log left in this process's log folder; every road calls it at its start, so that a road
    // that writes no patch log (an uninstall) takes them away too.
    static void RemoveLeftoverLogFiles();
    // Removes the temporary folder when it is empty.
    void DeleteTemporaryPatchFilesDirectory();
    // Deletes what a killed run left in the temporary folder: the entries with the names that
    // CreateTemporaryFilepathFor forms (staged files, backups, data files) and the held downloads of
    // other data than this patch's, nothing else. The folder goes too when that empties it.
    void RemoveLeftoversOfEarlierRuns();
    // Takes the target's lock (OrvaneTargetLock) once the target exists; true when it is held or the
    // target is not there yet. False, with the run failed and why, when another task holds it.
    bool TakeTargetLock();
    // Removes the recorded folders, deepest first (those that are empty), and empties the record.
    void DeleteDirectoriesCreatedDuringPatchAttempt();
    // The commit of m_cleanupOperations. False when it gave up; its renames are then undone.
    bool FinalisePatchOperations();
    // Commits one cleanup record. With made, the source is renamed only while it still is that file
    // (device and inode); another file there fails the commit with a refusal.
    bool FinaliseRename(const CXFilePath& destinationFilepath, const CXFilePath& sourceFilepath,
                        RevertOperationList& reverts, CXArray<CXFilePath>& backups, const struct stat* made = nullptr);
    // Undoes a partial commit, last rename first, and empties the list.
    void UndoCleanupOperations(RevertOperationList& reverts);
    // The rollback: deletes what the task wrote, last record first, and empties the list.
    void CancelCleanupOperations(CleanupOperationList& cleanups);

    // ---- The target folder, held open (OrvanePatchStaging.cpp) ----

    // The target folder, opened at its first use in a run (and again while it does not exist yet)
    // and held until the run ends: every change the task makes in the target goes through it, so no
    // path is followed through a link or out of the target. It is closed when the target does not
    // exist. Opened by root in a folder of another user, it hands what it makes to that user.
    CXConfinedFolder& TargetFolder();
    // The folder above the target (its own folder, or for a missing target the nearest that
    // exists), opened with the target's first use with no link anywhere on its path
    // (OrvaneTargetFolder): the target and its missing parents are made through it.
    CXConfinedFolder& TargetAbove();
    // Closes it; a later use opens the target again.
    void CloseTargetFolder();
    // The first path the target folder refused (a link met, or a path out of the target) since the
    // run began, as the path check describes it; empty when none was. Logged once.
    CXString GetTargetRefusalDetail();
    // The same refusal as the user reads it (in words, naming the path), logged as above; empty when
    // none was.
    CXString GetTargetRefusalText();
    // True when path lies below the target (by its text): what TargetFolder reaches.
    bool IsBelowTarget(const CXFilePath& path) const;
    // Whether an entry is at path, judged without following links; nothing is below a missing target.
    bool EntryExistsInTarget(const CXFilePath& path);
    // Whether a real folder (not a link) is at path below the target.
    bool IsFolderInTarget(const CXFilePath& path);
    // Opens an existing file below the target through the target folder into file: flags O_RDONLY for
    // reading, O_RDWR for reading and writing. False when it cannot (a link there is refused).
    bool OpenFileInTarget(const CXFilePath& path, int flags, CXStreamFile& file);
    // The hex MD5 of a file below the target, read through the target folder (a link on the way, a
    // FIFO or a device is refused, never opened), with the results of OrvanePatchData::ComputeFileMD5.
    CXString ComputeTargetFileMD5(const CXFilePath& path, CXResultCode& result);
    // Opens files below the target for reading the same way, from any thread (the digest prefetch's):
    // through second descriptors of the target folder as it is now. NotFound while it is not open.
    std::function<bool(const CXFilePath&, CXStreamFile&, CXResultCode&)> MakeTargetReader();
    // Opens a data file that may lie outside the target for reading: below the target through the
    // target folder, elsewhere without following a link at its name and without waiting; only a
    // regular file.
    bool OpenDataFileForReading(const CXFilePath& path, CXStreamFile& file);

    // ---- The path check (OrvanePatchPathCheck.cpp) ----

    // Checks every path of m_operations against m_targetPath (see CheckPatchOperationPaths). The
    // pre-flight may call it again just before it looks at the target.
    [[nodiscard]] CXResultCode CheckOperationPathsInsideTarget(CXString& detail) const;

    // ---- Later steps: declared here, defined in their own files ----
    // The pre-flight check (OrvanePatchPreflight.cpp). Also fills m_foundInNewForm.
    bool DetermineIfPatchIsViable(CXString& message);
    // Part of it: on a disk that keeps no modes (OrvaneKeptModes, probed on the folder the work writes
    // in), whether the mode that folder shows serves every mode an operation asks; false with the
    // refusal in message when one does not.
    bool ModesCanBeServed(CXString& message);
    // For an installation: whether the target holds nothing but the installation's own files
    // (OrvaneInstallationOwnFiles, the rule the wizard chose the folder by); otherwise foreign names
    // the first other entry (relative).
    bool HoldsOnlyTheInstallationsOwn(CXString& foreign);
    // The free bytes of the file system the run writes on: the one that holds the target folder (and
    // "patcher-temp" in it), or for a missing target the nearest folder above it that exists, asked
    // through the held folder's descriptor (a volume mounted above or below it does not count).
    // ~0 when no folder is held.
    unsigned long long FreeBytesWhereWritten();
    // What the records may still write: those free bytes less the reserve the pre-flight keeps free;
    // kNoRecordLimit (of OrvanePatchData) when no folder is held.
    unsigned long long RoomForRecords();
    // Before the first record is written: whether what the records of the open data file will write
    // (each create-file's declared length, each edit-file's output as its difference describes it)
    // fits RoomForRecords. When the data file is too small to inflate past the room whatever its
    // records declare, the records are not read. When it is so large that reading it over first
    // would nearly double the apply's time, they are not read here either: measureBeside is set, and
    // the apply reads them over beside itself (OrvaneRecordMeasure) while it holds them to the room as
    // it writes them. Otherwise they are read over once, writing nothing.
    // False with message (localised) when they would not fit; true also when the data is damaged
    // (the records' own readers then name the damage). The data file is left at its start.
    // writes, when given, is set to what they write (as far as they were read) when they do not fit.
    bool RecordsFitTheRoom(CXString& message, bool& measureBeside, unsigned long long* writes = nullptr);
    // The refusal of records that write more than the room (writes of them, as far as they were
    // read), as the user reads it in the detail.
    CXString RecordsPastRoomText(unsigned long long writes);
    // The refusal for want of room, as the user reads it, in the user's units: what the work needs
    // (needed, the reserve left out), the reserve the publisher asks to stay free beside it, and
    // what is free.
    static CXString InsufficientSpaceText(unsigned long long needed, unsigned long long free);
    // The same for records that write writes bytes.
    CXString RecordsNeedSpaceText(unsigned long long writes);
    // Answers FreeBytesWhereWritten in tests (null: the file system's own figure).
    static void SetFreeBytesForTesting(const unsigned long long* freeBytes);
    // The largest data file RecordsFitTheRoom reads over itself, in tests (null: the built-in one).
    static void SetMeasuredDataLimitForTesting(const unsigned long long* bytes);
    // False: a larger data file is not read over beside the apply either, in tests (its records are
    // then held to the room only as they are written).
    static void SetMeasureBesideForTesting(bool measured);
    // Applies one operation (staging its result); false when it failed. foundInNewForm: the pre-flight
    // found the destination already holding the destination checksum (checked again here before the
    // operation is passed over). Without it an edit in place is applied, and taken as done only when
    // that fails and the file then proves to hold the destination checksum.
    bool ApplyPatchOperation(const PatchOperation& operation, bool foundInNewForm = false);
    // The same, except that after BeginEditsBeside an edit whose difference record fits in memory is
    // only started: the record is read whole, and the file is rebuilt on a job thread (checksummed as
    // it is written) while the next operations go on; a new file of up to 64 MiB is written and then
    // checked on a job thread. True meanwhile, and the verdict comes from FinishStartedEdits, with the
    // same log lines and failure texts as where it is applied.
    bool StartPatchOperation(const PatchOperation& operation, bool foundInNewForm = false);
    // Makes the job threads for edits started from here on (OrvaneJobThreads).
    void BeginEditsBeside();
    // Takes the verdicts of the started edits, oldest first: all of them with all, else those whose
    // rebuild has ended and the oldest while too many are out or too much data is held. A failed one
    // withdraws its staged file and is logged as a failed operation; false (the patch failed) when
    // its failure is not ignored, the later ones left out.
    bool FinishStartedEdits(bool all);
    // Stops the started edits' rebuilds and waits for them (within one difference record each);
    // their staged files stay recorded for the rollback. Edits are applied in place from then on.
    void EndEditsBeside();
    // The procedure after the release: pre-flight, data file, apply, commit or roll back, final phase.
    // Defined by OrvaneTask_ApplyFilePatches_Procedure.cpp, with the pieces below.
    void RunReleasedPatch();
    // The built-in payload: "patch.bin" in the program's data folder (GetDataFilePath).
    static CXFilePath GetBuiltInDataFilePath();
    // Where segment files are looked for first: the bundle's top folder (X.app for a program in
    // X.app/Contents/MacOS), the data folder of an installed program, else the start-up folder of a
    // program laid out flat.
    static CXFilePath GetBundleTopFolderPath();
    // The download's status: the size in GiB ("%0.1f") from 1 GiB on, else in MiB rounded up.
    static CXString GetDownloadStatusText(int64_t size);
    // The download's progress function: progress = the transfer's fraction, status = the download
    // status plus, after 5 seconds, the rate and the time remaining. Answers false once cancelled.
    CXStreamProgressFunction MakeDownloadProgressFunction(const CXString& status);
    // The segment join's progress function: progress = (base + fraction x weight) / divisor.
    std::function<void(float)> MakeSegmentProgressFunction(uint64_t base, uint64_t weight, uint64_t divisor);
    // Under m_lock sets error and detail (state and status stay), then logs STATE_FAILED.
    void SetFailureTexts(const CXString& error, const CXString& detail);
    // Makes the request the one CancelTask ends (null: none); one made after a cancel ends at once.
    void SetRequestUnderWay(CXHTTPContext* http);
    // The installation data file.
    bool DownloadPatchData(const CXURI& dataURI, const CXFilePath& filepath, const CXStreamProgressFunction& progress,
                           CXStringEdit& error, CXStringEdit& detail, bool resume);
    bool PerformWriteData(CXStreamFile& output, CXString& error);
    // A second descriptor of fd (a file the run made), from its start, adopted by file in mode.
    static bool OpenMadeDataFile(int fd, CXStreamFile& file, unsigned int mode);
    bool PerformBinaryDiff(CXStreamFile& source, CXStreamFile& output);
    bool SkipBinaryDiff();

    // ---- Test seams ----

    // The pause after a busy delete, in place of 1000 ms; 0 restores it.
    static void SetDeleteRetryDelayForTesting(unsigned int milliseconds);
    // Called with the path in place of flushing its file system; an empty function restores flushing.
    static void SetSyncHookForTesting(std::function<void(const char* path)> hook);
    // The points of a run at which the phase hook is called.
    enum class Phase {
        // The pre-flight check passed; nothing has been fetched or staged.
        AfterPreflight,
        // The data stream is open (a measure of its records beside the apply has started); the first
        // operation is next.
        BeforeOperations,
        // Every operation is staged; the commit is next.
        BeforeCommit,
        // A state was published (after the record and its log line are written; on the thread that
        // published it).
        StatePublished,
    };
    // Called on the task's thread at each phase of every run (a test changes the target there as a
    // racing process would); an empty function removes it.
    static void SetPhaseHookForTesting(std::function<void(Phase phase)> hook);
    // Runs the phase hook, if any.
    static void RunPhaseHook(Phase phase);
    // The thread's cancel flag, as CancelTask leaves it (for tests that drive steps directly).
    bool IsCancelled() const { return IsStopRequested(); }

    // ---- Members ----

    // The task lock: guards m_progressInfo and m_log.
    CXSpinLock m_lock;
    // The web request under way on the task's thread (the control file's, the data file's), which
    // CancelTask ends at once wherever it waits: a silent server holds no cancel until its time-out.
    CXMutex m_requestLock;
    CXHTTPContext* m_requestUnderWay = nullptr;
    ProgressInfo m_progressInfo;
    // One line per entry, each ended by a line feed.
    CXStringEdit m_log;
    CXURI m_controlURI;
    // May be empty: the built-in payload.
    CXURI m_dataURI;
    // Why the last read of the control file failed, in the user's words; empty after a read that worked.
    CXString m_controlReadCause;
    // "datafilesize" of the control file (above 0 once read).
    int64_t m_dataFileSize;
    // What the records of the data file may still write while the operations are applied: measured
    // when the applying starts, lowered by what each record writes.
    unsigned long long m_recordRoom = ~0ull;
    // "datafilechecksum" (hex MD5); empty: no checksum check.
    CXString m_dataFileChecksum;
    // Released by StartTask (and by a cancel, so that a waiting thread wakes).
    CXEvent m_startEvent;
    // Without trailing '/'.
    CXFilePath m_targetPath;
    // The inflating stream over m_dataFile through m_zlibDecompressor (while the operations are
    // applied, a read-ahead that inflates on a thread of its own and owns the inflating wrapper).
    // Freed in this order: the stream, the file, the decompressor. A zlib decompressor serves one
    // stream: whoever opens the data stream again (a second run) makes a new one.
    std::unique_ptr<CXStream> m_dataStream;
    std::unique_ptr<CXStreamFile> m_dataFile;
    std::unique_ptr<StreamProcessorZLibDecompress> m_zlibDecompressor;
    // Checksums the files the records write while they are written (on a thread of its own); made
    // with the data stream for applying the operations. Without it the written files are read back.
    std::unique_ptr<OrvaneDigestingOutput> m_outputDigest;
    // The operations of the control file, in file order.
    PatchOperationList m_operations;
    // One record per path the procedure wrote, staged or will delete, in the order applied.
    CleanupOperationList m_cleanupOperations;
    // Folders the procedure created, outermost first.
    CXArray<CXFilePath> m_createdFolders;
    // Why ReadPatchConfig refused the operation paths.
    CXString m_pathRefusalDetail;
    // The same refusal as the user reads it.
    CXString m_pathRefusalText;
    // See TargetFolder.
    CXConfinedFolder m_targetFolder;
    // The target and the folder above it, held for the run (see TargetAbove).
    OrvaneTargetFolder m_targetHeld;
    // Held from the run's first look at an existing target (or from its making) to the run's end.
    OrvaneTargetLock m_targetLock;
    // The descriptor of the downloaded or joined data file this run made, -1 without one: written and
    // read through it, never by name.
    int m_madeDataFd = -1;
    // What SetTaskFolder gave; nothing after SetTaskFilepath.
    OrvaneTargetFolder m_givenTarget;
    // The refusal already logged by GetTargetRefusalDetail.
    CXString m_loggedTargetRefusal;
    // The edits started beside the next operations and their threads (see StartPatchOperation).
    struct StartedEdits;
    struct StartedEditsDeleter {
        void operator()(StartedEdits* edits) const;
    };
    std::unique_ptr<StartedEdits, StartedEditsDeleter> m_startedEdits;
    // One flag per operation of m_operations, set by the pre-flight: the destination already holds
    // the destination checksum (an earlier run of the same patch got this far).
    std::vector<bool> m_foundInNewForm;
    // See SetInstallation.
    bool m_isInstallation = false;
    // See SetCommitObserver.
    std::function<void(bool done)> m_commitObserver;

private:
    // ApplyPatchOperation, or StartPatchOperation with beside.
    bool ApplyOrStartPatchOperation(const PatchOperation& operation, bool foundInNewForm, bool beside);
    // CXThread::Stop that also wakes a thread waiting for its release (it then ends as cancelled).
    void Stop() override;
    // The stop flag, and the end of the web request under way (CancelTask and Stop).
    void RequestStopAndEndTheRequest();
    // The log file, replaced whole through a new file beside it.
    void WriteLogFile();
};
