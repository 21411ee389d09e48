// CXConfinedFolder: a folder held open, below which every file operation stays.
//
// A program that works inside a folder that others can write (a product folder with a subfolder open
// to every user, worked on with administrator rights) cannot trust a check made by name: between the
// check and the act, a folder on the way can be swapped for a symbolic link that leads anywhere. This
// class opens the folder once and resolves every later path from that descriptor: the folders on the
// way with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), or, on a kernel without openat2 (before
// Linux 5.6), one element at a time with O_NOFOLLOW; the last element with the *at calls (renameat,
// unlinkat, linkat, mkdirat, openat with O_NOFOLLOW, fchmodat and fchownat with AT_SYMLINK_NOFOLLOW)
// relative to the descriptor of the folder that holds it.
//
// Guarantees:
//  - No operation acts on anything outside the folder, whatever is renamed or linked meanwhile. A path
//    whose folders on the way hold a symbolic link, or that is absolute elsewhere or holds "..", is
//    refused with AccessDenied and WasRefused() true, with nothing changed. A link as the last element
//    is acted on as a link (renamed, linked, deleted) and never followed: opening it or setting its
//    mode is refused the same way.
//  - Paths are relative to the folder, or texts that begin with the folder's path as opened
//    (GetPath()) followed by '/'; either way they are shown to the file-system failure seam
//    (CXFileSystem::SetFailureHookForTesting) as absolute texts, with the same calls as the
//    path-based operations of CXFileSystem.
//  - With SetOwnerForCreated, every folder and file this object creates is given that owner and group
//    at once, on what was just made and without following a link (fchownat with
//    AT_SYMLINK_NOFOLLOW relative to the folder that holds it, fchown on a created file's descriptor);
//    when that fails, what was made is removed again and the creation fails.
//
//  - A path that ends in "/" or "/." names a folder: a file or a link there is refused
//    (WrongFormat, AccessDenied), nothing done.
//  - OpenFile opens only a regular file, never waiting (O_NONBLOCK): a FIFO, a device or a socket is
//    refused (WrongFormat). SetMode and SetOwner act on the entry held open, never by name. For
//    root, OpenFile, SetMode and SetOwner refuse a file with a second name (st_nlink > 1: a planted
//    hard link may be the second name of a file of somebody else).
//  - Every path stays on the folder's own file system: a folder on the way, or a file or folder
//    opened or changed, that lies on another (a mount below the folder) is refused
//    (RESOLVE_NO_XDEV, and the same check in the walk). Removing a mounted folder fails as the
//    kernel answers it (busy).
//  - A refusal says why (GetFirstRefusal): a link or "..", a second name, another file system, or
//    (RenameMade) a name that no longer holds the file that was made.
//
// What it does not do: Open opens the folder itself through the path as given (a link in it is
// followed, as the user named it; OpenWithoutLinks refuses a link anywhere on the path); it judges
// nothing above the folder. Reading a file's bytes is up
// to the caller, from the descriptor OpenFile answers. One thread at a time: WasRefused describes the
// last operation of this object.
#pragma once

