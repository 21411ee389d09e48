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

} // namespace

bool NoteInstallationBegins(const CXString& bundleId, const CXFilePath& target)
{
    if (bundleId.IsEmpty() || !target || !target.IsAbsolutePath())
        return false;
    CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(CXScopedFileIdentity::InvokingUser()));
    return identity && OrvaneSettingsFile::WriteEntry(bundleId, NotePath(target), CXString("1"));
}

bool WasMadeByAnInstallation(const CXString& bundleId, const CXFilePath& target)
{
    if (bundleId.IsEmpty() || !target || !target.IsAbsolutePath())
        return false;
    CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(CXScopedFileIdentity::InvokingUser()));
    return identity && !OrvaneSettingsFile::PeekEntry(bundleId, NotePath(target)).IsEmpty();
}

void ForgetInstallation(const CXString& bundleId, const CXFilePath& target)
{
    if (bundleId.IsEmpty() || !target || !target.IsAbsolutePath())
        return;
    CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(CXScopedFileIdentity::InvokingUser()));
    if (identity)
        (void)OrvaneSettingsFile::RemoveEntry(bundleId, NotePath(target)); // a note left only keeps a folder
}

} // namespace OrvaneInstallationFolder
