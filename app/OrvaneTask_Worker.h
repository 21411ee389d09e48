// OrvaneTask_Worker: the patch page's task when the work runs in the privileged worker
// (OrvaneWorker): it starts the worker's command line (pkexec and the worker, or the worker alone for
// a process that is already root) with pipes for its standard input and output, hands it the patch
// addresses and the start, and mirrors the worker's progress record, which a thread of its own reads
// from the worker's lines. The page drives it as it drives a task of its own process: the record
// under the task lock, SetRetryResponse for the retry question, destruction to cancel. The worker's
// question for a missing segment file of its built-in patch is put to the user on the main thread
// with the patch engine's registered segment prompt (the open chooser), as the user's own run asks
// it, and answered with the chosen file or with none.
//
// Outcomes before the worker says anything: pkexec's 126 (the request was dismissed) and 127 (refused,
// or no authentication agent), a missing pkexec, a worker that refused its inputs or ended without
// its "end" line: each is state 5 with a sentence that says what happened, and nothing was changed by
// a worker that never started. A worker that ends without its "end" is judged by what it said before
// (OrvaneWorkerProtocol::JudgeCutShort): after its commit (an uninstall: once its folder is gone) the
// work is done (state 4), after its own failure that failure stands, in its commit the sentence says
// that the product is part new, part old, in an uninstall's removal that part of it may be removed and
// the same road finishes the removal, and before either that the work was not done.
//
// Guarantees: the record only ever holds what the worker said or one of those failures; a line that
// is not the protocol's ends the mirror in state 5. The destructor tells the worker to cancel, closes
// its input (a worker whose input ends rolls back) and waits until it has ended, as a task of this
// process waits for its rollback. A worker whose work is over (its last record 4 or 5) only finishes:
// its log, its exit; HasEnded says whether it has, and the destructor waits for it a bounded time
// (GetEndWait), says so in the log, and past it leaves the worker to finish on its own. Not
// guaranteed: an answer from a worker that pkexec is still authenticating; closing the wizard then
// waits for pkexec's dialogue, which cannot be ended from here.
#pragma once

#include "foundation/CXSpinLock.h"
#include "patch/OrvaneTask.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class OrvaneTask_Worker : public OrvaneTask {
public:
    // commandLine: the program first (a bare "pkexec" is looked up in the usual folders);
    // inputs: the lines handed over before "start" (the addresses), as field lists.
    OrvaneTask_Worker(std::vector<CXString> commandLine, std::vector<std::vector<std::string>> inputs);
    ~OrvaneTask_Worker() override;

    bool SetTaskFilepath(const CXFilePath& target) override;
    // Starts the worker (once).
    void StartTask() override;
    void CancelTask() override;
    void GetTaskProgress(ProgressInfo& out) const override;
    void SetRetryResponse(bool retry) override;
    // True once the worker has ended (or never ran); false while it runs, also after its last record.
    bool HasEnded() const override;
    // True once the worker ended without its end in its commit.
    bool LeftTargetPartlyChanged() const override;

    // The worker's exit status once it has ended (-1 before, or when it did not end normally).
    int GetExitStatus() const;
    // A descriptor (3 or above) the command line's program finds open at its number: the channel a
    // relay hands the worker's pipes on through. Before StartTask.
    void KeepDescriptor(int fd) { m_keptDescriptors.push_back(fd); }

    // Test seam: the folders a bare program name (pkexec) is looked up in; empty restores the usual ones.
    static void SetSearchPathForTesting(const CXString& folders);
    // How long the destructor waits for a worker whose work is over to end, in milliseconds.
    static int GetEndWait();
    // Test seam: that wait; 0 restores the usual one.
    static void SetEndWaitForTesting(int milliseconds);

    // The sentence for pkexec's status (126, 127) or a missing pkexec; empty for anything else.
    static CXString DescribeLauncherFailure(int status, bool pkexecMissing);

private:
    void ReadLines();
    void Publish(const ProgressInfo& info);
    void Fail(const CXString& error, const CXString& detail = CXString(), bool partlyChanged = false);
    // The worker ended without its end after its work was committed: the work is done.
    void Succeed();
    bool SendLine(const std::vector<std::string>& fields);
    void AskForSegment(unsigned int number, const CXString& note);

    // The answers to the worker's segment questions go out from jobs of the main queue, which may
    // outlive this task (a chooser still open when the page lets it go): they hold a descriptor of
    // their own to the worker's socket, closed when the last of them is done.
    struct AnswerLine {
        int fd = -1;
        ~AnswerLine();
    };

    std::vector<CXString> m_commandLine;
    std::vector<std::vector<std::string>> m_inputs;
    std::vector<int> m_keptDescriptors;
    mutable CXSpinLock m_lock;
    ProgressInfo m_record;
    bool m_heardAnything = false; // under m_lock
    bool m_ended = false;         // under m_lock: "end" heard, or the mirror failed
    bool m_partlyChanged = false; // under m_lock: ended without its end in its commit
    int m_exitStatus = -1;        // under m_lock
    pid_t m_pid = -1; // set by StartTask, before the reader starts
    // Set when the destructor stops waiting for the worker: the readers stop at once.
    std::atomic<bool> m_stopWaiting{false};
    std::shared_ptr<std::atomic<bool>> m_stopErrorReader = std::make_shared<std::atomic<bool>>(false);
    int m_toWorker = -1;
    int m_fromWorker = -1;
    bool m_started = false;
    std::shared_ptr<AnswerLine> m_answers;
    std::thread m_reader;
    // Reads what the launcher and the worker write to their standard error (pkexec's own words, such as
    // its failure to reach the authority) into the log, line by line: none of it reaches the terminal.
    std::thread m_errorReader;
};
