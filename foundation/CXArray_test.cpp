/*
 * Exercises the growth, insertion, removal, copying and misuse handling of CXArray and FastArray,
 * and the sharing of a value put into CXVector. Tracked sets constructions against destructions,
 * so a test can compare the live count with the number of elements an array should hold. Misuse
 * tests create a CXDebugCapture before the faulty calls and then look the reports up by message.
 * Tests of destroyed arrays build them in raw buffers, so that no destructor runs beyond those
 * called through DestroyInPlace.
 */
#include "foundation/CXArray.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXString.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace {

// Counts live instances so that leaks and double destructions show.
struct Tracked {
    // Counts temporaries and InsertBefore's local copies too; those are gone by the end of the
    // statement, so a later check sees the array's elements alone.
    static inline int s_live = 0;
    int value;
    Tracked() : value(0) { ++s_live; }
    Tracked(int v) : value(v) { ++s_live; }
    Tracked(const Tracked& other) : value(other.value) { ++s_live; }
    // Overwrites the value of a live object, so the count must not change here; the shifts in
    // InsertBefore and Remove rely on this operator.
    Tracked& operator=(const Tracked& other) = default;
    ~Tracked() { --s_live; }
};

// Runs a destructor out of line, so that the compiler cannot reason about the dead object's fields
// and the test sees what the destructor really left behind.
template <typename A>
[[gnu::noinline]] void DestroyInPlace(A* array)
{
    asm volatile("" : : "r"(array) : "memory");
    array->~A();
    asm volatile("" : : "r"(array) : "memory");
}

std::string Values(const CXArray<Tracked>& array)
{
    std::string out;
    for (const Tracked& t : array)
        out += std::to_string(t.value) + ",";
    return out;
}

TEST(CXArray, GrowsInStepsOfTheBlockSize)
{
    CXArray<int> array;
    EXPECT_EQ(array.GetCapacity(), 0u);
    EXPECT_EQ(array.GetData(), nullptr);
    array.Append(0);
    EXPECT_EQ(array.GetCapacity(), 128u);
    for (int i = 1; i < 128; ++i)
        array.Append(i);
    EXPECT_EQ(array.GetCapacity(), 128u);
    array.Append(128); // the 129th
    EXPECT_EQ(array.GetCapacity(), 256u);
    for (int i = 0; i < 129; ++i)
        ASSERT_EQ(array[i], i);
}

TEST(CXArray, InsertGrowsOneElementEarlierThanAppend)
{
    CXArray<int> array;
    for (int i = 0; i < 127; ++i)
        array.Append(i);
    ASSERT_EQ(array.GetCapacity(), 128u);
    // With 127 elements the insert tests 127 + 1 >= 128 and grows to 256, although one slot is
    // still free; an append here would have stayed at 128.
    array.InsertBefore(0, -1);
    EXPECT_EQ(array.GetCapacity(), 256u);
    EXPECT_EQ(array.GetCount(), 128u);
    EXPECT_EQ(array[0], -1);
    EXPECT_EQ(array[127], 126);
}

TEST(CXArray, InsertAndRemoveKeepOrderAndLifetimes)
{
    {
        CXArray<Tracked> array;
        array.SetBlockSize(2);
        array.InsertBefore(0, Tracked(1));
        array.InsertBefore(5, Tracked(3)); // beyond the count: appends
        // Two elements fill the two slots, so Grow(3) gives 2 * (3 / 2 + 1) = 4; the next insert,
        // with 3 + 1 >= 4, grows again to 6.
        array.InsertBefore(1, Tracked(2));
        array.InsertBefore(0, Tracked(0));
        EXPECT_EQ(Values(array), "0,1,2,3,");
        EXPECT_EQ(Tracked::s_live, 4);
        array.Remove(1);
        EXPECT_EQ(Values(array), "0,2,3,");
        EXPECT_EQ(Tracked::s_live, 3);
        array.Remove(5); // out of range: nothing
        EXPECT_EQ(Values(array), "0,2,3,");
        array.SetCount(5);
        EXPECT_EQ(Values(array), "0,2,3,0,0,");
        array.SetCount(1);
        EXPECT_EQ(Values(array), "0,");
        EXPECT_EQ(Tracked::s_live, 1);
    }
    EXPECT_EQ(Tracked::s_live, 0);
}

