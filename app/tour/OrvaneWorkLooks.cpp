#include "app/tour/OrvaneWorkLooks.h"

#include <utility>

OrvaneWorkLooks::OrvaneWorkLooks(Same same, std::string before) : m_same(std::move(same)), m_before(std::move(before)) {}

bool OrvaneWorkLooks::Add(const std::string& look)
{
    if (!m_looks.empty() && m_same(m_looks.back(), look)) {
        // Still on the page before, the program has not taken the press yet (a busy machine may give
        // it no time for a few looks): that is no rest after the work.
        if (!m_same(look, m_before))
            ++m_alike;
        return false;
    }
    m_looks.push_back(look);
    m_alike = 0;
    return true;
}

OrvaneWorkLooks::Outcome OrvaneWorkLooks::Judge(std::string& kept) const
{
    kept.clear();
    if (m_looks.empty())
        return Outcome::NoLook;
    // The work's own looks: neither the page before it nor the window at rest after it.
    std::vector<std::string> work;
    bool left = false;
    for (size_t i = 0; i < m_looks.size(); ++i) {
        if (m_same(m_looks[i], m_before))
            continue;
        left = true;
        if (i + 1 < m_looks.size() || !AtRest())
            work.push_back(m_looks[i]);
    }
    if (!work.empty()) {
        kept = work[work.size() / 2];
        return Outcome::Pictured;
    }
    return left ? Outcome::EndedBetweenTwoLooks : Outcome::NeverLeftThePage;
}
