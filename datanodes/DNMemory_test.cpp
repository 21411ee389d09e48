/*
 * Checks the in-memory tree by building small containers, moving iterators over them and comparing
 * what the nodes answer. The helpers make containers with known keys and values, and cast nodes
 * and iterators to their in-memory classes so that indexes and capacities can be read directly.
 * Tests that care about diagnostics create a CXDebugCapture after their setup, then require either
 * silence or a particular report. The later tests turn to leaves and their metadata, to the
 * iterator pool, whose counts are compared as differences, and to the reference counts of shared
 * nodes.
 */
#include "datanodes/DNMemory.h"

#include "datanodes/DNTranslator.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class DNMemoryTest : public testing::Test {
protected:
    // Runs once, before the first test of the suite, so the tests share what it sets up.
    static void SetUpTestSuite() { DNTranslatorInit(); }
};

// The returned reference is the only one: SwallowNew takes over the new object's count of one
// without adding to it.
DNValueRef NewContainer() { return DNValueRef::SwallowNew(new DNMemoryValue()); }

// The cast is unchecked and the pointer holds no reference, so pass only in-memory containers and
// keep the reference alive meanwhile.
DNMemoryValue* AsMemory(const DNValueRef& value) { return static_cast<DNMemoryValue*>(value.Get()); }

// Also works on a detached iterator, which answers kDetachedIndex; an iterator of another class
// must not be passed, as the cast is unchecked.
uint64_t IndexOf(const DNIteratorRef& iterator) { return static_cast<DNMemoryIterator*>(iterator.Get())->m_index; }

std::string KeyOf(const DNIteratorRef& iterator)
{
    // The text is copied into the std::string before the temporaries that own it die at the end of
    // the statement.
    return iterator->GetKey()->AsString(CXString("<none>")).GetCString();
}

// A container with children keyed by the letters of keys, each valued by its position.
DNValueRef Keyed(const char* keys)
{
    DNValueRef root = NewContainer();
    // AddLast does not look for an equal key, so a repeated letter makes a second child: "aba"
    // gives a=0, b=1, a=2.
    for (int i = 0; keys[i]; ++i)
        root->AddLast()->SetKey(DNRawData(CXString(&keys[i], 1)));
    // Values are set by index, since a lookup by key would reach only the first of equal keys.
    // They record original positions and so still identify a child after others are removed.
    for (uint32_t i = 0; i < root->Count(); ++i)
        root->GetByIndex(i)->SetValue(DNRawData::FromInt(static_cast<int32_t>(i)));
    return root;
}

} // namespace

TEST_F(DNMemoryTest, FirstOfEqualKeysWins)
{
    DNValueRef root = Keyed("aba");
    DNIteratorRef found = root->GetByKey(DNRawData("a"));
    EXPECT_EQ(IndexOf(found), 0u);
    // Remove answers an iterator at the same index, where "b" has moved up from 1 to 0.
    EXPECT_TRUE(root->Remove(found)->GetKey()->AsString(CXString()) == CXString("b"));
    DNIteratorRef again = root->GetByKey(DNRawData("a"));
    EXPECT_EQ(IndexOf(again), 1u);
    // The value 2 proves that this is the second "a" of "aba", now at index 1 because the first is
    // gone.
    EXPECT_EQ(again->GetValue()->AsInt(-1), 2);
    EXPECT_TRUE(root->GetByKey(DNRawData("z"))->IsNULL());
}

TEST_F(DNMemoryTest, ChildWithoutKeyIsNotFound)
{
    DNValueRef root = NewContainer();
    DNIteratorRef appended = root->AddLast();
    EXPECT_EQ(root->Count(), 1u);
    // The child counts as soon as it is appended, but the scan must pass over it while it has no
    // key, even when the sought data is itself empty.
    EXPECT_TRUE(root->GetByKey(DNRawData())->IsNULL());
    EXPECT_TRUE(root->GetByKey(DNRawData(""))->IsNULL());
    // Compared by address: a missing key or value is answered with the shared NULL node, so calls
    // can be chained without a null check.
    EXPECT_EQ(appended->GetValue().Get(), DNValue::GetNULLRef().Get());
    EXPECT_EQ(appended->GetKey().Get(), DNValue::GetNULLRef().Get());
}

