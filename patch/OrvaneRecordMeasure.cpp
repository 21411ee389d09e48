#include "patch/OrvaneRecordMeasure.h"

#include "patch/OrvanePatchData.h"
#include "streams/CXStream.h"
#include "streams/CXStreamProcessorWrapper.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Reads a file through a descriptor at a position of its own (pread): whoever else reads the same
// open file keeps the position it had.
class PositionedFileReader : public CXStream {
public:
    PositionedFileReader(int fd, unsigned long long size)
        : CXStream(CAPS_READ | CAPS_SIZE | CAPS_TELL | STATE_OPEN), m_fd(fd), m_size(size)
    {
        ClearCacheWindow();
    }

    unsigned long long GetSize() const override { return m_size; }

    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        unsigned long long got = 0;
        while (got < size) {
            const ssize_t n = pread(m_fd, static_cast<char*>(dst) + got, size - got,
                                    static_cast<off_t>(m_cacheBufferOffset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                SetLastResult(CXResultCode::DataLost);
                break;
            }
            if (n == 0) {
                m_caps |= STATE_EOF;
                SetLastResult(CXResultCode::Eof);
                break;
            }
            got += static_cast<unsigned long long>(n);
        }
        m_cacheBufferOffset += got;
        return got;
    }

private:
    int m_fd;
    unsigned long long m_size;
};

// The calling thread takes only what the other threads leave: idle scheduling, and where the system
// refuses it, the highest niceness. Both are hints; a refusal leaves the thread as it was.
void RunOnlyWhenIdle()
{
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
#ifdef SCHED_IDLE
    sched_param none{};
    (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
#endif
}

} // namespace

OrvaneRecordMeasure::OrvaneRecordMeasure(int dataFd, const PatchOperationList& operations,
                                         const std::vector<bool>& done, unsigned long long room, LogFunction log)
    : m_room(room), m_log(std::move(log))
{
    for (unsigned long i = 0; i < operations.GetCount(); ++i) {
        const int32_t command = operations[i].command;
        if (command != PatchOperation::COMMAND_CREATE_FILE && command != PatchOperation::COMMAND_EDIT_FILE)
            continue;
        m_records.push_back({i, command == PatchOperation::COMMAND_EDIT_FILE, !(i < done.size() && done[i])});
    }
    // A second descriptor of the same open file: closed by this object whatever the caller does with
    // its own. Its position is shared, but only positioned reads use it.
    m_fd = dataFd < 0 ? -1 : fcntl(dataFd, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0 || m_records.empty())
        return;
    m_current.store(m_records.front().operation);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (...) {
        // No thread: no verdict; the apply still holds every record to the room as it writes it.
    }
}

OrvaneRecordMeasure::~OrvaneRecordMeasure()
{
    Stop();
    if (m_fd >= 0)
        close(m_fd);
}

void OrvaneRecordMeasure::ApplyReached(unsigned long operation)
{
    m_applied.store(operation);
    if (operation > m_current.load())
        m_stop.store(true);
}

void OrvaneRecordMeasure::Stop()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

bool OrvaneRecordMeasure::IsPastRoom(unsigned long long& writes) const
{
    if (!m_pastRoom.load())
        return false;
    writes = m_writes.load();
    return true;
}

void OrvaneRecordMeasure::Run()
{
    RunOnlyWhenIdle();
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return;
    PositionedFileReader file(m_fd, static_cast<unsigned long long>(st.st_size));
    (void)posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint
    StreamProcessorZLibDecompress decompressor;
    (void)decompressor.SkipChecksumCheck();  // the records are read by their lengths, as the apply reads them
    CXStreamProcessorWrapper stream(&file, &decompressor, nullptr);
    unsigned long long writes = 0;
    for (const Record& record : m_records) {
        m_current.store(record.operation);
        // The apply has passed this record: what it has written is held to the room by its own count.
        if (m_stop.load() || m_applied.load() > record.operation)
            return;
        OrvanePatchData reader(&stream, [](const CXString&) {});
        unsigned long long recordWrites = 0;
        const unsigned long long left = m_room - writes;
        if (!reader.MeasureRecord(record.difference, recordWrites, record.counted ? left : ~0ull, &m_stop))
            return;  // damaged or stopped
        if (!record.counted)
            continue;
        if (recordWrites > left) {
            writes = recordWrites > ~0ull - writes ? ~0ull : writes + recordWrites;
            m_writes.store(writes);
            m_pastRoom.store(true);
            if (m_log)
                m_log(CXString::Fromf("OrvaneRecordMeasure> the records write %llu bytes or more; %llu are free for "
                                      "them",
                                      writes, m_room));
            return;
        }
        writes += recordWrites;
    }
}
