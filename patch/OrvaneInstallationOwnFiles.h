// OrvaneInstallationOwnFiles: whether a folder holds nothing but an installation's own files, the one
// rule by which the wizard decides whether a folder the user names takes the product itself, and by
// which an installation refuses, before it changes anything, a folder that holds anything else.
//
// An uninstallation removes its product's whole folder, so an installation goes only into a folder
// that is missing, empty, or holds what an earlier run of it left (finished, or cut short at any
// point). Its own files are what its operations leave behind: the destinations of its create-file,
// edit-file, move-file and create-folder operations with every folder above them, the list of what an
// uninstall removes ("uninstall.dat"), and anything in the patch's staging folder ("patcher-temp" at
// the top, which the next run clears). Only regular files and folders are own: a link or a special
// file is never one, whatever its name. Only entries are judged, never contents: whether a file holds
// what the operation expects is the pre-flight's own check of each operation.
#pragma once

#include "foundation/CXString.h"
#include "patch/PatchOperation.h"
#include "system/CXFilePath.h"

namespace OrvaneInstallationOwnFiles {

// The installation's list of what an uninstall removes, at the top of the product's folder.
inline constexpr const char* kUninstallListName = "uninstall.dat";
// The patch's staging folder at the top of the product's folder, cleared by the next run.
inline constexpr const char* kStagingFolderName = "patcher-temp";

// The first entry below the folder open at folderFd (its path relative to that folder) that is not
// the installation's own, without following any link; empty when there is none. "." when the folder
// cannot be read. folderFd stays open and unmoved.
CXString FindForeignEntry(int folderFd, const PatchOperationList& operations);

// Why an installation does not go into target, which holds foreign (FindForeignEntry's answer): the
// sentence of the installation's pre-flight and of the worker's check alike.
CXString DescribeForeignEntry(const CXFilePath& target, const CXString& foreign);

} // namespace OrvaneInstallationOwnFiles
