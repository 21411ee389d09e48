/*
 * Carries out file system work on POSIX calls: deleting, copying, renaming and replacing,
 * permissions, unique names, file facts and symbolic links. Calls that change names go through
 * small wrappers or checks that first ask a test hook whether to fail, and a failure is read from
 * errno and answered as a CXResultCode. Tree deletion is a pair of functions that call each other,
 * one for an entry and one for a folder's contents, working from open descriptors; copying
 * recurses in the same way. The only state kept between calls is the hook, guarded by a mutex and
 * an atomic flag.
 */
#include "system/CXFileSystem.h"
#include "system/CXFileFacts.h"

#include "foundation/CXDebug.h"
#include "foundation/CXRandom.h"
#include "foundation/CXStringEdit.h"
#include "platform/posix/CXScopedDescriptor.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// --- The failure hook ---

std::mutex s_hookMutex;
// Read and written under s_hookMutex; callers take their own reference, so a hook being replaced
// stays alive until a call in progress returns.
std::shared_ptr<CXFileSystem::FailureHook> s_hook;
// Lets calls skip the mutex when no hook is set; it is updated under the mutex together with
// s_hook.
std::atomic<bool> s_hookSet{false};

// Runs the hook, if any; answers the errno to fail with (and sets errno to it), or 0.
int Injected(CXFileSystem::Call call, const char* path, const char* other = nullptr)
{
    // Setting errno makes an injected error look just like a failed system call, so callers read
    // it through LastError or errno without a special case.
    int error = CXFileSystem::CheckFailureHook(call, path, other);
    if (error)
        errno = error;
    return error;
}

int SysRename(const char* from, const char* to)
{
    // The hook sees the old name as path and the new name as other.
    if (Injected(CXFileSystem::Call::Rename, from, to))
        return -1;
    return rename(from, to);
}

// name is relative to dirFd and may be just the last element; shownPath is the readable path, used
// for the hook and not for the call itself.
int SysUnlinkAt(int dirFd, const char* name, const char* shownPath)
{
    if (Injected(CXFileSystem::Call::Unlink, shownPath))
        return -1;
    return unlinkat(dirFd, name, 0);
}

int SysRmdirAt(int dirFd, const char* name, const char* shownPath)
{
    if (Injected(CXFileSystem::Call::Rmdir, shownPath))
        return -1;
    return unlinkat(dirFd, name, AT_REMOVEDIR);
}

int SysMkdirAt(int dirFd, const char* name, mode_t mode, const char* shownPath)
{
    if (Injected(CXFileSystem::Call::Mkdir, shownPath))
        return -1;
    return mkdirat(dirFd, name, mode);
}

// Creates a file that must be new; never through a symbolic link.
int SysCreateAt(int dirFd, const char* name, mode_t mode, const char* shownPath)
{
    if (Injected(CXFileSystem::Call::Create, shownPath))
        return -1;
    return openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int SysSymlinkAt(const char* target, int dirFd, const char* name, const char* shownPath)
{
    // The hook gets the link's own path first and the text it will hold second, the reverse of
    // symlinkat's order.
    if (Injected(CXFileSystem::Call::Symlink, shownPath, target))
        return -1;
    return symlinkat(target, dirFd, name);
}

// Must be called before anything else that can change errno, such as close or a debug print.
CXResultCode LastError() { return CXResultCode::FromPosixErr(errno); }

using ScopedFd = CXScopedDescriptor;

// Builds the path for messages and the hook. An empty folder gives "/name", since the slash is
// added unless one is already there.
std::string JoinShown(const std::string& folder, const char* name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// --- Tree deletion ---
//
// The walk works relative to open folder descriptors (openat, unlinkat) and opens every folder with
// O_NOFOLLOW: a folder swapped for a link while the walk runs cannot lead it outside the tree.

using Mount = CXFileMount;

// Declared ahead because it and DeleteFolderContents call each other. A descriptor stays open for
// each folder level on the way down.
CXResultCode DeleteTreeAt(int parentFd, const char* name, const std::string& shown, const Mount* top,
                          const CXFileSystem::Owners* owners = nullptr, const CXFileSystem::GoOn* goOn = nullptr);

// Empties the open folder fd, on the file system top; answers the first failure, OK when everything
// went. An entry on another file system (a mount point inside, a bind mount) is left with all it
// holds, and answered as NodeBusy; so is, with owners, an entry of anybody else. An entry named keep
// stays. With goOn, each entry goes only while it answers true; the first false ends the walk.
CXResultCode DeleteFolderContents(int fd, const std::string& shown, const Mount& top,
                                  const CXFileSystem::Owners* owners = nullptr, const char* keep = nullptr,
                                  const CXFileSystem::GoOn* goOn = nullptr)
{
    // A failure does not stop the loop: the other entries still go, and the first failure is what
    // gets reported.
    CXResultCode first = CXResultCode::OK;
    // This function takes over fd. On success the stream owns it and closedir closes it; if no
    // stream can be made it is closed here, after errno has been read. Callers must not close it
    // again.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        CXResultCode result = LastError();
        close(fd);
        return result;
    }
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // keep is checked at this level alone: the walk passes null for folders further down, so
        // an entry of the same name there is removed.
        if (keep && strcmp(name, keep) == 0)
            continue;
        // Asked before each entry, so stopping never cuts into the removal of a single file.
        if (goOn && *goOn && !(*goOn)()) {
            CXDebugPrint("CXFileSystem::DeleteTree> the removal in \"%s\" ends: told to stop", shown.c_str());
            if (first.IsOK())
                first = CXResultCode::NodeBusy;
            break;
        }
        std::string child = JoinShown(shown, name);
        // Names the child relative to the open folder, so renaming a parent folder meanwhile does
        // not redirect the removal.
        CXResultCode result = DeleteTreeAt(dirfd(dir), name, child, &top, owners, goOn);
        if (result.IsFailure() && first.IsOK())
            first = result;
    }
    closedir(dir);
    return first;
}

