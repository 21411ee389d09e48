// CXPasswordEntry: one user's record from the password database (getpwuid_r), together with the
// storage its strings point into, so the record stays usable for as long as the object lives.
//
// Read grows the storage as the library asks (ERANGE) a few times, then gives up. A failed read
// leaves no record: Get answers null. Not shared between threads; each caller reads its own.
#pragma once

#include <cerrno>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

class CXPasswordEntry {
public:
    CXPasswordEntry() = default;
    CXPasswordEntry(const CXPasswordEntry&) = delete;
    CXPasswordEntry& operator=(const CXPasswordEntry&) = delete;

    // True when the user's record was read; false when the user is unknown or the database fails.
    bool Read(uid_t uid)
    {
        m_found = nullptr;
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        if (size <= 0)
            size = 16384;
        for (int attempt = 0; attempt < 4; ++attempt, size *= 4) {
            m_buffer.assign(static_cast<size_t>(size), '\0');
            int error = getpwuid_r(uid, &m_entry, m_buffer.data(), m_buffer.size(), &m_found);
            if (error == ERANGE)
                continue;
            if (error != 0)
                m_found = nullptr;
            return m_found != nullptr;
        }
        m_found = nullptr;
        return false;
    }

    // The record of the last successful Read, else null.
    const passwd* Get() const { return m_found; }

private:
    passwd m_entry{};
    passwd* m_found = nullptr;
    std::string m_buffer;
};
