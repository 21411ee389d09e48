#include "system/CXConfinedFolder.h"

#include "foundation/CXDebug.h"
#include "platform/posix/CXPlatformGlue.h"
#include "system/CXFileFacts.h"
#include "system/CXFileSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// The kernel's interface of openat2, declared here: the C library may lack the wrapper and the header.
struct OpenHow {
    uint64_t flags;
    uint64_t mode;
    uint64_t resolve;
};
constexpr uint64_t kResolveNoXdev = 0x01;
constexpr uint64_t kResolveNoMagicLinks = 0x02;
constexpr uint64_t kResolveNoSymlinks = 0x04;
constexpr uint64_t kResolveBeneath = 0x08;
#ifdef SYS_openat2
constexpr long kOpenat2 = SYS_openat2;
#else
constexpr long kOpenat2 = 437;  // the same number on every architecture
#endif
// A rename elsewhere on the file system during a resolution makes openat2 answer EAGAIN.
constexpr int kOpenat2Attempts = 8;

std::atomic<int> s_resolver{static_cast<int>(CXConfinedFolder::Resolver::Automatic)};
// Set once the kernel answered that it has no openat2.
std::atomic<bool> s_noOpenat2{false};

bool IsLink(int folderFd, const char* name)
{
    struct stat st;
    return fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

int Injected(CXFileSystem::Call call, const std::string& path, const std::string* other = nullptr)
{
    return CXFileSystem::CheckFailureHook(call, path.c_str(), other ? other->c_str() : nullptr);
}

} // namespace

CXConfinedFolder::Place::~Place()
{
    if (owned && fd >= 0)
        close(fd);
}

CXConfinedFolder::~CXConfinedFolder() { Close(); }

CXResultCode CXConfinedFolder::Open(const CXFilePath& folder, bool refuseLinkAtEnd)
{
    Close();
    m_refused = false;
    m_lastError = 0;
    if (!folder)
        return CXResultCode::ParamErr;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuseLinkAtEnd ? O_NOFOLLOW : 0);
    int fd = open(folder.c_str(), flags);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        if (refuseLinkAtEnd && (error == ELOOP || error == ENOTDIR) && lstat(folder.c_str(), &st) == 0 &&
            S_ISLNK(st.st_mode)) {
            m_current = folder.c_str();
            return Refuse();
        }
        return error == ENOTDIR ? Failed(CXResultCode::WrongFormat, error) : FailedWith(error);
    }
    m_fd = fd;
    if (!TakeDevice())
        return FailedWith(errno);
    m_path = folder;
    m_path.RemoveTrailingSlash();
    m_firstRefused.clear();
    return CXResultCode::OK;
}

