/*
 * Computes MD5 digests of queued files and streams on worker threads, so that a caller can collect
 * each one at its turn. Jobs are added first, then Start launches the workers; each claims the
 * next index under the mutex, hashes without holding it and publishes the outcome under it again.
 * Take blocks until its job is settled or no worker is left, and answers false when there is no
 * outcome to hand over. Cancel, which the destructor also runs, stops the workers and joins them.
 */
#include "patch/OrvaneDigestPrefetch.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"
#include "streams/CXStreamFile.h"
#include "system/CXMD5Context.h"
#include "system/CXMessageDigest.h"

#include <cstring>
#include <sys/stat.h>
#include <thread>

namespace {

constexpr unsigned int kMaxThreads = 4;

}  // namespace

OrvaneDigestPrefetch::OrvaneDigestPrefetch() : m_next(0), m_running(0), m_cancel(false) {}

OrvaneDigestPrefetch::~OrvaneDigestPrefetch() { Cancel(); }

unsigned int OrvaneDigestPrefetch::GetDefaultThreadCount()
{
    // May be 0 when the count is unknown, which also gives one thread. Otherwise one core is left
    // free: 4 cores give 3 threads, 8 give 4.
    const unsigned int cores = std::thread::hardware_concurrency();
    if (cores <= 2)
        return 1;
    return cores - 1 < kMaxThreads ? cores - 1 : kMaxThreads;
}

size_t OrvaneDigestPrefetch::AddFile(const CXFilePath& path)
{
    // Jobs have to be added before Start, because the workers read their entries without the lock.
    // The returned index is what Take expects, and jobs are claimed in that order.
    if (!m_threads.empty())
        CXDebugBreak("OrvaneDigestPrefetch::AddFile> already started");
    Job job;
    job.path = path;
    m_jobs.push_back(job);
    return m_jobs.size() - 1;
}

size_t OrvaneDigestPrefetch::AddStream(CXStream* stream, unsigned long long length)
{
    if (!m_threads.empty())
        CXDebugBreak("OrvaneDigestPrefetch::AddStream> already started");
    Job job;
    job.stream = stream;
    job.length = length;
    m_jobs.push_back(job);
    return m_jobs.size() - 1;
}

void OrvaneDigestPrefetch::Start(unsigned int threads)
{
    if (!m_threads.empty()) {
        CXDebugBreak("OrvaneDigestPrefetch::Start> already started");
        return;
    }
    if (threads == 0)
        threads = 1;
    // More threads than jobs would find nothing to claim. With no jobs this gives 0 and no thread
    // is started.
    if (threads > m_jobs.size())
        threads = static_cast<unsigned int>(m_jobs.size());
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Set to the full count before the first thread exists, since each worker takes one off as
        // it leaves and Take reads 0 as nobody left to wait for.
        m_running = threads;
    }
    for (unsigned int i = 0; i < threads; ++i)
        m_threads.push_back(
            CXThread::CallFunctionInNewThread([this] { RunThread(); }, CXString("OrvaneDigestPrefetch"), true));
}

void OrvaneDigestPrefetch::RunThread()
{
    for (;;) {
        size_t index;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_cancel.load(std::memory_order_relaxed) || m_next >= m_jobs.size())
                break;
            index = m_next++;
        }
        // The job's path, stream and length are fixed before the threads start: read without the lock.
        bool complete = false;
        unsigned char digest[CXMD5Context::kDigestSize];
        CXResultCode result;
        const Outcome outcome = Compute(m_jobs[index], complete, digest, result);
        // A cancelled job is not marked done, so a Take waiting for it wakes only when m_running
        // reaches 0. Leaving the loop releases this guard before the mutex is locked again below.
        std::lock_guard<std::mutex> guard(m_mutex);
        Job& job = m_jobs[index];
        if (outcome == kFinished) {
            job.done = true;
            job.complete = complete;
            memcpy(job.digest, digest, sizeof(job.digest));
            job.result = result;
        } else if (outcome == kLeftToCaller) {
            job.done = true;
            job.leftToCaller = true;
        }
        // Wakes every waiter, since each may be waiting for a different index.
        m_changed.notify_all();
        if (outcome == kCancelled)
            break;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    --m_running;
    m_changed.notify_all();
}

