/*
 * Checks the intrusive list by linking nodes embedded in small test structs, then reading the
 * order back in both directions. Misuse is provoked on purpose and read from CXDebugCapture, with
 * the links checked afterwards to show that a refused call changed nothing. The tests unlink their
 * nodes before the heads die, because a head that still holds nodes reports it; the last test does
 * this deliberately.
 */
#include "foundation/CXLinkedList.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The node stores the address of its own Item, so an Item must stay where it was built while it is
// linked.
struct Item {
    explicit Item(char n) : name(n), link(this) {}
    char name;
    CXLinkedListNode<Item> link;
};

std::string Forward(const CXLinkedListHead<Item>& list)
{
    std::string out;
    for (auto* node = list.GetFirst(); node; node = node->GetNext())
        out += node->GetObject()->name;
    return out;
}

// Walks the previous links, which Forward never reads; a mistake in only one direction shows up as
// a difference between the two.
std::string Backward(const CXLinkedListHead<Item>& list)
{
    std::string out;
    for (auto* node = list.GetLast(); node; node = node->GetPrevious())
        out += node->GetObject()->name;
    return out;
}

TEST(CXLinkedList, InsertAndRemoveKeepBothDirectionsConsistent)
{
    Item a('a'), b('b'), c('c'), d('d');
    CXLinkedListHead<Item> list;
    list.InsertLast(&b.link);
    list.InsertFirst(&a.link);
    list.InsertLast(&d.link);
    // With d as before, c takes over d's previous node b, and b's next becomes c: abd turns into
    // abcd.
    list.InsertBetween(&c.link, nullptr, &d.link);
    EXPECT_EQ(Forward(list), "abcd");
    EXPECT_EQ(Backward(list), "dcba");
    EXPECT_EQ(c.link.GetList(), &list);

    list.Remove(&a.link); // first
    EXPECT_EQ(Forward(list), "bcd");
    list.Remove(&d.link); // last
    EXPECT_EQ(Forward(list), "bc");
    EXPECT_EQ(Backward(list), "cb");
    // b is first and c last, so this moves m_first to c; removing c then clears both ends.
    list.Remove(&b.link);
    list.Remove(&c.link);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetLast(), nullptr);
    EXPECT_EQ(c.link.GetList(), nullptr);
    EXPECT_EQ(c.link.GetNext(), nullptr);
    EXPECT_EQ(c.link.GetPrevious(), nullptr);

    list.InsertFirst(&a.link); // into an empty list: first and last
    EXPECT_EQ(list.GetFirst(), &a.link);
    EXPECT_EQ(list.GetLast(), &a.link);
    list.Remove(&a.link);
}

// Each test uses its own list type, because the reports are made once per list type.
struct OnceItem {
    OnceItem() : link(this) {}
    CXLinkedListNode<OnceItem> link;
};

// Three operations are misused twice or more, yet exactly three breaks result, because each
// operation has one flag shared by all heads of the type.
TEST(CXLinkedList, DoubleInsertIsReportedOncePerListType)
{
    CXDebugCapture capture;
    OnceItem x, y;
    CXLinkedListHead<OnceItem> list, other;
    list.InsertLast(&x.link);
    list.InsertLast(&x.link);
    other.InsertLast(&x.link); // another list of the same type: silent
    EXPECT_EQ(capture.Breaks().size(), 1u);
    EXPECT_TRUE(capture.HasBreak("CXLinkedListHead::InsertLast> Node is already in list."));
    EXPECT_EQ(list.GetFirst(), &x.link);
    EXPECT_EQ(list.GetLast(), &x.link);
    EXPECT_TRUE(other.IsEmpty());

    // InsertFirst goes through InsertBetween, so these two calls share one flag and add a single
    // report.
    list.InsertFirst(&x.link);
    list.InsertBetween(&x.link, nullptr, &x.link);
    EXPECT_EQ(capture.Breaks().size(), 2u);
    EXPECT_TRUE(capture.HasBreak("CXLinkedListHead::Insert> Node is already in list."));

    // x sits in list and y in no list at all; both fail the same membership test, and only the
    // first is reported.
    other.Remove(&x.link);
    other.Remove(&y.link);
    EXPECT_EQ(capture.Breaks().size(), 3u);
    EXPECT_TRUE(capture.HasBreak("CXLinkedListHead::Remove> Node is not in this list."));
    EXPECT_EQ(x.link.GetList(), &list);
    // Unlinked so that list is empty when its destructor runs.
    list.Remove(&x.link);
}

struct ForeignItem {
    ForeignItem() : link(this) {}
    CXLinkedListNode<ForeignItem> link;
};

TEST(CXLinkedList, InsertBeforeANodeOfAnotherListIsRefused)
{
    CXDebugCapture capture;
    ForeignItem a, b;
    CXLinkedListHead<ForeignItem> list, other;
    other.InsertLast(&a.link);
    // Unlike the double insert, a foreign neighbour is reported at each attempt, with no flag per
    // type.
    list.InsertBetween(&b.link, nullptr, &a.link);
    EXPECT_TRUE(capture.HasBreak("CXLinkedListHead<T>::InsertBetween> 'before' is not a member of this list."));
    EXPECT_FALSE(b.link.IsInList());
    EXPECT_TRUE(list.IsEmpty());
    list.InsertBetween(&b.link, &a.link, nullptr);
    EXPECT_TRUE(capture.HasBreak("CXLinkedListHead<T>::InsertBetween> 'after' is not a member of this list."));
    EXPECT_TRUE(list.IsEmpty());
    other.Remove(&a.link);
}

TEST(CXLinkedList, InsertAfterANode)
{
    Item a('a'), b('b'), c('c');
    CXLinkedListHead<Item> list;
    list.InsertLast(&a.link);
    // a has no next node, so before stays null and the call falls through to InsertLast.
    list.InsertBetween(&c.link, &a.link, nullptr); // after the last: appends
    // Now a's next is c, which becomes before, and b lands between them.
    list.InsertBetween(&b.link, &a.link, nullptr);
    EXPECT_EQ(Forward(list), "abc");
    EXPECT_EQ(Backward(list), "cba");
    list.Remove(&a.link);
    list.Remove(&b.link);
    list.Remove(&c.link);
}

TEST(CXLinkedList, DestroyingANonEmptyHeadIsReportedAndLeavesTheNodes)
{
    CXDebugCapture capture;
    Item a('a');
    {
        CXLinkedListHead<Item> list;
        // The item outlives the head, and the head's destructor does not touch it: a.link still
        // names the dead list, so it must not be inserted or removed afterwards.
        list.InsertLast(&a.link);
    }
    EXPECT_TRUE(capture.HasBreak("~CXLinkedListHead> List not empty."));
}

} // namespace
