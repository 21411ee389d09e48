/*
 * Checks the base log's empty behaviour and, through a small log that stores its entries in a
 * vector, the counting that the base class builds on the entry walk.
 */
#include "concurrency/CXProgressLog.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using LogRef = CXAutoReference<CXProgressLog, CXProgressLog>;

// A log that keeps its entries, as a real log would, to exercise CountLogs on top of the entry walk.
class ListLog : public CXProgressLog {
public:
    struct Entry {
        unsigned int level;
        CXString text;
        LogRef child;
    };
    void Add(unsigned int level, const CXString& text) override { m_entries.push_back({level, text, LogRef()}); }
    // The fixed level 7 lets the tests pick out child entries with the range 7 to 7.
    void Add(const LogRef& child) override { m_entries.push_back({7, CXString("child"), child}); }
    bool GetNextLogEntry(unsigned long long& position, unsigned int& level, CXString& text,
                         LogRef& child) const override
    {
        // The position is a plain index. At the end the output arguments keep their old values, so
        // callers must not read them after false.
        if (position >= m_entries.size())
            return false;
        const Entry& entry = m_entries[position++];
        level = entry.level;
        text = entry.text;
        child = entry.child;
        return true;
    }

private:
    std::vector<Entry> m_entries;
};

LogRef MakeList()
{
    LogRef ref;
    ref.Swallow(new ListLog);
    return ref;
}

TEST(CXProgressLogTest, BaseKeepsNothing)
{
    LogRef log;
    log.Swallow(new CXProgressLog);
    log->SetSummary(1, "summary");
    log->Add(1, "entry");
    log->Add(MakeList());
    EXPECT_EQ(log->CountLogs(0, ~0u, true), 0u);
    EXPECT_EQ(log->GetLogChangeVersion(), 0u);

    // Stale values on purpose: a failed read from the base log must reset all four arguments.
    unsigned long long position = 5;
    unsigned int level = 3;
    CXString text("stale");
    LogRef child = MakeList();
    EXPECT_FALSE(log->GetNextLogEntry(position, level, text, child));
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(level, 0u);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_FALSE(child);
}

TEST(CXProgressLogTest, CountsByLevelAndThroughChildren)
{
    LogRef inner = MakeList();
    inner->Add(1, "a");
    inner->Add(5, "b");
    LogRef outer = MakeList();
    outer->Add(1, "x");
    outer->Add(2, "y");
    outer->Add(inner); // an entry of level 7 holding the child

    EXPECT_EQ(outer->CountLogs(0, 10, false), 3u);
    EXPECT_EQ(outer->CountLogs(1, 1, false), 1u);
    EXPECT_EQ(outer->CountLogs(7, 7, false), 1u);
    // Recursively the child entry counts its entries instead of itself.
    EXPECT_EQ(outer->CountLogs(0, 10, true), 4u);
    EXPECT_EQ(outer->CountLogs(1, 1, true), 2u);
    EXPECT_EQ(outer->CountLogs(7, 7, true), 0u);
}

} // namespace
