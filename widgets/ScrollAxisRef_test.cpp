#include "widgets/ScrollAxisRef.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A client with a fixed suggestion (or none) that writes down what it hears.
class TestScrollable : public Scrollable {
public:
    TestScrollable(std::string name, std::vector<std::string>* journal) : m_name(std::move(name)), m_journal(journal) {}

    bool SuggestScrollRange(const ScrollAxisRef&, double& minimum, double& maximum, double& page) override
    {
        m_seenMaximum = maximum;
        if (!m_suggests)
            return false;
        minimum = m_minimum;
        maximum = m_maximum;
        page = m_page;
        return true;
    }
    void ScrollRangeChanged(const ScrollAxisRef&) override { m_journal->push_back(m_name + ":range"); }
    void ScrollChanged(const ScrollAxisRef& axis) override
    {
        m_journal->push_back(m_name + ":pos=" + std::to_string(static_cast<int>(axis.m_position)));
    }

    void Suggest(double minimum, double maximum, double page)
    {
        m_suggests = true;
        m_minimum = minimum;
        m_maximum = maximum;
        m_page = page;
    }

    std::string m_name;
    std::vector<std::string>* m_journal;
    bool m_suggests = false;
    double m_minimum = 0, m_maximum = 0, m_page = 0;
    double m_seenMaximum = -1;
    ScrollAxisRef m_axis{this};
};

class ScrollAxisRefTest : public ::testing::Test {
protected:
    std::vector<std::string> m_journal;
    TestScrollable a{"a", &m_journal};
    TestScrollable b{"b", &m_journal};
    TestScrollable c{"c", &m_journal};

    static void ExpectRing(const ScrollAxisRef& axis, double minimum, double maximum, double page, double position)
    {
        const ScrollAxisRef* member = &axis;
        do {
            EXPECT_EQ(member->m_minimum, minimum);
            EXPECT_EQ(member->m_maximum, maximum);
            EXPECT_EQ(member->m_page, page);
            EXPECT_EQ(member->m_position, position);
            EXPECT_EQ(member->m_infiniteScroll, axis.m_infiniteScroll);
            EXPECT_EQ(member->m_next->m_previous, member);
            member = member->m_next;
        } while (member != &axis);
    }
};

TEST_F(ScrollAxisRefTest, MergeStartsAtZeroAndPrefillsLaterClients)
{
    a.Suggest(10, 20, 5);
    b.Suggest(-4, 8, 30);
    a.m_axis.AddClient(b.m_axis);
    // The merge starts from zero: a's minimum 10 cannot lift it, b's -4 lowers it.
    ExpectRing(a.m_axis, -4, 20, 30, 0);
    // b was asked after a and saw a's maximum in its pre-filled values.
    EXPECT_EQ(b.m_seenMaximum, 20);
    EXPECT_EQ(a.m_seenMaximum, 0);
}

TEST_F(ScrollAxisRefTest, NoSuggestionsClampThePositionToZero)
{
    a.m_axis.AddClient(b.m_axis);
    a.m_axis.m_position = 7;  // as if left from an earlier range
    b.m_axis.m_position = 7;
    m_journal.clear();
    a.m_axis.RecalcScrollRange();
    ExpectRing(a.m_axis, 0, 0, 0, 0);
    EXPECT_EQ(m_journal, (std::vector<std::string>{"a:pos=0", "b:pos=0"}));
}

TEST_F(ScrollAxisRefTest, SetScrollClampsAndTellsOnlyChangedMembers)
{
    a.Suggest(0, 100, 10);
    a.m_axis.AddClient(b.m_axis);
    a.m_axis.AddClient(c.m_axis);
    b.m_axis.m_position = 100;  // b alone already stands at the maximum
    m_journal.clear();
    c.m_axis.SetScroll(250);
    ExpectRing(a.m_axis, 0, 100, 10, 100);
    // Ring order from c: c, then a (c was spliced right after a, before b).
    EXPECT_EQ(m_journal, (std::vector<std::string>{"c:pos=100", "a:pos=100"}));

    m_journal.clear();
    a.m_axis.SetScroll(-3);
    ExpectRing(a.m_axis, 0, 100, 10, 0);
    a.m_axis.RelScroll(40);
    a.m_axis.RelScroll(-15);
    ExpectRing(a.m_axis, 0, 100, 10, 25);
    m_journal.clear();
    b.m_axis.SetScroll(25);
    EXPECT_TRUE(m_journal.empty());
}

