// OrvaneReadAheadStream: a reading stream that fills a few fixed blocks from its source on a thread
// of its own, ahead of its reader. The file-patch task reads its installation data through it, so
// the data is inflated on one core while the task writes and checks files on another.
//
// The source is read in requests of one block each, strictly in order, and by the thread only; the
// reader is served from the filled blocks through the stream's window (a short read of a record
// field costs no call).
//
// Guarantees:
//  - The reader sees exactly the bytes the source delivers, and the source's failures at the same
//    byte positions: a failure (Eof, DataLost, WrongFormat, ...) that the source recorded on the read
//    that ran short is recorded here on the first read that asks for more than the bytes that came
//    before it, never earlier, and a read that ends exactly at those bytes records nothing. STATE_EOF
//    is set when the source set it. A failure stays recorded, as on any stream.
//  - After a short read that recorded a failure, the source is not read again (a zlib wrapper
//    answers the same failure with no bytes from then on).
//  - Memory: blockCount blocks of blockSize bytes, allocated once; nothing per read.
//  - The destructor stops the thread within one block's read and waits for it; after that the
//    source is the caller's again (and freed with this stream when it is owned).
//
// Not guaranteed: the source is read ahead of the reader, up to blockCount blocks, also when the
// reader never asks for those bytes; a source whose reads block (a socket, a FIFO) keeps the thread,
// and so the destructor, waiting. The source must not be touched by anyone else while this stream
// exists. Reading is for one thread at a time; seeking is not supported.
#pragma once

#include "foundation/CXBase.h"
#include "foundation/CXResultCode.h"
#include "streams/CXStream.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class CXThreadDelegate;

class OrvaneReadAheadStream : public CXStream {
public:
    static constexpr size_t kDefaultBlockSize = 256 * 1024;
    static constexpr unsigned int kDefaultBlockCount = 4;

    // Reads source (not owned; it must outlive this stream).
    explicit OrvaneReadAheadStream(CXStream* source, size_t blockSize = kDefaultBlockSize,
                                   unsigned int blockCount = kDefaultBlockCount);
    // Reads source and frees it after the thread has stopped.
    explicit OrvaneReadAheadStream(std::unique_ptr<CXStream> source, size_t blockSize = kDefaultBlockSize,
                                   unsigned int blockCount = kDefaultBlockCount);
    ~OrvaneReadAheadStream() override;

    unsigned long long VirtualRead(void* dst, unsigned long long size) override;

private:
    struct Block {
        std::unique_ptr<unsigned char[]> bytes;
        size_t count = 0;
        // The source stopped after this block: result is what it recorded on its short read.
        bool last = false;
        bool sourceAtEnd = false;  // the source set STATE_EOF
        CXResultCode result;
    };

    void Start(size_t blockSize, unsigned int blockCount);
    void Fill();
    // Hands the block in the window back to the thread (nothing when none is held).
    void ReleaseHeldBlock();
    // Waits for the next filled block and makes it the window (read here when no thread could be
    // started); false when the source has nothing more.
    bool TakeNextBlock();
    // Reads the source on the calling thread into the held block (no thread could be started).
    void FillInline(Block& block);

    CXStream* m_source;
    std::unique_ptr<CXStream> m_ownedSource;
    size_t m_blockSize;
    std::vector<Block> m_blocks;
    CXThreadDelegate* m_thread;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Under m_mutex: blocks filled and not yet taken, blocks free for the thread, the stop request.
    unsigned int m_ready;
    unsigned int m_free;
    bool m_stop;
    bool m_filling;  // the thread is still running

    // The reader's side (one thread): the block in the window (-1: none), the next block to take,
    // and whether the held block was the source's last.
    int m_held;
    unsigned int m_nextToTake;
    bool m_finished;
};
