// CXFileFacts: the facts of one entry as the kernel tells them, without following a link, with the
// mount it lies on. The tree removal and the confined folder both judge by them whether an entry is
// still on the file system (and the mount) they started on.
#pragma once

#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

// The file system an entry lies on: its device and, where the kernel tells it, its mount (a bind mount
// of a folder of the same file system has the same device, but a mount of its own).
struct CXFileMount {
    dev_t device = 0;
    uint64_t id = 0;
    bool hasId = false;
    // The same device, and the same mount where both sides know theirs.
    bool operator==(const CXFileMount& other) const
    {
        return device == other.device && (!hasId || !other.hasId || id == other.id);
    }
};

// The facts of the entry name in folderFd (name "": of what folderFd itself holds) without following a
// link or starting an automount, and the mount it lies on: type and mode, device, inode, link count,
// owner, group and size (every other field is 0). Without statx (an old kernel) they come from fstatat
// and the mount is the device alone. False with errno set when the entry cannot be read.
bool CXFileFactsAt(int folderFd, const char* name, struct stat& st, CXFileMount& mount);
