// OrvaneRemovalRecord: root's own note of each uninstall it began, kept until the folder is gone, so
// that root takes a half-removed folder for the product on nothing a user can make.
//
// An uninstall takes the product's own files away first, so a run killed half-way leaves a folder
// that holds neither the anchor file nor the list; run again, it must still be taken for the product.
// A file in the folder cannot prove that to root: whoever may write the folder can put one there (or
// move a file of root's there). So root's uninstall notes the folder's path here before it removes
// anything, and takes the note away only once the folder is gone. The note lies below root's own
// home (the password database's, never HOME): each folder from that home down to the note is root's
// alone, checked on what was opened, and the note is a regular file of root's with one name. It
// names the folder by its path, the one identity every file system keeps across a remount (FAT and
// exFAT give a folder a new inode number each time it is read in; a removable disk may come back
// under another device number), and a power loss is the usual way an uninstall is cut short.
//
// What a note proves is only that root's uninstall began on that path: the rules that take it
// (OrvaneTargetFolder::IsPartlyRemoved) ask the folder there to carry the uninstall's mark or to be
// empty, and root's rules ask that nobody but root and the user it acts for may change the folder
// or any folder above it; whatever stands at the path in a folder of that user's is then removed with
// that user's rights (OrvaneTargetFolder::RemoveTarget), so that a folder the user put there in the
// product's place gives root nothing to remove that the user could not.
//
// Root only: another process can neither write nor read the notes (Names answers false for it).
// A note that cannot be made is a failure the uninstall stops on before it removes anything.
#pragma once

#include "foundation/CXResultCode.h"
#include "system/CXFilePath.h"

class OrvaneRemovalRecord {
public:
    OrvaneRemovalRecord() = delete;

    // Where the notes are kept, below root's own home.
    static constexpr const char* kFolderBelowHome = ".local/state/orvane-patcher/removals";

    // Notes, durably (the note and its folder synced), that an uninstall begins on the folder at path
    // (absolute, folded); a note of the same path is replaced. The folders below root's home are made
    // (mode 0700) as needed. AccessDenied when root's home or a folder below it is not root's alone
    // (or is a link), or the process is not root; otherwise the failure of the file system, with the
    // errno value of the call that failed in cause (when given; 0 when none is known), which the
    // result code folds together with others (a full disk and a broken one).
    [[nodiscard]] static CXResultCode Note(const CXFilePath& folder, int* cause = nullptr);
    // Whether root's note names the folder at path. False for a process that is not root, and for any
    // note that is not a regular file of root's alone with one name, in folders of root's alone.
    static bool Names(const CXFilePath& folder);
    // Takes the note of that path away (none there is no failure), durably.
    static void Forget(const CXFilePath& folder);
    // The folder of the notes: root's own home joined with kFolderBelowHome; empty without a home.
    static CXFilePath GetFolderPath();
};
