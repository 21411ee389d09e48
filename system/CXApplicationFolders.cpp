#include "system/CXApplicationFolders.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXScopedFileIdentity.h"
#include "system/CXFileSystem.h"
#include "system/CXConfinedFolder.h"
#include "system/CXFileSystemInfo.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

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

CXFilePath GetPlatformHome()
{
    {
        std::lock_guard<std::mutex> guard(s_seamMutex);
        if (!s_userHomeForTesting.IsEmpty())
            return CXFilePath(s_userHomeForTesting);
    }
    return CXFilePath(GetAppleSandboxedHomeDirectory());
}

// The user's log folder (not made): the state folder's CXFileSystem::kLogFolderName.
CXFilePath UsersLogFolderPath()
{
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
    folder.AddPath(CXFileSystem::kLogFolderName);
    return folder;
}

// Makes every folder of the absolute path that is missing, owner-only. Failures are left for the
// caller's later file operations to meet. mkdir never follows a link in the last place: a link
// there counts as present, and whatever it leads to is met (and checked) by the later use.
// Answers 0, or the errno value of the first folder that could not be made.
int MakeFolders(const CXFilePath& path, std::vector<CXFilePath>* made = nullptr)
{
    CXFilePath rest = path;
    CXFilePath folder("/");
    while (rest) {
        CXFilePath element = rest.StripLeftElement(true);
        if (!element || element == "/")
            continue;
        folder.AddPath(element);
        if (mkdir(folder, 0700) == 0) {
            if (made)
                made->push_back(folder);
        } else if (errno != EEXIST) {
            return errno;
        }
    }
    return 0;
}

// The elements of a path below a folder it lies in ("a/b" for "/h/a/b" below "/h"); false when it does
// not lie below it.
bool ElementsBelow(const CXFilePath& path, const CXFilePath& folder, std::vector<std::string>& elements)
{
    CXFilePath base = folder;
    base.RemoveTrailingSlash();
    if (!base || !CXFilePath::IsPathRelativeTo(path, base) || path == base)
        return false;
    CXFilePath rest(path.c_str() + base.Length());
    elements.clear();
    while (rest) {
        CXFilePath element = rest.StripLeftElement(true);
        if (!element || element == "/")
            continue;
        if (element == "." || element == "..")
            return false;
        elements.emplace_back(element.c_str());
    }
    return !elements.empty();
}

// The user's number as the settings folder's reasons name it.
CXString UserNumber(uid_t user) { return CXString::Fromf("%lu", static_cast<unsigned long>(user)); }

// A root process reaches the settings folder below the home of the user it acts for (its own when it
// acts for nobody) from that home's descriptor, one folder at a time, without following a link and
// only through folders of that user's, making the missing ones (owner-only) with the user's file
// identity. The home itself is the password database's, and must be the user's. Empty, with why, when
// the way is barred; what was made before stays (it is the user's own).
CXFilePath ReachSettingsFolderAsRoot(const CXFilePath& folder, CXString* why)
{
    const uid_t user = CXScopedFileIdentity::InvokingUser();
    CXFilePath home = GetPlatformHome();
    home.RemoveTrailingSlash();
    std::vector<std::string> elements;
    if (!home || !home.IsAbsolutePath() || home == "/" || !ElementsBelow(folder, home, elements)) {
        if (why)
            *why = CXLocalisedStringOr("$settings_folder_not_in_home", "'$1' is not inside the home folder of user $2",
                                       CXShownName(folder), UserNumber(user));
        return CXFilePath();
    }
    CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(user));
    if (!identity) {
        if (why)
            *why = CXLocalisedStringOr("$settings_folder_no_rights",
                                       "the files of user $1 cannot be reached with that user's rights", UserNumber(user));
        return CXFilePath();
    }
    int fd = open(home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int opened = errno;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != user) {
        if (why)
            *why = fd < 0 ? CXLocalisedStringOr("$settings_home_not_opened", "the home folder '$1' cannot be opened ($2)",
                                                CXShownName(home), CXLocalisedErrnoText(opened))
                          : CXLocalisedStringOr("$settings_home_not_users", "the home folder '$1' is not the folder of user $2",
                                                CXShownName(home), UserNumber(user));
        if (fd >= 0)
            close(fd);
        return CXFilePath();
    }
    CXFilePath reached = home;
    for (const std::string& element : elements) {
        reached.AddPath(element.c_str());
        // Another process that removes the last record takes its folder away: one that goes between
        // being made and being opened is made again (a few times; a folder that keeps going is not).
        int next = -1;
        int error = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (mkdirat(fd, element.c_str(), 0700) != 0 && errno != EEXIST) {
                if (why)
                    *why = CXLocalisedStringOr("$settings_folder_not_made", "'$1' cannot be made ($2)", CXShownName(reached),
                                               CXLocalisedErrnoText(errno));
                close(fd);
                return CXFilePath();
            }
            next = openat(fd, element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            error = errno;
            if (next >= 0 || error != ENOENT)
                break;
        }
        close(fd);
        fd = next;
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != user) {
            if (why) {
                if (fd < 0 && (error == ELOOP || error == ENOTDIR))
                    *why = CXLocalisedStringOr("$settings_folder_link", "'$1' is a link or not a folder", CXShownName(reached));
                else if (fd < 0)
                    *why = CXLocalisedStringOr("$settings_folder_not_opened", "'$1' cannot be opened ($2)",
                                               CXShownName(reached), CXLocalisedErrnoText(error));
                else
                    *why = CXLocalisedStringOr("$settings_folder_not_users", "'$1' is not a folder of user $2",
                                               CXShownName(reached), UserNumber(user));
            }
            if (fd >= 0)
                close(fd);
            return CXFilePath();
        }
    }
    close(fd);
    return reached;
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

