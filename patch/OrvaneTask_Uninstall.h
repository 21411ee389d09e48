// OrvaneTask_Uninstall: the task that removes an installation, on a thread of its own (named
// "OrvaneTask_Uninstall"). It deletes every path that the installation's own list "uninstall.dat"
// names, then the whole target folder, and asks through its progress record whether to try again when
// the folder cannot be deleted. Its texts come from the product's texts, in English where they lack
// one; a result code is told in words.
//
// "uninstall.dat", in the target folder, written by the installer that made the installation: a
// 32-bit big-endian version that must be 0, then length-prefixed strings (one length byte 0 to 254,
// or 0xFF and a 32-bit big-endian length), each the absolute path of a file or empty folder.
//
// The patch page gives the task its target with SetTaskFilepath, starts it with StartTask, copies its
// record with GetTaskProgress every tick and answers its retry question with SetRetryResponse.
//
// Guarantees:
//  - Nothing outside the target folder is deleted, also when folders inside it are swapped for links
//    while the task runs. An empty or relative target, and one that folds to the root folder, is
//    refused (SetTaskFilepath answers false and the task, if started, ends in state 5 without
//    deleting anything). The target folder is opened once (CXConfinedFolder) and every listed path is
//    resolved beneath it without following any link: a listed path is deleted only when, with "."
//    and ".." folded, it lies inside the target and every folder between the target and it is a real
//    folder, not a link, at the moment of the deletion; a link at the listed path is deleted as a
//    link. Other listed paths are skipped and reported. When the target itself is a link, only the
//    link is removed. The target and the folder that holds it are opened once, with no link anywhere on
//    their path (OrvaneTargetFolder), or given so (SetTaskFolder): the whole folder goes through
//    those descriptors, its entries with a walk that never follows a link nor enters another mount,
//    and the folder itself from the folder that holds it, only while that name still is the folder
//    that was opened (device and inode). A folder swapped in at its name or above it meanwhile stays.
//    So does the folder itself once it is moved away from its name (renamed, or moved into another
//    folder): nothing more of it is removed where it went (at most the one entry going as it moved),
//    the task ends saying it was not removed, and root's note of the path goes with that end.
//  - Killed at any point, the folder stays recognisable as the product until it is gone, so that the
//    same uninstall run again finishes it, on any file system: before its first deletion the task
//    makes the removal mark (OrvaneTargetFolder::kRemovalMarkName) in the target, and removes it only
//    once everything else in the folder is gone, just before the folder itself. Run by root, it first
//    notes the removal in root's own record (OrvaneRemovalRecord), which it takes away once the folder
//    is gone: root takes a half-removed folder for the product on that note alone, never on a mark
//    anyone could have left. A note that cannot be made ends the task before anything is removed.
//  - Run by root in a folder of a user's, everything is removed with that user's file identity
//    (OrvaneTargetFolder::TakeFolderOwnersIdentity): nothing the user could not remove.
//  - The task ends in state 4 ("Done.") only when the target folder was deleted; when the user
//    declines the retry question or the task is cancelled while it waits, it ends in state 5 with the
//    question's texts in error and detail.
//  - Only the progress record is shared between threads, under the task lock, held for short copies.
//    The destructor stops the thread (a pending question ends as "no") before anything is freed.
//
// Not guaranteed: a listed path that fails to delete is passed over silently (the deletion of the
// whole folder removes what is left inside the target). A user who owns the target folder can race
// the task inside it.
#pragma once

#include "foundation/CXSpinLock.h"
#include "concurrency/CXThread.h"
#include "foundation/CXResultCode.h"
#include "patch/OrvaneTargetFolder.h"
#include "patch/OrvaneTask.h"
#include "system/CXConfinedFolder.h"
#include "system/CXFilePath.h"

#include <string>
#include <vector>

#include <functional>

class OrvaneTask_Uninstall : public OrvaneTask, private CXThread {
public:
    OrvaneTask_Uninstall();
    // Stops the thread (waits for the procedure to end) before the fields go.
    ~OrvaneTask_Uninstall() override;

    // False, changing nothing, while the thread runs. False for a target that cannot be uninstalled
    // (empty, relative, the root): the stored target is then cleared and state 5 published. Otherwise
    // keeps the target (with "." and ".." folded) and answers true; the thread is not started.
    bool SetTaskFilepath(const CXFilePath& target) override;
    // The same with the target already opened and checked (OrvaneTargetFolder::Open, Use::Uninstall):
    // the task works on second descriptors of what it holds.
    bool SetTaskFolder(const OrvaneTargetFolder& target) override;
    // Starts the thread, which runs Proc.
    void StartTask() override;
    // Sets the stop request while the thread runs; it is looked at while the task waits.
    void CancelTask() override;
    void GetTaskProgress(ProgressInfo& out) const override;
    void SetRetryResponse(bool retry) override;

    // The procedure (the thread's body).
    void Proc() override;

    // The target as it will be used: absolute, "." and ".." folded, no trailing '/', not the root.
    // False (resolved emptied) for a target that is refused.
    static bool ResolveTarget(const CXFilePath& target, CXFilePath& resolved);

    // The outcome's words for entries of other users that root left in the target: the first few
    // named, the rest counted, in one text of the product's language.
    static CXString OthersLeftText(const CXFilePath& target, const std::vector<std::string>& others);
    // Deletes one listed path (a file, a link as a link, or an empty folder) when it lies inside target
    // (a resolved target, see above). AccessDenied, with nothing deleted, for a path that is relative,
    // outside the target, the target itself, or reached through a link or a non-folder; NotFound when
    // nothing is there; otherwise the result of the deletion.
    [[nodiscard]] static CXResultCode DeleteListedPath(const CXFilePath& target, const CXFilePath& path);
    // The same below the target folder held open (opened on the resolved target).
    [[nodiscard]] static CXResultCode DeleteListedPath(CXConfinedFolder& target, const CXFilePath& path);

    // Told on the task's thread as its removal begins (false: root's note made, nothing removed yet)
    // and once the folder is gone from its name (true), before root's note of it goes and before the
    // task's last record: whoever watches a task that is cut short after that knows the product is
    // removed. Set before StartTask.
    void SetRemovalObserver(std::function<void(bool done)> observer) { m_removalObserver = std::move(observer); }

    // The pause before the silent second attempt, in place of 2000 ms; 0 restores it.
    static void SetSecondAttemptDelayForTesting(unsigned int milliseconds);
    // Called on the task's thread once the target folder is open, before the listed paths are
    // deleted (a test changes the target there as a racing process would); empty removes it.
    static void SetBeforeDeletesHookForTesting(std::function<void()> hook);

private:
    // Under the lock: the state, progress and status together.
    void Publish(int32_t state, float progress, const CXString& status);
    // Sleeps for the pause before the second attempt, waking early for a stop request.
    void WaitBeforeSecondAttempt();

    // The installation folder, resolved; empty until SetTaskFilepath.
    CXFilePath m_target;
    // What SetTaskFolder gave; nothing after SetTaskFilepath.
    OrvaneTargetFolder m_givenTarget;
    // The task lock: guards m_progressInfo (and m_target against a SetTaskFilepath while the thread
    // starts).
    CXSpinLock m_lock;
    ProgressInfo m_progressInfo;
    // See SetRemovalObserver.
    std::function<void(bool done)> m_removalObserver;
};
