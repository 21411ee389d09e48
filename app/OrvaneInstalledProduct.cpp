/*
 * Looks through the data folders for a bundle id's desktop entry and works out the product's
 * folder from its text. FindByBundleId checks the id, takes the folders from DataFolders in order
 * and hands each entry that ReadEntry accepts to FolderFromDesktopEntry, stopping at the first
 * folder that comes out. A failed step yields an empty path, not an error. The default
 * installation folder is separate: its getter and setter share one override.
 */
#include "app/OrvaneInstalledProduct.h"

#include "system/CXFileSystem.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::streamsize kMaximumEntrySize = 64 * 1024;

CXFilePath s_defaultInstallationFolderForTesting;

std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The program of an Exec value: its first word, quotes removed; empty when it is not absolute.
std::string ProgramOfExec(const std::string& exec)
{
    std::string program;
    if (!exec.empty() && exec[0] == '"') {
        size_t end = exec.find('"', 1);
        if (end == std::string::npos)
            return std::string();
        program = exec.substr(1, end - 1);
    } else {
        program = exec.substr(0, exec.find_first_of(" \t"));
    }
    return !program.empty() && program[0] == '/' ? program : std::string();
}

bool ReadEntry(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    // One byte over the limit tells a full entry from a longer one: 65536 bytes pass, 65537 are
    // refused. A shorter file makes read() set the fail state, so the count from gcount() decides,
    // not the stream.
    std::vector<char> buffer(kMaximumEntrySize + 1);
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = file.gcount();
    if (got > kMaximumEntrySize)
        return false;
    text.assign(buffer.data(), static_cast<size_t>(got));
    return true;
}

std::vector<std::string> DataFolders()
{
    std::vector<std::string> folders;
    const char* home = getenv("XDG_DATA_HOME");
    if (home && home[0] == '/')
        folders.push_back(home);
    else
        folders.push_back(std::string(CXFileSystem::GetHomeDirectoryPath().c_str()) + "/.local/share");
    const char* dirs = getenv("XDG_DATA_DIRS");
    // An empty variable counts as unset, but a list holding only relative folders adds nothing and
    // does not bring the defaults back.
    std::string list = dirs && dirs[0] ? dirs : "/usr/local/share:/usr/share";
    std::stringstream stream(list);
    std::string folder;
    while (std::getline(stream, folder, ':'))
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder);
    return folders;
}

} // namespace

CXFilePath OrvaneInstalledProduct::FolderFromDesktopEntry(const CXString& entryText)
{
    std::stringstream stream(std::string(entryText.GetCString(), entryText.GetLength()));
    std::string line;
    bool inEntryGroup = false;
    std::string path;
    std::string exec;
    while (std::getline(stream, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntryGroup)
            continue;
        // Only the first '=' splits the line, so "Exec=/opt/a/run --x=1" keeps "--x=1" in its
        // value.
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = Trim(line.substr(0, equals));
        std::string value = Trim(line.substr(equals + 1));
        // The first non-empty value of a key stays; later repeats are ignored.
        if (key == "Path" && path.empty())
            path = value;
        else if (key == "Exec" && exec.empty())
            exec = value;
    }
    if (!path.empty() && path[0] == '/') {
        CXFilePath folder(path.c_str());
        folder.RemoveTrailingSlash();
        return folder;
    }
    std::string program = ProgramOfExec(exec);
    if (program.empty())
        return CXFilePath();
    return CXFilePath(program.c_str()).GetParentPath();
}

CXFilePath OrvaneInstalledProduct::FindByBundleId(const CXString& bundleId)
{
    std::string id(bundleId.GetCString(), bundleId.GetLength());
    // The id's full length is kept, so a zero byte inside it would survive to here; it would end
    // the path at open and drop the ".desktop" suffix.
    if (id.empty() || id[0] == '.' || id.find('/') != std::string::npos || id.find('\0') != std::string::npos)
        return CXFilePath();
    for (const std::string& folder : DataFolders()) {
        std::string text;
        if (!ReadEntry(folder + "/applications/" + id + ".desktop", text))
            continue;
        CXFilePath found = FolderFromDesktopEntry(CXString(text.c_str()));
        // An entry that names no folder does not end the search; a later data folder may still
        // hold a usable one.
        if (found)
            return found;
    }
    return CXFilePath();
}

CXFilePath OrvaneInstalledProduct::GetDefaultInstallationFolder()
{
    return s_defaultInstallationFolderForTesting ? s_defaultInstallationFolderForTesting
                                                 : CXFilePath(kDefaultInstallationFolder);
}

void OrvaneInstalledProduct::SetDefaultInstallationFolderForTesting(const CXFilePath& folder)
{
    s_defaultInstallationFolderForTesting = folder;
}
