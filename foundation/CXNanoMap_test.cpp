/*
 * Exercises the map across the border between its inline entries and the overflow map, where the
 * numbering of entries and the reuse of slots are easiest to break. The cases cover plain values,
 * strings, use as a set with an empty value type, and an index past the end.
 */
#include "foundation/CXNanoMap.h"

#include "foundation/CXBase.h"
#include "foundation/CXDebugCapture.h"
#include "foundation/CXString.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Collects the keys through GetKeyAt, so comparing the result checks the numbering of entries as
// well as their presence.
std::vector<int> Keys(const CXNanoMap<int, int>& map)
{
    std::vector<int> keys;
    for (unsigned long i = 0; i < map.GetCount(); ++i)
        keys.push_back(map.GetKeyAt(i));
    return keys;
}

TEST(CXNanoMap, KeepsFourInlineThenSpills)
{
    CXNanoMap<int, int> map;
    for (int key = 1; key <= 6; ++key)
        map.Get(key) = key * 10;
    EXPECT_EQ(map.GetInlineCount(), 4u);
    EXPECT_EQ(map.GetOverflowCount(), 2u);
    EXPECT_EQ(Keys(map), (std::vector<int>{1, 2, 3, 4, 5, 6}));

    map.Erase(2); // the last inline entry fills the gap
    EXPECT_EQ(Keys(map), (std::vector<int>{1, 4, 3, 5, 6}));
    EXPECT_EQ(map.Get(4), 40);

    // Erasing 2 left three inline entries, so 7 takes the fourth slot and is numbered ahead of 5
    // and 6, which stay in the overflow map.
    EXPECT_EQ(map.Get(7), 0); // absent: a zero value, inline again
    EXPECT_EQ(map.GetInlineCount(), 4u);
    EXPECT_EQ(Keys(map), (std::vector<int>{1, 4, 3, 7, 5, 6}));

    map.Erase(5);
    map.Erase(42); // absent: ignored
    EXPECT_EQ(Keys(map), (std::vector<int>{1, 4, 3, 7, 6}));
    EXPECT_EQ(map.Get(6), 60);
    EXPECT_EQ(map.GetCount(), 5u);
}

TEST(CXNanoMap, ErasingTheLastInlineEntryAndReusingTheSlot)
{
    CXNanoMap<CXString, CXString> map;
    map.Get("a") = "1";
    map.Get("b") = "2";
    map.Erase("b");
    EXPECT_EQ(map.Find("b"), nullptr);
    EXPECT_TRUE(map.Get("b").IsEmpty()); // the vacated slot was zeroed
    ASSERT_NE(map.Find("a"), nullptr);
    EXPECT_EQ(*map.Find("a"), "1");
    map.Erase("a");
    // The Get above inserted "b" again, so both keys must go before the map is empty.
    map.Erase("b");
    EXPECT_TRUE(map.IsEmpty());
}

TEST(CXNanoMap, AsASetOfPointers)
{
    int objects[8];
    CXNanoMap<int*, CXEmptyClass> set;
    // Eight pointers fill the four inline slots and put four more in the overflow map, so the
    // lookups and erasures below take both paths.
    for (int& object : objects)
        set.Get(&object);
    set.Get(&objects[0]); // present: nothing added
    EXPECT_EQ(set.GetCount(), 8u);
    for (int& object : objects)
        EXPECT_TRUE(set.Contains(&object));
    for (int& object : objects)
        set.Erase(&object);
    EXPECT_TRUE(set.IsEmpty());
    // The empty value takes no room in the inline entries.
    static_assert(sizeof(CXNanoMap<int*, CXEmptyClass>) <= 8 + 4 * sizeof(int*) + sizeof(std::map<int*, CXEmptyClass>));
}

TEST(CXNanoMap, IndexOutOfRangeIsReported)
{
    CXDebugCapture capture;
    CXNanoMap<int, int> map;
    map.Get(1);
    EXPECT_EQ(map.GetKeyAt(3), 0);
    EXPECT_TRUE(capture.HasBreak("CXNanoMap::GetKeyAt> index '3' out of range."));
}

} // namespace
