#include "app/OrvaneInstallationFolder.h"

#include "app/DidedMain.h"
#include "worker/OrvaneRootsHalf.h"
#include "worker/OrvaneWorker.h"

#include "patch/OrvaneInstallationOwnFiles.h"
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
                                   const PatchOperationList& operations)
{
    if (!given || given.IsRoot() || folderName.IsEmpty() || !IsFolder(given))
        return given;
    if (IsEmptyFolder(given)) {
        if (given.GetFilename() == folderName)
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

} // namespace OrvaneInstallationFolder
