#include "app/OrvaneInstallationFolder.h"

#include "app/DidedMain.h"
#include "app/OrvaneSettingsFile.h"
#include "worker/OrvaneRootsHalf.h"
#include "worker/OrvaneWorker.h"
#include "patch/OrvaneInstallationOwnFiles.h"
#include "platform/posix/CXScopedFileIdentity.h"
#include "streams/CXURI.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsFolder(const CXFilePath& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsEmptyFolder(const CXFilePath& path)
{
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return false;
    bool empty = true;
    while (dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
            empty = false;
            break;
        }
    closedir(dir);
    return empty;
}

} // namespace

namespace OrvaneInstallationFolder {

PatchOperationList ReadOperations(const CXString& controlURI)
{
    PatchOperationList operations;
    if (controlURI.IsEmpty())
        return operations;
    const CXURI uri(controlURI);
    if (uri.GetScheme() != "file")
        return operations;
    int64_t size = 0;
    CXString checksum;
    if (ReadPatchControlFile(uri, operations, size, checksum).IsFailure())
        operations = PatchOperationList();
    return operations;
}

CXString FindForeignEntry(const CXFilePath& folder, const PatchOperationList& operations, int* error)
{
    if (error)
        *error = 0;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        struct stat st;
        if (lstat(folder.c_str(), &st) != 0) {
            // Missing: nothing in it. Not to be looked at (a folder above that may not be searched):
            // whether anything is there is not known, and the cause is what the user reads.
            const int lookError = errno;
            if (lookError == ENOENT)
                return CXString();
            if (error)
                *error = lookError;
            return CXString(".");
        }
        // A folder that may not be read keeps its cause too; anything else at its name (a link, a
        // file) is not a folder the product can have.
        if (error && S_ISDIR(st.st_mode))
            *error = openError;
        return CXString(".");
    }
    const CXString foreign = OrvaneInstallationOwnFiles::FindForeignEntry(fd, operations);
    close(fd);
    return foreign;
}

CXString DescribeLookFailure(const CXFilePath& folder, int error)
{
    // The administrator's window is drawn with the user's rights, but the work is root's: a folder the
    // user may not look into is judged by root's half, by the worker's own check with root's rules.
    if ((error == EACCES || error == EPERM) && OrvaneRootsHalf::IsAdministratorsWindow()) {
        std::vector<std::string> arguments;
        for (const CXString& argument : OrvaneWorker::MakeArguments(folder, 1, g_bIsUninstall, false))
            arguments.emplace_back(argument.GetCString(), argument.GetLength());
        CXString refusal;
        if (OrvaneRootsHalf::AskCheck(OrvaneRootsHalf::GetChannel(), arguments, refusal))
            return refusal;
    }
    return CXLocalisedStringOr("$orvane_target_cannot_look", "$1 cannot be used: the folder could not be looked into: $2.",
                               CXShownName(folder), CXLocalisedErrnoText(error));
}

CXFilePath GetTargetForGivenFolder(const CXFilePath& given, const CXString& folderName,
                                   const PatchOperationList& operations, const CXString& bundleId)
{
    if (!given || given.IsRoot() || folderName.IsEmpty() || !IsFolder(given))
        return given;
    if (IsEmptyFolder(given)) {
        // An empty folder of another name is one the user made to receive the product, unless an
        // installation of the product made it and was cut short there.
        if (given.GetFilename() == folderName || WasMadeByAnInstallation(bundleId, given))
            return given;
    } else {
        // One that cannot be looked into stays the target: the page then says why it cannot be used,
        // of the folder the user named.
        int error = 0;
        if (FindForeignEntry(given, operations, &error).IsEmpty() || error != 0)
            return given;
    }
    return given.GetAddPath(folderName.GetCString());
}

