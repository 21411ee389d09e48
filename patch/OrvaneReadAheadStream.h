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
// Spilling: made with a spill file (a descriptor open for reading and writing, owned), the thread
// does not wait for a reader that is not ready: while every block is full and the reader has not
// come past the spilled bytes, it writes the oldest full block to the spill file and reads on. The
// file holds at most spillLimit bytes that the reader has not read back: as the reader reads them,
// it frees them in the file (a hole), and the thread spills on in their place; where the file
// system cannot free part of a file, spillLimit bytes are spilled in all. The reader gets the
// spilled bytes back first, read from that file through one more block, and the blocks after them
// once it has caught up; the spill file is closed then, and the bytes, counts, positions and
// failures are those of reading the source directly. A block that could not be written whole stays
// in its place (spilling ends there); a spilled block that cannot be read back ends the stream
// there with DataLost. So the source can be read while the reader is not ready yet (its data is
// being checked), and on while the reader takes the spilled bytes back, without holding more than
// the blocks in memory.
//
// Not guaranteed: the source is read ahead of the reader, up to blockCount blocks (and the spill
// limit when spilling), also when the reader never asks for those bytes; a source whose reads block (a socket, a FIFO) keeps the thread,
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
    // Reads source and frees it after the thread has stopped; spills ahead of the first read into
    // spillFd (see above; the descriptor becomes this stream's, -1: no spilling).
    OrvaneReadAheadStream(std::unique_ptr<CXStream> source, int spillFd, unsigned long long spillLimit,
                          size_t blockSize = kDefaultBlockSize, unsigned int blockCount = kDefaultBlockCount);
    ~OrvaneReadAheadStream() override;

    // The bytes written to the spill file so far (for tests: spilling happens at the thread's pace).
    unsigned long long GetSpilledBytes();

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

    OrvaneReadAheadStream(CXStream* source, std::unique_ptr<CXStream>&& owned, int spillFd, unsigned long long spillLimit,
                          size_t blockSize, unsigned int blockCount);
    void Start(size_t blockSize, unsigned int blockCount);
    void Fill();
    // Hands the block in the window back to the thread (nothing when none is held).
    void ReleaseHeldBlock();
    // Waits for the next filled block and makes it the window (read here when no thread could be
    // started); false when the source has nothing more.
    bool TakeNextBlock();
    // Reads the source on the calling thread into the held block (no thread could be started).
    void FillInline(Block& block);
    // The thread's side of spilling: writes the oldest full block to the spill file and frees it.
    // Called and answers with the lock held; false when it wrote nothing (spilling then ends).
    bool SpillOldestBlock(std::unique_lock<std::mutex>& lock);
    // The reader's side, all spilled bytes read: takes in what the thread spilled since (waiting for
    // a block being written) and answers true, or ends the spilling and answers false.
    bool CatchUpWithSpill();
    // Reads the next spilled bytes into the spill block and makes it the window; false when they
    // cannot be read (DataLost recorded, the stream ends there).
    bool TakeSpilledBytes();
    // Ends the spilling for good (waiting for a block being written) and closes the spill file.
    void StopSpilling();
    // Closes the spill file; only once the thread can no longer write to it.
    void CloseSpill();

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
    // Spilling: allowed until the reader has caught up; a block is being written; bytes written.
    bool m_spilling;
    bool m_spillBusy;
    unsigned long long m_spilled;
    // Under m_mutex: the spilled bytes read back and given back to the file system (see
    // TakeSpilledBytes); the spill file holds m_spilled less these.
    unsigned long long m_spillFreed;

    // Spilling, fixed at construction: the file (-1: none) and the limit of bytes it takes.
    int m_spillFd;
    unsigned long long m_spillLimit;
    // The reader's side of the spill: the block the spilled bytes are read back through, how many
    // have been read back, how many it knows of, whether it has caught up (the blocks from then on),
    // and whether reading ended on a failure to read them back.
    std::unique_ptr<unsigned char[]> m_spillBlock;
    unsigned long long m_spillRead;
    unsigned long long m_spillEnd;
    bool m_spillEnded;
    bool m_spillBroken;
    // The reader's: the spill file still lets parts of it be freed (the first refusal ends that).
    bool m_spillPunches;

    // The reader's side (one thread): the block in the window (-1: none, kSpillWindow: the spill
    // block), the next block to take (the thread's while it spills),
    // and whether the held block was the source's last.
    static constexpr int kSpillWindow = -2;
    int m_held;
    unsigned int m_nextToTake;
    bool m_finished;
};
