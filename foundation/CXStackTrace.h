// Small debug tools on the diagnostic channel:
//  - CXBacktrace: formats the calling stack (with a process-wide cache of symbol texts);
//  - CXDebugThreadSafetyScope: reports two scopes using one object at the same time;
//  - CXDebugSingleThreaded: reports use of an object from another thread than the one that made it.
//
// They only report (CXDebugBreak); they never stop or serialise anything. Threads are told apart by
// pthread_self(); reports name them through the thread library's debug names once it has installed
// its name function (CXSetThreadDebugNameFunction), and by number before that.
#pragma once

#include <cstdint>

class CXStringEdit;

// Answers a readable name for a thread id; the text must stay valid until the next call.
typedef const char* (*CXThreadDebugNameFunction)(unsigned long threadID);
void CXSetThreadDebugNameFunction(CXThreadDebugNameFunction function);

class CXBacktrace {
public:
    CXBacktrace() = delete;

    // Appends the symbol texts of the calling stack, frames from index skip on (1 leaves the caller
    // out), each but the first frame (index 0) preceded by separator.
    static void AppendStackTrace(CXStringEdit& out, const char* separator, int skip);
    // Prints the calling stack as one log line.
    static void LogStack();
};

// Marks an object in use for the scope's lifetime. A second scope on the same object while the
// first lives is reported, even on the same thread; the first of two overlapping scopes to end
// clears the mark. A disabled scope or a null object watches nothing.
class CXDebugThreadSafetyScope {
public:
    CXDebugThreadSafetyScope(const void* object, bool enabled);
    ~CXDebugThreadSafetyScope();
    CXDebugThreadSafetyScope(const CXDebugThreadSafetyScope&) = delete;
    CXDebugThreadSafetyScope& operator=(const CXDebugThreadSafetyScope&) = delete;

private:
    const void* m_object;
};

// Remembers the thread that made it; checks report use from any other.
class CXDebugSingleThreaded {
public:
    CXDebugSingleThreaded();
    ~CXDebugSingleThreaded();

    void DebugCheckCorrectThread() const;

private:
    uint64_t m_thread;
};
