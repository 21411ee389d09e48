#include "worker/OrvaneRootRules.h"

#include "foundation/CXDebug.h"
#include "patch/OrvaneInstallationOwnFiles.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"
#include "system/CXSystemCall.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string s_acceptedSharedFolder;

CXString Make(const std::string& text) { return CXString(text.data(), static_cast<unsigned long>(text.size())); }
std::string Text(const CXString& text) { return std::string(text.GetCString(), text.GetLength()); }

// Whether a folder on the path, or its last element, is a symbolic link now (only to word a refusal).
bool HasLinkOnPath(const std::string& path)
{
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        struct stat st;
        const std::string prefix = path.substr(0, end);
        if (lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return true;
        if (end == std::string::npos)
            return false;
    }
}

} // namespace

bool OrvaneRootRules::IsPlainAbsolutePath(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/' || path.back() == '/')
        return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string element = path.substr(start, end - start);
        if (element.empty() || element == "." || element == "..")
            return false;
        start = end + 1;
    }
    return true;
}

namespace {

// Whether the relative path names a regular file beneath the folder, reached without a link.
bool HoldsPlainFile(int folder, const char* name)
{
    if (!name || !*name || name[0] == '/')
        return false;
    open_how how = {};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(syscall(SYS_openat2, folder, name, &how, sizeof(how)));
    if (fd < 0)
        return false;
    struct stat st;
    const bool plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return plain;
}

} // namespace

