#include "patch/OrvaneRemovalRecord.h"

#include "foundation/CXDebug.h"
#include "platform/posix/CXDescriptorWrite.h"
#include "platform/posix/CXPlatformGlue.h"
#include "system/CXMD5Context.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Root's and written by nobody else.
bool IsRootsAlone(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder of the notes, opened from root's home down without following a link below the home,
// each folder root's alone; made (0700) where missing when make is set. -1 when it cannot be had.
int OpenNotesFolder(bool make, int& error)
{
    error = EACCES;
    if (!IsRunningAsRoot())
        return -1;
    const CXString home = GetRootsOwnHomeDirectory();
    if (home.IsEmpty() || home.GetCString()[0] != '/')
        return -1;
    // Root's home as the administrator laid it out (a link to it is the administrator's own).
    int fd = open(home.GetCString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    const std::string below = std::string(OrvaneRemovalRecord::kFolderBelowHome) + "/";
    for (size_t start = 0, slash; (slash = below.find('/', start)) != std::string::npos; start = slash + 1) {
        if (!IsRootsAlone(fd)) {
            error = EACCES;
            close(fd);
            return -1;
        }
        const std::string name = below.substr(start, slash - start);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Made by another run meanwhile is made all the same.
        if (next < 0 && errno == ENOENT && make && (mkdirat(fd, name.c_str(), 0700) == 0 || errno == EEXIST))
            next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        error = next >= 0 ? 0 : (errno == ELOOP || errno == ENOTDIR ? EACCES : errno);
        close(fd);
        if (next < 0)
            return -1;
        fd = next;
    }
    if (!IsRootsAlone(fd)) {
        error = EACCES;
        close(fd);
        return -1;
    }
    return fd;
}

// The note's name: the path's MD5 in hex (a path may be longer than a name can be).
std::string NoteName(const CXFilePath& folder)
{
    CXMD5Context md5;
    md5.Update(folder.c_str(), strlen(folder.c_str()));
    unsigned char digest[CXMD5Context::kDigestSize];
    md5.Final(digest);
    std::string name;
    for (unsigned char byte : digest) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", byte);
        name += hex;
    }
    return name;
}

std::string NoteText(const CXFilePath& folder) { return std::string("folder ") + folder.c_str() + "\n"; }

bool IsPlainPath(const CXFilePath& folder) { return folder && folder.IsAbsolutePath() && !folder.IsRoot(); }

} // namespace

CXFilePath OrvaneRemovalRecord::GetFolderPath()
{
    const CXString home = GetRootsOwnHomeDirectory();
    if (home.IsEmpty())
        return CXFilePath();
    return CXFilePath(home).GetAddPath(kFolderBelowHome);
}

CXResultCode OrvaneRemovalRecord::Note(const CXFilePath& folder, int* cause)
{
    int ignored = 0;
    int& error = cause ? *cause : ignored;
    error = 0;
    if (!IsPlainPath(folder))
        return CXResultCode::ParamErr;
    const int notes = OpenNotesFolder(true, error);
    if (notes < 0)
        return error == EACCES ? CXResultCode(CXResultCode::AccessDenied) : CXResultCode::FromPosixErr(error);
    // Written beside its place and renamed over it: a kill leaves the old note or the new one, whole.
    const std::string name = NoteName(folder), fresh = name + ".new";
    (void)unlinkat(notes, fresh.c_str(), 0); // a killed run's, if any
    const int fd = openat(notes, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0 && CXWriteAll(fd, NoteText(folder)) && fsync(fd) == 0;
    error = errno;
    if (fd >= 0)
        close(fd);
    if (written && renameat(notes, fresh.c_str(), notes, name.c_str()) != 0) {
        error = errno;
        written = false;
    }
    if (written && fsync(notes) != 0) {
        error = errno;
        written = false;
    }
    if (!written)
        (void)unlinkat(notes, fresh.c_str(), 0);
    close(notes);
    if (written)
        error = 0;
    return written ? CXResultCode(CXResultCode::OK) : CXResultCode::FromPosixErr(error);
}

bool OrvaneRemovalRecord::Names(const CXFilePath& folder)
{
    if (!IsPlainPath(folder))
        return false;
    int error = 0;
    const int notes = OpenNotesFolder(false, error);
    if (notes < 0)
        return false;
    const int fd = openat(notes, NoteName(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    close(notes);
    if (fd < 0)
        return false;
    const std::string wanted = NoteText(folder);
    struct stat st;
    bool names = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 &&
                 (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size == static_cast<off_t>(wanted.size());
    if (names) {
        std::string text(wanted.size(), '\0');
        names = pread(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) && text == wanted;
    }
    close(fd);
    return names;
}

void OrvaneRemovalRecord::Forget(const CXFilePath& folder)
{
    if (!IsPlainPath(folder))
        return;
    int error = 0;
    const int notes = OpenNotesFolder(false, error);
    if (notes < 0)
        return;
    if (unlinkat(notes, NoteName(folder).c_str(), 0) == 0)
        (void)fsync(notes); // the note is gone for good before the caller goes on
    else if (errno != ENOENT)
        CXDebugPrint("OrvaneRemovalRecord> the note of '%s' cannot be taken away (errno %d)", folder.c_str(), errno);
    close(notes);
}
