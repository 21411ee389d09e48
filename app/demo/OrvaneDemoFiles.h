// File helpers shared by the demo's build tool and its web service (development tools, not the program).
#pragma once

#include "foundation/CXString.h"
#include "system/CXApplicationFolders.h"
#include "system/CXFilePath.h"

#include <string>
#include <sys/stat.h>

// A whole regular file; false when it cannot be read whole (an empty file reads as empty).
inline bool OrvaneDemoReadWholeFile(const std::string& path, CXString& bytes)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    bytes = CXStringReadFromFilePath(CXFilePath(path.c_str()));
    return static_cast<unsigned long long>(st.st_size) == bytes.GetLength();
}