TEST_F(DNMemoryTest, KeysAreFoundAcrossTypesQuietly)
{
    DNValueRef root = NewContainer();
    root->SetByKey(DNRawData::FromInt(7), DNRawData("seven"));
    root->SetByKey(DNRawData("10"), DNRawData("ten"));
    root->SetByKey(DNRawData("word"), DNRawData("w"));
    // Starts after the children are made, so it covers the lookups alone. A scan tries conversions
    // that fail, and those must not print.
    CXDebugCapture capture;
    EXPECT_EQ(root->GetByKey(DNRawData("7"))->GetValue()->AsString(CXString()), CXString("seven"));
    // The int 10 differs from the int key 7, then becomes the text "10" for the second child and
    // matches there.
    EXPECT_EQ(root->GetByKey(DNRawData::FromInt(10))->GetValue()->AsString(CXString()), CXString("ten"));
    // The text " 7 " converts to the int 7 as well; "seven" converts to nothing and matches nothing.
    EXPECT_FALSE(root->GetByKey(DNRawData(" 7 "))->IsNULL());
    EXPECT_TRUE(root->GetByKey(DNRawData("seven"))->IsNULL());
    EXPECT_TRUE(root->GetByKey(DNRawData::FromInt(8))->IsNULL());
    EXPECT_TRUE(capture.Prints().empty());
}

TEST_F(DNMemoryTest, GrowthSteps)
{
    DNValueRef root = NewContainer();
    DNMemoryValue* memory = AsMemory(root);
    std::vector<unsigned long> capacities;
    for (int i = 0; i < 300; ++i) {
        (void)root->AddLast();
        // Records a capacity only when it changes, so the list shows each growth once.
        if (capacities.empty() || capacities.back() != memory->m_elements.GetCapacity())
            capacities.push_back(memory->m_elements.GetCapacity());
    }
    // Capacity is rounded up to a multiple of the step. The 33rd child still grows by the small
    // step, from 32 to 36, because only 32 were held; the 37th takes the large step to 256, not
    // 292, and the 257th to 512.
    EXPECT_EQ(capacities, (std::vector<unsigned long>{4, 8, 12, 16, 20, 24, 28, 32, 36, 256, 512}));
}

TEST_F(DNMemoryTest, IteratorsKeepTheirIndexWhenChildrenGo)
{
    DNValueRef root = Keyed("abc");
    // All three positions are taken before the removal, with indexes 2, 1 and 0, and none is
    // adjusted by it.
    DNIteratorRef onLast = root->GetByIndex(2);
    DNIteratorRef onMiddle = root->GetByIndex(1);
    DNIteratorRef onFirst = root->GetByIndex(0);

    // Removing the first child: the iterator that stood on it now shows the child that followed.
    DNIteratorRef next = root->Remove(onFirst);
    EXPECT_EQ(KeyOf(next), "b");
    EXPECT_EQ(KeyOf(onFirst), "b");
    EXPECT_EQ(KeyOf(onMiddle), "c");
    // The one on the last index is out of range: NULL value, and Inc detaches it.
    EXPECT_FALSE(onLast->IsNULL());
    EXPECT_EQ(onLast->GetValue().Get(), DNValue::GetNULLRef().Get());
    EXPECT_EQ(onLast->GetKey().Get(), DNValue::GetNULLRef().Get());
    CXDebugCapture capture;
    // Index 2 is not below the count of 2, so the write is dropped silently; it neither appends a
    // child nor changes another.
    onLast->SetValue(DNRawData::FromInt(5));
    EXPECT_EQ(root->Count(), 2u);
    EXPECT_TRUE(capture.Prints().empty());
    onLast->Inc();
    EXPECT_TRUE(onLast->IsNULL());

    // Removing the last child answers the NULL iterator.
    EXPECT_TRUE(root->Remove(root->GetByIndex(1))->IsNULL());
    EXPECT_EQ(root->Count(), 1u);
}

