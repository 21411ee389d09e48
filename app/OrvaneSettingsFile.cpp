#include "app/OrvaneSettingsFile.h"

#include "datanodes/DNMemory.h"
#include "datanodes/TextConfig.h"
#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "system/CXFileSystem.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<void (*)()> s_beforeRewriteHook{nullptr};

// A settings file is a few lines per target; anything this large is not one of ours.
constexpr unsigned long long kMaxFileSize = 16ull * 1024 * 1024;
// How many unreadable files are kept aside before a save gives up: a folder full of them is a fault
// that more copies would not mend.
constexpr int kMaxKeptAside = 100;

// The exclusive lock on the lock file beside the settings file, held while the object lives. The lock
// file itself is never removed: removing it would let two processes lock two different files.
class SettingsLock {
public:
    SettingsLock(const CXFilePath& settingsFile, uid_t owner, gid_t group)
    {
        CXFilePath path = settingsFile;
        path.Add(".lock");
        m_fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0 && errno == EACCES)
            m_fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC); // a lock needs no write access
        if (m_fd < 0) {
            CXDebugPrint("OrvaneSettingsFile> cannot open the lock file '%s' (errno %d)", path.c_str(), errno);
            return;
        }
        if (owner != static_cast<uid_t>(-1))
            (void)fchown(m_fd, owner, group); // only an elevated instance gets here; a failure leaves root's file
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(OrvaneSettingsFile::kLockWaitMs);
        for (;;) {
            if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                m_locked = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                CXDebugPrint("OrvaneSettingsFile> cannot lock '%s' (errno %d)", path.c_str(), errno);
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                CXDebugPrint("OrvaneSettingsFile> '%s' stays locked by another process", path.c_str());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~SettingsLock()
    {
        if (m_fd >= 0)
            close(m_fd); // closing lets go of the lock
    }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    bool IsLocked() const { return m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};

enum class ReadOutcome { Missing, Read, Unreadable };

// The whole file, never through a link. A file that changes size while it is read counts as
// unreadable: what was read is not the file.
ReadOutcome ReadWholeFile(const CXFilePath& path, CXString& text)
{
    text.Clear();
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > kMaxFileSize) {
        close(fd);
        return ReadOutcome::Unreadable;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]);
    if (!buffer) {
        close(fd);
        return ReadOutcome::Unreadable;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, buffer.get() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    char probe;
    const bool grew = done == size && read(fd, &probe, 1) > 0;
    close(fd);
    if (done != size || grew)
        return ReadOutcome::Unreadable;
    text = CXString(buffer.get(), static_cast<unsigned long>(size));
    return ReadOutcome::Read;
}

bool WriteAll(int fd, const char* bytes, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The file's folder made owner-only; answers the owner to hand new files to when this process runs
// as root for another user (else -1).
void PrepareFolder(const CXFilePath& folder, uid_t& owner, gid_t& group)
{
    owner = static_cast<uid_t>(-1);
    group = static_cast<gid_t>(-1);
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        if ((st.st_mode & 07777) != 0700 && (st.st_uid == geteuid() || geteuid() == 0))
            (void)fchmod(fd, 0700); // a wider folder still works; the file's own mode keeps it private
        if (geteuid() == 0 && st.st_uid != 0) {
            owner = st.st_uid;
            group = st.st_gid;
        }
    }
    close(fd);
}

// Moves a settings file that cannot be read out of the way, to the first free name of
// "<file>.unreadable", "<file>.unreadable-2", ... Under the lock nobody else makes these names, so a
// free name stays free until the rename. Whatever is in the file's place (a file, a link, a folder)
// is moved as it is, never followed. The empty path, with the reason, when it cannot be moved.
CXFilePath KeepAside(const CXFilePath& file, CXString& why)
{
    for (int attempt = 1; attempt <= kMaxKeptAside; ++attempt) {
        CXFilePath kept = file;
        kept.Add((attempt == 1 ? CXString(".unreadable") : CXString::Fromf(".unreadable-%d", attempt)).GetCString());
        struct stat st;
        if (lstat(kept, &st) == 0)
            continue;
        if (errno != ENOENT) {
            why = CXString::Fromf("'%s' cannot be looked at (%s)", kept.c_str(), strerror(errno));
            return CXFilePath();
        }
        const CXResultCode moved = CXFileSystem::Rename(kept, file);
        if (moved.IsFailure()) {
            why = CXString::Fromf("it cannot be renamed to '%s' (%s)", kept.c_str(), moved.GetName());
            return CXFilePath();
        }
        return kept;
    }
    why = CXString::Fromf("%d earlier unreadable copies are already kept beside it", kMaxKeptAside);
    return CXFilePath();
}

} // namespace

void OrvaneSettingsFile::SetBeforeRewriteHookForTesting(void (*hook)()) { s_beforeRewriteHook.store(hook); }

CXString OrvaneSettingsFile::MakeKey(const CXFilePath& target)
{
    CXFilePath key = target;
    (void)key.Resolve(); // a ".." above the start stays in the key; it names that same text next time
    key.RemoveTrailingSlash();
    return key.AsString();
}

