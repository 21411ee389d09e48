// CXInstalledLayout: where an installed program finds its other programs and its data.
//
// A program runs from one of two layouts. An application folder holds the executable with its "data"
// folder beside it: the build tree lays it out so, and so does a copy a program makes of itself. An
// installation follows the GNU layout under a prefix chosen when it is configured or installed
// (/usr, /usr/local, a home folder): the programs a user starts in <prefix>/<programs>, the helper
// programs they start in <prefix>/<helpers>, the data in <prefix>/<data>, the three folders below the
// prefix given by the build ("bin", "libexec/<package>", "share/<package>" by default). Nothing names
// the prefix itself: it is what is left of the executable's folder when its own folder of the layout
// is taken off, so an installed tree can be moved as a whole.
//
// The executable's folder decides, by its path alone (the executable's path is read from
// /proc/self/exe, links resolved): a folder that holds "data" is an application folder, whatever its
// name; one that ends in the programs' or the helpers' folder is an installation. Everything else is
// an application folder too, whose data is missing. Nothing here keeps state but the test seam.
#pragma once

#include "system/CXFilePath.h"

struct CXInstalledFolders {
    CXFilePath prefix;
    CXFilePath programs; // <prefix>/<programs>
    CXFilePath helpers;  // <prefix>/<helpers>
    CXFilePath data;     // <prefix>/<data>
};

// The folders of the installation the executable (an absolute path) belongs to; false, with the
// folders left empty, for an executable of an application folder.
[[nodiscard]] bool CXGetInstalledFolders(const CXFilePath& executable, CXInstalledFolders& folders);

// The folder of the running program's data files: <prefix>/<data> when it is installed, else "data"
// in its start-up folder (GetApplicationStartupDirectory).
CXFilePath CXGetApplicationDataFolder();

// Test seam: the three folders below the prefix instead of the build's; null restores the build's.
void CXSetInstalledLayoutForTesting(const char* programs, const char* helpers, const char* data);
