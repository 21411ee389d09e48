// File helpers shared by the demo's build tool and its web service (development tools, not the program).
#pragma once

#include "foundation/CXString.h"
#include "system/CXApplicationFolders.h"
#include "system/CXFilePath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A whole regular file; false when it cannot be read whole (an empty file reads as empty).
inline bool OrvaneDemoReadWholeFile(const std::string& path, CXString& bytes)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    bytes = CXStringReadFromFilePath(CXFilePath(path.c_str()));
    return static_cast<unsigned long long>(st.st_size) == bytes.GetLength();
}

// Puts bytes at path by replacing the name, never by writing through it: a new file is made beside it
// (exclusively, so never through a link), given mode 0644 whatever the umask, written, synced and
// renamed over the name. Whatever had the name (a link to the system's certificate bundle, a second
// name of another file, a FIFO) is replaced as a name, and what it led to stays as it was. The tools
// take their output names from the command line, so a name may be anything. False, with the cause
// in why, when the file cannot be put there; nothing is then left beside it.
inline bool OrvaneDemoReplaceFile(const std::string& path, const char* bytes, size_t size, std::string& why)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + (folder == "." ? "/." : ".") + name + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        why = "cannot make a file beside it: " + std::string(strerror(errno));
        return false;
    }
    bool written = fchmod(fd, 0644) == 0;
    for (size_t done = 0; written && done < size;) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += static_cast<size_t>(n);
    }
    written = written && fsync(fd) == 0;
    const int error = errno;
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        why = std::string(written ? "cannot put it in place: " : "cannot write it: ") + strerror(written ? errno : error);
        (void)unlink(temporary.c_str()); // ours, made above
        return false;
    }
    return true;
}

inline bool OrvaneDemoReplaceFile(const std::string& path, const CXString& bytes, std::string& why)
{
    return OrvaneDemoReplaceFile(path, bytes.GetCString(), bytes.GetLength(), why);
}
