/*
 * Asks statx first because it can report the mount as well as the device, and falls back to
 * fstatat where statx cannot serve.
 */
#include "system/CXFileFacts.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sysmacros.h>

bool CXFileFactsAt(int folderFd, const char* name, struct stat& st, CXFileMount& mount)
{
    struct statx sx;
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (statx(folderFd, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx) == 0) {
        st = {};
        st.st_mode = sx.stx_mode;
        st.st_ino = sx.stx_ino;
        st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        st.st_nlink = sx.stx_nlink;
        st.st_uid = sx.stx_uid;
        st.st_gid = sx.stx_gid;
        st.st_size = static_cast<off_t>(sx.stx_size);
        mount.device = st.st_dev;
        // The call can succeed without a mount id; the returned mask tells whether stx_mnt_id
        // counts.
        mount.hasId = (sx.stx_mask & STATX_MNT_ID) != 0;
        mount.id = sx.stx_mnt_id;
        return true;
    }
    // Other errors, such as ENOENT, are the real answer and stay in errno for the caller.
    if (errno != ENOSYS && errno != EINVAL)
        return false;
    if (fstatat(folderFd, name, &st, flags & ~AT_NO_AUTOMOUNT) != 0)
        return false;
    mount.device = st.st_dev;
    mount.id = 0;
    mount.hasId = false;
    return true;
}
