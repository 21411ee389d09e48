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
// anchor file named, holds it as a regular file; an uninstallation also takes a folder that carries
// the mark of an earlier uninstallation (IsPartlyRemoved), so that running it again finishes it.
//
// Used by the patch and uninstall tasks (OrvaneTask::SetTaskFolder, and SetTaskFilepath, which opens
// with the rules of Use::Any) and by whoever hands a task its target.
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "system/CXConfinedFolder.h"
#include "system/CXFilePath.h"

#include <string>
#include <sys/types.h>
#include <vector>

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
    // just before the folder itself: what proves a half-removed folder to be the product once its
    // anchor file and list are gone.
    static constexpr const char* kRemovalMarkName = "patcher-uninstalling";
    // Whether the open folder carries the mark of an uninstallation that began on it (a regular file).
    // An empty folder carries none: it is taken as the product's only when something of the product's
    // names it (OrvaneRootRules::IsPartlyRemoved), never by itself.
    static bool IsPartlyRemoved(int folderFd);
    // The same for the folder at path (false when none is there).
    static bool IsPartlyRemoved(const CXFilePath& folder);
    // The mark carried by the folder itself, an extended attribute of the administrator's own
    // namespace, which nobody but root can set, change or even see. An uninstallation run as root sets
    // it beside the mark file: a folder cannot be removed while it holds a file, so between the
    // removal of the mark file and of the folder only the attribute still says whose the empty
    // folder is (OrvaneRootRules::IsPartlyRemoved). A file system without such attributes keeps none.
    static constexpr const char* kRemovalMarkAttribute = "trusted.patcher-uninstalling";
    // Sets the attribute on the open folder (also when it is there already).
    [[nodiscard]] static CXResultCode SetRemovalAttribute(int folderFd);
    // Whether the open folder carries it (false for anyone but root).
    static bool CarriesRemovalAttribute(int folderFd);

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

    // Removes the target folder with everything in it: its entries through its own descriptor (never
    // into another mount), then the folder itself from the folder above, only when the name there
    // still is this very folder (device and inode). A target that is a link is removed as a link.
    // NodeBusy when the name now holds something else, which is left. Run by root, only entries of
    // root and of the target folder's owner are removed: any other stays with all it holds, its path
    // added to left (when given), and the target stays around it (NodeBusy). An entry named last (one
    // name directly in the target) goes only once everything else is gone, just before the folder.
    [[nodiscard]] CXResultCode RemoveTarget(std::vector<std::string>* left = nullptr, const char* last = nullptr);

private:
    // The target's path relative to Above().
    std::string Below() const;

    CXFilePath m_path;
    CXConfinedFolder m_target;
    CXConfinedFolder m_above;
};
