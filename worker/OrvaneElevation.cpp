#include "worker/OrvaneElevation.h"
#include "worker/OrvaneLauncher.h"

#include "foundation/CXDebug.h"
#include "foundation/CXRandom.h"
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXScopedFileIdentity.h"
#include "system/CXFileSystem.h"
#include "system/CXInstalledLayout.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"
#include "worker/OrvaneRootRules.h"
#include "worker/OrvaneWorker.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Where polkit reads its actions, and our action's file there.
constexpr const char* kPolkitActionsFolder = "/usr/share/polkit-1/actions";
constexpr const char* kPolkitActionFile = "org.orvane.patcher.policy";
CXFilePath s_polkitActionsFolderForTesting;
CXFilePath s_copyRootForTesting;
std::function<uint32_t()> s_randomForTesting;
bool s_checkingUserSet = false;
uid_t s_checkingUser = 0;

// A system folder where every user may make entries but, thanks to the sticky bit, nobody may
// rename or remove root's: a folder made there by root stays root's.
constexpr const char* kCopyRoot = "/var/tmp";
// The root-only folder made in it for each copy: this prefix and the six characters mkdtemp chooses.
constexpr std::string_view kCopyFolderPrefix = "orvane-";
constexpr std::string_view kCopyFolderUnique = "XXXXXX";



// The lock this instance holds on the copy folder it made (see MakeTemporaryCopy), and the one it
// holds on the copy it runs from (HoldOwnCopy). Both are shared: the maker and its copy hold the
// same folder at once, and a cleanup that cannot take the folder exclusively leaves it.
int s_copyLockFd = -1;
// The folder that lock holds, as it was made (MakeRootOnlyFolder); empty when none is held.
std::string s_madeCopyBase;
int s_ownCopyLockFd = -1;

// A shared lock on the root-only folder at path, held by a new descriptor; -1 when it cannot be taken.
int LockCopyFolder(const char* path)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_SH) != 0) {
        CXDebugPrint("OrvaneElevation> cannot lock the copy folder '%s' (errno %d)", path, errno);
        close(fd);
        return -1;
    }
    return fd;
}

// A user's copies stay in the user's own places: the runtime folder (emptied at logout), else the
// cache folder. Root's go to the system folder, whatever its environment says. The cache folder is
// made only for a copy about to be made (make): looking for leftovers makes nothing.
CXFilePath UserCopyRoot(bool make)
{
    const CXString runtime = GetUserPlace(CXUserPlace::Runtime);
    if (!runtime.IsEmpty())
        return CXFilePath(runtime);
    const CXString cache = GetUserPlace(CXUserPlace::Cache);
    if (cache.IsEmpty())
        return CXFilePath();
    if (make)
        (void)mkdir(cache.GetCString(), 0700); // there already is the usual case
    return CXFilePath(cache);
}

CXFilePath CopyRoot(bool make = true)
{
    if (s_copyRootForTesting)
        return s_copyRootForTesting;
    return IsRunningAsRoot() ? CXFilePath(kCopyRoot) : UserCopyRoot(make);
}

CXString Text(const std::string& text) { return CXString(text.data(), static_cast<unsigned long>(text.size())); }


