#include "patch/OrvaneTargetFolder.h"

#include "foundation/CXDebug.h"
#include "patch/OrvaneRemovalRecord.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXScopedFileIdentity.h"
#include "system/CXFileSystem.h"
#include "system/CXFolderMoveWatch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A ".." that Resolve kept (one that climbs above "/").
bool HasParentElement(const char* path)
{
    for (const char* p = path; (p = strstr(p, "..")) != nullptr; p += 2)
        if ((p == path || p[-1] == '/') && (p[2] == 0 || p[2] == '/'))
            return true;
    return false;
}

bool OwnedAsAllowed(const struct stat& st, const OrvaneTargetRules& rules)
{
    if (rules.user == static_cast<uid_t>(-1) || !IsRunningAsRoot())
        return true;
    return st.st_uid == 0 || st.st_uid == rules.user;
}

// The path with the folders above its last element resolved (links followed, as the user could
// follow them), the last element kept as given. For a run without administrator rights only: the
// user may keep a games folder or a whole home on another disk behind a link, and reaching it
// through that link gives the user nothing they could not do themselves. What was opened is held
// from then on, so a link swapped in later still changes nothing.
std::string WithFoldersAboveResolved(const std::string& path)
{
    const size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0)
        return path;
    std::string above = path.substr(0, last);
    std::string rest = path.substr(last);
    while (!above.empty()) {
        if (char* real = realpath(above.c_str(), nullptr)) {
            std::string resolved = std::string(real) == "/" ? rest : std::string(real) + rest;
            free(real);
            return resolved;
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return path;
        const size_t cut = above.rfind('/');
        rest = above.substr(cut) + rest;
        above.resize(cut);
    }
    return path;
}

// The path the kernel has for an open folder now (/proc/self/fd), which follows it wherever it is
// moved, into place (PATH_MAX + 1 bytes); its length, or 0 when it cannot be read.
size_t DescriptorPlace(int fd, char* place)
{
    char link[48];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, place, PATH_MAX + 1);
    if (n <= 0 || n > PATH_MAX || place[0] != '/')
        return 0;
    return static_cast<size_t>(n);
}

} // namespace

std::unique_ptr<CXScopedFileIdentity> OrvaneTargetFolder::TakeFolderOwnersIdentity(int folderFd, bool& held)
{
    held = true;
    // Taking another user's identity is the kernel's question, not a seam's.
    if (geteuid() != 0)
        return nullptr;
    struct stat st;
    if (fstat(folderFd, &st) != 0) {
        held = false;
        return nullptr;
    }
    if (st.st_uid == 0)
        return nullptr;
    auto identity = std::make_unique<CXScopedFileIdentity>(CXScopedFileIdentity::OfUser(st.st_uid));
    held = identity->IsHeld();
    return identity;
}

