#include "platform/posix/CXPlatformGlue.h"

#include "foundation/CXDebug.h"
#include "foundation/CXSanitizers.h"
#include "platform/posix/CXPasswordEntry.h"
#include "platform/posix/CXRootsReadersBus.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Test seams (set by tests before they call).
const char* (*s_environmentLookup)(const char*) = nullptr;
// Read from any thread (the patch engine asks whether it runs as root on its task's thread).
std::atomic<bool> s_userIDsOverridden{false};
std::atomic<uid_t> s_realUID{0};
std::atomic<uid_t> s_effectiveUID{0};
// Copies of the paths the tests give; empty means the system's own.
std::string s_tempFolderRoot;
std::string s_mountInfoPath;
std::string s_sysDevBlockPath;
std::string s_bundleVersionFolder;
// Homes the tests give users in place of the password database's (SetAccountHomeForTesting).
std::mutex s_accountHomesMutex;
std::map<uid_t, std::string> s_accountHomesForTesting;

// The effective user an ordinary user's process is pretended to have when the real one is root.
constexpr uid_t kNobodyForTesting = 65534;

std::string CopyOrEmpty(const char* text) { return text ? text : ""; }

const char* GetEnvironment(const char* name) { return s_environmentLookup ? s_environmentLookup(name) : getenv(name); }
uid_t RealUID() { return s_userIDsOverridden ? s_realUID.load() : getuid(); }
uid_t EffectiveUID() { return s_userIDsOverridden ? s_effectiveUID.load() : geteuid(); }

bool ParseUserID(const char* text, uid_t& uid)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text, &end, 10);
    if (!end || *end != 0 || errno != 0 || value >= static_cast<unsigned long long>(static_cast<uid_t>(-1)))
        return false;
    uid = static_cast<uid_t>(value);
    return true;
}

std::string ReadSmallFile(const char* path, size_t limit)
{
    std::string text;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    while (text.size() < limit) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

// The owner of the login session the process runs in, as the control group the system's session
// manager placed it in shows it (/proc/self/cgroup); -1 when there is none. The path read is the
// process's own, from the root of its hierarchy: "/user.slice/user-UID.slice/" followed by a login
// session ("session-ID.scope", made by the session manager at the login) or by the user's own
// manager ("user@UID.service", whose subtree is delegated to the user). The first two folders are
// made by the system manager and belong to root; a process may move only into a group whose
// parent's list of processes it may write, so no process of a user's ever leaves its own
// user-UID.slice, and whatever the user makes below user@UID.service (even a "user.slice/user-
// OTHER.slice/session-1.scope" of its own) sits below the user's own slice. The login user of the
// kernel (/proc/self/loginuid) is no evidence: where the login left it unset, a process may set it
// to anyone once. The unified hierarchy and systemd's own named one are read; when both name an
// owner, they must agree.
struct SessionReading {
    uid_t owner = static_cast<uid_t>(-1); // -1: none
    bool disagree = false;                 // two hierarchies name sessions of two users
    std::string shown;                     // the group read (the one that names an owner, when one does)
    std::string other;                     // with disagree: the group of the other hierarchy
};
SessionReading ReadLoginSession()
{
    const std::string table = ReadSmallFile("/proc/self/cgroup", 16384);
    SessionReading reading;
    uid_t& owner = reading.owner;
    bool found = false;
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string::npos)
            end = table.size();
        const std::string line = table.substr(start, end - start);
        start = end + 1;
        // "hierarchy:controllers:path"; the path may itself hold colons.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string hierarchy = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
        if (!((hierarchy == "0" && controllers.empty()) || controllers == "name=systemd"))
            continue;
        const std::string path = line.substr(second + 1);
        // Shown: the first group that names an owner, else the last one that is not the root.
        if (!found && (reading.shown.empty() || path != "/"))
            reading.shown = path;
        static const char kSlice[] = "/user.slice/user-";
        if (path.compare(0, sizeof(kSlice) - 1, kSlice) != 0)
            continue;
        const size_t digits = sizeof(kSlice) - 1;
        const size_t dot = path.find(".slice/", digits);
        uid_t uid = 0;
        if (dot == std::string::npos || !ParseUserID(path.substr(digits, dot - digits).c_str(), uid))
            continue;
        const std::string unit = path.substr(dot + 7, path.find('/', dot + 7) - (dot + 7));
        const bool session = unit.size() > 14 && unit.compare(0, 8, "session-") == 0 &&
                             unit.compare(unit.size() - 6, 6, ".scope") == 0 && path.find('/', dot + 7) == std::string::npos;
        const bool manager = unit == "user@" + std::to_string(uid) + ".service";
        if (!session && !manager)
            continue;
        if (found && owner != uid) {
            // Two hierarchies that disagree prove nothing.
            reading.owner = static_cast<uid_t>(-1);
            reading.disagree = true;
            reading.other = path;
            return reading;
        }
        owner = uid;
        reading.shown = path;
        found = true;
    }
    return reading;
}