bool IsSafeCopyRoot(const CXFilePath& root)
{
    struct stat st;
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (s_copyRootForTesting)
        return true;
    // Root's: owned by root, and either the sticky bit or nobody else may write there. A user's:
    // the user's own folder that nobody else may write.
    if (!IsRunningAsRoot())
        return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return st.st_uid == 0 && ((st.st_mode & S_ISVTX) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

// The names in a folder, without "." and "..".
std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// Whether the file at copy holds the bytes original starts with: the whole of it, or the part a copy
// cut short got to write. The copy is never followed through a link.
bool HoldsTheStartOf(const std::string& copy, const std::string& original)
{
    const int fc = open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int fo = open(original.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = fc >= 0 && fo >= 0;
    struct stat sc, so;
    same = same && fstat(fc, &sc) == 0 && fstat(fo, &so) == 0 && S_ISREG(sc.st_mode) && sc.st_size <= so.st_size;
    std::vector<char> bc(1 << 16), bo(1 << 16);
    while (same) {
        const ssize_t nc = read(fc, bc.data(), bc.size());
        if (nc <= 0) {
            same = nc == 0;
            break;
        }
        ssize_t no = 0;
        while (no < nc) {
            const ssize_t n = read(fo, bo.data() + no, static_cast<size_t>(nc - no));
            if (n <= 0)
                break;
            no += n;
        }
        same = no == nc && memcmp(bc.data(), bo.data(), static_cast<size_t>(nc)) == 0;
    }
    if (fc >= 0)
        close(fc);
    if (fo >= 0)
        close(fo);
    return same;
}

// Whether every entry below copy is an entry of the same kind at the same place below original: a
// copy (or a part of one) of that folder and nothing else. Links count as their own kind.
bool HoldsOnlyWhatIsIn(const std::string& copy, const std::string& original)
{
    for (const std::string& name : ListFolder(copy)) {
        struct stat sc, so;
        if (lstat((copy + "/" + name).c_str(), &sc) != 0 || lstat((original + "/" + name).c_str(), &so) != 0 ||
            (sc.st_mode & S_IFMT) != (so.st_mode & S_IFMT))
            return false;
        if (S_ISDIR(sc.st_mode) && !HoldsOnlyWhatIsIn(copy + "/" + name, original + "/" + name))
            return false;
    }
    return true;
}

// Whether a copy folder holds nothing but a copy of the program (or a part of one): its executable and
// its data folder, which an installed program keeps apart from the executable, or anything else of
// the folder it runs from.
bool HoldsOnlyCopiesOf(const std::string& copy, const CXFilePath& executable)
{
    const std::string application(executable.GetParentPath().c_str());
    const std::string data(OrvaneElevation::GetDataFolderOf(executable).c_str());
    for (const std::string& name : ListFolder(copy)) {
        struct stat sc, so;
        const std::string original = name == "data" ? data : application + "/" + name;
        if (lstat((copy + "/" + name).c_str(), &sc) != 0 || lstat(original.c_str(), &so) != 0 ||
            (sc.st_mode & S_IFMT) != (so.st_mode & S_IFMT))
            return false;
        if (S_ISDIR(sc.st_mode) && !HoldsOnlyWhatIsIn(copy + "/" + name, original))
            return false;
    }
    return true;
}

// Whether a running program was started from inside the folder.
bool RunsFromInside(const std::string& folder)
{
    for (const std::string& name : ListFolder("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char buffer[4096];
        ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), buffer, sizeof(buffer) - 1);
        if (n <= 0)
            continue;
        const std::string exe(buffer, static_cast<size_t>(n));
        if (exe.compare(0, folder.size() + 1, folder + "/") == 0)
            return true;
    }
    return false;
}

// The user the permission checks are made for, while UserCanDoTheWork walks a tree (nftw takes no
// context of its own).
thread_local uid_t t_walkUser = 0;
thread_local int t_walkAccessFlags = 0;

// Whether the user may write and search the folder: faccessat judges with the real user (or, with
// AT_EACCESS, with the thread's file identity, which a test lends to another user).
bool MayWriteFolder(const char* path, int flags) { return faccessat(AT_FDCWD, path, W_OK | X_OK, flags) == 0; }

int CheckEntry(const char* path, const struct stat* st, int type, struct FTW*)
{
    // A file or folder of somebody else cannot be replaced as it is, keeping its owner, by the user.
    if (type == FTW_NS || type == FTW_DNR || st->st_uid != t_walkUser)
        return 1;
    if (type == FTW_D && !MayWriteFolder(path, t_walkAccessFlags))
        return 1;
    return 0;
}

} // namespace

bool OrvaneElevation::UserCanDoTheWork(const CXFilePath& target, bool isUninstall)
{
    if (!target.IsAbsolutePath())
        return false;
    const uid_t user = s_checkingUserSet ? s_checkingUser : getuid();
    CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(user));
    if (!identity)
        return false;
    const int flags = s_checkingUserSet ? AT_EACCESS : 0;

    CXFilePath path = target;
    (void)path.Resolve();
    path.RemoveTrailingSlash();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || isUninstall)
            return false;
        // An installation goes into a folder still to be made: the nearest folder that exists is
        // where it is made.
        CXFilePath parent = path.GetParentPath();
        int found = lstat(parent.c_str(), &st);
        while (found != 0 && errno == ENOENT && parent && parent != "/") {
            parent = parent.GetParentPath();
            found = lstat(parent.c_str(), &st);
        }
        return found == 0 && S_ISDIR(st.st_mode) && MayWriteFolder(parent.c_str(), flags);
    }
    if (!S_ISDIR(st.st_mode))
        return false; // not a folder (a link among them): the privileged instance's checks refuse it
    if (isUninstall) {
        const CXFilePath parent = path.GetParentPath();
        if (!parent || !MayWriteFolder(parent.c_str(), flags))
            return false;
    }
    t_walkUser = user;
    t_walkAccessFlags = flags;
    return nftw(path.c_str(), CheckEntry, 16, FTW_PHYS) == 0;
}