namespace {

// Where the note of target is kept among the records.
CXFilePath NotePath(const CXFilePath& target)
{
    CXFilePath note = target;
    note.RemoveTrailingSlash();
    note.AddPath(kMadeNoteName);
    return note;
}

// The name beside target under which the road makes its folder before the folder is put in place.
CXFilePath MakingPath(const CXFilePath& target)
{
    CXFilePath folder = target;
    folder.RemoveTrailingSlash();
    const std::string name = std::string(".") + folder.GetFilename().GetCString() + ".patcher-making";
    return folder.GetParentPath().GetAddPath(name.c_str());
}

// What a note says of the folder it names: its device and inode.
CXString IdentityText(const struct stat& st)
{
    return CXString::Fromf("%llu:%llu", static_cast<unsigned long long>(st.st_dev),
                           static_cast<unsigned long long>(st.st_ino));
}

// Whether a note's text names the folder at path, looked at without following a link. The one rule
// that tells the road's folder from any other: a note without the folder's identity (a note written
// before its folder was made) names none.
bool NoteNames(const CXString& note, const CXFilePath& path)
{
    struct stat st;
    return !note.IsEmpty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && note == IdentityText(st);
}

bool IsUsableTarget(const CXString& bundleId, const CXFilePath& target)
{
    return !bundleId.IsEmpty() && target && target.IsAbsolutePath() && !target.IsRoot();
}

} // namespace

bool MakeTarget(const CXString& bundleId, const CXFilePath& target)
{
    if (!IsUsableTarget(bundleId, target))
        return false;
    CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(CXScopedFileIdentity::InvokingUser()));
    if (!identity)
        return false;
    CXFilePath placed = target;
    placed.RemoveTrailingSlash();
    const CXFilePath making = MakingPath(placed);
    (void)rmdir(making.c_str()); // an earlier road's, cut short before it was put in place: none is the usual case
    if (mkdir(making.c_str(), 0777) != 0)
        return false;
    struct stat st;
    if (lstat(making.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        !OrvaneSettingsFile::WriteEntry(bundleId, NotePath(placed), IdentityText(st))) {
        (void)rmdir(making.c_str());
        return false;
    }
    // Put in place only where nothing is at the name (a file system without the flag: only while
    // nothing is there when looked at).
    bool put = renameat2(AT_FDCWD, making.c_str(), AT_FDCWD, placed.c_str(), RENAME_NOREPLACE) == 0;
    if (!put && (errno == EINVAL || errno == ENOSYS)) {
        struct stat there;
        put = lstat(placed.c_str(), &there) != 0 && errno == ENOENT && rename(making.c_str(), placed.c_str()) == 0;
    }
    if (!put) {
        (void)rmdir(making.c_str());
        (void)OrvaneSettingsFile::RemoveEntry(bundleId, NotePath(placed)); // names no folder at the target either way
        return false;
    }
    return true;
}

bool NoteTargetMade(const CXString& bundleId, const CXFilePath& target)
{
    if (!IsUsableTarget(bundleId, target))
        return false;
    CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(CXScopedFileIdentity::InvokingUser()));
    struct stat st;
    return identity && lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           OrvaneSettingsFile::WriteEntry(bundleId, NotePath(target), IdentityText(st));
}

bool WasMadeByAnInstallation(const CXString& bundleId, const CXFilePath& target)
{
    if (!IsUsableTarget(bundleId, target))
        return false;
    CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(CXScopedFileIdentity::InvokingUser()));
    return identity && NoteNames(OrvaneSettingsFile::PeekEntry(bundleId, NotePath(target)), target);
}

void ForgetInstallation(const CXString& bundleId, const CXFilePath& target)
{
    if (!IsUsableTarget(bundleId, target))
        return;
    CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(CXScopedFileIdentity::InvokingUser()));
    if (identity)
        (void)OrvaneSettingsFile::RemoveEntry(bundleId, NotePath(target)); // a note left only keeps a folder
}

bool TakeBackTarget(const CXString& bundleId, const CXFilePath& target)
{
    if (!WasMadeByAnInstallation(bundleId, target))
        return false;
    {
        CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(CXScopedFileIdentity::InvokingUser()));
        if (!identity || rmdir(target.c_str()) != 0) // only an empty folder goes
            return false;
    }
    ForgetInstallation(bundleId, target);
    return true;
}

} // namespace OrvaneInstallationFolder