TEST_F(DNMemoryTest, RemoveRefusesForeignAndStaleIterators)
{
    DNValueRef root = Keyed("ab");
    DNValueRef other = Keyed("ab");
    CXDebugCapture capture;
    // An iterator of another container is refused even though its index 0 would be valid here. The
    // NULL iterator and an empty reference are refused as quietly.
    EXPECT_TRUE(root->Remove(other->GetByIndex(0))->IsNULL());
    EXPECT_TRUE(root->Remove(DNIterator::GetNULLRef())->IsNULL());
    EXPECT_TRUE(root->Remove(DNIteratorRef())->IsNULL());
    // Stale and the iterator removed next both stand on index 1; afterwards the count is 1, so
    // that index is out of range.
    DNIteratorRef stale = root->GetByIndex(1);
    (void)root->Remove(root->GetByIndex(1));
    EXPECT_TRUE(root->Remove(stale)->IsNULL());
    EXPECT_EQ(root->Count(), 1u);
    EXPECT_EQ(other->Count(), 2u);
    EXPECT_TRUE(capture.Prints().empty());
}

TEST_F(DNMemoryTest, SteppingOffEitherEndDetaches)
{
    DNValueRef root = Keyed("ab");
    DNIteratorRef last = root->GetByIndex(1);
    last->Inc();
    EXPECT_TRUE(last->IsNULL());
    EXPECT_EQ(static_cast<DNMemoryIterator*>(last.Get())->m_container, nullptr);
    EXPECT_EQ(IndexOf(last), DNMemoryIterator::kDetachedIndex);
    // Stepping a detached iterator must leave it detached, not count down from kDetachedIndex.
    last->Dec();
    EXPECT_TRUE(last->IsNULL());
    EXPECT_EQ(last->GetValue().Get(), DNValue::GetNULLRef().Get());

    DNIteratorRef first = root->GetFirst();
    first->Inc();
    EXPECT_EQ(KeyOf(first), "b");
    first->Dec();
    EXPECT_EQ(KeyOf(first), "a");
    first->Dec();
    EXPECT_TRUE(first->IsNULL());
    // Making and stepping these iterators leaves no iterator map on the container.
    EXPECT_EQ(root->m_iteratorMap, nullptr);
    EXPECT_TRUE(NewContainer()->GetFirst()->IsNULL());
}

TEST_F(DNMemoryTest, DetachingMayReleaseTheLastReferenceToTheContainer)
{
    // Declared outside the inner block so that it outlives root.
    DNIteratorRef position;
    {
        DNValueRef root = Keyed("a");
        position = root->GetFirst();
    }
    // The iterator holds the only reference now; stepping off destroys the container.
    EXPECT_EQ(KeyOf(position), "a");
    // With one child, stepping from index 0 reaches the end and detaches. The iterator must not
    // touch the container once it has dropped this reference.
    position->Inc();
    EXPECT_TRUE(position->IsNULL());
}

TEST_F(DNMemoryTest, CloneMatchesButIsAnotherObject)
{
    DNValueRef root = Keyed("abc");
    DNIteratorRef it = root->GetByIndex(1);
    DNIteratorRef copy = it->Clone();
    EXPECT_NE(copy.Get(), it.Get());
    // Matches compares container and index, not object identity, so moving the copy ends the match
    // and leaves the original where it was.
    EXPECT_TRUE(it->Matches(copy));
    copy->Inc();
    EXPECT_FALSE(it->Matches(copy));
    DNIteratorRef detached = root->GetByIndex(2);
    detached->Inc();
    EXPECT_TRUE(detached->Clone()->IsNULL());
}

TEST_F(DNMemoryTest, DebugStrings)
{
    DNValueRef root = Keyed("ab");
    EXPECT_EQ(root->GetDebugString(), CXString::Fromf("DNMemoryValue{%p}", static_cast<void*>(root.Get())));
    DNIteratorRef it = root->GetByIndex(1);
    EXPECT_EQ(it->GetDebugString(),
              CXString::Fromf("DNMemoryIterator{%p: %d/%p}", static_cast<void*>(it.Get()), 1, static_cast<void*>(root.Get())));
    it->Inc();
    // The detached index 0xFFFFFFFF is printed as a signed 32-bit number, hence -1, and the
    // container as a null pointer.
    EXPECT_EQ(it->GetDebugString(), CXString::Fromf("DNMemoryIterator{%p: %d/%p}", static_cast<void*>(it.Get()), -1,
                                                    static_cast<void*>(nullptr)));
}

