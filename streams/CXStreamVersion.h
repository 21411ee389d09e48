// CXStreamVersion: the version tag that versioned binary readers and writers take: which form of a
// record to read or write, and option flags of that form. A plain value.
#pragma once

#include "foundation/CXBase.h"

#include <cstdint>

class CXStreamVersion {
public:
    constexpr CXStreamVersion() : m_version(0), m_flags(0) {}
    constexpr CXStreamVersion(uint32_t version, Flags<unsigned int> flags) : m_version(version), m_flags(flags) {}

    uint32_t m_version;
    Flags<unsigned int> m_flags;
};
