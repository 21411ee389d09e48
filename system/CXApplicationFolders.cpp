#include "system/CXApplicationFolders.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXScopedFileIdentity.h"
#include "system/CXFileSystem.h"
#include "system/CXFileSystemInfo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex s_seamMutex;
CXString s_applicationFilePathForTesting;
CXString s_userHomeForTesting;
// The configuration folder a relaunch was told to use (UseUserConfigFolder); empty: the platform's.
CXString s_userConfigFolder;
const std::vector<CXFileSystemInfo>* s_volumeListForTesting = nullptr;

// Developer build folders that are taken off the start-up folder: the first list always, the
// second only after one of the first was taken off.
const char* const kBuildFolders[] = {"build/Development", "build/Deployment", "build/Debug", "build/Release",
                                     "build/Final"};
const char* const kOuterBuildFolders[] = {"build/ppc", "build/xcode-iphone", "build/xcode"};

// Whether the folder's text ends in entry, ignoring case. A folder shorter than the entry is compared
// whole (and so never matches).
bool EndsWithIgnoringCase(const CXFilePath& folder, const char* entry)
{
    unsigned long n = static_cast<unsigned long>(strlen(entry));
    unsigned long length = folder.Length();
    unsigned long start = length > n ? length - n : 0;
    CXString tail(folder.c_str() + start, length - start);
    return tail.EqualsCaseInsensitive(CXStringArgument(entry, n));
}

void StripElements(CXFilePath& folder, int count)
{
    for (int i = 0; i < count; ++i)
        (void)folder.StripRightElement(); // the element itself is not needed
}

// Makes every folder of the absolute path that is missing, owner-only. Failures are left for the
// caller's later file operations to meet. mkdir never follows a link in the last place: a link
// there counts as present, and whatever it leads to is met (and checked) by the later use.
void MakeFolders(const CXFilePath& path)
{
    CXFilePath rest = path;
    CXFilePath folder("/");
    while (rest) {
        CXFilePath element = rest.StripLeftElement(true);
        if (!element || element == "/")
            continue;
        folder.AddPath(element);
        if (mkdir(folder, 0700) != 0 && errno != EEXIST)
            return;
    }
}

CXFilePath GetPlatformHome()
{
    {
        std::lock_guard<std::mutex> guard(s_seamMutex);
        if (!s_userHomeForTesting.IsEmpty())
            return CXFilePath(s_userHomeForTesting);
    }
    return CXFilePath(GetAppleSandboxedHomeDirectory());
}

} // namespace

// --- Free functions ---

CXFilePath GetApplicationStartupDirectory()
{
    CXFilePath folder = CXFileSystem::GetApplicationFilePath();
    (void)folder.StripRightElement(); // the executable's own name

    if (folder.IsExt(".app/Contents/MacOS")) {
        (void)folder.StripRightElement(); // MacOS
        folder.AddPath("Resources");
        return folder;
    }

    bool removed = false;
    for (const char* entry : kBuildFolders) {
        if (EndsWithIgnoringCase(folder, entry)) {
            StripElements(folder, 2);
            removed = true;
            break;
        }
    }
    if (removed) {
        for (const char* entry : kOuterBuildFolders) {
            if (EndsWithIgnoringCase(folder, entry)) {
                StripElements(folder, 2);
                break;
            }
        }
    }
    return folder;
}

void SetApplicationWorkingDirectory()
{
    CXFilePath folder = GetApplicationStartupDirectory();
    if (folder)
        (void)!chdir(folder); // a failure shows up as the failures of the file accesses that follow
}

CXString CXStringReadFromFilePath(const CXFilePath& path)
{
    if (!path)
        return CXString();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return CXString();
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        close(fd);
        return CXString();
    }
    unsigned long long size = static_cast<unsigned long long>(st.st_size);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) {
        CXDebugPrint("CXStringReadFromFilePath> no memory for %llu bytes of '%s'", size, path.c_str());
        close(fd);
        return CXString();
    }
    unsigned long long done = 0;
    while (done < size) {
        ssize_t n = read(fd, buffer.get() + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Half a file must not pass for the file: a failed read answers nothing.
            int error = errno;
            CXDebugPrint("CXStringReadFromFilePath> read of '%s' failed: errno %d", path.c_str(), error);
            close(fd);
            return CXString();
        }
        if (n == 0)
            break; // the file shrank: what was there is the file now
        done += static_cast<unsigned long long>(n);
    }
    close(fd);
    return CXString(buffer.get(), static_cast<unsigned long>(done));
}

