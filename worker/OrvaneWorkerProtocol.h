// OrvaneWorkerProtocol: the lines that pass between the wizard and its privileged worker
// (orvane-patcher-worker), over the worker's standard output and standard input.
//
// A line is a verb and its fields, separated by tabs and ended by a line feed. Texts are escaped so
// that no field holds a tab or a line break: '\' becomes "\\", a tab "\t", a line feed "\n", a
// carriage return "\r". A line is at most kMaxLineBytes long; a longer one, an unknown escape or a
// line that does not end is refused whole.
//
// The worker says (standard output):
//   progress <state> <fraction> <status> <error> <detail>   the task's whole progress record
//   refused <text>                                           an input it will not work with; it ends
//   segment <number> <note>                                  the task misses segment file <number>
//                                                            (from 1) of its built-in patch: the wizard
//                                                            asks the user for it; <note> is empty, or
//                                                            why the file answered last was not taken
//   commit begun, commit done                                the patch's commit begins (nothing of the
//                                                            target renamed yet) and is done (the
//                                                            target holds the new files); said by the
//                                                            task's thread as it happens
//   removal begun, removal done                              an uninstall's removal begins (root's
//                                                            note made, nothing removed yet) and is
//                                                            done (the product's folder is gone from
//                                                            its name); said by the task's thread as
//                                                            it happens
//   end <state>                                              the task ended in that state; it ends
// The wizard says (standard input):
//   control <address>, data <address>                        the patch addresses (never on the command
//                                                            line, where the process list shows them)
//   start                                                    begin the work
//   retry <1 or 0>                                           the answer to the task's retry question
//   segment <path>, segment                                  the answer to "segment": the file the user
//                                                            chose, or (no path) the user chose none
//   cancel                                                   stop and roll back
// The end of the worker's input counts as "cancel": a worker whose wizard is gone rolls back.
// A worker that ends without "end" (killed, or gone for any other cause) left what JudgeCutShort
// says of the lines it did say.
//
// Guarantees: Encode and Decode are exact inverses for any text without a NUL byte; Decode accepts
// nothing Encode could not have made. Not guaranteed: what the fields mean (the worker checks them).
#pragma once

#include "patch/OrvaneTask.h"

#include <string>
#include <vector>

class OrvaneWorkerProtocol {
public:
    OrvaneWorkerProtocol() = delete;

    static constexpr size_t kMaxLineBytes = 64 * 1024;

    // One line (with its line feed) of these fields, each escaped.
    static std::string Encode(const std::vector<std::string>& fields);
    // The fields of one line (without its line feed); false for a line Encode could not have made.
    static bool Decode(const std::string& line, std::vector<std::string>& fields);

    // The "progress" line of a record, and the record of one (false when it is not one).
    static std::string EncodeProgress(const OrvaneTask::ProgressInfo& info);
    static bool DecodeProgress(const std::vector<std::string>& fields, OrvaneTask::ProgressInfo& info);

    // The stage a "commit" or "removal" line says: 1 begun, 2 done; 0 for a line that is neither.
    // removal, when given, is set for a "removal" line.
    static int DecodeCommit(const std::vector<std::string>& fields, bool* removal = nullptr);

    // What a worker that ended without its "end" line left, from the last state it reported and the
    // stage it said of its commit (0 none, 1 begun, 2 done), or, with removal, of an uninstall's
    // removal. Its last record is its task's word once the task has ended (4 after the commit and the
    // clean-up, or after the folder's removal; 5 after the rollback or a removal that failed); "commit
    // done" is said before the clean-up, "commit begun" before the first rename; "removal done" once
    // the folder is gone, "removal begun" before the first deletion.
    enum class CutShort {
        BeforeItsCommit, // nothing of the target was replaced or removed: the product is as it was
        InItsCommit,     // each file whole, some of them new and some as they were
        InItsRemoval,    // each file left whole, some of them may be removed: the same uninstall finishes
        AfterItsCommit,  // the work is done: the target holds the new files, or the product is removed
        AfterItsFailure, // the task had failed and rolled back: its last record says why
    };
    static CutShort JudgeCutShort(int32_t lastState, int commitStage, bool removal = false);

    // Collects the bytes of a stream and hands out its complete lines. A line longer than
    // kMaxLineBytes makes the reader fail for good.
    class LineReader {
    public:
        // Takes bytes read from the stream.
        void Add(const char* bytes, size_t count);
        // The next complete line (without its line feed); false when none is complete yet.
        bool Next(std::string& line);
        bool Failed() const { return m_failed; }

    private:
        std::string m_buffer;
        size_t m_start = 0;
        bool m_failed = false;
    };
};
