/*
 * Formats a CXTimeVal for debugging: 5 seconds and 20 microseconds give "5s:20us".
 */
#include "foundation/CXTime.h"

#include "foundation/CXString.h"

CXString CXTimeVal::GetDebugString() const
{
    return CXString::Fromf("%llds:%dus", static_cast<long long>(m_seconds), m_microseconds);
}
