// OrvaneInstallationFolder: which folder an installation goes into, and whether a folder that is
// already there may take it.
//
// An uninstallation removes its product's whole folder, so an installation only ever goes into a
// folder it makes itself, or into one holding nothing but the product's own files (an earlier,
// interrupted installation, which it completes). A folder given for an installation that holds
// anything else (or an empty folder of another name than the product's, such as a user's games
// folder) is the folder that receives the product: the installation makes its own folder inside.
//
// What counts as the product's own is OrvaneInstallationOwnFiles' rule, the one the installation
// itself applies before it starts: a folder kept here is never refused after Install.
#pragma once

#include "foundation/CXString.h"
#include "patch/PatchOperation.h"
#include "system/CXFilePath.h"

namespace OrvaneInstallationFolder {

// The operations of a built-in installation's control file (a "file:" address); an empty list when
// the address is not a local file or cannot be read, so that only an empty folder counts as the
// product's.
PatchOperationList ReadOperations(const CXString& controlURI);

// The first entry below folder (its path relative to folder) that is not the product's own
// (OrvaneInstallationOwnFiles::FindForeignEntry); empty when there is none, or when folder is missing;
// "." when folder is a link, not a folder, or cannot be looked at or into. In the last case error,
// when given, is set to the errno of the look that failed (a folder above that may not be searched,
// a folder that may not be read): nothing need be there. Otherwise it is set to 0.
CXString FindForeignEntry(const CXFilePath& folder, const PatchOperationList& operations, int* error = nullptr);

// What the user reads of a folder that could not be looked at or into, with the system's cause. In
// the administrator's window, a folder the user may not look into is root's half's to judge: what
// the worker's own check says of it (empty: it is taken), when root's half answers.
CXString DescribeLookFailure(const CXFilePath& folder, int error);

// The installation's target for a folder the user named: the folder itself when it is missing, is not
// a folder, cannot be looked into, or holds nothing but the product's own files (an empty one only
// under the product's own folder name, or when an installation of the product made it: see
// WasMadeByAnInstallation); otherwise a new folder folderName inside it.
CXFilePath GetTargetForGivenFolder(const CXFilePath& given, const CXString& folderName,
                                   const PatchOperationList& operations, const CXString& bundleId = CXString());

// An installation into a folder that is missing makes it, and a road killed just after that leaves it
// empty: nothing in the folder then tells it from an empty folder the user made, which receives the
// product's own folder. So the road notes the folder it made among the product's records (the
// settings file of the bundle id, with the invoking user's rights), and the note goes once the road's
// work is done or the folder is gone again. The note is an entry of its own beside the records (kept
// under the folder's path joined with kMadeNoteName): a record of the folder itself would make it a
// finished installation.
//
// A note names the very folder the road made (its device and inode), and counts only for that folder
// at the path: one the user made there later, after a road cut short before it made its own (or after
// its folder went), is the user's. So the note is written once the folder exists: MakeTarget makes the
// folder under a name of its own beside the target, notes it, and only then puts it at the target's
// name, so that at no moment is a folder the road made there without its note; a road whose folder
// another process makes (root's worker, the work run as root) notes it at its end with NoteTargetMade.
inline constexpr const char* kMadeNoteName = "patcher-installing";
// Makes target, which is missing, for an installation of the product, noted as above (with the
// invoking user's rights, the folder's mode 0777 less the umask, as the installation makes a folder).
// False when target was not made (the road goes on: the work makes it, and the note only keeps a
// re-run in the same folder); nothing of the attempt is left then. A folder an earlier attempt left
// under the name of its own, killed before it was put in place, is taken away first.
bool MakeTarget(const CXString& bundleId, const CXFilePath& target);
// Notes the folder now at target (a folder, not a link) as the one this road made: for a road whose
// folder was made by another process, once that process has ended. False when it could not be noted.
bool NoteTargetMade(const CXString& bundleId, const CXFilePath& target);
// Whether an installation of the product made the folder now at target and did not end there: a note
// names that very folder. Read without changing anything.
bool WasMadeByAnInstallation(const CXString& bundleId, const CXFilePath& target);
// Takes the note of target away (none there is the usual case).
void ForgetInstallation(const CXString& bundleId, const CXFilePath& target);
// For a road that made target itself (MakeTarget) and failed: removes target when it is
// still the folder its note names and empty, and the note with it, as the work's rollback removes a
// folder the work made. False when target stays (something is in it, or it is another folder).
bool TakeBackTarget(const CXString& bundleId, const CXFilePath& target);

} // namespace OrvaneInstallationFolder
