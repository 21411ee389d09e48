// CXFileSystem: the framework's file operations on POSIX paths, as static functions without state.
//
// Existence and type tests, deletion of files, folders and whole trees, folder creation, renaming,
// copying, the atomic replacement of a file with a ".abku" backup, permissions as "posix:" text,
// unique file names, dates, sizes and types, symbolic links; the folder services (executable, home,
// settings, temporary and working folders, volumes) are declared here too and live in
// CXApplicationFolders.cpp.
//
// What it guarantees:
// - Operations on two paths take the destination first (Rename(to, from), AtomicReplace(target,
//   source), Copy(to, from)). Paths are used as given: nothing is made absolute or resolved, except
//   that DeleteTree folds "." and ".." first.
// - The existence and type tests (Exists, IsDirectory, GetFileSize, ...) follow symbolic links. The
//   operations that create, delete or change what a path names never follow a link in the last
//   element: DeleteTree removes a link as a link and never descends through one, CreateUniqueFileName
//   and Copy create exclusively (O_CREAT|O_EXCL|O_NOFOLLOW), SetFilePermissions refuses a link.
// - DeleteTree refuses "", "/" and whatever names the root folder ("/..", "//"). It never enters or
//   removes anything on another mount than the tree's top (another file system, a bind mount):
//   such an entry stays, and the deletion answers NodeBusy.
// - AtomicReplace leaves, after a crash at any moment, the old file, the new file, or the old file under
//   the backup name that AtomicReplaceCleanup puts back.
//
// What it does not do: nothing is locked, and no operation retries; two threads or processes working
// on the same files race exactly as the system calls do. AtomicReplace does not sync: whoever wrote
// the source flushes it first.
//
// Failures answer a CXResultCode mapped from errno; the few messages named in the operations go
// through CXDebugPrint, all other failures are silent.
//
// Test seam: SetFailureHookForTesting (or FailNthCallForTesting) makes chosen system calls fail with
// a chosen errno without running, so that every failure branch can be reached, also as root.
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "system/CXFilePath.h"
#include "foundation/CXTime.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class CXFileSystemInfo;

class CXFileSystem {
public:
    CXFileSystem() = delete;

    // --- Tests (stat: a link is judged by its target) ---
    static bool Exists(const char* path);
    static bool IsDirectory(const char* path);

    // --- Deleting, making, renaming ---
    // A file is unlinked, an empty folder removed; NotFound when nothing is there.
    static CXResultCode Delete(const char* path);
    // unlink without any test.
    static CXResultCode DeletePlainFile(const char* path);
    // The folder with everything inside it (or a file, or a link as a link). Goes on past failures
    // and answers the first; leaves behind only what failed.
    static CXResultCode DeleteTree(const char* path);
    // The same below an open folder: the entry name in folderFd, shown as shownPath to the failure
    // seam and in messages. A link at name is removed as a link.
    static CXResultCode DeleteTreeBelow(int folderFd, const char* name, const char* shownPath);
    // Whose entries a removal may delete: the others stay, with all they hold, and are named in left.
    struct Owners {
        uid_t first;
        uid_t second;
        std::vector<std::string>* left;
    };
    // Whether a removal may go on, asked before each entry it removes, at every depth: false ends the
    // walk there, and what is left stays (NodeBusy).
    typedef std::function<bool()> GoOn;
    // Everything in the open folder, the folder itself staying: links removed as links, nothing on
    // another file system (a mount inside) entered or removed (NodeBusy). With owners, only entries
    // of those two users are removed (and entered); every other stays and answers NodeBusy. An entry
    // named keep (one name directly in the folder), when given, stays too. With goOn, the walk ends
    // as soon as it answers false.
    static CXResultCode DeleteContentsOf(int folderFd, const char* shownPath, const Owners* owners = nullptr,
                                         const char* keep = nullptr, const GoOn& goOn = GoOn());
    // One level, mode 0777 under the process's umask; DuplicateNode when the name is taken.
    static CXResultCode MakeDirectory(const char* path);
    static CXResultCode Rename(const char* to, const char* from);

