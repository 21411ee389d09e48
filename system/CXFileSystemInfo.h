// CXFileSystemInfo: one mounted volume as the system lists it: where it is mounted, whether it can be
// written, removed and unmounted, its file-system type and names, and its total and free bytes. A
// plain value: copies share the strings. It is a snapshot taken when the list was made; nothing keeps
// it current. A fact the system does not give is 0, false or empty.
#pragma once

#include "foundation/CXString.h"
#include "system/CXFilePath.h"

#include <cstdint>

class CXFileSystemInfo {
public:
    CXFilePath m_mountPath;
    bool m_writable = false;
    bool m_removable = false;
    bool m_unmountable = false;
    CXString m_type;
    CXString m_displayName;
    CXString m_description;
    uint64_t m_totalBytes = 0;
    uint64_t m_freeBytes = 0;
};
