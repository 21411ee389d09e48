// The platform glue: the few free functions through which framework code reaches the system
// without depending on it itself: thread names, the user's home and temporary folders, the list of
// mounted volumes, the system log, the bundle version, and the autorelease-pool scope.
//
// On Linux:
//  - the home folder is the password-database home of the user (never HOME). When the process runs
//    as root for somebody else, the user (the invoking user) is the one named by PKEXEC_UID (pkexec),
//    else by SUDO_UID (sudo), when the login session the process runs in is that user's
//    (GetUserRootActsFor), so the elevated instance sees the same home and settings as the user who
//    started it;
//  - the folders a process could take from its environment (HOME, the XDG base folders, TMPDIR)
//    follow one rule, GetUserPlace: an ordinary user's process takes the variable, else the default
//    below HOME, else below the password-database home. A process with root's rights takes none of
//    them, whoever it acts for: su -m, su -p and sudo -E hand root a user's HOME and XDG folders,
//    and what they name may be that user's (or a link the user put there). Root takes the defaults
//    below the password-database home of the user it acts for (its own when it acts for nobody),
//    no runtime folder, and its own private temporary folder;
//  - the temporary folder is TMPDIR when set, else a private folder under /tmp of the effective
//    user, made with mode 0700 and checked to be a real folder (not a link) owned by that user.
//    Never the shared /tmp itself. Root always uses its own private folder, which only root can
//    write;
//  - the volumes come from /proc/self/mountinfo and statvfs, local file systems only;
//  - autorelease pools do not exist: the pool scope is empty.
//
// No function here reports a failure: a missing answer gives an empty text, zero sizes or a skipped
// volume. The functions may run on any thread; the test seams are set by tests before they call.
#pragma once

#include "foundation/CXString.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// An empty scope: the platform has no autorelease pools.
class CXScopedAutoreleasePool {
public:
    CXScopedAutoreleasePool() {}
    ~CXScopedAutoreleasePool() {}
    CXScopedAutoreleasePool(const CXScopedAutoreleasePool&) = delete;
    CXScopedAutoreleasePool& operator=(const CXScopedAutoreleasePool&) = delete;
};

// One mounted volume as the platform lists it, fields in the order of the file-system information
// record that is made from it (a path here is text; callers make a file path of it).
struct CXPlatformVolumeInfo {
    CXString m_mountPath;
    bool m_writable = false;
    bool m_removable = false;
    bool m_unmountable = false;
    CXString m_type;
    CXString m_displayName;
    CXString m_description;
    uint64_t m_totalBytes = 0;
    uint64_t m_freeBytes = 0;
};

// Prepares the user-interface platform before the application starts. Nothing of it applies here
// (no cell drawing to repair, no threading mode to switch on); it exists for the start-up order.
void CocoaInitAppKit();

// Names the calling thread. The kernel keeps only the first 15 bytes (cut at a character
// boundary); the thread object keeps the full name for reports.
void CocoaSetThreadDebugName(const char* name);

// The home folder of the user, from the password database; empty when it cannot be read.
CXString GetAppleSandboxedHomeDirectory();
// Root's own home as the password database names it, whomever the process acts for; empty when it
// cannot be read. What root keeps for itself across runs lies below it.
CXString GetRootsOwnHomeDirectory();

// The user's temporary folder; empty when the private folder cannot be made safe. Without make, the
// private folder is only looked for: empty when it is not there (or not safe), and nothing is made.
CXString CXFileSystem_GetTempFolderPath(bool make = true);

