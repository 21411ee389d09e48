// OrvaneTask_ApplyFileDiff: a patch task that applies one binary difference stream (old file,
// difference, new file) on a thread of its own (named "OrvaneTask_ApplyFileDiff"), with the progress
// record of OrvaneTask: state 1 "Ready to install." after Init, 3 "Installing..." with the fraction of
// the difference read (never decreasing) while it works, and 4 at the end.
//
// Guarantees: the task owns the three streams from Init on and deletes them with itself; the
// destructor stops the thread first. A difference that cannot be applied (an unknown record, a copy
// past the end of the old file, a difference stream that ends inside a record) ends the task in
// state 5 with the reason in the detail text, never as a success; a cancel ends it the same way at
// the next record. The new stream is closed at the end in every case. It never asks a retry question.
//
// Not guaranteed: a check of the result; whoever made the difference knows the checksum the new file
// must have.
#pragma once

#include "foundation/CXSpinLock.h"
#include "concurrency/CXThread.h"
#include "patch/OrvaneTask.h"

#include <memory>

class CXStream;

class OrvaneTask_ApplyFileDiff : public OrvaneTask, private CXThread {
public:
    OrvaneTask_ApplyFileDiff();
    ~OrvaneTask_ApplyFileDiff() override;

    // Stops the thread if it runs, takes ownership of the three streams (old: readable and seekable
    // at its start; difference: readable and sized at its first record; new: writable at its start)
    // and publishes state 1.
    void Init(CXStream* oldStream, CXStream* diffStream, CXStream* newStream);

    // Starts the thread when all three streams are set; otherwise does nothing.
    void StartTask() override;
    // Sets the cancel flag while the thread runs; the task then stops at the next record.
    void CancelTask() override;
    void GetTaskProgress(ProgressInfo& out) const override;

    // The thread's body.
    void Proc() override;

private:
    void Publish(int32_t state, float progress, const CXString& status, const CXString& error, const CXString& detail);

    std::unique_ptr<CXStream> m_oldStream;
    std::unique_ptr<CXStream> m_diffStream;
    std::unique_ptr<CXStream> m_newStream;
    // The difference stream's size when it was given; 1 when that was 0.
    unsigned long long m_total;
    CXSpinLock m_lock;
    ProgressInfo m_progressInfo;
};
