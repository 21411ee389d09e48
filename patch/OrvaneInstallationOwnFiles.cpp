/*
 * Turns the operations into a set of relative paths, then walks the folder recursively and looks
 * each entry up in that set, stopping at the first mismatch. The two sides match only as exact
 * strings, so both use paths relative to the top without a trailing slash. A folder that cannot be
 * opened counts as foreign too.
 */
#include "patch/OrvaneInstallationOwnFiles.h"

#include "system/CXLocalisedString.h"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using OrvaneInstallationOwnFiles::kStagingFolderName;
using OrvaneInstallationOwnFiles::kUninstallListName;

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
        // This continue moves on to the next operation, so the destination of any other command
        // does not become an own path.
        default:
            continue;
        }
        std::string path = operation.destinationFilepath.c_str();
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        // "bin/data/a.txt" adds itself, then "bin/data", then "bin"; with no slash left the path
        // becomes empty and the loop ends.
        while (!path.empty()) {
            paths.insert(path);
            const size_t slash = path.rfind('/');
            path.resize(slash == std::string::npos ? 0 : slash);
        }
    }
    return paths;
}

// Walks the folder open at folderFd (left open); prefix is its path relative to the top, with a
// trailing '/' below the top. True with foreign set at the first entry that is not own.
bool FindForeign(int folderFd, const std::string& prefix, const std::set<std::string>& own, std::string& foreign)
{
    // Opening "." anew gives a separate read position, which a dup would share with folderFd.
    const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        // A failed fdopendir leaves fd to be closed here; after a success closedir closes it.
        if (fd >= 0)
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
            continue;
        struct stat st;
        // The order matters: st is read only once fstatat has filled it. Not following links makes
        // a link fail the type test.
        if (own.count(path) == 0 || fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            foreign = path;
            found = true;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW also refuses a folder replaced by a link since fstatat.
            const int below = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0) {
                foreign = path;
                found = true;
            } else {
                found = FindForeign(below, path + "/", own, foreign);
                close(below);
            }
            if (found)
                break;
        }
    }
    closedir(dir);
    return found;
}

} // namespace

namespace OrvaneInstallationOwnFiles {

CXString FindForeignEntry(int folderFd, const PatchOperationList& operations)
{
    std::string foreign;
    if (FindForeign(folderFd, std::string(), OwnPaths(operations), foreign))
        return CXString(foreign.c_str());
    // Empty can only mean none found, since an unopenable top answers ".".
    return CXString();
}

CXString DescribeForeignEntry(const CXFilePath& target, const CXString& foreign)
{
    return CXLocalisedStringOr("$orvane_task_target_not_empty",
                               "$1 holds '$2', which is not the product's: an installation goes only into an empty "
                               "folder or one holding the product's own files.",
                               target, foreign);
}

} // namespace OrvaneInstallationOwnFiles
