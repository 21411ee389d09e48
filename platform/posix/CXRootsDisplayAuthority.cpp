#include "platform/posix/CXRootsDisplayAuthority.h"

#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXScopedFileIdentity.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Refusal = CXRootsDisplayAuthority::Refusal;

// Opens and reads the file with the thread's current file identity; a missing file answers
// kCannotOpen with ENOENT.
void ReadCookieFile(CXRootsDisplayAuthority::Outcome& outcome, int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        outcome.refusal = Refusal::kCannotOpen;
        outcome.error = errno;
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        outcome.refusal = Refusal::kNotAFile;
        return;
    }
    if (st.st_nlink != 1) {
        outcome.refusal = Refusal::kSeveralNames;
        return;
    }
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > CXRootsDisplayAuthority::kLimitBytes) {
        outcome.refusal = Refusal::kTooLarge;
        return;
    }
    // The size may change while it is read: never more than the limit is taken.
    std::string contents;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            outcome.refusal = Refusal::kCannotOpen;
            outcome.error = errno;
            return;
        }
        if (n == 0)
            break;
        contents.append(buffer, static_cast<size_t>(n));
        if (contents.size() > CXRootsDisplayAuthority::kLimitBytes) {
            outcome.refusal = Refusal::kTooLarge;
            return;
        }
    }
    outcome.contents = std::move(contents);
}

} // namespace

CXRootsDisplayAuthority::Outcome CXRootsDisplayAuthority::Read()
{
    Outcome outcome;
    if (!IsRunningAsRoot())
        return outcome;
    const uid_t user = GetUserRootActsFor();
    const char* named = user != 0 ? getenv("XAUTHORITY") : nullptr;
    const bool isNamed = named && *named;
    if (isNamed) {
        outcome.path = named;
    } else {
        const CXString home = user != 0 ? GetUserPlace(CXUserPlace::Home) : GetRootsOwnHomeDirectory();
        if (home.IsEmpty() || home.GetCString()[0] != '/')
            return outcome; // no home: no cookie
        outcome.path = std::string(home.GetCString()) + "/.Xauthority";
    }
    int fd = -1;
    int error = 0;
    {
        const CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(user));
        if (!identity.IsHeld()) {
            outcome.refusal = Refusal::kNoIdentity;
            return outcome;
        }
        // Without waiting: a FIFO opened for reading waits for a writer, a device may wait too.
        fd = open(outcome.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        error = errno;
    }
    if (fd < 0) {
        // The default file need not be there: the display may let root in without a cookie.
        if (!isNamed && error == ENOENT) {
            outcome.path.clear();
            return outcome;
        }
        outcome.refusal = Refusal::kCannotOpen;
        outcome.error = error;
        return outcome;
    }
    ReadCookieFile(outcome, fd);
    close(fd);
    if (outcome.refusal != Refusal::kNone)
        outcome.contents.clear();
    return outcome;
}