// The user whose folders the program uses: the real user, or for a process with root's rights the
// user it acts for (GetUserRootActsFor), else its own.
uid_t FolderOwnerUID()
{
    if (EffectiveUID() == 0)
        if (const uid_t uid = GetUserRootActsFor(); uid != 0)
            return uid;
    return RealUID();
}

// The password-database home of a user; empty when the entry cannot be read.
CXString HomeOfUser(uid_t uid)
{
    {
        std::lock_guard<std::mutex> guard(s_accountHomesMutex);
        const auto found = s_accountHomesForTesting.find(uid);
        if (found != s_accountHomesForTesting.end())
            return CXString(found->second.c_str(), found->second.size());
    }
    if (uid == 0 && KolmTestRootHomeForTesting)
        if (const char* home = KolmTestRootHomeForTesting(); home && *home)
            return CXString(home);
    CXPasswordEntry entry;
    if (!entry.Read(uid) || !entry.Get()->pw_dir)
        return CXString();
    return CXString(entry.Get()->pw_dir);
}

// --- The volume list ---

// Mount tables escape blanks, tabs, line feeds and backslashes in paths as \ooo.
std::string Unescape(const std::string& field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* d = field.c_str() + i + 1;
            if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
                out.push_back(static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// File systems that hold no files of the user (kernel interfaces) or that live on another machine.
bool IsLocalFileSystemType(const std::string& type)
{
    static const char* const kSkipped[] = {
        // Kernel interfaces.
        "proc", "sysfs", "cgroup", "cgroup2", "devpts", "devtmpfs", "securityfs", "debugfs", "tracefs",
        "pstore", "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl", "binfmt_misc", "autofs", "efivarfs",
        "rpc_pipefs", "nsfs", "selinuxfs", "nfsd", "ramfs",
        // Network file systems.
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs", "lustre", "gfs2",
        "ocfs2", "davfs", "coda", "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.gvfsd-fuse", "fuse.davfs2",
        "fuse.glusterfs", "fuse.cephfs"};
    for (const char* skipped : kSkipped)
        if (type == skipped)
            return false;
    return true;
}

bool ReadFlagFile(const std::string& path)
{
    std::string text = ReadSmallFile(path.c_str(), 16);
    return !text.empty() && text[0] == '1';
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Removable media as the block layer reports them; virtual devices (major 0) and unknown ones are
// not removable.
bool IsRemovableDevice(const std::string& majorMinor)
{
    if (majorMinor.empty() || majorMinor.compare(0, 2, "0:") == 0)
        return false;
    std::string device = (s_sysDevBlockPath.empty() ? std::string("/sys/dev/block") : s_sysDevBlockPath) + "/" + majorMinor;
    // A partition keeps the flag in its disk, the folder above it.
    if (FileExists(device + "/partition"))
        return ReadFlagFile(device + "/../removable");
    return ReadFlagFile(device + "/removable");
}

bool HasMountOption(const std::string& options, const char* option)
{
    size_t start = 0;
    while (start <= options.size()) {
        size_t end = options.find(',', start);
        if (end == std::string::npos)
            end = options.size();
        if (options.compare(start, end - start, option) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// One line of mountinfo: ID, parent ID, major:minor, root, mount point, options, optional fields,
// "-", type, source, super options.
bool ParseMountInfoLine(const std::string& line, CXPlatformVolumeInfo& info)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        if (end > start)
            fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-")
        ++separator;
    if (fields.size() < 6 || separator + 2 >= fields.size())
        return false;
    std::string mountPoint = Unescape(fields[4]);
    std::string type = Unescape(fields[separator + 1]);
    std::string source = Unescape(fields[separator + 2]);
    if (mountPoint.empty() || mountPoint[0] != '/' || !IsLocalFileSystemType(type))
        return false;

    info.m_mountPath = CXString(mountPoint.c_str(), mountPoint.size());
    info.m_writable = !HasMountOption(fields[5], "ro");
    info.m_removable = IsRemovableDevice(fields[2]);
    // Removable media can be ejected; the system's own disks cannot.
    info.m_unmountable = info.m_removable && mountPoint != "/";
    info.m_type = CXString(type.c_str(), type.size());
    std::string display = mountPoint == "/" ? mountPoint : mountPoint.substr(mountPoint.rfind('/') + 1);
    info.m_displayName = CXString(display.c_str(), display.size());
    info.m_description = CXString(source.c_str(), source.size());
    struct statvfs fs;
    if (statvfs(mountPoint.c_str(), &fs) == 0) {
        info.m_totalBytes = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
        info.m_freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
        if (fs.f_flag & ST_RDONLY)
            info.m_writable = false;
    }
    return true;
}

} // namespace

void CocoaInitAppKit()
{
    // The cell-drawing repairs and the platform's multithreaded mode have no counterpart here.
}

void CocoaSetThreadDebugName(const char* name)
{
    if (!name)
        return;
    // The kernel takes at most 15 bytes and a NUL; cut at a character boundary.
    char shortName[16];
    size_t length = strnlen(name, 15);
    if (length == 15 && name[15] != 0)
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    memcpy(shortName, name, length);
    shortName[length] = 0;
    pthread_setname_np(pthread_self(), shortName);
}

CXString GetAppleSandboxedHomeDirectory() { return HomeOfUser(FolderOwnerUID()); }

CXString GetRootsOwnHomeDirectory() { return HomeOfUser(0); }

uid_t GetInvokingUserID() { return FolderOwnerUID(); }

gid_t GetInvokingGroupID()
{
    const uid_t uid = FolderOwnerUID();
    CXPasswordEntry entry;
    if (entry.Read(uid))
        return entry.Get()->pw_gid;
    // A user without a password entry: the private group of the same number is the usual layout.
    return static_cast<gid_t>(uid);
}

bool IsActingForAnotherUser() { return EffectiveUID() == 0 && FolderOwnerUID() != 0; }

namespace {

const char* VariableOf(CXUserPlace place)
{
    switch (place) {
    case CXUserPlace::Home:
        return "HOME";
    case CXUserPlace::Config:
        return "XDG_CONFIG_HOME";
    case CXUserPlace::Data:
        return "XDG_DATA_HOME";
    case CXUserPlace::State:
        return "XDG_STATE_HOME";
    case CXUserPlace::Cache:
        return "XDG_CACHE_HOME";
    case CXUserPlace::Runtime:
        return "XDG_RUNTIME_DIR";
    case CXUserPlace::SystemData:
        return "XDG_DATA_DIRS";
    }
    return "";
}

// The default below the home; null for the places that have none there.
const char* BelowHome(CXUserPlace place)
{
    switch (place) {
    case CXUserPlace::Home:
        return "";
    case CXUserPlace::Config:
        return "/.config";
    case CXUserPlace::Data:
        return "/.local/share";
    case CXUserPlace::State:
        return "/.local/state";
    case CXUserPlace::Cache:
        return "/.cache";
    default:
        return nullptr;
    }
}

std::string RootsOwnRuntimeFolder();

} // namespace

CXString GetUserPlace(CXUserPlace place)
{
    constexpr const char* kSystemData = "/usr/local/share:/usr/share";
    // Root's rights: no variable is believed, whoever set it (see the header).
    const bool root = EffectiveUID() == 0;
    if (place == CXUserPlace::SystemData) {
        // The list's entries that are not absolute are the caller's to skip, as the XDG rules say.
        const char* dirs = root ? nullptr : GetEnvironment(VariableOf(place));
        return CXString(dirs && *dirs ? dirs : kSystemData);
    }
    if (!root) {
        const char* value = GetEnvironment(VariableOf(place));
        // HOME counts whenever it is set: an empty one means no home (nothing is made below it).
        if (value && (value[0] == '/' || place == CXUserPlace::Home))
            return CXString(value);
    }
    // Root's is root's own session's, never a variable's (MakeRootsEnvironment hands it to the toolkit).
    if (root && place == CXUserPlace::Runtime)
        return CXString(RootsOwnRuntimeFolder().c_str());
    const char* below = BelowHome(place);
    if (!below)
        return CXString();
    if (!root) {
        const char* home = GetEnvironment("HOME");
        if (home && home[0] == '/')
            return CXString::Fromf("%s%s", home, below);
    }
    CXString home = HomeOfUser(FolderOwnerUID());
    if (home.IsEmpty() || home.GetCString()[0] != '/')
        return CXString();
    return CXString::Fromf("%s%s", home.GetCString(), below);
}

namespace {

// The search path of a process with root's rights: the system's folders, never a caller's.
constexpr const char* kRootsSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool IsMadeOf(const std::string& value, const char* characters, size_t limit)
{
    return !value.empty() && value.size() <= limit && value.find_first_not_of(characters) == std::string::npos;
}

constexpr const char* kLocaleNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.@-";

// A locale's name (de_DE.UTF-8, C): never a path, which the C library would load a locale from.
bool IsLocaleName(const std::string& value) { return IsMadeOf(value, kLocaleNameCharacters, 64); }
// LANGUAGE: names of languages separated by ':'.
bool IsLanguageList(const std::string& value)
{
    return IsMadeOf(value, (std::string(kLocaleNameCharacters) + ":").c_str(), 256);
}
bool IsUserID(const std::string& value) { return IsMadeOf(value, "0123456789", 10); }
// A display's name (":0", "localhost:10.0", "unix:/tmp/.X11-unix/X0"): printable, no blank.
bool IsDisplayName(const std::string& value)
{
    if (value.empty() || value.size() > 256)
        return false;
    for (unsigned char c : value)
        if (c <= ' ' || c >= 0x7f)
            return false;
    return true;
}
// A Wayland display's name ("wayland-0"), which the toolkit looks for in the runtime folder, root's
// own: never a path to a socket of somebody else's.
bool IsWaylandDisplayName(const std::string& value) { return IsDisplayName(value) && value.find('/') == std::string::npos; }
// The toolkit's platforms a root window may use: the X display, or none at all. Any other (a remote
// framebuffer server, a platform with options) is not root's to be told.
bool IsRootsToolkitPlatform(const std::string& value) { return value == "xcb" || value == "offscreen"; }
// What a window's session bus is where root has none of its own: an address that connects nowhere.
// The bus library starts a bus of its own (a root dbus-daemon that stays until the display closes)
// when the variable is unset; set to an address of no transport it knows, it connects to nothing and
// starts nothing. (The accessibility bus's variable is set to the same, kCXNoReadersBus, unless root's
// own bus names a bus of root's: told an address, the toolkit asks neither a bus nor the display's
// AT_SPI_BUS property for one.)
constexpr const char* kNoBus = "disabled:";
// Where the session manager keeps root's own runtime folder, and root's session bus in it.
constexpr const char* kRootsRuntimeFolder = "/run/user/0";

// Root's own runtime folder, where root's own login session keeps root's compositor's socket and
// session bus: the folder the session manager makes for root, when the process runs in root's own
// login session and the folder is root's and no one else may write in it. Empty otherwise: a
// runtime folder root was handed (su -m keeps a user's) is never believed.
std::string RootsOwnRuntimeFolder()
{
    if (!RunsInRootsOwnLoginSession())
        return std::string();
    struct stat st;
    if (lstat(kRootsRuntimeFolder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0)
        return std::string();
    return kRootsRuntimeFolder;
}

// The address of root's own session bus, for a window of root's that runs in root's own login session:
// the socket in root's runtime folder, when that folder is root's and no one else may write in it, and
// the socket is root's (a socket belongs to the process that bound it). Empty otherwise. Nothing the
// process was handed is looked at: in root's session a user's shell (su - USER typed in root's
// terminal, then su -m) hands root whatever addresses that user chose, and a path anywhere else could
// lie in a file system of a user's that never answers a look-up.
std::string RootsOwnSessionBus()
{
    const std::string runtime = RootsOwnRuntimeFolder();
    if (runtime.empty())
        return std::string();
    struct stat st;
    const std::string bus = runtime + "/bus";
    if (lstat(bus.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != 0)
        return std::string();
    // The toolkit's own bus thread connects there with root's rights: the process that listens must be
    // root's too, as the reader's bus's is.
    std::string why;
    if (!CXIsRootsListeningSocket(bus.c_str(), kCXReadersBusDeadlineMs, why)) {
        CXDebugPrint("Root's window joins no session bus: %s", why.c_str());
        return std::string();
    }
    return "unix:path=" + bus;
}
// A switch of the toolkit's accessibility: "0" or "1".
bool IsSwitch(const std::string& value) { return value == "0" || value == "1"; }
#if KOLM_ANY_SANITIZER
bool IsAnything(const std::string& value) { return !value.empty(); }
#endif

struct KeptVariable {
    const char* name;
    bool (*fits)(const std::string& value);
    bool windowOnly;
};

// Everything a program with root's rights keeps of the environment it was started with.
const KeptVariable kRootsKeptVariables[] = {
    // The language of its texts.
    {"LANGUAGE", IsLanguageList, false},
    {"LANG", IsLocaleName, false},
    {"LC_ALL", IsLocaleName, false},
    {"LC_MESSAGES", IsLocaleName, false},
    {"LC_CTYPE", IsLocaleName, false},
    // Whom it may act for (PKEXEC_UID, SUDO_UID) is kept by KeepWhomRootMayActFor, apart.
    // The display its window goes on. Its authority is root's own cookie file in root's own home (the
    // X library's default), never one a variable names: root draws only on a display of its own.
    {"DISPLAY", IsDisplayName, true},
    {"WAYLAND_DISPLAY", IsWaylandDisplayName, true},
    {"QT_QPA_PLATFORM", IsRootsToolkitPlatform, true},
    // The toolkit's switches that serve a reader. The buses themselves are never taken from here:
    // the only one a window of root's is given is root's own (RootsOwnSessionBus).
    {"QT_ACCESSIBILITY", IsSwitch, true},
    {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", IsSwitch, true},
#if KOLM_ANY_SANITIZER
    // A sanitizer build's own options (its report's exit code): such a build is never shipped.
    {"ASAN_OPTIONS", IsAnything, false},
    {"UBSAN_OPTIONS", IsAnything, false},
    {"LSAN_OPTIONS", IsAnything, false},
    {"TSAN_OPTIONS", IsAnything, false},
#endif
};

// The variables that name whom root may act for, in the order the decision reads them.
constexpr const char* kActsForVariables[] = {"PKEXEC_UID", "SUDO_UID"};

// What a program with root's rights keeps of whom it may act for: the one variable the decision
// (GetWhyRootActsForNobody) reads, as it reads it. Digits are kept as they are; any other value (empty,
// not digits, too long) names no user, and is kept set but empty, which names no user either: every
// program root starts from this one (root's half, its worker) takes the same answer as this one.
void KeepWhomRootMayActFor(std::vector<std::pair<std::string, std::string>>& kept)
{
    for (const char* name : kActsForVariables)
        if (const char* value = getenv(name)) {
            kept.emplace_back(name, IsUserID(value) ? value : "");
            return;
        }
}

} // namespace

CXRootActsForNobody GetWhyRootActsForNobody(const char* (*lookup)(const char* name), uid_t* actsFor)
{
    if (actsFor)
        *actsFor = 0;
    const auto read = [lookup](const char* name) { return lookup ? lookup(name) : GetEnvironment(name); };
    CXRootActsForNobody why;
    const char* variable = kActsForVariables[0];
    const char* text = read(variable);
    if (!text)
        text = read(variable = kActsForVariables[1]);
    uid_t uid = 0;
    if (!text) {
        // Nobody named (su typed into a terminal, su -m and su -p without sudo's variable): root acts
        // for the owner of the login session it runs in, as sudo typed there would; in root's own
        // session, in none, or where the hierarchies disagree, for itself.
        const SessionReading session = ReadLoginSession();
        if (actsFor && !session.disagree && session.owner != static_cast<uid_t>(-1))
            *actsFor = session.owner;
        return why;
    }
    const bool readable = ParseUserID(text, uid);
    const SessionReading session = ReadLoginSession();
    if (!readable || uid == 0) {
        // A variable that names root (sudo typed by root) or no user at all (empty, not digits,
        // 4294967295: not set by pkexec or sudo) has root act for itself, wherever it runs: it proves
        // nothing of the session's owner. Said only where the session alone would have named a user.
        if (session.disagree || session.owner == static_cast<uid_t>(-1) || session.owner == 0)
            return why;
        why.cause = CXRootActsForNobody::Cause::NamesNoUser;
        why.variable = variable;
        why.named = readable ? 0 : static_cast<uid_t>(-1);
        why.sessionOwner = session.owner;
    } else if (session.owner == uid) {
        // pkexec and sudo set the variable to the user who asked; su -m and su -p hand on whatever the
        // user set in the shell su was typed into. The variable names the user; the login session the
        // process runs in, which no process of a user's can leave, must be that user's.
        if (actsFor)
            *actsFor = uid;
        return why;
    } else {
        why.variable = variable;
        why.named = uid;
        why.sessionOwner = session.owner;
        why.cause = session.disagree                            ? CXRootActsForNobody::Cause::SessionsDisagree
                    : session.owner == static_cast<uid_t>(-1) ? CXRootActsForNobody::Cause::NoLoginSession
                                                                : CXRootActsForNobody::Cause::AnotherUsersSession;
    }
    // Said in the log once for each cause the process meets (a process that stays where it is meets one).
    std::string line;
    switch (why.cause) {
    case CXRootActsForNobody::Cause::NamesNoUser:
        line = std::string(variable) + (readable ? " names root" : " names no user") + ", though the process runs in the login session of user " +
               std::to_string(session.owner) + ": root acts for itself";
        break;
    case CXRootActsForNobody::Cause::SessionsDisagree:
        line = "but the control-group hierarchies name login sessions of two users ('" + session.shown + "' and '" +
               session.other + "'), which proves none";
        break;
    case CXRootActsForNobody::Cause::NoLoginSession:
        line = "but the process runs in no login session the system's session manager made (control group '" +
               session.shown + "')";
        break;
    default:
        line = "but the process runs in the login session of user " + std::to_string(session.owner) + " (control group '" +
               session.shown + "')";
        break;
    }
    if (why.cause != CXRootActsForNobody::Cause::NamesNoUser)
        line = std::string(variable) + " names user " + std::to_string(uid) + ", " + line;
    static std::mutex s_saidMutex;
    static std::string s_said;
    {
        std::lock_guard<std::mutex> guard(s_saidMutex);
        if (s_said == line)
            return why;
        s_said = line;
    }
    CXDebugPrint("Root acts for nobody: %s", line.c_str());
    return why;
}

uid_t GetUserRootActsFor(const char* (*lookup)(const char* name))
{
    uid_t uid = 0;
    (void)GetWhyRootActsForNobody(lookup, &uid); // the cause is the log's and the caller's who asks for it
    return uid;
}

namespace {
std::vector<std::string> s_environmentRootWasHanded;
// Whether root's window runs in root's own login session with root's own session bus, which it asks
// for the reader's bus before its toolkit starts.
bool s_rootsWindowAsksItsBus = false;
} // namespace

const std::vector<std::string>& GetEnvironmentRootWasHanded() { return s_environmentRootWasHanded; }

void TellRootsToolkitTheReadersBus()
{
    if (!s_rootsWindowAsksItsBus)
        return;
    s_rootsWindowAsksItsBus = false; // once: a second window of the same program is told the same
    // The toolkit counts its accessibility switched always on only when told "1" (the only other value
    // kept is "0").
    const char* alwaysOn = getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    std::string why;
    const std::string address = CXFindRootsReadersBus((std::string(kRootsRuntimeFolder) + "/bus").c_str(),
                                                      alwaysOn && strcmp(alwaysOn, "1") == 0, kCXReadersBusDeadlineMs, why);
    if (address == kCXNoReadersBus)
        CXDebugPrint("Root's window is read by no screen reader: %s", why.c_str());
    else
        CXDebugPrint("Root's window is read on the accessibility bus %s", address.c_str());
    (void)setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
}

void MakeRootsEnvironment(CXRootEnvironment kind)
{
    // Kept for the one use it has: the environment of a window that root hands to the user it acts
    // for (CXMakeUsersWindowEnvironment), a process with that user's rights alone.
    if (kind == CXRootEnvironment::Window) {
        s_environmentRootWasHanded.clear();
        for (char** entry = environ; entry && *entry; ++entry)
            s_environmentRootWasHanded.emplace_back(*entry);
    }
    std::vector<std::pair<std::string, std::string>> kept;
    for (const KeptVariable& variable : kRootsKeptVariables) {
        if (variable.windowOnly && kind != CXRootEnvironment::Window)
            continue;
        const char* value = getenv(variable.name);
        if (value && variable.fits(value))
            kept.emplace_back(variable.name, value);
    }
    KeepWhomRootMayActFor(kept);
    const CXString home = HomeOfUser(0);
    (void)clearenv();
    for (const auto& [name, value] : kept)
        (void)setenv(name.c_str(), value.c_str(), 1);
    // Root draws only on a display of its own (CXPlanRootsWindow), and its toolkit uses no bus but
    // root's own: in root's own login session, root's session bus, and the accessibility bus that bus
    // names when the program asks it (TellRootsToolkitTheReadersBus); elsewhere none, and the toolkit
    // asks nobody for a reader's bus. Whatever a root program starts ends with it: the bus library,
    // given no address at all, would start a bus of root's own that outlives the program.
    if (kind == CXRootEnvironment::Window) {
        // Root's own compositor's socket lies in root's own runtime folder, where the toolkit looks for it.
        if (const std::string runtime = RootsOwnRuntimeFolder(); !runtime.empty())
            (void)setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const std::string bus = RootsOwnSessionBus();
        (void)setenv("DBUS_SESSION_BUS_ADDRESS", bus.empty() ? kNoBus : bus.c_str(), 1);
        // Until root's own bus is asked for it (TellRootsToolkitTheReadersBus), the toolkit is told no
        // reader's bus at all: told none, it would take one from the display's AT_SPI_BUS property,
        // which any client the display admits may set.
        (void)setenv("AT_SPI_BUS_ADDRESS", kCXNoReadersBus, 1);
        s_rootsWindowAsksItsBus = !bus.empty();
    }
    (void)setenv("PATH", kRootsSearchPath, 1);
    // Root's own places, for the libraries that look for them themselves; without a home of root's,
    // their own defaults.
    if (home.IsEmpty() || home.GetCString()[0] != '/')
        return;
    const struct {
        const char* name;
        const char* below;
    } places[] = {{"HOME", ""},
                  {"XDG_CONFIG_HOME", "/.config"},
                  {"XDG_DATA_HOME", "/.local/share"},
                  {"XDG_STATE_HOME", "/.local/state"},
                  {"XDG_CACHE_HOME", "/.cache"}};
    for (const auto& place : places)
        (void)setenv(place.name, CXString::Fromf("%s%s", home.GetCString(), place.below).GetCString(), 1);
}

CXString GetUserConfigDirectory() { return GetUserPlace(CXUserPlace::Config); }

CXString GetUserStateDirectory() { return GetUserPlace(CXUserPlace::State); }

bool IsRunningAsRoot() { return EffectiveUID() == 0; }

CXString CXFileSystem_GetTempFolderPath(bool make)
{
    // Root keeps its temporary files, its log among them, in a folder of its own, whatever TMPDIR
    // says: a folder a user set (su -m keeps the user's TMPDIR) could be the user's, renamed or
    // swapped for a link between a check and a write.
    const bool root = EffectiveUID() == 0;
    if (!root) {
        const char* tmpdir = GetEnvironment("TMPDIR");
        if (tmpdir && *tmpdir)
            return CXString(tmpdir);
    }

    const uid_t owner = root ? 0 : RealUID();
    std::string base = s_tempFolderRoot.empty() ? "/tmp" : s_tempFolderRoot;
    if (root && s_tempFolderRoot.empty() && KolmTestRootTempFolderRootForTesting)
        if (const char* scratch = KolmTestRootTempFolderRootForTesting(); scratch && *scratch)
            base = scratch;
    CXString path = CXString::Fromf("%s/kolm-%lu", base.c_str(), static_cast<unsigned long>(owner));
    if (!make) {
        struct stat st;
        if (lstat(path.GetCString(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner || (st.st_mode & 077) != 0)
            return CXString();
        return path;
    }
    if (mkdir(path.GetCString(), 0700) != 0 && errno != EEXIST) {
        CXDebugPrint("CXFileSystem_GetTempFolderPath> cannot make '%s' (errno %d)", path.GetCString(), errno);
        return CXString();
    }
    // Everything below works on the opened folder, so a link swapped in after the check cannot
    // redirect it; opening refuses a link outright. Once the folder is the owner's alone, nobody else
    // can rename it inside the sticky /tmp either, so its name stays its own.
    int fd = open(path.GetCString(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        CXDebugPrint("CXFileSystem_GetTempFolderPath> refusing '%s': not a real folder (errno %d)", path.GetCString(), errno);
        return CXString();
    }
    struct stat st;
    bool safe = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (safe && st.st_uid != owner) {
        CXDebugPrint("CXFileSystem_GetTempFolderPath> refusing '%s': owned by user %lu, not %lu", path.GetCString(),
                     static_cast<unsigned long>(st.st_uid), static_cast<unsigned long>(owner));
        safe = false;
    }
    if (safe && (st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        CXDebugPrint("CXFileSystem_GetTempFolderPath> refusing '%s': cannot make it private (errno %d)", path.GetCString(), errno);
        safe = false;
    }
    close(fd);
    return safe ? path : CXString();
}

void CocoaGetFileSystemVolumeList(std::vector<CXPlatformVolumeInfo>& list)
{
    list.clear();
    std::string table = ReadSmallFile(s_mountInfoPath.empty() ? "/proc/self/mountinfo" : s_mountInfoPath.c_str(), 16u << 20);
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string::npos)
            end = table.size();
        CXPlatformVolumeInfo info;
        if (ParseMountInfoLine(table.substr(start, end - start), info))
            list.push_back(info);
        start = end + 1;
    }
}

void CXNSLog(const char* text)
{
    if (!text)
        text = "";
    syslog(LOG_USER | LOG_NOTICE, "%s", text);
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
}

CXString GetApplicationBundleVersion()
{
    std::string folder;
    if (!s_bundleVersionFolder.empty()) {
        folder = s_bundleVersionFolder;
    } else {
        char exe[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        if (n <= 0)
            return CXString();
        exe[n] = 0;
        folder.assign(exe, static_cast<size_t>(n));
        size_t slash = folder.rfind('/');
        folder.resize(slash == std::string::npos ? 0 : slash);
    }
    // A version is a short line; the rest of the file, if any, is not ours to read.
    std::string text = ReadSmallFile((folder + "/data/bundle-version").c_str(), 256);
    size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos)
        text.resize(end);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return CXString(text.c_str(), text.size());
}

void SetPlatformEnvironmentForTesting(const char* (*lookup)(const char* name)) { s_environmentLookup = lookup; }

void SetAccountHomeForTesting(uid_t uid, const char* home)
{
    std::lock_guard<std::mutex> guard(s_accountHomesMutex);
    if (home)
        s_accountHomesForTesting[uid] = home;
    else
        s_accountHomesForTesting.erase(uid);
}

void ForgetAccountHomesForTesting()
{
    std::lock_guard<std::mutex> guard(s_accountHomesMutex);
    s_accountHomesForTesting.clear();
}

void SetPlatformUserIDsForTesting(uid_t realUID, uid_t effectiveUID)
{
    s_realUID = realUID;
    s_effectiveUID = effectiveUID;
    s_userIDsOverridden = true;
}

void ResetPlatformUserIDsForTesting() { s_userIDsOverridden = false; }

void SetRunningAsRootForTesting(int root)
{
    if (root < 0) {
        ResetPlatformUserIDsForTesting();
        return;
    }
    // An ordinary user keeps the real user (root's, when the tests run as root: the folders it uses
    // stay the ones the process really has) and runs with an effective user that is not root's.
    const uid_t real = getuid();
    if (root)
        SetPlatformUserIDsForTesting(0, 0);
    else
        SetPlatformUserIDsForTesting(real, real != 0 ? real : kNobodyForTesting);
}

void SetTempFolderRootForTesting(const char* root) { s_tempFolderRoot = CopyOrEmpty(root); }

void SetVolumeSourcesForTesting(const char* mountInfo, const char* sysDevBlock)
{
    s_mountInfoPath = CopyOrEmpty(mountInfo);
    s_sysDevBlockPath = CopyOrEmpty(sysDevBlock);
}

void SetBundleVersionFolderForTesting(const char* folder) { s_bundleVersionFolder = CopyOrEmpty(folder); }

bool RunsInRootsOwnLoginSession() { return ReadLoginSession().owner == 0; }

uid_t GetLoginSessionOwner()
{
    const SessionReading session = ReadLoginSession();
    return session.disagree ? static_cast<uid_t>(-1) : session.owner;
}
