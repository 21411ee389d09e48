// The check that keeps a patch inside its target folder.
//
// The paths of a control file come from outside (a file or a web server), and a patch task often
// runs with administrator rights: a path such as "../../etc/x", "/etc/x" or "lib/x" where "lib" is a
// symbolic link to "/etc" would let a patch write, replace, read or delete files anywhere. The whole
// patch is therefore refused, before anything is changed, when a path of an operation
//  - is empty (or names the target itself) while the command needs it: the destination of every
//    command, the source of edit-file and move-file;
//  - is absolute, holds a ".." element or a NUL byte, or is longer than the system's path limit;
//  - would, resolved on disk through the symbolic links that exist now, end outside the target or at
//    the target itself. A link that stays inside the target is fine.
// A path that a command does not need may be empty; when given, it is checked all the same.
//
// What it does not do: it judges the disk as it is when called, and changes nothing and opens no file.
// A link made afterwards is not seen here; it cannot lead the task out of the target all the same:
// every change the task then makes in the target (creating, writing, renaming, linking, deleting,
// making folders, setting modes, and the uninstall's deletions) goes through the target folder held
// open (CXConfinedFolder), which resolves each path beneath it without following any link. An
// operation that meets a link on its way, or would leave the target, fails with the text below
// (DescribeTargetRefusal) and the task rolls back.
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "patch/PatchOperation.h"
#include "system/CXConfinedFolder.h"
#include "system/CXFilePath.h"

// OK when every operation keeps inside target; AccessDenied with the reason in detail (the first
// offending operation, its command, which path and why) otherwise. With an empty or missing target
// only the texts are judged (nothing on disk can lie under a folder that does not exist).
// offending, when given, gets the refused path as the user knows it (below the target, or as written
// when absolute), or the target itself when that cannot be judged. unusableName, when given, tells
// a path that is no name a file can have (empty, a NUL byte, past the path or name limit) from one
// that leads out of the target.
[[nodiscard]] CXResultCode CheckPatchOperationPaths(const CXFilePath& target, const PatchOperationList& operations,
                                                    CXString& detail, CXFilePath* offending = nullptr,
                                                    bool* unusableName = nullptr);

// What the user reads of a refused patch path: one sentence in the texts' language naming it and why
// (no name a file can have, or a way out of the chosen folder).
CXString DescribePatchPathRefusalForUser(const CXFilePath& path, bool unusableName = false);

// The failure detail of a step whose path the held target folder refused: "<step>> the path '<path>'
// <why>; the patch is refused", where why says what was met: "leads out of the target folder through
// a symbolic link", "is a file with a second name (a hard link)", "lies on another file system than
// the target folder (a mount)" or "no longer holds the file the patch made there".
CXString DescribeTargetRefusal(const char* step, const char* path,
                               CXConfinedFolder::Refusal why = CXConfinedFolder::Refusal::Link);
// The same refusal as the user reads it: what was met at path, in one sentence of the texts' language.
CXString DescribeTargetRefusalForUser(const CXFilePath& path, CXConfinedFolder::Refusal why);

// One path relative to target. OK, or AccessDenied with the reason (without the path) in reason.
[[nodiscard]] CXResultCode CheckPatchPathInsideTarget(const CXFilePath& target, const CXFilePath& path,
                                                      CXString& reason);