CXResultCode CXConfinedFolder::OpenWithoutLinks(const CXFilePath& folder)
{
    Close();
    m_refused = false;
    m_lastError = 0;
    if (!folder || !folder.IsAbsolutePath())
        return CXResultCode::ParamErr;
    m_current = folder.c_str();
    // The elements from "/", none of them "..": a link anywhere is refused, never followed.
    std::vector<std::string> elements;
    for (const char* rest = folder.c_str(); *rest;) {
        while (*rest == '/')
            ++rest;
        const char* end = rest;
        while (*end && *end != '/')
            ++end;
        std::string element(rest, static_cast<size_t>(end - rest));
        rest = end;
        if (element.empty() || element == ".")
            continue;
        if (element == "..")
            return Refuse();
        elements.push_back(std::move(element));
    }
    int fd = -1;
    const Resolver resolver = static_cast<Resolver>(s_resolver.load(std::memory_order_relaxed));
    if (resolver == Resolver::Openat2 ||
        (resolver == Resolver::Automatic && !s_noOpenat2.load(std::memory_order_relaxed))) {
        std::string joined = "/";
        for (size_t i = 0; i < elements.size(); ++i)
            joined += (i ? "/" : "") + elements[i];
        OpenHow how = {};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = kResolveNoSymlinks | kResolveNoMagicLinks;
        for (int attempt = 0; attempt < kOpenat2Attempts && fd < 0; ++attempt) {
            const long opened = syscall(kOpenat2, AT_FDCWD, joined.c_str(), &how, sizeof(how));
            if (opened >= 0) {
                fd = static_cast<int>(opened);
                break;
            }
            const int error = errno;
            if (error == EAGAIN || error == EINTR)
                continue;
            if ((error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG) &&
                resolver == Resolver::Automatic) {
                s_noOpenat2.store(true, std::memory_order_relaxed);
                break;  // the walk below
            }
            if (error == ELOOP)
                return Refuse();
            return error == ENOTDIR ? Failed(CXResultCode::WrongFormat, error) : FailedWith(error);
        }
        if (fd < 0 && !s_noOpenat2.load(std::memory_order_relaxed))
            return CXResultCode::NodeBusy;
    }
    if (fd < 0) {
        // The walk: one element at a time from "/", never following a link.
        fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return FailedWith(errno);
        for (const std::string& element : elements) {
            const int next = openat(fd, element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            const int error = errno;
            const bool link = next < 0 && (error == ENOTDIR || error == ELOOP) && IsLink(fd, element.c_str());
            close(fd);
            if (next < 0) {
                if (link)
                    return Refuse();
                return error == ENOTDIR ? Failed(CXResultCode::WrongFormat, error) : FailedWith(error);
            }
            fd = next;
        }
    }
    m_fd = fd;
    if (!TakeDevice())
        return FailedWith(errno);
    m_path = folder;
    (void)m_path.Resolve();
    m_path.RemoveTrailingSlash();
    m_firstRefused.clear();
    return CXResultCode::OK;
}

CXResultCode CXConfinedFolder::OpenCopyOf(const CXConfinedFolder& other)
{
    Close();
    m_refused = false;
    m_lastError = 0;
    if (!other.IsOpen())
        return CXResultCode::NotInitialised;
    const int fd = fcntl(other.m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return FailedWith(errno);
    m_fd = fd;
    if (!TakeDevice())
        return FailedWith(errno);
    m_path = other.m_path;
    m_firstRefused.clear();
    return CXResultCode::OK;
}

CXResultCode CXConfinedFolder::OpenCopyOf(int folderFd, const CXFilePath& path)
{
    Close();
    m_refused = false;
    m_lastError = 0;
    if (folderFd < 0)
        return CXResultCode::NotInitialised;
    const int fd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return FailedWith(errno);
    m_fd = fd;
    if (!TakeDevice())
        return FailedWith(errno);
    m_path = path;
    m_firstRefused.clear();
    return CXResultCode::OK;
}

CXResultCode CXConfinedFolder::OpenBelow(CXConfinedFolder& base, const char* path)
{
    int fd = -1;
    // The folder held may be a mount of its own (a product on a disk of its own): below it, its own
    // file system is the one that counts.
    CXResultCode opened = base.OpenFolderAt(path, fd, false);
    if (opened.IsFailure())
        return opened;
    Close();
    m_refused = false;
    m_lastError = 0;
    m_fd = fd;
    if (!TakeDevice())
        return FailedWith(errno);
    m_path = CXFilePath(base.Shown(path).c_str());
    (void)m_path.Resolve();
    m_path.RemoveTrailingSlash();
    m_firstRefused.clear();
    return CXResultCode::OK;
}

void CXConfinedFolder::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_path.Clear();
    m_handOver = false;
    m_owner = static_cast<uid_t>(-1);
    m_group = static_cast<gid_t>(-1);
}

void CXConfinedFolder::SetOwnerForCreated(uid_t owner, gid_t group)
{
    m_handOver = owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1);
    m_owner = owner;
    m_group = group;
}

bool CXConfinedFolder::GetOwnerToHandOver(const struct stat& folder, uid_t& owner, gid_t& group)
{
    if (geteuid() != 0 || folder.st_uid == 0)
        return false;
    owner = folder.st_uid;
    group = folder.st_gid;
    return true;
}

std::string CXConfinedFolder::Shown(const char* path) const
{
    const size_t length = m_path.Length();
    if (path && (path[0] == '/' || (length != 0 && strncmp(path, m_path.c_str(), length) == 0 &&
                                     (path[length] == 0 || path[length] == '/'))))
        return path;
    std::string shown(m_path.c_str(), m_path.Length());
    if (path && *path) {
        shown += '/';
        shown += path;
    }
    return shown;
}

void CXConfinedFolder::SetResolverForTesting(Resolver resolver)
{
    s_resolver.store(static_cast<int>(resolver), std::memory_order_relaxed);
    if (resolver == Resolver::Automatic)
        s_noOpenat2.store(false, std::memory_order_relaxed);
}

