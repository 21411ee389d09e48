#include "worker/OrvaneSelfDeletion.h"

#include "system/CXFileFind.h"
#include "system/CXFileSystem.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// The real path of a folder equals the text given: no link, ".", ".." or repeated '/' in it.
bool IsRealFolderPath(const CXFilePath& folder)
{
    char real[PATH_MAX];
    if (!realpath(folder, real))
        return false;
    struct stat st;
    return strcmp(real, folder.c_str()) == 0 && lstat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPlainFile(const CXFilePath& path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool IsPlainFolder(const CXFilePath& path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool OrvaneSelfDeletion::DeleteApplicationFolder(const CXFilePath& executable)
{
    if (!executable.IsAbsolutePath())
        return false;
    const CXString executableName = executable.GetFilename();
    const CXFilePath folder = executable.GetParentPath();
    if (!folder || folder.IsRoot() || executableName.IsEmpty() || !IsRealFolderPath(folder))
        return false;
    CXFilePath home = CXFileSystem::GetHomeDirectoryPath();
    home.RemoveTrailingSlash();
    if (home && home == folder)
        return false;

    CXFilePath dataFolder = folder;
    dataFolder.AddPath("data");
    if (!IsPlainFile(executable) || !IsPlainFolder(dataFolder))
        return false;

    // Anything but the program, its data and dot-named entries means the folder is not the program's
    // alone (a build tree, a downloads folder): then nothing is deleted at all.
    CXFileFind find;
    for (CXResultCode r = find.Open(folder); r.IsOK() && find.IsOpen(); find.Inc()) {
        const CXString name = find.GetFilePath().GetFilename();
        if (name == executableName || name == "data")
            continue;
        if (name.GetLength() == 0 || name[0UL] != '.')
            return false;
    }
    find.Close();

    // Failures are ignored: whatever could not be deleted stays, and the program ends either way.
    (void)CXFileSystem::DeleteTree(dataFolder);
    (void)CXFileSystem::Delete(executable);
    (void)CXFileSystem::Delete(folder);
    return true;
}
