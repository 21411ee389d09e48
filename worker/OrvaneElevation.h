// OrvaneElevation: the rules by which an instance decides where its work runs (here, or from a copy of
// the program), the copy and its removal, and the check of the worker before pkexec runs it. The
// worker applies them at stage 1; the wizard's side (its start of the worker, its relaunch of a copy,
// ElevateIfNecessary) is app/OrvaneElevation_Wizard.h.
//
// The decision goes by the escalation stage on the command line and, at stage 0, by what the user may
// do (UserCanDoTheWork): a user who can do the work alone does it here, or from a copy the instance
// starts itself at stage 2 (without pkexec), when the program lies inside the target (the
// executable's or its data folder's path begins with the target plus '/'), the run uninstalls, or a
// built-in patch has no data file of its own; the copy deletes itself at its end
// ("--selfdeleteonexit"). Stage 1: as that last case; stage 2 or more: the work runs here. The worker
// itself copies itself at stage 1 where the work would touch the program (OrvaneWorker).
//
// The temporary copy is made in a fresh private folder (mkdtemp, 0700), checked before anything is
// copied into it: root's in a system folder with the sticky bit (or writable by root alone,
// /var/tmp), a user's in the user's runtime folder (XDG_RUNTIME_DIR, else XDG_CACHE_HOME, else
// ~/.cache). Nobody else can swap the program that is then started. Only such a copy deletes itself
// (IsRelaunchCopy); a self-deletion flag given to any other program is ignored.
//
// Whether the process runs as root is asked of the platform (IsRunningAsRoot, whose test seam is
// SetRunningAsRootForTesting), as every road asks it.
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "system/CXFilePath.h"

#include <functional>
#include <vector>

// Makes the folder and every missing folder above it; failures are ignored.
void MakeDirectoryRecursive(const CXFilePath& path);

class OrvaneElevation {
public:
    OrvaneElevation() = delete;

    // Whether the work stays in this instance at this stage (no copy, no relaunch).
    static bool IsWorkHere(int32_t stage, bool isRoot, bool isDataInternalised, const CXFilePath& executable,
                           const CXFilePath& target, bool isUninstall);
    // The data folder of the program at that path: "data" beside it in an application folder, the
    // installation's data folder for an installed one.
    static CXFilePath GetDataFolderOf(const CXFilePath& executable);
    // Whether the executable runs from a relaunch copy that this user made (MakeTemporaryCopy).
    static bool IsRelaunchCopy(const CXFilePath& executable);
    // Whether the program must run from a copy (stage 1 rules).
    static bool NeedsCopy(bool isDataInternalised, const CXFilePath& executable, const CXFilePath& target,
                          bool isUninstall);
    // Whether the invoking user may do the work without administrator rights: the target (for an
    // installation whose folder is still missing, the nearest folder above it that exists; for an
    // uninstall also the folder that holds the target) may be written by them, and every file and
    // folder in it is theirs, every folder writable. Links are not followed; a target that is not a
    // folder answers false. Checked with faccessat for the real user.
    static bool UserCanDoTheWork(const CXFilePath& target, bool isUninstall);
    // Why no rights can help with the work on target: the folder it writes in (the target, or for an
    // installation whose folder is still missing the nearest folder above it that exists; for an
    // uninstall also the folder that holds the target) lies on a file system mounted read-only
    // (statvfs's ST_RDONLY, or a write check that answers EROFS). Empty when it does not. Every road
    // asks it before it decides where the work runs: a read-only disk is said as such, and no
    // administrator is asked for rights that cannot help.
    static CXString ReadOnlyDiskRefusal(const CXFilePath& target, bool isUninstall);
    // The relaunch's own arguments: "--target", the target, "--escalationstage", the next stage,
    // "--start", then the optional three, then "--configfolder" and the folder, when there is one.
    static std::vector<CXString> MakeArguments(const CXFilePath& target, int32_t nextStage, bool selfDelete,
                                               bool launchTarget, bool uninstall, const CXFilePath& configFolder);
    // The whole command line: "pkexec", the executable and the arguments, or the executable alone
    // for a process that needs no pkexec.
    static std::vector<CXString> MakeCommandLine(const CXFilePath& executable, const std::vector<CXString>& arguments,
                                                 bool isRoot);

