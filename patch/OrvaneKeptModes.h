// OrvaneKeptModes: what the work does on a file system that keeps no modes. FAT through FUSE answers
// chmod with ENOSYS, other such file systems with EOPNOTSUPP, and the kernel's FAT and exFAT drivers with
// EPERM for a mode their mount cannot show: such a disk shows every entry with the mode its mount
// gives, whatever was asked. Where that mode already gives the user the product is for everything
// the product asks for them, the work goes on without setting it; where it does not, no retry can
// mend it: the pre-flight refuses the target before anything is written (it probes the folder the
// work writes in), and an entry met later fails its operation without the retry question, so the
// rollback takes what was made.
//
// What is judged is the user the product is for (the invoking user): the bits of the asked mode that
// would have been theirs (the owner's when this process works as them, else the others'), against
// the bits the entry gives them (the owner's when the entry shows as theirs, the group's when it
// shows in their group, else the others'). Bits for anybody else are not judged: root's road
// already refuses a place that others may change.
//
// Not guaranteed: the pre-flight judges new entries by the mode the folder shows; a mount that gives
// files another mode than folders is judged again at each entry.
#pragma once

#include "foundation/CXString.h"
#include "system/CXFilePath.h"

#include <sys/stat.h>
#include <sys/types.h>

class OrvaneKeptModes {
public:
    OrvaneKeptModes() = delete;

    // Whether chmod's error, on the entry with facts st (on the file system of fd), says that the file
    // system keeps no modes rather than that the caller may not change them: ENOSYS, EOPNOTSUPP and
    // ENOTSUP always; EPERM only on a kernel FAT or exFAT file system and from the entry's owner or
    // root (anybody else's EPERM, an immutable entry's included, is a rights problem).
    static bool MeansNoModes(int error, const struct stat& st, int fd);
    // Whether the entry (st) gives the user the product is for every permission the asked mode would
    // have given them (see above).
    static bool Serves(const struct stat& st, mode_t asked);
    // What the asked mode would give that user, as the nine letters of "ls" for their class alone
    // ("r-x"), and what the entry gives them.
    static CXString NeededText(mode_t asked);
    static CXString GivenText(const struct stat& st);
    // Why the target cannot take the product: the disk of target keeps no modes, and what it gives
    // entry (st) is not what the asked mode needs.
    static CXString RefusalText(const CXFilePath& target, const CXFilePath& entry, const struct stat& st, mode_t asked);
    // Sets the mode the folder open at fd (any open mode, O_PATH too) already has, which changes
    // nothing where modes are kept; answers whether the file system refused it as one that keeps
    // none. Asked only where the caller owns the folder or is root (anybody else's refusal would say
    // nothing of the disk).
    static bool KeepsNoModes(int folderFd);
};