#include "foundation/CXResultCode.h"
#include "system/CXFilePath.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class CXConfinedFolder {
public:
    // How the folders on the way are resolved. Automatic: openat2, and the walk once the kernel (or a
    // system-call filter) has answered that it lacks openat2.
    enum class Resolver { Automatic, Openat2, Walk };
    // Why a path was refused.
    enum class Refusal {
        None,
        // A symbolic link on the way or at the name, or a path that leaves the folder.
        Link,
        // For root: a file with a second name (a hard link).
        SecondName,
        // A mount: the entry lies on another file system than the folder.
        OtherFileSystem,
        // The name no longer holds the file that was made there (RenameMade).
        NotTheFileMade,
    };

    CXConfinedFolder() = default;
    ~CXConfinedFolder();
    CXConfinedFolder(const CXConfinedFolder&) = delete;
    CXConfinedFolder& operator=(const CXConfinedFolder&) = delete;

    // Opens folder (without trailing '/'; best absolute) and keeps it open until Close. With
    // refuseLinkAtEnd, a link as the folder's own last element is refused (AccessDenied, WasRefused).
    // NotFound when nothing is there, WrongFormat for something else than a folder.
    [[nodiscard]] CXResultCode Open(const CXFilePath& folder, bool refuseLinkAtEnd = false);
    // Opens an absolute folder with no link anywhere on its path, from "/" (openat2 with
    // RESOLVE_NO_SYMLINKS, or the walk): a link as any element, the last too, is refused
    // (AccessDenied, WasRefused), and so is "..". NotFound, WrongFormat as Open. What is opened is
    // the folder that was at that path, whatever is renamed or linked later.
    [[nodiscard]] CXResultCode OpenWithoutLinks(const CXFilePath& folder);
    // Holds a second descriptor of the folder other holds, under the same path.
    [[nodiscard]] CXResultCode OpenCopyOf(const CXConfinedFolder& other);
    // The same from another object's descriptor and path, taken while that object was at rest: for
    // a thread of its own, which must not touch the other object while its owner works with it.
    [[nodiscard]] CXResultCode OpenCopyOf(int folderFd, const CXFilePath& path);
    // Holds the folder at path below base, reached as base reaches its entries (no link followed, a
    // link as the last element refused).
    [[nodiscard]] CXResultCode OpenBelow(CXConfinedFolder& base, const char* path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // The folder's descriptor (O_RDONLY | O_DIRECTORY), -1 when closed. Stays this object's.
    int GetDescriptor() const { return m_fd; }
    const CXFilePath& GetPath() const { return m_path; }
    // Whether st (of a name looked at without following a link) is of the very folder held: its
    // device and inode as opened. The inode of a folder held open is never given to another.
    bool Holds(const struct stat& st) const { return m_fd >= 0 && st.st_dev == m_device && st.st_ino == m_inode; }

    // Every folder and file made from now on gets this owner and group (-1 leaves one as made).
    void SetOwnerForCreated(uid_t owner, gid_t group);
    // The owner and group that entries made by root in a folder with these facts should get, so they
    // stay that folder's owner's: true (and the two set) when this process runs as root and the folder
    // belongs to another user; false for a root-owned folder and for a process that is not root.
    static bool GetOwnerToHandOver(const struct stat& folder, uid_t& owner, gid_t& group);

    // ---- Operations on an entry below the folder ----
    // The entry's facts, without following a link at it; NotFound when it (or a folder on the way)
    // is missing.
    [[nodiscard]] CXResultCode Stat(const char* path, struct stat& st);
    // True when something is there (a dangling link too); a refused path counts as there.
    bool Exists(const char* path);
    // openat(flags | O_NOFOLLOW | O_CLOEXEC, mode) on the entry: a link there is refused. fd is the
    // caller's to close (-1 on failure). The failure seam sees a creation (O_CREAT) as Create; a file
    // made exclusively (O_CREAT | O_EXCL) gets the owner of SetOwnerForCreated.
    [[nodiscard]] CXResultCode OpenFile(const char* path, int flags, mode_t mode, int& fd);
    // The folder itself with an empty path or "."; O_RDONLY | O_DIRECTORY, the caller's to close.
    [[nodiscard]] CXResultCode OpenFolder(const char* path, int& fd);
    // One folder; DuplicateNode when the name is taken.
    [[nodiscard]] CXResultCode MakeFolder(const char* path, mode_t mode);
    // renameat(from, to): replaces what stands at to the way rename does.
    [[nodiscard]] CXResultCode Rename(const char* to, const char* from);
    // The same for a file this process made and still knows by its facts (made: fstat of the
    // descriptor it made it on): refused (NotTheFileMade) when from now holds another file.
    [[nodiscard]] CXResultCode RenameMade(const char* to, const char* from, const struct stat& made);
    // A second name to for the entry at from (a link gets a second name itself). The seam sees the
    // creation of to.
    [[nodiscard]] CXResultCode Link(const char* to, const char* from);
    // A file or a link (as a link) is unlinked, an empty folder removed; NotFound when nothing is there.
    [[nodiscard]] CXResultCode Delete(const char* path);
    // The entry with everything below it (see CXFileSystem::DeleteTree).
    [[nodiscard]] CXResultCode DeleteTree(const char* path);
    // The mode bits of the entry; a link is refused (its target is not changed).
    [[nodiscard]] CXResultCode SetMode(const char* path, mode_t mode);
    // The entry's owner and group (-1 leaves one), of a link itself.
    [[nodiscard]] CXResultCode SetOwner(const char* path, uid_t owner, gid_t group);

    // True when the last operation failed because its path would leave the folder or meets a link.
    bool WasRefused() const { return m_refused; }
    // The errno value the system answered the last operation's failure, 0 when it succeeded or failed
    // by this class's own judging: the cause to name, which the result code may fold with others.
    int GetLastError() const { return m_lastError; }
    // The path (as shown) of the first operation refused so, since Open or ForgetRefusals; empty
    // when none was.
    const std::string& GetFirstRefusedPath() const { return m_firstRefused; }
    // Why that path was refused; None when none was.
    Refusal GetFirstRefusal() const { return m_firstRefused.empty() ? Refusal::None : m_firstRefusal; }
    void ForgetRefusals() { m_firstRefused.clear(); }
    // Which resolver every object uses; Automatic restores the normal choice (and forgets that the
    // kernel lacked openat2).
    static void SetResolverForTesting(Resolver resolver);

private:
    // The absolute text under which a path below the folder is shown.
    std::string Shown(const char* path) const;
    // The folder that holds a path's last element, and that element.
    struct Place {
        int fd = -1;
        bool owned = false;
        std::string name;
        std::string shown;
        // The path ended in "/" or "/.": only a folder may be there.
        bool folderOnly = false;
        ~Place();
    };
    // Finds the place of path; a failure is answered (and m_refused set for a refusal).
    CXResultCode Locate(const char* path, Place& place);
    // Both places of a two-path operation (rename, link), the source first.
    CXResultCode LocateBoth(const char* from, Place& source, const char* to, Place& destination);
    CXResultCode ResolveFolders(const std::string& folders, Place& place);
    CXResultCode Fail(int error);
    // The result code of a failed call, the errno value kept for GetLastError.
    CXResultCode FailedWith(int error);
    CXResultCode Failed(CXResultCode result, int error);
    CXResultCode Refuse(Refusal why = Refusal::Link);
    // Takes the device, inode and mount of the folder just opened (m_fd); false when they cannot be read.
    bool TakeDevice();
    // The facts of what fd holds; true when it lies on the folder's own file system and mount.
    bool OnOwnFileSystem(int fd, struct stat& st) const;
    // OpenFolder; with sameFileSystem, a folder of another file system at the last element is refused.
    CXResultCode OpenFolderAt(const char* path, int& fd, bool sameFileSystem);
    // The entry at place held open (O_PATH) for a change of its mode or owner: a link is refused, so
    // is anything but a regular file or a folder, and, for root, a file with a second name.
    CXResultCode OpenEntryToChange(Place& place, int& fd);
    // Gives a just-made entry to the owner set by SetOwnerForCreated; 0 or the errno.
    int HandOver(int folderFd, const char* name);

    int m_fd = -1;
    // The file system of the folder: nothing below it on another is reached.
    dev_t m_device = 0;
    ino_t m_inode = 0;
    uint64_t m_mountId = 0;
    bool m_hasMountId = false;
    CXFilePath m_path;
    bool m_refused = false;
    int m_lastError = 0;
    // The shown path of the operation under way, and of the first refused one.
    std::string m_current;
    std::string m_firstRefused;
    Refusal m_firstRefusal = Refusal::None;
    bool m_handOver = false;
    uid_t m_owner = static_cast<uid_t>(-1);
    gid_t m_group = static_cast<gid_t>(-1);
};
