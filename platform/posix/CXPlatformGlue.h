// The platform glue: the few free functions through which framework code reaches the system
// without depending on it itself: thread names, the user's home and temporary folders, the list of
// mounted volumes, the system log, the bundle version, and the autorelease-pool scope.
//
// On Linux:
//  - the home folder is the password-database home of the user (never HOME). When the process runs
//    as root for somebody else, the user (the invoking user) is the one named by PKEXEC_UID (pkexec),
//    else by SUDO_UID (sudo), so the elevated instance sees the same home and settings as the user
//    who started it;
//  - the configuration folder is XDG_CONFIG_HOME, else HOME/.config, else the password-database
//    home's .config; a root instance acting for another user takes the password-database home's
//    .config of that user and believes no variable;
//  - the temporary folder is TMPDIR when set, else a private folder under /tmp of the effective
//    user, made with mode 0700 and checked to be a real folder (not a link) owned by that user.
//    Never the shared /tmp itself. A root instance acting for another user ignores TMPDIR and uses
//    root's own private folder, which only root can write;
//  - the volumes come from /proc/self/mountinfo and statvfs, local file systems only;
//  - autorelease pools do not exist: the pool scope is empty.
//
// No function here reports a failure: a missing answer gives an empty text, zero sizes or a skipped
// volume. The functions may run on any thread; the test seams are set by tests before they call.
#pragma once

#include "foundation/CXString.h"

#include <cstdint>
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

// The user's temporary folder; empty when the private folder cannot be made safe.
CXString CXFileSystem_GetTempFolderPath();

// The user the program acts for: the process's real user, or the user named by PKEXEC_UID, else
// SUDO_UID, when the process runs as root.
uid_t GetInvokingUserID();
// That user's primary group (the password database's; the number of the user when unknown).
gid_t GetInvokingGroupID();
// True when the process runs as root on behalf of a user other than root.
bool IsActingForAnotherUser();
// The invoking user's configuration folder (see above); empty when no home is known.
CXString GetUserConfigDirectory();
// The user's state folder: XDG_STATE_HOME when absolute, else HOME/.local/state, else the password
// database home's .local/state; empty when no home is known. Not for a root instance (its state is
// root's own, see CXFileSystem::GetLogFolderPath).
CXString GetUserStateDirectory();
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

// Replaces the environment lookup (TMPDIR, PKEXEC_UID, SUDO_UID, XDG_CONFIG_HOME, XDG_STATE_HOME, HOME); null
// restores getenv.
void SetPlatformEnvironmentForTesting(const char* (*lookup)(const char* name));
// Pretends the process runs with these real and effective user ids.
void SetPlatformUserIDsForTesting(uid_t realUID, uid_t effectiveUID);
void ResetPlatformUserIDsForTesting();
// Pretends the process runs as root (1: real and effective user root) or as an ordinary user (0: the
// real user kept, an effective one that is not root's), through the same user ids as above, so every
// answer here follows; -1 asks the system again.
void SetRunningAsRootForTesting(int root);
// The folder in which the private temporary folder is made, in place of /tmp; null restores /tmp.
void SetTempFolderRootForTesting(const char* root);
// Reads the mount table from mountInfo and the block-device facts from sysDevBlock (in the layout
// of /proc/self/mountinfo and /sys/dev/block); nulls restore the system's.
void SetVolumeSourcesForTesting(const char* mountInfo, const char* sysDevBlock);
// Looks for "data/bundle-version" in this folder in place of the executable's; null restores it.
void SetBundleVersionFolderForTesting(const char* folder);
