#include "foundation/CXStackTrace.h"

#include "foundation/CXSpinLock.h"
#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <map>
#include <pthread.h>
#include <string>

namespace {

std::atomic<CXThreadDebugNameFunction> s_threadDebugNameFunction{nullptr};

uint64_t CurrentThreadID() { return static_cast<uint64_t>(pthread_self()); }

// A copy of the thread's debug name, so that two names can be printed in one line.
std::string ThreadName(uint64_t thread)
{
    if (CXThreadDebugNameFunction function = s_threadDebugNameFunction.load(std::memory_order_acquire))
        if (const char* name = function(static_cast<unsigned long>(thread)))
            return name;
    char number[32];
    snprintf(number, sizeof(number), "%#lx", static_cast<unsigned long>(thread));
    return number;
}

// --- The symbol cache: made on the first stack trace, never freed ---

constinit CXSpinLock s_cxBacktraceSymbolsLock;
std::map<void*, std::string>* s_cxBacktraceSymbols = nullptr;

// --- The thread-safety map ---

constinit CXSpinLock s_threadSafetyScopeLock;

std::map<const void*, uint64_t>& ThreadSafetyScopeMap()
{
    // Never destroyed: scopes may still end while the process exits.
    static auto* s_threadSafetyScopeMap = new std::map<const void*, uint64_t>;
    return *s_threadSafetyScopeMap;
}

} // namespace

void CXSetThreadDebugNameFunction(CXThreadDebugNameFunction function)
{
    s_threadDebugNameFunction.store(function, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// CXBacktrace

void CXBacktrace::AppendStackTrace(CXStringEdit& out, const char* separator, int skip)
{
    constexpr int kMaxFrames = 512;
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    if (skip < 0)
        skip = 0;
    if (!separator)
        separator = "";

    CXScopeLock<CXSpinLock> lock(s_cxBacktraceSymbolsLock);
    if (!s_cxBacktraceSymbols)
        s_cxBacktraceSymbols = new std::map<void*, std::string>;
    // The platform is asked once, at the first frame that is not cached, for all frames at once.
    char** symbols = nullptr;
    for (int i = skip; i < count; ++i) {
        if (i > 0)
            out.Add(separator);
        if (!symbols) {
            auto cached = s_cxBacktraceSymbols->find(frames[i]);
            if (cached != s_cxBacktraceSymbols->end()) {
                out.Add(CXStringArgument(cached->second.data(), cached->second.size()));
                continue;
            }
            symbols = backtrace_symbols(frames, count);
            if (!symbols) {
                // No texts to be had (out of memory): the address itself is the best we can do.
                char address[32];
                snprintf(address, sizeof(address), "%p", frames[i]);
                out.Add(address);
                continue;
            }
        }
        const char* text = symbols[i] ? symbols[i] : "";
        out.Add(text);
        s_cxBacktraceSymbols->emplace(frames[i], text);
    }
    free(symbols);
}

void CXBacktrace::LogStack()
{
    CXStringEdit buffer("CXBacktrace::LogStack\n  ");
    AppendStackTrace(buffer, "\n  ", 1);
    CXDebugPrint("%s", buffer.GetCString());
}

// ---------------------------------------------------------------------------------------------
// CXDebugThreadSafetyScope

CXDebugThreadSafetyScope::CXDebugThreadSafetyScope(const void* object, bool enabled)
    : m_object(enabled ? object : nullptr)
{
    if (!m_object)
        return;
    uint64_t self = CurrentThreadID();
    bool clash = false;
    uint64_t recorded = 0;
    {
        CXScopeLock<CXSpinLock> lock(s_threadSafetyScopeLock);
        auto& map = ThreadSafetyScopeMap();
        auto found = map.find(m_object);
        if (found != map.end()) {
            clash = true;
            recorded = found->second;
            found->second = self;
        } else {
            map.emplace(m_object, self);
        }
    }
    // Reported outside the spin lock: naming threads and reporting may block.
    if (clash)
        CXDebugBreak("CXDebugThreadSafetyScope> thread safety check failed: %s vs %s", ThreadName(self).c_str(),
                     ThreadName(recorded).c_str());
}

CXDebugThreadSafetyScope::~CXDebugThreadSafetyScope()
{
    if (!m_object)
        return;
    CXScopeLock<CXSpinLock> lock(s_threadSafetyScopeLock);
    ThreadSafetyScopeMap().erase(m_object);
}

// ---------------------------------------------------------------------------------------------
// CXDebugSingleThreaded

CXDebugSingleThreaded::CXDebugSingleThreaded() : m_thread(CurrentThreadID()) {}

CXDebugSingleThreaded::~CXDebugSingleThreaded()
{
    if (CurrentThreadID() != m_thread)
        CXDebugBreak("~CXDebugSingleThreaded> destroyed on wrong thread");
}

void CXDebugSingleThreaded::DebugCheckCorrectThread() const
{
    if (CurrentThreadID() != m_thread)
        CXDebugBreak("DebugCheckCorrectThread> called on wrong thread");
}