TEST_F(ScrollAxisRefTest, InfiniteScrollKeepsAnyPosition)
{
    a.Suggest(0, 50, 10);
    a.m_axis.AddClient(b.m_axis);
    b.m_axis.SetHasInfiniteScroll(true);
    a.m_axis.SetScroll(500);
    ExpectRing(a.m_axis, 0, 50, 10, 500);
    a.m_axis.RecalcScrollRange();
    ExpectRing(a.m_axis, 0, 50, 10, 500);
    a.m_axis.SetScroll(-20);
    ExpectRing(a.m_axis, 0, 50, 10, -20);
    // Turning it off again pulls the position back into the range.
    a.m_axis.SetHasInfiniteScroll(false);
    ExpectRing(a.m_axis, 0, 50, 10, 0);
}

TEST_F(ScrollAxisRefTest, AddingAMemberAgainChangesNothing)
{
    a.Suggest(0, 50, 10);
    a.m_axis.AddClient(b.m_axis);
    m_journal.clear();
    a.m_axis.AddClient(b.m_axis);
    b.m_axis.AddClient(a.m_axis);
    a.m_axis.AddClient(a.m_axis);
    EXPECT_TRUE(m_journal.empty());
    EXPECT_EQ(a.m_axis.m_next, &b.m_axis);
    EXPECT_EQ(b.m_axis.m_next, &a.m_axis);
}

TEST_F(ScrollAxisRefTest, JoiningRingsMergesAllClientsAndClamps)
{
    TestScrollable d{"d", &m_journal};
    a.Suggest(0, 100, 10);
    b.Suggest(0, 40, 5);
    c.Suggest(-10, 30, 20);
    a.m_axis.AddClient(c.m_axis);
    b.m_axis.AddClient(d.m_axis);
    a.m_axis.SetScroll(90);
    b.m_axis.SetScroll(-10);  // clamped to b's ring's minimum 0
    ExpectRing(b.m_axis, 0, 40, 5, 0);
    a.m_axis.AddClient(b.m_axis);
    // Order: a, b, d, c.
    EXPECT_EQ(a.m_axis.m_next, &b.m_axis);
    EXPECT_EQ(b.m_axis.m_next, &d.m_axis);
    EXPECT_EQ(d.m_axis.m_next, &c.m_axis);
    EXPECT_EQ(c.m_axis.m_next, &a.m_axis);
    // Position 90 of a lies inside the merged range, so b and d are moved to it.
    ExpectRing(a.m_axis, -10, 100, 20, 90);
}

TEST_F(ScrollAxisRefTest, LeavingRecalculatesBothSides)
{
    a.Suggest(0, 100, 10);
    b.Suggest(0, 60, 5);
    c.Suggest(0, 30, 20);
    a.m_axis.AddClient(b.m_axis);
    a.m_axis.AddClient(c.m_axis);
    a.m_axis.SetScroll(80);
    a.m_axis.RemoveFromAxis();
    EXPECT_TRUE(a.m_axis.IsAlone());
    ExpectRing(b.m_axis, 0, 60, 20, 60);
    ExpectRing(a.m_axis, 0, 100, 10, 80);

    // A destroyed member leaves without being told; the rest shrink to their own suggestions.
    std::vector<std::string> journal;
    {
        TestScrollable e{"e", &journal};
        e.Suggest(0, 500, 1);
        b.m_axis.AddClient(e.m_axis);
        b.m_axis.SetScroll(400);
        journal.clear();
    }
    EXPECT_TRUE(journal.empty());
    ExpectRing(b.m_axis, 0, 60, 20, 60);
    // Removing a lone reference does nothing.
    m_journal.clear();
    a.m_axis.RemoveFromAxis();
    EXPECT_TRUE(m_journal.empty());
}

// A client that scrolls the axis again from its range callback sees the ring consistent afterwards.
TEST_F(ScrollAxisRefTest, ClientsMayReenterFromCallbacks)
{
    class Follower : public TestScrollable {
    public:
        using TestScrollable::TestScrollable;
        void ScrollRangeChanged(const ScrollAxisRef& axis) override
        {
            TestScrollable::ScrollRangeChanged(axis);
            const_cast<ScrollAxisRef&>(axis).SetScroll(axis.m_maximum);
        }
    } follower{"f", &m_journal};
    a.Suggest(0, 70, 7);
    a.m_axis.AddClient(follower.m_axis);
    ExpectRing(a.m_axis, 0, 70, 7, 70);
    // Ring a, follower, b: b still gets the range after the follower scrolled the ring.
    follower.m_axis.AddClient(b.m_axis);
    a.Suggest(0, 90, 7);
    a.m_axis.RecalcScrollRange();
    ExpectRing(a.m_axis, 0, 90, 7, 90);
}

} // namespace
