#include "patch/OrvaneKeptModes.h"

#include "platform/posix/CXPlatformGlue.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"

#include <cerrno>
#include <string>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The kernel's FAT (msdos, vfat) and exFAT drivers, which answer EPERM for a mode their mount cannot show.
constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;

// The three bits (read, write, execute) of mode for the class at shift (6 owner, 3 group, 0 others).
mode_t ClassBits(mode_t mode, int shift) { return (mode >> shift) & 7; }

// Which class of the asked mode would have been the user's: the owner's when this process makes the
// entries as them, else the others'.
int AskedShift() { return geteuid() == GetInvokingUserID() ? 6 : 0; }

// Which class of the entry is the user's.
int GivenShift(const struct stat& st)
{
    if (st.st_uid == GetInvokingUserID())
        return 6;
    return st.st_gid == GetInvokingGroupID() ? 3 : 0;
}

CXString Letters(mode_t bits)
{
    std::string text = "---";
    if (bits & 4)
        text[0] = 'r';
    if (bits & 2)
        text[1] = 'w';
    if (bits & 1)
        text[2] = 'x';
    return CXString(text.c_str());
}

} // namespace

bool OrvaneKeptModes::MeansNoModes(int error, const struct stat& st, int fd)
{
    if (error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP)
        return true;
    if (error != EPERM || (geteuid() != 0 && geteuid() != st.st_uid))
        return false;
    struct statfs fs;
    return fd >= 0 && fstatfs(fd, &fs) == 0 &&
           (static_cast<long>(fs.f_type) == kMsdosMagic || static_cast<long>(fs.f_type) == kExfatMagic);
}

bool OrvaneKeptModes::Serves(const struct stat& st, mode_t asked)
{
    const mode_t needed = ClassBits(asked, AskedShift());
    return (ClassBits(st.st_mode, GivenShift(st)) & needed) == needed;
}

CXString OrvaneKeptModes::NeededText(mode_t asked) { return Letters(ClassBits(asked, AskedShift())); }

CXString OrvaneKeptModes::GivenText(const struct stat& st) { return Letters(ClassBits(st.st_mode, GivenShift(st))); }

CXString OrvaneKeptModes::RefusalText(const CXFilePath& target, const CXFilePath& entry, const struct stat& st, mode_t asked)
{
    return CXLocalisedStringOr("$orvane_task_modes_not_kept",
                               "The disk of $1 cannot keep permissions: what it gives $2 ($3) is not what the product "
                               "needs there ($4). Choose a folder on another disk.",
                               CXShownName(target), CXShownName(entry), GivenText(st), NeededText(asked));
}

bool OrvaneKeptModes::KeepsNoModes(int folderFd)
{
    struct stat st;
    if (folderFd < 0 || fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode) || (geteuid() != 0 && geteuid() != st.st_uid))
        return false;
    // Through the descriptor's name in /proc: a folder held with O_PATH has no fchmod.
    const std::string held = "/proc/self/fd/" + std::to_string(folderFd);
    return chmod(held.c_str(), st.st_mode & 07777) != 0 && MeansNoModes(errno, st, folderFd);
}