// top: the file system the walk stays on; null for the entry the walk starts at (whose own is taken).
CXResultCode DeleteTreeAt(int parentFd, const char* name, const std::string& shown, const Mount* top,
                          const CXFileSystem::Owners* owners, const CXFileSystem::GoOn* goOn)
{
    struct stat st;
    Mount mount;
    if (!CXFileFactsAt(parentFd, name, st, mount))
        return LastError();
    // The mount is compared rather than st_dev alone, because a bind mount of the same file system
    // has the same device number.
    if (top && !(mount == *top)) {
        CXDebugPrint("CXFileSystem::DeleteTree> \"%s\" is on another file system: left", shown.c_str());
        return CXResultCode::NodeBusy;
    }
    // Checked before the type, so a folder of another user is left whole and is not even opened.
    if (owners && st.st_uid != owners->first && st.st_uid != owners->second) {
        CXDebugPrint("CXFileSystem::DeleteTree> \"%s\" belongs to user %lu: left", shown.c_str(),
                     static_cast<unsigned long>(st.st_uid));
        // The list is optional; it collects the shown paths of what was left because of its owner.
        if (owners->left)
            owners->left->push_back(shown);
        return CXResultCode::NodeBusy;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A file or a link: removed as it is.
        if (SysUnlinkAt(parentFd, name, shown.c_str()) != 0) {
            // Saved at once, as the debug print may change errno. The message differs by position:
            // a null top means this is the entry the walk started at.
            int error = errno;
            CXDebugPrint(top ? "CXFileSystem::DeletePlainFile> unlink(\"%s\") returned error %d"
                             : "CXFileSystem::Delete> unlink(\"%s\") returned error %d",
                         shown.c_str(), error);
            return CXResultCode::FromPosixErr(error);
        }
        return CXResultCode::OK;
    }
    // Kept while the removal of the folder itself is still tried below.
    CXResultCode first = CXResultCode::OK;
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened;
    Mount openedMount;
    if (fd < 0) {
        first = LastError();
    } else if (!CXFileFactsAt(fd, "", opened, openedMount)) {
        first = LastError();
        close(fd);
    } else if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino || (top && !(openedMount == *top))) {
        // Swapped between the look and the open, or a mount put over it meanwhile: not walked.
        first = CXResultCode::NodeBusy;
        close(fd);
    } else {
        // The entry the walk starts at passes its own mount down; deeper folders pass on the one
        // they were given. The call takes over fd, so it is not closed here.
        first = DeleteFolderContents(fd, shown, top ? *top : mount, owners, nullptr, goOn);
    }
    // Tried even after a failure inside. An empty folder that may not be read cannot be opened,
    // yet can still be removed, and then the answer is OK. If something was left inside, rmdir
    // fails because the folder is not empty, and the earlier failure is answered since it names
    // the cause.
    if (SysRmdirAt(parentFd, name, shown.c_str()) != 0) {
        int error = errno;
        CXDebugPrint("CXFileSystem::Delete> rmdir(\"%s\") returned error %d", shown.c_str(), error);
        return first.IsFailure() ? first : CXResultCode::FromPosixErr(error);
    }
    return CXResultCode::OK;
}

// --- Copying ---

// Copies the bytes of one open file into another.
CXResultCode CopyData(int from, int to)
{
    // On the heap because copying recurses and 64 KiB would weigh on a small thread stack.
    std::unique_ptr<char[]> buffer(new char[64 * 1024]);
    for (;;) {
        ssize_t n = read(from, buffer.get(), 64 * 1024);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        if (n == 0)
            return CXResultCode::OK;
        ssize_t done = 0;
        // write may take less than it was given. With n = 65536 and a first write of 40000, the
        // next one starts at offset 40000 with 25536 bytes left.
        while (done < n) {
            ssize_t w = write(to, buffer.get() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return LastError();
            }
            done += w;
        }
    }
}

