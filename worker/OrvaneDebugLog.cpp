#include "worker/OrvaneDebugLog.h"

#include "foundation/CXDebug.h"
#include "foundation/CXTerminalText.h"
#include "platform/posix/CXDescriptorWrite.h"
#include "system/CXFileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex s_mutex;
int s_fd = -1;
bool s_opened = false; // an attempt was made (a failed one is not repeated)
CXFilePath s_path;
thread_local bool t_opening = false;
bool s_holding = false;
std::vector<std::string> s_held;

int OpenLog(CXFilePath& path)
{
    const CXFilePath folder = CXFileSystem::GetLogFolderPath();
    if (!folder)
        return -1;
    path = folder;
    path.AddPath(OrvaneDebugLog::kFileName);
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    if (st.st_size > OrvaneDebugLog::kMaximumSize)
        (void)!ftruncate(fd, 0); // a log that stays long is only a longer log
    return fd;
}

} // namespace

void OrvaneDebugLog::Install() { g_CXDebugConsoleOutputCallback = &OrvaneDebugLog::WriteLine; }

void OrvaneDebugLog::Discard()
{
    g_CXDebugConsoleOutputCallback = +[](const char*) {};
    std::lock_guard<std::mutex> guard(s_mutex);
    s_holding = false;
    s_held.clear();
}

void OrvaneDebugLog::Hold()
{
    std::lock_guard<std::mutex> guard(s_mutex);
    s_holding = true;
}

void OrvaneDebugLog::Release()
{
    std::vector<std::string> held;
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        if (!s_holding)
            return;
        s_holding = false;
        held.swap(s_held);
    }
    const CXDebugConsoleOutputCallback write = g_CXDebugConsoleOutputCallback.load();
    for (const std::string& line : held)
        if (write)
            write(line.c_str());
}

void OrvaneDebugLog::WriteLine(const char* line)
{
    // Finding the folder may print a line of its own; it cannot go into the file being opened.
    if (t_opening || !line)
        return;
    std::lock_guard<std::mutex> guard(s_mutex);
    if (s_holding) {
        if (s_held.size() < kMaximumHeldLines)
            s_held.emplace_back(line);
        return;
    }
    if (!s_opened) {
        s_opened = true;
        t_opening = true;
        s_fd = OpenLog(s_path);
        t_opening = false;
    }
    if (s_fd < 0)
        return;
    // One line in the file for each line given, whatever it holds: a text from outside (a bus's error
    // name, a server's words, a file name, the window's arguments) cannot add lines of its own, nor
    // steer a terminal that shows the log. Controls of both sets are written escaped (CXTerminalText);
    // the line's own end is dropped.
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;
    std::string text = CXTerminalText::Make(line, length, CXTerminalText::Shown::Escaped, "\t");
    text += '\n';
    // A full disk loses the line, nothing else.
    (void)CXWriteAll(s_fd, text);
}

CXFilePath OrvaneDebugLog::GetPathForTesting()
{
    std::lock_guard<std::mutex> guard(s_mutex);
    return s_fd >= 0 ? s_path : CXFilePath();
}

void OrvaneDebugLog::ResetForTesting()
{
    std::lock_guard<std::mutex> guard(s_mutex);
    s_holding = false;
    s_held.clear();
    if (s_fd >= 0)
        close(s_fd);
    s_fd = -1;
    s_opened = false;
    s_path = CXFilePath();
}
