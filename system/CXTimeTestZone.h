// Test seam: pins the process's time zone (TZ and tzset) while it lives and puts back what was
// there before. POSIX zone rules are used so the tests need no zone database.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

class CXTimeTestZone {
public:
    // Central Europe with its daylight-saving rules (last Sunday of March and of October).
    static constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
    static constexpr const char* kUTC = "UTC0";

    explicit CXTimeTestZone(const char* zone)
    {
        const char* old = getenv("TZ");
        m_hadZone = old != nullptr;
        if (old)
            m_oldZone = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~CXTimeTestZone()
    {
        if (m_hadZone)
            setenv("TZ", m_oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    CXTimeTestZone(const CXTimeTestZone&) = delete;
    CXTimeTestZone& operator=(const CXTimeTestZone&) = delete;

private:
    bool m_hadZone = false;
    std::string m_oldZone;
};