// The user the program acts for: the process's real user, or for a process with root's rights the
// user it acts for (GetUserRootActsFor), else its real user.
uid_t GetInvokingUserID();
// The user a process with root's rights acts for: the one PKEXEC_UID names (pkexec sets it), else
// SUDO_UID (sudo), read through lookup (null: the environment as this file reads it), when the login
// session the process runs in belongs to that user; 0 otherwise (root acts for nobody, and says why in
// the log, once for each cause: GetWhyRootActsForNobody). su -m and su -p keep whatever a user set in the shell su was typed into, so
// the variable alone names nobody. Where neither is set (su typed into a terminal, with or
// without -m), root acts for the owner of the login session it runs in (0 in root's own, or in none).
// The first of the two that is set decides: one that names root (0) or no user at all (empty, not
// digits, 4294967295) has root act for itself (0), wherever it runs, as it does for a user named whom
// the session does not prove; it never falls back to the session's owner.
// The window's plan (CXPlanRootsWindow), root's rules in the worker and the wizard, and the user's
// places all ask here, so the window is drawn for the user whose folders root then works in. The evidence is what no process of the user's can make or change:
// the control group the system's session manager placed the process in (/proc/self/cgroup), read from
// its hierarchy's root as "/user.slice/user-UID.slice/session-ID.scope" (a login session) or
// "/user.slice/user-UID.slice/user@UID.service/..." (a program the user's own manager started, such
// as a desktop's terminal); no process of a user's can leave its own user-UID.slice, and what the user
// makes below its manager stays below it. The kernel's login user (/proc/self/loginuid) is no
// evidence: where the login left it unset, a process may set it once, to any user. What it cannot tell
// apart: root started in the user's own session (su typed into the user's terminal), which acts for
// that user as sudo typed there would. Where no session manager places processes (no systemd, a
// container without one, a service's process), root acts for nobody. Whoever asks whom the process
// acts for asks here.
uid_t GetUserRootActsFor(const char* (*lookup)(const char* name) = nullptr);
// Why root acts for nobody although a variable names a user: the one rule above, with its cause.
struct CXRootActsForNobody {
    enum class Cause {
        None,                // a user is acted for, or none is named, or root in root's own session or in none
        NamesNoUser,         // the variable names root or no user, in the login session of a user (sessionOwner)
        NoLoginSession,      // the process runs in no login session (no session manager placed it)
        AnotherUsersSession, // it runs in the login session of another user (sessionOwner)
        SessionsDisagree,    // the control-group hierarchies name sessions of two users
    };
    Cause cause = Cause::None;
    const char* variable = ""; // "PKEXEC_UID" or "SUDO_UID"
    uid_t named = 0;           // the user it names (NamesNoUser: 0 for root, -1 for no user at all)
    uid_t sessionOwner = static_cast<uid_t>(-1);
};
// The answer GetUserRootActsFor gives (into actsFor, when given) with why it is nobody; the log says
// each cause once, naming the control groups read. Whatever tells a user why root acts for nobody
// asks here.
CXRootActsForNobody GetWhyRootActsForNobody(const char* (*lookup)(const char* name) = nullptr, uid_t* actsFor = nullptr);
// That user's primary group (the password database's; the number of the user when unknown).
gid_t GetInvokingGroupID();
// True when the process runs as root on behalf of a user other than root.
bool IsActingForAnotherUser();
// The places of the user the program acts for, each through the one rule above.
enum class CXUserPlace {
    Home,       // HOME
    Config,     // XDG_CONFIG_HOME, else <home>/.config
    Data,       // XDG_DATA_HOME, else <home>/.local/share
    State,      // XDG_STATE_HOME, else <home>/.local/state
    Cache,      // XDG_CACHE_HOME, else <home>/.cache
    Runtime,    // XDG_RUNTIME_DIR; no default
    SystemData, // XDG_DATA_DIRS (a list separated by ':'), else /usr/local/share:/usr/share
};
// The place as this process may take it: an ordinary user's process believes the variable when it
// names an absolute folder (SystemData: any list that is not empty; Home: HOME whenever it is set,
// an empty one giving no home), else takes the default below HOME (when absolute),
// else below the password-database home. A process with root's rights believes no variable: the
// defaults below the password-database home of the invoking user (GetInvokingUserID; root's own
// when root acts for nobody), root's own runtime folder only in root's own login session (/run/user/0,
// when it is root's and no one else may write in it), and the system's data folders. Empty when no
// home is known, and for root's runtime folder anywhere else.
CXString GetUserPlace(CXUserPlace place);
// What a program with root's rights needs of its environment, besides what everyone gets.
enum class CXRootEnvironment {
    Window,   // a program that opens a window: the display too
    NoWindow, // a program without one (the worker)
};
// For a process with root's rights, called by the program's main before anything reads the
// environment (the wizard's when it runs as root, the worker's always): replaces the whole
// environment with one built from what the program needs. su -m,
// su -p and sudo -E hand root a user's environment, and the libraries a program uses take their
// settings, their plug-ins and even their cache folders from places their variables name (the
// toolkit's XDG_CONFIG_DIRS and QT_ variables, fontconfig's FONTCONFIG_FILE and FONTCONFIG_PATH, the C
// library's locale and converter paths): none of them is kept. What is made:
//  - HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and XDG_CACHE_HOME below root's own
//    password-database home, whomever it acts for (a library writes with root's rights); none
//    without such a home;
//  - PATH: the system's folders;
//  - kept when their values are of their kind: the language (LANGUAGE, LANG, LC_ALL, LC_MESSAGES,
//    LC_CTYPE: names, never a path); whom root may act for, the one of PKEXEC_UID and SUDO_UID that
//    GetUserRootActsFor reads, its digits, or set empty where it names no user (so that every program
//    root starts from here takes the same answer as this one); for a
//    window, DISPLAY, WAYLAND_DISPLAY (a name, looked for in root's own runtime folder),
//    QT_QPA_PLATFORM when it is "xcb" or "offscreen" (never a platform such as "vnc", which would
//    serve root's window to the network), and the toolkit's accessibility switches (QT_ACCESSIBILITY,
//    QT_LINUX_ACCESSIBILITY_ALWAYS_ON: "0" or "1"); in a sanitizer build, the sanitizers' options;
//  - for a window, what a window of root's may use, which is root's alone: root draws only on a
//    display of its own, in root's own login session or in none (CXPlanRootsWindow); any other window
//    is drawn with the rights of the user root acts for, in the environment root was handed
//    (GetEnvironmentRootWasHanded). No XAUTHORITY: the display's cookie is root's own, in root's own
//    home (the X library's default). DBUS_SESSION_BUS_ADDRESS is root's own session bus,
//    "unix:path=/run/user/0/bus", when the process runs in root's own login session and that socket
//    is root's in a folder only root writes; otherwise "disabled:", and the toolkit reaches nothing
//    through a bus and the bus library starts no bus of root's for it. AT_SPI_BUS_ADDRESS is
//    "disabled:" until TellRootsToolkitTheReadersBus replaces it: told an address, the toolkit asks
//    neither a bus nor the display (whose AT_SPI_BUS property any client it admits may set) for a
//    reader's. No address the process was handed is ever used or looked at.
//  - for a window in root's own login session, XDG_RUNTIME_DIR: root's own runtime folder as
//    GetUserPlace(Runtime) gives it, where root's own compositor keeps its socket.
// No XDG_RUNTIME_DIR elsewhere, no XDG_DATA_DIRS, XDG_CONFIG_DIRS or TMPDIR: their defaults.
void MakeRootsEnvironment(CXRootEnvironment kind);
// For a window of root's, just before its toolkit starts (when the program's log is its own): where
// MakeRootsEnvironment(Window) named root's own session bus, asks that bus for the reader's bus and
// tells the toolkit what CXFindRootsReadersBus found (AT_SPI_BUS_ADDRESS: a bus of root's, or
// "disabled:"), saying which in the log; within kCXReadersBusDeadlineMs, starting no process. Nothing
// elsewhere (the toolkit stays told "disabled:"), and nothing the second time.
void TellRootsToolkitTheReadersBus();
// The environment MakeRootsEnvironment(Window) replaced, as "NAME=value" entries (empty before it ran):
// never believed by root, only handed to a window drawn with the rights of the user root acts for.
const std::vector<std::string>& GetEnvironmentRootWasHanded();
// The invoking user's configuration folder: GetUserPlace(Config).
CXString GetUserConfigDirectory();
// The user's state folder: GetUserPlace(State). Not for a root instance (its state is root's own,
// see CXFileSystem::GetLogFolderPath).
CXString GetUserStateDirectory();
// True when the process runs in a login session of root's own (the control group, as for
// GetUserRootActsFor).
bool RunsInRootsOwnLoginSession();
// The owner of the login session the process runs in (the control group, as above); -1 in none, or
// where the hierarchies name sessions of two users.
uid_t GetLoginSessionOwner();
// True when the process runs with root's rights (the effective user): the one question every road
// asks that takes root's rules, root's places or root's way of starting the worker. Where only the
// kernel's answer will do (giving a file away, taking another user's identity), the code asks geteuid.
bool IsRunningAsRoot();

