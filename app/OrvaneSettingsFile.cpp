#include "app/OrvaneSettingsFile.h"

#include "datanodes/DNMemory.h"
#include "datanodes/TextConfig.h"
#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "platform/posix/CXDescriptorWrite.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<void (*)()> s_beforeRewriteHook{nullptr};

// A settings file is a few lines per target; anything this large is not one of ours.
constexpr unsigned long long kMaxFileSize = 16ull * 1024 * 1024;
// How many unreadable files are kept aside before a save gives up: a folder full of them is a fault
// that more copies would not mend.
constexpr int kMaxKeptAside = 100;
// How often the folder of the lock file is made again before a lock gives up: it went with the last
// record, which another process removed meanwhile; more such tries would only spin on a folder that
// cannot hold the file.
constexpr int kFolderAttempts = 8;
// The sleep between two tries of a lock that another process holds.
constexpr int kLockRetryMs = 5;

// The reasons a save fails, in words for the user: the file's place (shortened when long) and what
// went wrong.
CXString Reason(const char* key, const char* english, const CXFilePath& path)
{
    return CXLocalisedStringOr(key, english, CXShownName(path));
}
CXString Reason(const char* key, const char* english, const CXFilePath& path, const CXString& cause)
{
    return CXLocalisedStringOr(key, english, CXShownName(path), cause);
}