CXFilePath CXFileSystem::GetLogFolderPath() { return GetLogFolderPath(nullptr); }

CXFilePath CXFileSystem::GetLogFolderPath(std::vector<CXFilePath>* made)
{
    if (IsRunningAsRoot()) {
        const bool there = static_cast<bool>(FindLogFolderPath());
        const CXFilePath folder = GetTempFolderPath();
        if (made && folder && !there)
            made->push_back(folder);
        return folder;
    }
    CXFilePath folder = UsersLogFolderPath();
    if (!folder)
        return CXFilePath();
    MakeFolders(folder, made);
    // A link or a file in its place is not the program's folder.
    struct stat st;
    if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return CXFilePath();
    return folder;
}

CXFilePath CXFileSystem::FindLogFolderPath()
{
    if (IsRunningAsRoot())
        return CXFilePath(CXFileSystem_GetTempFolderPath(false));
    CXFilePath folder = UsersLogFolderPath();
    struct stat st;
    if (!folder || lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return CXFilePath();
    return folder;
}

CXFilePath CXFileSystem::GetHomeDirectoryPath() { return CXFilePath(GetUserPlace(CXUserPlace::Home)); }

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

CXResultCode CXFileSystem::UseUserConfigFolder(const CXFilePath& folder, CXString* why)
{
    CXString ignored;
    CXString& reason = why ? *why : ignored;
    reason = CXString();
    CXFilePath resolved = folder;
    if (!resolved.IsAbsolutePath() || !resolved.Resolve()) {
        reason = CXLocalisedStringOr("$config_folder_not_absolute", "it is not an absolute path");
        CXDebugPrint("CXFileSystem::UseUserConfigFolder> refusing '%s': not an absolute path", folder.c_str());
        return CXResultCode::ParamErr;
    }
    resolved.RemoveTrailingSlash();
    const uid_t user = GetInvokingUserID();
    if (IsRunningAsRoot()) {
        // Root takes the folder only inside the home of the user it acts for (its own, when it acts
        // for nobody), where it is used with that user's own rights: anywhere else it would store the
        // record, with its password, wherever a command line names.
        CXFilePath home = GetPlatformHome();
        home.RemoveTrailingSlash();
        if (!home || home == "/" || !CXFilePath::IsPathRelativeTo(resolved, home) || resolved == home) {
            reason = CXLocalisedStringOr("$config_folder_outside_home", "it is not inside the invoking user's home");
            CXDebugPrint("CXFileSystem::UseUserConfigFolder> refusing '%s': not inside the home of user %lu",
                         resolved.c_str(), static_cast<unsigned long>(user));
            return CXResultCode::AccessDenied;
        }
    }
    // The folder must be there already (the instance that names it keeps its records there), reached
    // without a link anywhere on its path, and the user's own to write: a folder the record could not
    // be saved in would only show at the end, once the work is done.
    CXConfinedFolder opened;
    CXResultCode result = CXResultCode::OK;
    {
        // A root instance looks at a user's folder with that user's rights.
        CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(user));
        result = identity ? opened.OpenWithoutLinks(resolved) : CXResultCode::AccessDenied;
    }
    struct stat st;
    struct statvfs fs;
    if (result.IsFailure()) {
        if (opened.WasRefused())
            reason = CXLocalisedStringOr("$config_folder_link", "it is reached through a symbolic link");
        else if (result == CXResultCode::NotFound)
            reason = CXLocalisedStringOr("$config_folder_missing", "it does not exist");
        else if (result == CXResultCode::WrongFormat)
            reason = CXLocalisedStringOr("$config_folder_not_folder", "it is not a folder");
        else
            reason = CXLocalisedStringOr("$config_folder_not_opened", "it cannot be opened ($1)", CXLocalisedResultText(result));
    } else if (fstat(opened.GetDescriptor(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        reason = CXLocalisedStringOr("$config_folder_not_folder", "it is not a folder");
    } else if (st.st_uid != user) {
        reason = CXLocalisedStringOr("$config_folder_other_user", "it belongs to another user ($1)",
                                    static_cast<long long>(st.st_uid));
    } else if ((st.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR) ||
               (fstatvfs(opened.GetDescriptor(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)) {
        reason = CXLocalisedStringOr("$config_folder_not_writable", "its user cannot write it");
    }
    if (!reason.IsEmpty()) {
        CXDebugPrint("CXFileSystem::UseUserConfigFolder> refusing '%s': %s", resolved.c_str(), reason.GetCString());
        return CXResultCode::AccessDenied;
    }
    std::lock_guard<std::mutex> guard(s_seamMutex);
    s_userConfigFolder = resolved.AsString();
    return CXResultCode::OK;
}

CXFilePath CXFileSystem::GetUserSettingsFolderPath(const CXString& name, CXString* why)
{
    CXFilePath path = GetUserConfigFolderPath();
    if (!path) {
        // Without a home the folder would land in the working directory: no folder instead.
        CXDebugPrint("CXFileSystem::GetUserSettingsFolderPath> no home folder");
        if (why)
            *why = CXLocalisedStringOr("$settings_no_home", "the user has no home folder");
        return CXFilePath();
    }
    path.AddPath(name);
    if (name.IsEmpty())
        return path;
    if (IsRunningAsRoot()) {
        CXString barred;
        const CXFilePath reached = ReachSettingsFolderAsRoot(path, &barred);
        if (!reached) {
            CXDebugPrint("CXFileSystem::GetUserSettingsFolderPath> not using '%s': %s", path.c_str(), barred.GetCString());
            if (why)
                *why = barred;
        }
        return reached;
    }
    // The folders are made as needed, readable by the user alone since settings hold account
    // details. The user's own links on the way are followed, with the user's own rights.
    // A folder that another process's removal of its last record takes away between being made and
    // being looked at is made again (a few times).
    int notMade = 0;
    struct stat st;
    bool there = false;
    for (int attempt = 0; attempt < 100 && !there; ++attempt) {
        notMade = MakeFolders(path);
        there = stat(path, &st) == 0;
        if (!there && errno != ENOENT)
            break;
    }
    // A folder that is not there now (a file in its place, or on the way to it) holds no settings. One
    // missing is said with why it could not be made.
    const int error = !there && errno == ENOENT && notMade != 0 ? notMade : errno;
    if (!there || !S_ISDIR(st.st_mode)) {
        CXDebugPrint("CXFileSystem::GetUserSettingsFolderPath> '%s' is not a folder", path.c_str());
        if (why)
            *why = there ? CXLocalisedStringOr("$settings_folder_not_folder", "'$1' is not a folder", CXShownName(path))
                         : CXLocalisedStringOr("$settings_folder_not_made", "'$1' cannot be made ($2)",
                                               CXShownName(path), CXLocalisedErrnoText(error));
        return CXFilePath();
    }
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