    // Puts source in the place of target through the backup target + ".abku". The source is consumed
    // either way: moved into place on success, deleted on failure. Both must lie on one volume.
    static CXResultCode AtomicReplace(const CXFilePath& target, const CXFilePath& source);
    // Before a target is next used: when it is missing but its backup exists, the backup is put back.
    static CXResultCode AtomicReplaceCleanup(const CXFilePath& target);

    // --- Copying: the destination is created exclusively and no link is followed on either side ---
    // One file (a link is copied as a link); WrongFormat for a folder. With metadata: the mode bits,
    // access and modification times and extended attributes too.
    static CXResultCode Copy(const CXFilePath& to, const CXFilePath& from, bool withMetadata);
    // A folder with everything inside it, or a file as a file. Stops at the first failure.
    static CXResultCode CopyTree(const CXFilePath& to, const CXFilePath& from, bool withMetadata);

    // --- Permissions as "posix:" text: optional s, g, v, then nine letters of rwx or '-' ---
    static CXResultCode GetFilePermissions(const CXFilePath& path, CXString& text);
    // A text without "posix:" changes nothing; a bad letter is ParamErr; a symbolic link is refused
    // with AccessDenied (its target is not changed).
    static CXResultCode SetFilePermissions(const CXFilePath& path, const CXString& text);
    // The mode bits a permission text names: OK with given true, OK with given false for a text
    // without "posix:" (nothing to change), ParamErr for a bad letter.
    static CXResultCode ParseFilePermissions(const CXString& text, unsigned int& mode, bool& given);

    // A path in folder that was free when tried: the safe form of the wanted name first, then up to
    // 1000 "temp-%x%x%x" names (random parts from the kernel) with the wanted extension. With create,
    // an empty file is made there exclusively. The empty path when none is found.
    static CXFilePath CreateUniqueFileName(const CXFilePath& folder, const CXString& wantedName, bool create);

    // --- Facts ---
    static CXTimestamp GetModificationDate(const char* path); // -1 on failure
    static CXTimestamp GetCreationDate(const char* path);     // not supported: 0
    static CXResultCode GetFileSize(const char* path, unsigned long long& size);
    // "folder", "application", "type/subtype" by extension, or "none".
    static CXString GetType(const char* path);

    // --- Symbolic links ---
    static bool IsShortcut(const CXFilePath& path);
    static CXResultCode MakeShortcut(const CXFilePath& link, const CXFilePath& target);
    // The link's own text (not joined to its folder, not resolved); empty on failure.
    static CXFilePath ResolveShortcut(const CXFilePath& path);

    // --- Path text ---
    static CXString GetNativeFilepathString(CXFilePath path);
    static CXString GetNativeFilepathStringUTF8(CXFilePath path);
    static CXFilePath GetFromNativeFilepathString(const CXString& text);
    // Every '\' becomes '/'.
    static CXFilePath GetNormalizedFilepathString(const CXString& text);
    // Texts equal ignoring case; nothing on disk is consulted.
    static bool AreFilePathsEquivalent(const char* a, const char* b);