// The exclusive lock on the lock file beside the settings file, held while the object lives. The lock
// file goes only with the last record (RemoveFile), under the lock: a process that was waiting on it
// then holds a file that is no longer there, sees so, and locks the one now in its place, so that two
// processes never hold two different lock files at once.
//
// Only a lock that another process holds is waited for, with a real sleep between two tries, up to
// kLockWaitMs. A lock file that cannot be made or opened (no right to make it in a folder that is
// another account's, say) is no lock held by anyone: it fails at once with the first cause met. The
// folder made again after the last record took it away is tried again only a few times. A lock file
// removed under a waiting process is opened again until kLockWaitMs: each removal is another
// process's progress (it saved and removed the last record), so a busy machine where this process
// loses that race again and again only makes it wait longer.
class SettingsLock {
public:
    SettingsLock(const CXFilePath& settingsFile, uid_t owner, gid_t group) : m_path(settingsFile)
    {
        m_path.Add(".lock");
        // Until it is held, why it is not: another holder, unless an attempt failed otherwise.
        m_why = Reason("$orvane_settings_lock_held", "its lock file '$1' is held by another program", m_path);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(OrvaneSettingsFile::kLockWaitMs);
        for (int folderAttempts = 0;;) {
            const bool inTime = std::chrono::steady_clock::now() < deadline;
            m_fd = open(m_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            int error = m_fd < 0 ? errno : 0;
            if (error == EACCES) {
                // A lock needs no write access: a lock file that is there is opened to read. One that is
                // not there cannot be made, and that is the cause.
                m_fd = open(m_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (m_fd < 0 && errno != ENOENT)
                    error = errno;
            }
            // The folder went with the last record meanwhile: it is made again, as the user's.
            if (m_fd < 0 && error == ENOENT && inTime && ++folderAttempts < kFolderAttempts &&
                (mkdir(settingsFile.GetParentPath().c_str(), 0700) == 0 || errno == EEXIST))
                continue;
            if (m_fd < 0) {
                CXDebugPrint("OrvaneSettingsFile> cannot open the lock file '%s' (errno %d)", m_path.c_str(), error);
                m_why = Reason("$orvane_settings_lock_not_opened", "its lock file '$1' cannot be opened ($2)", m_path,
                               CXLocalisedErrnoText(error));
                return;
            }
            if (owner != static_cast<uid_t>(-1))
                (void)!fchown(m_fd, owner, group); // only an elevated instance gets here; a failure leaves root's file
            bool locked = false;
            for (;;) {
                if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                    locked = true;
                    break;
                }
                if (errno != EWOULDBLOCK && errno != EINTR) {
                    error = errno;
                    CXDebugPrint("OrvaneSettingsFile> cannot lock '%s' (errno %d)", m_path.c_str(), error);
                    m_why = Reason("$orvane_settings_lock_failed", "its lock file '$1' cannot be locked ($2)", m_path,
                                   CXLocalisedErrnoText(error));
                    break;
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    CXDebugPrint("OrvaneSettingsFile> '%s' stays locked by another process", m_path.c_str());
                    break;
                }
                // Another process holds it: this one sleeps until the next try.
                std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
            }
            if (!locked)
                return;
            struct stat held, named;
            if (fstat(m_fd, &held) == 0 && lstat(m_path, &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                m_locked = true;
                return;
            }
            // Removed while this process waited: the lock held is on nothing.
            close(m_fd);
            m_fd = -1;
            if (!inTime)
                return;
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
    // Why the lock is not held, in words for the user.
    const CXString& GetWhyNotLocked() const { return m_why; }
    // Removes the lock file while it is held (the last record went with the settings file).
    void RemoveFile() const
    {
        if (m_locked)
            (void)unlink(m_path);
    }

private:
    CXFilePath m_path;
    int m_fd = -1;
    bool m_locked = false;
    CXString m_why;
};

// Missing: nothing there. Read: the whole file is in text. TooLarge: a file that is no settings
// file of ours. Failed: it could not be read now (the open or a read failed, it is not a regular file,
// it changed while it was read), errno-like reason in why; the file itself may be good.
enum class ReadOutcome { Missing, Read, TooLarge, Failed };

// The whole file, never through a link, never waiting on a FIFO. A file that changes size while it is
// read has failed: what was read is not the file.
ReadOutcome ReadWholeFile(const CXFilePath& path, CXString& text, CXString* why = nullptr)
{
    text.Clear();
    CXString ignored;
    CXString& reason = why ? *why : ignored;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadOutcome::Missing;
        reason = Reason("$orvane_settings_not_opened", "'$1' cannot be opened ($2)", path, CXLocalisedErrnoText(errno));
        return ReadOutcome::Failed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = Reason("$orvane_settings_not_regular", "'$1' is not a regular file", path);
        close(fd);
        return ReadOutcome::Failed;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileSize) {
        close(fd);
        return ReadOutcome::TooLarge;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]);
    if (!buffer) {
        reason = Reason("$orvane_settings_not_read", "'$1' cannot be read ($2)", path, CXLocalisedErrnoText(ENOMEM));
        close(fd);
        return ReadOutcome::Failed;
    }
    size_t done = 0;
    int error = 0;
    while (done < size) {
        ssize_t n = read(fd, buffer.get() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    char probe;
    const bool grew = done == size && read(fd, &probe, 1) > 0;
    close(fd);
    if (done != size || grew) {
        reason = error ? Reason("$orvane_settings_not_read", "'$1' cannot be read ($2)", path, CXLocalisedErrnoText(error))
                       : Reason("$orvane_settings_changed", "'$1' changed while it was read", path);
        return ReadOutcome::Failed;
    }
    text = CXString(buffer.get(), static_cast<unsigned long>(size));
    return ReadOutcome::Read;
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

// Moves a settings file that cannot be understood out of the way, to the first free name of
// "<file>.unreadable", "<file>.unreadable-2", ... The rename never replaces anything that has the name
// (RENAME_NOREPLACE), so a file kept aside earlier, or made there meanwhile, stays. Whatever is in
// the file's place is moved as it is, never followed. The empty path, with the reason, when it cannot
// be moved.
CXFilePath KeepAside(const CXFilePath& file, CXString& why)
{
    for (int attempt = 1; attempt <= kMaxKeptAside; ++attempt) {
        CXFilePath kept = file;
        kept.Add((attempt == 1 ? CXString(".unreadable") : CXString::Fromf(".unreadable-%d", attempt)).GetCString());
        // The file system's failure seam is asked as for any rename.
        const int injected = CXFileSystem::CheckFailureHook(CXFileSystem::Call::Rename, file.c_str(), kept.c_str());
        if (injected != 0)
            errno = injected;
        else if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0)
            return kept;
        if (errno == EEXIST)
            continue;
        why = Reason("$orvane_settings_not_renamed", "it cannot be renamed to '$1' ($2)", kept, CXLocalisedErrnoText(errno));
        return CXFilePath();
    }
    why = CXLocalisedStringOr("$orvane_settings_too_many_kept", "$1 earlier unreadable copies are already kept beside it",
                              kMaxKeptAside);
    return CXFilePath();
}

// The temporary files of a save are "<file>.tmp-XXXXXX", each made new under a name nobody had
// (mkostemp: O_CREAT | O_EXCL, so never through a link); "<file>.tmp" is an older writer's one name.
constexpr char kTemporarySuffix[] = ".tmp";

// Makes the temporary file of a save beside file, mode 0600, under a fresh name: whatever sits at any
// other name (a folder of the user's at the old fixed name, a link) is never opened nor blocks the
// save. The descriptor, or -1 with errno.
int MakeTemporaryFile(const CXFilePath& file, CXFilePath& temporary)
{
    std::string name = std::string(file.c_str()) + kTemporarySuffix + "-XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        temporary = CXFilePath(name.c_str());
    else
        temporary = CXFilePath((std::string(file.c_str()) + kTemporarySuffix).c_str()); // named in the reason
    return fd;
}

// What a save killed before its end left, put right under the lock, on every road that reads, writes
// or removes the record: the file missing beside its backup is put back from it (a replace killed
// between its two renames); a backup beside the file is a replace's killed after its new file was in
// place, and goes; the temporary files are killed saves', never another writer's (the lock is held),
// and go. Only what is not a folder is unlinked: a folder at such a name is nothing a save made, and
// stays with all it holds.
void ClearWhatAKilledSaveLeft(const CXFilePath& file)
{
    (void)CXFileSystem::AtomicReplaceCleanup(file); // nothing to put back is the usual case
    CXFilePath backup = file;
    backup.Add(".abku");
    struct stat st;
    if (lstat(file, &st) == 0 && S_ISREG(st.st_mode))
        (void)CXFileSystem::Delete(backup); // none there is the usual case
    const std::string prefix = std::string(file.GetFilename().GetCString()) + kTemporarySuffix;
    const int folderFd = open(file.GetParentPath().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = folderFd >= 0 ? fdopendir(folderFd) : nullptr;
    if (!dir) {
        if (folderFd >= 0)
            close(folderFd);
        return; // no folder: nothing was left
    }
    std::vector<std::string> leftovers;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0 &&
            (name.size() == prefix.size() || (name.size() == prefix.size() + 7 && name[prefix.size()] == '-')))
            leftovers.push_back(name);
    }
    for (const std::string& name : leftovers)
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            (void)unlinkat(dirfd(dir), name.c_str(), 0); // gone meanwhile is no failure
    closedir(dir);
}

// Whether the path names anything (a link as itself).
bool IsThere(const CXFilePath& path)
{
    struct stat st;
    return lstat(path, &st) == 0 || errno != ENOENT;
}

// Whether a save ever reached the folder of this file: its lock file, the file or its backup is
// there. A folder without any of them holds nothing of the record's to read (a save killed right after
// it made the folder), and a road that only reads or removes makes no lock in it.
bool ASaveReachedIt(const CXFilePath& file)
{
    CXFilePath lock = file, backup = file;
    lock.Add(".lock");
    backup.Add(".abku");
    return IsThere(lock) || IsThere(file) || IsThere(backup);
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

CXFilePath OrvaneSettingsFile::GetFilePath(const CXString& bundleId, CXString* why)
{
    // Without a bundle id of one folder name the file would land in the configuration folder itself
    // (or somewhere else): no file at all.
    const char* id = bundleId.GetCString();
    if (bundleId.IsEmpty() || id[0] == '.' || strchr(id, '/') || strlen(id) != bundleId.GetLength()) {
        if (why)
            *why = CXLocalisedStringOr("$orvane_settings_no_folder_name", "the product names no settings folder");
        return CXFilePath();
    }
    CXFilePath folder = CXFileSystem::GetUserSettingsFolderPath(bundleId, why);
    if (!folder)
        return CXFilePath();
    folder.AddPath(kFileName);
    return folder;
}

namespace {

// The entry under key in the record file's text; empty when the text does not read or holds none.
CXString EntryInText(const CXString& text, const CXString& key)
{
    DNValueRef root = TextConfig::FromString(text);
    if (!root)
        return CXString();
    DNIteratorRef entry = root->GetByKey(DNRawData(key));
    if (!entry || entry->IsNULL())
        return CXString();
    return entry->GetValue()->AsString(CXString());
}

} // namespace

CXString OrvaneSettingsFile::ReadEntry(const CXString& bundleId, const CXFilePath& target)
{
    // No folder: nothing was ever written (or the last record went with it), and reading makes none.
    CXFilePath product = CXFileSystem::GetUserConfigFolderPath();
    if (!product || bundleId.IsEmpty())
        return CXString();
    product.AddPath(bundleId.GetCString());
    struct stat st;
    if (lstat(product.c_str(), &st) != 0 && errno == ENOENT)
        return CXString();
    CXFilePath file = GetFilePath(bundleId);
    if (!file || !ASaveReachedIt(file))
        return CXString();
    uid_t owner;
    gid_t group;
    PrepareFolder(file.GetParentPath(), owner, group);
    SettingsLock lock(file, owner, group);
    if (!lock.IsLocked())
        return CXString();
    ClearWhatAKilledSaveLeft(file);
    CXString text;
    if (ReadWholeFile(file, text) != ReadOutcome::Read)
        return CXString();
    return EntryInText(text, MakeKey(target));
}

CXFilePath OrvaneSettingsFile::GetNamedFilePath(const CXString& bundleId)
{
    const char* id = bundleId.GetCString();
    if (bundleId.IsEmpty() || id[0] == '.' || strchr(id, '/') || strlen(id) != bundleId.GetLength())
        return CXFilePath();
    CXFilePath file = CXFileSystem::GetUserConfigFolderPath();
    if (!file)
        return CXFilePath();
    file.AddPath(bundleId);
    file.AddPath(kFileName);
    return file;
}

CXString OrvaneSettingsFile::PeekEntry(const CXString& bundleId, const CXFilePath& target)
{
    const CXFilePath file = GetNamedFilePath(bundleId);
    if (!file)
        return CXString();
    CXFilePath lockPath = file;
    lockPath.Add(".lock");
    // A shared lock on the lock file when there is one: no writer is between its rename and its
    // backup's removal meanwhile. Without one, no writer has ever worked here.
    const int lockFd = open(lockPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (lockFd >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
        while (flock(lockFd, LOCK_SH | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
                close(lockFd);
                return CXString();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
        }
    }
    CXString text;
    ReadOutcome outcome = ReadWholeFile(file, text);
    if (outcome == ReadOutcome::Missing) {
        CXFilePath backup = file;
        backup.Add(".abku");
        outcome = ReadWholeFile(backup, text);
    }
    if (lockFd >= 0)
        close(lockFd);
    if (outcome != ReadOutcome::Read)
        return CXString();
    return EntryInText(text, MakeKey(target));
}

bool OrvaneSettingsFile::WriteEntry(const CXString& bundleId, const CXFilePath& target, const CXString& value,
                                    CXString* failure)
{
    return Rewrite(bundleId, target, &value, failure);
}

bool OrvaneSettingsFile::RemoveEntry(const CXString& bundleId, const CXFilePath& target, CXString* failure)
{
    if (!PeekEntry(bundleId, target).IsEmpty())
        return Rewrite(bundleId, target, nullptr, failure);
    // No record of the target: what a killed save of it left goes, and with it the folder when nothing
    // else is in it. No folder or lock is made for that.
    if (failure)
        *failure = CXString();
    const CXFilePath file = GetNamedFilePath(bundleId);
    if (!file)
        return true;
    const CXFilePath folder = file.GetParentPath();
    CXFilePath lockPath = file;
    lockPath.Add(".lock");
    if (!IsThere(lockPath)) {
        // Every save takes the lock first: without one, nothing of a save is in the folder but the
        // folder itself (made just before a kill).
        (void)rmdir(folder.c_str()); // a folder that holds anything stays
        return true;
    }
    // Reached as a save reaches it (a root process through the user's folders, following no link).
    const CXFilePath reached = GetFilePath(bundleId);
    if (!reached)
        return true;
    uid_t owner;
    gid_t group;
    PrepareFolder(reached.GetParentPath(), owner, group);
    SettingsLock lock(reached, owner, group);
    if (!lock.IsLocked())
        return true; // another program works on the record: what is left is its to put right
    ClearWhatAKilledSaveLeft(reached);
    if (!IsThere(reached)) {
        lock.RemoveFile();
        (void)rmdir(reached.GetParentPath().c_str()); // a folder that holds something else stays
    }
    return true;
}

bool OrvaneSettingsFile::Rewrite(const CXString& bundleId, const CXFilePath& target, const CXString* value,
                                 CXString* failure)
{
    CXString ignored;
    CXString& reason = failure ? *failure : ignored;
    reason = CXString();
    CXFilePath file = GetFilePath(bundleId, &reason);
    if (!file) {
        if (reason.IsEmpty())
            reason = CXLocalisedStringOr("$orvane_settings_no_folder", "the user has no settings folder");
        return false;
    }
    CXFilePath folder = file.GetParentPath();
    uid_t owner;
    gid_t group;
    PrepareFolder(folder, owner, group);

    SettingsLock lock(file, owner, group);
    if (!lock.IsLocked()) {
        reason = lock.GetWhyNotLocked();
        return false;
    }
    ClearWhatAKilledSaveLeft(file);

    CXString old;
    DNValueRef root;
    bool understood = false;
    CXString readFailure;
    switch (ReadWholeFile(file, old, &readFailure)) {
    case ReadOutcome::Missing:
        understood = true;
        break;
    case ReadOutcome::Failed:
        // Not the file's fault (too many open files, a read error, a FIFO in its place): the save fails
        // and everything stays where it is.
        reason = readFailure;
        CXDebugPrint("OrvaneSettingsFile> '%s' cannot be read now; nothing is changed", file.c_str());
        return false;
    case ReadOutcome::TooLarge:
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
        // The reader stops inside it (or it is far too large to be ours). Nothing is lost: the file
        // stays, under another name, for whoever wants what it holds.
        CXString why;
        const CXFilePath kept = KeepAside(file, why);
        if (!kept) {
            reason = Reason("$orvane_settings_not_moved_aside", "'$1' cannot be read and cannot be moved aside: $2", file, why);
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

    if (value)
        root->SetByKey(DNRawData(MakeKey(target)), DNRawData(*value));
    else
    {
        DNIteratorRef entry = root->GetByKey(DNRawData(MakeKey(target)));
        if (entry && !entry->IsNULL())
            (void)root->Remove(entry); // the iterator it answers is not needed
    }
    CXString text = TextConfig::ToString(root);

    if (void (*hook)() = s_beforeRewriteHook.load())
        hook();

    // The last record removed: the file, its lock and the folder go (the folder only when nothing else,
    // such as a file kept aside, is in it).
    if (!value && std::all_of(text.GetCString(), text.GetCString() + text.GetLength(),
                              [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; })) {
        const CXResultCode deleted = CXFileSystem::Delete(file);
        if (deleted.IsFailure() && CXFileSystem::Exists(file.c_str())) {
            reason = Reason("$orvane_settings_not_removed", "'$1' cannot be removed ($2)", file, CXLocalisedResultText(deleted));
            return false;
        }
        lock.RemoveFile();
        (void)rmdir(folder.c_str()); // a folder that holds something else stays
        return true;
    }

    // A name of its own: what stands at any other (a killed save's file, which went above, or a folder
    // of the user's) never blocks the save.
    CXFilePath temporary;
    int fd = MakeTemporaryFile(file, temporary);
    if (fd < 0) {
        const int error = errno;
        reason = Reason("$orvane_settings_not_created", "'$1' cannot be created ($2)", temporary, CXLocalisedErrnoText(error));
        CXDebugPrint("OrvaneSettingsFile> cannot create '%s' (errno %d)", temporary.c_str(), error);
        return false;
    }
    if (owner != static_cast<uid_t>(-1))
        (void)!fchown(fd, owner, group); // an elevated instance's file goes back to the user
    bool written = CXWriteAll(fd, text.GetCString(), text.GetLength()) && fsync(fd) == 0;
    int writeError = written ? 0 : errno;
    if (close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written) {
        // A write that took nothing without an errno value has met the end of the room there.
        reason = Reason("$orvane_settings_not_written", "'$1' cannot be written ($2)", temporary,
                        CXLocalisedErrnoText(writeError ? writeError : ENOSPC));
        CXDebugPrint("OrvaneSettingsFile> cannot write '%s'; the old file stays", temporary.c_str());
        (void)unlink(temporary.c_str()); // this save's own file, never a folder
        return false;
    }
    CXResultCode replaced = CXFileSystem::AtomicReplace(file, temporary);
    if (replaced.IsFailure()) {
        reason = Reason("$orvane_settings_not_replaced", "the new file cannot be moved into place at '$1' ($2)", file,
                        CXLocalisedResultText(replaced));
        CXDebugPrint("OrvaneSettingsFile> cannot replace '%s' (%d); the old file stays", file.c_str(),
                     static_cast<int>(replaced.GetCode()));
        return false;
    }
    return true;
}