TEST_F(DNMemoryTest, LeafData)
{
    DNValueRef leaf = DNValueRef::SwallowNew(new DNMemoryDataValue());
    EXPECT_EQ(leaf->GetType(), kDNTypeNone);
    CXString bytes("shared");
    EXPECT_EQ(leaf->SetRawData(DNRawData(bytes, kDNTypeRaw)), CXResultCode::OK);
    EXPECT_EQ(leaf->GetType(), kDNTypeRaw);
    // The leaf keeps a reference to the caller's string block, so the bytes are not copied.
    EXPECT_TRUE(leaf->AsRawData().GetDataString().SharesBlockWith(bytes));
    // A leaf has no children.
    EXPECT_TRUE(leaf->GetFirst()->IsNULL());
    EXPECT_EQ(leaf->Count(), 0u);
    CXDebugCapture capture;
    EXPECT_TRUE(leaf->AddLast()->IsNULL());
    EXPECT_TRUE(capture.HasPrint("DNValue::AddLast> Called on NULL Value"));
}

TEST_F(DNMemoryTest, LeafMetadataNamesTheKind)
{
    struct Row {
        DNRawData data;
        const char* kind;
    };
    const Row rows[] = {
        {DNRawData::FromInt(1), "int"},          {DNRawData::FromFloat(1), "float"},
        {DNRawData("s"), "string"},              {DNRawData(CXString("r"), kDNTypeRaw), "raw"},
        {DNRawData(CXString("c"), kDNTypeCompressed), "compressed"},
        {DNRawData::FromFloats(1, 2), "float[]"}, {DNRawData::FromBool(true), "boolean"},
        {DNRawData(CXString("abcd"), kDNTypeIntList), "int[]"},
        {DNRawData::FromInt64(1), ""},           {DNRawData(), ""},
        {DNRawData(CXString("x"), 0x62783269), ""},
    };
    for (const Row& row : rows) {
        DNValueRef leaf = DNValueRef::SwallowNew(new DNMemoryDataValue(row.data));
        DNValueRef meta = leaf->GetValueMetaData();
        EXPECT_EQ(meta->Count(), 1u);
        EXPECT_EQ(meta->GetType(), kDNTypeFolder);
        DNValueRef kind = meta->GetByKey(DNRawData("kind"))->GetValue();
        // The kind is a string leaf whatever the subject's type, including types that have no name
        // in the table.
        EXPECT_EQ(kind->GetType(), kDNTypeString) << row.kind;
        EXPECT_EQ(kind->AsString(CXString("?")), CXString(row.kind));
    }

    DNValueRef leaf = DNValueRef::SwallowNew(new DNMemoryDataValue(DNRawData::FromInt(1)));
    DNValueRef meta = leaf->GetValueMetaData();
    // The metadata holds the leaf, and is made afresh at every call.
    EXPECT_EQ(leaf->GetReferenceCount(), 2);
    EXPECT_NE(meta.Get(), leaf->GetValueMetaData().Get());
    CXDebugCapture capture;
    EXPECT_TRUE(meta->AddLast()->IsNULL());
    EXPECT_TRUE(capture.Prints().empty());
    EXPECT_EQ(meta->GetFirst()->GetKey()->AsString(CXString()), CXString("kind"));
    // The kind has no setter: setting it changes nothing.
    meta->GetFirst()->SetValue(DNRawData("float"));
    EXPECT_EQ(meta->GetFirst()->GetValue()->AsString(CXString()), CXString("int"));
    EXPECT_EQ(leaf->GetType(), kDNTypeInt);
}