    // The copy folder inside base: the executable's name without its extension, else
    // "%08x_<name>" (random), else empty with the "path in use" failure.
    static CXFilePath ChooseCopyFolder(const CXFilePath& base, const CXFilePath& executableName);
    // Makes a fresh private folder (mkdtemp, mode 0700) in the copy root (root's: the system folder;
    // a user's: the runtime folder, see above), holds it (HoldCopyLock) and checks what it holds; empty,
    // with the text of the failure, when it cannot be made safe. A folder that another instance's
    // cleanup took before it was held is made afresh.
    static CXFilePath MakeRootOnlyFolder(CXString& failure);
    // Copies the executable and the data folder of its application folder (nothing else of it) into
    // a fresh private folder; answers the copy's executable, or empty with the failure text.
    static CXFilePath MakeTemporaryCopy(const CXFilePath& executable, CXString& failure);
    // Locks the root-only folder base (a shared flock) until this instance ends or locks another one.
    static void HoldCopyLock(const CXFilePath& base);
    // When this instance runs from a relaunch copy: locks the copy's root-only folder the same way
    // until the instance ends (once; later calls do nothing), so that no other instance's cleanup
    // takes the copy while it runs, and the kernel lets go of it however the instance ends.
    static void HoldOwnCopy();
    // Lets go of the lock HoldCopyLock took: the copy this instance made has ended, and a cleanup
    // (RemoveLeftoverCopies) may take what it left.
    static void LetGoOfMadeCopy();
    // Removes the copy this instance made (MakeTemporaryCopy), whatever it holds, once the copy has
    // ended: it is known by the folder held since its making, not by what it holds, which an
    // uninstall's copy may no longer share with this instance's own program (the uninstall removed
    // it). Left while another process holds the folder's lock or runs from inside it, or when its name
    // holds another folder. Lets go of the copy either way (LetGoOfMadeCopy); true when it was removed.
    static bool RemoveMadeCopy();
    // Test seam: lets go of both locks, as the end of a killed instance would.
    static void ReleaseCopyLockForTesting();
    // After a temporary copy deleted its application folder: removes the two folders that
    // MakeTemporaryCopy made around it (the copy folder and the root-only folder) when they are empty
    // and the root-only folder is one of ours ("orvane-" and six characters, directly in the copy
    // root). Anything else is left alone. Answers whether both went.
    static bool RemoveTemporaryCopyFolders(const CXFilePath& executable);
    // Removes the copies that earlier runs, killed before they could delete themselves, left in the
    // copy root: a root-only folder ("orvane-" and six characters) of this user, mode 0700, looked at
    // on what was opened and never followed through a link, that is empty (a run killed as it made
    // it) or holds the copy folder, which holds nothing but (part of) a copy of the application folder
    // of this program or of its partner (the wizard's worker, the worker's wizard: both copy
    // themselves into the same place), its executable, when there, the start of that program's bytes
    // or all of them. A copy whose process lives stays: one locked (flock on the root-only folder,
    // which its maker holds from its making until it ends and the copy from its start, HoldOwnCopy,
    // until it ends), or one a running program was started from; any other goes, however new. First
    // holds the copy this instance runs from (HoldOwnCopy). Answers how many were removed. Every
    // instance calls it in its own copy root at its start (RemoveWhatKilledRunsLeft) and before it
    // decides where the work runs.
    static int RemoveLeftoverCopies();
    // What every start of the wizard and of the worker takes away first, whatever its road then does:
    // the leftover copies (RemoveLeftoverCopies) and the staged patch logs of killed runs
    // (OrvaneTask_ApplyFilePatches::RemoveLeftoverLogFiles), in this process's own places (root's,
    // for a process with root's rights).
    static void RemoveWhatKilledRunsLeft();
    // The same, at the start of each process of root's road before it can refuse or end it: the
    // worker, root's half and the launcher run as root, so that a road run again takes what a killed
    // run of it left though it ends before any worker starts. Root's copies only for a process with
    // root's rights; a worker run by a user takes its own staged logs alone.
    static void RemoveWhatKilledRunsLeftAtRoadStart();
    // The worker's program of the wizard at that path: beside it in an application folder, in the
    // helpers' folder of an installed one (system/CXInstalledLayout.h); and the other way round.
    static CXFilePath GetWorkerPathOf(const CXFilePath& wizard);
    static CXFilePath GetWizardPathOf(const CXFilePath& worker);

    // Whether the worker may be run through pkexec: a regular file, it and every folder above it root's
    // alone (no other user could swap what the administrator's password then runs), and the program
    // that the installed polkit action names. Empty, or why not (a clause fit to follow "cannot ask
    // for administrator rights: ").
    static CXString CheckWorkerForRights(const CXFilePath& worker);

    // --- Test seams ---
    // The folder polkit's actions are read from, in place of /usr/share/polkit-1/actions; empty
    // restores it.
    static void SetPolkitActionsFolderForTesting(const CXFilePath& folder);
    // The folder in which the private copy folder is made, in place of "/var/tmp" (root) or the
    // user's runtime folder; empty restores it. The owner check of that folder is left out when a test sets it.
    static void SetCopyRootForTesting(const CXFilePath& folder);
    // Makes UserCanDoTheWork judge for this user (with its file identity lent to the thread, the
    // group of the same number) in place of the real user; -1 restores the real user.
    static void SetCheckingUserForTesting(int64_t uid);
    // Makes ChooseCopyFolder's random prefix come from this function.
    static void SetRandomForTesting(std::function<uint32_t()> random);
};