CXFilePath OrvaneSettingsFile::GetFilePath(const CXString& bundleId)
{
    CXFilePath folder = CXFileSystem::GetUserSettingsFolderPath(bundleId);
    if (!folder)
        return CXFilePath();
    folder.AddPath(kFileName);
    return folder;
}

CXString OrvaneSettingsFile::ReadEntry(const CXString& bundleId, const CXFilePath& target)
{
    CXFilePath file = GetFilePath(bundleId);
    if (!file)
        return CXString();
    uid_t owner;
    gid_t group;
    PrepareFolder(file.GetParentPath(), owner, group);
    SettingsLock lock(file, owner, group);
    if (!lock.IsLocked())
        return CXString();
    (void)CXFileSystem::AtomicReplaceCleanup(file); // nothing to put back is the usual case
    CXString text;
    if (ReadWholeFile(file, text) != ReadOutcome::Read)
        return CXString();
    DNValueRef root = TextConfig::FromString(text);
    if (!root)
        return CXString();
    DNIteratorRef entry = root->GetByKey(DNRawData(MakeKey(target)));
    if (!entry || entry->IsNULL())
        return CXString();
    return entry->GetValue()->AsString(CXString());
}

bool OrvaneSettingsFile::WriteEntry(const CXString& bundleId, const CXFilePath& target, const CXString& value,
                                    CXString* failure)
{
    CXString ignored;
    CXString& reason = failure ? *failure : ignored;
    reason = CXString();
    CXFilePath file = GetFilePath(bundleId);
    if (!file) {
        reason = "the user has no settings folder";
        return false;
    }
    CXFilePath folder = file.GetParentPath();
    uid_t owner;
    gid_t group;
    PrepareFolder(folder, owner, group);

    SettingsLock lock(file, owner, group);
    if (!lock.IsLocked()) {
        reason = CXString::Fromf("its lock file '%s.lock' cannot be locked", file.c_str());
        return false;
    }
    (void)CXFileSystem::AtomicReplaceCleanup(file); // nothing to put back is the usual case

    CXString old;
    DNValueRef root;
    bool understood = false;
    switch (ReadWholeFile(file, old)) {
    case ReadOutcome::Missing:
        understood = true;
        break;
    case ReadOutcome::Unreadable:
        break;
    case ReadOutcome::Read: {
        // The reader takes any line ends and layout; what it must not do is stop inside a value or a
        // block, for then the entries after that point would be lost by writing the tree back.
        root = DNValueRef::SwallowNew(new DNMemoryValue());
        bool endedCleanly = false;
        TextConfig::Parse(old.GetCString(), old.GetLength(), root, &endedCleanly);
        understood = endedCleanly;
        break;
    }
    }
    if (!understood) {
        // Nothing is lost: the file stays, under another name, for whoever wants what it holds.
        CXString why;
        const CXFilePath kept = KeepAside(file, why);
        if (!kept) {
            reason = CXString::Fromf("it cannot be read and cannot be moved aside: %s", why.GetCString());
            CXDebugPrint("OrvaneSettingsFile> '%s' cannot be read and cannot be moved aside; left unchanged",
                         file.c_str());
            return false;
        }
        CXDebugPrint("OrvaneSettingsFile> '%s' cannot be read; kept as '%s', a new file is written", file.c_str(),
                     kept.c_str());
        root = DNValueRef();
    }
    if (!root)
        root = DNValueRef::SwallowNew(new DNMemoryValue());

    root->SetByKey(DNRawData(MakeKey(target)), DNRawData(value));
    CXString text = TextConfig::ToString(root);

    if (void (*hook)() = s_beforeRewriteHook.load())
        hook();

    CXFilePath temporary = file;
    temporary.Add(".tmp");
    // Under the lock a leftover temporary file is a crash's remains, never another writer's.
    (void)CXFileSystem::Delete(temporary);
    int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = CXString::Fromf("'%s' cannot be created (%s)", temporary.c_str(), strerror(errno));
        CXDebugPrint("OrvaneSettingsFile> cannot create '%s' (errno %d)", temporary.c_str(), errno);
        return false;
    }
    if (owner != static_cast<uid_t>(-1))
        (void)fchown(fd, owner, group); // an elevated instance's file goes back to the user
    bool written = WriteAll(fd, text.GetCString(), text.GetLength()) && fsync(fd) == 0;
    int writeError = written ? 0 : errno;
    if (close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written) {
        reason = CXString::Fromf("'%s' cannot be written (%s)", temporary.c_str(),
                                 writeError ? strerror(writeError) : "short write");
        CXDebugPrint("OrvaneSettingsFile> cannot write '%s'; the old file stays", temporary.c_str());
        (void)CXFileSystem::Delete(temporary);
        return false;
    }
    CXResultCode replaced = CXFileSystem::AtomicReplace(file, temporary);
    if (replaced.IsFailure()) {
        reason = CXString::Fromf("the new file cannot be moved into place (%s)", replaced.GetName());
        CXDebugPrint("OrvaneSettingsFile> cannot replace '%s' (%d); the old file stays", file.c_str(),
                     static_cast<int>(replaced.GetCode()));
        return false;
    }
    return true;
}
