#include "streams/CXStreamFile.h"

#include "concurrency/CXMutex.h"
#include "foundation/CXSpinLock.h"
#include "foundation/CXDebug.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> s_openErrorForTesting{0};

// The seam: a pending injected error fails this open attempt.
bool InjectedOpenFailure()
{
    int error = s_openErrorForTesting.exchange(0);
    if (error == 0)
        return false;
    errno = error;
    return true;
}

// The paths held with OPEN_LOCK by streams of this process. Never destroyed, so streams closed by
// static destructors still find them.
CXMutex& InProcessFileLocksMutex()
{
    static CXMutex* s_inProcessFileLocksMutex = new CXMutex();
    return *s_inProcessFileLocksMutex;
}

std::set<CXFilePath>& InProcessFileLocks()
{
    static std::set<CXFilePath>* s_inProcessFileLocks = new std::set<CXFilePath>();
    return *s_inProcessFileLocks;
}

// Opens with open(2) and wraps the descriptor; flags never hold O_TRUNC, so an existing file keeps
// its bytes.
FILE* OpenDescriptor(const char* path, bool read, int extraFlags)
{
    int flags = (read ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC | extraFlags;
    int fd = open(path, flags, 0666);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, read ? "rb+" : "wb");
    if (!file) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

// An exclusive record lock on the whole file, held by the open file (not the process), so it also
// excludes other streams of this process that reach the file under another path.
bool TakeRecordLock(FILE* file)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    int result = fcntl(fileno(file), F_OFD_SETLK, &lock);
    if (result == -1 && errno == EINVAL)
        result = fcntl(fileno(file), F_SETLK, &lock);  // a kernel without open-file-description locks
    return result != -1;
}

}  // namespace

CXStreamFile::CXStreamFile()
    : CXStream(CAPS_READ | CAPS_WRITE | CAPS_SIZE | CAPS_SEEK | CAPS_TELL | CAPS_THREAD_CHECK | CAPS_BUFFER_READBACK),
      CXStreamCacheHelper(this, ~0ull),
      m_file(nullptr),
      m_openMode(0),
      m_lastTransfer(0)
{
}

CXStreamFile::~CXStreamFile()
{
    if (m_file)
        Close();
}

bool CXStreamFile::Open(const char* path, Flags<unsigned int> modeFlags)
{
    unsigned int mode = modeFlags;
    if (m_file) {
        SetLastResult(CXResultCode::WrongState);
        return false;
    }
    if (!path) {
        CXDebugBreak("CXStreamFile::Open> null path");
        SetLastResult(CXResultCode::ParamErr);
        return false;
    }
    if (!*path) {
        SetLastResult(CXResultCode::NotFound);
        return false;
    }
    const bool read = (mode & OPEN_READ) != 0;
    const bool write = (mode & OPEN_WRITE) != 0;
    const bool create = (mode & OPEN_CREATE) != 0;
    const bool truncate = write && create && (mode & OPEN_TRUNCATE);
    const bool lock = write && (mode & OPEN_LOCK);
    if (!read && !write) {
        SetLastResult(CXResultCode::ParamErr);
        return false;
    }
    if (lock && !TakeInProcessLock(CXFilePath(path)))
        return false;

    FILE* file;
    errno = 0;
    if (InjectedOpenFailure()) {
        file = nullptr;
    } else if (truncate && lock) {
        // Empty the file only once it is ours: truncating first would destroy the data of a
        // process that holds the lock.
        file = OpenDescriptor(path, read, 0);
    } else if (truncate) {
        file = fopen(path, read ? "wb+e" : "wbe");
    } else if (write) {
        file = fopen(path, "rb+e");
        if (!file && create && errno == ENOENT) {
            // The file does not exist: create it. Never truncate (another opener may have created
            // it meanwhile) and never create through a dangling symbolic link.
            file = OpenDescriptor(path, read, O_NOFOLLOW);
            if (file)
                mode = (mode & (OPEN_READ | OPEN_LOCK)) | OPEN_WRITE | OPEN_CREATE;
            else if (errno == ELOOP)
                errno = EACCES;  // a symbolic link where the file should be: refused
        }
    } else {
        file = fopen(path, "rbe");
    }

    if (!file) {
        int error = errno;
        ReleaseInProcessLock();
        CXResultCode result;
        if (error == ENOENT) {
            result = CXResultCode::NotFound;
        } else if (error == EMFILE) {
            CXDebugPrint("CXStreamFile::Open> too many files open");
            result = CXResultCode::DataLost;
        } else if (error == EACCES || error == EPERM) {
            result = CXResultCode::AccessDenied;
        } else {
            CXDebugPrint("fopen failed: errno=%d", error);
            result = CXResultCode::FromPosixErr(error);
        }
        SetLastResult(result, error);
        return false;
    }

    if (lock) {
        if (!TakeRecordLock(file)) {
            CXDebugPrint("CXStreamFile::Open> unable to take exclusive lock on '%s'", path);
            fclose(file);
            SetLastResult(CXResultCode::NodeBusy);
            ReleaseInProcessLock();
            return false;
        }
        if (truncate && ftruncate(fileno(file), 0) != 0) {
            int error = errno;
            fclose(file);
            ReleaseInProcessLock();
            SetLastSystemError(error);
            return false;
        }
    }

    TakeFile(file, mode, truncate);
    return true;
}