OrvaneDigestPrefetch::Outcome OrvaneDigestPrefetch::Compute(Job& job, bool& complete,
                                                             unsigned char digest[16], CXResultCode& result)
{
    CXStreamFile file;
    CXStream* stream = job.stream;
    unsigned long long length = job.length;
    if (!stream && m_opener) {
        // The opener refuses what is not a plain file, without waiting.
        if (!m_opener(job.path, file, result)) {
            complete = false;
            return kFinished;
        }
        stream = &file;
        length = file.GetSize();
    } else if (!stream) {
        // Only plain files are read ahead: opening a FIFO or a device may block, and the caller may
        // never have got that far. Anything else is the caller's to read at its turn.
        struct stat info;
        // When stat itself fails, the open below is still tried, so its failure becomes the job's
        // result.
        if (stat(job.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            return kLeftToCaller;
        if (!file.Open(job.path.c_str(), CXStreamFile::OPEN_READ)) {
            result = file.GetLastResult().IsFailure() ? file.GetLastResult() : CXResultCode(CXResultCode::NotFound);
            complete = false;
            return kFinished;
        }
        stream = &file;
        length = file.GetSize();
    }
    // The same reading as CXMessageDigest's stream form (and its "fail at" line when the stream runs
    // short), stopped within one read by a cancel.
    const CXString raw = CXMessageDigest::CreateRawMD5(stream, length, &m_cancel);
    // An empty digest also comes from a short read, so the flag tells the two apart. A digest that
    // was completed despite a cancel is still published.
    if (raw.IsEmpty() && m_cancel.load(std::memory_order_relaxed))
        return kCancelled;
    complete = raw.GetLength() == CXMD5Context::kDigestSize;
    if (complete)
        memcpy(digest, raw.GetCString(), CXMD5Context::kDigestSize);
    if (stream == &file) {
        result = file.GetLastResult();
        if (result.IsOK() && !complete)
            result = CXResultCode::Eof;
    } else {
        // A caller's stream reports no failure here; a short read shows only as an empty digest
        // from Take.
        result = CXResultCode::OK;
    }
    return kFinished;
}

bool OrvaneDigestPrefetch::Take(size_t index, CXString& digest, CXResultCode& result)
{
    digest.Clear();
    if (index >= m_jobs.size()) {
        CXDebugBreak("OrvaneDigestPrefetch::Take> no such job");
        return false;
    }
    bool complete;
    unsigned char bytes[CXMD5Context::kDigestSize];
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The second condition ends the wait for jobs that will never be done: before Start, or
        // after a cancel. A false return leaves result untouched and digest empty.
        m_changed.wait(lock, [&] { return m_jobs[index].done || m_running == 0; });
        const Job& job = m_jobs[index];
        if (!job.done || job.leftToCaller)
            return false;
        complete = job.complete;
        memcpy(bytes, job.digest, sizeof(bytes));
        result = job.result;
    }
    // A file's digest counts only when the file was read without a failure, as with ComputeFileMD5.
    const bool isFile = !m_jobs[index].stream;
    if (complete && (!isFile || result.IsOK()))
        digest.SetHex(reinterpret_cast<const char*>(bytes), sizeof(bytes));
    return true;
}

void OrvaneDigestPrefetch::Cancel()
{
    // Set before joining, so that workers stop claiming jobs and a running read ends early. The
    // flag is not reset afterwards.
    m_cancel.store(true, std::memory_order_relaxed);
    for (CXThreadDelegate* thread : m_threads) {
        thread->WaitForThreadCompletion();
        delete thread;
    }
    m_threads.clear();
}
