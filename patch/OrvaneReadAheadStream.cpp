#include "patch/OrvaneReadAheadStream.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <unistd.h>

OrvaneReadAheadStream::OrvaneReadAheadStream(CXStream* source, size_t blockSize, unsigned int blockCount)
    : OrvaneReadAheadStream(source, nullptr, -1, 0, blockSize, blockCount)
{
}

OrvaneReadAheadStream::OrvaneReadAheadStream(std::unique_ptr<CXStream> source, size_t blockSize, unsigned int blockCount)
    : OrvaneReadAheadStream(source.get(), std::move(source), -1, 0, blockSize, blockCount)
{
}

OrvaneReadAheadStream::OrvaneReadAheadStream(std::unique_ptr<CXStream> source, int spillFd,
                                             unsigned long long spillLimit, size_t blockSize, unsigned int blockCount)
    : OrvaneReadAheadStream(source.get(), std::move(source), spillFd, spillLimit, blockSize, blockCount)
{
}

OrvaneReadAheadStream::OrvaneReadAheadStream(CXStream* source, std::unique_ptr<CXStream>&& owned, int spillFd,
                                             unsigned long long spillLimit, size_t blockSize, unsigned int blockCount)
    : CXStream(CAPS_READ | CAPS_TELL | STATE_OPEN)
    , m_source(source)
    , m_ownedSource(std::move(owned))
    , m_blockSize(0)
    , m_thread(nullptr)
    , m_ready(0)
    , m_free(0)
    , m_stop(false)
    , m_filling(false)
    , m_spilling(spillFd >= 0)
    , m_spillBusy(false)
    , m_spilled(0)
    , m_spillFreed(0)
    , m_spillFd(spillFd)
    , m_spillLimit(spillLimit)
    , m_spillRead(0)
    , m_spillEnd(0)
    , m_spillEnded(spillFd < 0)
    , m_spillBroken(false)
    , m_spillPunches(true)
    , m_held(-1)
    , m_nextToTake(0)
    , m_finished(false)
{
    Start(blockSize, blockCount);
}

OrvaneReadAheadStream::~OrvaneReadAheadStream()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread) {
        m_thread->WaitForThreadCompletion();
        delete m_thread;
    }
    ClearCacheWindow();
    CloseSpill();
    // m_ownedSource goes after the thread that read it.
}

unsigned long long OrvaneReadAheadStream::GetSpilledBytes()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_spilled;
}

void OrvaneReadAheadStream::CloseSpill()
{
    if (m_spillFd >= 0)
        close(m_spillFd);
    m_spillFd = -1;
}

void OrvaneReadAheadStream::Start(size_t blockSize, unsigned int blockCount)
{
    ClearCacheWindow();
    if (!m_source) {
        CXDebugBreak("OrvaneReadAheadStream> null source stream");
        m_finished = true;
        SetLastResult(CXResultCode::ParamErr);
        return;
    }
    // The reader starts with what the source has recorded, as it would reading the source itself.
    SetLastResultOf(*m_source);
    m_blockSize = blockSize ? blockSize : kDefaultBlockSize;
    if (blockCount < 2)
        blockCount = 2;  // one in the reader's window, at least one being filled
    m_blocks.resize(blockCount);
    for (Block& block : m_blocks)
        block.bytes.reset(new unsigned char[m_blockSize]);
    if (m_spillFd >= 0)
        m_spillBlock.reset(new unsigned char[m_blockSize]);
    m_free = blockCount;
    m_filling = true;
    m_thread = CXThread::CallFunctionInNewThread([this] { Fill(); }, CXString("OrvaneReadAheadStream"), false);
    m_thread->Start();
    // A thread that could not be made never ran Fill: the reader then reads the source itself.
    if (!m_thread->IsRunning()) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_free == blockCount && m_ready == 0 && m_filling) {
            // Fill has not taken a block, and a thread that is not running never will.
            m_filling = false;
            m_stop = true;
        }
    }
}