// --- Folder services of CXFileSystem ---

CXFilePath CXFileSystem::GetApplicationFilePath()
{
    {
        std::lock_guard<std::mutex> guard(s_seamMutex);
        if (!s_applicationFilePathForTesting.IsEmpty())
            return CXFilePath(s_applicationFilePathForTesting);
    }
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0 || n >= PATH_MAX) {
        // A path that does not fit is not made up from a partly written buffer.
        CXDebugPrint("CXFileSystem::GetApplicationFilePath> cannot read the executable's path (errno %d)", errno);
        return CXFilePath();
    }
    return CXFilePath(CXString(buffer, static_cast<unsigned long>(n)));
}

void CXFileSystem::SetApplicationFilePathForTesting(const CXFilePath& path)
{
    std::lock_guard<std::mutex> guard(s_seamMutex);
    s_applicationFilePathForTesting = path.AsString();
}

CXFilePath CXFileSystem::GetWorkingDirectory()
{
    char* text = getcwd(nullptr, 0);
    if (!text)
        return CXFilePath();
    CXFilePath path(text);
    free(text);
    return path;
}

CXResultCode CXFileSystem::SetWorkingDirectory(CXFilePath path)
{
    if (chdir(path) != 0)
        return CXResultCode::FromPosixErr(errno);
    return CXResultCode::OK;
}

CXFilePath CXFileSystem::GetTempFolderPath() { return CXFilePath(CXFileSystem_GetTempFolderPath()); }

CXFilePath CXFileSystem::GetLogFolderPath()
{
    if (IsRunningAsRoot())
        return GetTempFolderPath();
    CXFilePath folder;
    {
        std::lock_guard<std::mutex> guard(s_seamMutex);
        if (!s_userHomeForTesting.IsEmpty()) {
            folder = CXFilePath(s_userHomeForTesting);
            folder.AddPath(".local/state");
        }
    }
    if (!folder)
        folder = CXFilePath(GetUserStateDirectory());
    if (!folder || !folder.IsAbsolutePath())
        return CXFilePath();
    folder.AddPath(kLogFolderName);
    MakeFolders(folder);
    // A link or a file in its place is not the program's folder.
    struct stat st;
    if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return CXFilePath();
    return folder;
}

CXFilePath CXFileSystem::GetHomeDirectoryPath()
{
    if (const char* home = getenv("HOME"))
        return CXFilePath(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        return CXFilePath();
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!buffer)
        return CXFilePath();
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.get(), static_cast<size_t>(size), &found) != 0 || !found ||
        !found->pw_dir)
        return CXFilePath();
    return CXFilePath(found->pw_dir);
}

CXFilePath CXFileSystem::GetUserConfigFolderPath()
{
    std::lock_guard<std::mutex> guard(s_seamMutex);
    if (!s_userConfigFolder.IsEmpty())
        return CXFilePath(s_userConfigFolder);
    if (!s_userHomeForTesting.IsEmpty()) {
        CXFilePath folder(s_userHomeForTesting);
        folder.AddPath(".config");
        return folder;
    }
    return CXFilePath(GetUserConfigDirectory());
}

CXResultCode CXFileSystem::UseUserConfigFolder(const CXFilePath& folder)
{
    CXFilePath resolved = folder;
    if (!resolved.IsAbsolutePath() || !resolved.Resolve()) {
        CXDebugPrint("CXFileSystem::UseUserConfigFolder> refusing '%s': not an absolute path", folder.c_str());
        return CXResultCode::ParamErr;
    }
    resolved.RemoveTrailingSlash();
    if (IsRunningAsRoot()) {
        // Root takes the folder only inside the home of the user it acts for (its own, when it acts
        // for nobody), where it is used with that user's own rights: anywhere else it would store the
        // record, with its password, wherever a command line names.
        CXFilePath home = GetPlatformHome();
        home.RemoveTrailingSlash();
        if (!home || home == "/" || !CXFilePath::IsPathRelativeTo(resolved, home) || resolved == home) {
            CXDebugPrint("CXFileSystem::UseUserConfigFolder> refusing '%s': not inside the home of user %lu",
                         resolved.c_str(), static_cast<unsigned long>(GetInvokingUserID()));
            return CXResultCode::AccessDenied;
        }
    }
    std::lock_guard<std::mutex> guard(s_seamMutex);
    s_userConfigFolder = resolved.AsString();
    return CXResultCode::OK;
}

