#include "app/OrvaneInstallationFolder.h"

#include "patch/OrvaneInstallationOwnFiles.h"
#include "streams/CXURI.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

CXString FindForeignEntry(const CXFilePath& folder, const PatchOperationList& operations)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st;
        // Missing: nothing in it. Anything else at its name is not a folder the product can have.
        return lstat(folder.c_str(), &st) != 0 && errno == ENOENT ? CXString() : CXString(".");
    }
    const CXString foreign = OrvaneInstallationOwnFiles::FindForeignEntry(fd, operations);
    close(fd);
    return foreign;
}

CXFilePath GetTargetForGivenFolder(const CXFilePath& given, const CXString& folderName,
                                   const PatchOperationList& operations)
{
    if (!given || given.IsRoot() || folderName.IsEmpty() || !IsFolder(given))
        return given;
    if (IsEmptyFolder(given)) {
        if (given.GetFilename() == folderName)
            return given;
    } else if (FindForeignEntry(given, operations).IsEmpty()) {
        return given;
    }
    return given.GetAddPath(folderName.GetCString());
}

} // namespace OrvaneInstallationFolder
