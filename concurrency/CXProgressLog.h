// CXProgressLog: the interface of a hierarchical progress log. Entries carry a level, a text and
// optionally a child log (a sub-task's own log); readers walk them with GetNextLogEntry from position
// 0 and notice changes through the change version.
//
// This base keeps no entries: adding does nothing and reading finds nothing, so CountLogs answers 0.
// Logs that keep entries override the entry operations; CountLogs then works on top of them. A log
// is reference-counted and a message target, so it can be shared and can report to a parent.
#pragma once

#include "concurrency/CXMessage.h"
#include "foundation/CXReferenceCount.h"
#include "foundation/CXString.h"

class CXProgressLog : public DynamicReferenceCount, public CXMessageTarget {
public:
    CXProgressLog() = default;
    ~CXProgressLog() override = default;

    virtual void SetSummary(unsigned int level, const CXString& text);
    virtual void Add(unsigned int level, const CXString& text);
    virtual void Add(const CXAutoReference<CXProgressLog, CXProgressLog>& child);
    // The entry at position (advancing it); false when there is none. Position 0 is the first entry.
    virtual bool GetNextLogEntry(unsigned long long& position, unsigned int& level, CXString& text,
                                 CXAutoReference<CXProgressLog, CXProgressLog>& child) const;
    virtual unsigned int GetLogChangeVersion() const;
    // Entries with lowestLevel <= level <= highestLevel. With recursive set, an entry holding a child
    // log counts the child's entries instead of itself.
    virtual unsigned int CountLogs(unsigned int lowestLevel, unsigned int highestLevel, bool recursive) const;
};