void CXStreamFile::TakeFile(FILE* file, unsigned int mode, bool empty)
{
    // The stream's own cache does the buffering: an unbuffered FILE reports every transfer's failure
    // at the transfer, and fstat sees every byte written.
    setvbuf(file, nullptr, _IONBF, 0);
    m_file = file;
    m_openMode = mode;
    m_lastTransfer = 0;
    m_caps |= STATE_OPEN;
    m_caps &= ~STATE_EOF;
    ResetLastResult();
    m_cachedSize = empty ? 0 : -1;
    ClearCacheWindow();
}

bool CXStreamFile::AdoptDescriptor(int fd, Flags<unsigned int> modeFlags)
{
    const unsigned int mode = modeFlags & (OPEN_READ | OPEN_WRITE);
    if (m_file || fd < 0 || mode == 0) {
        if (fd >= 0)
            close(fd);
        SetLastResult(m_file ? CXResultCode::WrongState : CXResultCode::ParamErr);
        return false;
    }
    FILE* file = fdopen(fd, (mode & OPEN_WRITE) ? ((mode & OPEN_READ) ? "rb+" : "wb") : "rb");
    if (!file) {
        const int error = errno;
        close(fd);
        SetLastSystemError(error);
        return false;
    }
    TakeFile(file, mode, false);
    return true;
}

void CXStreamFile::Close()
{
    if (!m_file)
        return;
    CacheClose();
    if (fclose(m_file) != 0)
        SetLastSystemError(errno);
    m_file = nullptr;
    m_lastTransfer = 0;
    m_cacheBufferOffset = 0;
    ReleaseInProcessLock();
}

void CXStreamFile::Flush(Flags<unsigned int> flags)
{
    if (!m_file)
        return;
    FlushWriteBuffer();
    if ((flags & FLUSH_NATIVE) && (m_openMode & OPEN_WRITE) && fflush(m_file) != 0)
        SetLastSystemError(errno);
}

unsigned long long CXStreamFile::GetSize() const
{
    if (!m_file) {
        SetLastResult(CXResultCode::NotInitialised);
        return 0;
    }
    if (!(m_caps & CAPS_SIZE))
        return 0;
    return CacheGetSize();
}

void CXStreamFile::SetSize(unsigned long long size)
{
    if (!m_file) {
        SetLastResult(CXResultCode::NotInitialised);
        return;
    }
    EndWriteBuffer();
    DropReadBuffer();
    m_cachedSize = -1;
    CacheHelperSetSize(size);
}

bool CXStreamFile::SetHint(unsigned int hint, unsigned int value) { return CacheSetHint(hint, value); }

unsigned long long CXStreamFile::VirtualRead(void* dst, unsigned long long size)
{
    if (!m_file) {
        SetLastResult(CXResultCode::NotInitialised);
        return 0;
    }
    return CacheRead(dst, size);
}

unsigned long long CXStreamFile::VirtualWrite(const void* src, unsigned long long size)
{
    if (!m_file) {
        SetLastResult(CXResultCode::NotInitialised);
        return 0;
    }
    return CacheWrite(src, size);
}

long long CXStreamFile::VirtualSeekSet(long long position)
{
    if (!m_file) {
        SetLastResult(CXResultCode::NotInitialised);
        return 0;
    }
    EndWriteBuffer();
    DropReadBuffer();
    if (position < 0 || CacheHelperSeek(position) != 0) {
        long long native = CacheHelperTell();
        if (native != static_cast<long long>(m_cacheBufferOffset))
            CXDebugBreak("CXStreamFile::VirtualSeekSet> (failed) fpos out of synch (native=%lld, cxstream=%lld)", native,
                         static_cast<long long>(m_cacheBufferOffset));
        SetLastResult(CXResultCode::ParamErr);
        return static_cast<long long>(m_cacheBufferOffset);
    }
    m_cacheBufferOffset = static_cast<unsigned long long>(position);
    long long native = CacheHelperTell();
    if (native != position)
        CXDebugBreak("CXStreamFile::VirtualSeekSet> fpos out of synch (native=%lld, cxstream=%lld, a_position=%lld, "
                     "m_cacheBufferPos=%p, m_cacheBufferStart=%p)",
                     native, static_cast<long long>(Tell()), position, static_cast<void*>(m_cacheBufferPos),
                     static_cast<void*>(m_cacheBufferStart));
    return position;
}

