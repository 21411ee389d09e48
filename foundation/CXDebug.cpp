/*
 * Builds each diagnostic line in a DebugLine, which writes the seconds prefix first and then the
 * text, and hands it to Output for the console callback or standard output. A break offers its
 * line to the assert callback first and only prints and stops when that callback is absent or
 * declines. The hooks are atomics read at each use, while breaks run one at a time under a mutex.
 * The signal handlers report through the same print path.
 */
#include "foundation/CXDebug.h"

#include "foundation/CXTime.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

std::atomic<CXDebugConsoleOutputCallback> g_CXDebugConsoleOutputCallback{nullptr};
std::atomic<CXDebugAssertCallback> g_CXDebugAssertCallback{nullptr};

namespace {

// Not recursive, and held while a break runs its callbacks; a callback that breaks again would
// wait for a lock its own thread holds.
pthread_mutex_t cxDebugMutex = PTHREAD_MUTEX_INITIALIZER;
bool s_signalHandlersInstalled = false;

// A line of 512 bytes inside the call; a longer one moves to the heap. When the heap buffer cannot
// be had, the line keeps only the prefix.
class DebugLine {
public:
    DebugLine()
    {
        float seconds = 0;
        CXTime::GetSeconds(&seconds);
        // The width of 8 is a minimum: 12.5 gives three blanks, 12.50 and a blank, 9 characters in
        // all, while 100000 seconds or more lengthen the prefix.
        int n = snprintf(m_inline, sizeof(m_inline), "%8.2f ", static_cast<double>(seconds));
        m_length = n > 0 ? static_cast<size_t>(n) : 0;
    }
    ~DebugLine()
    {
        if (m_heap)
            free(m_heap);
    }
    DebugLine(const DebugLine&) = delete;
    DebugLine& operator=(const DebugLine&) = delete;

    // Call either Format or Append, once per line: both take the text so far from m_inline, not
    // from the heap.
    void Format(const char* format, va_list args)
    {
        va_list copy;
        // The first vsnprintf uses up its argument list, so it gets the copy and args stays fresh
        // for the second pass into the heap.
        va_copy(copy, args);
        int n = vsnprintf(m_inline + m_length, sizeof(m_inline) - m_length, format, copy);
        va_end(copy);
        if (n < 0) {
            m_inline[m_length] = 0;
            return;
        }
        // The strict comparison keeps a byte for the terminator: after a 9-character prefix 503
        // bytes remain, so a text of 502 still fits and 503 goes to the heap.
        if (static_cast<size_t>(n) < sizeof(m_inline) - m_length) {
            m_length += static_cast<size_t>(n);
            return;
        }
        size_t size = m_length + static_cast<size_t>(n) + 1;
        m_heap = static_cast<char*>(malloc(size));
        if (!m_heap) {
            // The first pass left a cut-off text behind the prefix; ending the string here drops
            // it.
            m_inline[m_length] = 0;
            return;
        }
        memcpy(m_heap, m_inline, m_length);
        vsnprintf(m_heap + m_length, size - m_length, format, args);
        m_length = size - 1;
    }
    void Append(const char* text)
    {
        size_t n = strlen(text);
        // Copying n + 1 bytes brings the terminator along, hence the strict comparison here too.
        if (m_length + n < sizeof(m_inline)) {
            memcpy(m_inline + m_length, text, n + 1);
            m_length += n;
            return;
        }
        size_t size = m_length + n + 1;
        m_heap = static_cast<char*>(malloc(size));
        if (!m_heap)
            return;
        memcpy(m_heap, m_inline, m_length);
        memcpy(m_heap + m_length, text, n + 1);
        m_length = size - 1;
    }
    const char* Text() const { return m_heap ? m_heap : m_inline; }

private:
    char m_inline[512];
    char* m_heap = nullptr;
    size_t m_length = 0;
};

void Output(const DebugLine& line)
{
    // One load into a local: a hook removed by another thread between the test and the call cannot
    // turn this into a call through null.
    if (CXDebugConsoleOutputCallback callback = g_CXDebugConsoleOutputCallback) {
        callback(line.Text());
        return;
    }
    puts(line.Text());
    fflush(stdout);
}

void CrashSignalHandler(int signal)
{
    CXDebugPrint("*** Signal %d received", signal);
    abort();
}

} // namespace

void CXDebugPrintv(const char* format, va_list args)
{
    DebugLine line;
    line.Format(format ? format : "", args);
    Output(line);
}

void CXDebugPrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CXDebugPrintv(format, args);
    va_end(args);
}

void CXDebugBreak(const char* format, ...)
{
    DebugLine line;
    va_list args;
    va_start(args, format);
    line.Format(format ? format : "", args);
    va_end(args);

    // The line is formatted before locking; the lock covers callback, output and stop, so reports
    // from two threads do not mix.
    pthread_mutex_lock(&cxDebugMutex);
    bool handled = false;
    if (CXDebugAssertCallback callback = g_CXDebugAssertCallback)
        handled = callback(line.Text());
    if (!handled) {
        Output(line);
        CXBreakpoint();
    }
    pthread_mutex_unlock(&cxDebugMutex);
}

void CXDebugPrintString(const char* text)
{
    DebugLine line;
    if (text)
        line.Append(text);
    Output(line);
}

bool IsDebuggerAttached()
{
    // The kernel names the tracing process in /proc/self/status; 0 means nobody traces us.
    FILE* file = fopen("/proc/self/status", "re");
    if (!file)
        return false;
    char buffer[256];
    bool traced = false;
    while (fgets(buffer, sizeof(buffer), file)) {
        // The 10 is the length of the label; atol skips the blank space after it and reads the
        // process number.
        if (strncmp(buffer, "TracerPid:", 10) == 0) {
            traced = atol(buffer + 10) != 0;
            break;
        }
    }
    fclose(file);
    return traced;
}

void CXBreakpoint()
{
    // Without a tracer SIGSTOP would simply freeze the process until someone sent SIGCONT.
    if (IsDebuggerAttached())
        raise(SIGSTOP);
}

void CXLogStack() {}

bool CXDebugCheckNAN(const char* file, int line, float value)
{
    // Infinities are not NaN and pass without a report.
    if (!std::isnan(value))
        return false;
    CXDebugBreak("CheckNAN> NaN value detected at %s:%d", file ? file : "", line);
    return true;
}

void RegisterDebugSignalHandlers()
{
    if (s_signalHandlersInstalled)
        return;
    if (signal(SIGBUS, CrashSignalHandler) == SIG_ERR)
        CXDebugPrint("Debug_carbon> Unable to register SIGBUS handler");
    if (signal(SIGSEGV, CrashSignalHandler) == SIG_ERR)
        CXDebugPrint("Debug_carbon> Unable to register SIGSEGV handler");
    s_signalHandlersInstalled = true;
}

void UnregisterDebugSignalHandlers()
{
    if (!s_signalHandlersInstalled)
        return;
    // Restores the default action, not a handler in place before registration, since none is
    // remembered.
    if (signal(SIGBUS, SIG_DFL) == SIG_ERR)
        CXDebugPrint("Debug_carbon> Unable to unregister SIGBUS handler");
    if (signal(SIGSEGV, SIG_DFL) == SIG_ERR)
        CXDebugPrint("Debug_carbon> Unable to unregister SIGSEGV handler");
    s_signalHandlersInstalled = false;
}
