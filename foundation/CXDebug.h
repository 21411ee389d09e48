// The framework's one diagnostic channel.
//
// CXDebugPrint writes a log line. CXDebugBreak is the framework's assertion: it reports a broken rule
// or an unexpected state, stops the process for a debugger when one traces it, and then returns so
// that the caller goes on with its sound fallback. A break never ends the program.
//
// Every line starts with the seconds of the monotonic clock as "%8.2f ". Lines go to the console
// callback when one is installed, else to standard output. Breaks are serialised by one mutex; prints
// take no lock. Neither callback may itself call CXDebugBreak.
//
// Lines must never carry secrets: callers redact passwords and query strings before they print.
#pragma once

#include <atomic>
#include <cstdarg>

typedef void (*CXDebugConsoleOutputCallback)(const char* line);
typedef bool (*CXDebugAssertCallback)(const char* line);

// When set, every finished line goes here instead of standard output. Atomic: tests install and
// remove hooks while other threads print.
extern std::atomic<CXDebugConsoleOutputCallback> g_CXDebugConsoleOutputCallback;
// When set, a break's line goes here first; answering true means the report was taken care of.
extern std::atomic<CXDebugAssertCallback> g_CXDebugAssertCallback;

void CXDebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CXDebugBreak(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CXDebugPrintv(const char* format, va_list args);
// A ready text, unformatted; null prints the prefix alone.
void CXDebugPrintString(const char* text);
// Stops the process with SIGSTOP when a debugger traces it, else nothing.
void CXBreakpoint();
bool IsDebuggerAttached();
// Stack logs are kept by the stack-trace facility; this entry point does nothing.
void CXLogStack();
// True (after a break naming file and line) when value is not a number.
bool CXDebugCheckNAN(const char* file, int line, float value);
void RegisterDebugSignalHandlers();
void UnregisterDebugSignalHandlers();

// Reports once per call site: the first time the site is reached.
#define CXDebugBreakOnce(...)                 \
    do {                                      \
        static bool s_cxReported = false;     \
        if (!s_cxReported) {                  \
            s_cxReported = true;              \
            CXDebugBreak(__VA_ARGS__);        \
        }                                     \
    } while (0)
