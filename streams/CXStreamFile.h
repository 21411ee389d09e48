// CXStreamFile: the stream over a file on disk; every file the system reads or writes goes through
// it. It wraps a standard I/O FILE and puts a cache of its own in front (CXStreamCacheHelper): a
// 4096-byte read buffer that keeps its last 128 bytes when refilled, so a reader can step back that
// far without touching the file, or a 4096-byte write buffer. Requests larger than half a buffer go
// straight to the file.
//
// A file opened with OPEN_WRITE | OPEN_LOCK is held exclusively: within the process through a set
// of locked path texts, and against other processes (and other open files of this one) through an
// open-file-description record lock on the whole file. Both go when the stream closes.
//
// Guarantees: opening for write with OPEN_CREATE never empties an existing file unless
// OPEN_TRUNCATE is given too, and a file that must be created is created without following a
// symbolic link in its last element. Failures are recorded as the stream's result (NotFound,
// AccessDenied, NodeBusy, ...); opening again forgets an earlier failure. A failure to write the
// cache out, also at Close, is recorded, never dropped.
//
// Not guaranteed: durability. Close and Flush(FLUSH_NATIVE) hand the bytes to the system, they do
// not sync them to the disk. One thread at a time (CAPS_THREAD_CHECK reports a second).
#pragma once

#include "streams/CXStream.h"
#include "streams/CXStreamCacheHelper.h"
#include "system/CXFilePath.h"

#include <cstdio>

class CXStreamFile : public CXStream, public CXStreamCacheHelper {
public:
    // Open-mode flags.
    enum : unsigned int {
        OPEN_READ = 0x01,
        OPEN_WRITE = 0x02,
        // Create the file when it does not exist.
        OPEN_CREATE = 0x08,
        // Empty the file (with OPEN_WRITE and OPEN_CREATE).
        OPEN_TRUNCATE = 0x10,
        // With OPEN_WRITE: take the exclusive lock.
        OPEN_LOCK = 0x40,
    };

    CXStreamFile();
    ~CXStreamFile() override;

    // Opens the file at path; false with the failure recorded.
    bool Open(const char* path, Flags<unsigned int> mode);
    // The stream over a file opened already (by a caller that resolved its path itself): fd becomes
    // the stream's, closed at Close (and at once when this fails). Only OPEN_READ and OPEN_WRITE
    // count: the descriptor must allow them. No lock is taken.
    bool AdoptDescriptor(int fd, Flags<unsigned int> mode);
    // Writes the cache out, closes the file and releases the locks. The result code is kept.
    void Close() override;
    // Writes out the write buffer; with FLUSH_NATIVE and a file opened for writing, also the
    // standard I/O buffer.
    void Flush(Flags<unsigned int> flags) override;
    unsigned long long GetSize() const override;
    // Sets the file's length and leaves the position at the new end.
    void SetSize(unsigned long long size) override;
    bool SetHint(unsigned int hint, unsigned int value) override;
    unsigned long long VirtualRead(void* dst, unsigned long long size) override;
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override;
    long long VirtualSeekSet(long long position) override;

    long long CacheHelperTell() override;
    unsigned long long CacheHelperWrite(const void* data, unsigned long long size, bool direct) override;
    unsigned long long CacheHelperRead(void* data, unsigned long long size, bool direct) override;
    int CacheHelperSeek(long long position) override;
    unsigned long long CacheHelperGetSize() const override;
    void CacheHelperSetSize(unsigned long long size) override;

    // The in-process lock on a path text; false (NodeBusy recorded) when another stream holds it,
    // false with nothing recorded for an empty path.
    bool TakeInProcessLock(const CXFilePath& path);
    void ReleaseInProcessLock();

    bool IsOpen() const { return m_file != nullptr; }
    // The open file's descriptor (still this stream's), -1 when closed.
    int GetDescriptor() const { return m_file ? fileno(m_file) : -1; }

    // Test seam: the next attempt of Open to open a file (the first one) fails with this errno.
    static void SetOpenErrorForTesting(int error);
    // The open-mode flags as finally used.
    unsigned int GetOpenMode() const { return m_openMode; }

private:
    // Switches the FILE between reading and writing as standard I/O requires.
    void PrepareTransfer(bool write);
    // Makes the opened FILE this stream's, unbuffered; empty says it is known to hold nothing.
    void TakeFile(FILE* file, unsigned int mode, bool empty);

    FILE* m_file;
    unsigned int m_openMode;
    CXFilePath m_lockedPath;
    // The last transfer: 0 none since the last positioning, 1 read, 2 write.
    int m_lastTransfer;
};
