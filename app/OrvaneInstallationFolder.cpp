#include "app/OrvaneInstallationFolder.h"

#include "streams/CXURI.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUninstallListName = "uninstall.dat";
constexpr const char* kStagingFolderName = "patcher-temp";

// Every path the operations leave behind, with each folder above it.
std::set<std::string> OwnPaths(const PatchOperationList& operations)
{
    std::set<std::string> paths{kUninstallListName};
    for (unsigned long i = 0; i < operations.GetCount(); ++i) {
        const PatchOperation& operation = operations[i];
        switch (operation.command) {
        case PatchOperation::COMMAND_CREATE_FILE:
        case PatchOperation::COMMAND_EDIT_FILE:
        case PatchOperation::COMMAND_MOVE_FILE:
        case PatchOperation::COMMAND_CREATE_FOLDER:
            break;
        default:
            continue;
        }
        std::string path = operation.destinationFilepath.c_str();
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        while (!path.empty()) {
            paths.insert(path);
            const size_t slash = path.rfind('/');
            path = slash == std::string::npos ? std::string() : path.substr(0, slash);
        }
    }
    return paths;
}

// Walks the folder open at fd (taken); prefix is its path relative to the top, with a trailing '/'.
bool FindForeign(int fd, const std::string& prefix, const std::set<std::string>& own, std::string& foreign)
{
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        foreign = prefix.empty() ? std::string(".") : prefix.substr(0, prefix.size() - 1);
        return true;
    }
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = prefix + name;
        if (prefix.empty() && name == kStagingFolderName)
            continue; // what an interrupted patch left: the patch clears it
        struct stat st;
        if (own.count(path) == 0 || fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            foreign = path;
            found = true;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            const int child = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || FindForeign(child, path + "/", own, foreign)) {
                if (child < 0)
                    foreign = path;
                found = true;
                break;
            }
        }
    }
    closedir(dir);
    return found;
}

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
    std::string foreign;
    if (FindForeign(fd, std::string(), OwnPaths(operations), foreign))
        return CXString(foreign.c_str());
    return CXString();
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