void OrvaneReadAheadStream::Fill()
{
    unsigned int next = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                if (m_stop || m_free > 0)
                    break;
                // No room while the reader is still on the spilled bytes (or has not begun): the
                // oldest block goes to the spill file.
                if (m_spilling && m_ready > 0 && !m_blocks[m_nextToTake].last) {
                    // The spill file holds at most the limit of bytes not read back yet: past it,
                    // the room comes back as the reader reads them (or the reader catches up).
                    if (m_blocks[m_nextToTake].count > m_spillLimit - (m_spilled - m_spillFreed)) {
                        m_changed.wait(lock);
                        continue;
                    }
                    if (!SpillOldestBlock(lock))
                        m_spilling = false;
                    continue;
                }
                m_changed.wait(lock);
            }
            if (m_stop)
                break;
            --m_free;
        }
        // The block is the thread's until it is counted ready: read outside the lock.
        Block& block = m_blocks[next];
        const unsigned long long got = m_source->Read(block.bytes.get(), m_blockSize);
        block.count = static_cast<size_t>(got < m_blockSize ? got : m_blockSize);
        block.result = m_source->GetLastResult();
        block.sourceAtEnd = m_source->HasCaps(STATE_EOF);
        // A short read with a failure, or one that brought nothing, is the source's end: reading on
        // would only answer the same failure again.
        block.last = block.count == 0 || (block.count < m_blockSize && block.result.IsFailure());
        next = (next + 1) % m_blocks.size();
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_ready;
        if (block.last)
            m_filling = false;
        m_changed.notify_all();
        if (block.last)
            return;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_filling = false;
    m_changed.notify_all();
}

bool OrvaneReadAheadStream::SpillOldestBlock(std::unique_lock<std::mutex>& lock)
{
    // The reader takes no block while spilling lasts (it reads the spilled bytes): its next block is
    // the oldest full one, and m_nextToTake is the thread's to move on.
    const unsigned int index = m_nextToTake;
    const Block& block = m_blocks[index];
    const unsigned long long at = m_spilled;
    m_spillBusy = true;
    lock.unlock();
    size_t done = 0;
    while (done < block.count) {
        const ssize_t n = pwrite(m_spillFd, block.bytes.get() + done, block.count - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    lock.lock();
    m_spillBusy = false;
    const bool written = done == block.count;
    if (written) {
        m_spilled += block.count;
        m_nextToTake = (index + 1) % m_blocks.size();
        --m_ready;
        ++m_free;
    }
    m_changed.notify_all();
    return written;
}

bool OrvaneReadAheadStream::CatchUpWithSpill()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_spillBusy || m_spilled > m_spillEnd; });
    if (m_spilled > m_spillEnd) {
        m_spillEnd = m_spilled;
        return true;
    }
    // Every spilled byte has been read and none is being written: the blocks from here on.
    m_spilling = false;
    lock.unlock();
    m_spillEnded = true;
    CloseSpill();  // the file goes before any flush of the file system could write it
    return false;
}

void OrvaneReadAheadStream::StopSpilling()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_spilling = false;
        m_changed.wait(lock, [this] { return !m_spillBusy; });
    }
    m_spillEnded = true;
    CloseSpill();  // the thread no longer writes to it
}