// Extended attributes, where the file systems have them; a side without support is no failure.
void CopyExtendedAttributes(int from, int to)
{
    // With a null buffer the call only answers the size needed; zero means no attributes and a
    // negative value means no support or an error, and both end the work quietly.
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size <= 0)
        return;
    std::unique_ptr<char[]> names(new char[static_cast<size_t>(size)]);
    // The list may have changed since it was measured, so the size from this second call is the
    // one the loop uses.
    size = flistxattr(from, names.get(), static_cast<size_t>(size));
    if (size <= 0)
        return;
    // The list is names laid end to end, each closed by a NUL, so strlen + 1 leads to the next
    // one.
    for (char* name = names.get(); name < names.get() + size; name += strlen(name) + 1) {
        ssize_t valueSize = fgetxattr(from, name, nullptr, 0);
        // An attribute that vanished or may not be read is skipped, and the others are still
        // copied.
        if (valueSize < 0)
            continue;
        std::unique_ptr<char[]> value(new char[static_cast<size_t>(valueSize) + 1]);
        valueSize = fgetxattr(from, name, value.get(), static_cast<size_t>(valueSize));
        if (valueSize < 0)
            continue;
        (void)fsetxattr(to, name, value.get(), static_cast<size_t>(valueSize), 0); // best effort, as documented
    }
}

void CopyTimes(int to, const struct stat& st)
{
    timespec times[2] = {st.st_atim, st.st_mtim};
    (void)futimens(to, times); // times are a courtesy of the copy; the data is what must arrive
}