bool CXConfinedFolder::TakeDevice()
{
    struct stat st;
    CXFileMount mount;
    if (!CXFileFactsAt(m_fd, "", st, mount)) {
        const int error = errno;
        Close();
        errno = error;
        return false;
    }
    m_device = mount.device;
    m_inode = st.st_ino;
    m_mountId = mount.id;
    m_hasMountId = mount.hasId;
    return true;
}

bool CXConfinedFolder::OnOwnFileSystem(int fd, struct stat& st) const
{
    CXFileMount mount;
    return CXFileFactsAt(fd, "", st, mount) && mount == CXFileMount{m_device, m_mountId, m_hasMountId};
}

CXResultCode CXConfinedFolder::Refuse(Refusal why)
{
    m_refused = true;
    if (m_firstRefused.empty()) {
        m_firstRefused = m_current.empty() ? std::string("?") : m_current;
        m_firstRefusal = why;
    }
    return CXResultCode::AccessDenied;
}

CXResultCode CXConfinedFolder::Failed(CXResultCode result, int error)
{
    m_lastError = error;
    return result;
}

CXResultCode CXConfinedFolder::FailedWith(int error)
{
    m_lastError = error;
    return CXResultCode::FromPosixErr(error);
}

CXResultCode CXConfinedFolder::Fail(int error)
{
    m_lastError = error;
    if (error == EXDEV)
        return Refuse(Refusal::OtherFileSystem);
    if (error == ELOOP)
        return Refuse();
    if (error == EEXIST)
        return CXResultCode::DuplicateNode;
    return CXResultCode::FromPosixErr(error);
}