bool OrvaneRootRules::IsRootsAlone(const struct stat& st)
{
    return st.st_uid == 0 && (S_ISLNK(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

bool OrvaneRootRules::MayBelongTo(const struct stat& st, uid_t user) { return st.st_uid == 0 || st.st_uid == user; }

std::string OrvaneRootRules::FindFolderOthersMayChange(int folderFd, const std::string& path, uid_t user)
{
    int fd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    std::string folder = path;
    while (fd >= 0) {
        struct stat st, parent;
        const int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        const bool examined = fstat(fd, &st) == 0 && up >= 0 && fstat(up, &parent) == 0;
        close(fd);
        if (!examined) {
            if (up >= 0)
                close(up);
            return ".";
        }
        if ((!MayBelongTo(st, user) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) &&
            (s_acceptedSharedFolder.empty() || s_acceptedSharedFolder != (folder.empty() ? "/" : folder))) {
            close(up);
            return folder.empty() ? std::string("/") : folder;
        }
        if (parent.st_dev == st.st_dev && parent.st_ino == st.st_ino) {
            close(up);
            return std::string(); // "/" reached
        }
        fd = up;
        const size_t slash = folder.rfind('/');
        folder.resize(slash == std::string::npos ? 0 : slash);
    }
    return ".";
}

void OrvaneRootRules::SetAcceptedSharedFolderForTesting(const std::string& folder) { s_acceptedSharedFolder = folder; }

bool OrvaneRootRules::IsAcceptedSharedFolder(const std::string& folder)
{
    return !s_acceptedSharedFolder.empty() && folder == s_acceptedSharedFolder;
}

bool OrvaneRootRules::IsPartlyRemoved(int folderFd, const CXFilePath& path, bool namedByOurs)
{
    return OrvaneTargetFolder::IsPartlyRemoved(folderFd, path, namedByOurs);
}

bool OrvaneRootRules::IsPartlyRemoved(const CXFilePath& folder, bool namedByOurs)
{
    return OrvaneTargetFolder::IsPartlyRemoved(folder, namedByOurs);
}

CXString OrvaneRootRules::OpenTarget(const CXFilePath& target, Use use, const CXString& anchor, uid_t user,
                                     OrvaneTargetFolder& folder)
{
    folder.Close();
    const std::string path = target ? std::string(target.c_str()) : std::string();
    const CXString shown = CXShownName(Make(path));
    if (!IsPlainAbsolutePath(path))
        return CXLocalisedStringOr("$orvane_worker_target_not_plain",
                                   "The target folder '$1' is not an absolute path without links, '.' or '..'.", shown);
    // Whose the folder is and where it lies are checked on what OrvaneTargetFolder opened; what it
    // holds is checked here, on the same descriptor.
    OrvaneTargetRules rules;
    rules.use = use == Use::Installation ? OrvaneTargetRules::Use::Installation
                                         : (use == Use::Uninstall ? OrvaneTargetRules::Use::Uninstall
                                                                  : OrvaneTargetRules::Use::Patch);
    rules.user = user;
    CXString reason;
    const CXResultCode opened = folder.Open(target, rules, reason);
    if (opened.IsFailure()) {
        CXDebugPrint("OrvaneRootRules> target '%s' refused: %s", path.c_str(), reason.GetCString());
        folder.Close();
        // Which check failed decides the sentence: the folder's own facts are read again, without
        // following a link, only to word the refusal.
        struct stat st;
        if (opened == CXResultCode::AccessDenied && HasLinkOnPath(path))
            return CXLocalisedStringOr("$orvane_worker_target_link", "The target folder '$1' is reached through a link.",
                                       shown);
        if (use != Use::Installation && lstat(path.c_str(), &st) != 0 && errno == ENOENT)
            return use == Use::Uninstall
                       ? CXLocalisedStringOr("$orvane_worker_target_gone_uninstall",
                                             "The target folder '$1' is gone: there is nothing left to remove.", shown)
                       : CXLocalisedStringOr("$orvane_worker_target_gone", "The target folder '$1' is gone.", shown);
        if (opened == CXResultCode::NotFound)
            return CXLocalisedStringOr("$orvane_worker_target_not_found", "The target folder '$1' cannot be opened.", shown);
        if (opened == CXResultCode::WrongFormat)
            return CXLocalisedStringOr("$orvane_worker_target_not_folder", "The target '$1' is not a folder.", shown);
        // The target, or the nearest folder above a missing one.
        std::string nearest = path;
        while (lstat(nearest.c_str(), &st) != 0 && errno == ENOENT && nearest.rfind('/') != std::string::npos)
            nearest.resize(nearest.rfind('/') == 0 ? 1 : nearest.rfind('/'));
        if (lstat(nearest.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !MayBelongTo(st, user)) {
            const CXString refusal = CXLocalisedStringOr(
                "$orvane_worker_target_owner", "The target folder '$1' belongs to neither the administrator nor you.", shown);
            // Root acting for nobody takes no user's folder for yours: the user is told why it acts for
            // nobody, which only root's log would say otherwise.
            const CXString nobody = user == 0 ? CXSystemCall::WhyRootActsForNobody() : CXString();
            return nobody.IsEmpty() ? refusal : refusal + " " + nobody;
        }
        return CXLocalisedStringOr("$orvane_worker_target_not_found", "The target folder '$1' cannot be opened.", shown);
    }
    if (use != Use::Patch) {
        // The folder the installation goes into (or the nearest one above a missing target), or the
        // folder to remove, and every folder above it: nobody but root and the user may change them.
        // Or anyone could put their own program where the menu entry points once the product's
        // folder is gone; or put in the folder to remove, or in its place, what root would then
        // take for the product and remove.
        const bool exists = folder.Target().IsOpen();
        CXConfinedFolder& first = exists ? folder.Target() : folder.Above();
        const std::string changeable =
            FindFolderOthersMayChange(first.GetDescriptor(), exists ? path : std::string(first.GetPath().c_str()), user);
        if (!changeable.empty()) {
            folder.Close();
            if (use == Use::Uninstall)
                return CXLocalisedStringOr("$orvane_root_uninstall_shared",
                                           "The target folder '$1' cannot be removed by the administrator: other users "
                                           "may change '$2', so what lies there need not be the product's.",
                                           shown, CXShownName(Make(changeable)));
            return CXLocalisedStringOr(
                "$orvane_root_target_shared",
                "The target folder '$1' cannot take an installation by the administrator: other users may change "
                "'$2', so they could put their own program where the product's menu entry points.",
                shown, CXShownName(Make(changeable)));
        }
        if (use == Use::Installation)
            return CXString();
    }
    // The product: its anchor file, and to uninstall its list of what to remove; or a folder whose
    // removal began, which holds neither for long.
    const int fd = folder.Target().GetDescriptor();
    if (use == Use::Uninstall && IsPartlyRemoved(fd, target, false)) // root's rules: nothing else names it
        return CXString();
    const std::string anchorText = Text(anchor);
    const char* required[] = {anchorText.c_str(),
                              use == Use::Uninstall ? OrvaneInstallationOwnFiles::kUninstallListName : nullptr};
    for (const char* name : required)
        if (name && *name && !HoldsPlainFile(fd, name)) {
            folder.Close();
            return CXLocalisedStringOr("$orvane_patch_target_missing_file",
                                       "The target folder '$1' does not hold the product: '$2' is missing.", shown,
                                       CXString(name));
        }
    return CXString();
}
