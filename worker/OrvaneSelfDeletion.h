// OrvaneSelfDeletion: "--selfdeleteonexit". At the end of the program it deletes the program's own
// application folder: the folder that holds the running executable and its "data" folder.
//
// The folder is deleted only when it is really this program's application folder and nothing else:
// its real path (no link anywhere in it) is absent of "/" and of the user's home folder; the
// executable in it is a plain file and "data" a real folder (not links); and every other entry's name
// begins with '.'. Otherwise nothing at all is deleted. Then the "data" folder goes with its contents
// (links inside it are removed as links, never followed), the executable goes, and the folder itself
// is removed with a plain folder removal, which leaves it in place while the dot-named entries
// remain.
//
// Nothing is reported: the program is ending. Main thread, at the very end of the process.
#pragma once

#include "system/CXFilePath.h"

class OrvaneSelfDeletion {
public:
    OrvaneSelfDeletion() = delete;

    // Deletes the application folder of the executable at this path (normally the running one);
    // answers whether the check passed and the deletion was attempted.
    static bool DeleteApplicationFolder(const CXFilePath& executable);
};
