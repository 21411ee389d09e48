#include "system/CXInstalledLayout.h"

#include "system/CXApplicationFolders.h"
#include "system/CXFileSystem.h"

#include <mutex>
#include <string>
#include <sys/stat.h>

// The build gives the folders below the prefix (GNUInstallDirs); a build without them lays nothing
// out but application folders.
#ifndef KOLM_INSTALL_PROGRAMS_FOLDER
#define KOLM_INSTALL_PROGRAMS_FOLDER ""
#endif
#ifndef KOLM_INSTALL_HELPERS_FOLDER
#define KOLM_INSTALL_HELPERS_FOLDER ""
#endif
#ifndef KOLM_INSTALL_DATA_FOLDER
#define KOLM_INSTALL_DATA_FOLDER ""
#endif

namespace {

std::mutex s_layoutMutex;
bool s_layoutForTesting = false;
std::string s_programs, s_helpers, s_data;

struct Layout {
    std::string programs, helpers, data;
};

Layout CurrentLayout()
{
    std::lock_guard<std::mutex> guard(s_layoutMutex);
    if (s_layoutForTesting)
        return {s_programs, s_helpers, s_data};
    return {KOLM_INSTALL_PROGRAMS_FOLDER, KOLM_INSTALL_HELPERS_FOLDER, KOLM_INSTALL_DATA_FOLDER};
}

// The folder without its trailing '/'s (the root stays "/").
std::string Trimmed(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The prefix when folder is <prefix>/<below>, matched element by element; false otherwise. A below
// that is empty, absolute or climbs ("..") matches nothing.
bool StripBelow(const std::string& folder, std::string below, std::string& prefix)
{
    below = Trimmed(below);
    if (below.empty() || below[0] == '/' || below == "." || below.find("..") != std::string::npos)
        return false;
    if (folder.size() < below.size() + 1 || folder.compare(folder.size() - below.size(), below.size(), below) != 0 ||
        folder[folder.size() - below.size() - 1] != '/')
        return false;
    prefix = folder.substr(0, folder.size() - below.size() - 1);
    if (prefix.empty())
        prefix = "/";
    return true;
}

CXFilePath Joined(const std::string& prefix, const std::string& below)
{
    CXFilePath path(prefix.c_str());
    path.AddPath(CXStringArgument(Trimmed(below).c_str()));
    return path;
}

} // namespace

bool CXGetInstalledFolders(const CXFilePath& executable, CXInstalledFolders& folders)
{
    folders = CXInstalledFolders();
    if (!executable.IsAbsolutePath())
        return false;
    const std::string folder = Trimmed(executable.GetParentPath().c_str());
    // An application folder keeps its data beside the program, whatever the folder is called.
    struct stat st;
    if (lstat((folder + "/data").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    const Layout layout = CurrentLayout();
    std::string prefix;
    if (!StripBelow(folder, layout.programs, prefix) && !StripBelow(folder, layout.helpers, prefix))
        return false;
    folders.prefix = CXFilePath(prefix.c_str());
    folders.programs = Joined(prefix, layout.programs);
    folders.helpers = Joined(prefix, layout.helpers);
    folders.data = Joined(prefix, layout.data);
    return true;
}

CXFilePath CXGetApplicationDataFolder()
{
    CXInstalledFolders installed;
    if (CXGetInstalledFolders(CXFileSystem::GetApplicationFilePath(), installed))
        return installed.data;
    CXFilePath folder = GetApplicationStartupDirectory();
    folder.AddPath(CXStringArgument("data"));
    return folder;
}

void CXSetInstalledLayoutForTesting(const char* programs, const char* helpers, const char* data)
{
    std::lock_guard<std::mutex> guard(s_layoutMutex);
    s_layoutForTesting = programs && helpers && data;
    s_programs = programs ? programs : "";
    s_helpers = helpers ? helpers : "";
    s_data = data ? data : "";
}
