// OrvaneTask: the interface through which the patch page drives a long patch job (install or patch a
// target, uninstall it, apply one difference stream) that runs on a thread of its own, and
// OrvaneTask::ProgressInfo, the record through which the task tells the page what it is doing.
//
// The page calls every operation on the main thread and reads nothing of the task but the record,
// copied with GetTaskProgress once per idle tick. A concrete task derives publicly from OrvaneTask
// and non-publicly from CXThread; it keeps a CXSpinLock (the task lock) that guards its record, and
// its thread's stop request is its cancel flag.
//
// The retry question: when a step fails on the task's thread, AskRetryQuestion publishes state 6 with
// the error and detail texts and polls the record every 100 ms until the page answers through
// SetRetryResponse (AnswerRetryQuestion) or the task is cancelled; it then puts back the state the
// record had before. The lock is never held while the thread sleeps.
//
// Guarantees: a copy of the record taken by GetTaskProgress is one consistent step (state, progress
// and texts are written together under the lock). Not guaranteed: a time-out on the question; it
// waits for the user as long as the user takes.
#pragma once

#include "foundation/CXSpinLock.h"
#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "system/CXFilePath.h"

#include <cstdint>

class CXThread;
class OrvaneTargetFolder;

class OrvaneTask {
public:
    struct ProgressInfo {
        // States: the numbers are part of the interface; the patch page switches on them.
        enum : int32_t {
            STATE_NOT_STARTED = 0,    // nothing has happened yet
            STATE_READY = 1,          // prepared; waits to be released by StartTask
            STATE_BUSY = 2,           // working, no meaningful fraction
            STATE_PROGRESS = 3,       // working; progress is the fraction done
            STATE_SUCCEEDED = 4,      // finished with success
            STATE_FAILED = 5,         // finished with failure, or a retry question answered "no"
            STATE_RETRY_QUESTION = 6, // a step failed; error and detail say why; waits for the answer
            STATE_RETRY_ACCEPTED = 7, // the user asked to retry; the task has not yet seen it
        };

        int32_t state = STATE_NOT_STARTED;
        // 0.0 to 1.0; meaningful in states 3, 4 and 5.
        float progress = 0.0f;
        // Localised: what the task is doing now.
        CXString status;
        // Localised: the current failure or retry question.
        CXString error;
        // Technical detail of that failure (paths, result codes).
        CXString detail;
    };

    virtual ~OrvaneTask();

    // Gives the task its target folder; true when accepted. The base accepts and does nothing.
    virtual bool SetTaskFilepath(const CXFilePath& target);
    // The same with the target already opened and checked (see OrvaneTargetFolder): the task keeps
    // second descriptors of what target holds and never goes by the path again. The base refuses.
    virtual bool SetTaskFolder(const OrvaneTargetFolder& target);
    // Releases the task.
    virtual void StartTask();
    // Asks the task to stop; it undoes what it changed at its next cancellation point.
    virtual void CancelTask();
    // Copies the whole record under the task lock.
    virtual void GetTaskProgress(ProgressInfo& out) const = 0;
    // In state 6: 7 for "retry", 5 for "no"; any other state is left alone.
    virtual void SetRetryResponse(bool retry);
    // Whether destroying the task now waits for nothing but its own thread. A task whose work runs in
    // another process may report its last state (4 or 5) while that process still finishes (its log,
    // its exit): false until then. The base answers true.
    virtual bool HasEnded() const;
    // Whether a failed run left the target part new, part old (each file whole): cut off while it put
    // its files in place, where no rollback could follow; the same work run again finishes it. False
    // for a failure that left the target as it was, and in the base.
    virtual bool LeftTargetPartlyChanged() const { return false; }

    // Test seam: the question's poll interval in milliseconds in place of 100; 0 restores 100.
    static void SetRetryPollIntervalForTesting(unsigned int milliseconds);

    // What a failed step met, as a sentence in the user's language ("Cause: permission was
    // denied."), for the detail under a failure. The result code itself belongs in the log.
    // With error, the errno value the failed system call answered, that is what is said (a link loop,
    // a full disk, a file too large), not the result code that it maps to.
    static CXString CauseText(CXResultCode result, int error = 0);

protected:
    // The retry protocol for concrete tasks. thread is the task's own thread object: its stop
    // request is the cancel flag. Runs on that thread, with the lock free. False at once, without
    // publishing anything, when the task is cancelled or ignoreFailure is set. An empty error leaves
    // the record's error and detail as they were (the texts of an earlier question).
    static bool AskRetryQuestion(const CXSpinLock& lock, ProgressInfo& record, const CXThread& thread,
                                 bool ignoreFailure, const CXString& error, const CXString& detail);
    // SetRetryResponse's work, under the lock.
    static void AnswerRetryQuestion(const CXSpinLock& lock, ProgressInfo& record, bool retry);
    // GetTaskProgress's work, under the lock.
    static void CopyProgress(const CXSpinLock& lock, const ProgressInfo& record, ProgressInfo& out);
};