CXResultCode CXConfinedFolder::Locate(const char* path, Place& place)
{
    m_refused = false;
    m_lastError = 0;
    if (m_fd < 0 || !path)
        return CXResultCode::NotInitialised;
    place.shown = Shown(path);
    m_current = place.shown;
    const char* rest = path;
    const size_t length = m_path.Length();
    if (strncmp(path, m_path.c_str(), length) == 0 && (path[length] == 0 || path[length] == '/'))
        rest = path + length;
    else if (path[0] == '/')
        return Refuse();
    // The elements, without empty ones and ".": ".." is refused whatever follows it.
    std::string folders;
    std::string last;
    while (*rest) {
        while (*rest == '/')
            ++rest;
        const char* end = rest;
        while (*end && *end != '/')
            ++end;
        std::string element(rest, static_cast<size_t>(end - rest));
        rest = end;
        if (element.empty() || element == ".") {
            // "f/" and "f/." name f as a folder.
            if (!last.empty())
                place.folderOnly = true;
            continue;
        }
        if (element == "..")
            return Refuse();
        place.folderOnly = false;
        if (!last.empty()) {
            if (!folders.empty())
                folders += '/';
            folders += last;
        }
        last = std::move(element);
    }
    place.name = last.empty() ? std::string(".") : last;
    if (last.empty())
        place.folderOnly = false;  // the folder itself
    CXResultCode resolved = ResolveFolders(folders, place);
    if (resolved.IsFailure() || !place.folderOnly)
        return resolved;
    // A path that ends in "/" or "/." names a folder: anything else there is refused, a link too (the
    // system calls would follow it), before anything is done.
    struct stat st;
    if (fstatat(place.fd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        return S_ISLNK(st.st_mode) ? Refuse() : Fail(ENOTDIR);
    return CXResultCode::OK;
}

CXResultCode CXConfinedFolder::ResolveFolders(const std::string& folders, Place& place)
{
    if (folders.empty()) {
        place.fd = m_fd;
        place.owned = false;
        return CXResultCode::OK;
    }
    const Resolver resolver = static_cast<Resolver>(s_resolver.load(std::memory_order_relaxed));
    if (resolver == Resolver::Openat2 ||
        (resolver == Resolver::Automatic && !s_noOpenat2.load(std::memory_order_relaxed))) {
        OpenHow how = {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = kResolveBeneath | kResolveNoSymlinks | kResolveNoMagicLinks | kResolveNoXdev;
        for (int attempt = 0; attempt < kOpenat2Attempts; ++attempt) {
            const long fd = syscall(kOpenat2, m_fd, folders.c_str(), &how, sizeof(how));
            if (fd >= 0) {
                place.fd = static_cast<int>(fd);
                place.owned = true;
                return CXResultCode::OK;
            }
            const int error = errno;
            if (error == EAGAIN || error == EINTR)
                continue;
            // A kernel before 5.6 answers ENOSYS; a system-call filter that does not know openat2 may
            // answer EPERM; EINVAL or E2BIG would mean a kernel that knows the call but not our request.
            // The walk is as strict, only slower.
            if ((error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG) &&
                resolver == Resolver::Automatic) {
                s_noOpenat2.store(true, std::memory_order_relaxed);
                break;  // the walk below
            }
            return Fail(error);
        }
        if (!s_noOpenat2.load(std::memory_order_relaxed))
            return CXResultCode::NodeBusy;  // renames elsewhere kept interrupting the resolution
    }

    // The walk: one element at a time, never following a link.
    int current = m_fd;
    size_t start = 0;
    while (start < folders.size()) {
        size_t end = folders.find('/', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string element = folders.substr(start, end - start);
        start = end + 1;
        const int next = openat(current, element.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        const bool link = next < 0 && (error == ENOTDIR || error == ELOOP) && IsLink(current, element.c_str());
        if (current != m_fd)
            close(current);
        if (next < 0)
            return link ? Fail(ELOOP) : Fail(error);
        // A mount on the way is left as openat2's RESOLVE_NO_XDEV leaves it.
        struct stat st;
        if (!OnOwnFileSystem(next, st)) {
            close(next);
            return Fail(EXDEV);
        }
        current = next;
    }
    place.fd = current;
    place.owned = true;
    return CXResultCode::OK;
}

namespace {

// A disk that keeps no owners (FAT through FUSE answers fchown with ENOSYS or EOPNOTSUPP) shows
// everything as the owner its mount gives: where that already is the owner wanted, the entry is
// handed over as it is.
bool ShownAsOwnedBy(int fd, int error, uid_t owner, gid_t group)
{
    struct stat st;
    return (error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP) && fstat(fd, &st) == 0 && st.st_uid == owner &&
           st.st_gid == group;
}

} // namespace

int CXConfinedFolder::HandOver(int folderFd, const char* name)
{
    if (!m_handOver)
        return 0;
    // On the descriptor of the folder just made, never by name: whatever was put at the name
    // meanwhile (a link, a hard link to another file) is not what gets the new owner.
    const int fd = openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && fchown(fd, m_owner, m_group) != 0) {
        error = errno;
        if (ShownAsOwnedBy(fd, error, m_owner, m_group))
            error = 0;
    }
    if (fd >= 0)
        close(fd);
    if (error == 0)
        return 0;
    CXDebugPrint("CXConfinedFolder> unable to give '%s' to its owner (errno %d)", m_current.c_str(), error);
    return error;
}

CXResultCode CXConfinedFolder::Stat(const char* path, struct stat& st)
{
    Place place;
    CXResultCode located = Locate(path, place);
    if (located.IsFailure())
        return located;
    if (fstatat(place.fd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(errno);
    return CXResultCode::OK;
}

bool CXConfinedFolder::Exists(const char* path)
{
    struct stat st;
    CXResultCode result = Stat(path, st);
    return result != CXResultCode::NotFound;
}

CXResultCode CXConfinedFolder::OpenFile(const char* path, int flags, mode_t mode, int& fd)
{
    fd = -1;
    Place place;
    CXResultCode located = Locate(path, place);
    if (located.IsFailure())
        return located;
    if (place.folderOnly)
        return Fail(ENOTDIR);  // a file never has a trailing '/'
    const bool create = (flags & O_CREAT) != 0;
    if (create) {
        if (int error = Injected(CXFileSystem::Call::Create, place.shown))
            return Fail(error);
    }
    // Only a regular file is opened: a FIFO, a device or a socket put in a file's place is refused
    // before it is opened where that can be seen, and the open itself never waits (O_NONBLOCK, which
    // changes nothing for a regular file), so a FIFO swapped in meanwhile cannot hold the caller.
    struct stat st;
    if (!(create && (flags & O_EXCL)) && fstatat(place.fd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(st.st_mode))
        return S_ISLNK(st.st_mode) ? Refuse() : CXResultCode(CXResultCode::WrongFormat);
    const int opened = openat(place.fd, place.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (opened < 0) {
        const int error = errno;
        // ENXIO: a FIFO without a reader, opened for writing.
        return error == ENXIO ? CXResultCode(CXResultCode::WrongFormat) : Fail(error);
    }
    // A file mounted over a name below the folder, or, for root, a file with a second name (which may
    // be a hard link to a file of somebody else), is never read or written.
    st = {};
    const bool own = OnOwnFileSystem(opened, st);
    if (st.st_mode == 0 || !S_ISREG(st.st_mode)) {
        close(opened);
        return CXResultCode::WrongFormat;
    }
    const Refusal refusal = !own                                     ? Refusal::OtherFileSystem
                            : st.st_nlink > 1 && IsRunningAsRoot() ? Refusal::SecondName
                                                                 : Refusal::None;
    if (refusal != Refusal::None) {
        close(opened);
        return Refuse(refusal);
    }
    // Made here (O_EXCL): handed over on its own descriptor, before anybody else can open it by name.
    const int handOverError = m_handOver && create && (flags & O_EXCL) && fchown(opened, m_owner, m_group) != 0 ? errno : 0;
    if (handOverError != 0 && !ShownAsOwnedBy(opened, handOverError, m_owner, m_group)) {
        const int error = handOverError;
        close(opened);
        (void)unlinkat(place.fd, place.name.c_str(), 0);  // ours, just made; the failure is answered
        return Fail(error);
    }
    fd = opened;
    return CXResultCode::OK;
}

CXResultCode CXConfinedFolder::OpenFolder(const char* path, int& fd) { return OpenFolderAt(path, fd, true); }

CXResultCode CXConfinedFolder::OpenFolderAt(const char* path, int& fd, bool sameFileSystem)
{
    fd = -1;
    Place place;
    CXResultCode located = Locate(path, place);
    if (located.IsFailure())
        return located;
    const int opened = openat(place.fd, place.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) {
        const int error = errno;
        return Fail((error == ENOTDIR || error == ELOOP) && IsLink(place.fd, place.name.c_str()) ? ELOOP : error);
    }
    struct stat st;
    if (sameFileSystem && !OnOwnFileSystem(opened, st)) {
        close(opened);
        return Fail(EXDEV);
    }
    fd = opened;
    return CXResultCode::OK;
}

CXResultCode CXConfinedFolder::MakeFolder(const char* path, mode_t mode)
{
    Place place;
    CXResultCode located = Locate(path, place);
    if (located.IsFailure())
        return located;
    if (int error = Injected(CXFileSystem::Call::Mkdir, place.shown))
        return Fail(error);
    if (mkdirat(place.fd, place.name.c_str(), mode) != 0)
        return Fail(errno);
    if (int error = HandOver(place.fd, place.name.c_str())) {
        (void)unlinkat(place.fd, place.name.c_str(), AT_REMOVEDIR);  // only ever an empty folder
        return Fail(error);
    }
    return CXResultCode::OK;
}

CXResultCode CXConfinedFolder::LocateBoth(const char* from, Place& source, const char* to, Place& destination)
{
    CXResultCode located = Locate(from, source);
    if (located.IsFailure())
        return located;
    return Locate(to, destination);
}

CXResultCode CXConfinedFolder::Rename(const char* to, const char* from)
{
    Place source, destination;
    CXResultCode located = LocateBoth(from, source, to, destination);
    if (located.IsFailure())
        return located;
    if (source.folderOnly || destination.folderOnly) {
        struct stat st;
        if (fstatat(source.fd, source.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Fail(errno);
        if (!S_ISDIR(st.st_mode))
            return S_ISLNK(st.st_mode) ? Refuse() : Fail(ENOTDIR);
    }
    if (int error = Injected(CXFileSystem::Call::Rename, source.shown, &destination.shown))
        return Fail(error);
    if (renameat(source.fd, source.name.c_str(), destination.fd, destination.name.c_str()) != 0)
        return Fail(errno);
    return CXResultCode::OK;
}

CXResultCode CXConfinedFolder::RenameMade(const char* to, const char* from, const struct stat& made)
{
    Place source, destination;
    CXResultCode located = LocateBoth(from, source, to, destination);
    if (located.IsFailure())
        return located;
    if (source.folderOnly || destination.folderOnly)
        return Fail(ENOTDIR);  // a file made here never has a trailing '/'
    struct stat st;
    if (fstatat(source.fd, source.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(errno);
    if (st.st_dev != made.st_dev || st.st_ino != made.st_ino) {
        m_current = source.shown;
        return Refuse(Refusal::NotTheFileMade);
    }
    if (int error = Injected(CXFileSystem::Call::Rename, source.shown, &destination.shown))
        return Fail(error);
    if (renameat(source.fd, source.name.c_str(), destination.fd, destination.name.c_str()) != 0)
        return Fail(errno);
    return CXResultCode::OK;
}

CXResultCode CXConfinedFolder::Link(const char* to, const char* from)
{
    Place source, destination;
    CXResultCode located = LocateBoth(from, source, to, destination);
    if (located.IsFailure())
        return located;
    if (source.folderOnly || destination.folderOnly)
        return Fail(ENOTDIR);  // only a file gets a second name
    if (int error = Injected(CXFileSystem::Call::Create, destination.shown, &source.shown))
        return Fail(error);
    if (linkat(source.fd, source.name.c_str(), destination.fd, destination.name.c_str(), 0) != 0)
        return Fail(errno);
    return CXResultCode::OK;
}

CXResultCode CXConfinedFolder::Delete(const char* path)
{
    Place place;
    CXResultCode located = Locate(path, place);
    if (located.IsFailure())
        return located;
    struct stat st;
    if (fstatat(place.fd, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(errno);
    const bool folder = S_ISDIR(st.st_mode) || place.folderOnly;
    if (int error = Injected(folder ? CXFileSystem::Call::Rmdir : CXFileSystem::Call::Unlink, place.shown))
        return Fail(error);
    // Neither form follows a link: a folder swapped for a link meanwhile fails with ENOTDIR.
    if (unlinkat(place.fd, place.name.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
        return Fail(errno);
    return CXResultCode::OK;
}

CXResultCode CXConfinedFolder::DeleteTree(const char* path)
{
    Place place;
    CXResultCode located = Locate(path, place);
    if (located.IsFailure())
        return located;
    if (place.name == ".")
        return CXResultCode::AccessDenied;  // the folder itself is not this object's to remove
    return CXFileSystem::DeleteTreeBelow(place.fd, place.name.c_str(), place.shown.c_str());
}

CXResultCode CXConfinedFolder::OpenEntryToChange(Place& place, int& fd)
{
    fd = -1;
    const int opened = openat(place.fd, place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0)
        return Fail(errno);
    struct stat st = {};
    const bool own = OnOwnFileSystem(opened, st);
    if (st.st_mode == 0) {
        const int error = errno;
        close(opened);
        return Fail(error);
    }
    CXResultCode result = CXResultCode::OK;
    if (S_ISLNK(st.st_mode))
        result = Refuse();  // its target is never changed
    else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        result = CXResultCode::WrongFormat;
    else if (!own)
        result = Refuse(Refusal::OtherFileSystem);
    else if (S_ISREG(st.st_mode) && st.st_nlink > 1 && IsRunningAsRoot())
        result = Refuse(Refusal::SecondName);  // may be a planted hard link to a file of somebody else
    if (result.IsFailure()) {
        close(opened);
        return result;
    }
    fd = opened;
    return CXResultCode::OK;
}

CXResultCode CXConfinedFolder::SetMode(const char* path, mode_t mode)
{
    Place place;
    CXResultCode located = Locate(path, place);
    if (located.IsFailure())
        return located;
    if (int error = Injected(CXFileSystem::Call::Chmod, place.shown))
        return Fail(error);
    int fd = -1;
    CXResultCode opened = OpenEntryToChange(place, fd);
    if (opened.IsFailure())
        return opened;
    // On the entry held open: through its descriptor's name in /proc (a descriptor opened with O_PATH
    // has no fchmod), else, without /proc, by name again with AT_SYMLINK_NOFOLLOW.
    const std::string held = "/proc/self/fd/" + std::to_string(fd);
    int result = chmod(held.c_str(), mode);
    int error = result == 0 ? 0 : errno;
    if (result != 0 && error == ENOENT) {
        result = fchmodat(place.fd, place.name.c_str(), mode, AT_SYMLINK_NOFOLLOW);
        error = result == 0 ? 0 : errno;
        if ((error == EOPNOTSUPP || error == ENOTSUP) && IsLink(place.fd, place.name.c_str()))
            error = ELOOP;
    }
    close(fd);
    return error == 0 ? CXResultCode(CXResultCode::OK) : Fail(error);
}

CXResultCode CXConfinedFolder::SetOwner(const char* path, uid_t owner, gid_t group)
{
    Place place;
    CXResultCode located = Locate(path, place);
    if (located.IsFailure())
        return located;
    int fd = -1;
    CXResultCode opened = OpenEntryToChange(place, fd);
    if (opened.IsFailure())
        return opened;
    const int result = fchownat(fd, "", owner, group, AT_EMPTY_PATH);
    const int error = result == 0 ? 0 : errno;
    close(fd);
    return error == 0 ? CXResultCode(CXResultCode::OK) : Fail(error);
}