void CXStreamFile::PrepareTransfer(bool write)
{
    // Standard I/O wants a positioning call between a read and a write on an update stream, and a
    // flush between a write and a read.
    if (write && m_lastTransfer == 1)
        (void)fseeko(m_file, 0, SEEK_CUR);  // moves nothing
    else if (!write && m_lastTransfer == 2 && fflush(m_file) != 0)
        SetLastSystemError(errno);
    m_lastTransfer = write ? 2 : 1;
}

long long CXStreamFile::CacheHelperTell() { return m_file ? static_cast<long long>(ftello(m_file)) : -1; }

int CXStreamFile::CacheHelperSeek(long long position)
{
    if (m_lastTransfer == 2 && fflush(m_file) != 0)
        SetLastSystemError(errno);
    m_lastTransfer = 0;
    return fseeko(m_file, static_cast<off_t>(position), SEEK_SET);
}

unsigned long long CXStreamFile::CacheHelperGetSize() const
{
    struct stat info;
    if (fstat(fileno(m_file), &info) != 0) {
        SetLastResult(CXResultCode::InternalFailure);
        return 0;
    }
    return static_cast<unsigned long long>(info.st_size);
}

unsigned long long CXStreamFile::CacheHelperWrite(const void* data, unsigned long long size, bool direct)
{
    PrepareTransfer(true);
    errno = 0;
    size_t written = fwrite(data, 1, size, m_file);
    if (written < size) {
        int error = errno;
        CXDebugPrint("CXStreamFile::CacheHelperWrite(len=%llu)> fwrite returned error %d", size, error);
        SetLastResult(direct ? CXResultCode::FromPosixErr(error) : CXResultCode(CXResultCode::DataLost), error);
        clearerr(m_file);
    }
    return written;
}

unsigned long long CXStreamFile::CacheHelperRead(void* data, unsigned long long size, bool direct)
{
    PrepareTransfer(false);
    errno = 0;
    size_t got = fread(data, 1, size, m_file);
    if (got < size) {
        // A short buffer fill is not an error: the direct read that follows tells.
        if (direct) {
            if (ferror(m_file)) {
                int error = errno;
                CXDebugPrint("CXStreamFile::CacheHelperRead(size=%d) returned error %d", static_cast<int>(size), error);
                SetLastResult(error ? CXResultCode::FromPosixErr(error) : CXResultCode(CXResultCode::DataLost), error);
            } else if (feof(m_file)) {
                SetLastResult(CXResultCode::Eof);
                m_caps |= STATE_EOF;
            } else {
                SetLastResult(CXResultCode::AccessDenied);
            }
        }
        // Standard I/O keeps its end-of-file mark: clear it so bytes appended later can be read.
        clearerr(m_file);
    }
    return got;
}

void CXStreamFile::CacheHelperSetSize(unsigned long long size)
{
    int fd = fileno(m_file);
    // A failure shows in the length read back below.
    (void)!ftruncate(fd, static_cast<off_t>(size));
    // Flushes what standard I/O holds, then reads the length the file really has now.
    (void)CacheHelperSeek(0);
    (void)fseeko(m_file, 0, SEEK_END);
    long long length = static_cast<long long>(ftello(m_file));
    long long wanted = static_cast<long long>(size);
    if (length < wanted) {
        // Still shorter: append zero bytes.
        static const unsigned char s_zeros[4096] = {};
        unsigned long long missing = static_cast<unsigned long long>(wanted - length);
        while (missing > 0) {
            unsigned long long chunk = std::min<unsigned long long>(missing, sizeof(s_zeros));
            unsigned long long written = CacheHelperWrite(s_zeros, chunk, true);
            missing -= written;
            if (written < chunk)
                break;
        }
        length = wanted - static_cast<long long>(missing);
        m_caps |= STATE_EOF;
    } else if (length > wanted) {
        CXDebugPrint("CXStreamFile::SetSize> Unable to shrink file.");
        m_caps &= ~STATE_EOF;
    } else {
        m_caps |= STATE_EOF;
    }
    // The size is known only when the file really has it now.
    m_cachedSize = length == wanted ? wanted : -1;
    (void)CacheHelperSeek(wanted);  // a position past the end is allowed
    m_cacheBufferOffset = size;
}

void CXStreamFile::SetOpenErrorForTesting(int error) { s_openErrorForTesting = error; }

bool CXStreamFile::TakeInProcessLock(const CXFilePath& path)
{
    if (!path)
        return false;
    ReleaseInProcessLock();
    CXScopeLock<CXMutex> guard(InProcessFileLocksMutex());
    std::set<CXFilePath>& locks = InProcessFileLocks();
    if (locks.count(path)) {
        SetLastResult(CXResultCode::NodeBusy);
        return false;
    }
    m_lockedPath = path;
    locks.insert(path);
    return true;
}

void CXStreamFile::ReleaseInProcessLock()
{
    CXScopeLock<CXMutex> guard(InProcessFileLocksMutex());
    if (m_lockedPath) {
        InProcessFileLocks().erase(m_lockedPath);
        m_lockedPath.Clear();
    }
}