TEST(CXArray, InsertingAnOwnElementCopiesItFirst)
{
    CXArray<CXString> array;
    array.SetBlockSize(1);
    array.Append("a");
    array.Append(array[0]); // full: the storage moves while the value is read
    // array[1] is a reference into storage that this insert replaces, since 2 + 1 >= 2 makes it
    // grow; only the copy taken beforehand outlives the old block.
    array.InsertBefore(0, array[1]);
    ASSERT_EQ(array.GetCount(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(array[i], "a");
}

TEST(CXArray, RemoveByIterator)
{
    CXDebugCapture capture;
    CXArray<int> array, other;
    for (int i = 0; i < 3; ++i)
        array.Append(i);
    // Removing index 1 of 0, 1, 2 moves the 2 down, so the returned iterator, still at index 1,
    // stands on the next element and a removal loop must not advance it.
    CXArrayIterator<int> it = array.Remove(CXArrayIterator<int>(&array, 1));
    ASSERT_FALSE(it.IsNull());
    EXPECT_EQ(it.GetIndex(), 1u);
    EXPECT_EQ(*it, 2);
    it = array.Remove(it);
    EXPECT_TRUE(it.IsNull()); // index 1 is now past the end
    EXPECT_EQ(array.GetCount(), 1u);

    EXPECT_TRUE(capture.Breaks().empty());
    array.Remove(CXArrayIterator<int>());
    EXPECT_TRUE(capture.HasBreak("Array::Remove> NULL iterator"));
    other.Append(7);
    array.Remove(CXArrayIterator<int>(&other, 0));
    EXPECT_TRUE(capture.HasBreak("Array::Remove> Iterator does not belong to this array"));
    EXPECT_EQ(array.GetCount(), 1u);
    EXPECT_EQ(other.GetCount(), 1u);
}

TEST(CXArray, ResizeBelowCountIsRefused)
{
    CXDebugCapture capture;
    CXArray<CXString> array;
    for (int i = 0; i < 10; ++i)
        array.Append(CXString::Fromf("%d", i));
    array.Resize(5);
    EXPECT_TRUE(capture.HasBreak("QUAL::Resize> _size < count."));
    ASSERT_EQ(array.GetCount(), 10u);
    EXPECT_EQ(array.GetCapacity(), 128u);
    EXPECT_EQ(array[9], "9");
    array.Resize(10);
    EXPECT_EQ(array.GetCapacity(), 10u);
    EXPECT_EQ(array[9], "9");
}

TEST(CXArray, VeryLargeRequestIsReportedOncePerElementType)
{
    // A type local to this test has its own CXArray instantiation and so its own report flag,
    // which no other test can have set.
    struct Small {
        char c = 0;
    };
    CXDebugCapture capture;
    {
        CXArray<Small> first;
        first.Resize(1024000);
        EXPECT_EQ(first.GetCapacity(), 1024000u);
    }
    EXPECT_EQ(capture.Breaks().size(), 1u);
    EXPECT_TRUE(capture.HasBreak("Array> This is a very large request"));
    CXArray<Small> second;
    second.Resize(1024000);
    EXPECT_EQ(capture.Breaks().size(), 1u);
}

TEST(CXArray, AssignmentReplacesElementsAndKeepsTheBlockSize)
{
    CXDebugCapture capture;
    CXArray<Tracked> a, b;
    a.SetBlockSize(3);
    for (int i = 0; i < 5; ++i)
        b.Append(Tracked(i));
    a.Append(Tracked(99));
    a = b;
    EXPECT_EQ(Values(a), "0,1,2,3,4,");
    EXPECT_EQ(a.GetCapacity(), 5u); // exactly the other's count
    EXPECT_EQ(a.GetBlockSize(), 3u);
    // Without the early return for self-assignment, DestroyAll would empty the source before it is
    // copied.
    a = a;
    EXPECT_EQ(Values(a), "0,1,2,3,4,");
    CXArray<Tracked> c(a);
    EXPECT_EQ(Values(c), "0,1,2,3,4,");
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST(CXArray, MisuseIsReported)
{
    CXDebugCapture capture;
    CXArray<int> array;
    // Zero must be refused because GrowCapacity divides by the block size.
    array.SetBlockSize(0);
    EXPECT_TRUE(capture.HasBreak("Array::SetBlockSize> illegal block size"));
    EXPECT_EQ(array.GetBlockSize(), 128u);
    array.Append(4);
    int& outside = array[3];
    EXPECT_TRUE(capture.HasBreak("Array::operator[]> index '3' out of range."));
    outside = 12; // harmless: not the array's memory
    EXPECT_EQ(array.GetCount(), 1u);
    EXPECT_EQ(array[0], 4);
}

TEST(CXArray, DestroyingTwiceIsReportedAndFreesNothingTwice)
{
    CXDebugCapture capture;
    alignas(CXArray<CXString>) unsigned char storage[sizeof(CXArray<CXString>)];
    auto* array = new (storage) CXArray<CXString>();
    array->Append("one");
    DestroyInPlace(array);
    EXPECT_TRUE(capture.Breaks().empty());
    // The first destruction left a null pointer and a zero count, so this run destroys no element
    // and deletes null, which does nothing.
    DestroyInPlace(array);
    EXPECT_TRUE(capture.HasBreak("~Array> Not a valid array"));
}

TEST(CXArray, OperationsOnADestroyedArrayAreReported)
{
    CXDebugCapture capture;
    alignas(CXArray<int>) unsigned char storage[sizeof(CXArray<int>)];
    auto* array = new (storage) CXArray<int>();
    DestroyInPlace(array);
    array->Remove(0);
    EXPECT_TRUE(capture.HasBreak("Array::Remove> Not a valid array"));
    array->Resize(4);
    EXPECT_TRUE(capture.HasBreak("Array::Resize> Not a valid array"));
    // The call above allocated four slots in the dead array despite the broken marker; they are
    // given back here, since no destructor runs for it again.
    array->Resize(0);
    CXArray<int> live;
    live = *array;
    EXPECT_TRUE(capture.HasBreak("Array::operator=> Not a valid array parameter"));
}

TEST(FastArray, GrowsInsertsAndRemovesBitwise)
{
    FastArray<float> array;
    for (int i = 0; i < 129; ++i)
        array.Append(float(i));
    EXPECT_EQ(array.GetCapacity(), 256u);
    array.InsertBefore(0, -1.0f);
    array.InsertBefore(2, 0.5f);
    EXPECT_EQ(array.GetCount(), 131u);
    EXPECT_EQ(array[0], -1.0f);
    EXPECT_EQ(array[1], 0.0f);
    EXPECT_EQ(array[2], 0.5f);
    EXPECT_EQ(array[3], 1.0f);
    EXPECT_EQ(array[130], 128.0f);
    array.Remove(0);
    array.Remove(1);
    array.Remove(500);
    EXPECT_EQ(array.GetCount(), 129u);
    for (int i = 0; i < 129; ++i)
        ASSERT_EQ(array[i], float(i));
    // Slot 130 still holds the bytes of 128.0 from before the removals, so the check below passes
    // only because SetCount zeroes the new elements.
    array.SetCount(131);
    EXPECT_EQ(array[130], 0.0f);

    FastArray<float> copy;
    copy = array;
    EXPECT_EQ(copy.GetCount(), 131u);
    EXPECT_EQ(copy[128], 128.0f);
}

TEST(FastArray, InsertNearFullCapacityAndOwnElement)
{
    FastArray<int> array;
    array.SetBlockSize(4);
    for (int i = 0; i < 3; ++i)
        array.Append(i);
    ASSERT_EQ(array.GetCapacity(), 4u);
    // The value 2 must be taken before memmove shifts 1 and 2 up: even with the storage in place,
    // slot 2 would then hold 1 and the result would be 0, 1, 1, 2.
    array.InsertBefore(1, array[2]); // count + 1 reaches the capacity: grows first
    EXPECT_EQ(array.GetCapacity(), 8u);
    int expected[] = {0, 2, 1, 2};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(array[i], expected[i]);
}

TEST(FastArray, MisuseIsReported)
{
    CXDebugCapture capture;
    FastArray<int> array;
    for (int i = 0; i < 3; ++i)
        array.Append(i);
    array.Resize(2);
    EXPECT_TRUE(capture.HasBreak("FastArray::Resize> _size < count."));
    EXPECT_EQ(array.GetCount(), 3u);
    (void)array[7];
    EXPECT_TRUE(capture.HasBreak("FastArray::operator[]> index '7' out of range."));

    alignas(FastArray<int>) unsigned char storage[sizeof(FastArray<int>)];
    auto* dead = new (storage) FastArray<int>();
    dead->Append(1);
    DestroyInPlace(dead);
    DestroyInPlace(dead);
    EXPECT_TRUE(capture.HasBreak("~FastArray> Not a valid FastArray"));
}

TEST(FastArrayDeathTest, FailedReallocationEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FastArray<uint64_t> array;
    // About 2^62 elements of 8 bytes exceed what 64 bits can count, so Resize ends the process on
    // its size test, before realloc is called.
    EXPECT_DEATH(array.Resize(~0ul / 4), "");
}

TEST(CXVector, HoldsOneSharedCopy)
{
    CXString text("shared");
    std::vector<CXString> vector = CXVector(text);
    ASSERT_EQ(vector.size(), 1u);
    // The vector copy-constructs its element, and copying a CXString must share the block instead
    // of duplicating the text.
    EXPECT_TRUE(vector[0].SharesBlockWith(text));
}

} // namespace
