/*
 * Supplies a log that stores nothing, and a count by level that reads entries only through the
 * virtual GetNextLogEntry, so overriding that walk is enough to make counting work.
 */
#include "concurrency/CXProgressLog.h"

void CXProgressLog::SetSummary(unsigned int, const CXString&) {}

void CXProgressLog::Add(unsigned int, const CXString&) {}

void CXProgressLog::Add(const CXAutoReference<CXProgressLog, CXProgressLog>&) {}

bool CXProgressLog::GetNextLogEntry(unsigned long long& position, unsigned int& level, CXString& text,
                                    CXAutoReference<CXProgressLog, CXProgressLog>& child) const
{
    position = 0;
    level = 0;
    text.Clear();
    child.Clear();
    return false;
}

unsigned int CXProgressLog::GetLogChangeVersion() const
{
    return 0;
}

unsigned int CXProgressLog::CountLogs(unsigned int lowestLevel, unsigned int highestLevel, bool recursive) const
{
    unsigned int count = 0;
    unsigned long long position = 0;
    unsigned int level = 0;
    CXString text;
    CXAutoReference<CXProgressLog, CXProgressLog> child;
    while (GetNextLogEntry(position, level, text, child)) {
        // The entry's own level is not tested here; the range applies to the child's entries.
        if (recursive && child) {
            count += child->CountLogs(lowestLevel, highestLevel, true);
        } else if (lowestLevel <= level && level <= highestLevel) {
            ++count;
        }
        // Keeps an override that leaves `child` untouched for a plain entry from having the
        // previous child counted twice.
        child.Clear();
    }
    return count;
}
