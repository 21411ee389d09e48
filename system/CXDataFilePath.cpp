/*
 * Picks the base folder at call time, the override under a lock if one is set and the application
 * data folder otherwise, then appends the file name.
 */
#include "system/CXDataFilePath.h"

#include "concurrency/CXMutex.h"
#include "system/CXApplicationFolders.h"
#include "system/CXInstalledLayout.h"

namespace {

CXMutex& OverrideLock()
{
    static CXMutex s_lock;
    return s_lock;
}
CXFilePath s_startupOverride;

} // namespace

CXFilePath GetDataFilePath(const char* name)
{
    CXFilePath folder;
    {
        // The lock covers only the copy; the joining below works on a private path.
        CXScopeLock<CXMutex> guard(OverrideLock());
        folder = s_startupOverride;
    }
    if (folder)
        folder.AddPath(CXStringArgument("data"));
    else
        folder = CXGetApplicationDataFolder();
    folder.AddPath(CXStringArgument(name ? name : ""));
    return folder;
}

void SetDataFileStartupDirectoryForTesting(const CXFilePath& folder)
{
    CXScopeLock<CXMutex> guard(OverrideLock());
    s_startupOverride = folder;
}
