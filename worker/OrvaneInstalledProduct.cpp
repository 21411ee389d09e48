#include "worker/OrvaneInstalledProduct.h"

#include "worker/OrvaneRootsHalf.h"
#include "worker/OrvaneRootRules.h"

#include "foundation/CXDebug.h"
#include "platform/posix/CXDescriptorWrite.h"
#include "platform/posix/CXPasswordEntry.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXScopedFileIdentity.h"
#include "system/CXConfinedFolder.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A path as a failure text names it (shortened in the middle when long).
CXString Shown(const std::string& path) { return CXShownName(CXString(path.c_str())); }

// Why the entry at path cannot be written, for the user.
CXString WriteFailure(const std::string& path, int error)
{
    return CXLocalisedStringOr("$orvane_entry_write_failed", "'$1' cannot be written ($2)", Shown(path),
                               CXLocalisedErrnoText(error));
}

constexpr std::streamsize kMaximumEntrySize = 64 * 1024;

CXFilePath s_defaultInstallationFolderForTesting;
CXFilePath s_systemApplicationsFolderForTesting;
std::function<std::string(uid_t)> s_homeOfUserForTesting;

// The key that marks an entry this program wrote.
constexpr const char* kOwnMark = "X-Orvane-Registered=true";
constexpr const char* kSystemApplicationsFolder = "/usr/local/share/applications";

bool IsUsableBundleId(const std::string& id)
{
    return !id.empty() && id[0] != '.' && id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF): a
// desktop entry's values are UTF-8 text.
bool IsUTF8(const std::string& text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        int more;
        unsigned int value;
        if (c < 0x80) {
            ++p;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (p[i] & 0x3F);
        }
        if ((more == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
            (more == 3 && (value < 0x10000 || value > 0x10FFFF)))
            return false;
        p += more + 1;
    }
    return true;
}

// Text an entry carries as it is and reads back unchanged: UTF-8, inside double quotes in Exec and
// bare elsewhere, so no quote, escape or field code, no control byte, and no blank at either end (a
// reader trims those from a value).
bool IsPlainEntryText(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '`' || c == '$' || c == '%')
            return false;
    if (!text.empty() && (text.front() == ' ' || text.back() == ' '))
        return false;
    return IsUTF8(text);
}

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

// Reads the entry open at fd, which may be no longer than kMaximumEntrySize.
bool ReadEntryFrom(int fd, std::string& text)
{
    std::vector<char> buffer(static_cast<size_t>(kMaximumEntrySize) + 1);
    size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got > static_cast<size_t>(kMaximumEntrySize))
        return false;
    text.assign(buffer.data(), got);
    return true;
}

// Reads the entry at path, as every road that looks for the product does. The open never waits (a
// FIFO planted in the entry's place would hold the road before any window), and only a regular file
// is read: a FIFO, a device or a socket is no entry.
bool ReadEntry(const std::string& path, std::string& text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A folder in the entry's place reads as an empty entry: it names nothing and is not ours.
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
    if (ok && S_ISDIR(st.st_mode))
        text.clear();
    else if (ok)
        ok = ReadEntryFrom(fd, text);
    close(fd);
    return ok;
}

std::vector<std::string> DataFolders()
{
    // The places as the one rule gives them: root takes no XDG variable (su -m hands it a user's).
    std::vector<std::string> folders;
    const CXString home = GetUserPlace(CXUserPlace::Data);
    if (!home.IsEmpty())
        folders.push_back(home.GetCString());
    const CXString dirs = GetUserPlace(CXUserPlace::SystemData);
    std::stringstream stream(std::string(dirs.GetCString(), dirs.GetLength()));
    std::string folder;
    // The folder a root instance registers in is looked in where the system's is (the seam's in tests).
    const std::string systems = CXFilePath(kSystemApplicationsFolder).GetParentPath().c_str();
    while (std::getline(stream, folder, ':'))
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(s_systemApplicationsFolderForTesting && folder == systems
                                  ? std::string(s_systemApplicationsFolderForTesting.GetParentPath().c_str())
                                  : folder);
    return folders;
}

