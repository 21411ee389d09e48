// CXStreamSubfile: a length-limited window of another stream, starting at that stream's position
// when it is opened (one entry of an archive, one range of a file to digest). Reads and writes go
// to the parent through its inline operations; the sub-range keeps no buffer of its own.
//
// Guarantees: never reads or writes past its length: the rest of a request is cut off with Eof and
// STATE_EOF. A failure of the parent during a sub-range operation moves to the sub-range (the
// parent's result is reset). Closing or destroying the sub-range leaves the parent at the end of
// the range, by seeking or, for a parent that cannot seek, by reading and dropping the unread rest.
//
// Not guaranteed: the parent must outlive the sub-range and must not be moved by anyone else while
// the sub-range is open. The sub-range never sets STATE_OPEN.
#pragma once

#include "streams/CXStream.h"

class CXStreamSubfile : public CXStream {
public:
    CXStreamSubfile();
    ~CXStreamSubfile() override;

    // A window of length bytes from the parent's position. An open sub-range is closed first.
    void Open(CXStream* parent, unsigned long long length);
    void Close() override;
    // Lets go of the parent where it stands, without reading over the rest of the range: for a caller
    // that reads the parent no further (a record refused part-way).
    void Abandon() { m_parent = nullptr; m_cacheBufferOffset = 0; m_start = 0; m_length = 0; }

    unsigned long long GetSize() const override { return m_length; }
    void Flush(Flags<unsigned int> flags) override;
    unsigned long long VirtualRead(void* dst, unsigned long long size) override;
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override;
    long long VirtualSeekSet(long long position) override;

    CXStream* GetParent() const { return m_parent; }
    unsigned long long GetStart() const { return m_start; }

private:
    // The room left before the end of the range and the current position (relative to the start).
    unsigned long long GetRoom(unsigned long long& position) const;
    // Moves a failure recorded on the parent to this stream.
    void TakeParentFailure();
    // Runs transfer(n) on the parent for at most size bytes, cut at the end of the range (Eof), and
    // keeps the offset and the failure in step with what it moved.
    template <typename Transfer>
    unsigned long long TransferWithinRange(unsigned long long size, Transfer transfer);

    CXStream* m_parent;
    unsigned long long m_start;
    unsigned long long m_length;
};
