// OrvaneDigestPrefetch: MD5s computed on a few threads of its own while the caller does other work,
// then taken by the caller one by one. The file-patch task uses it to check its sources on several
// cores during the pre-flight, and to check the installation data file while the pre-flight runs.
//
// A job is either a file named by its path (opened for reading and hashed whole, as
// OrvanePatchData::ComputeFileMD5 does) or a stream the caller opened (the next length bytes,
// as CXMessageDigest::CreateHexMD5 does). Jobs are handed to the threads in the order they were
// added. Take answers exactly what the plain functions would have answered for the same bytes.
//
// Guarantees:
//  - Each thread reads through one 64 KiB buffer at a time; nothing is read into memory beyond it.
//  - Cancel (and the destructor) stops every thread within one 64 KiB read and waits for them, so
//    a caller that gives up is never held up by work it no longer wants.
//  - A stream job's stream is the caller's again once Take has answered for it (or after Cancel);
//    until then the caller must not touch it.
//
// Only plain files are opened ahead (a FIFO could block the open for good). Not guaranteed: the
// files are read when a thread gets to them, which may be before the caller would have read them. Jobs are added before Start, and Take is called from one thread.
#pragma once

#include "foundation/CXBase.h"
#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "system/CXFilePath.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class CXStream;
class CXStreamFile;
class CXThreadDelegate;

class OrvaneDigestPrefetch : CXNonCopyable {
public:
    OrvaneDigestPrefetch();
    // Cancels what is still running.
    ~OrvaneDigestPrefetch();

    // Opens a file job's path for reading into file; false with the failure in result. Called on the
    // prefetch's threads, several at once.
    typedef std::function<bool(const CXFilePath& path, CXStreamFile& file, CXResultCode& result)> Opener;
    // File jobs are opened through opener (set before Start) instead of by path.
    void SetOpener(Opener opener) { m_opener = std::move(opener); }
    // Queues the MD5 of the whole file at path; answers the job's number.
    size_t AddFile(const CXFilePath& path);
    // Queues the MD5 of the next length bytes of stream; answers the job's number.
    size_t AddStream(CXStream* stream, unsigned long long length);
    size_t GetCount() const { return m_jobs.size(); }

    // Starts up to threads threads (at least one, never more than there are jobs).
    void Start(unsigned int threads);

    // Waits for job index. True with the hex digest (empty when the bytes could not all be read) and,
    // for a file job, the result ComputeFileMD5 would give; false when the job was cancelled before
    // it finished, or names something other than a plain file (a FIFO, a device, a folder: opening
    // it might block), which the caller then reads itself.
    bool Take(size_t index, CXString& digest, CXResultCode& result);

    // Stops the threads and waits for them. Jobs not finished stay unanswered.
    void Cancel();

    // A sensible number of threads for hashing files on this machine: up to 4, leaving one core.
    static unsigned int GetDefaultThreadCount();

private:
    struct Job {
        CXFilePath path;  // empty for a stream job
        CXStream* stream = nullptr;
        unsigned long long length = 0;
        bool done = false;
        bool complete = false;  // every byte was read
        bool leftToCaller = false;  // not a plain file: not read here
        unsigned char digest[16] = {};
        CXResultCode result;
    };

    void RunThread();
    enum Outcome { kFinished, kCancelled, kLeftToCaller };
    // Hashes one job outside the lock.
    Outcome Compute(Job& job, bool& complete, unsigned char digest[16], CXResultCode& result);

    std::vector<Job> m_jobs;
    Opener m_opener;
    std::vector<CXThreadDelegate*> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Under m_mutex: the next job to hand out, the threads still running.
    size_t m_next;
    unsigned int m_running;
    // Read by the threads between two reads of a file.
    std::atomic<bool> m_cancel;
};