// Copies the entry name of fromDir into toDir under toName; a link as a link, a folder (with
// recursive) with its contents.
CXResultCode CopyEntryAt(int fromDir, const char* fromName, int toDir, const char* toName, const std::string& shownTo,
                         bool withMetadata, bool recursive)
{
    // Looks at the entry itself and not at a link's target; this is what makes links arrive as
    // links.
    struct stat st;
    if (fstatat(fromDir, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return LastError();

    if (S_ISLNK(st.st_mode)) {
        // One byte more than readlinkat may fill, because it writes no NUL and the next lines add
        // one.
        std::unique_ptr<char[]> target(new char[PATH_MAX + 1]);
        ssize_t n = readlinkat(fromDir, fromName, target.get(), PATH_MAX);
        if (n < 0)
            return LastError();
        target[n] = 0;
        if (SysSymlinkAt(target.get(), toDir, toName, shownTo.c_str()) != 0)
            return LastError();
        return CXResultCode::OK;
    }

    if (S_ISDIR(st.st_mode)) {
        // Answered before anything is created, so a refused folder leaves no trace at the
        // destination.
        if (!recursive)
            return CXResultCode::WrongFormat;
        ScopedFd source(openat(fromDir, fromName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (source.Get() < 0)
            return LastError();
        // Owner-only while it fills; the final mode is set once the contents are in.
        if (SysMkdirAt(toDir, toName, 0700, shownTo.c_str()) != 0)
            return LastError();
        // The children are created through this descriptor. If the new folder was swapped for a
        // link, O_NOFOLLOW makes the open fail instead of filling another place.
        ScopedFd destination(openat(toDir, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (destination.Get() < 0)
            return LastError();
        // fdopendir takes over its descriptor and closedir closes it, while source is still needed
        // for opening the children and reading attributes; hence a duplicate for the listing.
        int listFd = dup(source.Get());
        if (listFd < 0)
            return LastError();
        DIR* dir = fdopendir(listFd);
        if (!dir) {
            CXResultCode result = LastError();
            close(listFd);
            return result;
        }
        CXResultCode result = CXResultCode::OK;
        while (dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            result = CopyEntryAt(source.Get(), name, destination.Get(), name, JoinShown(shownTo, name), withMetadata,
                                 true);
            if (result.IsFailure())
                break;
        }
        closedir(dir);
        // What was copied so far stays in place, in a folder still set to 0700.
        if (result.IsFailure())
            return result;
        if (withMetadata) {
            CopyExtendedAttributes(source.Get(), destination.Get());
            // The mode must wait until the contents are in: a source of mode 0555 would otherwise
            // stop its own children from being created. The times come after that, as each new
            // child changes the folder's modification time.
            if (fchmod(destination.Get(), st.st_mode & 07777) != 0)
                return LastError();
            CopyTimes(destination.Get(), st);
        } else if (fchmod(destination.Get(), st.st_mode & 0777) != 0) {
            return LastError();
        }
        return CXResultCode::OK;
    }

    if (!S_ISREG(st.st_mode))
        return CXResultCode::WrongFormat; // devices, pipes and sockets are not copied

    ScopedFd source(openat(fromDir, fromName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (source.Get() < 0)
        return LastError();
    // An existing name makes this fail, so a copy never overwrites. The process umask still
    // applies to these mode bits.
    ScopedFd destination(SysCreateAt(toDir, toName, st.st_mode & 0777, shownTo.c_str()));
    if (destination.Get() < 0)
        return LastError();
    CXResultCode result = CopyData(source.Get(), destination.Get());
    if (result.IsOK() && withMetadata) {
        // Metadata follows the data because writing would set a new modification time. Here fchmod
        // also brings the set-id and sticky bits, which a copy without metadata leaves out, and is
        // not reduced by the umask.
        CopyExtendedAttributes(source.Get(), destination.Get());
        if (fchmod(destination.Get(), st.st_mode & 07777) != 0)
            result = LastError();
        else
            CopyTimes(destination.Get(), st);
    }
    if (result.IsFailure()) {
        // The half-written copy is ours (created exclusively above): it goes, nothing else does.
        (void)unlinkat(toDir, toName, 0); // the copy's failure is what the caller hears about
    }
    return result;
}

CXResultCode CopyPath(const CXFilePath& to, const CXFilePath& from, bool withMetadata, bool recursive)
{
    // An empty path is refused here, before it reaches a system call.
    if (!from || !to)
        return CXResultCode::ParamErr;
    return CopyEntryAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), std::string(to.c_str()), withMetadata, recursive);
}

// --- Unique names ---

// Random bits that another local user cannot predict: from the kernel; the framework's own generator
// only when the kernel gives none.
void UnpredictableWords(uint32_t words[2])
{
    // GRND_NONBLOCK makes the call fail rather than wait while the kernel's pool is not ready yet,
    // early after boot.
    ssize_t n = getrandom(words, sizeof(uint32_t) * 2, GRND_NONBLOCK);
    if (n == static_cast<ssize_t>(sizeof(uint32_t) * 2))
        return;
    // Both words are replaced, even if the kernel delivered a part of them.
    words[0] = CXRandom::GetInt();
    words[1] = CXRandom::GetInt();
}

// True when anything, a dangling link included, has the name.
bool NameTaken(const char* path)
{
    struct stat st;
    // Any error but ENOENT counts as taken: if the name cannot be looked at, nobody can say it is
    // free.
    return lstat(path, &st) == 0 || errno != ENOENT;
}

struct TypeRow {
    const char* extension;
    const char* type;
    const char* subtype;
};

// GetType searches from the top and takes the first match. No extension appears twice, so the
// order of the rows does not matter.
const TypeRow defaultTypeRegistry[] = {
    {"jpg", "image", "jpeg"},         {"jpeg", "image", "jpeg"},          {"bmp", "image", "bitmap"},
    {"tif", "image", "tiff"},         {"tiff", "image", "tiff"},          {"png", "image", "png"},
    {"gif", "image", "gif"},          {"pict", "image", "picture"},       {"psd", "image", "photoshop"},
    {"tga", "image", "targa"},        {"txt", "text", "ascii"},           {"rtf", "text", "richtext"},
    {"c", "text", "ascii"},           {"cpp", "text", "ascii"},           {"h", "text", "ascii"},
    {"r", "text", "ascii"},           {"pdf", "document", "pdf"},         {"ps", "document", "postscript"},
    {"doc", "document", "ms-word"},   {"html", "document", "html"},       {"xml", "document", "xml"},
    {"mov", "media", "quicktime"},    {"mpg", "media", "mpeg"},           {"mpeg", "media", "mpeg"},
    {"avi", "media", "ms-wmp"},       {"wmp", "media", "ms-wmp"},         {"mp3", "audio", "mp3"},
    {"aiff", "audio", "aiff"},        {"wav", "audio", "wave"},           {"snd", "audio", "sound"},
    {"exe", "executable", "binary"},
};
// Adding or removing a row means changing this count too.
static_assert(sizeof(defaultTypeRegistry) / sizeof(defaultTypeRegistry[0]) == 31);

// Folds ASCII letters without the C locale, so the result does not depend on the process settings.
inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

// --- Test seams ---

int CXFileSystem::CheckFailureHook(Call call, const char* path, const char* other)
{
    // The usual way out when no hook is set: no lock is taken. The acquire pairs with the release
    // store in SetFailureHookForTesting.
    if (!s_hookSet.load(std::memory_order_acquire))
        return 0;
    // Holds its own reference, so the function survives being replaced by another thread while it
    // runs.
    std::shared_ptr<FailureHook> hook;
    {
        std::lock_guard<std::mutex> guard(s_hookMutex);
        hook = s_hook;
    }
    // Called outside the lock: a hook may itself use the file system.
    return hook && *hook ? (*hook)(call, path ? path : "", other) : 0;
}

// An empty function removes the hook. A call already under way may still finish with the old one.
void CXFileSystem::SetFailureHookForTesting(FailureHook hook)
{
    std::lock_guard<std::mutex> guard(s_hookMutex);
    if (hook)
        s_hook = std::make_shared<FailureHook>(std::move(hook));
    else
        s_hook.reset();
    s_hookSet.store(s_hook != nullptr, std::memory_order_release);
}

// Counting starts at 1 and covers calls of this kind alone. With nth = 2 the first gives 1 and
// passes, the second gives 2 and fails, the third passes again. It replaces any hook set before.
void CXFileSystem::FailNthCallForTesting(Call call, unsigned nth, int error)
{
    // Shared and atomic, so copies of the lambda count together, also across threads.
    auto count = std::make_shared<std::atomic<unsigned>>(0);
    SetFailureHookForTesting([call, nth, error, count](Call made, const char*, const char*) -> int {
        if (made != call)
            return 0;
        return count->fetch_add(1) + 1 == nth ? error : 0;
    });
}

// --- Tests ---

bool CXFileSystem::Exists(const char* path)
{
    // stat follows links, so a dangling link does not exist for this test.
    struct stat st;
    return path && stat(path, &st) == 0;
}

bool CXFileSystem::IsDirectory(const char* path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0) {
        // A missing path is an ordinary no and stays silent; other errors are printed, but the
        // answer is still false.
        if (path && errno != ENOENT)
            CXDebugPrint("CXFileSystem::IsDirectory> stat(\"%s\") returned error %d", path, errno);
        return false;
    }
    return S_ISDIR(st.st_mode);
}

// --- Deleting, making, renaming ---

CXResultCode CXFileSystem::Delete(const char* path)
{
    // Covers null as well, since Exists answers false for it.
    if (!Exists(path))
        return CXResultCode::NotFound;
    if (IsDirectory(path)) {
        // rmdir takes empty folders alone; one with contents fails and is left as it was.
        if (Injected(Call::Rmdir, path) || rmdir(path) != 0) {
            int error = errno;
            CXDebugPrint("CXFileSystem::Delete> rmdir(\"%s\") returned error %d", path, error);
            return CXResultCode::FromPosixErr(error);
        }
        return CXResultCode::OK;
    }
    if (Injected(Call::Unlink, path) || unlink(path) != 0) {
        int error = errno;
        CXDebugPrint("CXFileSystem::Delete> unlink(\"%s\") returned error %d", path, error);
        return CXResultCode::FromPosixErr(error);
    }
    return CXResultCode::OK;
}

// Tries the unlink without looking first, so a link is removed itself, a dangling one included,
// which Delete answers as NotFound.
CXResultCode CXFileSystem::DeletePlainFile(const char* path)
{
    if (!path)
        return CXResultCode::ParamErr;
    if (Injected(Call::Unlink, path) || unlink(path) != 0) {
        int error = errno;
        CXDebugPrint("CXFileSystem::DeletePlainFile> unlink(\"%s\") returned error %d", path, error);
        return CXResultCode::FromPosixErr(error);
    }
    return CXResultCode::OK;
}

CXResultCode CXFileSystem::DeleteTree(const char* path)
{
    CXFilePathBase<CXStringEdit> resolved(path ? path : "");
    (void)resolved.Resolve(); // a ".." above the start stays in the path; the root test below still holds
    // Resolving also drops a trailing slash, so "link/" is looked at as the link and not as the
    // folder behind it. Null, "", "." and "a/.." all become empty and are refused with the root.
    const char* text = resolved.c_str();
    if (text[0] == 0 || strcmp(text, "/") == 0)
        return CXResultCode::AccessDenied;

    // Whatever names the root folder ("/..", "//.", a mount of it) is refused as "/" is.
    struct stat st, root;
    if (lstat(text, &st) != 0) {
        if (errno == ENOENT)
            return CXResultCode::NotFound;
        return LastError();
    }
    // The same device and inode as "/" mean the same folder, however it was spelled. Links are not
    // compared, since only the link itself would go.
    if (S_ISDIR(st.st_mode) && stat("/", &root) == 0 && st.st_dev == root.st_dev && st.st_ino == root.st_ino)
        return CXResultCode::AccessDenied;

    return DeleteTreeAt(AT_FDCWD, text, std::string(text), nullptr);
}

CXResultCode CXFileSystem::DeleteTreeBelow(int folderFd, const char* name, const char* shownPath)
{
    // One plain element is required: without a '/', "." or ".." the name cannot lead out of
    // folderFd.
    if (!name || !*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strchr(name, '/'))
        return CXResultCode::ParamErr;
    return DeleteTreeAt(folderFd, name, std::string(shownPath ? shownPath : name), nullptr);
}

// Empties the folder but leaves it in place, along with an entry named keep. The caller's folderFd
// stays open and usable.
CXResultCode CXFileSystem::DeleteContentsOf(int folderFd, const char* shownPath, const Owners* owners, const char* keep,
                                            const GoOn& goOn)
{
    struct stat st;
    Mount mount;
    if (folderFd < 0 || !CXFileFactsAt(folderFd, "", st, mount))
        return CXResultCode::ParamErr;
    if (!S_ISDIR(st.st_mode))
        return CXResultCode::WrongFormat;
    // A dup would share the caller's reading position and could start in the middle of the list;
    // opening "." gives a fresh one, which DeleteFolderContents then closes.
    const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // a reading position of its own
    if (fd < 0)
        return LastError();
    // The folder's own mount is the limit for the walk. An empty goOn is passed as null, meaning
    // do not ask.
    return DeleteFolderContents(fd, std::string(shownPath ? shownPath : ""), mount, owners, keep, goOn ? &goOn : nullptr);
}

CXResultCode CXFileSystem::MakeDirectory(const char* path)
{
    if (!path)
        return CXResultCode::ParamErr;
    // Makes one level; the parent must exist. The umask takes its bits from 0777.
    if (SysMkdirAt(AT_FDCWD, path, 0777, path) == 0)
        return CXResultCode::OK;
    int error = errno;
    // Whatever has the name, a file included, gives this answer, without a debug print, so callers
    // can treat it as already there.
    if (error == EEXIST)
        return CXResultCode::DuplicateNode;
    CXDebugPrint("CXFileSystem::MakeDirectory> mkdir(\"%s\") returned error %d", path, error);
    return CXResultCode::FromPosixErr(error);
}

// Takes the new name first, the reverse of rename(). An existing file at the new name is replaced,
// as rename() does.
CXResultCode CXFileSystem::Rename(const char* to, const char* from)
{
    if (!to || !from)
        return CXResultCode::ParamErr;
    if (SysRename(from, to) == 0)
        return CXResultCode::OK;
    int error = errno;
    CXResultCode result = CXResultCode::FromPosixErr(error);
    CXDebugPrint("CXFileSystem::Rename> result %d (errno %d) from rename(\"%s\", \"%s\")", result.GetCode(), error, from,
                 to);
    return result;
}

// Puts source in the place of target in three steps: target moves to target.abku, source moves to
// target, then the backup goes. For "a/doc" the backup is "a/doc.abku". A stop between the two
// moves leaves a backup without a target, which AtomicReplaceCleanup repairs. The source is a
// plain rename, so it has to be on the same file system.
CXResultCode CXFileSystem::AtomicReplace(const CXFilePath& target, const CXFilePath& source)
{
    CXFilePath backup = target;
    backup.Add(".abku");
    if (Exists(target)) {
        (void)Delete(backup); // a leftover backup from an earlier crash goes; NotFound is the usual answer
        CXResultCode moved = Rename(backup, target);
        if (moved.IsFailure()) {
            (void)Delete(source); // the source is consumed either way; the failure to report is the move's
            return moved;
        }
    }
    CXResultCode placed = Rename(target, source);
    if (placed.IsOK()) {
        (void)Delete(backup); // also clears a stale backup when there was no target before
        return CXResultCode::OK;
    }
    (void)Rename(target, backup); // the old file moves back; with no backup this fails and says so
    (void)Delete(source);         // consumed on failure too
    return placed;
}

// Meant for after an interrupted AtomicReplace. The backup moves back only when the target is
// missing; if both exist the new file had already arrived, so nothing changes and the next replace
// clears the backup.
CXResultCode CXFileSystem::AtomicReplaceCleanup(const CXFilePath& target)
{
    CXFilePath backup = target;
    backup.Add(".abku");
    if (!Exists(target) && Exists(backup))
        return Rename(target, backup);
    return CXResultCode::OK;
}

// --- Copying ---

CXResultCode CXFileSystem::Copy(const CXFilePath& to, const CXFilePath& from, bool withMetadata)
{
    // This test follows links, so a link to a folder is refused here, while a link to a file goes
    // on and is copied as a link.
    if (IsDirectory(from))
        return CXResultCode::WrongFormat;
    return CopyPath(to, from, withMetadata, false);
}

// Takes files and links too; a link to a folder is copied as the link, without walking into it.
CXResultCode CXFileSystem::CopyTree(const CXFilePath& to, const CXFilePath& from, bool withMetadata)
{
    return CopyPath(to, from, withMetadata, true);
}

// --- Permissions ---

CXResultCode CXFileSystem::GetFilePermissions(const CXFilePath& path, CXString& text)
{
    text.Clear();
    struct stat st;
    if (stat(path, &st) != 0)
        return LastError();
    mode_t m = st.st_mode;
    // Mode 0755 gives "posix:rwxr-xr-x" and 04755 gives "posix:srwxr-xr-x": the special bits stand
    // in front, and only when set, so the nine places behind keep their meaning.
    auto bit = [m](mode_t b, char c) { return (m & b) ? c : '-'; };
    text.Setf("posix:%s%s%s%c%c%c%c%c%c%c%c%c", (m & S_ISUID) ? "s" : "", (m & S_ISGID) ? "g" : "",
              (m & S_ISVTX) ? "v" : "", bit(S_IRUSR, 'r'), bit(S_IWUSR, 'w'), bit(S_IXUSR, 'x'), bit(S_IRGRP, 'r'),
              bit(S_IWGRP, 'w'), bit(S_IXGRP, 'x'), bit(S_IROTH, 'r'), bit(S_IWOTH, 'w'), bit(S_IXOTH, 'x'));
    return CXResultCode::OK;
}

// Reads what GetFilePermissions writes. given tells a text without permissions (OK, false) from
// one that asks for mode 0 (OK, true); on ParamErr bits stays 0 and given false.
CXResultCode CXFileSystem::ParseFilePermissions(const CXString& text, unsigned int& bits, bool& given)
{
    bits = 0;
    given = false;
    // The mark may stand anywhere in the text, and what follows the nine places is ignored.
    const char* start = text.IsEmpty() ? nullptr : strstr(text.GetCString(), "posix:");
    if (!start)
        return CXResultCode::OK;
    const char* p = start + 6;
    mode_t mode = 0;
    // None of s, g and v can begin the nine places, so the optional letters cannot be mistaken for
    // them. They must come in this order: "gs" fails, because the s is then read as the first
    // place.
    if (FoldAscii(*p) == 's') {
        mode |= S_ISUID;
        ++p;
    }
    if (FoldAscii(*p) == 'g') {
        mode |= S_ISGID;
        ++p;
    }
    if (FoldAscii(*p) == 'v') {
        mode |= S_ISVTX;
        ++p;
    }
    static const char kLetters[9] = {'r', 'w', 'x', 'r', 'w', 'x', 'r', 'w', 'x'};
    static const mode_t kBits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    // "rw-r--r--" collects 0400 + 0200 + 0040 + 0004 = 0644. Each letter is valid at its own place
    // alone.
    for (int i = 0; i < 9; ++i, ++p) {
        char c = FoldAscii(*p); // the text's NUL ends it: a short text fails here
        if (c == kLetters[i])
            mode |= kBits[i];
        else if (c != '-')
            return CXResultCode::ParamErr;
    }
    bits = mode;
    given = true;
    return CXResultCode::OK;
}

CXResultCode CXFileSystem::SetFilePermissions(const CXFilePath& path, const CXString& text)
{
    unsigned int mode = 0;
    bool given = false;
    CXResultCode parsed = ParseFilePermissions(text, mode, given);
    // A text without permissions leaves the file untouched and counts as success.
    if (parsed.IsFailure() || !given)
        return parsed;

    if (Injected(Call::Chmod, path))
        return LastError();
    // Never through a link: the permissions of whatever a planted link points at must not change.
    if (fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW) == 0)
        return CXResultCode::OK;
    // Saved first because the lstat below may change errno. A refusal for a link is answered as
    // AccessDenied; for other entries the system's own error goes back.
    int error = errno;
    struct stat st;
    if ((error == EOPNOTSUPP || error == ENOTSUP) && lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
        return CXResultCode::AccessDenied;
    return CXResultCode::FromPosixErr(error);
}

// --- Unique names ---

CXFilePath CXFileSystem::CreateUniqueFileName(const CXFilePath& folder, const CXString& wantedName, bool create)
{
    if (!folder) {
        CXDebugPrint("CXFileSystem::CreateUniqueFileName> null parent folder path");
        return CXFilePath();
    }
    // Tries the wanted name first, made safe as a single element, so a '/' in it cannot lead out
    // of the folder.
    CXFilePath candidate = folder;
    candidate.AddPath(CXFilePath::GetSafeFilename(wantedName.GetCString()));
    // Kept for the replacement names, already lower-cased: "report.PDF" goes on as "pdf".
    CXString extension = candidate.GetExtension();

    for (unsigned attempt = 1;; ++attempt) {
        // Without create the answer says only that the name was free when looked at; another
        // process may take it before the caller does.
        if (create) {
            // One step: the name is ours only if we made it, and a planted link is never followed.
            int fd = SysCreateAt(AT_FDCWD, candidate, 0666, candidate);
            if (fd >= 0) {
                close(fd);
                return candidate;
            }
        } else if (!NameTaken(candidate)) {
            return candidate;
        }
        // Attempt 1 is the wanted name and attempts 2 to 1001 are temp names, so 1001 names are
        // tried. Any error counts as a taken name, so a missing folder also ends here, with the
        // empty path.
        if (attempt > 1000) {
            CXDebugPrint("CXFileSystem::CreateUniqueFileName> unable to create a unique file path at '%s'",
                         folder.c_str());
            return CXFilePath();
        }
        uint32_t words[2];
        UnpredictableWords(words);
        CXStringEdit name;
        // With the words 0x1a and 0x2b on attempt 1 this gives "temp-1a12b", and with the kept
        // extension "temp-1a12b.pdf".
        name.Setf("temp-%x%x%x", words[0], attempt, words[1]);
        candidate = folder;
        candidate.AddPath(name);
        if (!extension.IsEmpty())
            candidate.SetExt(extension.GetCString());
    }
}

// --- Facts ---

CXTimestamp CXFileSystem::GetModificationDate(const char* path)
{
    struct stat st;
    // Null and any stat failure give -1, so callers must test for it before using the value as a
    // time.
    if (!path || stat(path, &st) != 0)
        return -1;
    CXTimestamp stamp = 0;
    CXTimestampFromUnixTimespec(&stamp, &st.st_mtim);
    return stamp;
}

CXTimestamp CXFileSystem::GetCreationDate(const char*)
{
    CXDebugBreak("CXFileSystem::GetCreationDate> not implemented");
    return 0;
}

// Follows links, so a link answers the size of its target. size is written in each case and is 0
// on failure.
CXResultCode CXFileSystem::GetFileSize(const char* path, unsigned long long& size)
{
    struct stat st;
    if (!path || stat(path, &st) != 0) {
        size = 0;
        return path ? LastError() : CXResultCode(CXResultCode::ParamErr);
    }
    size = static_cast<unsigned long long>(st.st_size);
    return CXResultCode::OK;
}

// Goes by the name, not the contents: "x.JPG" is "image/jpeg" even if there is no such file. Only
// the folder test looks at the disk, and it comes first, so a folder named "a.txt" is a "folder".
CXString CXFileSystem::GetType(const char* path)
{
    CXFilePath file(path);
    if (IsDirectory(path))
        return file.IsExt("app") ? CXString("application") : CXString("folder");
    for (const TypeRow& row : defaultTypeRegistry) {
        if (file.IsExt(row.extension))
            return CXString::Fromf("%s/%s", row.type, row.subtype);
    }
    return CXString("none");
}

// --- Symbolic links ---

bool CXFileSystem::IsShortcut(const CXFilePath& path)
{
    char buffer[1024];
    // readlink succeeds on links alone, so its success is the answer; the text itself is not used.
    // A dangling link counts too.
    return readlink(path, buffer, sizeof(buffer)) >= 0;
}

// The link comes first and its text second. The target is stored as given and need not exist; a
// name already in use fails.
CXResultCode CXFileSystem::MakeShortcut(const CXFilePath& link, const CXFilePath& target)
{
    if (SysSymlinkAt(target, AT_FDCWD, link, link) != 0)
        return LastError();
    return CXResultCode::OK;
}

// Answers the text held in the link, one step and unresolved: a relative one is meant from the
// link's folder. Empty when path is no link or cannot be read.
CXFilePath CXFileSystem::ResolveShortcut(const CXFilePath& path)
{
    char buffer[1024];
    ssize_t n = readlink(path, buffer, sizeof(buffer) - 1);
    if (n < 0)
        return CXFilePath();
    // readlink writes no NUL, so the length has to be passed along.
    return CXFilePath(CXString(buffer, static_cast<unsigned long>(n)));
}

// --- Path text ---

CXString CXFileSystem::GetNativeFilepathString(CXFilePath path) { return path.AsString(); }

CXString CXFileSystem::GetNativeFilepathStringUTF8(CXFilePath path) { return path.AsString(); }

CXFilePath CXFileSystem::GetFromNativeFilepathString(const CXString& text) { return CXFilePath(text); }

CXFilePath CXFileSystem::GetNormalizedFilepathString(const CXString& text)
{
    // Works on its own copy. One byte replaces another, so the length stays: "a\b" becomes "a/b".
    // Dots and repeated slashes are not folded.
    CXStringEdit edit(text);
    for (unsigned long i = 0; i < edit.GetLength(); ++i) {
        if (edit.GetBuffer()[i] == '\\')
            edit.GetBuffer()[i] = '/';
    }
    return CXFilePath(edit.AsString());
}

// Compares the text without regard to case and never asks the disk: "/A/b" equals "/a/B", but
// "a//b" does not equal "a/b". Null equals null alone.
bool CXFileSystem::AreFilePathsEquivalent(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    return CXString(a).EqualsCaseInsensitive(CXStringArgument(b));
}
