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