bool OrvaneTargetFolder::CarriesRemovalMark(int folderFd)
{
    struct stat st;
    return fstatat(folderFd, kRemovalMarkName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool OrvaneTargetFolder::IsEmptyFolder(int folderFd)
{
    const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

bool OrvaneTargetFolder::IsPartlyRemoved(int folderFd, const CXFilePath& path, bool namedByOurs)
{
    if (folderFd < 0)
        return false;
    if (IsRunningAsRoot())
        return OrvaneRemovalRecord::Names(path) && (CarriesRemovalMark(folderFd) || IsEmptyFolder(folderFd));
    return CarriesRemovalMark(folderFd) || (namedByOurs && IsEmptyFolder(folderFd));
}

bool OrvaneTargetFolder::IsPartlyRemoved(const CXFilePath& folder, bool namedByOurs)
{
    if (!folder)
        return false;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool partly = IsPartlyRemoved(fd, folder, namedByOurs);
    close(fd);
    return partly;
}

void OrvaneTargetFolder::Close()
{
    m_target.Close();
    m_above.Close();
    m_path.Clear();
    m_below.clear();
}

std::string OrvaneTargetFolder::PathBelowAbove() const
{
    const std::string above(m_above.GetPath().c_str());
    const std::string path(m_path.c_str());
    if (path.size() <= above.size())
        return std::string();
    return path.substr(above == "/" ? 1 : above.size() + 1);
}

CXResultCode OrvaneTargetFolder::Open(const CXFilePath& target, const OrvaneTargetRules& rules, CXString& reason)
{
    Close();
    reason.Clear();
    CXFilePath path = target;
    if (!path.IsAbsolutePath() || !path.Resolve()) {
        reason = CXString::Fromf("'%s' is not an absolute path", target.c_str());
        return CXResultCode::AccessDenied;
    }
    path.RemoveTrailingSlash();
    if (!path || path.IsRoot() || HasParentElement(path.c_str())) {
        reason = CXString::Fromf("'%s' cannot be worked on", target.c_str());
        return CXResultCode::AccessDenied;
    }
    if (!IsRunningAsRoot())
        path = CXFilePath(WithFoldersAboveResolved(path.c_str()).c_str());
    // The nearest folder above the target that exists, with no link anywhere on its path.
    CXResultCode result = CXResultCode::NotFound;
    for (CXFilePath above = path.GetParentPath(); above; above = above.GetParentPath()) {
        result = m_above.OpenWithoutLinks(above);
        if (result != CXResultCode::NotFound || above.IsRoot())
            break;
    }
    if (result.IsFailure()) {
        reason = result == CXResultCode::AccessDenied
                     ? CXString::Fromf("a symbolic link lies on the way to '%s'", path.c_str())
                     : CXString::Fromf("the folders above '%s' cannot be opened (result %d)", path.c_str(),
                                       result.GetCode());
        Close();
        return result == CXResultCode::AccessDenied ? result : CXResultCode(CXResultCode::NotFound);
    }
    m_path = path;
    m_below = PathBelowAbove();
    const std::string& below = m_below;
    result = m_target.OpenBelow(m_above, below.c_str());
    if (result.IsFailure() && result != CXResultCode::NotFound) {
        if (result == CXResultCode::AccessDenied) {
            // A link at the target's name: the folder above stays held, so that the link alone can
            // be removed (RemoveTarget).
            reason = CXString::Fromf("'%s' is a symbolic link", path.c_str());
            return result;
        }
        reason = CXString::Fromf("'%s' is not a folder", path.c_str());
        Close();
        return result;
    }
    const bool exists = m_target.IsOpen();
    if (!exists && rules.use != OrvaneTargetRules::Use::Any && rules.use != OrvaneTargetRules::Use::Installation) {
        reason = CXString::Fromf("'%s' does not exist", path.c_str());
        Close();
        return CXResultCode::NotFound;
    }
    struct stat st;
    if (fstat(exists ? m_target.GetDescriptor() : m_above.GetDescriptor(), &st) != 0 || !OwnedAsAllowed(st, rules)) {
        reason = CXString::Fromf("'%s' belongs to another user", exists ? path.c_str() : m_above.GetPath().c_str());
        Close();
        return CXResultCode::AccessDenied;
    }
    if (exists && rules.anchorFile &&
        (rules.use == OrvaneTargetRules::Use::Patch || rules.use == OrvaneTargetRules::Use::Uninstall)) {
        struct stat anchor;
        const bool partlyRemoved =
            rules.use == OrvaneTargetRules::Use::Uninstall && IsPartlyRemoved(m_target.GetDescriptor(), path, false);
        if (!partlyRemoved && (m_target.Stat(rules.anchorFile, anchor).IsFailure() || !S_ISREG(anchor.st_mode))) {
            reason = CXString::Fromf("'%s' holds no file '%s'", path.c_str(), rules.anchorFile.c_str());
            Close();
            return CXResultCode::AccessDenied;
        }
    }
    return CXResultCode::OK;
}

CXResultCode OrvaneTargetFolder::OpenCopyOf(const OrvaneTargetFolder& other)
{
    Close();
    if (!other.m_above.IsOpen())
        return CXResultCode::NotInitialised;
    CXResultCode result = m_above.OpenCopyOf(other.m_above);
    if (result.IsOK() && other.m_target.IsOpen())
        result = m_target.OpenCopyOf(other.m_target);
    if (result.IsFailure()) {
        Close();
        return result;
    }
    m_path = other.m_path;
    m_below = other.m_below;
    return CXResultCode::OK;
}

bool OrvaneTargetFolder::ReachTarget()
{
    if (m_target.IsOpen())
        return true;
    if (!m_above.IsOpen())
        return false;
    const std::string& below = m_below;
    return !below.empty() && m_target.OpenBelow(m_above, below.c_str()).IsOK();
}

bool OrvaneTargetFolder::IsAtItsName()
{
    if (!m_target.IsOpen() || !m_above.IsOpen())
        return false;
    const std::string& below = m_below;
    if (below.empty())
        return false;
    // The name looked at again in the folder held above, without following a link: one fstatat for a
    // name directly in it (an existing target's case), the link-free walk for a longer path. This is
    // asked before every entry a removal deletes, so it costs one system call.
    struct stat now;
    int error = 0;
    if (below.find('/') == std::string::npos) {
        if (fstatat(m_above.GetDescriptor(), below.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
            error = errno;
    } else if (m_above.Stat(below.c_str(), now).IsFailure()) {
        error = m_above.WasRefused() || m_above.GetLastError() == 0 ? ELOOP : m_above.GetLastError();
    }
    if (error == 0)
        return m_target.Holds(now);
    if (error != EACCES)
        return false;  // nothing there, or a link on the way: not this folder's name now
    // No right to search the folder above (root removes with the rights of the target's owner, who may
    // have none there): where the kernel has each open folder now, asked of the descriptors. The
    // target is at its name when its place is its name's place in the folder above.
    char above[PATH_MAX + 1], target[PATH_MAX + 1];
    const size_t aboveLength = DescriptorPlace(m_above.GetDescriptor(), above);
    const size_t targetLength = aboveLength ? DescriptorPlace(m_target.GetDescriptor(), target) : 0;
    if (!targetLength)
        return false;
    const std::string_view held(target, targetLength), named(above, aboveLength);
    const size_t cut = named == "/" ? 1 : aboveLength + 1;
    return held.size() == cut + below.size() && held.substr(0, aboveLength) == named && held[cut - 1] == '/' &&
           held.substr(cut) == below;
}

CXResultCode OrvaneTargetFolder::RemoveTarget(std::vector<std::string>* left, const char* last, bool* replaced)
{
    if (replaced)
        *replaced = false;
    const auto swapped = [replaced] {
        if (replaced)
            *replaced = true;
        return CXResultCode(CXResultCode::NodeBusy);
    };
    if (!m_above.IsOpen())
        return CXResultCode::NotInitialised;
    const std::string& below = m_below;
    struct stat now;
    CXResultCode looked = m_above.Stat(below.c_str(), now);
    if (looked.IsFailure()) {
        if (looked == CXResultCode::NotFound && !m_target.IsOpen())
            return CXResultCode::NotFound;
        if (looked != CXResultCode::NotFound)
            return looked;
    }
    if (!m_target.IsOpen()) {
        // Nothing was held: only a link (or a file) at the name goes, never what it leads to.
        if (looked.IsOK() && S_ISDIR(now.st_mode))
            return swapped();  // a folder put there since: not the one that was checked
        bool held = false;
        const auto identity = TakeFolderOwnersIdentity(m_above.GetDescriptor(), held);
        return held ? m_above.Delete(below.c_str()) : CXResultCode(CXResultCode::AccessDenied);
    }
    // A folder moved away from the target's name (or with another put there) is no longer what was
    // asked to go: it is left where it went, whole. The same holds while it is emptied: the walk ends
    // at the first entry after such a move.
    if (looked.IsFailure() || !IsAtItsName()) {
        CXDebugPrint("OrvaneTargetFolder> '%s' is no longer at its name: nothing of it removed", m_path.c_str());
        return swapped();
    }
    // Each entry goes only while the folder is at its name. Looking at the name costs a system call,
    // as much as the deletion itself; the move watch says without one whether a move can have happened
    // since the last look, so the name is looked at only then (the watch armed again first, so that a
    // move during the look is not lost), and every kLookEvery entries for what the watch does not see
    // (a mount laid over the name). Where the watch cannot be had, the name is looked at every time.
    CXFolderMoveWatch watch;
    (void)watch.Start(m_target.GetDescriptor());
    // Once a look has found it gone, the walk asks no more: every level above ends too.
    int sinceLook = 0;
    bool gone = false;
    const CXFileSystem::GoOn atItsName = [this, &watch, &sinceLook, &gone] {
        if (gone)
            return false;
        if (!watch.MayHaveMoved() && ++sinceLook < kLookEvery)
            return true;
        sinceLook = 0;
        if (watch.MayHaveMoved())
            (void)watch.Rearm();
        gone = !IsAtItsName();
        return !gone;
    };
    // Root removes only what root or the folder's owner could have put there: the owner's proof that
    // this is a product (the anchor file, "uninstall.dat") is in the owner's hands, so an entry of any
    // other user is left, with all it holds, and named.
    struct stat target;
    CXFileSystem::Owners owners{0, 0, left};
    const bool asRoot = IsRunningAsRoot() && fstat(m_target.GetDescriptor(), &target) == 0;
    if (asRoot)
        owners.second = target.st_uid;
    CXResultCode emptied = CXResultCode::AccessDenied;
    {
        bool held = false;
        const auto identity = TakeFolderOwnersIdentity(m_target.GetDescriptor(), held);
        if (held)
            emptied = CXFileSystem::DeleteContentsOf(m_target.GetDescriptor(), m_path.c_str(), asRoot ? &owners : nullptr,
                                                     last, atItsName);
        if (last && emptied.IsOK() && IsAtItsName()) {
            emptied = m_target.DeleteTree(last);
            if (emptied == CXResultCode::NotFound)
                emptied = CXResultCode::OK;
        }
    }
    if (!IsAtItsName()) {
        CXDebugPrint("OrvaneTargetFolder> '%s' was moved away while it was emptied: the rest of it left", m_path.c_str());
        return swapped();
    }
    if (emptied.IsFailure())
        return emptied;
    bool asOwner = false;
    const auto identity = TakeFolderOwnersIdentity(m_above.GetDescriptor(), asOwner);
    return asOwner ? m_above.Delete(below.c_str()) : CXResultCode(CXResultCode::AccessDenied);
}
