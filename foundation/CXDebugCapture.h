// Test seam: captures the debug channel while it lives. Prints and breaks are recorded (breaks are
// answered as handled, so no debugger stop happens) and the callbacks in place before are restored
// when it goes. One capture at a time.
#pragma once

#include "foundation/CXDebug.h"

#include <mutex>
#include <string>
#include <vector>

class CXDebugCapture {
public:
    CXDebugCapture()
    {
        std::lock_guard<std::mutex> guard(Mutex());
        Current() = this;
        m_oldConsole = g_CXDebugConsoleOutputCallback;
        m_oldAssert = g_CXDebugAssertCallback;
        g_CXDebugConsoleOutputCallback = &OnPrint;
        g_CXDebugAssertCallback = &OnBreak;
    }
    ~CXDebugCapture()
    {
        std::lock_guard<std::mutex> guard(Mutex());
        g_CXDebugConsoleOutputCallback = m_oldConsole;
        g_CXDebugAssertCallback = m_oldAssert;
        Current() = nullptr;
    }
    CXDebugCapture(const CXDebugCapture&) = delete;
    CXDebugCapture& operator=(const CXDebugCapture&) = delete;

    // Lines as written, prefix included.
    std::vector<std::string> Prints() const
    {
        std::lock_guard<std::mutex> guard(Mutex());
        return m_prints;
    }
    std::vector<std::string> Breaks() const
    {
        std::lock_guard<std::mutex> guard(Mutex());
        return m_breaks;
    }
    // True when a break line contains the text.
    bool HasBreak(const std::string& text) const { return Contains(Breaks(), text); }
    bool HasPrint(const std::string& text) const { return Contains(Prints(), text); }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(Mutex());
        m_prints.clear();
        m_breaks.clear();
    }

private:
    static bool Contains(const std::vector<std::string>& lines, const std::string& text)
    {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    static std::mutex& Mutex()
    {
        static std::mutex s_mutex;
        return s_mutex;
    }
    static CXDebugCapture*& Current()
    {
        static CXDebugCapture* s_current = nullptr;
        return s_current;
    }
    static void OnPrint(const char* line)
    {
        std::lock_guard<std::mutex> guard(Mutex());
        if (Current())
            Current()->m_prints.emplace_back(line);
    }
    static bool OnBreak(const char* line)
    {
        std::lock_guard<std::mutex> guard(Mutex());
        if (Current())
            Current()->m_breaks.emplace_back(line);
        return true;
    }

    CXDebugConsoleOutputCallback m_oldConsole;
    CXDebugAssertCallback m_oldAssert;
    std::vector<std::string> m_prints;
    std::vector<std::string> m_breaks;
};
