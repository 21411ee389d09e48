// OrvaneDigestingOutput: a stream that passes every write on to an output stream and computes the
// MD5 of the bytes the output accepted, on a thread of its own. The file-patch task writes each new
// or edited file through it, so the file's checksum is ready when its last byte is written instead
// of being computed by reading the whole file back.
//
// One object serves many outputs in turn: Begin names the output, End answers the digest of what was
// written to it since. Writes go to the output at once and unchanged (the same calls, the same sizes,
// the same failures, recorded here too), so the output sees exactly what it would see without this
// stream; the bytes are copied into a few fixed blocks that the thread hashes.
//
// Guarantees:
//  - End answers a digest only when it is the digest of the output's first bytes: the output stood
//    at its start at Begin, every write since went through here and was accepted whole, and nothing
//    read or moved the output through this stream. Otherwise End answers false and the caller reads
//    the output back as it would without this stream.
//  - Memory: blockCount blocks of blockSize bytes, allocated once; nothing per write.
//  - The destructor stops the thread and waits for it.
//  - Made OnWritersThread, it makes no thread and holds no block: the same digests, taken on the
//    writer's thread straight from the bytes it writes (no copy). Made the other way where no thread
//    can be started, it hashes the same way.
//
// Not guaranteed: the digest is of the bytes handed to the output, not of what a later read of the
// file would bring (the caller checks the output's result and size after flushing it). Writing,
// Begin and End are for one thread at a time.
#pragma once

#include "foundation/CXBase.h"
#include "foundation/CXString.h"
#include "streams/CXStream.h"
#include "system/CXMD5Context.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class CXThreadDelegate;

class OrvaneDigestingOutput : public CXStream {
public:
    static constexpr size_t kDefaultBlockSize = 256 * 1024;
    // Two of the difference applier's 1 MiB writes: the thread hashes one while the next is written.
    static constexpr unsigned int kDefaultBlockCount = 8;

    explicit OrvaneDigestingOutput(size_t blockSize = kDefaultBlockSize, unsigned int blockCount = kDefaultBlockCount);
    // Without a thread of its own: the writer hashes what it writes itself, as it writes it (for a
    // writer that already runs beside others, one of several files rebuilt at once).
    struct OnWritersThread {};
    explicit OrvaneDigestingOutput(OnWritersThread, size_t blockSize = kDefaultBlockSize);
    ~OrvaneDigestingOutput() override;

    // Starts a digest of what is written to output (not owned) from here on; what an earlier Begin
    // left without End is dropped. The recorded result and the position start afresh.
    void Begin(CXStream* output);
    // Waits for the digest of the bytes written since Begin and lets go of the output. True with the
    // hex MD5 (as CXMessageDigest::CreateHexMD5 gives it) and the count of bytes when the digest is
    // that of the output's first written bytes (see above); false otherwise.
    bool End(CXString& hexDigest, unsigned long long& written);

    unsigned long long VirtualWrite(const void* src, unsigned long long size) override;
    // Passed on to the output; the digest no longer counts.
    unsigned long long VirtualRead(void* dst, unsigned long long size) override;
    long long VirtualSeekSet(long long position) override;
    void SetSize(unsigned long long size) override;
    // Passed on to the output.
    unsigned long long GetSize() const override;
    bool SetHint(unsigned int hint, unsigned int value) override;
    void Flush(Flags<unsigned int> flags) override;

private:
    struct Block {
        std::unique_ptr<unsigned char[]> bytes;
        size_t count = 0;
    };

    void Hash();
    // Copies accepted bytes into the blocks, handing each full one to the thread; hashes them at
    // once when there is no thread.
    void Feed(const unsigned char* bytes, size_t size);
    // Hands the block being filled (if any) to the thread.
    void Submit();
    // Waits until the thread has hashed every block handed to it.
    void Drain();

    CXStream* m_output = nullptr;
    bool m_valid = false;
    size_t m_blockSize;
    std::vector<Block> m_blocks;
    CXMD5Context m_context;
    CXThreadDelegate* m_thread = nullptr;
    bool m_threaded = false;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Under m_mutex: blocks handed over and not yet hashed, blocks free for the writer, the stop request.
    unsigned int m_ready = 0;
    unsigned int m_free = 0;
    bool m_stop = false;

    // The writer's side: the block being filled (-1: none), the next block to fill.
    int m_filling = -1;
    unsigned int m_nextToFill = 0;
};
