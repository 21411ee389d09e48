// OrvaneRecordMeasure: reads the records of an installation data file over on a thread of its own,
// beside the apply that writes them, and tells when what they will write passes the room the disk
// has for them. A data file too large to be read over before the apply (that would nearly double
// the time of every large patch) is read over so instead: a patch whose records write more than the
// room is then usually refused long before the apply has written up to the room, where the apply's
// own check (which counts what it has written) would refuse it.
//
// Each record is measured as OrvanePatchData::MeasureRecord tells it (a create-file its declared
// length, an edit-file the pieces its difference copies or gives), nothing is written; a record
// whose operation the pre-flight found done is read over and not counted, as the apply passes it
// over. The reading stops at the first record that takes the sum past the room, without inflating
// the rest of it.
//
// Guarantees:
//  - The data file is read through a second descriptor of it with reads at positions of the
//    measure's own: the caller's descriptor, its position and its stream are never touched.
//  - The thread runs at the lowest priority the system gives without privileges (idle scheduling,
//    else the highest niceness): on a machine with few cores it takes nothing from the apply.
//  - Stop raises the stop flag and joins the thread; it ends within one 64 KiB block of inflated
//    data. The destructor stops it. Once the apply has reached a later record than the one being
//    read (ApplyReached), the measure has nothing left to add (the apply's own check covers what it
//    has written) and stops by itself.
//  - A damaged data file, or one that cannot be read, ends the measure without a verdict: the
//    records' own readers name the damage.
//  - No thread (it could not be made): no verdict, as for a damaged file.
//
// Not guaranteed: when the verdict comes. It depends on the cores the apply leaves idle.
#pragma once

#include "foundation/CXString.h"
#include "patch/PatchOperation.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

class OrvaneRecordMeasure {
public:
    // One line for the task's log (called from the measure's thread).
    typedef std::function<void(const CXString& line)> LogFunction;

    // Starts measuring the records of the data file open at dataFd (from its start) against room.
    // done holds the operations the pre-flight found done (may be shorter than operations: the rest
    // are not). The operations and done are copied.
    OrvaneRecordMeasure(int dataFd, const PatchOperationList& operations, const std::vector<bool>& done,
                        unsigned long long room, LogFunction log);
    ~OrvaneRecordMeasure();
    OrvaneRecordMeasure(const OrvaneRecordMeasure&) = delete;
    OrvaneRecordMeasure& operator=(const OrvaneRecordMeasure&) = delete;

    // The apply is about to apply the operation at this index of the operation list.
    void ApplyReached(unsigned long operation);
    // Stops the thread and waits for it (see above). The verdict found so far stays.
    void Stop();
    // True once the records measured write more than the room; writes is then their sum as far as
    // it was read (past the room).
    bool IsPastRoom(unsigned long long& writes) const;

private:
    struct Record {
        unsigned long operation;
        bool difference;
        bool counted;
    };
    void Run();

    int m_fd = -1;
    std::vector<Record> m_records;
    unsigned long long m_room;
    LogFunction m_log;
    std::atomic<bool> m_stop{false};
    // The index of the operation whose record is being read, and the one the apply is about to apply.
    std::atomic<unsigned long> m_current{0};
    std::atomic<unsigned long> m_applied{0};
    // Set once, by the thread: the sum past the room.
    std::atomic<bool> m_pastRoom{false};
    std::atomic<unsigned long long> m_writes{0};
    std::thread m_thread;
};