bool OrvaneReadAheadStream::TakeSpilledBytes()
{
    const unsigned long long left = m_spillEnd - m_spillRead;
    const size_t want = left < m_blockSize ? static_cast<size_t>(left) : m_blockSize;
    size_t done = 0;
    while (done < want) {
        const ssize_t n = pread(m_spillFd, m_spillBlock.get() + done, want - done, static_cast<off_t>(m_spillRead + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done != want) {
        // The bytes are gone: the stream ends here, as a source that lost its data would.
        m_spillBroken = true;
        StopSpilling();
        SetLastResult(CXResultCode::DataLost);
        return false;
    }
    // What has been read back is given back to the file system, so the file holds only the bytes
    // still to be read: the thread may spill on in their place. Where the file system cannot free
    // part of a file, the limit stays one of all bytes spilled.
    if (m_spillPunches) {
#if defined(FALLOC_FL_PUNCH_HOLE) && defined(FALLOC_FL_KEEP_SIZE)
        if (fallocate(m_spillFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(m_spillRead),
                      static_cast<off_t>(want)) == 0) {
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_spillFreed += want;
            }
            m_changed.notify_all();
        } else {
            m_spillPunches = false;
        }
#else
        m_spillPunches = false;
#endif
    }
    m_spillRead += want;
    m_held = kSpillWindow;
    m_cacheBufferStart = m_cacheBufferPos = m_spillBlock.get();
    m_cacheBufferReadEnd = m_spillBlock.get() + want;
    m_cacheBufferWriteEnd = m_cacheBufferWriteMax = m_spillBlock.get();
    return true;
}

void OrvaneReadAheadStream::FillInline(Block& block)
{
    const unsigned long long got = m_source->Read(block.bytes.get(), m_blockSize);
    block.count = static_cast<size_t>(got < m_blockSize ? got : m_blockSize);
    block.result = m_source->GetLastResult();
    block.sourceAtEnd = m_source->HasCaps(STATE_EOF);
    block.last = block.count == 0 || (block.count < m_blockSize && block.result.IsFailure());
}

void OrvaneReadAheadStream::ReleaseHeldBlock()
{
    if (m_held == -1)
        return;
    // The window moves into the offset, so Tell stays right with no window.
    m_cacheBufferOffset += static_cast<unsigned long long>(m_cacheBufferReadEnd - m_cacheBufferStart);
    m_cacheBufferStart = m_cacheBufferPos = m_cacheBufferReadEnd = m_cacheBufferWriteEnd = m_cacheBufferWriteMax = nullptr;
    const bool spilled = m_held == kSpillWindow;
    m_held = -1;
    if (spilled)
        return;  // the spill block is the reader's own
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_free;
    }
    m_changed.notify_all();
}

bool OrvaneReadAheadStream::TakeNextBlock()
{
    const unsigned int index = m_nextToTake;
    bool inlineRead;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A stopped thread that filled nothing (it could not be started) leaves the reading to us.
        m_changed.wait(lock, [this] { return m_ready > 0 || !m_filling; });
        inlineRead = m_ready == 0;
        if (!inlineRead)
            --m_ready;
    }
    Block& block = m_blocks[index];
    if (inlineRead) {
        if (m_finished)
            return false;
        FillInline(block);
    }
    m_nextToTake = (index + 1) % m_blocks.size();
    m_held = static_cast<int>(index);
    if (block.last)
        m_finished = true;
    m_cacheBufferStart = m_cacheBufferPos = block.bytes.get();
    m_cacheBufferReadEnd = block.bytes.get() + block.count;
    m_cacheBufferWriteEnd = m_cacheBufferWriteMax = block.bytes.get();
    return true;
}

unsigned long long OrvaneReadAheadStream::VirtualRead(void* dst, unsigned long long size)
{
    auto* out = static_cast<unsigned char*>(dst);
    unsigned long long delivered = 0;
    for (;;) {
        // What the window still holds first.
        if (m_held != -1) {
            const unsigned long long available = static_cast<unsigned long long>(m_cacheBufferReadEnd - m_cacheBufferPos);
            const unsigned long long take = size - delivered < available ? size - delivered : available;
            if (take) {
                memcpy(out + delivered, m_cacheBufferPos, take);
                m_cacheBufferPos += take;
                delivered += take;
            }
            if (delivered == size)
                return delivered;
            if (m_held >= 0 && m_finished) {
                // Past the last byte the source delivered: its failure, at the same position.
                const Block& block = m_blocks[static_cast<size_t>(m_held)];
                SetLastResult(block.result);
                if (block.sourceAtEnd)
                    m_caps |= STATE_EOF;
                return delivered;
            }
            ReleaseHeldBlock();
        } else if (m_finished) {
            return delivered;
        }
        if (m_spillBroken)
            return delivered;
        // The spilled bytes come before the blocks (the thread may still be adding to them).
        if (!m_spillEnded && (m_spillRead < m_spillEnd || CatchUpWithSpill())) {
            if (!TakeSpilledBytes())
                return delivered;
            continue;
        }
        if (!TakeNextBlock())
            return delivered;
    }
}