CXFilePath CXFileSystem::GetUserSettingsFolderPath(const CXString& name)
{
    CXFilePath path = GetUserConfigFolderPath();
    if (!path) {
        // Without a home the folder would land in the working directory: no folder instead.
        CXDebugPrint("CXFileSystem::GetUserSettingsFolderPath> no home folder");
        return CXFilePath();
    }
    path.AddPath(name);
    if (name.IsEmpty())
        return path;
    // The folders are made as needed, readable by the user alone since settings hold account
    // details. A root instance acting for a user makes them as that user, so they are the user's and
    // no link on the way leads root anywhere the user could not go.
    CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(CXScopedFileIdentity::InvokingUser()));
    if (identity)
        MakeFolders(path);
    return path;
}

CXFilePath CXFileSystem::GetBackupFilepath(const CXFilePath& path)
{
    CXFilePath folder = GetPlatformHome();
    folder.AddPath("backups");
    (void)MakeDirectory(folder); // an existing folder is the usual case; a failure meets the caller later
    folder.AddPath(CXFilePath::GetSafeFilename(path.c_str()));
    return folder;
}

void CXFileSystem::GetFileSystemList(std::vector<CXFileSystemInfo>& list)
{
    list.clear();
    {
        std::lock_guard<std::mutex> guard(s_seamMutex);
        if (s_volumeListForTesting) {
            list = *s_volumeListForTesting;
            return;
        }
    }
    std::vector<CXPlatformVolumeInfo> volumes;
    CocoaGetFileSystemVolumeList(volumes);
    list.reserve(volumes.size());
    for (const CXPlatformVolumeInfo& volume : volumes) {
        CXFileSystemInfo info;
        info.m_mountPath = CXFilePath(volume.m_mountPath);
        info.m_writable = volume.m_writable;
        info.m_removable = volume.m_removable;
        info.m_unmountable = volume.m_unmountable;
        info.m_type = volume.m_type;
        info.m_displayName = volume.m_displayName;
        info.m_description = volume.m_description;
        info.m_totalBytes = volume.m_totalBytes;
        info.m_freeBytes = volume.m_freeBytes;
        list.push_back(info);
    }
}

void CXFileSystem::SetUserHomeForTesting(const CXFilePath& path)
{
    std::lock_guard<std::mutex> guard(s_seamMutex);
    s_userHomeForTesting = path.AsString();
}

void CXFileSystem::ResetUserConfigFolderForTesting()
{
    std::lock_guard<std::mutex> guard(s_seamMutex);
    s_userConfigFolder.Clear();
}

void CXFileSystem::SetVolumeListForTesting(const std::vector<CXFileSystemInfo>* list)
{
    std::lock_guard<std::mutex> guard(s_seamMutex);
    s_volumeListForTesting = list;
}

CXFilePath CXFileSystem::GetFileSystemForPath(CXFilePath path)
{
    if (!path.IsAbsolutePath())
        return CXFilePath();
    CXFilePathBase<CXStringEdit> wanted(path.AsString());
    (void)wanted.Resolve(); // an absolute path cannot climb above "/" in a way that matters here
    wanted.ToLower();
    wanted.RemoveTrailingSlash();

    std::vector<CXFileSystemInfo> volumes;
    GetFileSystemList(volumes);
    CXFilePath best;
    for (const CXFileSystemInfo& volume : volumes) {
        if (!volume.m_mountPath || volume.m_mountPath.Length() < best.Length())
            continue;
        CXFilePathBase<CXStringEdit> mount(volume.m_mountPath.AsString());
        mount.ToLower();
        mount.RemoveTrailingSlash();
        if (mount == wanted)
            return volume.m_mountPath;
        if (CXFilePathBase<CXStringEdit>::IsPathRelativeTo(wanted, mount))
            best = volume.m_mountPath;
    }
    return best;
}
