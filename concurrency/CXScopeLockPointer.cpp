/*
 * Builds a re-entrant lock per address from one table that maps each held address to its owning
 * thread and nesting depth. The constructor waits until the address is free or already its own
 * thread's, then raises the depth. Unlock lowers it and erases the entry at the last release.
 */
#include "concurrency/CXScopeLockPointer.h"

#include "concurrency/CXMutex.h"
#include "foundation/CXDebug.h"

#include <map>

namespace {

struct ScopeLockEntry {
    uint64_t owner = 0;
    uint64_t depth = 0;
};

// The condition's mutex guards the table; an address has an entry exactly while some thread holds
// it. Both are made on first use and never destroyed, so scopes may still end during exit.
struct ScopeLockTable {
    CXCondition condition;
    std::map<const void*, ScopeLockEntry> counts;
};

ScopeLockTable& Table()
{
    static ScopeLockTable* s_table = new ScopeLockTable;
    return *s_table;
}

} // namespace

CXScopeLockPointer::CXScopeLockPointer(const void* address) : m_address(address), m_thread(CXLockCurrentThreadID())
{
    if (!address)
        return;
    ScopeLockTable& table = Table();
    table.condition.LockMutex();
    for (;;) {
        // Looked up again on each pass, because the holder's last Unlock erases the entry and
        // would leave an earlier reference dangling.
        ScopeLockEntry& entry = table.counts[address];
        if (entry.depth == 0 || entry.owner == m_thread) {
            entry.owner = m_thread;
            ++entry.depth;
            break;
        }
        table.condition.WaitForCondition();
    }
    table.condition.UnlockMutex();
}

void CXScopeLockPointer::Unlock()
{
    if (!m_address)
        return;
    if (CXLockCurrentThreadID() != m_thread) {
        CXDebugBreak("CXScopeLockPointer::Unlock> called on wrong thread!");
        // m_address stays set, so the making thread can still release the lock.
        return;
    }
    ScopeLockTable& table = Table();
    table.condition.LockMutex();
    auto found = table.counts.find(m_address);
    if (found == table.counts.end()) {
        CXDebugBreak("CXScopeLockPointer::Unlock> internal error: not locked");
    } else if (found->second.owner != m_thread) {
        CXDebugBreak("CXScopeLockPointer::Unlock> internal error: not locked by this thread");
    } else if (found->second.depth <= 1) {
        table.counts.erase(found);
    } else {
        --found->second.depth;
    }
    // Waking just one thread could pick a waiter for another address, leaving the one this release
    // concerns asleep.
    table.condition.BroadcastCondition();
    table.condition.UnlockMutex();
    m_address = nullptr;
}
