// OrvaneTargetFolder: the folder a patch, an installation or an uninstallation works on, opened once
// with no symbolic link anywhere on its path and checked on what was opened, never by name again.
//
// Open walks up from the target to the nearest folder that exists (the folder that holds the target
// when the target exists), opens that one from "/" without following any link
// (CXConfinedFolder::OpenWithoutLinks), then reaches the target below it the same way. Both stay
// open: the tasks work through Target() and make a missing target's folders, or remove the target
// itself, through Above(). A link renamed into the path later changes nothing of what is held.
// A run without administrator rights first resolves the links in the folders above the target (a
// user's games folder on another disk), as the user could follow them anyway; root follows none.
//
// What is checked, on the descriptors (see OrvaneTargetRules): the target is a folder (a link at its
// name is refused); as root, with a user named, the target (or, when it is missing, the folder
// above it) belongs to root or to that user; for an installation the target is missing or a folder
// (what it may hold is the installation's own check: OrvaneTask_ApplyFilePatches::SetInstallation,
// nothing but the product's own files); for a patch or an uninstallation the target exists and, with an
// anchor file named, holds it as a regular file; an uninstallation also takes a folder whose removal
// began (IsPartlyRemoved), so that running it again finishes it.
//
// Used by the patch and uninstall tasks (OrvaneTask::SetTaskFolder, and SetTaskFilepath, which opens
// with the rules of Use::Any) and by whoever hands a task its target.
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "system/CXConfinedFolder.h"
#include "system/CXFilePath.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class CXScopedFileIdentity;

struct OrvaneTargetRules {
    enum class Use {
        // No check beyond the path: the target may be missing (the tasks' own opening by path).
        Any,
        // The target is missing or a folder (its contents are the installation's to judge).
        Installation,
        // The target exists (and holds the anchor file, when one is named).
        Patch,
        Uninstall,
    };
    Use use = Use::Any;
    // Relative to the target; empty: not checked.
    CXFilePath anchorFile;
    // For a process that runs as root: whom the target (or the folder above a missing one) may belong
    // to besides root; -1: not checked.
    uid_t user = static_cast<uid_t>(-1);
};

class OrvaneTargetFolder {
public:
    // The mark an uninstallation makes in the target before it deletes anything and removes last,
    // just before the folder itself: what keeps a half-removed folder recognisable once its anchor
    // file and list are gone.
    static constexpr const char* kRemovalMarkName = "patcher-uninstalling";
    // Whether the open folder, whose path is path, is one an uninstallation began on: the one rule
    // every road asks (the tasks, root's rules, the wizard's pages).
    //  - Run by root: root's own note names the path (OrvaneRemovalRecord), and the folder carries the
    //    mark or is empty, as it does at every moment of root's uninstallation after the note. The
    //    mark is anyone's to make (or to move there): by itself it counts for nothing.
    //  - Run by a user: the folder carries the mark (the user's own uninstallation, where a false
    //    mark harms nobody but its maker), or it is empty and namedByOurs (something of ours names
    //    it: the menu entry the caller found for it). An empty folder alone is nobody's product.
    static bool IsPartlyRemoved(int folderFd, const CXFilePath& path, bool namedByOurs);
    // The same for the folder at path (absolute), opened without following a link at its name.
    static bool IsPartlyRemoved(const CXFilePath& folder, bool namedByOurs);
    // Whether the open folder holds the mark as a regular file.
    static bool CarriesRemovalMark(int folderFd);
    // Whether the open folder holds nothing.
    static bool IsEmptyFolder(int folderFd);
    // Run by root, for an open folder that belongs to a user: that user's file identity on the calling
    // thread for as long as the answer lives, so that what root removes there it removes with the
    // user's rights. Null (nothing to take) for root's own folder and in a process that is not root.
    // held answers false when the identity was needed and could not be taken: remove nothing then.
    static std::unique_ptr<CXScopedFileIdentity> TakeFolderOwnersIdentity(int folderFd, bool& held);

    OrvaneTargetFolder() = default;
    OrvaneTargetFolder(const OrvaneTargetFolder&) = delete;
    OrvaneTargetFolder& operator=(const OrvaneTargetFolder&) = delete;

    // Opens and checks target (absolute; "." folded, no ".."). OK with the target held, or, for an
    // installation or Use::Any, with only the folder above held when the target is missing.
    // AccessDenied when a link is met on the way (or at the target's name) or a check fails;
    // NotFound when a target that must exist does not; WrongFormat when it is not a folder. reason
    // says why in one line (for the log) on any failure. With a link at the target's own name,
    // AccessDenied leaves Above() open (and Target() closed), so that RemoveTarget removes the link
    // alone; after any other failure nothing is held.
    [[nodiscard]] CXResultCode Open(const CXFilePath& target, const OrvaneTargetRules& rules, CXString& reason);
    // Holds second descriptors of what other holds.
    [[nodiscard]] CXResultCode OpenCopyOf(const OrvaneTargetFolder& other);
    void Close();

    // The target as given (folded, without trailing '/'); empty until Open succeeded.
    const CXFilePath& GetPath() const { return m_path; }
    // The target, open when it exists.
    CXConfinedFolder& Target() { return m_target; }
    // The nearest folder above the target that existed when it was opened: the target's own folder
    // when the target exists.
    CXConfinedFolder& Above() { return m_above; }
    // Opens the target below Above() when it was missing and has been made since; true when open.
    bool ReachTarget();
    // Whether the target's name in Above() still holds the very folder Target() holds (device and
    // inode, the name looked at without following a link). False once it was moved away or another
    // was put at its name, and when either is not open. It costs one look at the name (fstatat); only
    // where the calling identity may not search the folder above does it read both descriptors' places
    // from /proc instead.
    bool IsAtItsName();

    // Removes the target folder with everything in it: its entries through its own descriptor (never
    // into another mount), then the folder itself from the folder above, only while the name there
    // still is this very folder (IsAtItsName, asked before the removal and after it; before each entry
    // goes, it is asked whenever a move of the folder can have happened since it was last asked, as a
    // watch of the folder held (CXFolderMoveWatch) says without a system call, and at least every
    // kLookEvery entries; without the watch, before each entry). A target that is a link is removed as
    // a link. NodeBusy when the name now holds something else,
    // which is left, or the folder was moved away, which is left where it went with what it still
    // holds (at most the one entry that was going as it moved is gone); replaced (when given) then
    // says so, as nothing but a new removal of what is at the name now can end it: trying again
    // removes nothing. Run by root, only entries of
    // root and of the target folder's owner are removed: any other stays with all it holds, its path
    // added to left (when given), and the target stays around it (NodeBusy). Run by root in a folder
    // of a user's (the target's contents, or the target itself from a folder above that is a user's),
    // the removal runs with that user's file identity (CXScopedFileIdentity): it removes nothing that
    // user could not. An entry named last (one name directly in the target) goes only once everything
    // else is gone, just before the folder.
    [[nodiscard]] CXResultCode RemoveTarget(std::vector<std::string>* left = nullptr, const char* last = nullptr,
                                            bool* replaced = nullptr);

private:
    // The removal looks at the target's name at least once in this many entries.
    static constexpr int kLookEvery = 256;
    // The target's path relative to Above(), worked out once as the target is opened: m_below.
    std::string PathBelowAbove() const;

    CXFilePath m_path;
    std::string m_below;
    CXConfinedFolder m_target;
    CXConfinedFolder m_above;
};