// Replaces the list's contents with one entry per mounted local volume, in the mount table's order.
void CocoaGetFileSystemVolumeList(std::vector<CXPlatformVolumeInfo>& list);

// Writes the text to the system log and to standard error.
void CXNSLog(const char* text);

// The version the program was shipped with: the first line of "data/bundle-version" in the
// executable's folder; empty when absent.
CXString GetApplicationBundleVersion();

// --- Test seams ---

// Replaces the environment lookup (TMPDIR, PKEXEC_UID, SUDO_UID, HOME and the XDG variables of
// GetUserPlace); null restores getenv. The login session has no seam: a test that acts for a user
// places its process in a control group shaped like that user's session (CXTestLoginSession).
void SetPlatformEnvironmentForTesting(const char* (*lookup)(const char* name));
// Answers home as the password database's home of the user uid (null forgets that user's); ForgetAccountHomesForTesting
// forgets them all.
void SetAccountHomeForTesting(uid_t uid, const char* home);
void ForgetAccountHomesForTesting();
// Pretends the process runs with these real and effective user ids.
void SetPlatformUserIDsForTesting(uid_t realUID, uid_t effectiveUID);
void ResetPlatformUserIDsForTesting();
// Pretends the process runs as root (1: real and effective user root) or as an ordinary user (0: the
// real user kept, an effective one that is not root's), through the same user ids as above, so every
// answer here follows; -1 asks the system again.
void SetRunningAsRootForTesting(int root);
// The folder in which the private temporary folder is made, in place of /tmp; null restores /tmp.
// (A test executable lays root's places into its run's scratch folders by itself: see
// KolmTestRootHomeForTesting below.)
void SetTempFolderRootForTesting(const char* root);
// Reads the mount table from mountInfo and the block-device facts from sysDevBlock (in the layout
// of /proc/self/mountinfo and /sys/dev/block); nulls restore the system's.
void SetVolumeSourcesForTesting(const char* mountInfo, const char* sysDevBlock);
// Looks for "data/bundle-version" in this folder in place of the executable's; null restores it.
void SetBundleVersionFolderForTesting(const char* folder);

// Defined by the test executables alone (cmake/KolmTestScratch.cpp), never by a program: root's home
// (as the password database would give it) and the folder in which root's private temporary folder
// is made, both in the test run's scratch folders. Tests run as root; with these, a test that forgets
// a seam still writes nothing into the machine's /root or /tmp/kolm-0. Null (or an empty answer):
// the machine's own. The seams above win over them.
extern "C" const char* KolmTestRootHomeForTesting() __attribute__((weak));
extern "C" const char* KolmTestRootTempFolderRootForTesting() __attribute__((weak));