TEST_F(DNMemoryTest, MetadataWithoutSubjectIsItsOwnSubject)
{
    CXDebugCapture capture;
    DNValueRef meta = DNValueRef::SwallowNew(new DNStdMetaData(kDNMetaDataDispatch, DNValueRef(), 0));
    // The kind getter takes its subject for a leaf: a metadata node is none, which is reported.
    DNValueRef kind = meta->GetFirst()->GetValue();
    EXPECT_EQ(kind->AsString(CXString("?")), CXString());
    EXPECT_TRUE(capture.HasBreak("cx_safe_cast<> failed"));
    EXPECT_TRUE(capture.HasPrint("cx_safe_cast> cast from"));
    // Being its own subject must not add a lasting reference to itself: such a cycle would keep
    // the node from ever being destroyed.
    EXPECT_EQ(meta->GetReferenceCount(), 1);
}

TEST_F(DNMemoryTest, IteratorPoolRecyclesBlocks)
{
    DNValueRef root = Keyed("abc");
    // The pool is shared and earlier tests leave blocks in it, so only differences from these two
    // counts mean anything.
    const uint64_t freeBefore = DNMemoryIterator::GetPoolFreeCount();
    const uint64_t chunksBefore = DNMemoryIterator::GetPoolChunkCount();
    {
        std::vector<DNIteratorRef> iterators;
        for (int i = 0; i < 100; ++i)
            iterators.push_back(root->GetFirst());
        const uint64_t added = DNMemoryIterator::GetPoolChunkCount() - chunksBefore;
        // Each new chunk adds 32 blocks. With 10 free before, 100 iterators need 3 chunks: 6 stay
        // free, and 6 + 100 equals 10 + 96.
        EXPECT_EQ(DNMemoryIterator::GetPoolFreeCount() + 100, freeBefore + 32 * added);
    }
    const uint64_t added = DNMemoryIterator::GetPoolChunkCount() - chunksBefore;
    // All 100 blocks are back on the free list while the chunks stay with the pool; in the same
    // example 106 are free.
    EXPECT_EQ(DNMemoryIterator::GetPoolFreeCount(), freeBefore + 32 * added);
}

namespace {

// A subclass with a larger object than the pool's blocks.
class WideIterator : public DNMemoryIterator {
public:
    WideIterator(DNMemoryValue* container, uint64_t index) : DNMemoryIterator(container, index)
    {
        // Writes all 256 extra bytes, so a block of the ordinary size would be overrun.
        for (auto& word : m_extra)
            word = 0x5a5a5a5a5a5a5a5aull;
    }
    uint64_t m_extra[32];
};

} // namespace

TEST_F(DNMemoryTest, LargerSubclassIsReportedAndNotSqueezedIntoABlock)
{
    DNValueRef root = Keyed("a");
    CXDebugCapture capture;
    const uint64_t freeBefore = DNMemoryIterator::GetPoolFreeCount();
    {
        DNIteratorRef wide = DNIteratorRef::SwallowNew(new WideIterator(AsMemory(root), 0));
        EXPECT_TRUE(capture.HasBreak("DNMemoryIterator::operator new> wrong class?"));
        EXPECT_EQ(KeyOf(wide), "a");
        // An unchanged count while the object lives shows that its memory did not come from the
        // pool.
        EXPECT_EQ(DNMemoryIterator::GetPoolFreeCount(), freeBefore);
    }
    // The virtual destructor hands operator delete the size of the derived class, which must keep
    // this foreign block off the free list.
    EXPECT_EQ(DNMemoryIterator::GetPoolFreeCount(), freeBefore);
}

TEST_F(DNMemoryTest, SetKeyAndValueThroughIterators)
{
    DNValueRef root = NewContainer();
    DNIteratorRef it = root->AddLast();
    it->SetKey(DNRawData("k"));
    it->SetValue(DNRawData::FromInt(4));
    EXPECT_EQ(root->GetByKey(DNRawData("k"))->GetValue()->AsInt(0), 4);
    DNValueRef shared = DNValueRef::SwallowNew(new DNMemoryDataValue(DNRawData("x")));
    // Replaces the leaf holding 4 by a node the test also holds, without copying it.
    it->SetValue(shared);
    root->AddLast()->SetValue(shared);
    // One node may be the value of several children.
    EXPECT_EQ(shared->GetReferenceCount(), 3);
    (void)root->Remove(root->GetByIndex(1));
    EXPECT_EQ(shared->GetReferenceCount(), 2);
}