// The folder a root instance registers in (the seam's in tests).
CXFilePath SystemApplicationsFolder()
{
    return s_systemApplicationsFolderForTesting ? s_systemApplicationsFolderForTesting
                                                : CXFilePath(kSystemApplicationsFolder);
}

std::string Normalised(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Root's and nobody else's (a sticky folder that others may write, as /tmp, is not).
bool IsRootsAlone(const struct stat& st) { return OrvaneRootRules::IsRootsAlone(st); }

int CheckRootsEntry(const char*, const struct stat* st, int type, struct FTW*)
{
    return type == FTW_NS || type == FTW_DNR || !IsRootsAlone(*st) ? 1 : 0;
}

// Whether the product is root's through and through: its folder, everything in it and every folder
// above it, so that no other user can change what an entry for every user would start.
bool IsRootsThroughAndThrough(const std::string& product)
{
    for (std::string folder = product; !folder.empty();) {
        struct stat st;
        if (lstat(folder.c_str(), &st) != 0 || (!IsRootsAlone(st) && !OrvaneRootRules::IsAcceptedSharedFolder(folder)))
            return false;
        const size_t slash = folder.rfind('/');
        folder = slash == 0 || slash == std::string::npos ? (folder == "/" ? std::string() : std::string("/"))
                                                          : folder.substr(0, slash);
    }
    return nftw(product.c_str(), CheckRootsEntry, 16, FTW_PHYS) == 0;
}

std::string HomeOfUser(uid_t uid)
{
    if (s_homeOfUserForTesting)
        return s_homeOfUserForTesting(uid);
    CXPasswordEntry entry;
    if (!entry.Read(uid) || !entry.Get()->pw_dir || entry.Get()->pw_dir[0] != '/')
        return std::string();
    return entry.Get()->pw_dir;
}

// Where a root instance registers a product that is not root's through and through: for its owner
// only (the folder's owner, else the user root acts for), in that user's own data folder, never in
// the system's. Empty when there is no such user.
uid_t OwnerOf(const std::string& product)
{
    struct stat st;
    if (lstat(product.c_str(), &st) == 0 && st.st_uid != 0)
        return st.st_uid;
    return GetInvokingUserID();
}

// For an entry in another user's folder (owner 0 or above), that user's file identity with the
// groups of their account (none of the caller's): what is made there is theirs, and a link in their
// home leads nowhere they could not go themselves. False when the identity cannot be taken.
bool TakeOwnersIdentity(int64_t owner, std::unique_ptr<CXScopedFileIdentity>& identity)
{
    if (owner < 0)
        return true;
    identity = std::make_unique<CXScopedFileIdentity>(CXScopedFileIdentity::OfUser(static_cast<uid_t>(owner)));
    return static_cast<bool>(*identity);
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
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = Trim(line.substr(0, equals));
        std::string value = Trim(line.substr(equals + 1));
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

CXFilePath OrvaneInstalledProduct::FindProductInside(const CXFilePath& folder, const CXString& folderName,
                                                     const CXFilePath& anchor)
{
    const std::string name(folderName.GetCString(), folderName.GetLength());
    if (!folder || !anchor || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return CXFilePath();
    const CXFilePath inside = folder.GetAddPath(name.c_str());
    struct stat st;
    if (lstat(inside.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return CXFilePath();
    if (lstat(inside.GetAddPath(anchor.c_str()).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return CXFilePath();
    return inside;
}

CXString OrvaneInstalledProduct::WithProductInside(const CXString& refusal, const CXFilePath& folder,
                                                   const CXString& folderName, const CXFilePath& anchor)
{
    const CXFilePath inside = FindProductInside(folder, folderName, anchor);
    if (!inside || refusal.IsEmpty())
        return refusal;
    // A refusal said as a sentence gets its full stop; a line ending in a cause "(...)" gets one too.
    const bool stopped = refusal.Right(1) == ".";
    return refusal + CXString(stopped ? " " : ". ") +
           CXLocalisedStringOr("$orvane_target_product_inside", "The product is in '$1': choose that folder instead.",
                               CXShownName(inside));
}

CXFilePath OrvaneInstalledProduct::FindByBundleId(const CXString& bundleId)
{
    std::string id(bundleId.GetCString(), bundleId.GetLength());
    if (!IsUsableBundleId(id))
        return CXFilePath();
    for (const std::string& folder : DataFolders()) {
        std::string text;
        if (!ReadEntry(folder + "/applications/" + id + ".desktop", text))
            continue;
        CXFilePath found = FolderFromDesktopEntry(CXString(text.c_str()));
        if (found)
            return found;
    }
    return CXFilePath();
}

// The lookup's answer for the bundle id (the first entry that names a folder), when it is a leftover:
// ours, a regular file (its facts in st), naming an absolute folder that is gone. place is the
// applications folder it was found in.
static bool FindOwnEntryOfAGoneFolder(const std::string& id, std::string& place, CXFilePath& folder, struct stat& st)
{
    for (const std::string& data : DataFolders()) {
        place = Normalised(data) + "/applications";
        const std::string entry = place + "/" + id + ".desktop";
        std::string text;
        if (!ReadEntry(entry, text))
            continue;
        folder = OrvaneInstalledProduct::FolderFromDesktopEntry(CXString(text.c_str()));
        if (!folder)
            continue;
        return text.find(kOwnMark) != std::string::npos && folder.IsAbsolutePath() && lstat(folder.c_str(), &st) != 0 &&
               errno == ENOENT && lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    return false;
}

bool OrvaneInstalledProduct::FindLeftoverEntry(const CXString& bundleId, CXFilePath& folder, CXFilePath& applications,
                                               int64_t& owner)
{
    const std::string id(bundleId.GetCString(), bundleId.GetLength());
    std::string place;
    CXFilePath found;
    struct stat st;
    if (!IsUsableBundleId(id) || !FindOwnEntryOfAGoneFolder(id, place, found, st))
        return false;
    const CXFilePath registration = GetRegistrationFolder();
    if (!IsRunningAsRoot() || st.st_uid == 0) {
        if (!(CXFilePath(place.c_str()) == registration) || (IsRunningAsRoot() && !IsRootsAlone(st)))
            return false;
        owner = -1;
    } else {
        // An entry a user owns goes only from that user's own folder, as that user.
        const std::string home = HomeOfUser(st.st_uid);
        if (home.empty() || place != home + "/.local/share/applications")
            return false;
        owner = st.st_uid;
    }
    folder = found;
    applications = CXFilePath(place.c_str());
    return true;
}

bool OrvaneInstalledProduct::FindRootsLeftoverEntry(const CXString& bundleId, CXFilePath& folder)
{
    const std::string id(bundleId.GetCString(), bundleId.GetLength());
    std::string place;
    CXFilePath found;
    struct stat st;
    // Only the lookup's own answer may be a leftover; the worker checks it all again as root.
    if (IsRunningAsRoot() || !IsUsableBundleId(id) || !FindOwnEntryOfAGoneFolder(id, place, found, st) ||
        place != Normalised(SystemApplicationsFolder().c_str()) || !IsRootsAlone(st))
        return false;
    folder = found;
    return true;
}

CXString OrvaneInstalledProduct::RemoveRootsLeftoverEntry(const CXString& bundleId, const CXFilePath& folder,
                                                          const struct stat* removed)
{
    const std::string id(bundleId.GetCString(), bundleId.GetLength());
    CXFilePath product = folder;
    product.RemoveTrailingSlash();
    const CXString shown = CXShownName(product);
    const CXFilePath place = SystemApplicationsFolder();
    const std::string name = id + ".desktop";
    const CXString entryShown = Shown(Normalised(place.c_str()) + "/" + name);
    auto refuse = [&](const char* key, const char* english) {
        return CXLocalisedStringOr("$orvane_worker_entry_refused", "The menu entry '$1' is not removed: $2.", entryShown,
                                   CXLocalisedStringOr(key, english, shown));
    };
    if (!IsUsableBundleId(id) || !product.IsAbsolutePath())
        return refuse("$orvane_worker_entry_no_product", "it names no product of this program");
    CXConfinedFolder applications;
    const CXResultCode opened = applications.OpenWithoutLinks(place);
    if (opened.IsFailure()) {
        if (applications.WasRefused())
            return refuse("$orvane_worker_entry_folder_link", "its folder is reached through a link");
        return refuse("$orvane_worker_entry_missing", "there is none");
    }
    struct stat st;
    if (fstat(applications.GetDescriptor(), &st) != 0 || !IsRootsAlone(st))
        return refuse("$orvane_worker_entry_folder_not_roots", "its folder is not the administrator's alone");
    // The entry itself: never through a link, never a second name of another file, never a device.
    const int fd = openat(applications.GetDescriptor(), name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return refuse("$orvane_worker_entry_missing", "there is none");
        if (error == ELOOP)
            return refuse("$orvane_worker_entry_link", "it is a link");
        return refuse("$orvane_worker_entry_unreadable", "it cannot be read");
    }
    struct stat entry;
    std::string text;
    bool readable = fstat(fd, &entry) == 0;
    if (readable && S_ISREG(entry.st_mode))
        readable = ReadEntryFrom(fd, text);
    close(fd);
    if (!readable)
        return refuse("$orvane_worker_entry_unreadable", "it cannot be read");
    if (!S_ISREG(entry.st_mode) || entry.st_nlink != 1)
        return refuse("$orvane_worker_entry_not_regular", "it is not a regular file with one name");
    if (!IsRootsAlone(entry))
        return refuse("$orvane_worker_entry_not_roots", "it is not the administrator's alone");
    if (text.find(kOwnMark) == std::string::npos)
        return refuse("$orvane_worker_entry_not_ours", "this program did not write it");
    if (!(FolderFromDesktopEntry(CXString(text.c_str())) == product))
        return refuse("$orvane_worker_entry_other_folder", "it does not name the folder '$1'");
    struct stat there;
    if (lstat(product.c_str(), &there) == 0) {
        // Something is at the name: only another thing than the product's folder the uninstall took
        // apart lets the entry go.
        if (!removed || (there.st_dev == removed->st_dev && there.st_ino == removed->st_ino))
            return refuse("$orvane_worker_entry_folder_there", "the folder '$1' it names is still there");
    } else if (errno != ENOENT) {
        return refuse("$orvane_worker_entry_folder_there", "the folder '$1' it names is still there");
    }
    // Nobody but root writes the folder, so the name still holds the file read above; checked anyway.
    if (fstatat(applications.GetDescriptor(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        there.st_dev != entry.st_dev || there.st_ino != entry.st_ino ||
        unlinkat(applications.GetDescriptor(), name.c_str(), 0) != 0)
        return refuse("$orvane_worker_entry_not_removed", "it cannot be removed");
    return CXString();
}

bool OrvaneInstalledProduct::IsNamedByRootsEntry(const CXString& bundleId, const CXFilePath& folder)
{
    const std::string id(bundleId.GetCString(), bundleId.GetLength());
    CXFilePath product = folder;
    product.RemoveTrailingSlash();
    CXConfinedFolder applications;
    struct stat st;
    if (!IsUsableBundleId(id) || !product.IsAbsolutePath() || applications.OpenWithoutLinks(SystemApplicationsFolder()).IsFailure() ||
        fstat(applications.GetDescriptor(), &st) != 0 || !IsRootsAlone(st))
        return false;
    const int fd = openat(applications.GetDescriptor(), (id + ".desktop").c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    const bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && IsRootsAlone(st) &&
                      ReadEntryFrom(fd, text);
    close(fd);
    return read && text.find(kOwnMark) != std::string::npos && FolderFromDesktopEntry(CXString(text.c_str())) == product;
}

CXFilePath OrvaneInstalledProduct::GetSystemApplicationsFolder() { return SystemApplicationsFolder(); }

CXFilePath OrvaneInstalledProduct::GetRegistrationFolder()
{
    if (IsRunningAsRoot())
        return SystemApplicationsFolder();
    return CXFilePath((DataFolders().front() + "/applications").c_str());
}

bool OrvaneInstalledProduct::GetRegistrationPlace(const CXFilePath& folder, CXFilePath& applications, int64_t& owner)
{
    owner = -1;
    CXFilePath product = folder;
    product.RemoveTrailingSlash();
    if (!IsRunningAsRoot() || IsRootsThroughAndThrough(product.c_str())) {
        applications = GetRegistrationFolder();
        return true;
    }
    const uid_t user = OwnerOf(product.c_str());
    const std::string home = user != 0 ? HomeOfUser(user) : std::string();
    if (home.empty()) {
        CXDebugPrint("OrvaneInstalledProduct> not registering '%s': it is not root's alone, and no user owns it",
                     product.c_str());
        return false;
    }
    applications = CXFilePath((home + "/.local/share/applications").c_str());
    owner = user;
    return true;
}

bool OrvaneInstalledProduct::Register(const CXString& bundleId, const CXString& name, const CXFilePath& folder,
                                      const CXFilePath& anchor, CXString* failure)
{
    const std::string id(bundleId.GetCString(), bundleId.GetLength());
    CXFilePath product = folder;
    product.RemoveTrailingSlash();
    const std::string path(product.c_str());
    const std::string program = anchor ? std::string(product.GetAddPath(anchor.c_str()).c_str()) : std::string();
    std::string title(name.GetCString(), name.GetLength());
    if (title.empty())
        title = std::string(product.GetFilename().GetCString());
    if (!IsUsableBundleId(id) || !product.IsAbsolutePath() || !IsPlainEntryText(path) || !IsPlainEntryText(program) ||
        !IsPlainEntryText(title) || program.empty()) {
        CXDebugPrint("OrvaneInstalledProduct> not registering '%s': an entry cannot name it as it is", path.c_str());
        if (failure)
            *failure = CXLocalisedStringOr("$orvane_entry_cannot_name",
                                           "a menu entry cannot name the folder '$1' as it is (quotes, $2, control "
                                           "characters, blanks at either end of a name or text that is not UTF-8)",
                                           Shown(path), CXString("'\\', '`', '$', '%'"));
        return false;
    }
    CXFilePath applications;
    int64_t owner = -1;
    auto fail = [failure](const CXString& why) {
        if (failure)
            *failure = why;
        return false;
    };
    if (!GetRegistrationPlace(product, applications, owner))
        return fail(CXLocalisedStringOr("$orvane_entry_no_owner",
                                        "the folder '$1' is not the administrator's alone, and no user owns it",
                                        Shown(path)));
    std::unique_ptr<CXScopedFileIdentity> identity;
    if (!TakeOwnersIdentity(owner, identity))
        return fail(CXLocalisedStringOr("$orvane_entry_not_as_owner", "it cannot be written as the owner of '$1'",
                                        Shown(path)));
    // The folder and the ones above it that are missing (~/.local/share/applications on a fresh home):
    // a user's are made for the user alone, as the XDG base-directory rules ask; the system's folders
    // are readable by everybody.
    const bool root = IsRunningAsRoot() && owner < 0;
    for (const std::string& part : {std::string(applications.GetParentPath().GetParentPath().c_str()),
                                    std::string(applications.GetParentPath().c_str()), std::string(applications.c_str())})
        (void)mkdir(part.c_str(), root ? 0755 : 0700); // present is the usual case; a failure meets the write below
    const std::string entry = std::string(applications.c_str()) + "/" + id + ".desktop";
    std::string old;
    if (ReadEntry(entry, old) && old.find(kOwnMark) == std::string::npos)
        return true; // the product's own entry stays

    // The products are games: the menus file them there.
    std::string text = "[Desktop Entry]\nType=Application\nName=" + title + "\nExec=\"" + program + "\"\nPath=" + path +
                       "\nCategories=Game;\n";
    for (const char* icon : {"icon.png", "icon.svg", "icon.xpm"}) {
        struct stat st;
        const std::string file = path + "/" + icon;
        if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            text += "Icon=" + file + "\n";
            break;
        }
    }
    text += std::string(kOwnMark) + "\n";

    const std::string temporary = entry + ".tmp";
    (void)unlink(temporary.c_str()); // a crash's remains
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        CXDebugPrint("OrvaneInstalledProduct> cannot write '%s' (errno %d)", temporary.c_str(), error);
        return fail(WriteFailure(entry, error));
    }
    bool written = fchmod(fd, 0644) == 0 && CXWriteAll(fd, text) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), entry.c_str()) != 0) {
        const int error = errno;
        CXDebugPrint("OrvaneInstalledProduct> cannot write '%s' (errno %d)", entry.c_str(), error);
        (void)unlink(temporary.c_str());
        return fail(WriteFailure(entry, error));
    }
    return true;
}

bool OrvaneInstalledProduct::Unregister(const CXString& bundleId, const CXFilePath& folder)
{
    const std::string id(bundleId.GetCString(), bundleId.GetLength());
    if (!IsUsableBundleId(id))
        return false;
    CXFilePath applications;
    int64_t owner = -1;
    if (!GetRegistrationPlace(folder, applications, owner))
        return false;
    return Unregister(bundleId, folder, applications, owner);
}

bool OrvaneInstalledProduct::Unregister(const CXString& bundleId, const CXFilePath& folder,
                                        const CXFilePath& applications, int64_t owner)
{
    const std::string id(bundleId.GetCString(), bundleId.GetLength());
    if (!IsUsableBundleId(id) || !applications)
        return false;
    CXFilePath product = folder;
    product.RemoveTrailingSlash();
    std::unique_ptr<CXScopedFileIdentity> identity;
    if (!TakeOwnersIdentity(owner, identity))
        return false;
    const std::string entry = std::string(applications.c_str()) + "/" + id + ".desktop";
    std::string text;
    if (!ReadEntry(entry, text) || text.find(kOwnMark) == std::string::npos ||
        !(FolderFromDesktopEntry(CXString(text.c_str())) == product))
        return false;
    return unlink(entry.c_str()) == 0;
}

CXFilePath OrvaneInstalledProduct::GetDefaultInstallationFolder()
{
    if (s_defaultInstallationFolderForTesting)
        return s_defaultInstallationFolderForTesting;
    // The administrator's window, drawn with a user's rights, installs where root's run would.
    if (IsRunningAsRoot() || OrvaneRootsHalf::IsAdministratorsWindow())
        return CXFilePath(kDefaultInstallationFolder);
    CXFilePath home = CXFileSystem::GetHomeDirectoryPath();
    home.RemoveTrailingSlash();
    if (!home || !home.IsAbsolutePath() || home == "/")
        return CXFilePath(kDefaultInstallationFolder);
    home.AddPath(kUserInstallationFolderName);
    return home;
}

void OrvaneInstalledProduct::SetDefaultInstallationFolderForTesting(const CXFilePath& folder)
{
    s_defaultInstallationFolderForTesting = folder;
}

void OrvaneInstalledProduct::SetSystemApplicationsFolderForTesting(const CXFilePath& folder)
{
    s_systemApplicationsFolderForTesting = folder;
}


void OrvaneInstalledProduct::SetHomeOfUserForTesting(std::function<std::string(uid_t)> home)
{
    s_homeOfUserForTesting = std::move(home);
}
