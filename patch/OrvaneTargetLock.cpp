#include "patch/OrvaneTargetLock.h"

#include "system/CXLocalisedString.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CXResultCode OrvaneTargetLock::TryTake(int folderFd)
{
    if (m_fd >= 0)
        return CXResultCode::OK;
    if (folderFd < 0)
        return CXResultCode::ParamErr;
    // "." below the folder's own descriptor: the same folder, in an open file of the lock's own.
    const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return CXResultCode::FromPosixErr(errno);
    int result;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? CXResultCode(CXResultCode::NodeBusy) : CXResultCode::FromPosixErr(error);
    }
    m_fd = fd;
    return CXResultCode::OK;
}

void OrvaneTargetLock::Release()
{
    if (m_fd < 0)
        return;
    close(m_fd); // the kernel lets go of the lock with its last descriptor
    m_fd = -1;
}

CXString OrvaneTargetLock::GetBusyText()
{
    return CXLocalisedStringOr("$orvane_task_target_busy",
                               "Another installation, patch or removal is working on this folder. Try again when it "
                               "has finished.");
}