    // --- Folders and volumes (CXApplicationFolders.cpp) ---
    // The running executable (/proc/self/exe); the empty path when it cannot be read.
    static CXFilePath GetApplicationFilePath();
    static CXFilePath GetWorkingDirectory();
    static CXResultCode SetWorkingDirectory(CXFilePath path);
    static CXFilePath GetTempFolderPath();
    // Where the program's logs go. For a user: the state folder (XDG_STATE_HOME, else
    // ~/.local/state) joined with kLogFolderName, made when missing (mode 0700, with the missing
    // folders above it, as the XDG base-directory rules ask). For root: the temporary folder (root's
    // own /tmp/kolm-0), never a folder of the user it acts for. Empty when there is none.
    static CXFilePath GetLogFolderPath();
    // The same, adding to made every folder it had to make (the deepest last), so that a run that
    // ends before it is of any use can take them away again.
    static CXFilePath GetLogFolderPath(std::vector<CXFilePath>* made);
    // The log folder when it is there already (a real folder of this user's); makes nothing, and
    // answers the empty path otherwise.
    static CXFilePath FindLogFolderPath();
    static constexpr const char* kLogFolderName = "orvane-patcher";
    // The home as GetUserPlace(Home) takes it: $HOME for an ordinary user (else the password
    // database's entry); for root the password database's home of the user it acts for.
    static CXFilePath GetHomeDirectoryPath();
    // The invoking user's configuration folder: the one UseUserConfigFolder took, else the
    // platform's (GetUserPlace(Config): XDG_CONFIG_HOME, else <home>/.config for an ordinary user; for
    // root the .config of the password-database home of the user it acts for, its own when it acts for
    // nobody). Empty when no home is known.
    static CXFilePath GetUserConfigFolderPath();
    // Makes this process use that folder as the configuration folder (a relaunch uses its starter's).
    // Refused (and the platform's kept), with why in words for the user: a path that is not absolute;
    // for root, a folder that is not inside the invoking user's home; a folder that is not there, is
    // not a folder, is reached through a symbolic link, belongs to another user than the invoking
    // one, or that user cannot write. Each reason is said in the texts' language ("$config_folder_..."
    // texts, English where there are none).
    static CXResultCode UseUserConfigFolder(const CXFilePath& folder, CXString* why = nullptr);
    // The configuration folder joined with name, created (mode 0700, with its missing parents) when
    // missing. An ordinary user's process follows the user's own links on the way, and gets the empty
    // path (and why) when no folder is there afterwards (a file in its place). A root process
    // reaches it from the password-database home of the user it acts for (its own when it acts for
    // nobody), without following any link and only through that user's folders, making what is
    // missing with that user's file identity; when the way is barred it answers the empty path (and
    // why, in words for the user). An empty name answers the configuration folder with a trailing
    // '/', and creates nothing.
    static CXFilePath GetUserSettingsFolderPath(const CXString& name, CXString* why = nullptr);
    // ~/backups/ plus the whole path made into one safe file name.
    static CXFilePath GetBackupFilepath(const CXFilePath& path);
    // One entry per mounted local volume, in the order the system lists them.
    static void GetFileSystemList(std::vector<CXFileSystemInfo>& list);
    // The mount path of the volume that holds an absolute path; empty for a relative path.
    static CXFilePath GetFileSystemForPath(CXFilePath path);

    // --- Test seams ---
    // Open and Read are the open of a file read whole and each read of it (TextConfig::ReadWholeFile):
    // an injected errno fails them as the system's own answer would.
    enum class Call { Rename, Unlink, Rmdir, Mkdir, Chmod, Create, Symlink, Open, Read };
    // Asked before each of those system calls with the call and its path(s) (other is the second
    // path of a rename or symlink, else null). Answering 0 lets the call run; answering an errno value
    // makes the call fail with it without running. An empty function removes the hook. The hook may
    // be called on any thread that uses the file system.
    typedef std::function<int(Call call, const char* path, const char* other)> FailureHook;
    static void SetFailureHookForTesting(FailureHook hook);
    // A ready hook: from now on, the nth call (counting from 1) of the given kind fails with error;
    // every other call runs. Replaces any hook.
    static void FailNthCallForTesting(Call call, unsigned nth, int error);
    // Replaces what GetApplicationFilePath answers; the empty path restores the real one.
    static void SetApplicationFilePathForTesting(const CXFilePath& path);
    // Replaces the user's home folder under the settings and backup folders (the configuration
    // folder is then <home>/.config, whatever the environment says); empty restores it.
    static void SetUserHomeForTesting(const CXFilePath& path);
    // Forgets the folder UseUserConfigFolder took.
    static void ResetUserConfigFolderForTesting();
    // Replaces the volume list; null restores the system's.
    static void SetVolumeListForTesting(const std::vector<CXFileSystemInfo>* list);

    // Internal: runs the failure hook. Answers the errno to fail with, or 0.
    static int CheckFailureHook(Call call, const char* path, const char* other);
};