namespace {

// Whether the folder lies on a file system mounted read-only. The write check is asked as well as the
// mount's flags: it answers EROFS before it looks at anybody's rights.
bool IsReadOnlyFolder(const char* path)
{
    struct statvfs fs;
    if (statvfs(path, &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)
        return true;
    return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0 && errno == EROFS;
}

} // namespace

CXString OrvaneElevation::ReadOnlyDiskRefusal(const CXFilePath& target, bool isUninstall)
{
    if (!target.IsAbsolutePath())
        return CXString();
    CXFilePath path = target;
    path.RemoveTrailingSlash();
    // The folder the work writes in: the target, or the nearest folder above a missing one (where an
    // installation makes it).
    CXFilePath folder = path;
    struct stat st;
    while (folder && folder != "/" && (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        folder = folder.GetParentPath();
    bool readOnly = folder && IsReadOnlyFolder(folder.c_str());
    if (!readOnly && isUninstall && folder == path) {
        const CXFilePath parent = path.GetParentPath();
        readOnly = parent && IsReadOnlyFolder(parent.c_str());
    }
    if (!readOnly)
        return CXString();
    return CXLocalisedStringOr("$orvane_target_read_only",
                               "'$1' lies on a disk that is mounted read-only: nothing can be written there, and no "
                               "administrator rights can change that. Nothing was changed.",
                               CXShownName(target));
}

void MakeDirectoryRecursive(const CXFilePath& path)
{
    if (!path || CXFileSystem::Exists(path.c_str()))
        return;
    CXFilePath parent = path.GetParentPath();
    if (parent && parent != path)
        MakeDirectoryRecursive(parent);
    (void)CXFileSystem::MakeDirectory(path.c_str()); // a folder that was not made shows up at its first use
}

CXFilePath OrvaneElevation::GetDataFolderOf(const CXFilePath& executable)
{
    CXInstalledFolders installed;
    if (CXGetInstalledFolders(executable, installed))
        return installed.data;
    return executable.GetParentPath().GetAddPath("data");
}

bool OrvaneElevation::NeedsCopy(bool isDataInternalised, const CXFilePath& executable, const CXFilePath& target,
                                bool isUninstall)
{
    // The program is its executable and its data folder, which an installation keeps apart.
    const bool inside = static_cast<bool>(CXFilePath::GetPathRelativeTo(executable, target)) ||
                        static_cast<bool>(CXFilePath::GetPathRelativeTo(GetDataFolderOf(executable), target));
    return !isDataInternalised || inside || isUninstall;
}

bool OrvaneElevation::IsWorkHere(int32_t stage, bool isRoot, bool isDataInternalised, const CXFilePath& executable,
                                 const CXFilePath& target, bool isUninstall)
{
    if (stage >= 2)
        return true;
    if (stage == 1 || isRoot)
        return !NeedsCopy(isDataInternalised, executable, target, isUninstall);
    return false;
}

std::vector<CXString> OrvaneElevation::MakeArguments(const CXFilePath& target, int32_t nextStage, bool selfDelete,
                                                     bool launchTarget, bool uninstall, const CXFilePath& configFolder)
{
    std::vector<CXString> arguments = {"--target", target.AsString(), "--escalationstage", CXString::Fromf("%d", nextStage),
                                       "--start"};
    if (selfDelete)
        arguments.push_back("--selfdeleteonexit");
    if (launchTarget)
        arguments.push_back("--launchtargetonexit");
    if (uninstall)
        arguments.push_back("--uninstall");
    if (configFolder) {
        arguments.push_back("--configfolder");
        arguments.push_back(configFolder.AsString());
    }
    return arguments;
}

std::vector<CXString> OrvaneElevation::MakeCommandLine(const CXFilePath& executable, const std::vector<CXString>& arguments,
                                                       bool isRoot)
{
    std::vector<CXString> line;
    // pkexec hands the program a clean environment of its own: nothing of the user's session (no
    // display, no runtime folder) reaches the privileged process.
    if (!isRoot)
        line.push_back("pkexec");
    line.push_back(executable.AsString());
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

CXFilePath OrvaneElevation::ChooseCopyFolder(const CXFilePath& base, const CXFilePath& executableName)
{
    CXFilePath folder = base.GetAddPath(executableName.c_str());
    folder.SetExt("");
    if (!CXFileSystem::Exists(folder.c_str()))
        return folder;
    const uint32_t n = s_randomForTesting ? s_randomForTesting() : CXRandom::GetInt();
    folder = base.GetAddPath(CXString::Fromf("%08x_%s", n, executableName.c_str()).GetCString());
    folder.SetExt("");
    if (!CXFileSystem::Exists(folder.c_str()))
        return folder;
    return CXFilePath();
}

namespace {

CXString TempFolderFailure(int32_t result, const char* destination)
{
    return CXLocalisedStringOr("$orvane_elevation_temp_failed",
                               "Unable to create installation data temp folder. (result: $1, dst: '$2')",
                               static_cast<int>(result), CXShownName(CXString(destination)));
}

} // namespace

CXFilePath OrvaneElevation::MakeRootOnlyFolder(CXString& failure)
{
    const CXFilePath root = CopyRoot();
    if (!IsSafeCopyRoot(root)) {
        failure = TempFolderFailure(CXResultCode::AccessDenied, root.c_str());
        return CXFilePath();
    }
    // Another instance's cleanup takes a folder of ours that nobody holds, also an empty one: between
    // mkdtemp and the lock it may take this one. So the folder counts as made only once it is held and
    // still the one at its name; one taken meanwhile is made afresh.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string pattern = std::string(root.c_str()) + "/";
        pattern.append(kCopyFolderPrefix).append(kCopyFolderUnique);
        if (!mkdtemp(pattern.data())) {
            failure = TempFolderFailure(CXResultCode::FromPosixErr(errno), pattern.c_str());
            return CXFilePath();
        }
        HoldCopyLock(CXFilePath(Text(pattern)));
        // mkdtemp makes it 0700 and ours; say so only after looking at what is held, never by trusting
        // the call.
        struct stat held, named;
        const bool isHeld = s_copyLockFd >= 0 && fstat(s_copyLockFd, &held) == 0;
        const bool isThere = isHeld && held.st_nlink > 0 && lstat(pattern.c_str(), &named) == 0 &&
                             named.st_dev == held.st_dev && named.st_ino == held.st_ino;
        if (isHeld && !isThere) {
            LetGoOfMadeCopy();
            continue; // taken by a cleanup before it was held
        }
        if (!isThere || !S_ISDIR(held.st_mode) || held.st_uid != geteuid() || (held.st_mode & 077) != 0) {
            LetGoOfMadeCopy();
            (void)rmdir(pattern.c_str());
            failure = TempFolderFailure(CXResultCode::AccessDenied, pattern.c_str());
            return CXFilePath();
        }
        s_madeCopyBase = pattern;
        return CXFilePath(Text(pattern));
    }
    failure = TempFolderFailure(CXResultCode::NodeBusy, root.c_str());
    return CXFilePath();
}

CXFilePath OrvaneElevation::MakeTemporaryCopy(const CXFilePath& executable, CXString& failure)
{
    // The application folder holds the executable and its data folder.
    const CXFilePath application = executable.GetParentPath();
    const CXFilePath executableName(executable.GetFilename());
    // Held locked from its making while the copy is made and started (until this instance ends), so
    // that another instance's cleanup (RemoveLeftoverCopies) leaves it.
    const CXFilePath base = MakeRootOnlyFolder(failure);
    if (!base)
        return CXFilePath();
    const CXFilePath folder = ChooseCopyFolder(base, executableName);
    if (!folder) {
        failure = CXLocalisedStringOr("$orvane_elevation_copy_in_use",
                                      "Unable to copy installation data to target disk (path in use.)");
        return CXFilePath();
    }
    CXResultCode result = CXFileSystem::MakeDirectory(folder.c_str());
    if (result != CXResultCode::OK) {
        failure = TempFolderFailure(result, folder.c_str());
        return CXFilePath();
    }
    // The copy holds what the running program needs, itself and its data folder, and nothing else of
    // the application folder (the other program beside it), so that it can delete itself as a whole.
    // It is an application folder, also for an installed program, whose data lies elsewhere.
    const CXFilePath destination = folder.GetAddPath(application.GetFilename().GetCString());
    result = CXFileSystem::MakeDirectory(destination.c_str());
    if (result == CXResultCode::OK)
        result = CXFileSystem::CopyTree(destination.GetAddPath("data"), GetDataFolderOf(executable), true);
    if (result == CXResultCode::OK)
        result = CXFileSystem::CopyTree(destination.GetAddPath(executableName.c_str()), executable, true);
    if (result != CXResultCode::OK) {
        failure = CXLocalisedStringOr("$orvane_elevation_copy_failed",
                                      "Unable to copy installation data to target disk. (result: $1, src: '$2', dst: '$3')",
                                      static_cast<int>(result), CXShownName(application), CXShownName(destination));
        return CXFilePath();
    }
    return destination.GetAddPath(executableName.c_str());
}

bool OrvaneElevation::IsRelaunchCopy(const CXFilePath& executable)
{
    // <copy root>/orvane-XXXXXX/<copy folder>/<application folder>/<executable>, the outer folder this
    // user's and private, as MakeTemporaryCopy makes it.
    const CXFilePath base = executable.GetParentPath().GetParentPath().GetParentPath();
    const std::string name = base.GetFilename().GetCString();
    const CXFilePath root = CopyRoot(false); // a look makes nothing: every start asks
    if (!base || !root || !(base.GetParentPath() == root) ||
        name.size() != kCopyFolderPrefix.size() + kCopyFolderUnique.size() || name.rfind(kCopyFolderPrefix, 0) != 0)
        return false;
    struct stat st;
    return lstat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

void OrvaneElevation::HoldCopyLock(const CXFilePath& base)
{
    if (s_copyLockFd >= 0)
        close(s_copyLockFd);
    s_copyLockFd = LockCopyFolder(base.c_str());
}

void OrvaneElevation::HoldOwnCopy()
{
    if (s_ownCopyLockFd >= 0)
        return;
    const CXFilePath self = CXFileSystem::GetApplicationFilePath();
    if (self && IsRelaunchCopy(self))
        s_ownCopyLockFd = LockCopyFolder(self.GetParentPath().GetParentPath().GetParentPath().c_str());
}

void OrvaneElevation::LetGoOfMadeCopy()
{
    if (s_copyLockFd >= 0)
        close(s_copyLockFd);
    s_copyLockFd = -1;
    s_madeCopyBase.clear();
}

bool OrvaneElevation::RemoveMadeCopy()
{
    const std::string base = s_madeCopyBase;
    const size_t slash = base.rfind('/');
    bool removed = false;
    if (s_copyLockFd >= 0 && slash != std::string::npos && slash > 0) {
        const std::string name = base.substr(slash + 1);
        const int rootFd = open(base.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Only this instance holds it now (the copy's own hold ended with it), and its name still
        // holds the folder that was made.
        struct stat held, named;
        if (rootFd >= 0 && flock(s_copyLockFd, LOCK_EX | LOCK_NB) == 0 && fstat(s_copyLockFd, &held) == 0 &&
            fstatat(rootFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino && !RunsFromInside(base))
            removed = CXFileSystem::DeleteTreeBelow(rootFd, name.c_str(), base.c_str()).IsOK();
        if (rootFd >= 0)
            close(rootFd);
    }
    LetGoOfMadeCopy();
    return removed;
}

void OrvaneElevation::ReleaseCopyLockForTesting()
{
    for (int* fd : {&s_copyLockFd, &s_ownCopyLockFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

bool OrvaneElevation::RemoveTemporaryCopyFolders(const CXFilePath& executable)
{
    const CXFilePath folder = executable.GetParentPath().GetParentPath();
    const CXFilePath base = folder.GetParentPath();
    const std::string name = base.GetFilename().GetCString();
    if (!folder || !base || !(base.GetParentPath() == CopyRoot(false)) ||
        name.size() != kCopyFolderPrefix.size() + kCopyFolderUnique.size() || name.rfind(kCopyFolderPrefix, 0) != 0)
        return false;
    // rmdir removes only an empty folder and never follows a link: whatever is left inside stays.
    if (rmdir(folder.c_str()) != 0)
        return false;
    return rmdir(base.c_str()) == 0;
}


namespace {

// Whether the root-only folder base holds nothing but (a part of) a copy of program as
// MakeTemporaryCopy lays it out: the copy folder named after it, around a copy of its application
// folder, whose executable, when there, holds the program's bytes (all of them, or the start a copy
// cut short got to write). A copy of another program of the same name, or of another version of this
// one, is not ours. Nothing is followed through a link.
bool IsCopyOf(const std::string& base, const std::vector<std::string>& inBase, const CXFilePath& program)
{
    const std::string applicationName(program.GetParentPath().GetFilename().GetCString());
    const std::string executableName(program.GetFilename().GetCString());
    CXFilePath copyName(executableName.c_str());
    copyName.SetExt("");
    const std::string plain(copyName.c_str());
    if (inBase.size() != 1 || !(inBase[0] == plain || (inBase[0].size() == 9 + plain.size() &&
                                                         inBase[0].compare(8, std::string::npos, "_" + plain) == 0)))
        return false;
    const std::string folder = base + "/" + inBase[0];
    struct stat st;
    const std::vector<std::string> inFolder = ListFolder(folder);
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || inFolder.size() > 1 ||
        (inFolder.size() == 1 && inFolder[0] != applicationName))
        return false;
    if (inFolder.empty())
        return true;
    const std::string copy = folder + "/" + applicationName;
    if (lstat(copy.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !HoldsOnlyCopiesOf(copy, program))
        return false;
    return lstat((copy + "/" + executableName).c_str(), &st) != 0 ||
           HoldsTheStartOf(copy + "/" + executableName, program.c_str());
}

} // namespace

CXFilePath OrvaneElevation::GetWorkerPathOf(const CXFilePath& wizard)
{
    // Installed, the worker lies in the helpers' folder of the program's prefix (the one the polkit
    // action names); in an application folder, beside the program.
    return OrvaneLauncher::GetHelperPathOf(wizard, OrvaneWorker::kProgramName);
}

CXFilePath OrvaneElevation::GetWizardPathOf(const CXFilePath& worker)
{
    // The window program, whose copies these are, lies beside its worker in both layouts: in an
    // application folder, and in the helpers' folder of an installation.
    return worker.GetParentPath().GetAddPath(OrvaneLauncher::kWindowProgramName);
}

int OrvaneElevation::RemoveLeftoverCopies()
{
    // The copy this instance runs from is held first, against every other instance's cleanup.
    HoldOwnCopy();
    const CXFilePath self = CXFileSystem::GetApplicationFilePath();
    if (!self)
        return 0;
    // The wizard and its worker each copy themselves into the same place (root's copies, when the
    // wizard runs as root): whichever of the two starts next takes what either left.
    // The launcher run as root copies nothing itself but takes what both of them left.
    std::vector<CXFilePath> programs = {self};
    const bool isWorker = strcmp(self.GetFilename().GetCString(), OrvaneWorker::kProgramName) == 0;
    const CXFilePath worker = isWorker ? self : GetWorkerPathOf(self);
    struct stat st;
    for (const CXFilePath& partner : {worker, worker ? GetWizardPathOf(worker) : CXFilePath()})
        if (partner && !(partner == self) && lstat(partner.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            programs.push_back(partner);
    const std::string root(CopyRoot(false).c_str());
    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0)
        return 0;
    int removed = 0;
    for (const std::string& name : ListFolder(root)) {
        if (name.size() != kCopyFolderPrefix.size() + kCopyFolderUnique.size() || name.rfind(kCopyFolderPrefix, 0) != 0)
            continue;
        const std::string base = root + "/" + name;
        // Ours: made by this user with mkdtemp's mode, looked at on what was opened, never through a
        // link.
        const int held = openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (held < 0)
            continue;
        struct stat named;
        // A copy whose process lives stays: its maker holds the folder's lock from its making until it
        // ends (it waits for the copy it started), and the copy holds it from its own start
        // (HoldOwnCopy) until it ends; the kernel lets go of a lock when its holder dies, however it
        // dies. How old the copy is says nothing: a copy killed a moment ago goes at once, and so does
        // one cut short while it was made, down to the empty folder. Looked at only while held, so that
        // no maker can take it meanwhile.
        bool leftover = fstat(held, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
                        (st.st_mode & 07777) == 0700 && flock(held, LOCK_EX | LOCK_NB) == 0 &&
                        lstat(base.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino;
        if (leftover) {
            const std::vector<std::string> inBase = ListFolder(base);
            leftover = inBase.empty() || std::any_of(programs.begin(), programs.end(), [&](const CXFilePath& program) {
                           return IsCopyOf(base, inBase, program);
                       });
        }
        // A process that runs from the copy and has not yet taken its own lock (the worker's copy,
        // which its maker became, between its start and its lock) keeps it too.
        if (leftover && !RunsFromInside(base)) {
            if (CXFileSystem::DeleteTreeBelow(rootFd, name.c_str(), base.c_str()).IsOK())
                ++removed;
            else
                CXDebugPrint("OrvaneElevation> cannot remove the leftover copy '%s'", base.c_str());
        }
        close(held);
    }
    close(rootFd);
    return removed;
}

void OrvaneElevation::RemoveWhatKilledRunsLeft()
{
    (void)RemoveLeftoverCopies(); // nothing to remove is the usual case
    OrvaneTask_ApplyFilePatches::RemoveLeftoverLogFiles();
}

void OrvaneElevation::RemoveWhatKilledRunsLeftAtRoadStart()
{
    if (IsRunningAsRoot())
        RemoveWhatKilledRunsLeft();
    else
        OrvaneTask_ApplyFilePatches::RemoveLeftoverLogFiles();
}


// Whether path, every folder above it and "/" are root's alone, looked at without following a link
// at any of them; the first one that is not, else empty.
static std::string FirstNotRootsAlone(const std::string& path)
{
    for (std::string at = path; !at.empty();) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !OrvaneRootRules::IsRootsAlone(st) || S_ISLNK(st.st_mode))
            return at;
        if (at == "/")
            break;
        const size_t slash = at.rfind('/');
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
    return std::string();
}

// The program our polkit action names ("org.freedesktop.policykit.exec.path"), with XML's five
// entities read back; empty when the action is missing or names none.
static std::string PolicyProgram(const std::string& text)
{
    const std::string key = "\"org.freedesktop.policykit.exec.path\">";
    const size_t start = text.find(key);
    const size_t end = start == std::string::npos ? start : text.find("</annotate>", start);
    if (end == std::string::npos)
        return std::string();
    std::string value = text.substr(start + key.size(), end - start - key.size());
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities)
        for (size_t at = 0; (at = value.find(entity, at)) != std::string::npos; at += strlen(character))
            value.replace(at, strlen(entity), character);
    return value;
}

CXString OrvaneElevation::CheckWorkerForRights(const CXFilePath& worker)
{
    const std::string path = worker ? std::string(worker.c_str()) : std::string();
    const CXString shown = CXShownName(CXString(path.c_str()));
    struct stat st;
    if (!OrvaneRootRules::IsPlainAbsolutePath(path) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return CXLocalisedStringOr("$orvane_elevation_worker_missing", "its worker '$1' is not a program file there.", shown);
    if (const std::string changeable = FirstNotRootsAlone(path); changeable == path)
        return CXLocalisedStringOr("$orvane_elevation_worker_itself_not_roots",
                                   "its worker '$1' could be changed by someone other than the administrator (it is not "
                                   "the administrator's alone). Run the program from its installed folder.",
                                   shown);
    else if (!changeable.empty())
        return CXLocalisedStringOr("$orvane_elevation_worker_not_roots",
                                   "its worker '$1' could be changed by someone other than the administrator ('$2' is "
                                   "not the administrator's alone). Run the program from its installed folder.",
                                   shown, CXShownName(CXString(changeable.c_str())));
    const std::string folder = s_polkitActionsFolderForTesting ? std::string(s_polkitActionsFolderForTesting.c_str())
                                                               : std::string(kPolkitActionsFolder);
    const std::string action = folder + "/" + kPolkitActionFile;
    std::string text;
    const int fd = open(action.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat file;
        if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && OrvaneRootRules::IsRootsAlone(file) && file.st_size < (1 << 20)) {
            char buffer[4096];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
    }
    if (PolicyProgram(text) != path)
        return CXLocalisedStringOr("$orvane_elevation_worker_not_installed",
                                   "the installed polkit action '$1' does not name its worker '$2'. Run the program "
                                   "from its installed folder.",
                                   CXString(action.c_str()), shown);
    return CXString();
}

void OrvaneElevation::SetPolkitActionsFolderForTesting(const CXFilePath& folder) { s_polkitActionsFolderForTesting = folder; }

void OrvaneElevation::SetCopyRootForTesting(const CXFilePath& folder) { s_copyRootForTesting = folder; }
void OrvaneElevation::SetCheckingUserForTesting(int64_t uid)
{
    s_checkingUserSet = uid >= 0;
    s_checkingUser = static_cast<uid_t>(uid);
}
void OrvaneElevation::SetRandomForTesting(std::function<uint32_t()> random) { s_randomForTesting = std::move(random); }


