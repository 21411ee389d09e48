#include "patch/OrvaneDigestingOutput.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"

#include <cstring>

OrvaneDigestingOutput::OrvaneDigestingOutput(size_t blockSize, unsigned int blockCount)
    : CXStream(CAPS_WRITE | CAPS_SIZE | CAPS_TELL | STATE_OPEN), m_blockSize(blockSize ? blockSize : kDefaultBlockSize)
{
    ClearCacheWindow();
    if (blockCount < 2)
        blockCount = 2;  // one being filled, at least one being hashed
    m_blocks.resize(blockCount);
    for (Block& block : m_blocks)
        block.bytes.reset(new unsigned char[m_blockSize]);
    m_free = blockCount;
    m_thread = CXThread::CallFunctionInNewThread([this] { Hash(); }, CXString("OrvaneDigestingOutput"), false);
    m_thread->Start();
    // The thread only ends when it is stopped: one that is not running now was never made, and the
    // writer then hashes its blocks itself.
    m_threaded = m_thread->IsRunning();
}

OrvaneDigestingOutput::OrvaneDigestingOutput(OnWritersThread, size_t blockSize)
    : CXStream(CAPS_WRITE | CAPS_SIZE | CAPS_TELL | STATE_OPEN), m_blockSize(blockSize ? blockSize : kDefaultBlockSize)
{
    // No blocks: the writer hashes what it writes straight from its own memory (see Feed).
    ClearCacheWindow();
}

OrvaneDigestingOutput::~OrvaneDigestingOutput()
{
    if (!m_thread)
        return;

    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread->WaitForThreadCompletion();
    delete m_thread;
}

void OrvaneDigestingOutput::Hash()
{
    unsigned int next = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || m_ready > 0; });
            if (m_stop)
                return;
        }
        // The block and the context are the thread's until the block is counted free again.
        const Block& block = m_blocks[next];
        m_context.Update(block.bytes.get(), block.count);
        next = (next + 1) % m_blocks.size();
        std::lock_guard<std::mutex> guard(m_mutex);
        --m_ready;
        ++m_free;
        m_changed.notify_all();
    }
}

void OrvaneDigestingOutput::Drain()
{
    if (!m_threaded)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_ready == 0; });
}

void OrvaneDigestingOutput::Submit()
{
    if (m_filling < 0)
        return;
    m_filling = -1;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_ready;
    }
    m_changed.notify_all();
}

void OrvaneDigestingOutput::Feed(const unsigned char* bytes, size_t size)
{
    if (!m_threaded) {
        // Nobody else hashes: the writer's bytes are hashed where they lie, with no copy into a
        // block (a block that a thread-less fallback may hold is empty, as every one is hashed here).
        m_context.Update(bytes, size);
        return;
    }
    while (size > 0) {
        if (m_filling < 0) {
            if (m_threaded) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_free > 0; });
                --m_free;
            }
            m_filling = static_cast<int>(m_nextToFill);
            m_nextToFill = (m_nextToFill + 1) % m_blocks.size();
            m_blocks[static_cast<size_t>(m_filling)].count = 0;
        }
        Block& block = m_blocks[static_cast<size_t>(m_filling)];
        const size_t room = m_blockSize - block.count;
        const size_t take = size < room ? size : room;
        memcpy(block.bytes.get() + block.count, bytes, take);
        block.count += take;
        bytes += take;
        size -= take;
        if (block.count == m_blockSize)
            Submit();
    }
}

void OrvaneDigestingOutput::Begin(CXStream* output)
{
    // Whatever an unfinished digest handed over is hashed and forgotten; its block is dropped.
    if (m_filling >= 0) {
        if (m_threaded) {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_free;
        }
        // It is filled again first, so the thread keeps meeting the blocks in the order it expects.
        m_nextToFill = static_cast<unsigned int>(m_filling);
        m_filling = -1;
    }
    Drain();
    m_context = CXMD5Context();
    m_output = output;
    ResetLastResult();
    m_caps &= ~STATE_EOF;
    ClearCacheWindow();
    if (!output)
        CXDebugBreak("OrvaneDigestingOutput::Begin> null output stream");
    // The digest stands for the output's first bytes only when writing starts there.
    m_valid = output && output->Tell() == 0;
}

bool OrvaneDigestingOutput::End(CXString& hexDigest, unsigned long long& written)
{
    hexDigest.Clear();
    written = m_cacheBufferOffset;
    Submit();
    Drain();
    const bool valid = m_valid && m_output;
    m_output = nullptr;
    m_valid = false;
    unsigned char digest[CXMD5Context::kDigestSize];
    m_context.Final(digest);
    m_context = CXMD5Context();
    if (!valid)
        return false;
    hexDigest.SetHex(reinterpret_cast<const char*>(digest), sizeof(digest));
    return true;
}

unsigned long long OrvaneDigestingOutput::VirtualWrite(const void* src, unsigned long long size)
{
    if (!m_output) {
        SetLastResult(CXResultCode::WrongState);
        return 0;
    }
    // Handed to the thread first, so it hashes while the output writes. Bytes the output then does
    // not take leave the digest invalid, so hashing them early costs nothing but the work.
    if (m_valid)
        Feed(static_cast<const unsigned char*>(src), static_cast<size_t>(size));
    unsigned long long accepted = m_output->Write(src, size);
    if (accepted > size)
        accepted = size;
    if (accepted < size) {
        // A short write: the output's failure is this stream's too, and the file holds less than
        // was written here.
        SetLastResultOf(*m_output);
        m_valid = false;
    }
    m_cacheBufferOffset += accepted;
    return accepted;
}

unsigned long long OrvaneDigestingOutput::VirtualRead(void* dst, unsigned long long size)
{
    m_valid = false;
    if (!m_output) {
        SetLastResult(CXResultCode::WrongState);
        return 0;
    }
    const unsigned long long got = m_output->Read(dst, size);
    SetLastResultOf(*m_output);
    m_cacheBufferOffset = m_output->Tell();
    return got;
}

long long OrvaneDigestingOutput::VirtualSeekSet(long long position)
{
    m_valid = false;
    if (!m_output) {
        SetLastResult(CXResultCode::WrongState);
        return 0;
    }
    const long long reached = m_output->Seek(position);
    SetLastResultOf(*m_output);
    m_cacheBufferOffset = m_output->Tell();
    return reached;
}

void OrvaneDigestingOutput::SetSize(unsigned long long size)
{
    m_valid = false;
    if (!m_output) {
        SetLastResult(CXResultCode::WrongState);
        return;
    }
    m_output->SetSize(size);
    SetLastResultOf(*m_output);
    m_cacheBufferOffset = m_output->Tell();
}

unsigned long long OrvaneDigestingOutput::GetSize() const { return m_output ? m_output->GetSize() : 0; }

bool OrvaneDigestingOutput::SetHint(unsigned int hint, unsigned int value)
{
    return m_output && m_output->SetHint(hint, value);
}

void OrvaneDigestingOutput::Flush(Flags<unsigned int> flags)
{
    if (!m_output)
        return;
    m_output->Flush(flags);
    SetLastResultOf(*m_output);
}
